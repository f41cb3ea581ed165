// Battery filter, levels, timer and charging current in virtual time (one
// call a second), the event-hub callback as one table, and the charging
// loop's pictures, against the device simulator and the audio, hub and gui
// pipes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "gui_env.h"
#include "handset/evhub.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "power/power.h"
#include "settings/settings_cache.h"
#include "testkit.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

const std::string kSelf = program_invocation_short_name;

std::string logged(int severity, const std::string& text) {
    return std::to_string(severity) + " " + kSelf + ": " + text;
}

using testkit::DevsimProcess;

// Everything a pipe received, one text a record.
std::vector<std::string> drain(int fd, std::string (*show)(const EvqMsg&)) {
    std::vector<std::string> out;
    EvqMsg* msg = nullptr;
    while (fifoRead(fd, &msg, 0) == 0 && msg != nullptr) {
        out.push_back(show(*msg));
        evqMsgFree(msg);
        msg = nullptr;
    }
    return out;
}

std::string words(const EvqMsg& m, int from) {
    std::string s;
    for (int i = from; i < m.nwords; ++i) s += " " + std::to_string(m.data[i]);
    return s;
}

// Audio requests: "led a b c d", "tone PATH", or the named event's code.
std::string audioText(const EvqMsg& m) {
    if (m.id == AUD_CODE_LED) return "led" + words(m, 0);
    if (m.id == AUD_CODE_PLAY_TONE_FILE)
        return std::string("tone ") + (reinterpret_cast<const char*>(m.data) + 1);
    return "event " + std::to_string(m.id);
}
// Hub events: "class c: words".
std::string hubText(const EvqMsg& m) {
    return "class " + std::to_string(m.id) + ":" + words(m, 0);
}
// Gui records: "65", or "63 id text" for a status prompt.
std::string guiText(const EvqMsg& m) {
    if (m.id != 63) return std::to_string(m.id);
    StatusPromptMsg p;
    std::memcpy(&p, m.data, sizeof p);
    return "63 " + std::to_string(p.promptId) + " " + std::to_string(p.timeout) + " " +
           std::string(p.text, strnlen(p.text, sizeof p.text));
}

std::vector<int> sleeps;

class Power : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_TRUE(devsim_.ready());
        ASSERT_TRUE(area_.created());
        ASSERT_EQ(initGEvhubVarStruct(), 1);
        ASSERT_EQ(initGVCMPVarStruct(), 1);
        loadEnglishPhrases();
        audio_ = fifoCreate(AUD_QUEUE_PATH, 0);
        hub_ = fifoCreate(EVHUB_QUEUE_PATH, 0);
        ASSERT_GE(audio_, 0);
        ASSERT_GE(hub_, 0);
        ASSERT_EQ(createGuiQueue(), 0);
        batteryReset();
        chargingLoopReset();
        batteryOffset = 0;
        lcdState = 0;
        inChargingMode = false;
        sleeps.clear();
        powerSleepMs = [](int ms) { sleeps.push_back(ms); };
        setCurrentCallState(2);
        setBatteryLevel(9);  // none known yet
    }
    void TearDown() override {
        closeGuiQueue();
        fifoClose(audio_);
        fifoClose(hub_);
        rmGVCMPVarStruct();
        rmGEvhubVarStruct();
    }

    static void script(const std::string& line) {
        ASSERT_EQ(DevsimProcess::script(line), "ok") << line;
    }
    static void onCharger(int status) {
        script("set gpio 1");
        script("set charging " + std::to_string(status));
    }
    // A reading as the audio server would send it while the display is on.
    static int feed(int value) {
        int32_t v = value - 20;
        const int r = filterBatteryReading(v);
        setBatteryLevelFromReading(v);
        return r;
    }
    // Six readings of value: through the initial state.
    static void settle(int value) {
        for (int i = 0; i < 6; ++i) feed(value);
    }
    std::vector<std::string> audio() { return drain(audio_, audioText); }
    std::vector<std::string> hub() { return drain(hub_, hubText); }
    std::vector<std::string> gui() { return drain(guiFifo, guiText); }
    int readingsRequested() {
        int n = 0;
        for (const auto& a : audio()) n += a == "event 80";  // AUD_GetBatteryLevel
        return n;
    }

    DevsimProcess devsim_;
    guitest::GuiArea area_;
    int audio_ = -1;
    int hub_ = -1;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(Power, LowInitialReadingsShutTheHandsetDown) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(feed(54600), 0);
    EXPECT_TRUE(gui().empty());
    EXPECT_EQ(feed(54600), 0);
    EXPECT_EQ(gui(), std::vector<std::string>({"63 458754 5 Low battery..shutting down!"}));
    EXPECT_TRUE(contains(audio(), "tone /audio/LowBattery.raw"));
    EXPECT_EQ(sleeps, std::vector<int>{2000});
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Shutdown in Init State by low battery!")));
    EXPECT_TRUE(testkit::waitForLogContaining("Sending shutdown event to Init"));
    EXPECT_EQ(testkit::readFile(kBatLowStampPath).size(), 20u);
    EXPECT_EQ(batteryView().state, kBatInit);
}

