// The keypad reader (timing in virtual time), the key handler (history,
// hidden sequences, allowed numbers, waking the display) and the held-key
// trackers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/basic.h"
#include "apps/settings/settings_app.h"
#include "browser/request.h"
#include "fake_clock.h"
#include "handset/cfgstore.h"
#include "handset/guimsg.h"
#include "handset/shmarea.h"
#include "handset/signalling.h"
#include "keypad/input_event.h"
#include "keypad/keypad.h"
#include "panes/pane_util.h"
#include "panes/panes.h"
#include "records.h"
#include "render/render.h"
#include "testkit.h"
#include "ui/handles.h"
#include "ui/modules.h"

namespace {

using namespace std::chrono_literals;

// One record taken from the gui queue: its code, its value (a tag in place of a request handle)
// and the virtual milliseconds since the script began. The defaulted == lets EXPECT_EQ compare
// whole vectors of records.
struct Posted {
    int code;
    int value;
    int64_t atMs;
    bool operator==(const Posted&) const = default;
};
// Prints a record as {code, value @ms}, so a failed vector comparison shows which record differed.
std::ostream& operator<<(std::ostream& o, const Posted& p) {
    return o << "{" << p.code << ", " << p.value << " @" << p.atMs << "}";
}

// One fake clock for every test, handed to the gui in SetUpTestSuite. It is created once and never
// deleted, so the keypad threads started by the tests can still read it at the end of the run.
FakeClock& clock() {
    static FakeClock* c = new FakeClock(1000000000);
    return *c;
}

// The records posted so far, stamped with the virtual time.
void collect(std::vector<Posted>& out, int64_t startUs) {
    // Drains the queue without waiting (a 0 ms timeout); a code of -1 means it is empty. Each
    // record is stamped with the clock at drain time, not at post time, which is why ScriptInput
    // drains before every wait.
    for (auto r = nextGuiRecord(0ms); r.first != -1; r = nextGuiRecord(0ms)) {
        int value = r.second;
        if (r.first == kRecRequest) {
            // Requests carry a handle: the test reads the event as a tag.
            GuiObject obj = guiHandleTake(kRecRequest, static_cast<uint32_t>(value));
            const std::string* event =
                obj ? static_cast<PostedRequest*>(obj.get())->params.get("event") : nullptr;
            // Tag 1 for an unlock request, 2 for a factory reset, and -1 for any other event or a
            // handle that no longer resolves.
            value = event && *event == "LDK_UNLOCK"      ? 1
                    : event && *event == "LDK_FACTRESET" ? 2
                                                         : -1;
        }
        out.push_back({r.first, value, (clock().nowUs() - startUs) / 1000});
    }
}

// Input events at virtual times; a quit event once the script is done.
class ScriptInput final : public KeypadInput {
  public:
    // One scripted input: when it is due, the raw event, and the byte count that read() reports.
    // The count is 16 by default; a smaller count stands for a short read.
    struct Step {
        int64_t atMs;
        HandsetInputEvent ev;
        ssize_t bytes = 16;
    };
    // Step times are milliseconds after the clock reading taken here.
    ScriptInput(std::vector<Step> steps, std::vector<Posted>& out)
        : steps_(steps.begin(), steps.end()), out_(out), start_(clock().nowUs()) {}

    // Plays the part of a poll on the device. With no steps left it reports ready, so read() hands
    // out the quit event. A negative deadline waits for ever, so the clock jumps to the next step.
    // A step past the deadline makes the clock jump to the deadline and returns 0 (a timeout),
    // which lets the reader run its debounce and repeat timers. std::max keeps the clock from
    // going backwards when a step is already due.
    int wait(int64_t deadlineUs) override {
        collect(out_, start_);
        if (steps_.empty()) return 1;
        const int64_t at = start_ + steps_.front().atMs * 1000;
        if (deadlineUs < 0 || at <= deadlineUs) {
            clock().set(std::max(at, clock().nowUs()));
            return 1;
        }
        clock().set(deadlineUs);
        return 0;
    }
    // Hands out the next step, or a quit event once the script is used up. At most len bytes are
    // copied, but the step's own byte count is returned, so a count of 8 tells the reader the
    // event is incomplete.
    ssize_t read(void* buf, size_t len) override {
        Step s{0, {0, 0, kInputTypeQuit, 0, 0}};
        if (!steps_.empty()) {
            s = steps_.front();
            steps_.pop_front();
        }
        memcpy(buf, &s.ev, std::min(len, sizeof s.ev));
        return s.bytes;
    }

