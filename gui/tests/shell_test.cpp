// The gui shell: boot mode, device name, screen, hand-over, ticks and the
// watchdog (in virtual time).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "fake_clock.h"
#include "images/images.h"
#include "records.h"
#include "testkit.h"
#include "ui/handles.h"
#include "ui/shell.h"

namespace {

using namespace std::chrono_literals;

void touch(const char* path) {
    std::ofstream(path).put('\n');
}

// What a test leaves at a marker's name.  /var/tmp is open to every user:
// only root's own regular file is a marker; what another user leaves there
// (a pipe, a file, a link to root's file) counts as none.
enum class At { nothing, rootsFile, othersFile, othersPipe, othersLink };

constexpr const char* kRootsFile = "/tmp/roots-file";

void leave(At at, const char* path) {
    unlink(path);
    switch (at) {
        case At::nothing:
            return;
        case At::rootsFile:
            touch(path);
            return;
        case At::othersFile:
            ASSERT_EQ(testkit::asOtherUser([path] {
                          const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
                          return fd >= 0 && close(fd) == 0 ? 0 : 1;
                      }),
                      0);
            return;
        case At::othersPipe:
            ASSERT_EQ(testkit::asOtherUser([path] { return mkfifo(path, 0666); }), 0);
            return;
        case At::othersLink:
            touch(kRootsFile);
            ASSERT_EQ(testkit::asOtherUser([path] { return symlink(kRootsFile, path); }), 0);
            return;
    }
}

// Runs step on a thread of its own, so that a test sees it held (by a pipe
// at one of the start-up's names) rather than hanging; a held one is let go
// by opening the pipes at both ends.  True when it returned by itself.
bool unheld(const std::function<void()>& step) {
    std::atomic<bool> done{false};
    std::thread run([&] {
        step();
        done = true;
    });
    const bool returned = testkit::waitUntil([&] { return done.load(); });
    if (!returned)
        for (const char* path : {kGuiStatPath, kChgStatPath, "/var/tmp/guistart"})
            close(open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    run.join();
    return returned;
}

TEST(BootMode, MarkerFilesThenCookie) {
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    struct Case {
        At guistat;
        At chgstat;
        int cookie;
        GuiLoop first;
        const char* logged;  // the one line about a marker refused, when one is
    } cases[] = {
        {At::nothing, At::nothing, 0, GuiLoop::record, nullptr},
        {At::nothing, At::nothing, 1, GuiLoop::charging, nullptr},
        {At::nothing, At::nothing, 2, GuiLoop::record, nullptr},
        {At::rootsFile, At::nothing, 1, GuiLoop::record, nullptr},
        {At::rootsFile, At::rootsFile, 1, GuiLoop::record, nullptr},
        {At::nothing, At::rootsFile, 0, GuiLoop::charging, nullptr},
        {At::nothing, At::rootsFile, 1, GuiLoop::charging, nullptr},
        {At::othersPipe, At::nothing, 1, GuiLoop::charging,
         "Boot marker /var/tmp/guistat ignored: a pipe of uid 65534"},
        {At::othersFile, At::nothing, 1, GuiLoop::charging,
         "Boot marker /var/tmp/guistat ignored: a file of uid 65534"},
        {At::othersLink, At::rootsFile, 0, GuiLoop::charging,
         "Boot marker /var/tmp/guistat ignored: a link of uid 65534"},
        {At::nothing, At::othersPipe, 0, GuiLoop::record,
         "Boot marker /var/tmp/chgstat ignored: a pipe of uid 65534"},
        {At::nothing, At::othersFile, 0, GuiLoop::record,
         "Boot marker /var/tmp/chgstat ignored: a file of uid 65534"},
        {At::nothing, At::othersLink, 0, GuiLoop::record,
         "Boot marker /var/tmp/chgstat ignored: a link of uid 65534"},
    };
    for (const Case& c : cases) {
        leave(c.guistat, kGuiStatPath);
        leave(c.chgstat, kChgStatPath);
        ASSERT_EQ(devsim.script("set bootmode " + std::to_string(c.cookie)), "ok");
        GuiLoop first{};
        const std::string what = "guistat " + std::to_string(static_cast<int>(c.guistat)) +
                                 " chgstat " + std::to_string(static_cast<int>(c.chgstat)) +
                                 " cookie " + std::to_string(c.cookie);
        EXPECT_TRUE(unheld([&] { first = chooseBootMode(); })) << what << ": held";
        EXPECT_EQ(first, c.first) << what;
    }
    // Each refusal is logged, once (the log keeps the order of the cases).
    for (const Case& c : cases) {
        if (c.logged == nullptr) continue;
        EXPECT_TRUE(testkit::waitForLogContaining(c.logged)) << c.logged;
        EXPECT_EQ(testkit::countLogContaining(c.logged), 1) << c.logged;
    }
    unlink(kGuiStatPath);
    unlink(kChgStatPath);
    unlink(kRootsFile);
}

// A marker is made afresh as root's own file whatever another user left at
// the name; a link there is removed, not written through.
TEST(BootMode, MarkerMadeAfreshWhateverIsThere) {
    for (At at : {At::nothing, At::rootsFile, At::othersFile, At::othersPipe, At::othersLink}) {
        leave(at, kGuiStatPath);
        if (at == At::othersLink) {
            ASSERT_EQ(truncate(kRootsFile, 0), 0);
        }
        EXPECT_TRUE(makeBootMarker(kGuiStatPath)) << static_cast<int>(at);
        struct stat st {};
        ASSERT_EQ(lstat(kGuiStatPath, &st), 0) << static_cast<int>(at);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1)
            << static_cast<int>(at);
        EXPECT_TRUE(bootMarkerPresent(kGuiStatPath)) << static_cast<int>(at);
    }
    // The link's target kept its name alone, as it was.
    struct stat target {};
    ASSERT_EQ(stat(kRootsFile, &target), 0);
    EXPECT_EQ(target.st_nlink, 1u);
    EXPECT_EQ(target.st_size, 0);

    // What root cannot remove stays, and no marker is made: logged.
    unlink(kGuiStatPath);
    ASSERT_EQ(testkit::asOtherUser([] { return mkdir(kGuiStatPath, 0755); }), 0);
    EXPECT_FALSE(makeBootMarker(kGuiStatPath));
    EXPECT_TRUE(testkit::waitForLogContaining("Boot marker /var/tmp/guistat not made"));
    EXPECT_FALSE(bootMarkerPresent(kGuiStatPath));
    EXPECT_EQ(rmdir(kGuiStatPath), 0);
    unlink(kRootsFile);
}

// Each start adds a line, as date(1) writes it, to root's own note or a new
// one; what another user left at the name is neither written to nor waited on.
TEST(StartNote, OnlyRootsOwnFileIsWritten) {
    constexpr const char* kNote = "/var/tmp/guistart";
    const std::regex line(
        R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} \S+ [0-9]{4}\n)");
    struct Case {
        At at;
        const char* before;  // what the note held (null: not root's own)
        const char* logged;
    } cases[] = {
        {At::nothing, "", nullptr},
        {At::rootsFile, "\n", nullptr},
        {At::othersFile, nullptr, "Start not noted in /var/tmp/guistart: a file of uid 65534"},
        {At::othersPipe, nullptr, "Start not noted in /var/tmp/guistart: a pipe of uid 65534"},
        {At::othersLink, nullptr, "Start not noted in /var/tmp/guistart: a link of uid 65534"},
    };
    for (const Case& c : cases) {
        leave(c.at, kNote);
        EXPECT_TRUE(unheld(noteStartTime)) << static_cast<int>(c.at) << ": held";
        struct stat st {};
        ASSERT_EQ(lstat(kNote, &st), 0) << static_cast<int>(c.at);
        if (c.before != nullptr) {
            const std::string note = testkit::readFile(kNote);
            const std::string added = note.substr(std::min(note.size(), strlen(c.before)));
            EXPECT_EQ(note.substr(0, strlen(c.before)), c.before);
            EXPECT_TRUE(std::regex_match(added, line)) << note;
            EXPECT_EQ(st.st_uid, 0u);
        } else {
            EXPECT_TRUE(testkit::waitForLogContaining(c.logged)) << c.logged;
            EXPECT_EQ(st.st_uid, testkit::kOtherUser);
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(st.st_size, 0);
            }
        }
    }
    EXPECT_EQ(testkit::readFile(kRootsFile), "\n");  // the link's target as it was
    unlink(kNote);
    unlink(kRootsFile);
}