TEST_F(Power, OutOfRangeAndJumpsAreRejected) {
    // Before the first readings are averaged there is no filtered value to
    // carry: the level stays where it was.
    setBatteryLevel(3);
    batteryReading(56900 - 20);
    EXPECT_EQ(getBatteryLevel(), 3);
    EXPECT_TRUE(hub().empty());

    settle(55600);
    ASSERT_EQ(batteryView().state, kBatNormal);
    EXPECT_EQ(batteryView().filteredValue, 55600);
    struct Case {
        int reading, result, value;
    } cases[] = {
        {56900, -1, 55600},                      // out of range
        {53700, -1, 55600}, {56500, -1, 55600},  // 900 above
        {56400, 0, 55800},                       // 800 above: taken, a quarter of the way
        {55000, 0, 55600},                       // 800 below the new value
    };
    for (const auto& c : cases) {
        int32_t v = c.reading - 20;
        EXPECT_EQ(filterBatteryReading(v), c.result) << c.reading;
        EXPECT_EQ(v, c.value) << c.reading;
    }
    EXPECT_TRUE(testkit::waitForLogLine(logged(7, "**** err bat:56900")));
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "**** err bat[56500:55600:900]")));
    // A raw word near the end of its range is out of range, not overflowed.
    int32_t huge = INT32_MAX - 5;
    EXPECT_EQ(filterBatteryReading(huge), -1);
    EXPECT_EQ(huge, 55600);
}

TEST_F(Power, LevelsMoveByTheTableAndArePostedOncePerChange) {
    struct Case {
        int stored;
        bool charger;
        int value;
        int level;
    } cases[] = {
        {2, false, 55510, 3}, {2, false, 55240, 1}, {2, false, 55300, 2},  {0, false, 56700, 5},
        {5, false, 53800, 0}, {6, false, 55000, 5}, {-1, false, 55000, 5}, {2, true, 55510, 2},
        {2, true, 55760, 3},  {3, true, 55640, 2},
    };
    for (const auto& c : cases) {
        script(c.charger ? "set gpio 1" : "set gpio 0");
        if (c.stored < 0)
            rmGEvhubVarStruct();  // unreadable
        else
            setBatteryLevel(c.stored);
        hub();
        setBatteryLevelFromReading(c.value);
        if (c.stored < 0) {
            ASSERT_EQ(initGEvhubVarStruct(), 1);
            continue;
        }
        EXPECT_EQ(getBatteryLevel(), c.level) << c.stored << " " << c.value;
        const auto posted = hub();
        const std::vector<std::string> want =
            c.level == c.stored
                ? std::vector<std::string>{}
                : std::vector<std::string>{"class 2: " + std::to_string(c.level) + " 1"};
        EXPECT_EQ(posted, want) << c.stored << " " << c.value;
    }
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "|->recvBatteryLevel[cbv:55000, cbl:5, sbl:6]")));
}

