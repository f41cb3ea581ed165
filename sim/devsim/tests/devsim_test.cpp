// The simulated drivers: what they keep, what they refuse, the script, and
// the kernel entries reached through the device seam.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "devices.h"
#include "devsim_process.h"
#include "libhandset.h"
#include "platform_ioctl.h"

namespace {

// Packs each word into four host-order bytes, the argument layout the drivers read: {2, 3, 0, 0}
// gives 16 bytes.
std::vector<uint8_t> words(std::initializer_list<int32_t> w) {
    std::vector<uint8_t> bytes(w.size() * 4);
    std::memcpy(bytes.data(), std::data(w), bytes.size());
    return bytes;
}

// Gives word i of the answer's argument, or 0 when the answer is shorter than (i + 1) × 4 bytes,
// so word 1 needs at least 8.
int32_t word(const devsim::Answer& a, size_t i) {
    int32_t v = 0;
    if (a.arg.size() >= (i + 1) * 4) std::memcpy(&v, a.arg.data() + i * 4, 4);
    return v;
}

// Each case must answer result -1 with its errno: ENODEV for an unknown device, ENOTTY for an
// unknown request, EINVAL for a value out of range, and EFAULT for an argument that is short or
// missing.
TEST(Devices, RefusesWhatNoDriverWouldTake) {
    devsim::Devices d("/run/devsim");
    struct Case {
        const char* what;
        const char* device;
        unsigned long request;
        std::vector<uint8_t> arg;
        int error;
    };
    const Case cases[] = {
        {"unknown device", "/dev/misc/nothing", 1, words({0}), ENODEV},
        {"unknown TPS request", "/dev/TPS", 99, words({0, 0, 0, 0}), ENOTTY},
        {"LED 2", "/dev/TPS", 22, words({2, 3, 0, 0}), EINVAL},
        {"LED action 4", "/dev/TPS", 22, words({0, 4, 0, 0}), EINVAL},
        {"short TPS argument", "/dev/TPS", 18, words({0}), EFAULT},
        {"no argument", "/dev/fb0", 0x720, {}, EFAULT},
        {"unknown frame buffer request", "/dev/fb0", 0x4600, words({0}), ENOTTY},
        {"clock microseconds out of range", "/proc/kvel_tod", 0x8003, words({5, 1000000}), EINVAL},
    };
    for (const auto& c : cases) {
        // Names the case in any failure, since all cases share one loop.
        SCOPED_TRACE(c.what);
        devsim::Answer a = d.ioctl(c.device, c.request, c.arg);
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.error, c.error);
    }
    EXPECT_EQ(d.command("get led0"), "2 0 0");  // the refused LED requests changed nothing
}

TEST(Devices, ScriptedFailuresLastUntilCleared) {
    devsim::Devices d("/run/devsim");
    // 0x12 and the later 18 name the same request, so a failure set in hex is cleared in decimal.
    // Errno 0 clears it, and -1 is refused with the usage text.
    EXPECT_EQ(d.command("fail /dev/TPS 0x12 5"), "ok");
    EXPECT_EQ(d.ioctl("/dev/TPS", 18, words({0, 0, 0, 0})).error, 5);
    EXPECT_EQ(d.ioctl("/dev/TPS", 18, words({0, 0, 0, 0})).error, 5);
    EXPECT_EQ(d.ioctl("/dev/TPS", 40, words({0, 0, 0, 0})).result, 0);  // only that request
    EXPECT_EQ(d.command("fail /dev/TPS 18 0"), "ok");
    EXPECT_EQ(d.ioctl("/dev/TPS", 18, words({0, 0, 0, 0})).result, 0);

    EXPECT_EQ(d.command("set nosuch 1"), "error: no state nosuch");
    EXPECT_EQ(d.command("set gpio x1"), "error: not a number: x1");
    EXPECT_EQ(d.command("fail /dev/TPS 18 -1"), "error: usage: fail DEVICE REQUEST ERRNO");
    EXPECT_EQ(d.command("unplug everything"), "error: unknown command: unplug everything");
}

