// Battery readings: the filter with its four states, the level table, the
// charging current, the battery timer, low-battery alerts and the time-stamp
// files.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "handset/audio.h"
#include "handset/cfgstore.h"
#include "handset/cxx/unique_fd.h"
#include "handset/device.h"
#include "handset/evhub.h"
#include "handset/guimsg.h"
#include "handset/initclient.h"
#include "handset/oshelpers.h"
#include "handset/phrases.h"
#include "handset/status.h"
#include "keypad/keypad.h"
#include "power.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

// Adjusted readings outside this inclusive range are rejected before any state sees them: the
// caller gets the last filtered value and -1.
constexpr int kMinReading = 53701;
constexpr int kMaxReading = 56799;
// Added to each raw reading while lcdState is 0, before the range check.
constexpr int kDisplayOnAdjust = 20;
// Once the first average exists, a reading more than this far from the filtered value in either
// direction is rejected: with 55000 filtered, 55801 is refused and 55800 is taken.
constexpr int kMaxJump = 800;
// Readings averaged in the init state; the sixth one decides between shutdown and the normal
// state.
constexpr int kInitSamples = 6;
constexpr int kSlowSamples = 10;
constexpr int kLowSamplesMax = 10;
// Low-state window while getStatusInfo reports activity; otherwise the window is kLowSamplesMax.
constexpr int kLowWindowBusy = 4;
// Without a charger, an init average at or below this shuts the handset down.
constexpr int kInitShutdownLimit = 54699;
constexpr int kLowEnterLimit = 54999;
// In the low state, a filtered sample at or below this counts toward shutdown.
constexpr int kLowSampleLimit = 55040;
// With the charger reporting charging, the normal state moves to slow charge once the filtered
// value exceeds this.
constexpr int kSlowChargeEnter = 56000;
// A slow-charge sample above this counts as high; more than half of ten high drops the charging
// value to 0.
constexpr int kSlowChargeHigh = 55959;
constexpr int kMaxLevel = 5;
constexpr int kTpsChargeMode1 = 38;
constexpr int kTpsChargeMode2 = 39;
constexpr int kBatteryPromptId = 0x70002;
constexpr int kBatteryPromptSeconds = 5;
constexpr int kPhraseShuttingDown = 5829;  // "Low battery..shutting down!"
constexpr int kPhraseBatteryLow = 5894;    // "Battery Low!"
// Consecutive timer checks at level 1 on battery before lowBatteryAlert repeats; the counter
// resets after the alert.
constexpr int kLevelOneAlertChecks = 10;
// A stamp file smaller than this is appended to; one this size or larger is truncated first.
constexpr int kStampLimit = 2048;
constexpr int kShutdownPauseMs = 2000;  // NU_Sleep (200)

// One row per boundary k = 1..6 between level k - 1 and level k.
struct LevelBoundary {
    // A level rises past boundary k when a reading exceeds the up value and falls back when it
    // drops below the down value, so the gap keeps a reading near one edge from flipping the
    // level. The charger columns apply while one is connected.
    int downBattery, upBattery, downCharger, upCharger;
    int minutesBattery, minutesCharging;  // between readings at level k - 1
};
// Row 6 lets level 5 test for a rise: stepping to 6 stops the loop and is clamped back to 5. Row
// level + 1 also gives the timer's interval for that level.
constexpr std::array<LevelBoundary, 7> kBoundaries{{
    {0, 0, 0, 0, 0, 0},  // no boundary 0
    {55100, 55180, 55225, 55300, 1, 1},
    {55250, 55320, 55450, 55550, 1, 1},
    {55400, 55500, 55650, 55750, 5, 2},
    {55700, 55800, 55850, 55950, 10, 2},
    {55900, 56000, 56050, 56150, 20, 4},
    {56400, 56600, 56400, 56600, 20, 4},
}};

// Filter and timer state: the record loop's (or the charging loop's).
struct Filter {
    int state = kBatInit;
    // Stays 0 until the init average is taken; batteryReading treats 0 as no value yet.
    int filteredValue = 0;
    // Updated only while a charger is connected, so it may hold the status from the last time one
    // was.
    int lastChargingStatus = -1;
    std::array<int, kInitSamples> initSamples{};
    int initCount = 0;
    // A slowCount of 10 is kept after a high set; only loss of the charger or a new init clears
    // it.
    std::array<int, kSlowSamples> slowSamples{};
    int slowCount = 0;
    std::array<int, kLowSamplesMax> lowSamples{};
    int lowCount = 0;
    int lowWindow = 0;  // 0: not chosen yet this low period
    // Battery timer.
    int countdown = 0;
    int levelOneChecks = 0;
    // The state seen by the previous batteryTimer call; a difference makes the timer request a
    // reading at once.
    int lastSeenState = kBatInit;
};
Filter filter;
// Written by the timer and read by requestBatteryReading on other threads; true only while the
// filter was normal at the last tick.
std::atomic<bool> readingAllowed{false};

