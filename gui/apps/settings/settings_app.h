// The settings application's frame, as its pages see it: the application
// state, the working copies beside the settings cache, the card request
// builder, the navigation helper, the notice, the access and lock rule,
// the menu-position stack and the variable tables.
//
// A page is a handler of the event table (settings_pages.h): it checks what
// it needs (mayEdit, maySave, accessFull), reads the working copies, builds
// one CardRequest and hands it to showPage, which posts it and runs the
// navigation helper.  A handler called without parameters draws its page
// from what it remembers: that is how BACK, a save and APP_RESUME redraw.
//
// Everything here belongs to the GUI main loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libhandset.h"

struct AppSession;
struct List;

namespace settings {

// Page codes (the value of SettingsState::page).
enum Page : uint8_t {
    kPageNone = 0,
    kPageLeave = 1,  // like the main menu, but BACK on it leaves
    kPageMain = 2,
    kPageRings = 3,
    kPageVolumes = 4,
    kPageBrightness = 5,
    kPageRingtoneStatus = 6,
    kPageRingtype = 7,
    kPageRingtoneApply = 8,
    kPageRingVolume = 9,
    kPageAutoLock = 10,
    kPageNetwork = 11,
    kPageWlan = 12,
    kPageStatus = 13,
    kPageStatusMessages = 14,
    kPageNetStats = 15,
    kPageCallStats = 16,
    kPageModelInfo = 17,
    kPageFirmware = 18,
    kPageProfileMenu = 20,
    kPageDevConfig = 22,
    kPageDevFirst = 23,  // 23..29: the device information pages
    kPageDevLast = 29,
    kPageSecurity = 30,
    kPageLscUpdate = 32,
    kPageTrustList = 33,
    kPageCtlFile = 34,
    kPageUsb = 35,
    kPagePhone = 36,
    kPageSound = 37,
    kPageDisplay = 38,
    kPageKeypad = 39,
    kPageNetworkInput = 40,
    kPageWlanInput = 41,
    kPageWepKeyInput = 43,
    kPageProfileNameInput = 44,
    kPageUsbInput = 45,
    kPagePhoneInput = 46,
    kPageSurvey = 47,
    kPageSurveyDetail = 48,
    kPageList = 49,
};

// The per-application state block every handler gets.
struct SettingsState {
    uint8_t page = kPageNone;
    uint8_t returning = 0;  // the next page restores the highlight instead of saving it
    bool active = false;
    bool suspended = false;
};

// Choice lists (list kinds; 11 and above are the WLAN lists).
enum ListKind : int {
    kListNone = 0,
    kListProfiles = 1,
    kListDisplayTimeout = 2,
    kListLed = 3,
    kListAnyKeyAnswer = 4,
    kListKeypadTone = 5,
    kListAlertPattern = 6,
    kListRingOutput = 7,
    kListUsbDhcp = 8,
    kListWlanMode = 11,
    kListSecurityMode = 14,
    kListSingleAp = 15,
    kListPowerSave = 16,
    kListWepKeyLength = 17,
    kListKeyStyle = 18,
};
inline bool isWlanList(int kind) {
    return kind > 9;
}

// ---- application state (framework.cpp) ----

SettingsState& state();
AppSession* session();  // null while the application is not running

extern int listKind;
extern bool unlocked;  // the settings lock: false at every start
// The DHCP-release choice of each network profile, kept by the page of that
// profile; only the selected profile's releases or acquires, and only when
// its own page changed it since the main menu (dhcpReleaseAtEntry).  A
// profile the handset moves to starts with no release (it has a new lease).
extern int dhcpRelease[CFG_NUM_NETWORK_PROFILES];
extern int dhcpReleaseAtEntry;
extern int eraseConfig;
extern bool reloadNetwork;
extern bool unsavedNetwork;
// The phone pages' flags (cleared at APP_EXIT): the ring selection and the
// ring-volume page are on screen; the brightness to put back when the
// brightness page is left unsaved (-1: none).
extern bool ringSelectionShown;
extern bool ringVolumeShown;
extern int brightnessOnEntry;
extern int volumePageKind;  // 0: none
// The network locale is Australian: the ring output is the speaker alone.
extern bool ringOutputSpeakerOnly;
// The profile the WLAN page shows, taken with profileIndex at the main menu.
extern int wlanPageProfile;
// The WEP key (0..3) whose length list or key input is open.
extern int wepKeyNumber;
// The statistics pages' page number (PAGE_UP, PAGE_DOWN).
extern int statsPage;

// The four WLAN profiles as the pages edit them, and their "enabled" flags
// as last saved.  (The edit copy of one profile is wlanProfileCopy of the
// settings cache.)
extern WlanProfile wlanProfiles[CFG_NUM_WLAN_PROFILES];
extern int32_t savedEnabled[CFG_NUM_WLAN_PROFILES];
// Stores the four profiles with their enabled flags, which become the
// flags as last saved.
void storeProfiles();
// Stores the WLAN edit copy as profile profileIndex: the working copy takes
// it, the store gets it with the enabled flag as last saved, so that a
// pending change of the profile list is not stored with it.
void storeWlanEditCopy();

// Sets the volume of a kind (volume_kinds.h) in the phone settings' working
// copy and hands it to the audio server, with the kind's event when its
// audio path is the current one (phone_pages.cpp).
void setKindVolume(int kind, int value);

// ---- access and lock ----

// Settings access of UISettings: 1 full, 0 none, others restricted.
bool accessFull();
// The profile the pages work on is locked by UISettings.
bool profileBlocked();
// Each shows its refusal as the notice and answers false: the lock (5830),
// then, when asked, the profile's block (5785).
bool mayEdit(bool profilePage);
// The lock (5830), then access (350): every save of the network, WLAN, USB
// and security pages and of their lists.
bool maySave();
// Access alone (350), for the menus that need full access.
bool mayOpen();

// The lock icon of a page: unlocked and the profile not blocked.
const char* lockIcon(bool profilePage);

// ---- notices ----

inline constexpr int kPhraseKeyNotActive = 350;
inline constexpr int kPhraseSettingsLocked = 5830;
inline constexpr int kPhraseSettingsUnlocked = 5831;
inline constexpr int kPhraseProfileBlocked = 5785;
inline constexpr int kPhraseEmptySsid = 5724;

// The 3-second notice: level 5, prompt 0x60001, the phrase looked up by id.
void notice(int phraseId);
// A phrase's text in the user's language.
std::string phrase(int phraseId);
// A phrase with one "%d" and the number; the English text when a
// translation does not take exactly one number.
std::string phraseWithNumber(int phraseId, const char* english, int number);
// A text field of a record in the locale's encoding, read within its size,
// as UTF-8.
std::string utf8Field(const char* field, size_t size);

// ---- requests ----

// A request text of at most kRequestMax bytes with its terminator.  Every
// value passes outsideText: a name from the store or a translation cannot
// add or replace a parameter.  A pair that does not fit is left out whole
// and logged.
inline constexpr size_t kRequestMax = 4000;
class CardRequest {
  public:
    explicit CardRequest(std::string_view start);
    static CardRequest card(std::string_view id) { return CardRequest("card=" + std::string(id)); }
    CardRequest& add(std::string_view name, std::string_view value);
    CardRequest& add(std::string_view name, int value);
    const std::string& text() const { return text_; }
    void post() const;  // to the application's session