TEST_F(Power, ChargingCurrentThroughRequests38And39) {
    setChargingMode(1);
    EXPECT_EQ(DevsimProcess::script("get tps38"), "1");
    EXPECT_EQ(DevsimProcess::script("get tps39"), "1");
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "**** set 1A/AC mode")));
    script("set tps38 7");
    setChargingMode(1);  // already on: nothing written
    EXPECT_EQ(DevsimProcess::script("get tps38"), "7");
    setChargingMode(0);
    EXPECT_EQ(DevsimProcess::script("get tps38"), "0");
    EXPECT_EQ(DevsimProcess::script("get tps39"), "0");
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "**** set 500mA/AC mode")));
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "setchargingmode[0:1]")));
    // After the charging time-out's 500 mA the filter asks for 1 A again
    // (without writing): the next request for 1 A reaches the charger.
    onCharger(7);
    settle(55000);
    feed(55000);
    EXPECT_EQ(batteryView().chargingMode, 1);
    setChargingMode(1);
    EXPECT_EQ(DevsimProcess::script("get tps38"), "1");
    EXPECT_EQ(DevsimProcess::script("get tps39"), "1");
}

TEST_F(Power, TimerReadsAtTheLevelsPace) {
    // Seconds between readings by level, on battery and while charging.
    struct Case {
        int level;
        int status;  // 0: on battery
        int seconds;
    } cases[] = {{0, 0, 60}, {2, 0, 300}, {3, 0, 600}, {4, 0, 1200}, {5, 0, 1200},
                 {9, 0, 60}, {2, 7, 120}, {4, 7, 240}, {1, 7, 60}};
    for (const auto& c : cases) {
        batteryReset();
        if (c.status)
            onCharger(c.status);
        else
            script("set gpio 0");
        settle(55600);
        setBatteryLevel(c.level);
        audio();
        batteryTimer();  // the state changed: a reading at once
        EXPECT_EQ(readingsRequested(), 1) << c.level;
        for (int s = 1; s < c.seconds; ++s) batteryTimer();
        EXPECT_EQ(readingsRequested(), 0) << c.level;
        batteryTimer();
        EXPECT_EQ(readingsRequested(), 1) << c.level << " " << c.status;
        EXPECT_TRUE(batteryView().readingAllowed);
    }
    // The initial state reads every second, and asks nobody else to.
    batteryReset();
    audio();
    for (int s = 0; s < 5; ++s) batteryTimer();
    EXPECT_EQ(readingsRequested(), 5);
    requestBatteryReading();
    EXPECT_EQ(readingsRequested(), 0);
}

TEST_F(Power, TenthCheckAtLevelOneAlerts) {
    script("set gpio 0");
    settle(55600);
    setBatteryLevel(1);
    for (int check = 1; check <= 10; ++check) {
        batteryTimer();
        for (int s = 1; s < 60; ++s) batteryTimer();
        if (check < 10) {
            EXPECT_TRUE(gui().empty()) << check;
        }
    }
    EXPECT_EQ(gui(), std::vector<std::string>{"63 458754 5 Battery Low!"});
    EXPECT_TRUE(contains(audio(), "tone /audio/LowBattery.raw"));
    EXPECT_EQ(batteryView().levelOneChecks, 0);
}

TEST_F(Power, LowStateAlertsThenShutsDown) {
    script("set gpio 0");
    settle(55100);
    feed(54900);  // filtered 55050: still normal
    ASSERT_EQ(batteryView().state, kBatNormal);
    feed(54600);  // filtered 54937
    ASSERT_EQ(batteryView().state, kBatLow);
    gui();
    audio();
    // Ten low samples (no call): an alert at every even count, then shutdown.
    int alerts = 0;
    for (int i = 1; i <= 9; ++i) {
        feed(54600);
        for (const auto& g : gui()) alerts += g == "63 458754 5 Battery Low!";
    }
    EXPECT_EQ(alerts, 4);
    EXPECT_TRUE(sleeps.empty());
    feed(54600);
    EXPECT_EQ(gui(), std::vector<std::string>(
                         {"63 458754 5 Low battery..shutting down!", "63 458754 5 Battery Low!"}));
    EXPECT_EQ(sleeps, std::vector<int>{2000});
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Play Shutdown Alert Tone")));
    // A failed shutdown starts a new window; samples never run past it.
    for (int i = 0; i < 25; ++i) feed(54600);
    EXPECT_EQ(sleeps.size(), 3u);
    // The charger ends the low state.
    script("set gpio 1");
    feed(54600);
    EXPECT_EQ(batteryView().state, kBatNormal);
}

