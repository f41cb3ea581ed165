// The settings application in the running gui, beside the stand-ins it talks
// to: DOWN on the idle screen opens the settings, "2" the network profiles;
// ImageMagick finds the check boxes and the lock icon on hs-shot's pictures
// as the flags and the lock say; 3-5-7 unlocks, a pick ticks a profile and
// Save stores it through cfgstore, which the event hub relays;
// holding STAR on the idle screen sets vibrate through the store; the
// brightness page steps the display and Cancel puts it back; ImageMagick
// finds the ring volume slider where its formula puts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "devsim_process.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using runtools::commandOutput;
using runtools::covered;
using runtools::hsKey;
using runtools::idleShown;
using runtools::keyToCard;
using runtools::kGraphics;
using runtools::kSimTools;
using runtools::simTool;
using runtools::waitForShot;

constexpr const char* kSaved = "/tmp/settings-run-saved.conf";

// Where the profile list puts each line's check box (12 x 12) and the
// title's lock icon (12 x 14).
constexpr int kBoxX = 21;
constexpr int kBoxY[] = {43, 63, 83, 103};
constexpr int kLockX = 164, kLockY = 23;

// Pixels of the shot's w x h area at x, y that differ from the picture
// laid over the colour the shot has just left of the area.
int differing(const std::string& shot, const std::string& picture, int x, int y, int w, int h) {
    const std::string bg =
        commandOutput("convert " + shot + " -format '%[pixel:p{" + std::to_string(x - 2) + "," +
                      std::to_string(y + h / 2) + "}]' info:");
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const std::string out = commandOutput(
        "convert " + shot + " -crop " + geometry + " +repage /tmp/crop.png && convert " +
        kGraphics + picture + " -background '" + bg + "' -flatten /tmp/want.png && " +
        "compare -metric AE -fuzz 6% /tmp/crop.png /tmp/want.png null: 2>&1");
    int n = -1;
    return std::sscanf(out.c_str(), "%d", &n) == 1 ? n : -1;
}

// The list shows these flags and this lock.  (The open lock is the closed
// one's outline: the closed one's body tells them apart.)
bool listShows(const std::string& shot, const bool (&enabled)[4], bool locked) {
    for (int i = 0; i < 4; ++i)
        if (differing(shot, enabled[i] ? "checked.png" : "unchecked.png", kBoxX, kBoxY[i], 12,
                      12) != 0)
            return false;
    const int closed = covered(shot, "setting_locked.png", kLockX, kLockY, 12, 14);
    const int open = covered(shot, "setting_unlocked.png", kLockX, kLockY, 12, 14);
    return locked ? closed == 0 : open == 0 && closed > 0;
}

bool waitForList(const bool (&enabled)[4], bool locked) {
    return waitForShot([&](const std::string& shot) { return listShows(shot, enabled, locked); });
}

// A settings card (its title's icon) is on screen, or not.
bool waitForSettings(bool shown) {
    return waitForShot([shown](const std::string& shot) {
        return (covered(shot, "Settings.png", 0, 23, 16, 16) == 0) == shown;
    });
}

// Lines of the log that contain text.
int logCount(const std::string& text) {
    int n = 0;
    for (const std::string& line : testkit::logLines()) n += line.find(text) != std::string::npos;
    return n;
}

int key(const std::string& names) {
    return hsKey(names);
}

