// The network profile's menu, the network configuration page with its value
// input and save, and the USB configuration page.
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "apps/settings/choice_lists.h"
#include "apps/settings/network_helpers.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "containers/containers.h"
#include "locale/codepage.h"
#include "render/measure.h"
#include "settings/settings_cache.h"

namespace settings {

namespace {

constexpr int kPhraseNetworkProfile = 5959;
constexpr int kPhraseYes = 491;  // " YES"
constexpr int kPhraseNo = 489;   // " NO"
constexpr int kPhraseReleased = 500;
constexpr int kPhraseYesWord = 602;
constexpr int kPhraseNoWord = 603;
constexpr int kPhraseDhcpDisabled = 230;
constexpr int kPhraseInvalidInput = 4950;
constexpr int kPhraseNotInCtl = 5828;
constexpr int kPhraseDuplicate = 474;
constexpr int kPhraseIpRequired = 662;
constexpr int kPhraseBadMask = 435;
constexpr int kPhraseRouterOffSubnet = 416;
constexpr int kPhraseEnabled = 5898;
constexpr int kPhraseDisabled = 5897;
// Title width limit, in TextWidth units, for the profile name on the profile menu.
constexpr int kNameWidth = 132;

bool is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

void setText(VarRow& row, const std::string& text) {
    // snprintf cuts the text to kRowText minus 1 characters and always terminates it.
    std::snprintf(row.value, kRowText, "%s", text.c_str());
}

// The row's text from its device-configuration tag, empty when unreadable.
void readRow(VarRow& row) {
    // A failed read leaves the row empty rather than holding stale text.
    if (getDeviceConfigText(row.tag, row.value, kRowText, nullptr) != 0) row.value[0] = '\0';
}

VarRow& net(const char* name) {
    // Dereferences the lookup result, so the name must be a row of networkTable.
    return *findRow(networkTable, name);
}
bool yes(const char* name) {
    // Only "1" counts as yes.
    return is(net(name).value, "1");
}
bool dhcpOn() {
    return yes("DHCP");
}
// With DHCP off every alternate counts as on.
bool alternate(const char* name) {
    return !dhcpOn() || yes(name);
}

// The USB rows are included so that usbValidate can use the same check.
bool isAddressRow(const VarRow& row) {
    for (const char* name : {"IPAddr", "Router", "Subnet", "DNS1", "DNS2", "TFTPSrvr1", "TFTPSrvr2",
                             "USBIP", "USBMASK"})
        if (is(row.name, name)) return true;
    return false;
}
bool isTftpRow(const VarRow& row) {
    return is(row.name, "TFTPSrvr1") || is(row.name, "TFTPSrvr2");
}
bool isDnsRow(const VarRow& row) {
    return is(row.name, "DNS1") || is(row.name, "DNS2");
}

bool selectedProfile() {
    // True when the profile being edited is the one the status reports as selected.
    return profileIndex() == cfgStatus.selected_profile;
}

// The release choice of the profile the pages work on.
int& releaseChoice() {
    // Reset to 0 on every call, so an out-of-range index gives a writable value that reads 0 and
    // whose writes go nowhere.
    static int none;
    none = 0;
    const int index = profileIndex();
    return index >= 0 && index < CFG_NUM_NETWORK_PROFILES ? dhcpRelease[index] : none;
}

// Four groups of one to three digits, dots between, each at most 255.
bool dottedAddress(const char* text) {
    int groups = 0;
    const char* p = text;
    for (;;) {
        int digits = 0, value = 0;
        // Reads up to four digits so that a fourth digit can be seen and rejected.
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            value = value * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++groups;
        // "1.2.3" ends after three groups and is rejected.
        if (*p == '\0') return groups == 4;
        // A fifth group or a trailing dot fails, since the next group must have digits.
        if (*p != '.' || groups == 4) return false;
        ++p;
    }
}

// Empty, or labels of letters, digits and '-' (1 to 63, no '-' at either
// end) joined by dots, 63 characters in all: the text reaches the DHCP
// client's script.
bool domainName(const char* text) {
    const size_t length = std::strlen(text);
    if (length == 0) return true;
    if (length > 63) return false;
    size_t label = 0;
    for (size_t i = 0; i <= length; ++i) {
        const char c = text[i];
        if (c == '.' || c == '\0') {
            // text[i - 1] is read only after a label of at least one character, so i is above 0;
            // "a." and "a..b" fail here on an empty label.
            if (label == 0 || text[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        // A label cannot start with '-', so "-a" fails.
        if (label == 0 && c == '-') return false;
        if (++label > 63) return false;
    }
    return true;
}

uint32_t addressWord(const char* text) {
    uint8_t bytes[4];
    if (!parseIpv4(text, bytes)) return 0;
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

void refuse(int phraseId) {
    CardRequest::card("NC_INVALID").add("msg", phrase(phraseId)).post();
}

void postInput(uint8_t page, const char* event, const VarRow& row) {
    // Rows flagged kRowText8 or kRowNotWithDhcp get input flags "AN"; all other rows get "N.".
    const bool text = (row.flags & (kRowText8 | kRowNotWithDhcp)) != 0;
    // The menu position is saved before the page changes, so returning restores the highlight.
    menustack::push();
    state().page = page;
    CardRequest::card("NETCFG_INPUT")
        .add("evt", event)
        .add("suggest", row.value)
        .add("curval", row.value)
        .add("var", row.name)
        .add("flags", text ? "AN" : "N.")
        .add("inputkeys", "netcfginputkeys")
        .post();
}

// Draws the page again where the user is.
void redrawHere(Handler draw) {
    menustack::push();
    state().returning = 1;
    draw(state(), nullptr);
}

const char* networkKeys(const VarRow& row) {
    const bool on = dhcpOn();
    // Rows are locked if they are read-only, if they are address or not-with-DHCP rows while DHCP
    // is on, or if their alternate switch is off while DHCP is on.
    if ((row.flags & kRowReadOnly) || ((row.flags & (kRowAddress | kRowNotWithDhcp)) && on) ||
        ((row.flags & kRowNeedsAltTftp) && !alternate("ALTTFTP")) ||
        ((row.flags & kRowNeedsAltDns) && !alternate("ALTDNS")) ||
        (is(row.name, "Domain") && !alternate("ALTDOMAIN")))
        return "noeditkeys";
    // Yes/no rows get the key that sets the opposite value.
    if (row.flags & kRowYesNo) return is(row.value, "1") ? "nokeys" : "yeskeys";
    if ((isTftpRow(row) && !yes("ALTTFTP") && on) || (isDnsRow(row) && !yes("ALTDNS")))
        return "noeditkeys";
    return "editkeys";
}

// Stores the profile's network values from the rows; false (with the
// refusal shown) when a static configuration does not hold together.
bool takeNetworkRows() {
    NetworkProfile& p = cfgNetworkProfile;
    if (!dhcpOn()) {
        const uint32_t ip = addressWord(net("IPAddr").value);
        const uint32_t router = addressWord(net("Router").value);
        const uint32_t mask = addressWord(net("Subnet").value);
        int refusal = 0;
        // Checks run in order and the first failure wins: an address is required, a router
        // requires a mask, and the router must be on the address's subnet.
        if (ip == 0)
            refusal = kPhraseIpRequired;
        else if (router != 0 && mask == 0)
            refusal = kPhraseBadMask;
        else if (router != 0 && (ip & mask) != (router & mask))
            refusal = kPhraseRouterOffSubnet;
        if (refusal != 0) {
            // Makes the next netCfg reload the rows from the store.
            reloadNetwork = true;
            refuse(refusal);
            return false;
        }
        p.ipAddr = int32_t(ip);
        p.gateways[0] = int32_t(router);
        p.subnetMask = int32_t(mask);
    } else {
        // With DHCP on, the static words are zeroed and their rows show 0.0.0.0.
        p.ipAddr = p.gateways[0] = p.subnetMask = 0;
        for (const char* name : {"IPAddr", "Router", "Subnet"}) setText(net(name), "0.0.0.0");
    }
    p.useStatic = is(net("DHCP").value, "0") ? 1 : 0;
    // DNS and TFTP values are kept only if DHCP is off or their alternate switch is on; otherwise
    // they are stored as 0 and shown as 0.0.0.0.
    const bool dns = !dhcpOn() || yes("ALTDNS");
    const bool tftp = !dhcpOn() || yes("ALTTFTP");
    for (int i = 0; i < 2; ++i) {
        VarRow& d = net(i == 0 ? "DNS1" : "DNS2");
        VarRow& t = net(i == 0 ? "TFTPSrvr1" : "TFTPSrvr2");
        p.dnsServers[i] = dns ? int32_t(addressWord(d.value)) : 0;
        if (!dns) setText(d, "0.0.0.0");
        p.tftpServers[i] = tftp ? int32_t(addressWord(t.value)) : 0;
        if (!tftp) setText(t, "0.0.0.0");
    }
    p.useAlternateTftp = yes("ALTTFTP") ? 1 : 0;
    // The release choice stays in memory for this profile; releaseOrAcquire acts on it.
    releaseChoice() = yes("DHCP_REL") ? 1 : 0;
    if (!dhcpOn() || yes("ALTDOMAIN")) {
        // Follows the same rule as DNS; snprintf cuts the name to the profile field.
        std::snprintf(p.domainName, sizeof p.domainName, "%s", net("Domain").value);
    } else {
        p.domainName[0] = '\0';
        net("Domain").value[0] = '\0';
    }
    // Only "0" turns QDP off.
    cfgMisc.qdp_enabled = is(net("QDP").value, "0") ? 0 : 1;
    return true;
}

void eraseConfiguration() {
    // Erasing turns QDP back on and writes an empty network profile for the profile being edited.
    cfgMisc.qdp_enabled = 1;
    setMiscSettings(&cfgMisc);
    cfgNetworkProfile = NetworkProfile{};
    setNetworkProfile(&cfgNetworkProfile, profileIndex());
    // The VCMP, URL and security settings are cleared only when the erased profile is the selected
    // one.
    if (selectedProfile()) {
        const VCMPSettings vcmp{};
        const URLSettings url{};
        const SecuritySettings security{};
        setVCMPSettings(&vcmp);
        setURLSettings(&url);
        setSecuritySettings(&security);
    }
    // Cleared before the reload, so the ECFG row shows no again.
    eraseConfig = 0;
    reloadNetworkRows();
}

// The DHCP release of the selected profile changed on its page since the
// main menu.  Another profile's choice stays with that profile.
void releaseOrAcquire() {
    const int selected = cfgStatus.selected_profile;
    if (!selectedProfile() || selected < 0 || selected >= CFG_NUM_NETWORK_PROFILES) return;
    const int release = dhcpRelease[selected];
    // Acts only when the choice differs from the one at entry; a release sends the DHCP clear, and
    // undoing it acquires an address and restarts the phone.
    if (release == dhcpReleaseAtEntry) return;
    if (release != 0) {
        pDhcpCmd();
        syslog(LOG_INFO, "release ip\n");
        SK_handleEvent("SK_DHCPRELEASE", nullptr);
    } else {
        syslog(LOG_INFO, "reboot phone due to dhcp release \n");
        acquierIp();
        SendRestartEventToInit();
    }
    // Recording the new state keeps a second save from sending the same command again.
    dhcpReleaseAtEntry = release;
}

void saveNetwork(SettingsState& s) {
    // With ECFG set to yes the configuration is erased instead of the rows being stored.
    eraseConfig = yes("ECFG") ? 1 : 0;
    if (eraseConfig != 0) {
        if (!mayOpen()) return;
        eraseConfiguration();
    } else {
        // A refused static configuration returns early, so the changes stay unsaved and the page
        // is not left.
        if (!takeNetworkRows()) return;
        setMiscSettings(&cfgMisc);
        releaseOrAcquire();
    }
    // The profile is written whenever the open check passes, on the erase path as well as the
    // store path.
    if (mayOpen()) setNetworkProfile(&cfgNetworkProfile, profileIndex());
    unsavedNetwork = false;
    s.returning = 1;
    // Goes back to the profile menu as a return.
    nwkProConfig(s, nullptr);
}

}  // namespace

// The USB page's DHCP list: on is "Enable".
const ListItem usbDhcpItems[] = {{1, "__Enable;"}, {0, "__Disable;"}, {0, nullptr}};
int32_t usbDhcpValue() {
    // DHCP on, with useStatic at 0, maps to item value 1, "Enable".
    return cfgUsb.useStatic == 0 ? 1 : 0;
}
void takeUsbDhcp(int32_t value) {
    // Any nonzero value turns DHCP on by setting useStatic to 0.
    cfgUsb.useStatic = value != 0 ? 0 : 1;
}

// ---- the network rows ----

void reloadNetworkRows() {
    // Reloads the misc settings and the current profile into the working copies before the rows
    // are filled.
    getMiscSettings(&cfgMisc);
    getNetworkProfile(&cfgNetworkProfile, profileIndex());
    for (int i = 0; i < networkTable.count; ++i) {
        VarRow& row = networkTable.rows[i];
        // DHCP_REL and ECFG have no stored tag: they show the in-memory release and erase choices.
        if (is(row.name, "DHCP_REL"))
            setText(row, releaseChoice() != 0 ? "1" : "0");
        else if (is(row.name, "ECFG"))
            setText(row, eraseConfig != 0 ? "1" : "0");
        else
            readRow(row);
    }
    // Only the selected profile's address can have been released.
    if (!selectedProfile() || releaseChoice() == 0) return;
    // Released: what the DHCP server gave is gone.  Values of the user's own
    // stay (with DHCP off every alternate counts as on): a save stores the
    // rows as shown.
    if (dhcpOn())
        for (const char* name : {"IPAddr", "Router", "Subnet", "DhcpSvr"})
            net(name).value[0] = '\0';
    // Only the first TFTP server row is cleared.
    if (!alternate("ALTTFTP")) net("TFTPSrvr1").value[0] = '\0';
    if (!alternate("ALTDNS")) net("DNS1").value[0] = net("DNS2").value[0] = '\0';
    if (!alternate("ALTDOMAIN")) net("Domain").value[0] = '\0';
}

// ---- profile menu ----

void nwkProConfig(SettingsState&, List*) {
    const int index = profileIndex();
    // Takes a working copy of the profile for the pages opened from this menu.
    wlanProfileCopy = wlanProfiles[index];
    // Room for three UTF-8 bytes per source byte, plus the terminator.
    char name[3 * sizeof wlanProfileCopy.profileName + 1];
    const std::string raw(wlanProfileCopy.profileName,
                          strnlen(wlanProfileCopy.profileName, sizeof wlanProfileCopy.profileName));
    toUtf8(raw.c_str(), name, sizeof name);
    std::string shown = name[0] != '\0'
                            ? std::string(name)
                            : phrase(kPhraseNetworkProfile) + " " + std::to_string(index + 1);
    // Cut from the end, a whole character at a time, to the title's room.
    while (!shown.empty() && TextWidth(shown.c_str()) > kNameWidth) {
        size_t cut = shown.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown.erase(cut);
    }
    showPage(kPageProfileMenu, CardRequest::card("NWKPROFILE_MENU")
                                   .add("no", index + 1)
                                   .add("name", shown)
                                   .add("lock", lockIcon(true)));
}

// ---- network page ----

void netCfg(SettingsState&, List*) {
    CardRequest request = CardRequest::card("SETTINGS_NETCFG");
    request.add("src", "net").add("lock", lockIcon(true));
    // Set after a refused save, so the page shows the stored values again.
    if (reloadNetwork) {
        reloadNetwork = false;
        reloadNetworkRows();
    }
    std::string released;
    // The released line appears only for the selected profile; other profiles get an empty text.
    if (selectedProfile())
        released = phrase(kPhraseReleased) + "  " +
                   phrase(yes("DHCP_REL") ? kPhraseYesWord : kPhraseNoWord);
    request.add("dhcprel", released);
    // Appended to every key-set name while changes are unsaved, so "editkeys" becomes
    // "editkeysSave".
    const std::string save = unsavedNetwork ? "Save" : "";
    for (int i = 0; i < networkTable.count; ++i) {
        const VarRow& row = networkTable.rows[i];
        request.add(row.name, (row.flags & kRowYesNo)
                                  ? phrase(is(row.value, "1") ? kPhraseYes : kPhraseNo)
                                  : std::string(row.value));
    }
    for (int i = 0; i < networkTable.count; ++i) {
        const VarRow& row = networkTable.rows[i];
        // Only rows that name a key set get keys on the page.
        if (row.keys != nullptr)
            request.add(std::string(row.keys) + "keys", networkKeys(row) + save);
    }
    request.add("nokeys", "noeditkeys" + save);
    showPage(kPageNetwork, request);
}

void ncEdit(SettingsState&, List* params) {
    if (!mayEdit(true)) return;
    VarRow* row = findRow(networkTable, param(params, "var"));
    // Only the rows the page offers for editing.
    if (row == nullptr || row->keys == nullptr || (row->flags & kRowReadOnly)) return;
    if (row->flags & kRowYesNo) {
        setText(*row, is(row->value, "1") ? "0" : "1");
        // Release cannot be turned on with DHCP off: the row goes back to 0, the user is told, and
        // nothing is marked unsaved.
        if (is(row->name, "DHCP_REL") && is(row->value, "1") && !dhcpOn()) {
            setText(*row, "0");
            refuse(kPhraseDhcpDisabled);
            return;
        }
        unsavedNetwork = true;
        redrawHere(netCfg);
        return;
    }
    // With DHCP on, address rows, alternate-DNS rows, the domain and TFTP rows without alternate
    // TFTP cannot be edited.
    const bool byDhcp = (row->flags & (kRowAddress | kRowNeedsAltDns)) || is(row->name, "Domain");
    if (dhcpOn() && (byDhcp || (isTftpRow(*row) && !yes("ALTTFTP")))) {
        notice(kPhraseKeyNotActive);
        return;
    }
    postInput(kPageNetworkInput, "NCVALIDATE", *row);
}

void ncValidate(SettingsState&, List* params) {
    if (!mayEdit(true)) return;
    VarRow* row = findRow(networkTable, param(params, "var"));
    if (row == nullptr || row->keys == nullptr || (row->flags & kRowReadOnly)) return;
    const char* value = param(params, "val");
    int refusal = 0;
    // Checks run in order and the first failure wins: format, a router that is not 0, a TFTP
    // server listed by certd, then an address already in use on tiwlan0.
    if (isAddressRow(*row)) {
        if (!dottedAddress(value))
            refusal = kPhraseInvalidInput;
        else if (is(row->name, "Router") && addressWord(value) == 0)
            refusal = kPhraseInvalidInput;
        else if (isTftpRow(*row) && !isServerInCTL(value))
            refusal = kPhraseNotInCtl;
        else if (is(row->name, "IPAddr") && isThisAddressDuplicate("tiwlan0", value) == 1)
            refusal = kPhraseDuplicate;
    } else if (is(row->name, "Domain") && !domainName(value)) {
        refusal = kPhraseInvalidInput;
    }
    if (refusal != 0) {
        refuse(refusal);
        // A refusal reads the row back from the device configuration, so an unsaved value in that
        // row is lost.
        readRow(*row);
        return;
    }
    setText(*row, value);
    unsavedNetwork = true;
    // Redraws as a return, so the highlight stays on the edited row.
    state().returning = 1;
    netCfg(state(), nullptr);
}

void cfgSave(SettingsState& s, List* params) {
    const char* src = param(params, "src");
    if (is(src, "wlan")) {
        // WLAN saves are handed off before the maySave check here.
        wlanCfgSave(s, params);
        return;
    }
    if (!maySave()) return;
    if (is(src, "usb")) {
        // The USB working copy is written as it is, then the page is redrawn in place.
        setUSBSettings(&cfgUsb);
        redrawHere(usbConfig);
        return;
    }
    saveNetwork(s);
}

// ---- USB page ----

void usbConfig(SettingsState&, List*) {
    if (!mayOpen()) return;
    CardRequest request = CardRequest::card("USBCONFIG_MENU");
    // Locked shows the edit keys; unlocked shows the save keys.
    request.add("usbkeys", unlocked ? "usbsavekeys" : "usbeditkeys")
        .add("lock", lockIcon(false))
        .add("en", phrase(cfgUsb.useStatic == 0 ? kPhraseEnabled : kPhraseDisabled));
    for (int i = 0; i < usbTable.count; ++i) {
        VarRow& row = usbTable.rows[i];
        // Each draw reads the rows again from the device configuration.
        readRow(row);
        // Locked rows offer no editing; yes/no rows get the key for the opposite value plus save.
        const char* keys = !unlocked ? "noeditkeys"
                           : (row.flags & kRowYesNo)
                               ? (is(row.value, "1") ? "nokeysSave" : "yeskeysSave")
                               : "editkeys";
        request.add("src", "usb")
            .add(std::string(row.keys) + "keys", keys)
            .add(row.name, row.value);
    }
    showPage(kPageUsb, request);
}

void usbEdit(SettingsState&, List* params) {
    if (!mayEdit(false)) return;
    VarRow* row = findRow(usbTable, param(params, "var"));
    if (row == nullptr) return;
    if (row->flags & kRowYesNo) {
        setText(*row, is(row->value, "1") ? "0" : "1");
        // Keeps useStatic in step with the row: "1" means DHCP on, so useStatic becomes 0.
        cfgUsb.useStatic = is(row->value, "0") ? 1 : 0;
        redrawHere(usbConfig);
        return;
    }
    postInput(kPageUsbInput, "USBVALIDATE", *row);
}

void usbValidate(SettingsState& s, List* params) {
    if (!mayEdit(false)) return;
    VarRow* row = findRow(usbTable, param(params, "var"));
    // Only address rows are validated here.
    if (row == nullptr || !isAddressRow(*row)) return;
    const char* value = param(params, "val");
    if (!dottedAddress(value)) {
        refuse(kPhraseInvalidInput);
        readRow(*row);
        return;
    }
    setText(*row, value);
    // The parsed address goes into the working copy; it is stored only by a later USB save.
    if (is(row->name, "USBIP")) cfgUsb.ipAddr = int32_t(addressWord(value));
    if (is(row->name, "USBMASK")) cfgUsb.subnetMask = int32_t(addressWord(value));
    s.returning = 1;
    usbConfig(s, nullptr);
}

}  // namespace settings