TEST(BootMode, NoSimulatorMeansNormal) {
    unlink(kGuiStatPath);
    unlink(kChgStatPath);
    EXPECT_EQ(chooseBootMode(), GuiLoop::record);
}

int ip(const std::string& args) {
    return std::system(("ip link " + args + " >/dev/null 2>&1").c_str());
}

TEST(DeviceName, LastInterfaceThatAnswers) {
    // tiwlan0 comes from the sandbox (--tiwlan); eth0 is made here.
    ASSERT_EQ(ip("set tiwlan0 address 02:00:00:0a:bc:de"), 0);
    ASSERT_EQ(ip("add eth0 type veth peer name eth0peer"), 0);
    ASSERT_EQ(ip("set eth0 address 02:11:22:33:44:55"), 0);
    buildDeviceName();
    EXPECT_STREQ(getDeviceName(), "QVP0200000ABCDE");
    ASSERT_EQ(ip("del tiwlan0"), 0);
    buildDeviceName();
    EXPECT_STREQ(getDeviceName(), "QVP021122334455");
    char copy[16];
    copyDeviceName(copy);
    EXPECT_STREQ(copy, "QVP021122334455");
    ASSERT_EQ(ip("del eth0"), 0);
    buildDeviceName();
    EXPECT_STREQ(getDeviceName(), "QVP000000000000");
}