  private:
    std::string text_;
};

// Posts the page's request, sets the page code and runs the navigation
// helper.
void showPage(uint8_t page, const CardRequest& request);
// The navigation helper: restores the highlight when returning, else saves
// the position of the menu being left.
void navigate();

// Posts a request text of the gui's own to the application's session.
void post(const char* text);
// The card of the last card request posted ("" after APP_EXIT).
const std::string& lastCardPosted();

// ---- page drawing shared by several handlers ----

void drawMainMenu();
// Draws the page of a code again, through its handler without parameters
// (nothing for codes without a page).
void redrawPage(uint8_t page);
// Calls the handler of an event of the table with the given parameters
// (null: none).  False when the table has no such event.
bool runEvent(const char* event, List* params = nullptr);

// ---- parameters of a request ----

// "" when absent.
const char* param(List* params, const char* name);
// A decimal number in lo..hi, or -1: a request's number acts only when it
// names something the page offers.
int paramNumber(List* params, const char* name, int lo, int hi);

// ---- variable tables ----

inline constexpr size_t kRowText = 64;
enum RowFlag : uint32_t {
    kRowYesNo = 0x1,
    kRowReadOnly = 0x2,
    kRowAddress = 0x4,
    kRowText8 = 0x8,
    kRowNotWithDhcp = 0x10,
    kRowNeedsAltTftp = 0x20,
    kRowNeedsAltDns = 0x40,
    kRowHex = 0x80,
    kRowMasked = 0x100,
};
struct VarRow {
    uint16_t tag;      // device-configuration tag of the value's text
    const char* name;  // the card's entity, the "var" of edit requests
    const char* keys;  // entity prefix of the row's softkey card, or null
    uint32_t flags;
    char* value;  // kRowText bytes
    int maxlen;   // 0: none
};
struct VarTable {
    VarRow* rows;
    int count;
};
extern VarTable networkTable;  // 20 rows
extern VarTable usbTable;      // 3 rows
extern VarTable wlanTable;     // 9 rows
// Reads the profile's network values into the network rows, emptying what
// the DHCP server gave while its address is released (network_pages.cpp).
void reloadNetworkRows();
VarRow* findRow(const VarTable& table, const char* name);
// The rows' text buffers, made at registration.
void allocateRows();

}  // namespace settings

// Menu-position stack, shared with the call-log application.
namespace menustack {
inline constexpr int kDepth = 32;
void push();  // the highlighted position of the menu on screen
void pop();   // posts MENU_POS_n for the last saved position
void drop();  // forgets the last saved position
void reset();
int depth();
}  // namespace menustack