  private:
    std::deque<Step> steps_;
    std::vector<Posted>& out_;
    int64_t start_;
};

// A key event with the index as its code: value 1 presses, 0 releases.
ScriptInput::Step key(int64_t atMs, int index, int value) {
    return {atMs, {0, 0, kInputTypeKey, static_cast<uint16_t>(index), value}};
}
// The hook switch, sent as a switch event rather than a key.
ScriptInput::Step hook(int64_t atMs, int value) {
    return {atMs, {0, 0, kInputTypeSwitch, kInputCodeHook, value}};
}

// Defaults for the cfgstore child; its allowed numbers "112,01" are the ones
// AllowedNumbersOfALockedKeypad dials.
constexpr const char* kDefaults = "/tmp/keypad-defaults.conf";

class Keypad : public ::testing::Test {
  protected:
    // Runs once for the suite. It starts the cfgstore process and waits until /var/cfgstore.sd
    // exists before attaching the shared gui area, its variables and the gui queue, in that order.
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        setGuiClock(&clock());
        std::ofstream(kDefaults) << "[ui]\nspecialNumbers = \"112,01\"\n";
        mkfifo("/var/tmp/evhubque", 0666);
        store = new testkit::Child("/usr/libexec/handset-sim/cfgstore",
                                   {"cfgstore", "-d", kDefaults, "-s", "/tmp/keypad-saved.conf"});
        ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
        init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
        initGVCMPVarStruct();
        createGuiQueue();
    }
    static void TearDownTestSuite() { delete store; }

    // Each test, and each case that calls SetUp again, starts from here: keypad unlocked, call
    // state 2, display awake, settings closed, idle screen inactive and no allowed-number
    // countdown. Advancing the clock 10 s puts earlier presses outside the key history, and
    // records left over from before are drained.
    void SetUp() override {
        GUI_setKeypadLock(0);
        setCurrentCallState(2);
        lcdState = 0;
        settings::state() = {};
        setBasicActive(false);
        allowedNumberCountdown = 0;
        clock().advance(10000000);  // a fresh key history
        std::vector<Posted> stale;
        collect(stale, 0);
    }

    // keypadReport returns once it reads the quit event. The final drain stamps any records still
    // queued relative to the current time, so they show as about 0 ms.
    std::vector<Posted> run(std::vector<ScriptInput::Step> steps) {
        std::vector<Posted> out;
        ScriptInput input(std::move(steps), out);
        keypadReport(input);
        collect(out, clock().nowUs());
        return out;
    }

    // Key presses (down and up) at whole seconds; the records they post.
    std::vector<Posted> press(const std::vector<std::pair<int, int>>& indexAtSecond) {
        std::vector<Posted> out;
        const int64_t start = clock().nowUs();
        for (auto [index, second] : indexAtSecond) {
            // Each pair sets the clock to that many whole seconds after the start, so the gap
            // between pairs decides whether presses share one history.
            clock().set(start + int64_t{second} * 1000000);
            // keyHandler takes a one-bit mask, 1 << (index - 1), for a down and the plain index
            // for an up.
            keyHandler(1 << (index - 1), kKeyEventDown);
            keyHandler(index, kKeyEventUp);
            collect(out, start);
        }
        return out;
    }

    // One key down, now: the records it posts.
    std::vector<Posted> down(int index) {
        std::vector<Posted> out;
        keyHandler(1 << (index - 1), kKeyEventDown);
        collect(out, clock().nowUs());
        return out;
    }

    // The cfgstore child shared by the whole suite; it is deleted in TearDownTestSuite.
    static inline testkit::Child* store = nullptr;
};

