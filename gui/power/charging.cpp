// The charging loop: owns the pipe and the screen while the handset is
// switched off on the charger, shows the charging pictures, and hands back to
// the record loop when the power key is held.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "handset/audio.h"
#include "handset/device.h"
#include "handset/fifo.h"
#include "keypad/keypad.h"
#include "power.h"
#include "prompts/prompt_queue.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

// Counted only in seconds whose status is charging; after 7200 of them (two hours) the current
// drops to 500 mA and the count restarts.
constexpr int kChargingTimeoutSeconds = 7200;
constexpr int kFrameX = 66, kFrameY = 63;
constexpr int kFaultX = 56, kFaultY = 54;
constexpr int kFullFrame = 4;
constexpr int kFrames = 5;
// Record id of a battery reading, handled here as in the record loop.
constexpr int kRecBatteryVoltage = 67;
constexpr int kHandBackPauseMs = 2000;

// The loop's picture state, kept across seconds.
struct Pictures {
    // -1 matches no status, so the first second after a reset counts as a change.
    int lastStatus = -1;
    int chargingSeconds = 0;
    int step = 0;
    bool faultShown = false;  // the fault picture is on screen
    // Set when the full stamp is written; chargingSecond clears it on any other status, so each
    // return to charged writes one stamp.
    bool fullLogged = false;
};
Pictures pictures;

// The fault picture sits at a different position from the frames, so the screen is refilled before
// a frame replaces it.
void showFrame(int frame) {
    if (pictures.faultShown) fillScreen(kChargingBackground);
    pictures.faultShown = false;
    const std::string name = "bigcharging_" + std::to_string(frame) + ".png";
    drawImageFile(name.c_str(), kFrameX, kFrameY, kChargingBackground);
}

// The first frame of the animation for the stored level.
int baseFrame() {
    const int level = getBatteryLevel();
    if (level >= 1 && level <= 4) return level - 1;
    if (level == 5) return 3;
    return 0;
}

// The animation cycles from the base frame up to frame 4: level 2 shows 1, 2, 3, 4, 1 and so on,
// and level 5 shows 3 and 4.
void charging() {
    if (++pictures.chargingSeconds > kChargingTimeoutSeconds) {
        syslog(LOG_ERR, "charging mode timeout:%d", pictures.chargingSeconds);
        setChargingMode(0);
        pictures.chargingSeconds = 0;
    }
    const int m = baseFrame();
    // The base may change between seconds, so the step is wrapped again first: step 3 with a new
    // base of 3 becomes 1, which is frame 4.
    pictures.step %= kFrames - m;
    showFrame(m + pictures.step);
    pictures.step = (pictures.step + 1) % (kFrames - m);
    LED_Set_Status_Color(2, 1, 0, 0);
}

// The tone and the display wake come only on the second when charged follows charging; the stamp
// comes once per stretch of charged status.
void charged() {
    if (!pictures.fullLogged) {
        pictures.fullLogged = true;
        syslog(LOG_INFO, "Fully Charged\n");
        writeTimestamp(kBatFullStampPath);
    }
    if (pictures.lastStatus == kStatusCharging) {
        AUD_LowBattery_Start();
        if (lcdState != 0) setLcdState(0);
    }
    showFrame(kFullFrame);
    LED_Set_Status_Color(2, 1, 1, 0);
}

void fault(bool firstSecond) {
    syslog(LOG_INFO, "Wrong Charging Mode\n");
    LED_Set_Status_Color(2, 0, 2, 0);
    // The LED is set every second, but the picture only when the status has just changed.
    if (!firstSecond) return;
    fillScreen(kChargingBackground);
    drawImageFile("bigcharging_bad.png", kFaultX, kFaultY, kChargingBackground);
    pictures.faultShown = true;
}

bool isKeyRecord(int code) {
    return code == kRecKeyDown || code == kRecKeyUp || code == kRecKeyRepeat;
}

// Handles one record; true when the power key was held long enough.
bool chargingRecord(const EvqMsg& msg) {
    if (msg.id == kRecSecondTick) {
        screenSaverCheck();
        batteryTimer();
        chargingSecond();
    } else if (msg.id == kRecBatteryVoltage && msg.nwords >= 1) {
        batteryReading(msg.data[0]);
    } else if (isKeyRecord(msg.id) && msg.nwords >= 2 && msg.data[1] == kKeyOnhook) {
        heldKeyTrack(msg.data[0], msg.data[1]);
        return heldKeyTrack(0, 0) == 1;
    }
    return false;
}

// inChargingMode is cleared before handOver, so the event handler stops swallowing charging events
// before the record loop runs.
void leaveChargingMode() {
    drawImageFile("startup.png", 0, 0, 0);
    inChargingMode = false;
    powerKeyPending = true;
    syslog(LOG_DEBUG, "AUD_Play_Tone_File - sysstart tone\n");
    AUD_Play_Tone_File("/audio/sysboot.raw", 2);
    powerSleepMs(kHandBackPauseMs);
    handOver(GuiLoop::charging);
}

}  // namespace

void showChargingStatus() {
    const int status = getChargingStatus();
    if (status == kStatusCharging) {
        LED_Set_Status_Color(2, 1, 0, 0);
        setChargingMode(1);
    } else if (status == kStatusCharged) {
        LED_Set_Status_Color(2, 1, 1, 0);
    } else {
        LED_Set_Status_Color(2, 0, 2, 0);
    }
}

// firstSecond compares with the status of the previous call and is used only for the fault
// picture; on battery the screen is left as it is.
void chargingSecond() {
    const int status = getChargingStatus();
    const bool firstSecond = status != pictures.lastStatus;
    if (status != kStatusCharged) pictures.fullLogged = false;
    switch (status) {
        case kStatusCharging:
            charging();
            break;
        case kStatusCharged:
            charged();
            break;
        case kStatusOnBattery:
            syslog(LOG_INFO, "Out of Charging Mode\n");
            break;
        default:
            fault(firstSecond);
            break;
    }
    pictures.lastStatus = status;
}

void chargingLoopReset() {
    pictures = Pictures{};
}

void enterChargingMode() {
    // A new charging period: nothing of the last one's pictures, time-out
    // count or full-charge note carries over.
    chargingLoopReset();
    frameFrozen = false;
    inChargingMode = true;
    makeBootMarker(kChgStatPath);
    unlink(kGuiStatPath);
    heldKeysIdle();
    createGuiQueue();
    fillScreen(kChargingBackground);
    showChargingStatus();
    promptQueueReset();
}

// Each turn waits for the pipe, sets up, handles records until the power key is held, then hands
// back and waits again; every record is freed after handling.
void* chargingLoop(void*) {
    recordThreadId(kThreadCharging);
    startTickTasks();
    for (;;) {
        waitForTurn(GuiLoop::charging);
        enterChargingMode();
        bool leave = false;
        while (!leave) {
            EvqMsg* msg = waitForGuiRecord();
            leave = chargingRecord(*msg);
            freeGuiRecord(msg);
        }
        leaveChargingMode();
    }
    return nullptr;
}
