/*
 * Compares a rendered RGB565 region with a reference PNG, or rewrites that reference. Matches
 * first packs the strided pixels into a dense row-major copy. When GOLDEN_RENEW starts with 1, it
 * saves that copy as the reference and succeeds without comparing. Otherwise every pixel counts as
 * differing when the reference is missing, has other dimensions or carries alpha. Any difference
 * writes the actual picture and a diff picture under GOLDEN_OUT.
 */
#include "golden.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "images/images.h"
#include "pngwrite.h"

namespace golden {
namespace {

// 565 to 888 with the high bits repeated, so that the pictures look right and
// the top bits give the 565 value back.
void to888(uint16_t p, uint8_t* out) {
    // For example, a red field of 31 gives 248 | 7 = 255 and a field of 0 gives 0, so the 565
    // extremes become exactly 0 and 255.
    uint8_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    out[0] = uint8_t(r << 3 | r >> 2);
    out[1] = uint8_t(g << 2 | g >> 4);
    out[2] = uint8_t(b << 3 | b >> 2);
}

bool save(const std::string& path, const std::vector<uint16_t>& pixels, int width, int height) {
    PngPicture picture{width, height, PNG_COLOR_TYPE_RGB,
                       {},    {},     std::vector<png_byte>(pixels.size() * 3)};
    for (size_t i = 0; i < pixels.size(); ++i) to888(pixels[i], &picture.data[i * 3]);
    return WritePng(path, picture);
}

}  // namespace

::testing::AssertionResult Matches(const std::string& name, const uint16_t* pixels, int width,
                                   int height, int stride) {
    std::vector<uint16_t> actual(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            actual[size_t(y) * width + x] = pixels[size_t(y) * stride + x];
    const std::string reference = std::string(GOLDEN_DIR) + "/" + name + ".png";

    const char* renew = std::getenv("GOLDEN_RENEW");
    if (renew != nullptr && *renew == '1') {
        if (!save(reference, actual, width, height))
            return ::testing::AssertionFailure() << "cannot write " << reference;
        return ::testing::AssertionSuccess();
    }

    int refWidth = 0, refHeight = 0;
    Bitmap* ref = PngLoad(reference.c_str(), nullptr, &refWidth, &refHeight);
    int differing = 0;
    std::vector<uint16_t> diff(actual.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint16_t a = actual[size_t(y) * width + x];
            bool same = false;
            if (ref != nullptr && refWidth == width && refHeight == height && !ref->alpha) {
                // The loaded bitmap holds two bytes per pixel, low byte first, and its stride is
                // counted in bytes.
                const uint8_t* p = BitmapPixels(ref) + y * ref->stride + x * 2;
                same = uint16_t(p[0] | p[1] << 8) == a;
            }
            // Differences red; the rest at a quarter of its brightness.
            diff[size_t(y) * width + x] = same ? uint16_t((a >> 2) & 0x39E7) : 0xF800;
            differing += !same;
        }
    }
    const bool haveReference = ref != nullptr;
    std::free(ref);
    if (differing == 0) return ::testing::AssertionSuccess();

    // A mkdir failure on an existing directory does no harm, and failures of the two saves below
    // leave the result unchanged.
    mkdir(GOLDEN_OUT, 0755);
    const std::string out = std::string(GOLDEN_OUT) + "/" + name;
    save(out + ".actual.png", actual, width, height);
    save(out + ".diff.png", diff, width, height);
    auto failure = ::testing::AssertionFailure();
    if (!haveReference)
        failure << "no reference " << reference << " (renew with scripts/renew-golden)";
    else
        failure << differing << " pixels differ from " << reference;
    return failure << "; wrote " << out << ".actual.png and " << out << ".diff.png";
}

}  // namespace golden