// Allocated once and never deleted, so the lock stays usable even for calls made during static
// destruction.
std::mutex& chargingModeLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
int chargingMode = 0;  // under chargingModeLock
// What the charger was last given (under chargingModeLock): the filter moves
// chargingMode without writing the device, so a request is written whenever
// it differs from this, not from chargingMode.
int deviceChargingMode = 0;

// Works in whole tens of milliseconds: anything under 10 ms sleeps for 0.
void defaultSleep(int ms) {
    NU_Sleep(ms / 10);
}

// Only a return of exactly 1 counts as connected.
bool chargerConnected() {
    return IsBatteryChargerConeccted() == 1;
}

void wakeDisplayIfDimmed() {
    if (lcdState != 0) setLcdState(0);
}

// Shared by the low state and the level-one timer check: wakes the display, shows the battery-low
// prompt and starts the alert tone.
void lowBatteryAlert() {
    wakeDisplayIfDimmed();
    batteryPrompt(false);
    syslog(LOG_INFO, "Play LowBattery Alert Tone\n");
    AUD_LowBattery_Start();
}

// The stamp is written and the pause taken before init is asked to shut down.
void shutDownForLowBattery() {
    AUD_LowBattery_Start();
    writeTimestamp(kBatLowStampPath);
    powerSleepMs(kShutdownPauseMs);
    SendShutdownEventToInit();
}

// Moves only the variable; the charger itself changes on the next setChargingMode call whose value
// differs from deviceChargingMode.
void setChargingModeValue(int value) {
    std::lock_guard hold(chargingModeLock());
    chargingMode = value;
}

// Example: six samples summing to 327900 average 54650; without a charger that is at or below
// 54699 and the handset shuts down, otherwise the filter turns normal with every sample count
// cleared.
void takeInitSample(int value) {
    Filter& f = filter;
    f.initSamples[f.initCount] = value;
    syslog(LOG_INFO, "**** Init bat[%d:%d]\n", f.initCount, value);
    if (++f.initCount < kInitSamples) return;
    int sum = 0;
    for (int s : f.initSamples) sum += s;
    f.filteredValue = sum / kInitSamples;
    if (!chargerConnected() && f.filteredValue <= kInitShutdownLimit) {
        wakeDisplayIfDimmed();
        batteryPrompt(true);
        syslog(LOG_INFO, "Shutdown in Init State by low battery!\n");
        // The state stays init, so if the shutdown does not take effect a fresh set of six is
        // gathered.
        f.initCount = 0;
        shutDownForLowBattery();
        return;
    }
    syslog(LOG_INFO, "Battery checking [init -> normal]\n");
    f.state = kBatNormal;
    f.initCount = f.slowCount = f.lowCount = 0;
    f.lowWindow = 0;
}

// With the charger connected only the variable moves; on battery, setChargingMode writes the
// charger when it last got 0.
void normalState(bool charger) {
    Filter& f = filter;
    if (charger) {
        if (f.lastChargingStatus == kStatusCharging) {
            // After a slow-charge set ends high, slowCount stays at 10, which blocks both the 1 A
            // value and re-entry to slow charge until the charger is removed or init runs again.
            if (f.slowCount <= kSlowSamples - 1) {
                setChargingModeValue(1);
                if (f.filteredValue > kSlowChargeEnter) f.state = kBatSlowCharge;
            }
        } else {
            syslog(LOG_INFO, "**** not in charging mode\n");
            setChargingModeValue(0);
        }
        return;
    }
    setChargingMode(1);
    f.slowCount = 0;
    // Compares the value just smoothed in filterBatteryReading.
    if (f.filteredValue <= kLowEnterLimit) f.state = kBatLow;
}

