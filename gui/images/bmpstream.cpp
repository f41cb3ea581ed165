// The stream decoder: 8-bit palette bitmaps, fed block by block, scaled down
// and dithered (Floyd-Steinberg, serpentine) into a one-bit picture.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "images.h"

namespace {

constexpr size_t kHeaderBytes = 52;  // file and information headers after "BM"
constexpr uint32_t kMinInfoHeader = 40;

// Header fields, as offsets into the 52 collected bytes.
enum : size_t {
    kInfoSize = 12,
    kWidth = 16,
    kHeight = 20,
    kPlanes = 24,
    kBitsPerPixel = 26,
    kCompression = 28,
    kColoursUsed = 44,
};

}  // namespace

struct BmpStream {
    int state = BMP_START;
    Bitmap* bitmap;
    int requestedWidth, requestedHeight;

    uint8_t mark[2];  // the first two bytes: "BM", or already the header's
    size_t markFill = 0;
    uint8_t header[kHeaderBytes];
    size_t headerFill = 0;
    uint32_t skip = 0;  // information-header bytes beyond the 40 read

    int grey[256] = {};
    uint32_t colours = 0;
    uint32_t paletteByte = 0;  // bytes of the palette received
    uint8_t entry[4];

    uint32_t sourceWidth = 0, sourceHeight = 0, sourceRowBytes = 0;
    int width = 0, height = 0;     // the picture's size
    uint32_t row = 0, column = 0;  // position in the source, rows counted from the bottom
    int targetRow = 0;
    bool leftToRight = true;
    std::vector<int> sum, count, error, errorBelow;

    BmpStream(Bitmap* b, int w, int h) : bitmap(b), requestedWidth(w), requestedHeight(h) {}

    // Fields are read most significant byte first.
    uint32_t field(size_t at, size_t bytes) const {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = v << 8 | header[at + i];
        return v;
    }

    bool acceptHeader() {
        uint32_t info = field(kInfoSize, 4);
        sourceWidth = field(kWidth, 4);
        sourceHeight = field(kHeight, 4);
        colours = field(kColoursUsed, 4);
        if (colours == 0) colours = 256;
        if (info < kMinInfoHeader || field(kPlanes, 2) != 1 || field(kBitsPerPixel, 2) != 8 ||
            field(kCompression, 4) != 0 || sourceWidth == 0 || sourceHeight == 0 || colours > 256)
            return false;
        skip = info - kMinInfoHeader;
        return true;
    }

    // The picture's size, kept within the request and the source's aspect.
    void fixSize() {
        uint64_t w = sourceWidth, h = sourceHeight;
        if (w > uint64_t(requestedWidth)) {
            w = uint64_t(requestedWidth);
            h = uint64_t(sourceHeight) * w / sourceWidth;
        }
        if (h > uint64_t(requestedHeight)) {
            h = uint64_t(requestedHeight);
            w = h * sourceWidth / sourceHeight;
        }
        // Never wider or taller than the blank picture it draws into.
        width = int(std::max<uint64_t>(1, std::min<uint64_t>(w, bitmap->stride * 8u)));
        height = int(std::max<uint64_t>(1, std::min<uint64_t>(h, bitmap->height)));
        bitmap->width = uint16_t(width);
        bitmap->height = uint16_t(height);
        sourceRowBytes = uint32_t((uint64_t(sourceWidth) + 3) & ~uint64_t(3));
        sum.assign(width, 0);
        count.assign(width, 0);
        error.assign(width + 1, 0);
        errorBelow.assign(width + 1, 0);
    }

    int targetRowOf(uint32_t sourceRow) const {
        return int(uint64_t(height) * sourceRow / sourceHeight);
    }

    void writeRow() {
        uint8_t* out = BitmapPixels(bitmap) + size_t(height - 1 - targetRow) * bitmap->stride;
        const int step = leftToRight ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            int x = leftToRight ? i : width - 1 - i;
            int value = (count[x] != 0 ? sum[x] / count[x] : 255) + error[x];
            int e = value;
            if (value < 128)
                out[x / 8] |= uint8_t(0x80 >> (x % 8));
            else
                e = value - 255;
            int next = x + step, previous = x - step;
            if (next >= 0 && next < width) {
                error[next] += e * 7 / 16;
                errorBelow[next] += e / 16;
            }
            errorBelow[x] += e * 5 / 16;
            if (previous >= 0 && previous < width) errorBelow[previous] += e * 3 / 16;
        }
        leftToRight = !leftToRight;
        error.swap(errorBelow);
        std::fill(errorBelow.begin(), errorBelow.end(), 0);
        std::fill(sum.begin(), sum.end(), 0);
        std::fill(count.begin(), count.end(), 0);
    }

    void pixel(uint8_t index) {
        if (column < sourceWidth) {
            int x = int(uint64_t(width) * column / sourceWidth);
            sum[x] += grey[index];
            count[x] += 1;
        }
        if (++column < sourceRowBytes) return;
        column = 0;
        ++row;
        if (row == sourceHeight) {
            writeRow();
            state = BMP_DONE;
        } else if (targetRowOf(row) != targetRow) {
            writeRow();
            targetRow = targetRowOf(row);
        }
    }

    void feed(const uint8_t* data, size_t length) {
        for (size_t at = 0; at < length && state != BMP_DONE; ++at) take(data[at]);
    }

    void take(uint8_t byte) {
        switch (state) {
            case BMP_START:
                mark[markFill++] = byte;
                if (markFill < 2) break;
                state = BMP_HEADER;
                // Without the mark, its two bytes already belong to the header.
                if (mark[0] != 'B' && mark[1] != 'M') take(mark[0]), take(mark[1]);
                break;
            case BMP_HEADER:
                header[headerFill++] = byte;
                if (headerFill < kHeaderBytes) break;
                state = acceptHeader() ? BMP_PALETTE : BMP_DONE;
                break;
            case BMP_PALETTE:
                if (skip > 0) {
                    --skip;
                    break;
                }
                entry[paletteByte++ % 4] = byte;
                if (paletteByte % 4 == 0) {
                    // Blue, green, red, reserved.
                    grey[paletteByte / 4 - 1] =
                        (299 * entry[2] + 587 * entry[1] + 114 * entry[0]) / 1000;
                }
                if (paletteByte == colours * 4) {
                    fixSize();
                    state = BMP_PIXELS;
                }
                break;
            case BMP_PIXELS:
                pixel(byte);
                break;
        }
    }
};

BmpStream* BmpStreamNew(Bitmap* bitmap, int width, int height) {
    // A picture without room (an image that could not be read is 0 x 0)
    // takes no pixels: no decoder, so nothing is written past it.
    if (bitmap == nullptr || bitmap->stride == 0 || bitmap->height == 0 || width <= 0 ||
        height <= 0)
        return nullptr;
    return new (std::nothrow) BmpStream(bitmap, width, height);
}

int BmpStreamFeed(BmpStream* stream, const uint8_t* data, size_t length) {
    if (stream == nullptr) return BMP_DONE;
    if (data != nullptr) stream->feed(data, length);
    return stream->state;
}

void BmpStreamFree(BmpStream* stream) {
    delete stream;
}
