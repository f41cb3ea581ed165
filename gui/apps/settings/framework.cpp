// The settings application's frame: registration, the request callback and
// its event table, the lifecycle, the main menu, BACK, the lock and the
// other events that belong to no page.
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <handset/cxx/printf_format.h>
#include "apps/basic.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "libhandset.h"
#include "locale/codepage.h"
#include "prompts/prompt_queue.h"
#include "settings/settings_cache.h"
#include "ui/mainloop.h"
#include "ui/modules.h"

// When set, the next APP_RESUME releases the application instead of drawing a page again.
// appResume and appExit clear it.
bool settingsReleaseOnResume = false;
// In this mode drawMainMenu goes straight to the call statistics, and BACK from the statistics
// pages releases the application instead of returning to STATUS.
bool settingsCallStatsMode = false;

namespace settings {

// The kind of list the LISTSELECT page has open. backFromList chooses its way back by it, and
// resets it to kListNone after the profile and WLAN lists.
int listKind = kListNone;
// Toggled by ldkUnlock and checked by mayEdit, maySave and lockIcon. appExit locks again, so every
// visit starts locked.
bool unlocked = false;
// One flag per network profile. drawMainMenu zeroes the selected profile's flag when the selection
// has changed, and settingsRegister zeroes them all.
int dhcpRelease[CFG_NUM_NETWORK_PROFILES];
// The selected profile's flag as drawMainMenu found it, or 0 when the selected index is outside
// the network profiles.
int dhcpReleaseAtEntry = 0;
namespace {
int selectedAtMainMenu = -1;  // the selected profile when the main menu was last drawn
}
// Set back to 0 each time the main menu is drawn.
int eraseConfig = 0;
// Set by each main menu draw and by BACK from the network and WLAN pages.
bool reloadNetwork = false;
bool unsavedNetwork = false;
bool ringSelectionShown = false;
bool ringVolumeShown = false;
bool ringOutputSpeakerOnly = false;
int brightnessOnEntry = -1;
int volumePageKind = 0;
int statsPage = 0;
int wlanPageProfile = 0;
// Read again from the configuration each time the main menu is drawn.
WlanProfile wlanProfiles[CFG_NUM_WLAN_PROFILES];
// Each profile's enabled flag as last read or written, not as edited, so it follows what is
// stored.
int32_t savedEnabled[CFG_NUM_WLAN_PROFILES];

namespace {

// The id and the seconds of the prompt that ldkUnlock shows after toggling the lock.
constexpr int kUnlockPromptId = 0x20001;
constexpr int kUnlockPromptSeconds = 3;
constexpr int kPhraseSelectSecurity = 5994;
// A statistics page's last index is its line count divided by this. The network page has 25 / 7 =
// 3, so pages 0 to 3; the call page has 20 / 7 = 2, so pages 0 to 2.
constexpr int kStatsLinesPerPage = 7;
constexpr int kNetStatsLines = 25;
constexpr int kCallStatsLines = 20;

// The one state every handler receives; state() hands it out.
SettingsState app;
// Found at APP_INIT and cleared at APP_EXIT. Every post and card request goes to it.
AppSession* appSession = nullptr;
// The card of the last card request posted: REBOOT and FACTRESET act only
// after their question.
std::string lastCard;

// The only variable INPUT knows.
struct InputVar {
    const char* name;
    int tag;
};
constexpr InputVar kInputVars[] = {{"EnterPass", 1076}};

bool is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

void postCard(const char* card) {
    CardRequest::card(card).post();
}

// PAGE_UP and PAGE_DOWN on the statistics pages.
void pageStep(const char* event) {
    // pageStep runs before every event, so statsPage moves here even when the same event also has
    // a row in the table.
    if (app.page != kPageNetStats && app.page != kPageCallStats) return;
    const int last =
        (app.page == kPageNetStats ? kNetStatsLines : kCallStatsLines) / kStatsLinesPerPage;
    if (is(event, "PAGE_UP") && statsPage > 0) --statsPage;
    if (is(event, "PAGE_DOWN") && statsPage < last) ++statsPage;
}

// The input field with the focus takes letters ("A" among its flags).
bool focusTakesLetters() {
    // An empty list, or a highlight past its end, counts as a field without letters.
    if (mainList.count == 0 || mainList.highlightIndex >= mainList.count) return false;
    const Item* item = mainList.items[mainList.highlightIndex];
    // The test reads ITEM_FIXED on the highlighted item, and a null item counts as no letters.
    return item != nullptr && (item->flags & ITEM_FIXED) != 0;
}

// The keys card of an input field, with the mode softkey's label.
void postKeysCard(List* params, const char* shift) {
    // The value of "keys", passed through outsideText, becomes the card's name.
    CardRequest request = CardRequest::card(outsideText(param(params, "keys")));
    if (shift != nullptr) request.add("shift", shift);
    request.post();
}

void hiliteVal(List* params) {
    // A field that takes letters gets the "num" label for its mode softkey. Any other field gets
    // the keys card with no shift label.
    postKeysCard(params, focusTakesLetters() ? param(params, "num") : nullptr);
}

void toggleMode(List* params) {
    // The label shown names the mode the key switches to. If it reads the alpha label, input
    // becomes alphanumeric and the softkey then offers num; otherwise input becomes numeric and
    // the softkey offers alpha.
    if (is(param(params, "shift"), param(params, "alpha"))) {
        post("event=KEY_ALPHANUM");
        postKeysCard(params, param(params, "num"));
    } else {
        post("event=KEY_NUM");
        postKeysCard(params, param(params, "alpha"));
    }
}

void release() {
    post("event=APP_RELEASE");
}

void backFromList(SettingsState& s, List* params) {
    const char* reason = param(params, "reason");
    // Only a save or a select keeps the pick; any other reason just leaves the list.
    const bool keep = is(reason, "save") || is(reason, "select");
    if (listKind == kListProfiles) {
        if (keep) {
            if (!unlocked) {
                notice(kPhraseSettingsLocked);
                menustack::push();
                // Pushing and then marking returning makes the redrawn list's navigate pop the
                // position just pushed, so the highlighted row stays where it was.
                s.returning = 1;
                runEvent("LISTSELECT");
                return;
            }
            // Stored only with full settings access. Without it, mayOpen shows its notice and the
            // edits are not written.
            if (mayOpen()) storeProfiles();
        }
        drawMainMenu();
        listKind = kListNone;
    } else if (listKind == kListUsbDhcp) {
        // The USB DHCP pick is stored only on save. Either way USBCONFIG draws its page again.
        if (is(reason, "save") && maySave()) setUSBSettings(&cfgUsb);
        runEvent("USBCONFIG");
    } else if (isWlanList(listKind)) {
        if (is(reason, "save") && maySave()) storeWlanEditCopy();
        runEvent("WLANCFG");
        listKind = kListNone;
    } else if (listKind != kListNone) {
        // Every other kind belongs to the phone pages, which choose their own way back.
        backPhone(s, params);
    } else {
        drawMainMenu();
    }
}

}  // namespace

// ---- state ----

// The enabled profiles first, so that the link manager always has one to
// go to.
void storeProfiles() {
    // Two passes, enabled profiles first and disabled ones second. For example, with profile 0
    // disabled and profile 1 enabled, profile 1 is written before profile 0.
    for (const bool enabled : {true, false}) {
        for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) {
            if ((wlanProfiles[i].profileEnabled != 0) != enabled) continue;
            setWlanProfile(&wlanProfiles[i], i);
            savedEnabled[i] = wlanProfiles[i].profileEnabled;
        }
    }
}

