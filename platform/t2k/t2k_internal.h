// The engine's objects over FreeType.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "t2k.h"

struct tsiMemObject {
    FT_Library library = nullptr;
};

// The stream records where the font bytes are and how many there are, and the detector and font
// classes read the font through it.
struct T2KInputStream {
    tsiMemObject* mem;
    const uint8_t* data;
    uint32_t length;
};

struct sfntClass {
    tsiMemObject* mem;
    FT_Face face = nullptr;
};

struct T2K {
    sfntClass* font;
    std::string name;
    bool sized = false;
    T2KMatrix matrix{};
    int32_t xRes = 0, yRes = 0;
    // Backs glyph.bits. The cache copies these bytes and repoints its own glyph at the copy,
    // because a later render replaces them.
    std::vector<uint8_t> bits;
    T2KGlyph glyph{};
};
