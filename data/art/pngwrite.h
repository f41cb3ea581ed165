// Writes a picture as a PNG file: for the art generator and the golden-image
// test kit.
#pragma once

#include <png.h>

#include <string>
#include <vector>

struct PngPicture {
    int width, height, colourType;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;  // tRNS of a palette picture
    std::vector<png_byte> data;    // the rows, one after the other
};

// True when the file was written.
bool WritePng(const std::string& path, const PngPicture& picture);
