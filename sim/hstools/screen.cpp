/*
 * Turns a raw RGB565 frame buffer into an 8-bit RGB PNG held in memory. The pixels are first
 * expanded into a row-major RGB buffer, then libpng writes its header and rows through append,
 * which grows the string that is returned.
 */
#include "screen.h"

#include <png.h>

#include <vector>

namespace hstools {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

void noFlush(png_structp) {}

}  // namespace

std::string screenPng(const uint8_t* raw) {
    // Each little-endian RGB565 pixel is expanded as the handset's capture
    // does: red (p >> 8) & 0xF8, green (p >> 3) & 0xFC, blue (p << 3) & 0xFF.
    std::vector<uint8_t> rgb(kScreenWidth * kScreenHeight * 3);
    for (size_t i = 0; i < kScreenWidth * kScreenHeight; ++i) {
        // Worked: bytes 34 12 give p = 0x1234, so red 0x10 = 16, green 0x44 = 68, blue 0xA0 = 160;
        // the low bits stay zero, so white 0xFFFF gives 248,252,248.
        const unsigned p = raw[2 * i] | raw[2 * i + 1] << 8;
        rgb[3 * i] = static_cast<uint8_t>((p >> 8) & 0xF8);
        rgb[3 * i + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
        rgb[3 * i + 2] = static_cast<uint8_t>((p << 3) & 0xFF);
    }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // libpng reports an error by jumping back here; the structs are freed and an empty string
    // returned, which callers take as failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Output goes to the string, not a file, so the flush callback has nothing to do.
    png_set_write_fn(png, &out, append, noFlush);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kScreenHeight; ++y) png_write_row(png, rgb.data() + y * kScreenWidth * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace hstools