std::vector<uint16_t> deviceScreen() {
    std::vector<uint16_t> pixels(kScreenWidth * kScreenHeight);
    std::ifstream("/dev/fb0", std::ios::binary)
        .read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(kScreenBytes));
    return pixels;
}

TEST(Screen, PlaneFlushFreezeAndImages) {
    openFrameBuffer();
    fillScreen(0x1234);
    setPixel(175, 219, 0xFFFF);
    setPixel(176, 0, 0xAAAA);  // off the screen: nothing, and no wrap into the next row
    setPixel(0, 220, 0xAAAA);
    flushScreen();
    auto screen = deviceScreen();
    EXPECT_EQ(screen[0], 0x1234);
    EXPECT_EQ(screen[kScreenWidth], 0x1234);
    EXPECT_EQ(screen.back(), 0xFFFF);

    // 2x1 image with alpha at the right edge: one pixel lands, one is dropped.
    // Blending on the 5-6-5 channels: a = 128 of white over 0x1234
    // (r 2, g 17, b 20): r 2 + ... integer division per channel.
    Bitmap* alpha = BitmapNew(2, 1, 6);
    alpha->alpha = 1;
    const uint8_t alphaPixels[] = {0xFF, 0xFF, 128, 0xFF, 0xFF, 255};
    memcpy(BitmapPixels(alpha), alphaPixels, sizeof alphaPixels);
    drawImage(*alpha, 175, 0, 0x1234);
    free(alpha);
    const int r = (127 * 2) / 255 + (128 * 31) / 255;
    const int g = (127 * 17) / 255 + (128 * 63) / 255;
    const int b = (127 * 20) / 255 + (128 * 31) / 255;
    EXPECT_EQ(planeBuffer[175], (r << 11) | (g << 5) | b);
    EXPECT_EQ(planeBuffer[kScreenWidth], 0x1234);  // the dropped pixel did not wrap
    Bitmap* opaque = BitmapNew(1, 2, 4);           // rows padded to 4 bytes
    const uint8_t opaquePixels[] = {0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0};
    memcpy(BitmapPixels(opaque), opaquePixels, sizeof opaquePixels);
    drawImage(*opaque, 3, 4, 0);
    free(opaque);
    EXPECT_EQ(planeBuffer[4 * kScreenWidth + 3], 0x1234);
    EXPECT_EQ(planeBuffer[5 * kScreenWidth + 3], 0x5678);

    frameFrozen = true;
    fillScreen(0x0F0F);
    showBuffer(planeBuffer);
    EXPECT_EQ(deviceScreen()[0], 0x1234);
    frameFrozen = false;
    flushScreen();
    EXPECT_EQ(deviceScreen()[0], 0x0F0F);
}

