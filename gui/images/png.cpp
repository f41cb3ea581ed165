// PNG files through libpng into RGB565 bitmaps.
#include <endian.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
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

// The file through a buffer of our own: stdio would ask the descriptor for
// its flags and its size once more, and the art is many small files.
struct FileSource {
    int fd = -1;
    size_t have = 0, at = 0;
    uint8_t buffer[8192];

    // Copies n bytes to out; false at the end of the file or on an error.
    bool take(uint8_t* out, size_t n) {
        while (n > 0) {
            if (at == have) {
                ssize_t got;
                do {
                    got = ::read(fd, buffer, sizeof buffer);
                } while (got < 0 && errno == EINTR);
                if (got <= 0) return false;
                have = size_t(got);
                at = 0;
            }
            const size_t k = std::min(n, have - at);
            std::memcpy(out, buffer + at, k);
            at += k;
            out += k;
            n -= k;
        }
        return true;
    }
};

void readData(png_structp png, png_bytep out, size_t n) {
    auto* source = static_cast<FileSource*>(png_get_io_ptr(png));
    if (!source->take(out, n)) png_error(png, "Read Error");
}

// Everything the decoder allocates, released on every way out (libpng's
// errors come back through longjmp into decode(), which owns no object with a
// destructor itself).
struct PngReader {
    FileSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* pixels = nullptr;  // decoded rows: all of them when interlaced, else one
    png_bytep* rows = nullptr;
    Bitmap* bitmap = nullptr;
    ~PngReader() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        std::free(rows);
        std::free(pixels);
        std::free(bitmap);
        if (source.fd >= 0) close(source.fd);
    }
};

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
    return uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

// A bitmap whose pixels the caller fills entirely: BitmapNew's zeroing would
// be written over.
Bitmap* bitmapToFill(int width, int height, int stride) {
    auto* b = static_cast<Bitmap*>(std::malloc(sizeof(Bitmap) + size_t(stride) * height));
    if (b == nullptr) return nullptr;
    *b = Bitmap{uint16_t(height), uint16_t(width), uint16_t(stride), 0, 0};
    return b;
}

// How a decoded row becomes bitmap pixels.  Palette pictures go through a
// table of their entries, colour ones straight from their bytes; the rest
// through libpng's expansion to alpha (or filler), red, green, blue.
enum class RowKind { palette, rgb, rgba, argb };

struct Converter {
    RowKind kind;
    bool alpha;
    uint8_t table[256][3];  // palette entries: RGB565 low byte, high byte, alpha

    void row(const uint8_t* in, uint8_t* out, png_uint_32 width) const {
        switch (kind) {
            case RowKind::palette:
                if (alpha) {
                    for (png_uint_32 x = 0; x < width; ++x, out += 3)
                        std::memcpy(out, table[in[x]], 3);
                } else {
                    for (png_uint_32 x = 0; x < width; ++x, out += 2)
                        std::memcpy(out, table[in[x]], 2);
                }
                break;
            case RowKind::rgb:
                for (png_uint_32 x = 0; x < width; ++x, in += 3, out += 2) put(out, in);
                break;
            case RowKind::rgba:
                for (png_uint_32 x = 0; x < width; ++x, in += 4, out += 3) {
                    put(out, in);
                    out[2] = in[3];
                }
                break;
            case RowKind::argb:
                for (png_uint_32 x = 0; x < width; ++x, in += 4, out += alpha ? 3 : 2) {
                    put(out, in + 1);
                    if (alpha) out[2] = in[0];
                }
                break;
        }
    }
    // The bitmap's pixels are little-endian RGB565.
    static void put(uint8_t* out, const uint8_t* rgb) {
        const uint16_t v = htole16(rgb565(rgb[0], rgb[1], rgb[2]));
        std::memcpy(out, &v, 2);
    }
};

// Fills the palette table: entries past the palette are black, entries past
// the transparency chunk opaque (as libpng's expansion gives them).
void paletteTable(PngReader& r, Converter& c) {
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(r.png, r.info, &palette, &entries);
    png_bytep trans = nullptr;
    int transparent = 0;
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_get_tRNS(r.png, r.info, &trans, &transparent, nullptr);
    for (int i = 0; i < 256; ++i) {
        const png_color colour = i < entries ? palette[i] : png_color{0, 0, 0};
        const uint8_t rgb[3] = {colour.red, colour.green, colour.blue};
        Converter::put(c.table[i], rgb);
        c.table[i][2] = i < transparent ? trans[i] : 0xFF;
    }
}

// Decodes r.source (past the signature) into r.bitmap; false after a libpng
// error (already logged).
bool decode(PngReader& r, png_uint_32 maxWidth, png_uint_32 maxHeight) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r.source, readData);
    png_set_sig_bytes(r.png, 8);
    png_set_user_limits(r.png, maxWidth, maxHeight);
    png_read_info(r.png, r.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    const bool transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    // A transparency chunk gives an alpha channel as much as the colour type
    // does: without it, transparent parts would show their hidden colour.
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || transparency;
    Converter convert{RowKind::argb, alpha, {}};
    size_t rowBytes = size_t(width) * 4;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        convert.kind = RowKind::palette;
        if (depth < 8) png_set_packing(r.png);
        paletteTable(r, convert);
        rowBytes = width;
    } else if (colourType == PNG_COLOR_TYPE_RGB && !transparency) {
        convert.kind = RowKind::rgb;
        rowBytes = size_t(width) * 3;
    } else if (colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
        convert.kind = RowKind::rgba;
    } else {
        // Every pixel becomes alpha (or a 0xFF filler), red, green, blue.
        if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
        if (transparency) png_set_tRNS_to_alpha(r.png);
        if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(r.png);
        if (!alpha) png_set_filler(r.png, 0xFF, PNG_FILLER_BEFORE);
        png_set_swap_alpha(r.png);
    }
    if (depth == 16) png_set_strip_16(r.png);
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    if (png_get_rowbytes(r.png, r.info) != rowBytes) png_error(r.png, "unexpected row size");
    const int bytesPerPixel = alpha ? 3 : 2;
    r.bitmap = bitmapToFill(int(width), int(height), int(width) * bytesPerPixel);
    // An interlaced picture comes in passes over the whole image; any other a
    // row at a time, each converted while it is still in the cache.
    const png_uint_32 held = passes > 1 ? height : 1;
    r.pixels = static_cast<uint8_t*>(std::malloc(std::max<size_t>(rowBytes * held, 1)));
    if (r.pixels == nullptr || r.bitmap == nullptr) png_error(r.png, "out of memory");
    r.bitmap->alpha = alpha ? 1 : 0;
    uint8_t* out = BitmapPixels(r.bitmap);
    if (passes > 1) {
        r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
        if (r.rows == nullptr) png_error(r.png, "out of memory");
        for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.pixels + y * rowBytes;
        png_read_image(r.png, r.rows);
        for (png_uint_32 y = 0; y < height; ++y, out += r.bitmap->stride)
            convert.row(r.rows[y], out, width);
    } else {
        for (png_uint_32 y = 0; y < height; ++y, out += r.bitmap->stride) {
            png_read_row(r.png, r.pixels, nullptr);
            convert.row(r.pixels, out, width);
        }
    }
    png_read_end(r.png, nullptr);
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
    if (fd < 0) {
        syslog(LOG_ERR, "file error:%s\n", path);
        return nullptr;
    }
    r.source.fd = fd;
    png_byte signature[8];
    if (!r.source.take(signature, sizeof signature)) {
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