// The expected times follow from the cases: a down is reported 50 ms after the press. A release
// before then posts the down and the up together. Of two presses within that window, the lower
// index is reported. The hook switch has no debounce. Code 0, code 29, the 8-byte read and the
// release of an unpressed key post nothing.
TEST_F(Keypad, ReaderTiming) {
    struct Case {
        const char* what;
        std::vector<ScriptInput::Step> steps;
        std::vector<Posted> expected;
    } cases[] = {
        {"held 2 s: down at 50 ms, repeats at 0.8, 1.55 s and every 150 ms, up on release",
         {key(0, 5, 1), key(2000, 5, 0)},
         {{35, 5, 50}, {36, 5, 800}, {36, 5, 1550}, {36, 5, 1700}, {36, 5, 1850}, {34, 5, 2000}}},
        {"a 30 ms press: down and up at once",
         {key(0, 5, 1), key(30, 5, 0)},
         {{35, 5, 30}, {34, 5, 30}}},
        {"two keys within the debounce: the down names the lower index",
         {key(0, 5, 1), key(20, 3, 1), key(300, 5, 0), key(310, 3, 0)},
         {{35, 3, 50}, {34, 5, 300}, {34, 3, 310}}},
        {"the hook switch: HEADHOOK down and up without debounce",
         {hook(0, 1), hook(500, 0)},
         {{35, 28, 0}, {34, 28, 500}}},
        {"codes outside 1..28, short reads and a stray release are no events",
         {key(0, 29, 1),
          key(10, 0, 1),
          {20, {0, 0, kInputTypeKey, 5, 1}, 8},
          key(30, 7, 0),
          key(100, 17, 1),
          key(140, 17, 0)},
         {{35, 29, 140}, {34, 29, 140}}},
        {"a second press after the down report is ignored",
         {key(0, 13, 1), key(100, 14, 1), key(200, 14, 0), key(300, 13, 0)},
         {{35, 18, 50}, {34, 18, 300}}},
    };
    // Each case runs its own keypadReport with a fresh ScriptInput, so its times count from that
    // script's start even though the clock keeps running between cases.
    for (auto& c : cases) EXPECT_EQ(run(c.steps), c.expected) << c.what;
    // The reader also logs each event at level 6 under the "GUI" ident opened in SetUpTestSuite.
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 5 DOWN "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 5 REPEAT "));
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: KEY 28 UP "));
}

// Keys 3, 5, 7 post the unlock request (tag 1) just before the last key's own down. Gaps of 4 s
// stay in one history and 5 s start a new one. Keys 6, 1, 3 post the reset request (tag 2) only on
// settings page 36, and there it replaces the down of key 3 while its up still posts.
TEST_F(Keypad, HiddenSequences) {
    struct Case {
        const char* what;
        int settingsPage;
        std::vector<std::pair<int, int>> keys;  // {index, second}
        std::vector<Posted> expected;
    } cases[] = {
        {"settings unlock, and the key goes on",
         0,
         {{3, 0}, {5, 1}, {7, 2}},
         {{35, 3, 0},
          {34, 3, 0},
          {35, 5, 1000},
          {34, 5, 1000},
          {44, 1, 2000},
          {35, 7, 2000},
          {34, 7, 2000}}},
        {"four seconds apart still count",
         0,
         {{3, 0}, {5, 4}, {7, 8}},
         {{35, 3, 0},
          {34, 3, 0},
          {35, 5, 4000},
          {34, 5, 4000},
          {44, 1, 8000},
          {35, 7, 8000},
          {34, 7, 8000}}},
        {"five seconds apart start a new history",
         0,
         {{3, 0}, {5, 5}, {7, 6}},
         {{35, 3, 0}, {34, 3, 0}, {35, 5, 5000}, {34, 5, 5000}, {35, 7, 6000}, {34, 7, 6000}}},
        {"factory reset outside the phone settings menu does nothing",
         0,
         {{6, 0}, {1, 0}, {3, 0}},
         {{35, 6, 0}, {34, 6, 0}, {35, 1, 0}, {34, 1, 0}, {35, 3, 0}, {34, 3, 0}}},
        {"factory reset on page 36 keeps its last key back",
         36,
         {{6, 0}, {1, 0}, {3, 0}},
         {{35, 6, 0}, {34, 6, 0}, {35, 1, 0}, {34, 1, 0}, {44, 2, 0}, {34, 3, 0}}},
    };
    for (auto& c : cases) {
        // Calling SetUp per case clears the history and the queue before the settings page is set.
        SetUp();
        settings::state().page = uint8_t(c.settingsPage);
        settings::state().active = true;
        EXPECT_EQ(press(c.keys), c.expected) << c.what;
    }
}

// The preserve-syslog flag as getStatusInfo reports it, read fresh on each call.
int preserveSyslog() {
    StatusInfo status{};
    getStatusInfo(&status);
    return status.preserveSyslog;
}