// Objects carried by records, counted so a test sees every one released.
struct Carried {
    static inline std::atomic<int> live{0};
    Carried() { ++live; }
    ~Carried() { --live; }
};

uint32_t newCarried() {
    return guiHandleAdd(kRecRequest, std::make_unique<Carried>());
}

TEST(Handles, StaleForgedOrForeignHandlesGiveNothing) {
    uint32_t h = newCarried();
    EXPECT_NE(h, 0u);
    // A record of another code carrying the live handle takes nothing, and
    // the request stays for its own record.
    EXPECT_FALSE(guiHandleTake(kRecCardText, h));
    guiHandleRelease(kRecOffboardResponse, h);
    EXPECT_EQ(Carried::live, 1);
    EXPECT_TRUE(guiHandleTake(kRecRequest, h));
    EXPECT_FALSE(guiHandleTake(kRecRequest, h));
    EXPECT_FALSE(guiHandleTake(kRecRequest, 0xDEADBEEF));
    EXPECT_EQ(Carried::live, 0);
    // Handles do not follow one another: the next one cannot be guessed.
    std::set<uint32_t> handles;
    uint32_t last = 0;
    int steps = 0;
    for (int i = 0; i < 64; ++i) {
        const uint32_t next = newCarried();
        handles.insert(next);
        if (next == last + 1) ++steps;
        last = next;
    }
    for (uint32_t handle : handles) guiHandleRelease(kRecRequest, handle);
    EXPECT_EQ(handles.size(), 64u);
    EXPECT_LT(steps, 2);
    EXPECT_EQ(Carried::live, 0);
}

TEST(Posting, WithoutOwnerDroppedAndObjectReleased) {
    closeGuiQueue();
    postToGui(kRecRequest, static_cast<int32_t>(newCarried()));
    EXPECT_EQ(Carried::live, 0);
    createGuiQueue();
    postToGui(kRecRequest, static_cast<int32_t>(newCarried()));
    postToGui(kRecRedraw, 7);
    EXPECT_EQ(Carried::live, 1);
    // Closing drops what is still in the pipe, and releases its objects.
    closeGuiQueue();
    EXPECT_EQ(Carried::live, 0);
}

// Without a pipe a record loop waits 100 ms between tries (on the gui
// clock), then takes the first record of a new pipe.
TEST(Posting, LoopsWaitForAPipeWithoutSpinning) {
    static FakeClock* clock = new FakeClock(0);
    setGuiClock(clock);
    closeGuiQueue();
    int code = -1;
    std::thread loop([&] {
        EvqMsg* msg = waitForGuiRecord();
        code = msg->id;
        freeGuiRecord(msg);
    });
    ASSERT_TRUE(clock->waitForSleeps(1));
    EXPECT_EQ(clock->lastDeadline(), 100000);
    clock->advance(100000);
    ASSERT_TRUE(clock->waitForSleeps(2));
    createGuiQueue();
    postToGui(kRecRedraw, 0);
    clock->advance(100000);
    loop.join();
    EXPECT_EQ(code, kRecRedraw);
    closeGuiQueue();
    setGuiClock(nullptr);
}

