// The event-hub callback: hardware and configuration changes for the gui.
// It runs on the event-hub receive thread: it only sets flags, calls audio and
// device functions and posts records; the screen changes when the record
// loop handles REFRESH_MSG and STATUS_PROMPT_MSG.
#include <syslog.h>

#include <array>

#include "apps/basic.h"
#include "handset/audio.h"
#include "handset/device.h"
#include "handset/evhub.h"
#include "handset/guimsg.h"
#include "handset/phrases.h"
#include "handset/signalling.h"
#include "keypad/keypad.h"
#include "power.h"
#include "settings/settings_cache.h"
#include "ui/callstate.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

constexpr int kAnyOtherCode = -1;
constexpr int kRefreshMsg = 65;
constexpr int kChargeComplete = 5;
constexpr int kPromptSeconds = 3;

void led(int a, int b, int c, int d) {
    LED_Set_Status_Color(a, b, c, d);
}

void batteryCheckLog() {
    logBatteryChecking(
        LOG_DEBUG,
        "<-|ac_usb_docking_fulchg_event cbl[%d] BatteryChecking at %d/%d/%d %d:%d:%d \n");
    requestBatteryReading();
}

void chargingStarted() {
    setChargingMode(1);
    led(2, 1, 0, 0);
    batteryCheckLog();
}
void chargingFailed() {
    led(2, 0, 2, 0);
    batteryCheckLog();
}
void chargeComplete() {
    if (getCurrentCallState() == kCallStateIdle) AUD_FullBattery_Start();
    led(2, 1, 1, 0);
    writeTimestamp(kBatFullStampPath);
    batteryCheckLog();
}
void dockAttached() {
    devicePowerCtrl(21, 0);
    docked = true;
    dockPathOn();
    batteryCheckLog();
}
void dockDetached() {
    docked = false;
    dockPathOff();
    batteryCheckLog();
}
void headsetPlugged() {
    headsetIn = true;
    headsetPathOn();
    postToGui(kRefreshMsg, 0);
}
void headsetRemoved() {
    headsetIn = false;
    headsetPathOff();
    postToGui(kRefreshMsg, 0);
}

struct EventRow {
    int eventClass;
    int code;  // kAnyOtherCode: every code no earlier row of the class names
    void (*action)();
    const char* log;  // null: none; takes initReport when it has a conversion
    int promptId;     // 0: no prompt
    int phrase;
};

// In the order they are matched.
constexpr std::array<EventRow, 20> kEventRows{{
    {EVHUB_EVENT_AC_ADAPTER, 1, batteryCheckLog, "AC Connected:%d\n", 0x70001, 5847},
    {EVHUB_EVENT_AC_ADAPTER, 0, batteryCheckLog, "AC Disconnected:%d\n", 0x70001, 5848},
    {EVHUB_EVENT_AC_ADAPTER, kAnyOtherCode, nullptr, "AC Wrong State\n", 0, 0},
    {EVHUB_EVENT_CHARGING, 0, chargingStarted, "Charging State\n", 0x70003, 5849},
    {EVHUB_EVENT_CHARGING, 1, chargingFailed, "Charging Failure\n", 0x70003, 5850},
    {EVHUB_EVENT_CHARGING, 2, chargingFailed, "Charging Failure\n", 0x70003, 5850},
    {EVHUB_EVENT_CHARGING, 3, chargingFailed, "Charging Failure\n", 0x70003, 5850},
    {EVHUB_EVENT_CHARGING, kChargeComplete, chargeComplete, "Fully Charged\n", 0x70003, 5896},
    {EVHUB_EVENT_CHARGING, kAnyOtherCode, chargingFailed, "Charging Wrong State\n", 0, 0},
    {EVHUB_EVENT_USB, 2, batteryCheckLog, "USB Connected:%d\n", 0x70004, 5845},
    {EVHUB_EVENT_USB, 3, batteryCheckLog, "USB Disconnected%d\n", 0x70004, 5846},
    {EVHUB_EVENT_USB, kAnyOtherCode, nullptr, "USB Wrong State\n", 0, 0},
    {EVHUB_EVENT_DOCKING, 0, dockAttached, "Docking Attached:%d\n", 0x70005, 5843},
    {EVHUB_EVENT_DOCKING, 1, dockDetached, "Docking deAttached:%d\n", 0x70005, 5844},
    {EVHUB_EVENT_DOCKING, kAnyOtherCode, nullptr, "Docking Wrong State\n", 0, 0},
    {EVHUB_EVENT_HEADSET, 1, headsetPlugged, "Headset Pluggin:%d\n", 0x70006, 5841},
    {EVHUB_EVENT_HEADSET, 0, headsetRemoved, "Headset Removal:%d\n", 0x70006, 5842},
    {EVHUB_EVENT_HEADSET, kAnyOtherCode, nullptr, "Headset Wrong State\n", 0, 0},
    {EVHUB_EVENT_CONFIG_MGR, CONFIG_SYSLOG_EVENT, setGuiLogMask, nullptr, 0, 0},
    {EVHUB_EVENT_CONFIG_MGR, CONFIG_STATUS_TFTP_EVENT, requestRingListsReload, nullptr, 0, 0},
}};

const EventRow* findRow(int eventClass, int code) {
    for (const EventRow& row : kEventRows)
        if (row.eventClass == eventClass && (row.code == code || row.code == kAnyOtherCode))
            return &row;
    return nullptr;
}

void showPrompt(const EventRow& row, int initReport) {
    postToGui(kRefreshMsg, 0);
    char text[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(row.phrase, text);
    text[sizeof text - 1] = '\0';
    syslog(LOG_INFO, "%s: Id=%d, Phrase=%d, Str='%s', Init=%d\n", "eventHandler", row.promptId,
           row.phrase, text, initReport);
    if (text[0] == '\0' || initReport != 0) return;
    if (lcdState != 0) setLcdState(0);
    SendStatusPromptMsgToGui(5, row.promptId, 1, kPromptSeconds, 0, text);
}

}  // namespace

void eventHandler(EvqMsg* event) {
    // Words {code, initReport}; an event too short for them has no code to
    // act on, or is no initial report.
    if (event == nullptr || event->nwords < 1) return;
    const int eventClass = event->id;
    const int code = event->data[0];
    int initReport = event->nwords >= 2 ? event->data[1] : 0;

    if (eventClass == EVHUB_EVENT_CHARGING) {
        // Charging events carry no initial-report flag for us: their prompts
        // always show.
        initReport = 0;
        if (inChargingMode) {
            // The charging loop shows charging itself; only a full charge
            // matters, to calibrate an uncalibrated battery reading.
            if (code == kChargeComplete && batteryOffset == 0) AUD_MT_CalibrateBatteryLevel();
            return;
        }
    }
    const EventRow* row = findRow(eventClass, code);
    if (row == nullptr) return;
    if (row->log != nullptr) syslog(LOG_INFO, row->log, initReport);
    if (row->action != nullptr) row->action();
    if (row->promptId != 0) showPrompt(*row, initReport);
}
