// The handlers of the settings application's event table, one per event, in
// the table's order (framework.cpp).  Each takes the application state and
// the request's parameters; called with null parameters it draws its page
// from what it remembers.
//
// The framework's own handlers live in framework.cpp and lists.cpp, the
// pages' in a file for each group of pages.
#pragma once

struct List;
struct TiAdapter;  // TI_HANDLE of tiwlan/ti_adapter.h

namespace settings {

struct SettingsState;
using Handler = void (*)(SettingsState& state, List* params);

struct EventRow {
    const char* event;
    Handler handler;
};
inline constexpr int kEventCount = 78;
extern const EventRow eventTable[kEventCount];
const EventRow* findEvent(const char* event);

// Lifecycle, main menu and the framework's events (framework.cpp).
void appExit(SettingsState&, List*);
void appInit(SettingsState&, List*);
void appSuspend(SettingsState&, List*);
void appResume(SettingsState&, List*);
void mainMenu(SettingsState&, List*);
void input(SettingsState&, List*);
void back(SettingsState&, List*);
void keyOnhook(SettingsState&, List*);
void messages(SettingsState&, List*);
void ldkUnlock(SettingsState&, List*);
void ldkDbgLogs(SettingsState&, List*);
void clearDbgLogs(SettingsState&, List*);
void ldkReboot(SettingsState&, List*);
void nvSave(SettingsState&, List*);
void ldkFactReset(SettingsState&, List*);
void factReset(SettingsState&, List*);
void reboot(SettingsState&, List*);

// Choice lists (lists.cpp).
void listSelect(SettingsState&, List*);    // LISTSELECT
void setCurSel(SettingsState&, List*);     // SETCURSEL
void listSelected(SettingsState&, List*);  // LIST_SELECT

// Network profiles, network and USB pages.
void nwkProConfig(SettingsState&, List*);
void usbConfig(SettingsState&, List*);
void netCfg(SettingsState&, List*);
void ncEdit(SettingsState&, List*);
void usbEdit(SettingsState&, List*);
void cfgSave(SettingsState&, List*);
void ncValidate(SettingsState&, List*);
void usbValidate(SettingsState&, List*);

// WLAN profile pages.
void wlanCfg(SettingsState&, List*);
void wlanEdit(SettingsState&, List*);
void wlanValidate(SettingsState&, List*);
void wlanCfgSave(SettingsState&, List*);  // CFGSAVE with src "wlan"

// Phone settings pages.
void phoneSet(SettingsState&, List*);
void soundSet(SettingsState&, List*);
void displaySet(SettingsState&, List*);
void keypadSet(SettingsState&, List*);
void rings(SettingsState&, List*);
void volumes(SettingsState&, List*);
void defaultRing(SettingsState&, List*);
void setRingLine(SettingsState&, List*);
void brightness(SettingsState&, List*);
void curRingtone(SettingsState&, List*);
void selRingtone(SettingsState&, List*);
void ringVol(SettingsState&, List*);
void briUp(SettingsState&, List*);
void briDown(SettingsState&, List*);
void volUp(SettingsState&, List*);
void volDown(SettingsState&, List*);
void autoLock(SettingsState&, List*);
void varEdit(SettingsState&, List*);
void varSubmit(SettingsState&, List*);
void ringSelect(SettingsState&, List*);
void autoLockSelect(SettingsState&, List*);
// BACK on the phone pages (3 to 10, 37 to 39, 46) and the phone lists.
void backPhone(SettingsState&, List*);
// The ring-apply page (8) drawn again as it was, ticks and all.
void ringtoneApply(SettingsState&, List*);
// At APP_EXIT, once the phone settings are read again: the LCD and the
// audio server get back what the brightness or a volume page previewed.
void putBackPreviews();

// Device information, model information and status pages.
void devConfig(SettingsState&, List*);
void devOsbInfo(SettingsState&, List*);
void devNetInfo(SettingsState&, List*);
void devWlanInfo(SettingsState&, List*);
void devHttpInfo(SettingsState&, List*);
void devLocaleInfo(SettingsState&, List*);
void devSecInfo(SettingsState&, List*);
void devQosInfo(SettingsState&, List*);
void status(SettingsState&, List*);
void statusMsg(SettingsState&, List*);
void netStat(SettingsState&, List*);
void callStat(SettingsState&, List*);
void firmVer(SettingsState&, List*);
void survey(SettingsState&, List*);
void surveyDetail(SettingsState&, List*);
void clearNetStat(SettingsState&, List*);
void clearStatus(SettingsState&, List*);
void modelInfo(SettingsState&, List*);
// The WLAN adapter objects (wlan_adapter.cpp): the information and
// statistics pages' one, made at the first APP_INIT (null when it could not
// be had), and the survey's, made at its first use.
void openWlanAdapter();
TiAdapter* wlanInfoAdapter();
TiAdapter* wlanSurveyAdapter();

// Security pages.
void secConfig(SettingsState&, List*);
void ctlFile(SettingsState&, List*);
void ctlErase(SettingsState&, List*);
void trustList(SettingsState&, List*);
void micUpdate(SettingsState&, List*);
void lscUpdate(SettingsState&, List*);
void lscCancel(SettingsState&, List*);
void lscSubmit(SettingsState&, List*);

}  // namespace settings
