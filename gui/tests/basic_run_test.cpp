// The basic application's screens as the running gui draws them, beside the
// stand-ins it talks to (devsim, evhub, cfgstore, audiod and sigproc, dates
// off): the idle screen after boot, dialling 1 2 3, the call after OFFHOOK
// and the idle screen again after ONHOOK, keys from hs-key, each screen
// against its golden image; ImageMagick finds the home picture centred on an
// hs-shot of the idle screen.  A call dialled from the call log's placed
// list shows its number; a call the far end answers shows the call timer
// running, and an incoming call rings until OFFHOOK answers it.  What
// another user left at the start-up's names in /var/tmp holds nothing up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
// The call card's second line, where the call timer runs.
constexpr int kTimerTop = 63, kTimerBottom = 83;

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
    // progress icon stays there, in whatever frame it has reached; the call
    // progress shows there too.  Rows top to bottom are blanked as well when
    // given (a running call timer).
    std::vector<uint16_t> now() const {
        std::vector<uint16_t> v(pixels_, pixels_ + kWidth * kHeight);
        std::fill(v.begin() + kPromptTop * kWidth, v.begin() + kPromptBottom * kWidth, 0);
        std::fill(v.begin() + maskTop * kWidth, v.begin() + maskBottom * kWidth, 0);
        return v;
    }
    // The pixels of rows top to bottom as they are.
    std::vector<uint16_t> rows(int top, int bottom) const {
        return std::vector<uint16_t>(pixels_ + top * kWidth, pixels_ + bottom * kWidth);
    }
    int maskTop = 0, maskBottom = 0;

    // Waits for a screen other than `before` (when given), then for a screen
    // that holds still and matches the golden image (up to a minute; renewing,
    // the first that holds still for 2 s).
    ::testing::AssertionResult shows(const char* golden, const std::vector<uint16_t>& before = {}) {
        const auto end = Clock::now() + 60s;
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

    // Waits for a screen other than `before` that then holds still (up to a
    // minute).
    bool changes(const std::vector<uint16_t>& before) const {
        const auto end = Clock::now() + 60s;
        while (now() == before && Clock::now() < end) std::this_thread::sleep_for(5ms);
        auto seen = now();
        auto since = Clock::now();
        while (Clock::now() < end && Clock::now() - since < 300ms) {
            std::this_thread::sleep_for(10ms);
            if (auto n = now(); n != seen) seen = n, since = Clock::now();
        }
        return seen != before && Clock::now() < end;
    }

  private:
    const uint16_t* pixels_ = nullptr;
};

using runtools::kSimTools;

int key(const std::string& names) {
    return runtools::hsKey(names);
}

// True once more log lines contain `text` than `before` did.
bool logGrows(const char* text, int before) {
    return testkit::waitUntil([&] { return testkit::countLogContaining(text) > before; }, 60s);
}

// The handset's processes in the order ./run-handset starts them, dates off;
// the signalling stand-in with `sigprocArgs` besides.
struct Basic {
    explicit Basic(std::vector<std::string> sigprocArgs) : sigprocArgs(std::move(sigprocArgs)) {}

    std::vector<std::string> sigprocArgs;
    int refreshBefore = testkit::countLogContaining("sigproc: event 85");
    testkit::DevsimProcess devsim;
    testkit::Child evhub{after(devsim.ready(), nullptr, "evhub"), {"evhub"}};
    testkit::Child cfgstore{after(true, "/var/tmp/evhubsoc", "cfgstore"), {"cfgstore"}};
    testkit::Child audiod{after(true, "/var/cfgstore.sd", "audiod"), {"audiod"}};
    testkit::Child sigproc{after(true, "/var/tmp/audevque", "sigproc"), withDatesOff(sigprocArgs)};
    testkit::Child gui{after(true, "/var/tmp/skcpque", nullptr), {"gui"}};

    // True once the basic application has asked for its screen
    // (SK_GUIREFRESH): the idle screen follows.
    bool idle() const { return logGrows("sigproc: event 85", refreshBefore); }

    static std::string after(bool, const char* made, const char* tool) {
        if (made != nullptr) testkit::waitUntil([made] { return access(made, F_OK) == 0; }, 60s);
        return tool != nullptr ? std::string(kSimTools) + tool : "/usr/sbin/gui";
    }
    static std::vector<std::string> withDatesOff(std::vector<std::string> args) {
        args.insert(args.begin(), {"sigproc", "--time-template", "", "--date-template", ""});
        return args;
    }
};

// The far end never rings by itself: the call screen holds still.
const std::vector<std::string> kQuietFarEnd = {"--ring-after", "0", "--answer-after", "0"};

