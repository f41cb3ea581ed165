// The gui program in real time beside the device simulator: start-up, the
// charging boot, keys from hs-key, the screen through hs-shot, the hand-over
// on the power key, SIGHUP, and SIGTERM with its shutdown picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "devsim_process.h"
#include "handset/shmarea.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTools = "/usr/libexec/handset-sim/";

int tool(const std::string& args) {
    return std::system((kTools + args).c_str());
}

std::string outputOf(const std::string& cmd) {
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[128];
        while (fgets(buf, sizeof buf, p)) text += buf;
        pclose(p);
    }
    return text;
}

std::string shotPixel(int x, int y) {
    return outputOf("convert /tmp/screen.png -format '%[pixel:p{" + std::to_string(x) + "," +
                    std::to_string(y) + "}]' info:");
}

bool exists(const char* path) {
    return access(path, F_OK) == 0;
}

TEST(GuiRun, ChargingBootKeysHandOverAndShutdown) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    std::ofstream("/var/tmp/chgstat").put('\n');
    testkit::Child gui("/usr/sbin/gui", {"gui"});

    ASSERT_TRUE(testkit::waitForLogLine("6 GUI: >> GUI started", 10s));
    EXPECT_TRUE(testkit::waitUntil([] {
        return testkit::readFile("/var/log/init.log").find("signal SIGCONT from pid") !=
               std::string::npos;
    }));
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/tmp/XMLMSG"); }));

    // Charging first: the charging screen colour 0x3186.
    ASSERT_TRUE(testkit::waitUntil([] {
        return tool("hs-shot /tmp/screen.png") == 0 && shotPixel(87, 110) == "srgb(48,48,48)";
    }));

    // Keys through the pipe, the hook switch among them.
    ASSERT_EQ(tool("hs-key 5 HEADHOOK"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 5 DOWN "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 5 UP "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 28 DOWN "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 28 UP "));
    EXPECT_NE(tool("hs-key NOSUCHKEY 2>/dev/null"), 0);

    // Holding the power key hands the screen to the record loop.
    ASSERT_EQ(tool("hs-key ONHOOK:2500"), 0);
    EXPECT_TRUE(testkit::waitUntil([] { return exists("/var/tmp/guistat"); }));
    EXPECT_FALSE(exists("/var/tmp/chgstat"));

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
    ASSERT_EQ(tool("hs-shot /tmp/screen.png"), 0);
    EXPECT_EQ(outputOf("compare -fuzz 5% -metric AE /tmp/screen.png "
                       "/usr/share/graphics/shutdown.png null: 2>&1"),
              "0");
}

}  // namespace
