// Operating-system helpers: sleeping through signals, logging, threads, the
// kernel clock's fallback, the boot cookie, the operating mode, flash
// protection and the watchdog stop.
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kvel.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a log line the way the sandbox records it: severity number, the program's short name (a
// GNU libc global), then the text.
std::string logLine(int severity, const std::string& text) {
    return std::to_string(severity) + " " + program_invocation_short_name + ": " + text;
}

// A scratch file standing in for a kernel entry.
struct ScratchFile {
    std::string path;
    // Opening with "w" creates the file empty or truncates a leftover one; the destructor unlinks
    // it.
    explicit ScratchFile(const char* name) : path(std::string("/tmp/") + name) {
        FILE* f = fopen(path.c_str(), "w");
        if (f) fclose(f);
    }
    ~ScratchFile() { unlink(path.c_str()); }
};

TEST(OsHelpers, SleepsAreNotShortenedBySignals) {
    struct sigaction sa {};
    // Without SA_RESTART an interrupted sleep call returns early, so the helpers must sleep out
    // the rest themselves.
    sa.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR2, &sa, nullptr), 0);
    const pthread_t self = pthread_self();
    // Unary + turns each captureless lambda into a plain function pointer, so both share one type
    // in the list. NU_Sleep(20) and NU_Sleep_Usec(200000) must both last at least 200 ms, so
    // NU_Sleep counts tens of milliseconds.
    for (auto sleeper : {+[] { return NU_Sleep(20); }, +[] { return NU_Sleep_Usec(200000); }}) {
        std::thread poker([self] {
            // Five signals 20 ms apart all fall inside the 200 ms sleep.
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(20ms);
                pthread_kill(self, SIGUSR2);
            }
        });
        auto start = Clock::now();
        EXPECT_EQ(sleeper(), 0);
        EXPECT_GE(Clock::now() - start, 200ms);
        poker.join();
    }
    EXPECT_EQ(NU_Sleep(0), 0);
    // A negative microsecond count is refused with -1.
    EXPECT_EQ(NU_Sleep_Usec(-1), -1);
}

TEST(OsHelpers, NprintfLogsTheTextAsDataAndBoundsIt) {
    ASSERT_TRUE(testkit::inSandbox());
    // The argument holds %s and %n, and the expected line shows them literally, so nprintf must
    // log it as data and never use it as a format.
    nprintf("CAN'T HANDLE href=%s\n", "ftp://x/%s%n");
    EXPECT_TRUE(testkit::waitForLogLine(logLine(6, "CAN'T HANDLE href=ftp://x/%s%n")));
    std::string longText(600, 'a');
    nprintf("<%s>", longText.c_str());
    // 600 characters go in, and the line carries '<' and 510 'a's: 511 characters of text, with
    // the closing '>' cut off.
    EXPECT_TRUE(testkit::waitForLogLine(logLine(6, "<" + std::string(510, 'a'))));
}

TEST(OsHelpers, SpawnTaskRunsAJoinableThread) {
    // Static because the thread function is a captureless lambda; it starts at 1, so reading null
    // proves the thread ran.
    static std::atomic<void*> seen{reinterpret_cast<void*>(1)};
    auto start = [](void* arg) -> void* {
        seen = arg;
        return arg;
    };
    void* result = nullptr;
    // SpawnTask is expected to hand the thread a null argument.
    pthread_t t = SpawnTask(7, start);
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(seen.load(), nullptr);
    int value = 0;
    // SpawnTaskEx passes its last argument to the thread, which returns it as the join result.
    t = SpawnTaskEx(7, start, 1, 2, 3, 4, &value);
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(result, &value);
}

TEST(OsHelpers, ClockFallsBackToTheTimeOfDay) {
    // Without the kvel clock device both readers fall back to gettimeofday, so their seconds must
    // lie between the two readings taken around each call.
    ASSERT_NE(access(handset::kKvelClockPath, F_OK), 0);
    for (auto read : {lib_getSystemClock, lib_getCurrTimeAndDate}) {
        timeval before{}, after{};
        KvelTime t{};
        gettimeofday(&before, nullptr);
        int32_t seconds = read(&t);
        gettimeofday(&after, nullptr);
        EXPECT_EQ(seconds, t.seconds);
        EXPECT_GE(seconds, before.tv_sec);
        EXPECT_LE(seconds, after.tv_sec);
        // A null output is allowed, and the call still returns the seconds.
        EXPECT_GE(read(nullptr), seconds);
    }
    const KvelTime t{1, 2};
    // Setting the time has no fallback and fails with -1.
    EXPECT_EQ(lib_setCurrentTime(&t), -1);
}

// A device that refuses the clock requests: a failed read is {0, 0}.
TEST(OsHelpers, FailedClockReadGivesZero) {
    ScratchFile dev("kvel_tod");
    std::atomic<int> fd{-1};
    KvelTime t{5, 5};
    // The plain file opens but refuses the clock requests: the call returns 0 and overwrites the
    // preset {5, 5} with zeros.
    EXPECT_EQ(handset::kvelClockRead(fd, dev.path.c_str(), handset::kKvelGetSystemClock, &t), 0);
    EXPECT_EQ(t.seconds, 0);
    EXPECT_EQ(t.microseconds, 0);
    const int opened = fd.load();
    EXPECT_GE(opened, 0);  // opened once and kept
    // Setting through the same atomic reuses the stored descriptor instead of opening the file
    // again.
    EXPECT_EQ(handset::kvelClockSet(fd, dev.path.c_str(), &t), -1);
    EXPECT_EQ(fd.load(), opened);
    // The test owns the kept descriptor and closes it.
    close(opened);
}