SettingsState& state() {
    return app;
}
AppSession* session() {
    return appSession;
}

const char* param(List* params, const char* name) {
    // A null params list reads as "" for every name.
    return params != nullptr ? dictText(params, name) : "";
}

int paramNumber(List* params, const char* name, int lo, int hi) {
    const char* text = param(params, name);
    // Only unsigned decimal digits are taken, so a sign or a space gives -1. At most 9 digits
    // keeps the value below 1,000,000,000, which fits in an int. For example, "042" with range 0
    // to 100 gives 42, while "4a", "" or "1000000000" give -1.
    if (text[0] == '\0' || std::strlen(text) > 9) return -1;
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + (*c - '0');
    }
    // A value outside lo to hi also gives -1, the same as text that does not parse.
    return value >= lo && value <= hi ? value : -1;
}

// ---- access and lock ----

bool accessFull() {
    // Full access only when settingsAccess is exactly 1.
    return cfgUi.settingsAccess == 1;
}

bool profileBlocked() {
    // Checked on the profile that profileIndex currently names.
    return cfgUi.lockWlanProfile[profileIndex()] != 0;
}

bool mayEdit(bool profilePage) {
    // The lock is checked first, so a locked handset shows only the lock notice. The profile block
    // is checked only for profile pages.
    if (!unlocked) {
        notice(kPhraseSettingsLocked);
        return false;
    }
    if (profilePage && profileBlocked()) {
        notice(kPhraseProfileBlocked);
        return false;
    }
    return true;
}

