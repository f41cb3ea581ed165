// The font driver: loads the font container file, checks it and serves five
// sizes of the one loaded font ("slots") to the renderer through the font
// engine.  Used by the GUI main-loop thread (and start-up before it) only.
//
// Container file (docs/font-container.md): bytes 0-19 a header the driver
// does not read, 20-23 the payload length L and 24-27 the sum of the payload's
// L/4 words (both little-endian), then the L payload bytes.
#pragma once

#include <cstdint>

struct tsiMemObject;
struct T2KInputStream;
struct sfntClass;
struct T2K;

inline constexpr const char* FONT_DEFAULT_PATH = "/usr/share/graphics/default.font";
inline constexpr const char* FONT_LOCALE_PATH = "/etc/3860-font.dat";
inline constexpr int FONT_SLOTS = 5;
inline constexpr uint32_t FONT_HEADER_SIZE = 28;

struct FontSlot {
    const uint8_t* data;
    uint32_t length;
    uint16_t sizeCode;  // high byte: x pixels per em, low byte: y pixels per em
    uint16_t fontId;
    T2K* scaler;
    tsiMemObject* memory;
    T2KInputStream* stream;
    sfntClass* fontClass;
};

inline constexpr uint16_t kFontSizeCodes[FONT_SLOTS] = {0x0C0E, 0x1620, 0x0D0F, 0x0B0C, 0x0C0D};

extern FontSlot fontSlots[FONT_SLOTS];

// A rendered glyph.  bits live until the next FontRenderGlyph or
// FontGlyphWidth call.
struct FontGlyph {
    const uint8_t* bits;
    int width;
    int height;
    int rowBytes;
    int left;  // pixels from the pen to the bitmap's left edge
    int top;   // pixels from the baseline up to the bitmap's top row
    int advance;
    bool grey;  // true: a byte a pixel, coverage 0..126; false: a bit a pixel
};

int T2K_Init();
int FontLoadFile(const char* path, int slot);
int FontLoadDefault(const char* path);
int T2K_InstallFont(int slot);
void T2K_UninstallFont(int slot);
void T2K_SelectFont(int n);
int FontCurrentSlot();
int FontRenderGlyph(uint32_t character, FontGlyph* glyph);
int FontGlyphWidth(uint32_t character);
// Counts the times a slot's advance widths were forgotten (its font
// installed or uninstalled): widths kept elsewhere are good while it stays.
unsigned FontWidthChanges();
void T2K_FreeMem();
