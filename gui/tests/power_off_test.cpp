// Holding the power key in normal mode without a charger: gui draws the
// power-down picture, asks init to shut down, and init (with --power-off, as
// in ./run-handset) powers the world off by stopping its command: this test.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "devsim_process.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTools = "/usr/libexec/handset-sim/";

TEST(PowerOff, HeldPowerKeyShutsTheWorldDown) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogContaining("Queue created: /var/tmp/XMLMSG"));
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/guistat", F_OK) == 0; }));
    // init's SIGTERM is the power going away: taken here, not fatal (blocked
    // only now, so the children started above do not inherit it).
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);

    ASSERT_EQ(runtools::hsKey("ONHOOK:4500"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: Phone shut down"));

    timespec wait{60, 0};
    EXPECT_EQ(sigtimedwait(&term, nullptr, &wait), SIGTERM) << "init did not power off";
    const std::string init = testkit::readFile("/var/log/init.log");
    EXPECT_NE(init.find("queue type 254 command 32 length 4"), std::string::npos) << init;
    EXPECT_NE(init.find("power off"), std::string::npos) << init;

    // The power-down picture is on the screen (to RGB565 precision).
    ASSERT_EQ(std::system((std::string(kTools) + "hs-shot /tmp/screen.png").c_str()), 0);
    EXPECT_EQ(
        std::system("compare -metric AE -fuzz 4% /tmp/screen.png /usr/share/graphics/shutdown.png "
                    "null: 2>/dev/null"),
        0);
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
