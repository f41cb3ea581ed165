// PNG files through libpng into RGB565 bitmaps.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "images.h"

namespace {

// Larger pictures than this cannot be meant for a 176 x 220 screen; libpng
// refuses them before allocating anything.
constexpr png_uint_32 kMaxSide = 2048;

void pngError(png_structp png, png_const_charp message) {
    syslog(LOG_ERR, "%s\n", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp message) {
    syslog(LOG_DEBUG, "%s\n", message);
}

// Everything the decoder allocates, released on every way out (libpng's
// errors come back through longjmp into decode(), which owns no object with a
// destructor itself).
struct PngReader {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* argb = nullptr;
    png_bytep* rows = nullptr;
    Bitmap* bitmap = nullptr;
    ~PngReader() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        std::free(rows);
        std::free(argb);
        std::free(bitmap);
        if (file != nullptr) std::fclose(file);
    }
};

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
    return uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

// Decodes r.file (past the signature) into r.bitmap; false after a libpng
// error (already logged).
bool decode(PngReader& r, png_uint_32 maxWidth, png_uint_32 maxHeight) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, r.file);
    png_set_sig_bytes(r.png, 8);
    png_set_user_limits(r.png, maxWidth, maxHeight);
    png_read_info(r.png, r.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    const bool transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    // Every pixel becomes alpha (or a 0xFF filler), red, green, blue.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (transparency) png_set_tRNS_to_alpha(r.png);
    if (depth == 16) png_set_strip_16(r.png);
    if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(r.png);
    // A transparency chunk gives an alpha channel as much as the colour type
    // does: without it, transparent parts would show their hidden colour.
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || transparency;
    if (!alpha) png_set_filler(r.png, 0xFF, PNG_FILLER_BEFORE);
    png_set_swap_alpha(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    const size_t rowBytes = size_t(width) * 4;
    if (png_get_rowbytes(r.png, r.info) != rowBytes) png_error(r.png, "unexpected row size");
    r.argb = static_cast<uint8_t*>(std::malloc(rowBytes * height));
    r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    const int bytesPerPixel = alpha ? 3 : 2;
    r.bitmap = BitmapNew(int(width), int(height), int(width) * bytesPerPixel);
    if (r.argb == nullptr || r.rows == nullptr || r.bitmap == nullptr)
        png_error(r.png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.argb + y * rowBytes;
    png_read_image(r.png, r.rows);
    png_read_end(r.png, nullptr);

    r.bitmap->alpha = alpha ? 1 : 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        const uint8_t* in = r.rows[y];
        uint8_t* out = BitmapPixels(r.bitmap) + y * r.bitmap->stride;
        for (png_uint_32 x = 0; x < width; ++x, in += 4, out += bytesPerPixel) {
            uint16_t v = rgb565(in[1], in[2], in[3]);
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            if (alpha) out[2] = in[0];
        }
    }
    return true;
}

}  // namespace

Bitmap* BitmapNew(int width, int height, int stride) {
    if (width < 0 || height < 0 || stride < 0 || width > 0xFFFF || height > 0xFFFF ||
        stride > 0xFFFF)
        return nullptr;
    auto* b = static_cast<Bitmap*>(std::calloc(1, sizeof(Bitmap) + size_t(stride) * height));
    if (b == nullptr) return nullptr;
    b->width = uint16_t(width);
    b->height = uint16_t(height);
    b->stride = uint16_t(stride);
    return b;
}

Bitmap* PngLoad(const char* path, uint32_t* alpha, int* width, int* height) {
    return PngLoadWithin(path, kMaxSide, kMaxSide, alpha, width, height);
}

Bitmap* PngLoadWithin(const char* path, uint32_t maxWidth, uint32_t maxHeight, uint32_t* alpha,
                      int* width, int* height) {
    PngReader r;
    // Non-blocking and regular files only: a named pipe in the way must not
    // stall the main loop.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) r.file = fdopen(fd, "rb");
    if (r.file == nullptr) {
        if (fd >= 0) close(fd);
        syslog(LOG_ERR, "file error:%s\n", path);
        return nullptr;
    }
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, r.file) != sizeof signature) {
        syslog(LOG_ERR, "file read error:%s\n", path);
        return nullptr;
    }
    if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
        syslog(LOG_ERR, "%s is not png file.\n", path);
        return nullptr;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (r.png == nullptr) {
        syslog(LOG_ERR, "could not create png_create_read_struct\n");
        return nullptr;
    }
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        syslog(LOG_ERR, "could not get png_create_info_struct\n");
        return nullptr;
    }
    if (!decode(r, std::min<png_uint_32>(maxWidth, kMaxSide),
                std::min<png_uint_32>(maxHeight, kMaxSide)))
        return nullptr;
    Bitmap* b = r.bitmap;
    r.bitmap = nullptr;
    if (alpha != nullptr) *alpha = b->alpha;
    if (width != nullptr) *width = b->width;
    if (height != nullptr) *height = b->height;
    return b;
}