TEST(BasicRun, IdleDiallingAndCallScreens) {
    Basic handset(kQuietFarEnd);
    ASSERT_TRUE(handset.idle());
    Screen screen;
    ASSERT_TRUE(screen.ok());

    // Idle: the start-up card gives way to the basic application's cards.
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
    EXPECT_TRUE(testkit::waitForLogLine("6 sigproc: event 23 value 51", 60s));  // DIGIT3
    EXPECT_TRUE(screen.shows("screen_dialling", before));

    before = screen.now();
    ASSERT_EQ(key("OFFHOOK"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 sigproc: call to \"123\"", 60s));
    EXPECT_TRUE(screen.shows("screen_call", before));

    before = screen.now();
    ASSERT_EQ(key("ONHOOK"), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 sigproc: call ended", 60s));
    EXPECT_TRUE(screen.shows("screen_idle", before));
    EXPECT_EQ(handset.gui.stop(), 0);
}

// Another user's pipes at the normal mode's marker and the note of starts
// and file at the charging mode's marker, left before boot: neither is a
// marker, so gui neither waits on a pipe nor charges; it reaches the idle
// screen and makes its own marker.
TEST(BasicRun, IdleDespiteMarkersLeftByAnotherUser) {
    for (const char* path : {"/var/tmp/guistat", "/var/tmp/guistart"}) {
        unlink(path);
        ASSERT_EQ(testkit::asOtherUser([path] { return mkfifo(path, 0666); }), 0) << path;
    }
    unlink("/var/tmp/chgstat");
    ASSERT_EQ(testkit::asOtherUser([] {
                  const int fd = open("/var/tmp/chgstat", O_WRONLY | O_CREAT | O_EXCL, 0644);
                  return fd >= 0 && close(fd) == 0 ? 0 : 1;
              }),
              0);
    Basic handset(kQuietFarEnd);
    ASSERT_TRUE(handset.idle());
    Screen screen;
    ASSERT_TRUE(screen.ok());
    EXPECT_TRUE(screen.shows("screen_idle"));
    struct stat st {};
    EXPECT_TRUE(runtools::waitForNormalModeMarked());
    ASSERT_EQ(lstat("/var/tmp/guistat", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0);
    EXPECT_EQ(handset.gui.stop(), 0);
    unlink("/var/tmp/guistart");
}

// A placed list of two calls, the newest to the lab, as the signalling
// process keeps it in its file.
void writePlacedList() {
    const char* entry = "%4d,%2d,%2d,%2d,%2d,%2d,%5d,%39s,%32s,%39s,%32s,%39s,%32s\n";
    FILE* f = std::fopen("/etc/placedcalls.log", "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "vers: %4d.%4d\n", 1, 1);
    std::fprintf(f, entry, 0, 0, 12, 10, 11, 20, 0, "", "1000", "", "", "", "");
    std::fprintf(f, entry, 1, 0, 12, 12, 15, 45, 0, "Lab", "2345", "", "", "", "");
    std::fprintf(f, entry, -1, 0, 12, 10, 11, 20, 0, "", "1000", "", "", "", "");
    std::fclose(f);
}

// The call log's placed list (UP, then its third item), Dial on the newest
// entry: the call screen shows its number.
TEST(BasicRun, DialFromThePlacedList) {
    writePlacedList();
    Basic handset(kQuietFarEnd);
    ASSERT_TRUE(handset.idle());
    Screen screen;
    ASSERT_TRUE(screen.ok());
    ASSERT_TRUE(screen.shows("screen_idle"));

    // Each key once the screen of the one before has settled: a key read
    // before the call log has opened would go to the idle screen.
    for (const char* step : {"UP", "DOWN", "DOWN"}) {
        const auto before = screen.now();
        ASSERT_EQ(key(step), 0);
        ASSERT_TRUE(screen.changes(before)) << step;
    }
    auto before = screen.now();
    ASSERT_EQ(key("EXECUTE"), 0);
    EXPECT_TRUE(screen.shows("screen_placed_list", before));

    before = screen.now();
    const int calls = testkit::countLogContaining("sigproc: call to \"2345\"");
    ASSERT_EQ(key("SOFTKEY1"), 0);  // Dial
    EXPECT_TRUE(logGrows("sigproc: call to \"2345\"", calls));
    EXPECT_TRUE(screen.shows("screen_call_placed", before));
    EXPECT_EQ(handset.gui.stop(), 0);
}

// The far end rings after a second and answers a second later: the call
// screen gets the call timer, which runs.  Then an incoming call rings until
// OFFHOOK answers it.
TEST(BasicRun, CallConnectsWithItsTimerRunning) {
    Basic handset({"--ring-after", "1", "--answer-after", "1"});
    ASSERT_TRUE(handset.idle());
    Screen screen;
    ASSERT_TRUE(screen.ok());
    ASSERT_TRUE(screen.shows("screen_idle"));

    // One digit at a time, each once the one before shows.
    for (const char* digit : {"1", "2"}) {
        const auto before = screen.now();
        ASSERT_EQ(key(digit), 0);
        ASSERT_TRUE(screen.changes(before)) << digit;
    }
    auto before = screen.now();
    ASSERT_EQ(key("3"), 0);
    ASSERT_TRUE(screen.shows("screen_dialling", before));
    const int connected = testkit::countLogContaining("sigproc: connected");
    before = screen.now();
    ASSERT_EQ(key("OFFHOOK"), 0);
    ASSERT_TRUE(logGrows("sigproc: connected", connected));
    // The call card with the timer's line blanked, then the timer's own
    // pixels: three different pictures, each a second on.
    screen.maskTop = kTimerTop;
    screen.maskBottom = kTimerBottom;
    EXPECT_TRUE(screen.shows("screen_connected", before));
    screen.maskTop = screen.maskBottom = 0;
    std::vector<std::vector<uint16_t>> seen;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            const auto timer = screen.rows(kTimerTop, kTimerBottom);
            if (seen.empty() || seen.back() != timer) seen.push_back(timer);
            return seen.size() >= 3;
        },
        60s))
        << "timer pictures seen: " << seen.size();

    before = screen.now();
    ASSERT_EQ(key("ONHOOK"), 0);
    EXPECT_TRUE(screen.shows("screen_idle", before));

    // An incoming call, answered with OFFHOOK.
    before = screen.now();
    ASSERT_EQ(runtools::simTool("hs-call incoming 5551234 Ann"), 0);
    EXPECT_TRUE(screen.shows("screen_ringing", before));
    const int answered = testkit::countLogContaining("sigproc: connected");
    ASSERT_EQ(key("OFFHOOK"), 0);
    EXPECT_TRUE(logGrows("sigproc: connected", answered));
    EXPECT_EQ(handset.gui.stop(), 0);
}

}  // namespace
