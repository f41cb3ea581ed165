// hs-shot [FILE]: writes the handset's screen as a 176 x 220 PNG (default
// screen.png).  Each RGB565 pixel is expanded as the handset's own capture
// does: red (p >> 8) & 0xF8, green (p >> 3) & 0xFC, blue (p << 3) & 0xFF.
#include <png.h>
#include <stdio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "live.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 220;
constexpr size_t kBytes = kWidth * kHeight * 2;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

bool writePng(const char* path, const std::vector<uint8_t>& rgb) {
    std::unique_ptr<FILE, FileCloser> out(fopen(path, "wb"));
    if (!out) {
        fprintf(stderr, "hs-shot: %s: %s\n", path, strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        fprintf(stderr, "hs-shot: out of memory\n");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fprintf(stderr, "hs-shot: %s: cannot write the image\n", path);
        return false;
    }
    png_init_io(png, out.get());
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + y * kWidth * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fflush(out.get()) != 0) {
        fprintf(stderr, "hs-shot: %s: %s\n", path, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: hs-shot [FILE]\n");
        return 2;
    }
    const char* path = argc == 2 ? argv[1] : "screen.png";
    const std::string fb = hstools::framebufferPath();
    std::ifstream in(fb, std::ios::binary);
    std::vector<uint8_t> raw(kBytes);
    if (!in.read(reinterpret_cast<char*>(raw.data()), kBytes)) {
        fprintf(stderr, "hs-shot: cannot read %d x %d pixels from %s (is the handset running?)\n",
                kWidth, kHeight, fb.c_str());
        return 1;
    }
    std::vector<uint8_t> rgb(kWidth * kHeight * 3);
    for (size_t i = 0; i < kWidth * kHeight; ++i) {
        // The frame buffer holds the handset's little-endian 16-bit pixels.
        const unsigned p = raw[2 * i] | raw[2 * i + 1] << 8;
        rgb[3 * i] = static_cast<uint8_t>((p >> 8) & 0xF8);
        rgb[3 * i + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
        rgb[3 * i + 2] = static_cast<uint8_t>((p << 3) & 0xFF);
    }
    return writePng(path, rgb) ? 0 : 1;
}
