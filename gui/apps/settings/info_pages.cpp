// The device information menu with its seven read-only pages (call-control
// servers, network, WLAN, URLs, locale, security, QoS) and the model
// information page.  Every text here comes from the store, the signalling
// area or the manufacturing data: each is read within its field, and the
// request passes it as outside text.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/basic.h"
#include "apps/settings/choice_lists.h"
#include "apps/settings/security.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "locale/text_helpers.h"
#include "settings/settings_cache.h"
#include "tiwlan/ti_adapter.h"

namespace settings {

namespace {

constexpr int kPhraseActive = 432;   // " Active"
constexpr int kPhraseStandby = 433;  // " Standby"
constexpr int kPhraseNo = 489;       // " NO"
constexpr int kPhraseYes = 491;      // " YES"
constexpr int kPhraseFbrs = 5822;
constexpr int kPhraseUnknown = 5869;
constexpr int kPhraseProfile = 5909;  // "Profile %d"
// Number of server slots read from the VCMP settings; it is also the limit on rows sb0 to sb4, so
// the fallback server gets a row only while fewer slots are filled.
constexpr int kServers = 5;
constexpr int kTxPowerWarmups = 5;
// 50000 microseconds is 50 ms, so the first txPowerDbm call waits about five times 50 ms, 250 ms,
// before it takes its reading.
constexpr useconds_t kTxPowerWarmupGap = 50000;

// The security status words of StatusInfo, as the link manager reports
// them after authentication.
enum SecurityWord { kSecMode = 0, kSecEncryption = 1, kSecWvx = 2, kSecKeyManagement = 3 };
// The key-management value that pairs with the "__None;" item below; with the WVX word set, such a
// value shows as "FHKM" alone.
constexpr int32_t kKeyManagementNone = 5;

// Each list ends with a null text entry; listText shows the item with the exact value or the
// nearest lower one.
const ListItem encryptionItems[] = {
    {0, "__None;"}, {1, "WEP"}, {2, "TKIP"}, {3, "AES"}, {0, nullptr}};
const ListItem keyManagementItems[] = {{0, "__Open;"}, {1, "__Shared;"}, {2, "__Auto Switch;"},
                                       {3, "WPA"},     {4, "WPA-PSK"},   {5, "__None;"},
                                       {6, "WPA2"},    {7, "WPA2-PSK"},  {0, nullptr}};

// Passes the word's bytes to IpAddrToString in memory order, so the byte order in memory decides
// the order of the four groups.
std::string dotted(int32_t word) {
    char text[24];
    IpAddrToString(reinterpret_cast<const uint8_t*>(&word), text);
    return text;
}

// A call-control server as the signalling area names it.
struct Server {
    char name[GVCMP_SERVER_NAME_SIZE + 1] = "";
    int32_t address = 0;
};

// Names are compared only when both have one, addresses only when set: a
// configured server without a name is not the primary merely because the
// signalling process has not named its primary.
bool sameServer(const std::string& name, int32_t address, const Server& other) {
    // A server with an empty name can only match by address, and an address of 0 never matches.
    if (!name.empty() && name == fieldText(other.name)) return true;
    return address != 0 && address == other.address;
}

// The primary is tested first, so a server that matches both primary and standby shows as active;
// a server that matches neither gets an empty state.
std::string serverState(const std::string& name, int32_t address, const Server& primary,
                        const Server& standby) {
    if (sameServer(name, address, primary)) return phrase(kPhraseActive);
    if (sameServer(name, address, standby)) return phrase(kPhraseStandby);
    return "";
}

// The adapter's transmit power: 0, or -1 when it cannot be asked.
int wlanTxPower(int8_t* dbm) {
    TiAdapter* adapter = wlanInfoAdapter();
    // Gives -1 when no adapter is available, the same as a failed query, so the caller treats both
    // cases alike.
    return adapter != nullptr ? TI_GetTxPowerDbm(adapter, dbm) : -1;
}

// The first reading after start-up is taken only after the adapter has been
// asked a few times: its first answers may not be settled yet.
int txPowerDbm() {
    static bool warmedUp = false;
    int8_t dbm = 0;
    if (!warmedUp) {
        // The flag is set before the loop and the warm-up answers are thrown away, so the delay
        // happens only once per process even if every query fails.
        warmedUp = true;
        for (int i = 0; i < kTxPowerWarmups; ++i) {
            wlanTxPower(&dbm);
            usleep(kTxPowerWarmupGap);
        }
    }
    // An unreadable power shows as 0, so the page reads "0 dBm" rather than showing an error.
    return wlanTxPower(&dbm) == 0 ? dbm : 0;
}

std::string keyManagementText(const int32_t (&status)[4]) {
    const int32_t value = status[kSecKeyManagement];
    std::string text = listText(keyManagementItems, value);
    // For example, value 4 with the WVX word at 1 gives "WPA-PSK + FHKM", and value 5 gives just
    // "FHKM".
    if (status[kSecWvx] > 0) text = value == kKeyManagementNone ? "FHKM" : text + " + FHKM";
    return text;
}

std::string dscpText(int32_t tos) {
    char name[16];
    // dscpName writes into the 16-byte buffer, and its result becomes the string that is returned.
    return dscpName(tos, name);
}

}  // namespace

// ---- device information ----

void devConfig(SettingsState&, List*) {
    // A refused open leaves the current page on screen.
    if (!mayOpen()) return;
    showPage(kPageDevConfig, CardRequest::card("DEVCONFIG_MENU"));
}

void devOsbInfo(SettingsState&, List*) {
    Server primary, standby, fallback;
    // The signalling area names its primary, standby and fallback servers; a name it leaves empty
    // matches no configured server by name.
    SIG3GUI_getPrimaryOSB(primary.name, &primary.address, nullptr);
    SIG3GUI_getStandbyOSB(standby.name, &standby.address, nullptr);
    SIG3GUI_getFBRS(fallback.name, &fallback.address, nullptr);
    VCMPSettings vcmp{};
    getVCMPSettings(&vcmp);
    CardRequest request = CardRequest::card("DEV_OSB_MENU");
    // Counts the rows already added, so rows stay numbered without gaps even when empty slots are
    // skipped.
    int shown = 0;
    for (int i = 0; i < kServers; ++i) {
        const std::string name = fieldText(vcmp.serverNames[i]);
        const int32_t address = vcmp.serverAddrs[i];
        // Slots with neither a name nor an address are left out of the page.
        if (name.empty() && address == 0) continue;
        const std::string n = std::to_string(shown++);
        // The row shows the name when there is one and the dotted address otherwise; its state
        // comes from the same name and address.
        request.add("sb" + n, name.empty() ? dotted(address) : name)
            .add("st" + n, serverState(name, address, primary, standby));
    }
    // The fallback server takes the next free row and is matched by address only, since it is
    // given an empty name; gw marks that row as the fallback.
    if (shown < kServers && fallback.address != 0) {
        const std::string n = std::to_string(shown);
        request.add("sb" + n, dotted(fallback.address))
            .add("st" + n, serverState("", fallback.address, primary, standby))
            .add("gw" + n, phrase(kPhraseFbrs));
    }
    showPage(kPageDevFirst, request);
}

void devNetInfo(SettingsState&, List*) {
    // Refreshes networkTable for the current profile before the rows are copied onto the page.
    reloadNetworkRows();
    CardRequest request = CardRequest::card("DEV_NETWORK_MENU");
    for (int i = 0; i < networkTable.count; ++i) {
        const VarRow& row = networkTable.rows[i];
        // Yes/no rows hold "1" for yes; any other value shows as NO.
        if (row.flags & kRowYesNo)
            request.add(row.name,
                        phrase(std::strcmp(row.value, "1") == 0 ? kPhraseYes : kPhraseNo));
        else
            request.add(row.name, row.value);
    }
    showPage(kPageDevFirst + 1, request);
}

void devWlanInfo(SettingsState&, List*) {
    constexpr uint8_t kPage = kPageDevFirst + 2;
    CardRequest request = CardRequest::card("DEV_WLAN_MENU");
    StatusInfo status{};
    WlanProfile p{};
    // getStatusInfo reports success with 1; the selected profile index is used only after that
    // check.
    const bool read = getStatusInfo(&status) == 1;
    const int index = status.selected_profile;
    // If the status cannot be read, the index is out of range or the profile is unreadable, the
    // card is shown with no rows.
    if (!read || index < 0 || index >= CFG_NUM_WLAN_PROFILES || getWlanProfile(&p, index) != 1) {
        showPage(kPage, request);
        return;
    }
    // On the first call of the process this can block for the adapter warm-up.
    const int dbm = txPowerDbm();
    std::string name = utf8Field(p.profileName, sizeof p.profileName);
    // Profiles are numbered from 1 on screen, so index 0 becomes "Profile 1" when it has no name.
    if (name.empty()) name = phraseWithNumber(kPhraseProfile, "Profile %d", index + 1);
    request.add("name", name)
        .add("ssid", utf8Field(p.ssid, size_t(std::clamp<int32_t>(p.ssidLength, 0, sizeof p.ssid))))
        .add("wlanmode", listText(wlanModeItems, p.agMode))
        .add("singleap", listText(singleApItems, p.singleAp))
        .add("voicepsp", listText(powerSaveItems, p.voicePsp))
        .add("secmode", listText(securityModeItems, status.securityStatus[kSecMode]))
        .add("encrypt", listText(encryptionItems, status.securityStatus[kSecEncryption]))
        .add("keym", keyManagementText(status.securityStatus))
        .add("txpwer", std::to_string(dbm) + " dBm");
    showPage(kPage, request);
}

void devHttpInfo(SettingsState&, List*) {
    URLSettings url{};
    getURLSettings(&url);
    showPage(kPageDevFirst + 3, CardRequest::card("DEV_HTTP_MENU")
                                    .add("info", fieldText(url.informationUrl))
                                    .add("dir", fieldText(url.directoriesUrl))
                                    .add("msg", fieldText(url.messagesUrl))
                                    .add("ser", fieldText(url.servicesUrl))
                                    .add("idle", fieldText(url.idleUrl))
                                    .add("pro", fieldText(url.proxyServerUrl))
                                    .add("auth", fieldText(url.authenticationUrl))
                                    .add("itime", url.idleTimeout));
}

void devLocaleInfo(SettingsState&, List*) {
    UISettings ui{};
    getUISettings(&ui);
    showPage(kPageDevFirst + 4, CardRequest::card("DEV_LOCALE_MENU")
                                    .add("user", fieldText(ui.userLocaleName))
                                    .add("nwk", fieldText(ui.networkLocaleName))
                                    .add("uver", fieldText(ui.userLocaleVersion))
                                    .add("nver", fieldText(ui.networkLocaleVersion)));
}

void devSecInfo(SettingsState&, List*) {
    SecurityRecord record;
    // Built before the card so that its mode is ready for securityModeText.
    buildSecurityRecord(record);  // all zero when it cannot be built
    VCMPSettings vcmp{};
    getVCMPSettings(&vcmp);
    showPage(kPageDevFirst + 5,
             CardRequest::card("DEV_SECURITY_MENU")
                 // The word reads as GARP disabled, as the item text of
                 // the device configuration has it.
                 .add("garp", phrase(vcmp.garpEnabled != 0 ? kPhraseNo : kPhraseYes))
                 .add("sec", securityModeText(record.mode))
                 .add("web", webAccessText(vcmp.webAccess)));
}

void devQosInfo(SettingsState&, List*) {
    VCMPSettings vcmp{};
    getVCMPSettings(&vcmp);
    // Each of the three DSCP words is turned into its name through the same 16-byte buffer helper.
    showPage(kPageDevLast, CardRequest::card("DEV_QOS_MENU")
                               .add("dscpctrl", dscpText(vcmp.dscpDevice))
                               .add("dscpcfg", dscpText(vcmp.dscpConfig))
                               .add("dscpser", dscpText(vcmp.dscpServices)));
}

// ---- model information ----

void modelInfo(SettingsState&, List*) {
    // Model information shares the same open check as the device menu.
    if (!mayOpen()) return;
    struct TagRow {
        int tag;
        const char* name;
    };
    // Each tag is read as text from the device configuration and shown under the row name beside
    // it.
    static constexpr TagRow kRows[] = {
        {1, "MAC"}, {1039, "SerialNum"}, {1040, "ProductId"}, {1086, "AppLoad"}};
    CardRequest request = CardRequest::card("SETTINGS_MODELINFO");
    for (const TagRow& row : kRows) {
        char text[kRowText];
        // A tag that fails to read (any result other than 0) leaves its row out of the card.
        if (getDeviceConfigText(row.tag, text, sizeof text, nullptr) == 0)
            request.add(row.name, text);
    }
    MfgInfo info{};
    getMfgInfo(&info);
    std::string device = fieldText(info.usbDeviceAddr);
    // Removes every colon, so a value such as "00:11:22" becomes "001122".
    device.erase(std::remove(device.begin(), device.end(), ':'), device.end());
    request.add("udaddr", device);
    MfgVar var{};
    // The manufacturing values are used only when they can be read (result 1) and their mask is
    // nonzero; otherwise all four rows show the unknown phrase.
    if (getMfgVar(&var) == 1 && var.mask != 0) {
        char hex[16];
        const auto word = [&hex](int32_t value) {
            // Four hex digits at least, so 0x1A shows as "001A"; larger values print more digits,
            // and the 16-byte buffer holds up to eight.
            std::snprintf(hex, sizeof hex, "%04X", unsigned(value));
            return std::string(hex);
        };
        request.add("wreg", word(var.regDomain))
            .add("uvid", word(var.usbVendorId))
            .add("upid", word(var.usbProductId));
        const uint8_t* a = var.usbHostAddr;
        // The six host-address bytes print as twelve hex digits with no separators, which fits the
        // 16-byte buffer.
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4],
                      a[5]);
        request.add("uhaddr", hex);
    } else {
        const std::string unknown = phrase(kPhraseUnknown);
        request.add("wreg", unknown)
            .add("uvid", unknown)
            .add("upid", unknown)
            .add("uhaddr", unknown);
    }
    showPage(kPageModelInfo, request);
}

}  // namespace settings