bool maySave() {
    if (!unlocked) {
        notice(kPhraseSettingsLocked);
        return false;
    }
    // Saving needs both the unlock and full access, and each failure shows its own notice.
    return mayOpen();
}

bool mayOpen() {
    if (accessFull()) return true;
    notice(kPhraseKeyNotActive);
    return false;
}

const char* lockIcon(bool profilePage) {
    // The open lock needs the unlock and, on a profile page, a profile that is not blocked.
    return unlocked && !(profilePage && profileBlocked()) ? "setting_unlocked.png"
                                                          : "setting_locked.png";
}

// ---- notices ----

void notice(int phraseId) {
    phrasePrompt(phraseId);
}

std::string phrase(int phraseId) {
    // The buffer starts empty and its last byte is forced to the terminator, so a lookup that
    // fills it or finds nothing still yields a C string.
    char text[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(phraseId, text);
    text[sizeof text - 1] = '\0';
    return text;
}

std::string phraseWithNumber(int phraseId, const char* english, int number) {
    std::string format = phrase(phraseId);
    // When the translation's conversions differ from the English format's, the English is used.
    // That way snprintf's single int meets the conversions the English format has.
    if (!handset::cxx::sameConversions(format.c_str(), english)) format = english;
    char text[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The output is cut at 95 characters.
    std::snprintf(text, sizeof text, format.c_str(), number);
#pragma GCC diagnostic pop
    return text;
}

std::string utf8Field(const char* field, size_t size) {
    // The field need not be terminated, so strnlen bounds its length at size.
    const std::string raw(field, strnlen(field, size));
    // Room for three output bytes per input byte plus a terminator. For example, a 10-byte field
    // gets 31 bytes.
    std::string out(raw.size() * 3 + 1, '\0');
    toUtf8(raw.c_str(), out.data(), out.size());
    // The string is cut back to what toUtf8 wrote before its terminator.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// ---- requests ----

CardRequest::CardRequest(std::string_view start) : text_(start) {}

CardRequest& CardRequest::add(std::string_view name, std::string_view value) {
    // Pairs are joined with the escaped ampersand, and the value passes through outsideText.
    const std::string pair = "&amp;" + std::string(name) + "=" + outsideText(value);
    // The +1 leaves room for the terminator. A pair that does not fit is left out whole and
    // logged, while the pairs before it stay and the request can still be posted.
    if (text_.size() + pair.size() + 1 > kRequestMax) {
        syslog(LOG_WARNING, "settings: %.*s left out of a full request (%zu bytes)\n",
               int(name.size()), name.data(), pair.size());
        return *this;
    }
    text_ += pair;
    return *this;
}

CardRequest& CardRequest::add(std::string_view name, int value) {
    return add(name, std::to_string(value));
}

void CardRequest::post() const {
    // The card name is remembered as the text between "card=" (5 characters) and the first pair.
    // For example, "card=X&amp;a=1" gives "X" and "card=reboot" gives "reboot". REBOOT and
    // FACTRESET compare against it.
    if (text_.starts_with("card=")) {
        const size_t end = text_.find("&amp;");
        lastCard = text_.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    }
    postRequest(appSession, text_.c_str());
}

void post(const char* text) {
    postRequest(appSession, text);
}

const std::string& lastCardPosted() {
    return lastCard;
}

void navigate() {
    // A page reached by going back pops the menu position saved when it was left, and clears the
    // flag. A page reached going forward pushes a new position.
    if (app.returning != 0) {
        app.returning = 0;
        menustack::pop();
    } else {
        menustack::push();
    }
}

void showPage(uint8_t page, const CardRequest& request) {
    // The page is set before posting, so handlers run during the post already see the new page.
    app.page = page;
    request.post();
    navigate();
}

// ---- the event table ----

// In this order: the first name that matches wins, and the order is the
// one the application has always had.
const EventRow eventTable[kEventCount] = {
    {"APP_EXIT", appExit},
    {"APP_INIT", appInit},
    {"APP_SUSPEND", appSuspend},
    {"APP_RESUME", appResume},
    {"SETTINGS", mainMenu},
    {"NWKPROCONFIG", nwkProConfig},
    {"LISTSELECT", listSelect},
    {"DEVCONFIG", devConfig},
    {"DEV_OSBINFO", devOsbInfo},
    {"DEV_NETINFO", devNetInfo},
    {"DEV_WLANINFO", devWlanInfo},
    {"DEV_HTTPINFO", devHttpInfo},
    {"DEV_LOCALEINFO", devLocaleInfo},
    {"DEV_SECINFO", devSecInfo},
    {"DEV_QOSINFO", devQosInfo},
    {"SECCONFIG", secConfig},
    {"CTLFILE", ctlFile},
    {"CTLERASE", ctlErase},
    {"TRUSTLIST", trustList},
    {"MIC_UPDATE", micUpdate},
    {"LSC_UPDATE", lscUpdate},
    {"LSC_CANCEL", lscCancel},
    {"LSC_SUBMIT", lscSubmit},
    {"USBCONFIG", usbConfig},
    {"PHONESET", phoneSet},
    {"SOUND_SET", soundSet},
    {"DISPLAY_SET", displaySet},
    {"KEYPAD_SET", keypadSet},
    {"RINGS", rings},
    {"VOLUMES", volumes},
    {"DEFAULT_RING", defaultRing},
    {"SET_RINGLINE", setRingLine},
    {"SETCURSEL", setCurSel},
    {"BRIGHTNESS", brightness},
    {"CUR_RINGTONE", curRingtone},
    {"SEL_RINGTONE", selRingtone},
    {"RINGVOL", ringVol},
    {"NETCFG", netCfg},
    {"WLANCFG", wlanCfg},
    {"STATUS", status},
    {"STATUSMSG", statusMsg},
    {"NETSTAT", netStat},
    {"CALLSTAT", callStat},
    {"FIRMVER", firmVer},
    {"SURVEY", survey},
    {"SURVEYDETAIL", surveyDetail},
    {"BRI_UP", briUp},
    {"BRI_DOWN", briDown},
    {"VOL_UP", volUp},
    {"VOL_DOWN", volDown},
    {"AUTO_LOCK", autoLock},
    {"INPUT", input},
    {"BACK", back},
    {"KEY_ONHOOK", keyOnhook},
    {"CLEAR_NETSTAT", clearNetStat},
    {"CLEARSTATUS", clearStatus},
    {"MESSAGES", messages},
    {"NCEDIT", ncEdit},
    {"WLANEDIT", wlanEdit},
    {"USBEDIT", usbEdit},
    {"VAREDIT", varEdit},
    {"CFGSAVE", cfgSave},
    {"NCVALIDATE", ncValidate},
    {"WLANVALIDATE", wlanValidate},
    {"USBVALIDATE", usbValidate},
    {"VARSUBMIT", varSubmit},
    {"RING_SELECT", ringSelect},
    {"AUTOLOCK_SELECT", autoLockSelect},
    {"LIST_SELECT", listSelected},
    {"LDK_UNLOCK", ldkUnlock},
    {"MODELINFO", modelInfo},
    {"LDK_DBGLOGS", ldkDbgLogs},
    {"CLEAR_DBGLOGS", clearDbgLogs},
    {"LDK_REBOOT", ldkReboot},
    {"NVSAVE", nvSave},
    {"LDK_FACTRESET", ldkFactReset},
    {"FACTRESET", factReset},
    {"REBOOT", reboot},
};

const EventRow* findEvent(const char* event) {
    // A linear search in which the first equal name wins.
    for (const EventRow& row : eventTable)
        if (is(row.event, event)) return &row;
    return nullptr;
}

bool runEvent(const char* event, List* params) {
    const EventRow* row = findEvent(event);
    // An unknown event runs nothing and returns false.
    if (row == nullptr) return false;
    row->handler(app, params);
    return true;
}

// The handler that draws each page again; codes without one draw nothing.
void redrawPage(uint8_t page) {
    // Rows cover page ranges, so kPageLeave through kPageMain all draw the main menu.
    struct PageEvent {
        uint8_t first, last;
        const char* event;
        Handler draw = nullptr;  // a page no event draws as it was
    };
    // The ringtone apply page is drawn by calling its handler directly. Each of codes 23 to 29
    // draws its own device page.
    static constexpr PageEvent kPages[] = {
        {kPageLeave, kPageMain, "SETTINGS"},
        {kPageRings, kPageRings, "RINGS"},
        {kPageVolumes, kPageVolumes, "VOLUMES"},
        {kPageBrightness, kPageBrightness, "BRIGHTNESS"},
        {kPageRingtoneStatus, kPageRingtoneStatus, "CUR_RINGTONE"},
        {kPageRingtype, kPageRingtype, "SEL_RINGTONE"},
        {kPageRingtoneApply, kPageRingtoneApply, nullptr, ringtoneApply},
        {kPageRingVolume, kPageRingVolume, "RINGVOL"},
        {kPageAutoLock, kPageAutoLock, "AUTO_LOCK"},
        {kPageNetwork, kPageNetwork, "NETCFG"},
        {kPageWlan, kPageWlan, "WLANCFG"},
        {kPageStatus, kPageStatus, "STATUS"},
        {kPageStatusMessages, kPageStatusMessages, "STATUSMSG"},
        {kPageNetStats, kPageNetStats, "NETSTAT"},
        {kPageCallStats, kPageCallStats, "CALLSTAT"},
        {kPageModelInfo, kPageModelInfo, "MODELINFO"},
        {kPageFirmware, kPageFirmware, "FIRMVER"},
        {kPageProfileMenu, kPageProfileMenu, "NWKPROCONFIG"},
        {kPageDevConfig, kPageDevConfig, "DEVCONFIG"},
        {23, 23, "DEV_OSBINFO"},
        {24, 24, "DEV_NETINFO"},
        {25, 25, "DEV_WLANINFO"},
        {26, 26, "DEV_HTTPINFO"},
        {27, 27, "DEV_LOCALEINFO"},
        {28, 28, "DEV_SECINFO"},
        {29, 29, "DEV_QOSINFO"},
        {kPageSecurity, kPageSecurity, "SECCONFIG"},
        {kPageTrustList, kPageTrustList, "TRUSTLIST"},
        {kPageCtlFile, kPageCtlFile, "CTLFILE"},
        {kPageUsb, kPageUsb, "USBCONFIG"},
        {kPagePhone, kPagePhone, "PHONESET"},
        {kPageSound, kPageSound, "SOUND_SET"},
        {kPageDisplay, kPageDisplay, "DISPLAY_SET"},
        {kPageKeypad, kPageKeypad, "KEYPAD_SET"},
        {kPageSurvey, kPageSurvey, "SURVEY"},
        {kPageSurveyDetail, kPageSurveyDetail, "SURVEYDETAIL"},
        {kPageList, kPageList, "LISTSELECT"},
    };
    // A page code in no row draws nothing.
    for (const PageEvent& p : kPages) {
        if (page < p.first || page > p.last) continue;
        if (p.draw != nullptr)
            p.draw(app, nullptr);
        else
            runEvent(p.event);
    }
}

// ---- lifecycle ----

void appInit(SettingsState& s, List*) {
    // The adapter is opened only once per process, however many times APP_INIT comes.
    static bool adapterOpen = false;
    if (!adapterOpen) {
        openWlanAdapter();
        adapterOpen = true;
    }
    refreshSettingsCache();
    loadRingLists();
    // Empty result texts get the select-security phrase, and texts already set are kept.
    for (char* text : {enrolResult, capfResult})
        if (text[0] == '\0')
            snprintf(text, RESULT_TEXT_LEN, "%s", phrase(kPhraseSelectSecurity).c_str());
    volumePageKind = 0;
    listKind = kListNone;
    // Remembered before the first card: every request goes to the session.
    appSession = findSession("settings");
    drawMainMenu();
    s.suspended = false;
    s.active = true;
    // MENU_POS_1 is posted only after the menu is drawn and the state is active.
    post("event=MENU_POS_1");
}

void appSuspend(SettingsState& s, List*) {
    s.suspended = true;
    s.active = false;
    // A suspend saves the current position and clears returning, so the resume's redraw finds the
    // position to pop.
    s.returning = 0;
    menustack::push();
}

void appResume(SettingsState& s, List*) {
    // A pending release is done instead of a redraw, and the flag is cleared first so it acts only
    // once.
    if (settingsReleaseOnResume) {
        settingsReleaseOnResume = false;
        release();
        return;
    }
    // With returning set, the redrawn page's navigate pops the position pushed at suspend.
    s.returning = 1;
    s.active = true;
    // The LSC update and the value inputs are not drawn again.
    if (s.page == kPageLscUpdate || (s.page >= kPageNetworkInput && s.page <= kPagePhoneInput))
        return;
    redrawPage(s.page);
}

void appExit(SettingsState& s, List*) {
    getGlobalModeSettings(&cfgGlobalMode);  // unsaved phone settings are dropped
    putBackPreviews();                      // whichever way the application is left
    s.page = kPageNone;
    s.returning = 0;
    unlocked = false;
    settingsCallStatsMode = false;
    appSession = nullptr;
    s.active = false;
    s.suspended = false;
    settingsReleaseOnResume = false;
    ringSelectionShown = false;
    // Clearing the last card makes REBOOT and FACTRESET after reopening need their question again.
    lastCard.clear();
    menustack::reset();
    // SK_GUIREFRESH is raised only after all the state above has been reset.
    SK_handleEvent("SK_GUIREFRESH", nullptr);
}

// ---- main menu ----

void drawMainMenu() {
    // Status, profiles, USB and UI settings are read again at every draw, so the working copies
    // drop any unsaved edits.
    getStatusInfo(&cfgStatus);
    setProfileIndex(cfgStatus.selected_profile);
    wlanPageProfile = profileIndex();
    for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) {
        getWlanProfile(&wlanProfiles[i], i);
        savedEnabled[i] = wlanProfiles[i].profileEnabled;
    }
    getUSBSettings(&cfgUsb);
    getUISettings(&cfgUi);
    // The locale name is terminated before strstr reads it.
    cfgUi.networkLocaleName[sizeof cfgUi.networkLocaleName - 1] = '\0';
    ringOutputSpeakerOnly = std::strstr(cfgUi.networkLocaleName, "Australia") != nullptr;
    eraseConfig = 0;
    app.page = kPageMain;
    // In call statistics mode the page is set to the main menu, but the menu card is not posted
    // and the DHCP bookkeeping below is skipped.
    if (settingsCallStatsMode) {
        runEvent("CALLSTAT");
        return;
    }
    CardRequest request = CardRequest::card("SETTINGS_MENU");
    // Without full access the menu is drawn in dark gray.
    if (!accessFull()) request.add("color", "DARKGRAY");
    showPage(kPageMain, request);
    const int selected = profileIndex();
    const bool known = selected >= 0 && selected < CFG_NUM_NETWORK_PROFILES;
    // A profile the handset has moved to since holds a new lease: a release
    // chosen on its page before released nothing.
    if (known && selected != selectedAtMainMenu) dhcpRelease[selected] = 0;
    selectedAtMainMenu = selected;
    // A selected index outside the network profiles reads as 0 and leaves the flags as they are.
    dhcpReleaseAtEntry = known ? dhcpRelease[selected] : 0;
    // Each main menu visit clears the DHCP row's value, and reloadNetwork asks for the network
    // page to be loaded again.
    if (VarRow* dhcp = findRow(networkTable, "DHCP")) dhcp->value[0] = '\0';
    reloadNetwork = true;
}

void mainMenu(SettingsState&, List*) {
    drawMainMenu();
}

// ---- BACK and the other events of the frame ----

void back(SettingsState& s, List* params) {
    const char* reason = param(params, "reason");
    // Returning is set before the dispatch, so the page a case posts pops its saved position. The
    // fallback for pages with nowhere to go clears it again.
    s.returning = 1;
    switch (s.page) {
        case kPageLeave:
            // The leave page releases the application.
            release();
            return;
        case kPageRings:
        case kPageVolumes:
        case kPageBrightness:
        case kPageRingtoneStatus:
        case kPageRingtype:
        case kPageRingtoneApply:
        case kPageRingVolume:
        case kPageAutoLock:
        case kPageSound:
        case kPageDisplay:
        case kPageKeypad:
        case kPagePhoneInput:
            backPhone(s, params);
            return;
        case kPageNetwork:
        case kPageWlan:
            // The network and WLAN pages mark the network values for reloading before going back
            // to the profile menu.
            reloadNetwork = true;
            runEvent("NWKPROCONFIG");
            return;
        case kPageProfileNameInput:
            runEvent("NWKPROCONFIG");
            return;
        case kPageStatusMessages:
        case kPageNetStats:
        case kPageCallStats:
            // In call statistics mode, BACK releases the application the way the on-hook key does.
            if (settingsCallStatsMode)
                keyOnhook(s, params);
            else
                runEvent("STATUS");
            return;
        case kPageFirmware:
        case kPageSurvey:
            runEvent("STATUS");
            return;
        case kPageProfileMenu: {
            // The handler gets a fresh dictionary with src=netpro to reopen the profile list. It
            // is freed once the handler returns.
            List* list = DictNew();
            DictSet(list, "src", "netpro");
            runEvent("LISTSELECT", list);
            ListFree(list);
            return;
        }
        case 31:
        case kPageLscUpdate:
        case kPageTrustList:
        case kPageCtlFile:
            runEvent("SECCONFIG");
            return;
        case kPageUsb:
            if (is(reason, "save") && maySave()) setUSBSettings(&cfgUsb);
            drawMainMenu();
            return;
        case kPageNetworkInput:
            runEvent("NETCFG");
            return;
        case kPageWlanInput:
            runEvent("WLANCFG");
            return;
        case kPageWepKeyInput: {
            List* list = DictNew();
            // The key length list is reopened for the same key, whose number goes as "no".
            DictSet(list, "src", "wepkeylen");
            DictSet(list, "no", std::to_string(wepKeyNumber).c_str());
            runEvent("LISTSELECT", list);
            ListFree(list);
            return;
        }
        case kPageUsbInput:
            // The USB settings are read again before the page returns.
            getUSBSettings(&cfgUsb);  // the edits are dropped
            runEvent("USBCONFIG");
            return;
        case kPageSurveyDetail:
            runEvent("SURVEY");
            return;
        case kPageList:
            backFromList(s, params);
            return;
        default:
            break;
    }
    // Any device page goes back to the device configuration menu.
    if (s.page >= kPageDevFirst && s.page <= kPageDevLast) {
        runEvent("DEVCONFIG");
    } else if (s.page == kPageNone || s.page == 19 || s.page == 21 || s.page == 42 ||
               s.page >= 50) {
        // Codes 19, 21 and 42, and codes 50 and above, draw nothing, and returning is cleared so
        // the next page pushes instead of popping.
        s.returning = 0;  // nothing to go back to
    } else {
        drawMainMenu();
    }
}

void input(SettingsState& s, List* params) {
    const char* var = static_cast<const char*>(DictGet(params, "var"));
    // Both "var" and "val" must be present, and the name must be a known variable.
    if (var == nullptr || DictGet(params, "val") == nullptr) return;
    const auto* found = std::find_if(std::begin(kInputVars), std::end(kInputVars),
                                     [var](const InputVar& v) { return is(v.name, var); });
    if (found == std::end(kInputVars)) return;
    // The value itself is not stored here; only these pages are drawn again.
    if (s.page == kPageLeave || s.page == kPageMain || s.page == kPageNetwork ||
        s.page == kPageWlan || s.page == kPageSecurity)
        redrawPage(s.page);
}

void keyOnhook(SettingsState&, List*) {
    release();
}

void messages(SettingsState&, List*) {
    release();
    SK_handleEvent("CALLVM", nullptr);
}

void ldkUnlock(SettingsState& s, List*) {
    // The lock toggles only on the pages and lists named here. Other pages ignore the key.
    const bool wlanList = s.page == kPageList && isWlanList(listKind);
    const bool profileList = s.page == kPageList && listKind == kListProfiles;
    const bool lockPage = s.page == kPageNetwork || s.page == kPageWlan ||
                          s.page == kPageProfileMenu || s.page == kPageSecurity ||
                          s.page == kPageCtlFile || s.page == kPageUsb;
    if (!lockPage && !wlanList && !profileList) return;
    // WLAN lists count as profile pages, but the profile list does not.
    const bool profilePage =
        s.page == kPageNetwork || s.page == kPageWlan || s.page == kPageProfileMenu || wlanList;
    // A blocked profile keeps the lock as it is.
    if (profilePage && profileBlocked()) {
        notice(kPhraseProfileBlocked);
        return;
    }
    unlocked = !unlocked;
    promptLevel5(kUnlockPromptId, kUnlockPromptSeconds,
                 phrase(unlocked ? kPhraseSettingsUnlocked : kPhraseSettingsLocked).c_str());
    // Only a page drawn again takes the saved position back.
    if (lockPage || profileList) {
        // WLAN lists are not drawn again, so they keep their position without a push.
        menustack::push();
        s.returning = 1;
        redrawPage(s.page);
    }
}

void ldkDbgLogs(SettingsState& s, List*) {
    if (s.page != kPageNetwork) return;
    // The position is saved before posting the debug log edit on the network page.
    menustack::push();
    post("event=NCEDIT&amp;var=dbglogs&amp;reason=edit");
}

void clearDbgLogs(SettingsState&, List*) {}

void ldkReboot(SettingsState&, List*) {
    // The question card is posted and its name is remembered by post. REBOOT acts only while that
    // card is the last one posted.
    menustack::push();
    postCard("reboot");
}

void reboot(SettingsState&, List*) {
    if (lastCard != "reboot") return;
    SIG3_UnRegAndWatchDogStop();
}

void nvSave(SettingsState& s, List*) {
    saveGlobalMode();
    // Saves the phone settings, then redraws the main menu, taking back its saved position.
    s.returning = 1;
    drawMainMenu();
}

void ldkFactReset(SettingsState&, List*) {
    menustack::push();
    postCard("factreset");
}

void factReset(SettingsState&, List*) {
    if (lastCard != "factreset") return;
    // The factory reset runs before the stop, and only after its own question card.
    factoryReset();
    SIG3_UnRegAndWatchDogStop();
}

}  // namespace settings

// ---- the request callback and the entry points of other modules ----

int settingsApp(List* request) {
    using namespace settings;
    const char* event = static_cast<const char*>(DictGet(request, "event"));
    // A request for another application, or one with no event, returns 0 so that other handlers
    // can take it.
    if (!is(dictText(request, "href"), "settings") || event == nullptr) return 0;
    // The statistics scroll step happens before any other handling of the event.
    pageStep(event);
    if (is(event, "HILITE_VAL")) {
        hiliteVal(request);
        return 1;
    }
    if (is(event, "TOGGLE")) {
        toggleMode(request);
        return 1;
    }
    if (is(event, "KEY_OFFHOOK")) {
        // Off hook releases settings first, then hands the key on.
        release();
        SK_handleEvent("KEY_OFFHOOK", nullptr);
        return 1;
    }
    const EventRow* row = findEvent(event);
    // An unknown event returns 0 and does nothing.
    if (row == nullptr) return 0;
    row->handler(app, request);
    return 1;
}

void settingsRegister() {
    // Registration resets the DHCP flags, the remembered selection, the page and the menu stack,
    // so a fresh start shows no page.
    std::fill(std::begin(settings::dhcpRelease), std::end(settings::dhcpRelease), 0);
    settings::selectedAtMainMenu = -1;
    settings::app.page = settings::kPageNone;
    registerHandler(settingsApp);
    settings::allocateRows();
    menustack::reset();
}

void setVibrateMode(bool on) {
    // Turning vibrate on clears silent mode, while turning it off resets the alert pattern to 0.
    // Either change is saved at once.
    cfgGlobalMode.vibrateMode = on ? 1 : 0;
    if (on)
        cfgGlobalMode.silentMode = 0;
    else
        cfgGlobalMode.alertPattern = 0;  // "Ring Only"
    saveGlobalMode();
}

bool settingsActive() {
    return settings::app.active;
}

bool settingsSuspended() {
    return settings::app.suspended;
}

int settingsPageShown() {
    // 0 whenever the application is not active.
    return settings::app.active ? settings::app.page : 0;
}

bool settingsRingSelectionShown() {
    return settings::ringSelectionShown;
}

bool settingsRingVolumeShown() {
    return settings::ringVolumeShown;
}

int statsScrollIndicator() {
    using namespace settings;
    // Returns -1 when inactive or not on a statistics page, 0 on the first page, 1 on the last and
    // 2 in between. For call statistics, where the last page is 2, page 0 gives 0, page 1 gives 2
    // and page 2 gives 1.
    if (!app.active || (app.page != kPageNetStats && app.page != kPageCallStats)) return -1;
    const int last =
        (app.page == kPageNetStats ? kNetStatsLines : kCallStatsLines) / kStatsLinesPerPage;
    if (statsPage <= 0) return 0;
    return statsPage >= last ? 1 : 2;
}
