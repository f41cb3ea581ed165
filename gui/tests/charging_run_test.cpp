// The charging loop in the gui program beside the device simulator, in real
// time: the charging boot with its pictures, the fault picture, the hand-back
// to the record loop on the power key and the power-down to charging again,
// the screens checked with ImageMagick against the staged pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "devsim_process.h"
#include "frame_recorder.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kGraphics = "/usr/share/graphics/";
using runtools::commandOutput;
using runtools::hsKey;
using runtools::simTool;

// The picture laid on the charging background, made once (/tmp/want-NAME),
// and its size as ImageMagick's geometry ("WxH"); an empty size when either
// failed.
struct Wanted {
    std::string path, size;
};
const Wanted& wanted(const std::string& picture) {
    static std::map<std::string, Wanted> made;
    if (auto it = made.find(picture); it != made.end()) return it->second;
    const std::string path = kGraphics + picture;
    Wanted w{"/tmp/want-" + picture, commandOutput("identify -format '%wx%h' " + path)};
    if (std::system(
            ("convert " + path + " -background 'rgb(48,48,48)' -flatten -alpha off " + w.path)
                .c_str()) != 0)
        w.size.clear();
    return made.emplace(picture, w).first->second;
}

// True when the shot shows the picture with its top-left corner at (x, y):
// the screen cropped to the picture's size differs in no pixel from the
// picture laid on the charging background (beyond the 16-bit screen's
// rounding of colours and of its alpha blend).
bool shotShows(const std::string& shot, const std::string& picture, int x, int y) {
    const Wanted& want = wanted(picture);
    if (want.size.empty()) return false;
    const std::string crop = "convert " + shot + " -crop " + want.size + "+" + std::to_string(x) +
                             "+" + std::to_string(y) + " +repage /tmp/crop.png";
    if (std::system(crop.c_str()) != 0) return false;
    // compare writes the count of differing pixels to standard error.
    const std::string diff =
        commandOutput("compare -metric AE -fuzz 4% /tmp/crop.png " + want.path + " null: 2>&1");
    if (diff != "0") fprintf(stderr, "%s at (%d, %d): %s\n", picture.c_str(), x, y, diff.c_str());
    return diff == "0";
}

bool screenShows(const std::string& picture, int x, int y) {
    return simTool("hs-shot /tmp/screen.png") == 0 && shotShows("/tmp/screen.png", picture, x, y);
}

bool exists(const char* path) {
    return access(path, F_OK) == 0;
}

TEST(ChargingRun, BootPicturesFaultAndBothHandOvers) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    for (const char* line : {"set gpio 1", "set charging 7"})
        ASSERT_EQ(testkit::DevsimProcess::script(line), "ok") << line;
    std::ofstream("/var/tmp/chgstat").put('\n');
    runtools::FrameRecorder screen;
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started"));

    // Charging at level 0 (none known yet): frames 0 to 4 in turn, a second
    // each.  Each picture the screen showed is checked against each frame not
    // seen yet: shots and checks slowed by a loaded machine would step over
    // a frame turn after turn.
    std::set<std::string> unseen{"bigcharging_0.png", "bigcharging_1.png", "bigcharging_2.png"};
    EXPECT_GE(screen.waitForFrame([&](const std::string& shot) {
        std::erase_if(unseen,
                      [&](const std::string& frame) { return shotShows(shot, frame, 66, 63); });
        return unseen.empty();
    }),
              0);
    for (const std::string& frame : unseen) ADD_FAILURE() << frame << " never shown";
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/TPS request 38 [1 0 0 0]"));
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/TPS request 39 [1 0 0 0]"));

    // A charger fault: its picture.
    ASSERT_EQ(testkit::DevsimProcess::script("set charging 8"), "ok");
    EXPECT_TRUE(testkit::waitUntil([] { return screenShows("bigcharging_bad.png", 56, 54); }));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: Wrong Charging Mode"));
    ASSERT_EQ(testkit::DevsimProcess::script("set charging 7"), "ok");

    // Holding the power key: the start-up picture, the tone, normal mode.
    // The record loop creates its queue after marking its mode: a key
    // pressed before the queue's first refresh event is logged goes nowhere.
    ASSERT_EQ(hsKey("ONHOOK:2500"), 0);
    EXPECT_TRUE(runtools::waitForNormalModeMarked());
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: GUI Event = SK_GUIREFRESH"));

    // Holding it again on the charger powers down to charging.
    ASSERT_EQ(hsKey("ONHOOK:4500"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: Power Down to charging"));
    EXPECT_TRUE(testkit::waitUntil([] { return exists("/var/tmp/chgstat"); }));
    EXPECT_TRUE(testkit::waitUntil([] { return screenShows("bigcharging_0.png", 66, 63); }));
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
