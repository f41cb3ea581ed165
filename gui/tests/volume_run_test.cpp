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

using runtools::buttonLeft;
using runtools::buttonTop;
using runtools::commandOutput;
using runtools::covered;
using runtools::hsKey;
using runtools::kButtonH;
using runtools::kButtonW;
using runtools::simTool;
using runtools::sliderShows;

// The start-up card is on screen (its settings box, 90 x 30 at 43, 43): from
// then on a key is bound and a posted card shown.  A screen not yet drawn is
// black, and a key pressed before the start-up card is lost.
bool startupCardShown() {
    return simTool("hs-shot /tmp/screen.png") == 0 &&
           covered("/tmp/screen.png", "home_settings.png", 43, 43, 90, 30) == 0;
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
// `volume` puts it.  The card closes 3 s after the last key it handled, so the
// next keys go out as soon as a shot shows that key's step, drawn a moment
// after it was handled however long a loaded machine took to get there.
std::vector<std::string> pressAndShoot(const std::string& keys, int volume, int max) {
    std::vector<std::string> shots;
    if (hsKey(keys) != 0) return shots;
    runtools::waitForShot([&](const std::string& shot) {
        shots.push_back(shot);
        return blueAtButton(shot, volume, max);
    });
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
    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started"));
    ASSERT_TRUE(testkit::waitUntil(startupCardShown));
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
