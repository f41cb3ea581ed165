/*
 * Writes a PngPicture to a file through libpng at 8 bits per channel, uninterlaced and at
 * compression level 9, adding PLTE and, when there are alphas, tRNS for palette pictures. Any
 * libpng error longjmps back to the setjmp branch, which frees libpng's state and closes the file.
 */
#include "pngwrite.h"

#include <cstdio>

bool WritePng(const std::string& path, const PngPicture& out) {
    // Everything is prepared before libpng runs: nothing is set after setjmp.
    std::vector<png_bytep> rows(size_t(out.height));
    // Rows are equal slices of data: a 16-by-16 RGBA picture has 1024 bytes, 64 per row.
    const size_t rowBytes = out.data.size() / size_t(out.height);
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(out.data.data()) + y * rowBytes;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(out.width), png_uint_32(out.height), 8, out.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (out.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, out.palette.data(), int(out.palette.size()));
        if (!out.alphas.empty())
            png_set_tRNS(png, info, out.alphas.data(), int(out.alphas.size()), nullptr);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose's result also catches a failed final flush.
    return std::fclose(f) == 0;
}