TEST_F(Power, SlowChargeDropsTo500mAOnAFullBattery) {
    onCharger(7);
    settle(56300);
    feed(56300);
    EXPECT_EQ(batteryView().state, kBatSlowCharge);
    EXPECT_EQ(batteryView().chargingMode, 1);
    for (int i = 0; i < 10; ++i) feed(56300);
    EXPECT_EQ(batteryView().state, kBatNormal);
    EXPECT_EQ(batteryView().chargingMode, 0);
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "**** BAT > 4.1V switch to 500mA/AC mode")));
    feed(56300);  // the full set stays pending: 500 mA until the charger goes
    EXPECT_EQ(batteryView().chargingMode, 0);
    script("set gpio 0");
    feed(56300);
    EXPECT_EQ(batteryView().chargingMode, 1);
    // A charger fault that clears restarts the filter.
    onCharger(8);
    feed(56300);
    script("set charging 7");
    feed(56300);
    EXPECT_EQ(batteryView().state, kBatInit);
}

// The seconds since the epoch that coreutils' date reads in a line, or -1.
long long dateSeconds(const std::string& line) {
    const std::string cmd = "date -d '" + line + "' +%s";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    long long seconds = -1;
    if (fscanf(p, "%lld", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds;
}

TEST_F(Power, TimestampsAppendAndRestartWhenLong) {
    const char* path = "/tmp/stamp";
    unlink(path);
    const time_t before = time(nullptr);
    const mode_t mask = umask(022);  // the handset's, whatever the test's
    writeTimestamp(path);
    writeTimestamp(path);
    umask(mask);
    const time_t after = time(nullptr);
    const std::string lines = testkit::readFile(path);
    ASSERT_EQ(lines.size(), 40u);
    for (const std::string& line : {lines.substr(0, 19), lines.substr(20, 19)}) {
        const long long at = dateSeconds(line);
        EXPECT_GE(at, before) << line;
        EXPECT_LE(at, after) << line;
    }
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    guitest::writeFile(path, std::string(2100, 'x'));
    writeTimestamp(path);
    const std::string text = testkit::readFile(path);
    ASSERT_EQ(text.size(), 20u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text.back(), '\n');
}

// ---- the charging loop's pictures ----

// The screen after the loop's second, against what drawing `name` at (x, y)
// on the charging background gives.
bool shows(const char* name, int x, int y) {
    const std::vector<uint16_t> shown(planeBuffer, planeBuffer + kScreenWidth * kScreenHeight);
    fillScreen(kChargingBackground);
    drawImageFile(name, x, y, kChargingBackground);
    return std::equal(shown.begin(), shown.end(), planeBuffer);
}

TEST_F(Power, ChargingPicturesAndTheTwoHourTimeOut) {
    openFrameBuffer();
    onCharger(7);
    setBatteryLevel(2);
    setChargingMode(1);
    std::vector<int> frames;
    for (int s = 0; s < 5; ++s) {
        fillScreen(kChargingBackground);
        chargingSecond();
        const std::vector<uint16_t> shown(planeBuffer, planeBuffer + kScreenWidth * kScreenHeight);
        int found = -1;
        for (int n = 0; n <= 4; ++n) {
            std::copy(shown.begin(), shown.end(), planeBuffer);
            if (shows(("bigcharging_" + std::to_string(n) + ".png").c_str(), 66, 63)) found = n;
        }
        frames.push_back(found);
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 1}));
    EXPECT_TRUE(contains(audio(), "led 2 1 0 0"));

    // A fault shows its picture once, then charging clears it away.
    script("set charging 8");
    chargingSecond();
    EXPECT_TRUE(shows("bigcharging_bad.png", 56, 54));
    fillScreen(0);
    chargingSecond();
    EXPECT_TRUE(std::all_of(planeBuffer, planeBuffer + kScreenWidth * kScreenHeight,
                            [](uint16_t p) { return p == 0; }));  // drawn once only
    EXPECT_TRUE(contains(audio(), "led 2 0 2 0"));
    script("set charging 7");
    chargingSecond();  // frame 2 on a cleared screen
    EXPECT_TRUE(shows("bigcharging_2.png", 66, 63));

    // Two hours of charging in all drop the current to 500 mA.
    for (int s = 6; s < 7200; ++s) {
        chargingSecond();
        if (s % 500 == 0) audio();
    }
    EXPECT_EQ(DevsimProcess::script("get tps38"), "1");
    chargingSecond();
    EXPECT_EQ(DevsimProcess::script("get tps38"), "0");
    EXPECT_TRUE(testkit::waitForLogLine(logged(3, "charging mode timeout:7201")));

    // Charged: logged and stamped once, the tone once after charging.
    unlink(kBatFullStampPath);
    audio();
    script("set charging 2");
    for (int s = 0; s < 3; ++s) chargingSecond();
    EXPECT_TRUE(shows("bigcharging_4.png", 66, 63));
    EXPECT_EQ(testkit::readFile(kBatFullStampPath).size(), 20u);
    const auto heard = audio();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "tone /audio/LowBattery.raw"), 1);

    // A new charging period starts afresh: charged again, it is noted again.
    unlink(kBatFullStampPath);
    enterChargingMode();
    chargingSecond();
    EXPECT_EQ(testkit::readFile(kBatFullStampPath).size(), 20u);
}

