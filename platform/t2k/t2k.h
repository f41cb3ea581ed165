// The font engine as the font driver calls it: a memory handler, an input
// stream over font data in memory, font classes, scalers with a
// transformation, glyph rendering and a glyph cache manager.  Every call that
// can fail takes `errCode` and sets it to 0 or a T2K_ERR_* value.
//
// Glyph coverage runs from 0 (none) to 126 (full) per pixel in grey mode;
// mono glyphs carry one bit per pixel, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int T2K_ERR_BAD_ARGUMENT = 1;
inline constexpr int T2K_ERR_NO_MEMORY = 2;
inline constexpr int T2K_ERR_UNKNOWN_FONT = 3;
inline constexpr int T2K_ERR_ENGINE = 4;
inline constexpr int T2K_ERR_NO_TRANSFORMATION = 5;

inline constexpr uint8_t T2K_COVERAGE_MAX = 126;

// Font types the detector reports (0: not a font the engine knows).
inline constexpr int T2K_FONT_TYPE_NONE = 0;
inline constexpr int T2K_FONT_TYPE_SFNT = 1;   // TrueType outlines in an sfnt
inline constexpr int T2K_FONT_TYPE_OTHER = 2;  // any other face format

// Rendering modes and command flags of T2K_RenderGlyph.
inline constexpr uint8_t T2K_GREY = 1;
inline constexpr uint8_t T2K_MONO = 0;
inline constexpr uint8_t T2K_RETURN_OUTLINE = 0x00;
inline constexpr uint8_t T2K_GRID_FIT = 0x01;
inline constexpr uint8_t T2K_SCAN_CONVERT = 0x02;

struct tsiMemObject;
struct T2KInputStream;
struct sfntClass;
struct T2K;
struct T2KCache;

// 16.16 fixed-point 2x2 matrix.
struct T2KMatrix {
    int32_t t00, t01;
    int32_t t10, t11;
};

// The last rendered glyph of a scaler; bits live until the next render or
// purge of that scaler.
struct T2KGlyph {
    const uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    int32_t left26Dot6;     // left bearing
    int32_t top26Dot6;      // top of the bitmap above the baseline
    int32_t advance26Dot6;  // horizontal advance
    uint8_t grey;           // 1: a byte a pixel (0..126); 0: a bit a pixel
};

tsiMemObject* tsi_NewMemhandler(int* errCode);
void tsi_DeleteMemhandler(tsiMemObject* mem);

T2KInputStream* T2K_NewInputStream(tsiMemObject* mem, const uint8_t* data, uint32_t length,
                                   int* errCode);
void T2K_DeleteInputStream(T2KInputStream* stream, int* errCode);
int T2K_DetectFontType(T2KInputStream* stream, int* errCode);

sfntClass* FF_New_sfntClass(tsiMemObject* mem, int fontType, T2KInputStream* stream, int* errCode);
void FF_Delete_sfntClass(sfntClass* font, int* errCode);

T2K* NewT2K(tsiMemObject* mem, sfntClass* font, int* errCode);
void DeleteT2K(T2K* scaler, int* errCode);
// Picks the font's name record (language, name id) as the scaler's name.
void T2K_SetNameString(T2K* scaler, uint16_t languageId, uint16_t nameId, int* errCode);
const char* T2K_GetNameString(const T2K* scaler);
// Sizes the scaler: matrix in 16.16 points, resolutions in dots per inch.
void T2K_NewTransformation(T2K* scaler, int32_t xRes, int32_t yRes, const T2KMatrix* matrix,
                           int* errCode);
int T2K_GetNumAxes(const T2K* scaler);
void T2K_SetCoordinate(T2K* scaler, int axis, int32_t value16Dot16, int* errCode);
void T2K_RenderGlyph(T2K* scaler, uint32_t charCode, uint8_t mode, uint8_t cmd, int* errCode);
const T2KGlyph* T2K_GetGlyph(const T2K* scaler);
void T2K_PurgeMemory(T2K* scaler, int level, int* errCode);

// The glyph cache manager: keeps rendered glyphs up to a byte budget.
T2KCache* T2KCache_New(size_t bytes, int* errCode);
void T2KCache_Init(T2KCache* cache, int* errCode);
void T2KCache_Delete(T2KCache* cache);
// Renders through the scaler unless the cache holds (fontId, size, code,
// mode); the result lives until the next call on the cache.
const T2KGlyph* T2KCache_RenderGlyph(T2KCache* cache, T2K* scaler, uint16_t fontId,
                                     uint32_t charCode, uint8_t mode, uint8_t cmd, int* errCode);
// Drops every glyph of a font id (its scaler is going away).
void T2KCache_PurgeFont(T2KCache* cache, uint16_t fontId);
size_t T2KCache_BytesUsed(const T2KCache* cache);
