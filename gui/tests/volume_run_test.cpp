// The volume card in the running gui, beside the device simulator and the
// audio stand-in, in real time: the volume keys open it and step the volume,
// which reaches the audio stand-in at once, and ImageMagick finds the
// slider's scale and button on hs-shot's picture where the slider's formula
// puts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "frame_recorder.h"
#include "handset/cxx/unique_fd.h"
#include "handset/guimsg.h"
#include "keys.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

using runtools::buttonLeft;
using runtools::buttonTop;
using runtools::commandOutput;
using runtools::covered;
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

// A quick look at the newest frame: its pixel in the middle of where the
// button belongs is the button's blue, not the scale's grey.
bool blueAtButton(const runtools::FrameRecorder& screen, int volume, int max) {
    const auto [r, g, b] =
        screen.pixel(buttonLeft() + kButtonW / 2, buttonTop(volume, max) + kButtonH / 2);
    return r >= 0 && b - r > 51;
}

// Taps VOL_UP `presses` times as hs-key taps a key, from this process: a
// tool started for each batch of keys could come after the card's 3 s were
// over on a starved machine, and the card would close between the batches.
int tapVolumeUp(int presses) {
    const handset::cxx::UniqueFd keypad(
        open("/dev/input/event1", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const std::optional<int> key = hstools::keyIndex("VOL_UP");
    if (keypad.get() < 0 || !key) return -1;
    for (int i = 0; i < presses; ++i) {
        if (hstools::writeKeyRecord(keypad.get(), *key, true) != 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(hstools::kTapMs));
        if (hstools::writeKeyRecord(keypad.get(), *key, false) != 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(hstools::kTapMs));
    }
    return 0;
}

// Taps VOL_UP, then waits until the screen has the button's blue where
// `volume` puts it; the index of the first frame after the keys.  The card
// closes 3 s after the last key it handled, so the next keys go out as soon
// as the screen shows that key's step: a look at the frame buffer in this
// process, not an hs-shot and ImageMagick, which a loaded machine can make
// slower than the card's time-out.
size_t pressAndWait(runtools::FrameRecorder& screen, int presses, int volume, int max) {
    const size_t from = screen.count();
    if (tapVolumeUp(presses) != 0) {
        fprintf(stderr, "could not tap VOL_UP on the keypad\n");
        return from;
    }
    if (!testkit::waitUntil([&] { return blueAtButton(screen, volume, max); }))
        fprintf(stderr, "after %d VOL_UP, no frame had the button's blue at volume %d\n", presses,
                volume);
    return from;
}

// Whether a frame kept from `from` to `to` shows the slider at `volume`.
bool anyShows(runtools::FrameRecorder& screen, size_t from, size_t to, int volume, int max) {
    for (size_t i = from; i < to; ++i)
        if (sliderShows(screen.png(i), volume, max)) return true;
    fprintf(stderr, "frames %zu to %zu: none shows the slider at volume %d\n", from, to, volume);
    return false;
}

TEST(VolumeRun, KeysStepTheVolumeAndTheSliderFollows) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    // The event hub keeps the battery level: without it every reading is a
    // new level, whose status icons ask for the next reading at once.
    testkit::Child evhub("/usr/libexec/handset-sim/evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/evhubsoc", F_OK) == 0; }));
    testkit::Child audiod("/usr/libexec/handset-sim/audiod", {"audiod"});
    runtools::FrameRecorder screen;
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started"));
    ASSERT_TRUE(testkit::waitUntil(startupCardShown));
    // The basic application's "init" card, posted as it started and so
    // ahead of any key, binds the volume keys.

    // The handset's volume (idle, handset path) at 0, then 3 of 6, then 6.
    const size_t opened = pressAndWait(screen, 1, 0, 6);
    const size_t middle = pressAndWait(screen, 3, 3, 6);
    const size_t top = pressAndWait(screen, 4, 6, 6);
    EXPECT_TRUE(anyShows(screen, opened, middle, 0, 6));
    EXPECT_TRUE(anyShows(screen, middle, top, 3, 6));
    EXPECT_TRUE(anyShows(screen, top, screen.count(), 6, 6));
    EXPECT_TRUE(testkit::waitForLogContaining("volume AUD_SET_HANDSET_VOLUME = 3"));
    EXPECT_TRUE(testkit::waitForLogContaining("volume AUD_SET_HANDSET_VOLUME = 6"));
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