// ---- the event-hub callback ----

struct EventCase {
    int eventClass, code, initReport;
    bool charging;      // charging mode
    const char* log;    // null: none expected
    int promptId;       // 0: no prompt
    const char* text;   // prompt text
    int refreshes;      // REFRESH_MSG records
    const char* audio;  // the audio requests, joined by ", "
};

const EventCase kEventCases[] = {
    {1, 1, 0, false, "AC Connected:0", 0x70001, "AC connected!", 1, ""},
    {1, 0, 1, false, "AC Disconnected:1", 0, nullptr, 1, ""},
    {1, 7, 0, false, "AC Wrong State", 0, nullptr, 0, ""},
    {4, 0, 1, false, "Charging State", 0x70003, "Battery charger started!", 1, "led 2 1 0 0"},
    {4, 2, 0, false, "Charging Failure", 0x70003, "Battery charger stopped!", 1, "led 2 0 2 0"},
    {4, 5, 0, false, "Fully Charged", 0x70003, "Charge complete!", 1,
     "tone /audio/FullBattery.raw, led 2 1 1 0"},
    {4, 4, 0, false, "Charging Wrong State", 0, nullptr, 0, "led 2 0 2 0"},
    {4, 0, 0, true, nullptr, 0, nullptr, 0, ""},
    {4, 5, 0, true, nullptr, 0, nullptr, 0, "event 100"},
    {8, 2, 0, false, "USB Connected:0", 0x70004, "USB connected!", 1, ""},
    {8, 3, 0, false, "USB Disconnected0", 0x70004, "USB disconnected!", 1, ""},
    {8, 9, 0, false, "USB Wrong State", 0, nullptr, 0, ""},
    {16, 0, 0, false, "Docking Attached:0", 0x70005, "Docking connected!", 1, "event 4"},
    {16, 1, 0, false, "Docking deAttached:0", 0x70005, "Docking disconnected!", 1, "event 2"},
    {16, 2, 0, false, "Docking Wrong State", 0, nullptr, 0, ""},
    {32, 1, 1, false, "Headset Pluggin:1", 0, nullptr, 2, "event 3"},
    {32, 0, 0, true, "Headset Removal:0", 0x70006, "Headset disconnected!", 2, "event 2"},
    {32, 3, 0, false, "Headset Wrong State", 0, nullptr, 0, ""},
    {64, 7, 0, false, nullptr, 0, nullptr, 0, ""},
    {64, 14, 0, false, nullptr, 0, nullptr, 0, ""},
    {64, 3, 0, false, nullptr, 0, nullptr, 0, ""},
};

