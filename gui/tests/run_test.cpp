// The gui program in real time beside the device simulator: start-up, the
// charging boot, keys from hs-key, the screen through hs-shot, the hand-over
// on the power key, SIGHUP, and SIGTERM with its shutdown picture; a card
// posted over the start-up card and softkeys posted as the signalling process
// posts them, the screen checked with ImageMagick.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "devsim_process.h"
#include "handset/guimsg.h"
#include "handset/shmarea.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kGraphics = "/usr/share/graphics/";
using runtools::commandOutput;
using runtools::hsKey;
using runtools::simTool;

std::string shotPixel(int x, int y) {
    return commandOutput("convert /tmp/screen.png -format '%[pixel:p{" + std::to_string(x) + "," +
                         std::to_string(y) + "}]' info:");
}

// Whether the screen shows the picture with its top-left corner at (x, y):
// ImageMagick finds no pixel of the shot cropped there that differs from
// the picture (beyond the 16-bit screen's rounding).  With `ground` the
// picture has transparent parts and is first laid on that picture, cut at
// (gx, gy) to its size.
bool shows(const std::string& picture, int x, int y, const std::string& ground = "", int gx = 0,
           int gy = 0) {
    const std::string path = kGraphics + picture;
    const std::string size = commandOutput("identify -format '%wx%h' " + path);
    if (size.empty()) return false;
    std::string want = path;
    if (!ground.empty()) {
        want = "/tmp/want.png";
        const std::string laid = "convert " + (kGraphics + ground) + " -crop " + size + "+" +
                                 std::to_string(gx) + "+" + std::to_string(gy) + " +repage " +
                                 path + " -composite " + want;
        if (std::system(laid.c_str()) != 0) return false;
    }
    const std::string crop = "convert /tmp/screen.png -crop " + size + "+" + std::to_string(x) +
                             "+" + std::to_string(y) + " +repage /tmp/crop.png";
    if (std::system(crop.c_str()) != 0) return false;
    // compare writes the count of differing pixels to standard error.
    const std::string differing =
        commandOutput("compare -metric AE -fuzz 5% /tmp/crop.png " + want + " null: 2>&1");
    if (differing != "0")
        fprintf(stderr, "%s at (%d, %d): %s\n", picture.c_str(), x, y, differing.c_str());
    return differing == "0";
}

bool backgroundsShown() {
    return simTool("hs-shot /tmp/screen.png") == 0 && shows("statusline.png", 0, 0) &&
           shows("titlebar.png", 0, 23) && shows("middle.png", 0, 43) &&
           shows("promptline.png", 0, 183);
}

bool exists(const char* path) {
    return access(path, F_OK) == 0;
}

// The next gui starts in normal mode, whatever mode an earlier test left
// marked.
void markNormalBoot() {
    unlink("/var/tmp/chgstat");
    std::ofstream("/var/tmp/guistat").put('\n');
}

TEST(GuiRun, ChargingBootKeysHandOverAndShutdown) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    std::ofstream("/var/tmp/chgstat").put('\n');
    testkit::Child gui("/usr/sbin/gui", {"gui"});

    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started"));
    EXPECT_TRUE(testkit::waitUntil([] {
        return testkit::readFile("/var/log/init.log").find("signal SIGCONT from pid") !=
               std::string::npos;
    }));
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/tmp/XMLMSG"); }));

    // Charging first: the charging screen colour 0x3186, beside the
    // pictures (the stand-in's charger reports a fault, whose picture
    // covers the middle from the first second on).
    int shot = -1;
    std::string pixel;
    const auto chargingColour = [&] {
        shot = simTool("hs-shot /tmp/screen.png");
        pixel = shot == 0 ? shotPixel(20, 110) : "";
        return pixel == "srgb(48,48,48)";
    };
    ASSERT_TRUE(testkit::waitUntil(chargingColour))
        << "hs-shot exited " << shot << ", the pixel at (20, 110) was \"" << pixel << '"';

    // Keys through the pipe, the hook switch among them.
    ASSERT_EQ(hsKey("5 HEADHOOK"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 5 DOWN "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 5 UP "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 28 DOWN "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 28 UP "));
    EXPECT_NE(hsKey("NOSUCHKEY 2>/dev/null"), 0);

    // Holding the power key hands the screen to the record loop.
    ASSERT_EQ(hsKey("ONHOOK:2500"), 0);
    EXPECT_TRUE(runtools::waitForNormalModeMarked());

    // The record loop created the gui area; SIGTERM removes it.
    EXPECT_GE(shmget(GGUIVAR_KEY, 0, 0), 0);
    // (SIGHUP: the thread ids, at error level.)
    ASSERT_GT(gui.pid(), 0);
    EXPECT_EQ(kill(gui.pid(), SIGHUP), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("3 GUI: Keypad:"));
    EXPECT_TRUE(testkit::waitForLogContaining("3 GUI: Timer1:"));
    EXPECT_EQ(gui.stop(), 0);
    EXPECT_LT(shmget(GGUIVAR_KEY, 0, 0), 0);
    // SIGTERM leaves shutdown.png on the screen (to within the 16-bit
    // screen's loss of colour depth).
    ASSERT_EQ(simTool("hs-shot /tmp/screen.png"), 0);
    EXPECT_EQ(commandOutput("compare -fuzz 5% -metric AE /tmp/screen.png "
                            "/usr/share/graphics/shutdown.png null: 2>&1"),
              "0");
}

