// The font engine over FreeType.  Coverage is rescaled from FreeType's 0..255
// to the 0..126 the font driver and the renderer expect.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_MULTIPLE_MASTERS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <cstring>
#include <new>

#include "t2k_internal.h"

namespace {

// Every entry point accepts a null errCode.
void setError(int* errCode, int value) {
    if (errCode != nullptr) *errCode = value;
}

}  // namespace

// Each handler owns its own FreeType library. FT_Done_FreeType destroys the faces opened from it,
// so the handler must be deleted last.
tsiMemObject* tsi_NewMemhandler(int* errCode) {
    auto* mem = new (std::nothrow) tsiMemObject;
    if (mem == nullptr) {
        setError(errCode, T2K_ERR_NO_MEMORY);
        return nullptr;
    }
    if (FT_Init_FreeType(&mem->library) != 0) {
        delete mem;
        setError(errCode, T2K_ERR_ENGINE);
        return nullptr;
    }
    setError(errCode, 0);
    return mem;
}

void tsi_DeleteMemhandler(tsiMemObject* mem) {
    if (mem == nullptr) return;
    FT_Done_FreeType(mem->library);
    delete mem;
}

// The stream keeps the caller's pointer, not a copy, and FT_New_Memory_Face reads straight from
// it, so the data must outlive every font made from this stream.
T2KInputStream* T2K_NewInputStream(tsiMemObject* mem, const uint8_t* data, uint32_t length,
                                   int* errCode) {
    if (mem == nullptr || data == nullptr) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    setError(errCode, 0);
    return new T2KInputStream{mem, data, length};
}

void T2K_DeleteInputStream(T2KInputStream* stream, int* errCode) {
    delete stream;
    setError(errCode, 0);
}

// Opens a throwaway face only to classify the data. A buffer FreeType cannot open gives NONE with
// errCode still 0. An SFNT whose format is "TrueType" gives SFNT, and anything else FreeType opens
// gives OTHER.
int T2K_DetectFontType(T2KInputStream* stream, int* errCode) {
    if (stream == nullptr) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return T2K_FONT_TYPE_NONE;
    }
    setError(errCode, 0);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(stream->mem->library, stream->data, FT_Long(stream->length), 0, &face) !=
        0)
        return T2K_FONT_TYPE_NONE;
    int type = FT_IS_SFNT(face) && std::strcmp(FT_Get_Font_Format(face), "TrueType") == 0
                   ? T2K_FONT_TYPE_SFNT
                   : T2K_FONT_TYPE_OTHER;
    FT_Done_Face(face);
    return type;
}

// fontType is only checked against NONE.
sfntClass* FF_New_sfntClass(tsiMemObject* mem, int fontType, T2KInputStream* stream, int* errCode) {
    if (mem == nullptr || stream == nullptr || fontType == T2K_FONT_TYPE_NONE) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    auto* font = new sfntClass{mem};
    if (FT_New_Memory_Face(mem->library, stream->data, FT_Long(stream->length), 0, &font->face) !=
        0) {
        delete font;
        setError(errCode, T2K_ERR_UNKNOWN_FONT);
        return nullptr;
    }
    // Selects the Unicode charmap, so T2K_RenderGlyph's character codes are taken as Unicode; the
    // result is ignored when the face has no such charmap.
    FT_Select_Charmap(font->face, FT_ENCODING_UNICODE);
    setError(errCode, 0);
    return font;
}

void FF_Delete_sfntClass(sfntClass* font, int* errCode) {
    if (font != nullptr) {
        FT_Done_Face(font->face);
        delete font;
    }
    setError(errCode, 0);
}

// The scaler starts unsized, so T2K_RenderGlyph refuses it until T2K_NewTransformation succeeds.
T2K* NewT2K(tsiMemObject* mem, sfntClass* font, int* errCode) {
    if (mem == nullptr || font == nullptr) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    setError(errCode, 0);
    auto* scaler = new T2K;
    scaler->font = font;
    return scaler;
}

void DeleteT2K(T2K* scaler, int* errCode) {
    delete scaler;
    setError(errCode, 0);
}

// Takes the first Microsoft-platform record whose language and name ids match exactly. Each
// two-byte unit becomes one char, non-ASCII units become '?', and an odd trailing byte is dropped.
// With no match the previous name stays and success is still reported.
void T2K_SetNameString(T2K* scaler, uint16_t languageId, uint16_t nameId, int* errCode) {
    if (scaler == nullptr) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return;
    }
    setError(errCode, 0);
    FT_Face face = scaler->font->face;
    for (FT_UInt i = 0, n = FT_Get_Sfnt_Name_Count(face); i < n; ++i) {
        FT_SfntName rec;
        if (FT_Get_Sfnt_Name(face, i, &rec) != 0 || rec.platform_id != TT_PLATFORM_MICROSOFT ||
            rec.language_id != languageId || rec.name_id != nameId)
            continue;
        // UTF-16BE; the names the driver asks for are Latin.
        scaler->name.clear();
        for (FT_UInt b = 0; b + 1 < rec.string_len; b += 2) {
            unsigned ch = (unsigned(rec.string[b]) << 8) | rec.string[b + 1];
            scaler->name += ch < 0x80 ? char(ch) : '?';
        }
        return;
    }
}

// The pointer stays valid until the next T2K_SetNameString or DeleteT2K on this scaler.
const char* T2K_GetNameString(const T2K* scaler) {
    return scaler != nullptr ? scaler->name.c_str() : "";
}