TEST(Devices, KernelEntriesKeepClockFlashAndBootMode) {
    devsim::Devices d("/run/devsim");
    // 0x8003 sets the clock from two words, the second being microseconds, and 0x8001 reads it
    // back; the first word may move by 2 as the clock runs.
    ASSERT_EQ(d.ioctl("/proc/kvel_tod", 0x8003, words({1000000, 5})).result, 0);
    devsim::Answer now = d.ioctl("/proc/kvel_tod", 0x8001, words({0, 0}));
    ASSERT_EQ(now.result, 0);
    EXPECT_NEAR(word(now, 0), 1000000, 2);

    // 0x40084D05 marks the range protected and 0x40084D06 clears the mark. get mtd prints start,
    // length and flag in decimal: 0x20000 is 131072 and 0x1000 is 4096.
    ASSERT_EQ(d.ioctl("/proc/kvel_mtd", 0x40084D05, words({0x20000, 0x1000})).result, 0);
    EXPECT_EQ(d.command("get mtd"), "131072 4096 1");
    ASSERT_EQ(d.ioctl("/proc/kvel_mtd", 0x40084D06, words({0x20000, 0x1000})).result, 0);
    EXPECT_EQ(d.command("get mtd"), "131072 4096 0");

    EXPECT_EQ(d.command("set bootmode 1"), "ok");
    // The boot mode set by script is the first word that cookie request 0x1000 returns.
    EXPECT_EQ(word(d.ioctl("/proc/kvel_cookie", 0x1000, words({0})), 0), 1);
}

// The seam finds the kernel entries' stand-ins and forwards to the process.
TEST(DevsimProcess, KernelEntriesThroughTheSeam) {
    testkit::DevsimProcess sim;
    ASSERT_TRUE(sim.ready());
    EXPECT_STREQ(handset::platformPath("/proc/kvel_tod"), "/run/devsim/kvel_tod");
    EXPECT_STREQ(handset::platformPath("/dev/TPS"), "/dev/TPS");

    int fd = open(handset::platformPath("/proc/kvel_tod"), O_RDONLY);
    ASSERT_GE(fd, 0);
    int32_t set[2] = {2000000, 0};
    // A time set through the seam is seen by a different read request, 0x8002.
    EXPECT_EQ(handset::platformIoctl(fd, 0x8003, set), 0);
    int32_t got[2] = {0, 0};
    EXPECT_EQ(handset::platformIoctl(fd, 0x8002, got), 0);
    EXPECT_NEAR(got[0], 2000000, 2);
    int32_t unknown[2] = {0, 0};
    errno = 0;
    EXPECT_EQ(handset::platformIoctl(fd, 0x8009, unknown), -1);
    // ENOTTY is errno 25, the number the log line shows; its leading 6 is LOG_INFO.
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    EXPECT_TRUE(
        testkit::waitForLogLine("6 devsim: /proc/kvel_tod request 0x8009 [0 0] -> -1 errno 25"));
}

// The library's own kernel-entry functions reach the simulator too.
TEST(DevsimProcess, LibraryClockCookieAndFlashReachTheSimulator) {
    testkit::DevsimProcess sim;
    ASSERT_TRUE(sim.ready());
    KvelTime set{3000000, 0};
    EXPECT_EQ(lib_setCurrentTime(&set), 0);
    KvelTime now{};
    EXPECT_NEAR(lib_getSystemClock(&now), 3000000, 2);

    EXPECT_EQ(SetCookie("bl_action", 2), 0);
    EXPECT_EQ(testkit::readFile("/run/devsim/kvel_cookie"), "bl_action 2");

    MtdRange range{0x40000, 0x2000};
    EXPECT_EQ(ProtectMtd(&range, 1), 0);
    // 0x40000 is 262144 and 0x2000 is 8192; the trailing 1 is the protect flag.
    EXPECT_EQ(testkit::DevsimProcess::script("get mtd"), "262144 8192 1");
}

}  // namespace