// The main loop's first start with the charger connected sets the status LED
// through the audio server, as charging mode does.
TEST_F(Power, FirstStartOnTheChargerSetsTheLed) {
    const struct {
        int status;
        const char* led;
    } cases[] = {{7, "led 2 1 0 0"}, {2, "led 2 1 1 0"}, {8, "led 2 0 2 0"}};
    for (const auto& c : cases) {
        onCharger(c.status);
        audio();
        mainLoopFirstStart();
        tickDisable(kRecSecondTick);  // its tick thread: the tests give no ticks
        EXPECT_TRUE(contains(audio(), c.led)) << c.status;
    }
    gui();
}

TEST_F(Power, EventHandlerTable) {
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(std::to_string(c.eventClass) + "/" + std::to_string(c.code));
        inChargingMode = c.charging;
        const size_t logBefore = testkit::logLines().size();
        int32_t buf[4] = {c.eventClass, 2, c.code, c.initReport};
        eventHandler(reinterpret_cast<EvqMsg*>(buf));
        int refreshes = 0;
        std::vector<std::string> prompts;
        for (const auto& g : gui()) {
            if (g == "65")
                ++refreshes;
            else
                prompts.push_back(g);
        }
        EXPECT_EQ(refreshes, c.refreshes);
        const std::vector<std::string> want =
            c.promptId == 0
                ? std::vector<std::string>{}
                : std::vector<std::string>{"63 " + std::to_string(c.promptId) + " 3 " + c.text};
        EXPECT_EQ(prompts, want);
        std::string heard;
        for (const auto& a : audio())
            if (a != "event 80") heard += (heard.empty() ? "" : ", ") + a;
        EXPECT_EQ(heard, c.audio);
        if (c.log != nullptr) {
            EXPECT_TRUE(testkit::waitForLogLine(logged(6, c.log)));
        }
        // Nothing of the table is logged for events it does not act on.
        if (c.log == nullptr) {
            testkit::waitForLogContaining("never", std::chrono::milliseconds(50));
            const auto lines = testkit::logLines();
            for (size_t i = logBefore; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].find(kSelf + ": eventHandler"), std::string::npos) << lines[i];
        }
    }
    inChargingMode = false;
}

TEST_F(Power, EventHandlerStateAndShortEvents) {
    int32_t headsetIn1[] = {32, 2, 1, 0};
    eventHandler(reinterpret_cast<EvqMsg*>(headsetIn1));
    EXPECT_TRUE(headsetIn);
    int32_t dock0[] = {16, 2, 0, 0};
    eventHandler(reinterpret_cast<EvqMsg*>(dock0));
    EXPECT_TRUE(docked);
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/TPS request 21 [0 0 0 0]"));
    // A charge completing during a call plays no tone but stamps the file.
    unlink(kBatFullStampPath);
    setCurrentCallState(3);
    int32_t full[] = {4, 2, 5, 0};
    eventHandler(reinterpret_cast<EvqMsg*>(full));
    const auto heard = audio();
    EXPECT_FALSE(contains(heard, "tone /audio/FullBattery.raw"));
    EXPECT_TRUE(contains(heard, "led 2 1 1 0"));
    EXPECT_EQ(testkit::readFile(kBatFullStampPath).size(), 20u);
    // Without the flag word: no initial report, so the prompt shows.
    gui();
    int32_t shortEvent[] = {32, 1, 0};
    eventHandler(reinterpret_cast<EvqMsg*>(shortEvent));
    EXPECT_FALSE(headsetIn);
    EXPECT_TRUE(contains(gui(), "63 458758 3 Headset disconnected!"));
    int32_t empty[] = {32, 0};
    eventHandler(reinterpret_cast<EvqMsg*>(empty));
    EXPECT_TRUE(gui().empty());
}

}  // namespace
