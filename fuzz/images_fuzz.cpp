// Fuzz target of the image decoders.  The first byte chooses: even, the rest
// is a PNG file read through the image cache's loader (from a file, as the
// cache reads them); odd, four bytes give the blank one-bit picture's size
// and the size asked for, and the rest is a downloaded bitmap fed to the
// stream decoder in blocks whose lengths the input gives.  A decoded picture
// must fit its allocation.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "images/images.h"
#include "pieces.h"

namespace {

constexpr const char* kPath = "/tmp/images-fuzz.png";

void png(const uint8_t* data, size_t size) {
    const int fd = open(kPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    close(fd);
    uint32_t alpha = 0;
    int width = 0, height = 0;
    Bitmap* b = PngLoad(kPath, &alpha, &width, &height);
    if (b == nullptr) return;
    if (b->width != width || b->height != height || b->stride != width * (alpha ? 3 : 2))
        __builtin_trap();
    // Every byte the picture claims is read: one past the allocation shows.
    unsigned sum = 0;
    for (size_t i = 0; i < size_t(b->stride) * b->height; ++i) sum += BitmapPixels(b)[i];
    (void)sum;
    std::free(b);
}

void stream(fuzz::Pieces& input) {
    // The blank picture (0 x 0 for an image that could not be read) and the
    // size asked for.
    const int pictureWidth = input.byte() % 177, pictureHeight = input.byte() % 221;
    const int width = input.byte() % 177, height = input.byte() % 221;
    Bitmap* b = BitmapNew(pictureWidth, pictureHeight, (pictureWidth + 7) / 8);
    BmpStream* s = BmpStreamNew(b, width, height);
    std::span<const uint8_t> block;
    int state = BMP_START;
    while (state != BMP_DONE && input.next(block, 4096))
        state = BmpStreamFeed(s, block.data(), block.size());
    if (b->width > b->stride * 8 || b->height > pictureHeight) __builtin_trap();
    BmpStreamFree(s);
    std::free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        png(data + 1, size - 1);
    } else {
        fuzz::Pieces input(data + 1, size - 1);
        stream(input);
    }
    return 0;
}