TEST(OsHelpers, CookieTakesOnlyItsTwoKeys) {
    struct Case {
        const char* key;
        int value;
        int result;
        const char* written;
    };
    // Only the exact keys bl_action and kvel_retry_count are written, as "key value". Longer,
    // shorter, empty or null keys give -1 and leave the file empty.
    const Case cases[] = {
        {"bl_action", 3, 0, "bl_action 3"},
        {"kvel_retry_count", -1, 0, "kvel_retry_count -1"},
        {"bl_action2", 3, -1, ""},
        {"bl_actio", 3, -1, ""},
        {"", 3, -1, ""},
        {nullptr, 3, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        ScratchFile cookie("kvel_cookie");
        EXPECT_EQ(handset::setCookieAt(cookie.path.c_str(), c.key, c.value), c.result);
        EXPECT_EQ(testkit::readFile(cookie.path), c.written);
    }
    // A path whose directory does not exist cannot be opened, giving -1.
    EXPECT_EQ(handset::setCookieAt("/tmp/no/cookie", "bl_action", 1), -1);
    EXPECT_EQ(SetCookie("bl_action", 1), -1);  // no kernel cookie entry on this host
}

TEST(OsHelpers, OsModeFromTheRootLinkThenOsSim) {
    struct Case {
        const char* target;  // null: no link
        const char* osSim;   // null: unset
        int mode;
    };
    // The mode follows the exact link target. mtdblock/6 gives 0 and mtdblock/4 gives 1.
    // mtdblock/3 takes OS_SIM: KVEL gives 2 and KVELR gives 3. Any other target or OS_SIM value,
    // or no link at all, gives -1.
    const Case cases[] = {
        {"mtdblock/6", "KVEL", 0},    {"mtdblock/4", nullptr, 1}, {"mtdblock/61", nullptr, -1},
        {"mtdblock/6/", nullptr, -1}, {"mtdblock/3", "KVEL", 2},  {"mtdblock/3", "KVELR", 3},
        {"mtdblock/3", "KVELRX", -1}, {"sda1", "kvel", -1},       {nullptr, "KVEL", -1},
    };
    const std::string link = "/tmp/root_link";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target ? c.target : "(none)") + " " + (c.osSim ? c.osSim : ""));
        // Removed first because symlink fails when the name already exists.
        unlink(link.c_str());
        if (c.target) {
            ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        }
        if (c.osSim)
            setenv("OS_SIM", c.osSim, 1);
        else
            unsetenv("OS_SIM");
        EXPECT_EQ(handset::osModeFrom(link.c_str()), c.mode);
    }
    unlink(link.c_str());
    unsetenv("OS_SIM");
}

// The sandbox's /dev is private, so the real root link can be laid here.
TEST(OsHelpers, GetCurrentOsModeReadsDevRoot) {
    ASSERT_TRUE(testkit::inSandbox());
    unlink("/dev/root");
    // No /dev/root link gives -1, as osModeFrom does.
    EXPECT_EQ(GetCurrentOsMode(), -1);
    ASSERT_EQ(symlink("mtdblock/4", "/dev/root"), 0);
    EXPECT_EQ(GetCurrentOsMode(), 1);
    unlink("/dev/root");
}

TEST(OsHelpers, ProtectMtdNeedsTheFlashEntry) {
    const MtdRange range{0x20000, 0x10000};
    EXPECT_EQ(ProtectMtd(&range, 1), -1);
    ScratchFile mtd("kvel_mtd");  // opens, but a plain file refuses the requests
    // A zero range count, or null ranges, fail as well.
    EXPECT_EQ(handset::protectMtdAt(mtd.path.c_str(), &range, 0), -1);
    EXPECT_EQ(handset::protectMtdAt(mtd.path.c_str(), nullptr, 1), -1);
}

TEST(OsHelpers, SmallHelpers) {
    const unsigned char bytes[] = {0xff, 0x01, 0x80, 0x00};
    // cksum_n sums the bytes: 0xff + 0x01 + 0x80 + 0x00 = 0x180.
    EXPECT_EQ(cksum_n(bytes, 4), 0x180u);
    EXPECT_EQ(cksum_n(bytes, 0), 0u);
    EXPECT_STREQ(userValueGetPtr(), "");
    void* a = NuMalloc(16);
    void* b = NuCalloc(16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    NuFree(a);
    DMC_Deallocate_Memory(b);
    // Each of these entry points hands back its argument, so -42 comes back.
    for (auto entry : {LD_reInit, LD_ringSplash, LD_logStatusMsg, NU_Relinquish, dcNeedColdStart,
                       LED_on, LED_off})
        EXPECT_EQ(entry(-42), -42);
}

TEST(OsHelpersDeathTest, WatchdogStopLogsAndExitsWithMinusOne) {
    ASSERT_TRUE(testkit::inSandbox());
    // The -1 exit status shows up as 255, its low eight bits.
    EXPECT_EXIT(WatchdogStop(), ::testing::ExitedWithCode(255), "");
    // The log line comes from the child that exited, so it was written before the exit.
    EXPECT_TRUE(testkit::waitForLogLine(logLine(6, "### watchdogstop")));
}

}  // namespace