// The start-up card (its settings box centred on the third line) is on
// screen.
bool startupCardShown() {
    return simTool("hs-shot /tmp/screen.png") == 0 &&
           shows("home_settings.png", 43, 43, "middle.png", 43, 0);
}

// Returns once the record loop has handled every record posted before the
// call: a card file it refuses goes through the same pipe and says so. What
// those records posted in turn is then ahead of anything posted after.
bool recordLoopCaughtUp() {
    static int probes = 0;
    const std::string path = "/var/tmp/probe" + std::to_string(++probes);
    const std::string refused = "External card file " + path + " refused";
    return SendMsgToGuiNamedQ(GUI_MSG_PIPE, EXT_CARD_FILE_MSG, path.c_str()) == 0 &&
           testkit::waitUntil([&] { return testkit::countLogContaining(refused) > 0; });
}

// A card that takes over the idle window and the main list and puts nothing
// in them leaves the four pictures the panes draw under every card.
TEST(GuiRun, EmptyCardOverTheStartupCardShowsTheBackgrounds) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    const int refreshes = testkit::countLogContaining("GUI: <-|updateicon");
    markNormalBoot();
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started"));

    // Only once the start-up card is on screen is a posted card shown: one
    // posted earlier can go with the pipe the record loop makes anew at its
    // start, or reach the loop before the basic application has taken its
    // session (its APP_INIT is queued behind the start-up card, which is
    // composed after it), and is dropped.
    ASSERT_TRUE(testkit::waitUntil(startupCardShown));
    EXPECT_FALSE(shows("statusline.png", 0, 0));  // its battery and signal icons
    // Ten seconds after the start the headset and dock are looked at again
    // and the status icons redrawn, over any card: on a loaded machine that
    // comes after the card below unless it is waited for. The refresh logs
    // its line before it posts its request for the status line, so the loop
    // is caught up with first: the request is then ahead of the card.
    ASSERT_TRUE(testkit::waitUntil([&] {
        return testkit::countLogContaining("GUI: <-|updateicon") > refreshes;
    })) << "waited for the status icons' refresh after the headset and dock check";
    ASSERT_TRUE(recordLoopCaughtUp()) << "waited for the record loop to refuse a probe card file";

    ASSERT_EQ(postDynamicCard("<card><background/><window/></card>", CARD_MSG), 0);
    EXPECT_TRUE(testkit::waitUntil(backgroundsShown));
    // Neither the ticks nor the per-second work bring the start-up card back.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(backgroundsShown());
    EXPECT_EQ(gui.stop(), 0);
}

// Softkeys posted as the signalling process posts them: their labels reach
// the gui area, ImageMagick finds the key faces and the centre picture on the
// softkey line, and the pressed face while hs-key holds the first softkey.
TEST(GuiRun, SoftkeysOnScreenAndHeld) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    markNormalBoot();
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started"));
    // Posted only once the start-up card is on screen (see above).
    ASSERT_TRUE(testkit::waitUntil(startupCardShown));

    // Two softkeys without labels, so that the key faces show whole.
    ASSERT_EQ(postDynamicCard("<card><keybindings><item id=\"a\" onpick=\"event=A\"></item>"
                              "<item id=\"b\" onpick=\"event=B\"></item></keybindings></card>",
                              KEYBIND_MSG),
              0);
    EXPECT_TRUE(testkit::waitUntil(
        [] {
            char labels[401] = {};
            getGGuiVarVal(SHM_KIND_TEXT, GGUI_KEY_LABELS, labels);
            return std::string(labels) == "NULL, NULL, ";
        },
        testkit::kWait));
    EXPECT_TRUE(testkit::waitUntil(
        [] {
            return simTool("hs-shot /tmp/screen.png") == 0 &&
                   shows("softkey_center_4way.png", 78, 200, "softkeyline.png", 78, 0);
        },
        testkit::kWait));
    // The line itself, under the faces that are drawn like it and the centre.
    ASSERT_EQ(std::system((std::string("convert ") + kGraphics + "softkeyline.png " + kGraphics +
                           "softkey_center_4way.png -geometry +78+0 -composite /tmp/line.png && "
                           "convert /tmp/screen.png -crop 176x20+0+200 +repage /tmp/crop.png")
                              .c_str()),
              0);
    EXPECT_EQ(commandOutput("compare -metric AE -fuzz 5% /tmp/crop.png /tmp/line.png null: 2>&1"),
              "0");
    EXPECT_TRUE(shows("softkey_idle.png", 0, 200));
    EXPECT_TRUE(shows("softkey_idle2.png", 98, 200));

    // Held until a shot shows it: a hold of fixed length can end before a
    // loaded machine draws the face and takes the shot.
    ASSERT_EQ(hsKey("+SOFTKEY1"), 0);
    EXPECT_TRUE(testkit::waitUntil(
        [] {
            return simTool("hs-shot /tmp/screen.png") == 0 && shows("softkey_pressed.png", 0, 200);
        },
        testkit::kWait));
    ASSERT_EQ(hsKey("-SOFTKEY1"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 24 UP "));
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