TEST_F(Keypad, PreserveSyslogSequenceOnlyOnTheIdleScreen) {
    const std::vector<std::pair<int, int>> sequence{{9, 0}, {3, 0}, {1, 0}, {7, 1},
                                                    {2, 1}, {8, 2}, {4, 2}};
    // The flag may start either way, so each check compares against its starting value.
    const int before = preserveSyslog();
    press(sequence);
    EXPECT_EQ(preserveSyslog(), before);
    SetUp();
    setBasicActive(true);
    press(sequence);
    // Pressed on the idle screen, the sequence flips the flag; the third run flips it back.
    EXPECT_EQ(preserveSyslog(), before ? 0 : 1);
    SetUp();
    setBasicActive(true);
    press(sequence);
    EXPECT_EQ(preserveSyslog(), before);
}

// Exact matches among the log lines so far, so a test can count how often a line appeared after a
// given point.
size_t logCount(const std::string& line) {
    auto lines = testkit::logLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(Keypad, AllowedNumbersOfALockedKeypad) {
    GUI_setKeypadLock(1);
    // "01" must not match a lone 1: a cleared history holds no presses of 0.
    press({{1, 0}});
    // A single 1 leaves the countdown at 0.
    EXPECT_EQ(allowedNumberCountdown, 0);
    SetUp();
    GUI_setKeypadLock(1);
    const size_t digit1 = logCount("6 GUI: GUI Event = DIGIT1");
    press({{1, 0}, {1, 1}, {2, 2}});
    // Pressing 1, 1, 2 on a locked keypad matches the allowed number 112 and starts a countdown of
    // 5.
    EXPECT_EQ(allowedNumberCountdown, 5);
    EXPECT_TRUE(testkit::waitUntil([&] { return logCount("6 GUI: GUI Event = DIGIT2") == 1; }));
    // Both presses of 1 were logged as DIGIT1 and the 2 once as DIGIT2, so the digits went through
    // while the keypad was locked.
    EXPECT_EQ(logCount("6 GUI: GUI Event = DIGIT1"), digit1 + 2);
    // Any key but OFFHOOK within the countdown ends it.
    press({{5, 3}});
    EXPECT_EQ(allowedNumberCountdown, 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: GUI Event = TIMEOUT"));
    // No DIGIT0 was logged at any point.
    EXPECT_EQ(logCount("6 GUI: GUI Event = DIGIT0"), 0u);
    // Unlocked, the same keys dial nothing.
    SetUp();
    press({{1, 0}, {1, 1}, {2, 2}});
    EXPECT_EQ(allowedNumberCountdown, 0);
}

// A keypad device that fails on every read (it went away) is read again
// every 100 ms, not in a loop that takes the processor.
TEST_F(Keypad, FailingDeviceIsRetriedAfterAPause) {
    // wait always reports ready. The first three reads fail with ENODEV and the fourth returns
    // quit, so keypadReport returns.
    class Vanished final : public KeypadInput {
      public:
        int wait(int64_t) override { return 1; }
        ssize_t read(void* buf, size_t len) override {
            if (++reads_ <= 3) {
                errno = ENODEV;
                return -1;
            }
            HandsetInputEvent quit{0, 0, kInputTypeQuit, 0, 0};
            std::memcpy(buf, &quit, std::min(len, sizeof quit));
            return sizeof quit;
        }

      private:
        int reads_ = 0;
    };
    // The reader runs on its own thread because each retry sleeps on the fake clock, and that
    // clock moves only when the loop below advances it by 100 ms.
    const long before = clock().sleeps();
    std::thread reader([] {
        Vanished input;
        keypadReport(input);
    });
    for (long n = 1; n <= 3; ++n) {
        ASSERT_TRUE(clock().waitForSleeps(before + n));
        clock().advance(100000);
    }
    reader.join();
    // Exactly three sleeps, one per failed read, and none after the quit.
    EXPECT_EQ(clock().sleeps(), before + 3);
}

TEST_F(Keypad, WakingTheDisplay) {
    // 1 marks the display as asleep; each key below must set it back to 0.
    lcdState = 1;
    EXPECT_EQ(down(13), std::vector<Posted>{});  // UP only wakes
    EXPECT_EQ(lcdState, 0);
    lcdState = 1;
    EXPECT_EQ(down(5), (std::vector<Posted>{{35, 5, 0}}));  // a digit wakes and goes on
    EXPECT_EQ(lcdState, 0);
    // Starts at 9, so an untouched value would fail the check.
    uint8_t state = 9;
    getGGuiVarVal(SHM_KIND_BYTE, GGUI_KEY_BACKLIGHT, &state);
    EXPECT_EQ(state, 0);
    // While the idle window flashes, keys go nowhere.
    idleFlashing = true;
    EXPECT_EQ(down(5), std::vector<Posted>{});
    idleFlashing = false;
}

// Runs other on a thread of its own while mine runs here, both at once.
void together(const std::function<void()>& other, const std::function<void()>& mine) {
    // The thread spins until go is set, so both functions start at about the same moment.
    std::atomic<bool> go{false};
    std::thread thread([&] {
        while (!go) std::this_thread::yield();
        other();
    });
    go = true;
    mine();
    thread.join();
}

// The event-hub and keypad threads against the main loop's work on the same
// state (ThreadSanitizer, in the tsan build, reports any plain sharing): a
// ring-list reload is handed to the main loop, the remembered audio path and
// the idle flash are shared safely.
TEST_F(Keypad, HubAndKeypadThreadsShareNothingPlain) {
    // A ring list with one entry, named Bells, which the checks below expect at index 1.
    std::ofstream(RING_LIST_PATH)
        << "<Ring><DisplayName>Bells</DisplayName><FileName>bells.raw</FileName></Ring>";
    loadRingLists();  // at start-up, on the main loop
    // Builds a four-word message (event class, 2, code, 1) and passes it to eventHandler as the
    // hub thread would.
    auto event = [](int eventClass, int code) {
        int32_t words[4] = {eventClass, 2, code, 1};
        eventHandler(reinterpret_cast<EvqMsg*>(words));
    };
    char name[RING_NAME_LEN];
    together(
        [&] {
            for (int i = 0; i < 200; ++i) event(64, 14);
        },  // configuration changed
        [&] {
            for (int i = 0; i < 200; ++i) {
                // The reload happens here on the main-loop side, and only when a configuration
                // event has asked for it; the name must read as "Bells" at every step.
                reloadRingListsIfAsked();
                EXPECT_STREQ(ringName(1, name), "Bells");
            }
        });
    // Takes up any request made after the main-loop side finished its loop.
    reloadRingListsIfAsked();
    EXPECT_STREQ(ringName(1, name), "Bells");
    together(
        [&] {
            for (int i = 0; i < 50; ++i) event(32, i % 2);
        },  // headset in and out
        [] {
            for (int i = 0; i < 50; ++i) restorePath();
        });
    // RenderInit must run before IdleFlash draws.
    RenderInit();
    together(
        [] {
            for (int i = 0; i < 20; ++i) keyHandler(1 << 4, kKeyEventDown);
        },
        [] { IdleFlash("highlight_settings.png"); });
    // Drains what the twenty key downs posted, so later tests start with an empty queue.
    std::vector<Posted> drained;
    collect(drained, 0);
}

// heldKeysIdle clears the tracker. heldKeyTrack(35, key) records a press, and heldKeyTrack(0, 0)
// is one tick that returns that tick's action. Pound held gives 2 on the second tick and on-hook
// gives 1 on the third. Star and 1 held together give 3, then 4 on the next tick. A release (34),
// another event (36) or key 5 leaves nothing. isMappedKey accepts 28 with 35 and 0 with 34, but
// rejects 30 and event 36.
TEST(HeldKeys, ThresholdsAndOrder) {
    heldKeysIdle();
    auto ticks = [](int n) {
        std::vector<int> actions;
        for (int i = 0; i < n; ++i) actions.push_back(heldKeyTrack(0, 0));
        return actions;
    };
    heldKeyTrack(35, kKeyPound);
    EXPECT_EQ(ticks(3), (std::vector<int>{0, 2, 0}));
    heldKeyTrack(35, kKeyOnhook);
    EXPECT_EQ(ticks(4), (std::vector<int>{0, 0, 1, 0}));
    // Two keys held: the earlier row first, the later on the next tick.
    heldKeyTrack(35, kKeyStar);
    heldKeyTrack(35, 1);
    EXPECT_EQ(ticks(4), (std::vector<int>{0, 3, 4, 0}));
    // Released early, or another key or event: nothing.
    heldKeyTrack(35, kKeyPound);
    ticks(1);
    heldKeyTrack(34, kKeyPound);
    heldKeyTrack(36, kKeyStar);
    heldKeyTrack(35, 5);
    EXPECT_EQ(ticks(3), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(isMappedKey(35, 28));
    EXPECT_TRUE(isMappedKey(34, 0));
    EXPECT_FALSE(isMappedKey(35, 30));
    EXPECT_FALSE(isMappedKey(36, 5));
}

}  // namespace