TEST(Devices, ConnectorLinesPostTheHubEventAndSetTheStatusBits) {
    devsim::Devices d("/run/devsim");
    // The hooks record what Devices would post to the hub and store as the headset state, so no
    // library call is made.
    std::vector<std::pair<int, int>> posted;
    std::vector<int> headset;
    d.postEvent = [&](int eventClass, int code) { posted.emplace_back(eventClass, code); };
    d.storeHeadset = [&](int in) { headset.push_back(in); };
    using Events = std::vector<std::pair<int, int>>;
    // Power arriving (bit 0) starts charging and power leaving stops it, as
    // the charger chip does: the charging event follows the connector's.
    struct Case {
        // Each line must answer ok, post exactly these (class, code) events in order, and leave
        // these get gpio and get charging replies.
        const char* line;
        Events events;
        // One bit per connector: charger 1, dock 4, usb 8. Charger then usb gives 9, and adding
        // the dock gives 13; headset lines leave the word alone.
        const char* gpio;
        // Each charging state posts class 4 with its own code (7 posts 0, 2 posts 5, 9 posts 1, 8
        // posts 2). usb connected posts that event too when gpio is 0, but not when the charger is
        // already in.
        const char* charging;
    } cases[] = {
        {"charger connected", {{1, 1}, {4, 0}}, "1", "7"},
        {"usb connected", {{8, 2}}, "9", "7"},
        {"dock attached", {{16, 0}}, "13", "7"},
        {"usb disconnected", {{8, 3}}, "5", "7"},
        {"dock detached", {{16, 1}}, "1", "7"},
        {"charger disconnected", {{1, 0}, {4, 1}}, "0", "9"},
        {"charging 7", {{4, 0}}, "0", "7"},
        {"charging 2", {{4, 5}}, "0", "2"},
        {"charging 9", {{4, 1}}, "0", "9"},
        {"charging 8", {{4, 2}}, "0", "8"},
        {"headset in", {{32, 1}}, "0", "8"},
        {"headset out", {{32, 0}}, "0", "8"},
        {"usb connected", {{8, 2}, {4, 0}}, "9", "7"},
        {"charging 2", {{4, 5}}, "9", "2"},
        {"charger connected", {{1, 1}}, "9", "2"},  // charged stays charged
    };
    for (const auto& c : cases) {
        // Cleared for each line, so a case sees only the events its own line posted.
        posted.clear();
        ASSERT_EQ(d.command(c.line), "ok") << c.line;
        EXPECT_EQ(posted, c.events) << c.line;
        EXPECT_EQ(d.command("get gpio"), c.gpio) << c.line;
        EXPECT_EQ(d.command("get charging"), c.charging) << c.line;
    }
    EXPECT_EQ(headset, (std::vector<int>{1, 0}));
    // The battery starts at 55850 until a battery line replaces it.
    EXPECT_EQ(d.command("get battery"), "55850");
    EXPECT_EQ(d.command("battery 55300"), "ok");
    EXPECT_EQ(d.command("get battery"), "55300");
    posted.clear();
    EXPECT_EQ(d.command("charger sideways"), "error: unknown command: charger sideways");
    EXPECT_EQ(d.command("charging seven"), "error: not a number: seven");
    // Refused lines post nothing.
    EXPECT_TRUE(posted.empty());
}

// The backlight level gui sets reaches the live view's hook.
TEST(Devices, BrightnessIsShownAsTheBacklight) {
    devsim::Devices d("/run/devsim");
    std::vector<int> shown;
    d.showBacklight = [&](int level) { shown.push_back(level); };
    for (int32_t level : {240, 20}) {
        std::vector<uint8_t> arg(4);
        std::memcpy(arg.data(), &level, sizeof level);
        // Request 0x720 takes the level as one word; each level reaches showBacklight in order,
        // and get brightness reports the last one.
        EXPECT_EQ(d.ioctl("/dev/fb0", 0x720, arg).result, 0);
    }
    EXPECT_EQ(shown, (std::vector<int>{240, 20}));
    EXPECT_EQ(d.command("get brightness"), "20");
}
