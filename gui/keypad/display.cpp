// The display state (on, dimmed, off) and the held-key trackers.
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "handset/audio.h"
#include "handset/cfgstore.h"
#include "handset/device.h"
#include "handset/shmarea.h"
#include "handset/signalling.h"
#include "handset/sysinfo.h"
#include "keypad.h"
#include "power/power.h"
#include "settings/settings_cache.h"
#include "ui/modules.h"
#include "ui/shell.h"

// 0 while the display is on; 1 once dimmed, then one higher for each dimmed second that
// lcdDimSecond counts.
std::atomic<int> lcdState{0};
// Whether the keypad was locked when the last key woke the display; keyHandler sets it on each
// wake.
std::atomic<bool> keysLockedOnWake{false};

namespace {

constexpr int kKeyBacklight = 24;
constexpr int kBacklightAttempts = 10;
constexpr useconds_t kBacklightRetryUs = 100000;

// Allocated once and never destroyed, so the lock stays usable by threads still running while
// statics are torn down.
std::mutex& lcdLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// True only when applyLcdState(2) itself disabled the tenth tick, so waking re-enables the tick
// only in that case.
bool tenthTickSuspended = false;  // under lcdLock

// Up to ten attempts, 100 ms apart, with no pause after the last; the log shows the attempts left,
// e.g. 9 when the first one succeeds.
void keyBacklight(int on) {
    int left = kBacklightAttempts;
    while (left > 0) {
        --left;
        if (devicePowerCtrl(kKeyBacklight, on) == 0) break;
        if (left > 0) usleep(kBacklightRetryUs);
    }
    syslog(LOG_INFO, on ? "Key backlight on %d\n" : "Key backlight off %d\n", left);
}

void logScreenSaverOff() {
    logBatteryChecking(LOG_INFO,
                       "<-|screensaver[off] cbl[%d] BatteryChecking at %d/%d/%d %d:%d:%d \n");
}

// count is -1 while idle, 0 from the key's down record, and rises by one each tick; with threshold
// 3 the action comes on the third tick.
struct HeldKey {
    int key;
    int count;  // -1 idle
    int threshold;
    int action;
};
HeldKey heldKeys[] = {
    {kKeyOnhook, -1, 3, 1},  // power key
    {kKeyPound, -1, 2, 2},   // keypad lock
    {kKeyStar, -1, 2, 3},    // vibrate toggle
    {1, -1, 2, 4},           // voicemail
};

// Under lcdLock.
void applyLcdState(int state) {
    // Dimming sets lcdState to 1, the start of the count that lcdDimSecond advances.
    if (state == 1) {
        setLcdBrightness(-1);
        syslog(LOG_INFO, "->dim\n");
        SK_Notify_LCD_State_Change(0);
        lcdState = 1;
        requestBatteryReading();
    } else if (state == 2) {
        // On the charger only the key backlight goes off; otherwise the UI is marked inactive and
        // a running tenth tick is suspended.
        if (IsBatteryChargerConeccted() == 1) {
            keyBacklight(0);
        } else {
            setUIActiveStatus(0);
            if (tickEnabled(kRecTenthTick)) {
                tenthTickSuspended = true;
                tickDisable(kRecTenthTick);
            }
            syslog(LOG_INFO, "Turn off LCD\n");
        }
        requestBatteryReading();
    } else if (state == 0) {
        lastKeyTime = keyClockSeconds();
        syslog(LOG_INFO, "Turn on LCD %d\n", lcdState.load());
        // Switching on a display that is already on only refreshes lastKeyTime and the published
        // byte.
        if (lcdState != 0) {
            SK_Notify_LCD_State_Change(1);
            lcdState = 0;
            logScreenSaverOff();
            AUD_MT_GetBatteryLevel();
            setLcdBrightness(getStoredBrightness());
            requestBatteryReading();
            StatusInfo status{};
            getStatusInfo(&status);
            setUIActiveStatus(1);
            if (status.uiActive == 1) keyBacklight(1);
            if (tenthTickSuspended) {
                tenthTickSuspended = false;
                tickEnable(kRecTenthTick);
            }
        }
    }
    // The requested state is published, not lcdState, which keeps its dimmed count after the
    // display goes off.
    const uint8_t byte = static_cast<uint8_t>(state);
    setGGuiVarVal(SHM_KIND_BYTE, GGUI_KEY_BACKLIGHT, &byte);
}

}  // namespace

void setLcdState(int state) {
    // The lock covers the whole change, so calls from several threads do not interleave their
    // steps.
    std::lock_guard hold(lcdLock());
    applyLcdState(state);
}

bool lcdDimSecond(int offSecond) {
    std::lock_guard hold(lcdLock());
    if (lcdState == 0) return false;
    // Example with offSecond 30: lcdState climbs 2, 3, ... and at 30 the display goes off; later
    // calls pass 30, so it goes off only once.
    if (++lcdState == offSecond) applyLcdState(2);
    return true;
}

int heldKeyTrack(int event, int key) {
    // A down starts the row's count at 0 and an up makes it idle; both return 0.
    if (event == kRecKeyDown || event == kRecKeyUp) {
        for (HeldKey& row : heldKeys)
            if (row.key == key) row.count = event == kRecKeyDown ? 0 : -1;
        return 0;
    }
    if (event != 0) return 0;
    for (HeldKey& row : heldKeys) {
        if (row.count == -1) continue;
        // Only the first row to reach its threshold acts on a tick; rows after it are not advanced
        // until the next tick.
        if (++row.count >= row.threshold) {
            row.count = -1;
            return row.action;
        }
    }
    return 0;
}

// Stops every count, so no held action fires until a new key down.
void heldKeysIdle() {
    for (HeldKey& row : heldKeys) row.count = -1;
}