TEST(SettingsRun, ProfilesFromTheIdleScreenAgainstTheStore) {
    std::ofstream(kSaved) << "[wlanProfile.1]\nprofileName = \"Office\"\nprofileEnabled = 1\n"
                             "ssidLength = 4\nssid = \"corp\"\n"
                             "[wlanProfile.2]\nssidLength = 4\nssid = \"home\"\n"
                             "[wlanProfile.3]\nprofileName = \"Lab\"\n"
                             "[wlanProfile.4]\nprofileName = \"Spare\"\n"
                             "[globalMode]\nlcdBrightness = 8\nringVolume = 3\n"
                          << runtools::kGuiDebugLog;
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    testkit::Child evhub(std::string(kSimTools) + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/evhubsoc", F_OK) == 0; }));
    testkit::Child cfgstore(std::string(kSimTools) + "cfgstore", {"cfgstore", "-s", kSaved});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
    testkit::Child audiod(std::string(kSimTools) + "audiod", {"audiod"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/audevque", F_OK) == 0; }));
    testkit::Child sigproc(std::string(kSimTools) + "sigproc", {"sigproc"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/skcpque", F_OK) == 0; }));
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogContaining("sigproc: event 85"));  // the idle screen asked for
    ASSERT_TRUE(waitForShot(idleShown)) << "waited for the idle screen's home picture";

    ASSERT_EQ(key("DOWN"), 0);
    ASSERT_TRUE(waitForSettings(true));
    ASSERT_EQ(key("2"), 0);
    const bool start[4] = {true, false, false, false};
    ASSERT_TRUE(waitForList(start, true));

    // Locked, the centre key on profile 2 changes nothing: the list that the
    // unlock shows still has it unticked (gui takes keys and the requests
    // they post in turn, so the centre key's came first).
    ASSERT_EQ(key("DOWN EXECUTE"), 0);
    ASSERT_EQ(key("3 5 7"), 0);
    EXPECT_TRUE(waitForList(start, false));
    // (The 3 of the sequence has moved the highlight: the digit picks.)
    ASSERT_EQ(key("2"), 0);
    const bool ticked[4] = {true, true, false, false};
    EXPECT_TRUE(waitForList(ticked, false));

    ASSERT_EQ(key("SOFTKEY1"), 0);  // Save
    EXPECT_TRUE(testkit::waitForLogLine("6 cfgstore: recv type 1 code 2 flag 1 arg 1 spare 0"));
    EXPECT_TRUE(testkit::waitForLogContaining("evhub: relay [64:3] 2 1 0 to"));

    // Back on the idle screen, holding STAR turns vibrate on.
    ASSERT_EQ(key("ONHOOK"), 0);
    ASSERT_TRUE(waitForSettings(false));
    ASSERT_EQ(key("STAR:3000"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 cfgstore: recv type 1 code 25 flag 0 arg 0 spare 0"));

    // The brightness page: each step reaches the display at once (devsim
    // logs level x 12 + 60), and Cancel puts the stored level back.
    ASSERT_EQ(key("DOWN"), 0);
    ASSERT_TRUE(waitForSettings(true));
    const std::string stored = "/dev/fb0 request 0x720 [156";  // level 8
    const int before = logCount(stored);
    ASSERT_EQ(keyToCard("1", "PHONESET_MENU", "settings"), 0);
    ASSERT_EQ(keyToCard("2", "DISPLAYSET_MENU", "settings"), 0);
    ASSERT_EQ(key("1"), 0);  // Display Brightness
    ASSERT_TRUE(testkit::waitUntil([&] { return logCount(stored) > before; }));
    ASSERT_EQ(key("UP"), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/fb0 request 0x720 [192"));  // 11
    ASSERT_EQ(key("UP"), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/fb0 request 0x720 [228"));  // 14
    ASSERT_EQ(keyToCard("SOFTKEY2", "DISPLAYSET_MENU", "settings"), 0);         // Cancel
    EXPECT_TRUE(testkit::waitUntil([&] { return logCount(stored) > before + 1; }));

    // The ring volume page: the slider's scale and button where the
    // slider's formula puts them, and after UP one step higher.
    ASSERT_EQ(keyToCard("SOFTKEY2", "PHONESET_MENU", "settings"), 0);  // Back
    ASSERT_EQ(keyToCard("1", "SOUNDSET_MENU", "settings"), 0);
    ASSERT_EQ(keyToCard("2", "VOLUME_MENU", "settings"), 0);
    ASSERT_EQ(key("1"), 0);  // Ring
    EXPECT_TRUE(
        waitForShot([](const std::string& shot) { return runtools::sliderShows(shot, 3, 6); }));
    ASSERT_EQ(key("UP"), 0);
    EXPECT_TRUE(
        waitForShot([](const std::string& shot) { return runtools::sliderShows(shot, 4, 6); }));
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