// t00 and t11 are the x and y sizes and must be positive, as must both resolutions; a rejected
// call leaves any earlier transformation in place.
void T2K_NewTransformation(T2K* scaler, int32_t xRes, int32_t yRes, const T2KMatrix* matrix,
                           int* errCode) {
    if (scaler == nullptr || matrix == nullptr || matrix->t00 <= 0 || matrix->t11 <= 0 ||
        xRes <= 0 || yRes <= 0) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return;
    }
    // Skew is not needed by the driver and not offered here.
    if (matrix->t01 != 0 || matrix->t10 != 0) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return;
    }
    scaler->matrix = *matrix;
    scaler->xRes = xRes;
    scaler->yRes = yRes;
    scaler->sized = true;
    setError(errCode, 0);
}

// Returns 0 for a null scaler, for a face with no multiple masters, or when FT_Get_MM_Var fails;
// the axis record is freed through the font's library.
int T2K_GetNumAxes(const T2K* scaler) {
    FT_MM_Var* mm = nullptr;
    if (scaler == nullptr || !FT_HAS_MULTIPLE_MASTERS(scaler->font->face) ||
        FT_Get_MM_Var(scaler->font->face, &mm) != 0)
        return 0;
    int axes = int(mm->num_axis);
    FT_Done_MM_Var(scaler->font->mem->library, mm);
    return axes;
}

// Only axis 0 of a single-axis font is accepted; the 16.16 value goes to FreeType unchanged as an
// FT_Fixed.
void T2K_SetCoordinate(T2K* scaler, int axis, int32_t value16Dot16, int* errCode) {
    if (scaler == nullptr || axis != 0 || T2K_GetNumAxes(scaler) != 1) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return;
    }
    FT_Fixed coordinate = value16Dot16;
    setError(errCode, FT_Set_Var_Design_Coordinates(scaler->font->face, 1, &coordinate) == 0
                          ? 0
                          : T2K_ERR_ENGINE);
}

void T2K_RenderGlyph(T2K* scaler, uint32_t charCode, uint8_t mode, uint8_t cmd, int* errCode) {
    if (scaler == nullptr) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return;
    }
    if (!scaler->sized) {
        setError(errCode, T2K_ERR_NO_TRANSFORMATION);
        return;
    }
    // Shifting right by 10 turns 16.16 into 26.6: 12 pt is 786432, and 786432 >> 10 = 768 = 12 ×
    // 64.
    FT_Face face = scaler->font->face;
    // Matrix entries are 16.16 points; FreeType takes 26.6 points.
    if (FT_Set_Char_Size(face, scaler->matrix.t00 >> 10, scaler->matrix.t11 >> 10,
                         FT_UInt(scaler->xRes), FT_UInt(scaler->yRes)) != 0) {
        setError(errCode, T2K_ERR_ENGINE);
        return;
    }
    // Hinting applies only with T2K_GRID_FIT; the mono mode also asks for mono-targeted loading.
    FT_Int32 load = (cmd & T2K_GRID_FIT) ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING;
    if (mode == T2K_MONO) load |= FT_LOAD_TARGET_MONO;
    if (FT_Load_Char(face, charCode, load) != 0) {
        setError(errCode, T2K_ERR_ENGINE);
        return;
    }
    FT_GlyphSlot slot = face->glyph;
    // Reset before rendering, so a failure below leaves an empty glyph, not the previous one.
    scaler->bits.clear();
    scaler->glyph = T2KGlyph{};
    scaler->glyph.advance26Dot6 = int32_t(slot->advance.x);
    scaler->glyph.grey = mode == T2K_MONO ? 0 : 1;
    if (cmd & T2K_SCAN_CONVERT) {
        if (FT_Render_Glyph(slot, mode == T2K_MONO ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) !=
            0) {
            setError(errCode, T2K_ERR_ENGINE);
            return;
        }
        const FT_Bitmap& bm = slot->bitmap;
        int32_t width = int32_t(bm.width), height = int32_t(bm.rows);
        // Mono rows are packed into (width + 7) / 8 bytes, so 10 pixels take 2 bytes; grey rows
        // take one byte per pixel. FreeType's pitch can be wider, so rows are copied one at a
        // time.
        int32_t rowBytes = mode == T2K_MONO ? (width + 7) / 8 : width;
        scaler->bits.resize(size_t(rowBytes) * size_t(height));
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
            uint8_t* dst = scaler->bits.data() + size_t(y) * size_t(rowBytes);
            if (mode == T2K_MONO) {
                std::memcpy(dst, src, size_t(rowBytes));
            } else {
                for (int32_t x = 0; x < width; ++x)
                    dst[x] = uint8_t((unsigned(src[x]) * T2K_COVERAGE_MAX + 127) / 255);
            }
        }
        scaler->glyph.width = width;
        scaler->glyph.height = height;
        scaler->glyph.rowBytes = rowBytes;
        // The pixel offsets are multiplied by 64 to give 26.6 values.
        scaler->glyph.left26Dot6 = slot->bitmap_left * 64;
        scaler->glyph.top26Dot6 = slot->bitmap_top * 64;
    }
    // Points into scaler->bits and stays valid until the next T2K_RenderGlyph or T2K_PurgeMemory.
    // Without T2K_SCAN_CONVERT only the advance and the grey flag are set.
    scaler->glyph.bits = scaler->bits.data();
    setError(errCode, 0);
}

const T2KGlyph* T2K_GetGlyph(const T2K* scaler) {
    return scaler != nullptr ? &scaler->glyph : nullptr;
}

void T2K_PurgeMemory(T2K* scaler, int level, int* errCode) {
    if (scaler == nullptr || level < 0) {
        setError(errCode, T2K_ERR_BAD_ARGUMENT);
        return;
    }
    // Swapping with an empty vector frees the capacity, which clear would keep; the glyph is reset
    // so that its bits pointer does not refer to freed memory.
    std::vector<uint8_t>().swap(scaler->bits);
    scaler->glyph = T2KGlyph{};
    setError(errCode, 0);
}
