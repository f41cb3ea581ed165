// Display codes inside display texts and the width of texts in the font
// driver's current slot.
//
// A display code is four bytes: 0x80, an operation and two operands (most
// operands are value + 128 so that none is zero).  Every reader checks the
// operands against the table they index before acting on a code: a text may
// carry stray 0x80 bytes ("&#128;" in a card), so a code is only trusted
// after DisplayCodeValid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "font/btfntdrv.h"

inline constexpr uint8_t DC_START = 0x80;
enum DisplayOp : uint8_t {
    DC_COLOUR = 0x80,     // a: 0x80 foreground, 0x81 background (b: colour), 0x82 restore
    DC_CALLTIMER = 0x81,  // a: call-timer record + 128
    DC_ICON = 0x82,       // b: 1 blinking text, 2 spacer, 8 and more an image file
    DC_SLIDER = 0x83,     // a: value + 128, b: maximum + 128
    DC_ITEM_MENU = 0x84,  // a: item index + 128, b: line in the item + 128
    DC_ITEM_INPUT = 0x85,
    DC_ITEM_HYPER = 0x86,
    DC_IMAGE = 0x87,     // a: image id, b: slice + 128
    DC_CLOCK = 0x88,     // a: clock id + 128
    DC_FONT = 0x89,      // a: font slot + 128
    DC_POSITION = 0x8A,  // a: x position
    DC_RJ = 0x9C,
    DC_WRJ = 0x9D,
};
inline constexpr uint8_t DC_FORE = 0x80, DC_BACK = 0x81, DC_RESTORE = 0x82;
inline constexpr uint8_t DC_ICON_BLINK = 1, DC_ICON_SPACER = 2, DC_ICON_IMAGE = 8;
inline constexpr size_t DC_LENGTH = 4;

// The sizes of the tables that operands index.
inline constexpr int DC_CALLTIMERS = 24;
inline constexpr int DC_BLINKTEXTS = 8;
inline constexpr int DC_SPACERS = 6;
inline constexpr int DC_ITEMS = 99;
inline constexpr int DC_CLOCKS = 64;

struct DisplayCode {
    uint8_t op;
    uint8_t a;
    uint8_t b;
};

// Reads the code that starts at p (a 0x80 byte).  False when p holds no
// whole code (the text ends within it).
bool ReadDisplayCode(const char* p, DisplayCode* code);
// Whether every operand lies within the table it indexes.
bool DisplayCodeValid(const DisplayCode& code);

// The widget key of an object code (type = op - 0x80): the id operand is
// taken modulo 128 except for icons that are no blinking text and image
// slices; the sub operand modulo 128 except for colours and icons.
struct WidgetKey {
    uint8_t type;
    uint8_t id;
    uint8_t sub;
};
WidgetKey DisplayCodeKey(const DisplayCode& code);

// Bytes of the character at p: a UTF-8 sequence of two or three bytes, or
// one byte; never beyond the text's end.  p must not be at a display code.
size_t CharLength(const char* p);
// Bytes of the unit at p: a whole display code, a character, or the rest of
// the text for a display code cut short by the text's end.  0 at the end.
size_t UnitLength(const char* p);

// Advance width of a character in the current font slot.  0x1F, 0x1E and
// 0x1D measure as "&", "<" and ">", a tab as a space; other control
// characters take no width.
int CharWidth(uint32_t character);
// Width of the character or code at p (a font code selects its slot).
int UnitWidth(const char* p);
// UnitWidth along walks through texts: the width of a printable ASCII
// character in a font slot is measured once and kept (for the thread) until
// a font is installed again; other units are measured each time.  A walk
// follows the slot current when it starts and after each display code (a
// font code selects another slot); follow() after selecting one itself.
class UnitWidthMemo {
  public:
    UnitWidthMemo() { follow(); }
    int operator()(const char* p) {
        const auto c = uint8_t(*p);
        if (c >= 0x20 && c < 0x80 && kept_ != nullptr) {
            int& kept = kept_[c - 0x20];
            if (kept > 0) return kept;
            const int w = UnitWidth(p);
            if (w > 0) kept = w;  // a failed measure is tried again
            return w;
        }
        const int w = UnitWidth(p);
        if (c == DC_START) follow();
        return w;
    }
    void follow();

  private:
    int* kept_ = nullptr;
};
// Sum of the widths of a text's characters and codes in the current font
// slot; a font code selects its slot for the rest of the measurement.  The
// slot in use before is selected again afterwards.
int TextWidth(const char* text);
// Cuts the text after the last whole character or code that fits in width
// pixels.  Returns the width of what is left.
int FitText(char* text, int width);

// Selects a font slot (or, without one, keeps the current slot) for a scope
// and selects the slot in use before again at its end.
class FontSlotKeeper {
  public:
    FontSlotKeeper() : slot_(FontCurrentSlot()) {}
    explicit FontSlotKeeper(int slot) : FontSlotKeeper() { T2K_SelectFont(slot); }
    ~FontSlotKeeper() {
        if (slot_ >= 0) T2K_SelectFont(slot_);
    }
    FontSlotKeeper(const FontSlotKeeper&) = delete;
    FontSlotKeeper& operator=(const FontSlotKeeper&) = delete;

  private:
    int slot_;
};