// Example: if six of ten samples exceed 55959, high is 6, above 5, so the value drops to 0 and the
// state turns normal; with only five high, the set is cleared and another ten are gathered.
void slowChargeState(bool charger, int value) {
    Filter& f = filter;
    if (!charger) {
        f.slowCount = 0;
        f.state = kBatNormal;
        return;
    }
    f.slowSamples[f.slowCount] = value;
    syslog(LOG_INFO, "**** slowchg bat [%d:%d]\n", f.slowCount, value);
    if (++f.slowCount < kSlowSamples) return;
    int high = 0;
    for (int s : f.slowSamples) high += s > kSlowChargeHigh;
    if (high > kSlowSamples / 2) {
        syslog(LOG_INFO, "**** BAT > 4.1V switch to 500mA/AC mode\n");
        setChargingModeValue(0);
        // The full set stays pending, so the normal state keeps 500 mA until
        // the charger goes.
        f.state = kBatNormal;
    } else {
        f.slowCount = 0;
    }
}

void lowState(bool charger, int value) {
    Filter& f = filter;
    if (charger) {
        f.lowCount = 0;
        f.lowWindow = 0;
        f.state = kBatNormal;
        return;
    }
    f.lowSamples[f.lowCount] = value;
    syslog(LOG_INFO, "**** shutdown bat [%d:%d]\n", f.lowCount, value);
    ++f.lowCount;
    // Re-checked on every sample until the window is kLowWindowBusy, so it can shrink from 10 to 4
    // within a low period but never grows back before lowWindow is cleared.
    if (f.lowWindow != kLowWindowBusy) {
        StatusInfo status{};
        getStatusInfo(&status);
        if (status.activity != 0) {
            syslog(LOG_INFO, "call_rtp_status:%d\n", status.activity);
            f.lowWindow = kLowWindowBusy;
        } else {
            f.lowWindow = kLowSamplesMax;
        }
    }
    // The window may shrink while samples are held: it is full once the
    // count reaches it, and the newest samples are the window's.
    if (f.lowCount >= f.lowWindow) {
        int low = 0;
        // Example: with 7 samples held when activity shrinks the window to 4, samples 3 to 6 are
        // counted and 3 of them must be at or below 55040.
        for (int i = f.lowCount - f.lowWindow; i < f.lowCount; ++i)
            low += f.lowSamples[i] <= kLowSampleLimit;
        if (low > f.lowWindow / 2) {
            wakeDisplayIfDimmed();
            batteryPrompt(true);
            syslog(LOG_INFO, "Play Shutdown Alert Tone\n");
            shutDownForLowBattery();
        }
        // Also after a shutdown request: should it fail, a new window starts
        // rather than samples running past the buffer.
        f.lowCount = 0;
    }
    // lowCount is the count after this sample, or 0 after a full window, so with a window of 10
    // the alert plays after samples 2, 4, 6, 8 and 10.
    if (f.lowCount % 2 == 0) lowBatteryAlert();
}

// The reading comes back later as record 67, which batteryReading handles.
void requestReading() {
    AUD_MT_GetBatteryLevel();
}

}  // namespace

void (*powerSleepMs)(int ms) = defaultSleep;

