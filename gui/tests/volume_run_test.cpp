// The volume card in the running gui, beside the device simulator and the
// audio stand-in, in real time: the volume keys open it and step the volume,
// which reaches the audio stand-in at once, and ImageMagick finds the
// slider's scale and button on hs-shot's picture where the slider's formula
// puts them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "handset/guimsg.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kGraphics = "/usr/share/graphics/";
using runtools::commandOutput;
using runtools::simTool;

// The slider's images (v_scale.png 8 x 60, v_button.png 14 x 8) and where
// the volume card's layout puts the scale: four 32-pixel spacers and a
// non-breaking space into the wide window's first line, 10 pixels below it.
constexpr int kScaleX = 134, kScaleY = 53, kScaleW = 8, kScaleH = 60;
constexpr int kButtonW = 14, kButtonH = 8;

// Where the formula puts the button's top-left corner at `volume` of `max`.
int buttonTop(int volume, int max) {
    const int travel = kScaleH - kButtonH;
    return kScaleY + travel - travel * volume / max;
}
int buttonLeft() {
    return kScaleX - 2 * (kButtonW - kScaleW) / 3;
}

// Pixels of area (w x h at x, y of the shot) that differ from the same
// area of `picture` laid over it: 0 when the picture's opaque pixels are
// there (within the 16-bit screen's rounding).
std::string differing(const std::string& shot, const std::string& picture, int px, int py, int x,
                      int y, int w, int h) {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const std::string part = std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(px) + "+" + std::to_string(py);
    if (std::system(
            ("convert " + shot + " -crop " + geometry + " +repage /tmp/crop.png").c_str()) != 0)
        return "no crop";
    if (std::system(("convert /tmp/crop.png \\( " + std::string(kGraphics) + picture + " -crop " +
                     part + " +repage \\) -composite /tmp/want.png")
                        .c_str()) != 0)
        return "no picture";
    return commandOutput("compare -metric AE -fuzz 4% /tmp/crop.png /tmp/want.png null: 2>&1");
}

// True when the shot shows the scale with the button at `volume` of `max`:
// the button where the formula puts it, the scale above and below it.
bool sliderShows(const std::string& shot, int volume, int max) {
    const int top = buttonTop(volume, max);
    const int left = buttonLeft();
    const std::string button = differing(shot, "v_button.png", 0, 0, left, top, kButtonW, kButtonH);
    std::string above = "0", below = "0";
    if (top > kScaleY)
        above = differing(shot, "v_scale.png", 0, 0, kScaleX, kScaleY, kScaleW, top - kScaleY);
    if (top + kButtonH < kScaleY + kScaleH)
        below = differing(shot, "v_scale.png", 0, top + kButtonH - kScaleY, kScaleX, top + kButtonH,
                          kScaleW, kScaleY + kScaleH - top - kButtonH);
    if (button != "0" || above != "0" || below != "0")
        fprintf(stderr, "%s, volume %d: button %s, scale %s above, %s below\n", shot.c_str(),
                volume, button.c_str(), above.c_str(), below.c_str());
    return button == "0" && above == "0" && below == "0";
}

// The start-up card is on screen (the middle of its settings box, light blue
// on a nearly white panel): from then on a posted card is shown.
bool startupCardShown() {
    return simTool("hs-shot /tmp/screen.png") == 0 &&
           commandOutput("convert /tmp/screen.png -format '%[fx:int(255*p{88,58}.r)]' info:") <
               "200";
}

// A quick look: the shot's pixel in the middle of where the button belongs is
// the button's blue, not the scale's grey.
bool blueAtButton(const std::string& shot, int volume, int max) {
    const std::string p = "p{" + std::to_string(buttonLeft() + kButtonW / 2) + "," +
                          std::to_string(buttonTop(volume, max) + kButtonH / 2) + "}";
    return commandOutput("convert " + shot + " -format '%[fx:" + p + ".b-" + p +
                         ".r>0.2]' info:") == "1";
}

// Presses the keys, then takes shots until one has the button's blue where
// `volume` puts it, for at most 2.5 s: the card closes 3 s after its last
// key, and a loaded machine may be slow to draw it.
std::vector<std::string> pressAndShoot(const std::string& keys, int volume, int max) {
    static int taken = 0;
    std::vector<std::string> shots;
    if (simTool("hs-key " + keys) != 0) return shots;
    const auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) {
        const std::string shot = "/tmp/shot" + std::to_string(taken++) + ".png";
        if (simTool("hs-shot " + shot) != 0) continue;
        shots.push_back(shot);
        if (blueAtButton(shot, volume, max)) break;
    }
    return shots;
}

bool anyShows(const std::vector<std::string>& shots, int volume, int max) {
    for (const std::string& shot : shots)
        if (sliderShows(shot, volume, max)) return true;
    return false;
}

TEST(VolumeRun, KeysStepTheVolumeAndTheSliderFollows) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    testkit::Child audiod("/usr/libexec/handset-sim/audiod", {"audiod"});
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started", 10s));
    ASSERT_TRUE(testkit::waitUntil(startupCardShown, 10s));
    // The basic application's "init" card, posted as it started and so
    // ahead of any key, binds the volume keys.

    // The handset's volume (idle, handset path) at 0, then 3 of 6, then 6.
    const auto opened = pressAndShoot("VOL_UP", 0, 6);
    const auto middle = pressAndShoot("VOL_UP VOL_UP VOL_UP", 3, 6);
    const auto top = pressAndShoot("VOL_UP VOL_UP VOL_UP VOL_UP", 6, 6);
    EXPECT_TRUE(anyShows(opened, 0, 6));
    EXPECT_TRUE(anyShows(middle, 3, 6));
    EXPECT_TRUE(anyShows(top, 6, 6));
    EXPECT_TRUE(testkit::waitForLogContaining("volume AUD_SET_HANDSET_VOLUME = 3"));
    EXPECT_TRUE(testkit::waitForLogContaining("volume AUD_SET_HANDSET_VOLUME = 6"));
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
