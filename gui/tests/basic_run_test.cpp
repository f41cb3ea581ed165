// The basic application's screens as the running gui draws them, beside the
// stand-ins it talks to (devsim, evhub, cfgstore, audiod and sigproc, dates
// off): the idle
// screen after boot, dialling 1 2 3, the call after OFFHOOK and the idle
// screen again after ONHOOK, keys from hs-key, each screen against its golden
// image; ImageMagick finds the home picture centred on an hs-shot of the idle
// screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "golden.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 176, kHeight = 220;
constexpr int kPromptTop = 183, kPromptBottom = 200;

class Screen {
  public:
    Screen() {
        int fd = open("/dev/fb0", O_RDONLY);
        if (fd < 0) return;
        void* p = mmap(nullptr, kWidth * kHeight * 2, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED) pixels_ = static_cast<const uint16_t*>(p);
    }
    ~Screen() {
        if (pixels_ != nullptr) munmap(const_cast<uint16_t*>(pixels_), kWidth * kHeight * 2);
    }
    bool ok() const { return pixels_ != nullptr; }
    // The screen with its prompt line blanked: the start-up card's animated
    // progress icon stays there, in whatever frame it has reached.
    std::vector<uint16_t> now() const {
        std::vector<uint16_t> v(pixels_, pixels_ + kWidth * kHeight);
        std::fill(v.begin() + kPromptTop * kWidth, v.begin() + kPromptBottom * kWidth, 0);
        return v;
    }

    // Waits for a screen other than `before` (when given), then for a screen
    // that holds still and matches the golden image (up to 10 s; renewing,
    // the first that holds still for 2 s).
    ::testing::AssertionResult shows(const char* golden, const std::vector<uint16_t>& before = {}) {
        const auto end = Clock::now() + 10s;
        while (!before.empty() && now() == before && Clock::now() < end)
            std::this_thread::sleep_for(5ms);
        const char* renew = std::getenv("GOLDEN_RENEW");
        const auto quiet = renew != nullptr && *renew == '1' ? 2000ms : 300ms;
        for (;;) {
            auto seen = now();
            auto since = Clock::now();
            while (Clock::now() < end && Clock::now() - since < quiet) {
                std::this_thread::sleep_for(10ms);
                if (auto n = now(); n != seen) seen = n, since = Clock::now();
            }
            auto result = golden::Matches(golden, seen.data(), kWidth, kHeight, kWidth);
            if (result || Clock::now() >= end) return result;
        }
    }

  private:
    const uint16_t* pixels_ = nullptr;
};

using runtools::kSimTools;

int key(const std::string& names) {
    return runtools::hsKey(names);
}

TEST(BasicRun, IdleDiallingAndCallScreens) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    // The rest in the order ./run-handset starts them.
    testkit::Child evhub(std::string(kSimTools) + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/evhubsoc", F_OK) == 0; }));
    testkit::Child cfgstore(std::string(kSimTools) + "cfgstore", {"cfgstore"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
    testkit::Child audiod(std::string(kSimTools) + "audiod", {"audiod"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/audevque", F_OK) == 0; }));
    testkit::Child sigproc(std::string(kSimTools) + "sigproc",
                           {"sigproc", "--time-template", "", "--date-template", ""});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/skcpque", F_OK) == 0; }));
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/guistat", F_OK) == 0; }, 10s));
    Screen screen;
    ASSERT_TRUE(screen.ok());

    // Idle: the start-up card gives way to the basic application's cards.
    ASSERT_TRUE(testkit::waitForLogContaining("sigproc: event 85", 10s));  // SK_GUIREFRESH
    EXPECT_TRUE(screen.shows("screen_idle"));
    ASSERT_EQ(runtools::simTool("hs-shot /tmp/idle.png"), 0);
    // "AE @ x,y": the pixels that differ where the picture fits best, and
    // where that is.  Its transparent corners are blended over the middle
    // panel, which is white at its top.
    const std::string found = runtools::commandOutput(
        "convert /usr/share/graphics/homepage.png -background white -flatten /tmp/home.png && "
        "compare -metric AE -fuzz 5% -subimage-search /tmp/idle.png /tmp/home.png null: 2>&1");
    int differing = -1, x = -1, y = -1;
    ASSERT_EQ(std::sscanf(found.c_str(), "%d @ %d,%d", &differing, &x, &y), 3) << found;
    EXPECT_EQ(differing, 0) << found;
    EXPECT_EQ(x, (kWidth - 90) / 2) << found;

    auto before = screen.now();
    ASSERT_EQ(key("1 2 3"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 sigproc: event 23 value 51"));  // DIGIT3
    EXPECT_TRUE(screen.shows("screen_dialling", before));

    before = screen.now();
    ASSERT_EQ(key("OFFHOOK"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 sigproc: call to \"123\""));
    EXPECT_TRUE(screen.shows("screen_call", before));

    before = screen.now();
    ASSERT_EQ(key("ONHOOK"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 sigproc: call ended"));
    EXPECT_TRUE(screen.shows("screen_idle", before));
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