// tm_mon is zero-based and tm_year counts from 1900, hence the +1 and the % 100.
void logBatteryChecking(int priority, const char* format) {
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    syslog(priority, format, getBatteryLevel(), local.tm_mon + 1, local.tm_mday,
           local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
}

// In the init state filterBatteryReading returns 0 with the adjusted raw reading, so the level
// follows single unaveraged readings until the average exists.
void batteryReading(int32_t raw) {
    int32_t value = raw;
    // A rejected reading carries the last filtered value; before the first
    // readings are averaged there is none (0), and the level stays as it is.
    if (filterBatteryReading(value) != 0 && filter.filteredValue == 0) return;
    setBatteryLevelFromReading(value);
}

// Steps in order: offset the raw value, track the charger status, check the range, collect init
// samples, reject jumps, smooth, then run the state's step.
int filterBatteryReading(int32_t& reading) {
    Filter& f = filter;
    // The raw word comes from another process: adjusted without overflow,
    // an absurd one stays out of range.
    const int64_t adjusted =
        int64_t{reading} + (lcdState == 0 ? kDisplayOnAdjust : 0) + int64_t{batteryOffset};
    reading = int32_t(std::clamp<int64_t>(adjusted, INT32_MIN, INT32_MAX));
    syslog(LOG_INFO, "**** raw value:%d, offset:%d\n", reading, batteryOffset);

    const bool charger = chargerConnected();
    if (charger) {
        const int status = getChargingStatus();
        // A change from status 8 or 10 to charging or on battery restarts the six-sample average,
        // and this same reading becomes its first sample.
        if (status != f.lastChargingStatus &&
            (f.lastChargingStatus == 8 || f.lastChargingStatus == 10) &&
            (status == kStatusCharging || status == kStatusOnBattery)) {
            f.state = kBatInit;
            f.initCount = 0;
        }
        f.lastChargingStatus = status;
    }

    // An out-of-range reading is not counted as an init sample either.
    if (reading < kMinReading || reading > kMaxReading) {
        syslog(LOG_DEBUG, "**** err bat:%d\n", reading);
        reading = f.filteredValue;
        return -1;
    }
    if (f.state == kBatInit) {
        takeInitSample(reading);
        return 0;
    }
    const int jump = reading - f.filteredValue;
    if (jump > kMaxJump || jump < -kMaxJump) {
        syslog(LOG_INFO, "**** err bat[%d:%d:%d]\n", reading, f.filteredValue, jump);
        reading = f.filteredValue;
        return -1;
    }
    // Three parts old to one part new, truncated: 55000 filtered and 55400 read give 55100.
    f.filteredValue = (3 * f.filteredValue + reading) / 4;
    reading = f.filteredValue;
    // kBatInit never reaches here, because init readings return above.
    switch (f.state) {
        case kBatNormal:
            normalState(charger);
            break;
        case kBatSlowCharge:
            slowChargeState(charger, reading);
            break;
        case kBatLow:
            lowState(charger, reading);
            break;
        default:
            break;
    }
    return 0;
}

// Moves at most one level per pass and repeats until a pass changes nothing, so one reading can
// cross several boundaries. Example on battery: stored 1 and value 56000 pass 55320, 55500 and
// 55800 but not 56000, and the down check at 55700 fails, so the level becomes 4.
void setBatteryLevelFromReading(int value) {
    const int stored = getBatteryLevel();
    const bool charger = chargerConnected();
    // An unreadable level (-1) counts as none known yet, like one above 5.
    const bool known = stored >= 0 && stored <= kMaxLevel;
    int s = stored;
    while (known) {
        syslog(LOG_INFO, "**** saveBatteryLevel[%d:%d:%d]\n", s, value, charger);
        const LevelBoundary& up = kBoundaries[s + 1];
        const int before = s;
        if (value > (charger ? up.upCharger : up.upBattery)) {
            syslog(LOG_INFO, "**** batterylevelup:%d\n", s + 1);
            ++s;
        } else if (s > 0 &&
                   value < (charger ? kBoundaries[s].downCharger : kBoundaries[s].downBattery)) {
            syslog(LOG_INFO, "**** batteryleveldown:%d\n", s - 1);
            --s;
        }
        if (s == before || s > kMaxLevel) break;
    }
    // With no known level the result is 5 whatever the value; a step to 6 is clamped to 5.
    const int level = known ? std::min(s, kMaxLevel) : kMaxLevel;
    syslog(LOG_INFO, "|->recvBatteryLevel[cbv:%d, cbl:%d, sbl:%d]\n", value, level, stored);
    // Only a change is stored, sent to the event hub as a one-word event and shown in the status
    // icons.
    if (level == stored) return;
    syslog(LOG_INFO, "update battery level\n");
    setBatteryLevel(level);
    const int32_t word = level;
    sendEventToEvhub(EVHUB_EVENT_BATTERY_LEVEL, 1, &word, 1);
    updateStatusIcons();
}

// Any nonzero value becomes 1. Requests 38 and 39 both get the words {value, 0, 0, 0}, and only
// when the value differs from what the charger last got, so repeated calls write the charger once.
void setChargingMode(int on) {
    std::lock_guard hold(chargingModeLock());
    syslog(LOG_INFO, "setchargingmode[%d:%d]\n", on, chargingMode);
    const int value = on != 0 ? 1 : 0;
    chargingMode = value;
    if (value == deviceChargingMode) return;
    for (int request : {kTpsChargeMode1, kTpsChargeMode2}) {
        int32_t words[4] = {value, 0, 0, 0};
        tps_ioctl(request, words);
    }
    deviceChargingMode = value;
    syslog(LOG_INFO, chargingMode ? "**** set 1A/AC mode\n" : "**** set 500mA/AC mode\n");
}

// Called once a second. Outside the normal state, readings are requested every second in init and
// every 60 seconds in slow charge and low, and requestBatteryReading is shut off. In the normal
// state the interval comes from the level's row: level 3 on battery waits 10 minutes, and level 5
// while charging waits 4.
void batteryTimer() {
    Filter& f = filter;
    const bool forced = f.state != f.lastSeenState;
    if (forced) syslog(LOG_INFO, "**** batchkstate change<%d:%d>\n", f.lastSeenState, f.state);
    f.lastSeenState = f.state;

    if (f.state != kBatNormal) {
        readingAllowed = false;
        // The countdown starts at 0 after a reset, so the first call requests at once.
        if (!forced && --f.countdown > 0) return;
        // Indexed by state, which is never normal here, so the null entry is not used.
        static constexpr const char* kFormats[] = {
            "<-|init batimer BatteryChecking at %d/%d/%d %d:%d:%d \n",
            nullptr,
            "<-|slowchg batimer BatteryChecking at %d/%d/%d %d:%d:%d \n",
            "<-|shutdown batimer BatteryChecking at %d/%d/%d %d:%d:%d \n",
        };
        const time_t t = time(nullptr);
        tm local{};
        localtime_r(&t, &local);
        syslog(LOG_DEBUG, kFormats[f.state], local.tm_mon + 1, local.tm_mday, local.tm_year % 100,
               local.tm_hour, local.tm_min, local.tm_sec);
        requestReading();
        f.countdown = f.state == kBatInit ? 1 : 60;
        return;
    }

    readingAllowed = true;
    if (!forced && --f.countdown > 0) return;
    logBatteryChecking(LOG_DEBUG, "<-|battimer cbl:%d BatteryChecking at %d/%d/%d %d:%d:%d \n");
    requestReading();
    const int level = getBatteryLevel();
    // An unreadable level, or one above 5, falls back to 60 seconds.
    if (level < 0 || level > kMaxLevel) {
        f.countdown = 60;
    } else {
        const LevelBoundary& b = kBoundaries[level + 1];
        f.countdown =
            60 * (getChargingStatus() == kStatusCharging ? b.minutesCharging : b.minutesBattery);
    }
    syslog(LOG_INFO, "Next Battery Checking would be %d seconds later.[%d]\n", f.countdown, level);
    // Counted per request, not per second: at level 1 on battery the interval is 1 minute, so the
    // alert repeats about every 10 minutes.
    if (level == 1 && !chargerConnected()) {
        ++f.levelOneChecks;
        syslog(LOG_INFO, "Low Battery![%d]", f.levelOneChecks);
        if (f.levelOneChecks >= kLevelOneAlertChecks) {
            f.levelOneChecks = 0;
            lowBatteryAlert();
        }
    } else {
        f.levelOneChecks = 0;
    }
}

void requestBatteryReading() {
    if (readingAllowed) requestReading();
}

// The last byte is forced to a terminator after the lookup; an empty phrase shows nothing.
void batteryPrompt(bool shuttingDown) {
    char text[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(shuttingDown ? kPhraseShuttingDown : kPhraseBatteryLow, text);
    text[sizeof text - 1] = '\0';
    if (text[0] == '\0') return;
    SendStatusPromptMsgToGui(5, kBatteryPromptId, 1, kBatteryPromptSeconds, 0, text);
}

// Example: at 2040 bytes a 20-byte line is appended, giving 2060; the next write truncates, and
// the file starts again with one line.
void writeTimestamp(const char* path) {
    // A file that cannot be examined is started afresh, like one too long.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    struct stat st {};
    if (stat(path, &st) == 0)
        flags |= st.st_size < kStampLimit ? O_APPEND : O_TRUNC;
    else if (errno != ENOENT)
        flags |= O_TRUNC;
    handset::cxx::UniqueFd fd(open(path, flags, 0644));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "can't write %s: %m\n", path);
        return;
    }
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char line[32];
    // strftime returns 0 when the text does not fit, and then nothing is written.
    const size_t n = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S\n", &local);
    if (write(fd.get(), line, n) != static_cast<ssize_t>(n))
        syslog(LOG_ERR, "can't write %s: %m\n", path);
}

// Only chargingMode is read under its lock; the filter fields are read as they stand.
BatteryView batteryView() {
    std::lock_guard hold(chargingModeLock());
    return {filter.state,     filter.filteredValue, chargingMode,
            filter.countdown, readingAllowed,       filter.levelOneChecks};
}

// deviceChargingMode goes to 0 without writing the charger, so the next setChargingMode(1) writes
// both requests.
void batteryReset() {
    filter = Filter{};
    readingAllowed = false;
    std::lock_guard hold(chargingModeLock());
    chargingMode = deviceChargingMode = 0;
}
