// drawImageFile: an image of the cache drawn into the plane buffer, blended
// over the background where it has alpha, cut at the screen's edges, released
// after drawing and flushed to the frame buffer.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "images/images.h"
#include "ui/shell.h"

namespace {

class DrawImage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, LOG_USER);
        openFrameBuffer();
        // Left half opaque red, right half red at alpha 0x80 (ImageMagick
        // writes 0x80 for 50.2 %).
        ASSERT_EQ(
            std::system("/usr/bin/convert -size 4x2 xc:red \\( -size 2x2 xc:'rgba(255,0,0,1)' "
                        "-size 2x2 xc:'rgba(255,0,0,0.502)' +append \\) -compose copy "
                        "-composite PNG32:/var/tmp/half.png"),
            0);
    }
    void SetUp() override {
        ImageCacheReset();
        std::memset(planeBuffer, 0, kScreenBytes);
    }
};

TEST_F(DrawImage, BlendsAlphaOverTheBackgroundAndFlushes) {
    const uint16_t blue = 0x001F;
    drawImageFile("/var/tmp/half.png", 10, 20, blue);
    // (255 - a) x background / 255 + a x image / 255 on each field: red
    // 31 x 128 / 255 = 15, blue 31 x 127 / 255 = 15.
    const uint16_t opaque = 0xF800, half = uint16_t(15 << 11 | 15);
    const uint16_t* row = planeBuffer + 20 * kScreenWidth;
    EXPECT_EQ(row[9], 0);
    EXPECT_EQ(row[10], opaque);
    EXPECT_EQ(row[11], opaque);
    EXPECT_EQ(row[12], half);
    EXPECT_EQ(row[13], half);
    EXPECT_EQ(row[14], 0);
    EXPECT_EQ(std::memcmp(frameBuffer, planeBuffer, kScreenBytes), 0);
    // Released after drawing: the name is read anew next time, under a new id.
    EXPECT_EQ(ImageById(1), nullptr);
}

TEST_F(DrawImage, PixelsOffTheScreenAreDropped) {
    drawImageFile("/var/tmp/half.png", kScreenWidth - 2, kScreenHeight - 1, 0);
    EXPECT_EQ(planeBuffer[(kScreenHeight - 1) * kScreenWidth + kScreenWidth - 1], 0xF800);
    drawImageFile("/var/tmp/half.png", -3, -1, 0);
    EXPECT_EQ(planeBuffer[0], uint16_t(15 << 11));
    // A missing picture draws nothing, and still flushes.
    planeBuffer[5] = 0x1234;
    drawImageFile("absent.png", 0, 0, 0);
    EXPECT_EQ(frameBuffer[5], 0x1234);
}

}  // namespace