TEST(Handover, ThousandHandOversWhilePosting) {
    setFirstLoop(GuiLoop::record);
    std::atomic<int> owners{0};
    std::atomic<bool> twoOwners{false};
    std::atomic<bool> posting{true};
    constexpr int kTurns = 500;  // each loop: 1,000 hand-overs in all

    auto loop = [&](GuiLoop self) {
        for (int i = 0; i < kTurns; ++i) {
            waitForTurn(self);
            if (++owners != 1) twoOwners = true;
            createGuiQueue();
            for (auto r = nextGuiRecord(0ms); r.first != -1; r = nextGuiRecord(0ms))
                if (isObjectRecord(r.first))
                    guiHandleRelease(r.first, static_cast<uint32_t>(r.second));
            --owners;
            handOver(self);
        }
    };
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p)
        posters.emplace_back([&] {
            while (posting) {
                postToGui(kRecSecondTick, 0);
                postToGui(kRecRequest, static_cast<int32_t>(newCarried()));
                std::this_thread::sleep_for(20us);
            }
        });
    std::thread record(loop, GuiLoop::record);
    std::thread charging(loop, GuiLoop::charging);
    record.join();
    charging.join();
    posting = false;
    for (auto& t : posters) t.join();
    closeGuiQueue();
    EXPECT_FALSE(twoOwners);
    EXPECT_EQ(Carried::live, 0);
}

// The tick threads on a virtual clock that starts 950 ms into a second.
FakeClock& tickClock() {
    static FakeClock* c = new FakeClock(5950000);
    return *c;
}

TEST(Ticks, PeriodsEnableAndDisable) {
    setGuiClock(&tickClock());
    createGuiQueue();
    tickDisable(kRecTenthTick);
    startTickTasks();
    FakeClock& clock = tickClock();
    ASSERT_TRUE(clock.waitForSleeps(1));  // the one-second tick
    EXPECT_EQ(clock.lastDeadline(), 6950000);

    // The 100-ms tick posts nothing while disabled ...
    clock.advance(999999);
    EXPECT_EQ(nextGuiRecord(50ms).first, -1);
    // ... and resumes within 100 ms of being enabled: 950 ms into the
    // second, its deadline lies 50 ms into the next.
    clock.set(7950000);
    EXPECT_EQ(nextGuiRecord().first, kRecSecondTick);
    ASSERT_TRUE(clock.waitForSleeps(2));
    tickEnable(kRecTenthTick);
    ASSERT_TRUE(clock.waitForSleeps(3));
    EXPECT_EQ(clock.lastDeadline(), 8050000);
    clock.advance(100000);
    EXPECT_EQ(nextGuiRecord().first, kRecTenthTick);
    // Disabled during its wait: the wait ends silent.
    ASSERT_TRUE(clock.waitForSleeps(4));
    tickDisable(kRecTenthTick);
    clock.advance(100000);
    EXPECT_EQ(nextGuiRecord(50ms).first, -1);
    closeGuiQueue();
}

TEST(WatchdogDeathTest, AbortsAfterElevenSilentSeconds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        openlog("GUI", LOG_PERROR, 0);
        static FakeClock* clock = new FakeClock(0);
        setGuiClock(clock);
        createGuiQueue();
        startTickTasks();
        // Twenty seconds with the record loop answering every tick ...
        long sleeps = 1;
        for (int s = 0; s < 20; ++s, ++sleeps) {
            if (!clock->waitForSleeps(sleeps)) _exit(2);
            clock->advance(1000000);
            if (nextGuiRecord().first != kRecSecondTick) _exit(3);
            stuckCount = 0;
        }
        // ... then a loop stuck in record 48.
        currentRecordCode = 48;
        for (int s = 0; s < 11; ++s, ++sleeps) {
            if (!clock->waitForSleeps(sleeps)) _exit(4);
            clock->advance(1000000);
        }
        std::this_thread::sleep_for(5s);
        _exit(0);
    };
    EXPECT_DEATH(run(), "Stuck\\(48 0 0\\)");
}

}  // namespace
