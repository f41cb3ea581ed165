// The device information and model information pages against the
// configuration store, the signalling area and the manufacturing data: the
// pages' texts as a table, the call-control servers with their states, the
// WLAN page's key management, the network values while the DHCP address is
// released, the model page with and without valid manufacturing values,
// and a golden image of the servers' page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/settings/settings_app.h"
#include "golden.h"
#include "libhandset.h"
#include "panes/panes.h"
#include "render/render.h"
#include "run_tools.h"
#include "settings_fixture.h"
#include "testkit.h"

namespace {

using namespace settingstest;

// Parses a dotted address into four bytes and copies them unchanged into the word, so the word
// holds the bytes in text order in memory. The bytes start at zero, so any byte parseIpv4 does not
// write stays 0.
int32_t ip(const char* text) {
    uint8_t bytes[4] = {};
    parseIpv4(text, bytes);
    int32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Adds helpers for the device and model pages. Also holds a certd child process that only the
// tests that need the security page start.
class InfoPages : public SettingsApp {
  protected:
    // The base class releases the settings session first. The primary, standby and fallback router
    // entries a test put into the signalling area are then cleared, so the next test starts with
    // none of them, and the certd Child object is destroyed.
    void TearDown() override {
        SettingsApp::TearDown();
        for (auto set : {SIG3GUI_setPrimaryOSB, SIG3GUI_setStandbyOSB, SIG3GUI_setFBRS})
            set(nullptr, 0, 0);
        certd_.reset();
    }
    static std::string title() { return plain(DStrText(&mainList.title)); }
    // The page an event of the device menu draws: its title and items.
    static Texts page(const std::string& e) {
        // The title is put at index 0, so item i of the page is at i + 1. The network test's label
        // table counts from that same origin.
        event(e);
        Texts out = itemTexts();
        out.insert(out.begin(), title());
        return out;
    }
    // Read, change, write back: only the fields the lambda touches differ from what the store
    // held, so the default server name and the other VCMP values stay as they were.
    static void setVcmp(void (*change)(VCMPSettings&)) {
        VCMPSettings vcmp{};
        getVCMPSettings(&vcmp);
        change(vcmp);
        setVCMPSettings(&vcmp);
    }
    void startCertd() {
        // The old socket is removed first. Otherwise the wait below could succeed on a file left
        // by an earlier run before the new certd has made its own.
        unlink("/tmp/secSrvrSock");
        std::ofstream("/tmp/certd.scenario") << "";
        certd_ = std::make_unique<testkit::Child>("/usr/libexec/handset-sim/certd",
                                                  Texts{"certd", "-s", "/tmp/certd.scenario"});
        ASSERT_TRUE(testkit::waitUntil([] { return access("/tmp/secSrvrSock", F_OK) == 0; }));
    }
    // Null unless startCertd ran; resetting it during a test removes certd from under the security
    // page.
    std::unique_ptr<testkit::Child> certd_;
};

// Every page of the device menu from what the store holds, and BACK to the
// menu from each.
TEST_F(InfoPages, DevicePagesAndBack) {
    // The page shows these values shifted right by two: 184 gives 46, shown by its name EF; 44
    // gives 11, which has no name and is shown as a number.
    setVcmp([](VCMPSettings& v) {
        v.dscpDevice = 184;   // EF
        v.dscpConfig = 0;     // the default class
        v.dscpServices = 44;  // no name: DSCP 11
        v.garpEnabled = 1;
        v.webAccess = 2;
    });
    URLSettings url{};
    // The expected text keeps the '&' of this URL as written.
    std::snprintf(url.servicesUrl, sizeof url.servicesUrl, "http://s/?a&b");
    std::snprintf(url.directoriesUrl, sizeof url.directoriesUrl, "http://d.example/");
    std::snprintf(url.idleUrl, sizeof url.idleUrl, "http://i.example/");
    url.idleTimeout = 30;
    setURLSettings(&url);
    UISettings ui{};
    getUISettings(&ui);
    std::snprintf(ui.userLocaleName, sizeof ui.userLocaleName, "English_United_States");
    std::snprintf(ui.userLocaleVersion, sizeof ui.userLocaleVersion, "1.0.0.1");
    std::snprintf(ui.networkLocaleName, sizeof ui.networkLocaleName, "United_States");
    setUISettings(&ui);
    SecuritySettings security{};
    security.deviceSecurityMode = 3;
    setSecuritySettings(&security);
    // Started before the pages are opened, so the security page has certd to ask for the mode
    // stored just above (3, shown as "Encrypted").
    startCertd();

    open();
    EXPECT_EQ(page("DEVCONFIG"), (Texts{"Device Information", "Switchboard", "Network", "WLAN",
                                        "HTTP", "Locale", "Security", "QoS"}));
    EXPECT_EQ(softkeyLabels(), (Texts{"", "Back"}));
    // Pointer arithmetic gives each case its index, so the page check expects HTTP at
    // kPageDevFirst + 3 through QoS at + 6.
    const struct {
        const char* event;
        Texts shown;
    } cases[] = {
        {"DEV_HTTPINFO",
         {"HTTP Information", "Directories URLhttp://d.example/", "Services URLhttp://s/?a&b",
          "Messages URL", "Information URL", "Authentication URL", "Proxy URL",
          "Idle URLhttp://i.example/", "Idle URL Time30"}},
        {"DEV_LOCALEINFO",
         {"Locale Information", "User LocaleEnglish_United_States", "Network LocaleUnited_States",
          "User Locale Version1.0.0.1", "Network Locale Version"}},
        {"DEV_SECINFO",
         {"Security Information", "GARP Enabled NO", "Security ModeEncrypted",
          "Web AccessRead Only"}},
        {"DEV_QOSINFO",
         {"QoS Information", "DSCP For Call ControlEF", "DSCP For ConfigurationDefault",
          "DSCP For Services11"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page(c.event), c.shown) << c.event;
        EXPECT_EQ(state().page - kPageDevFirst, &c - cases + 3) << c.event;
        // From each information page, BACK must lead to the device menu, not to the main page.
        event("BACK");
        EXPECT_EQ(state().page, kPageDevConfig) << c.event;
    }
    // Without certd the security record counts as all zero; the GARP word
    // at 0 reads as GARP on.
    certd_.reset();
    // GARP is stored as 0 here, and the page shows it as YES. Above, garpEnabled = 1 showed NO.
    setVcmp([](VCMPSettings& v) { v.garpEnabled = 0; });
    event("DEV_SECINFO");
    EXPECT_EQ(itemTexts()[0], "GARP Enabled YES");
    EXPECT_EQ(itemTexts()[1], "Security ModeUnknown");
    event("BACK");
    // The first BACK leaves the security page and the second leaves the device menu.
    event("BACK");
    EXPECT_EQ(state().page, kPageMain);
}

TEST_F(InfoPages, DeviceAndModelMenusNeedFullAccess) {
    setAccess(2);
    open();
    for (const char* e : {"DEVCONFIG", "MODELINFO"}) {
        promptQueueReset();
        event(e);
        EXPECT_EQ(state().page, kPageMain) << e;
        EXPECT_EQ(prompt(), "That key is not active here") << e;
    }
    // The defaults hold access 1. setAccess also writes the global cfgUi, which outlives the
    // per-test store, so the value must be set back here.
    setAccess(1);
}

// The configured servers against the signalling area's primary, standby and
// fallback router.
TEST_F(InfoPages, SwitchboardServers) {
    // Entries not written in a case are null, and the loop turns them into an empty name and a
    // zero address.
    const struct {
        const char* what;
        const char* names[5];
        const char* addresses[5];
        const char *primary, *primaryAddress, *standby, *fallback;
        Texts shown;
    } cases[] = {
        {"the second is the primary, no fallback",
         {"sb1.example", "sb2.example"},
         {},
         "sb2.example",
         "10.1.0.7",
         "",
         "",
         {"Switchboard 1", "sb1.example", "Switchboard 2", "sb2.example  Active", "Switchboard 3",
          "", "Switchboard 4", "", "Switchboard 5", ""}},
        {"gaps close up; by address; a fallback",
         {"", "", "sb3.example"},
         {"", "10.1.0.8", "", "", ""},
         "",
         "10.1.0.9",
         "sb3.example",
         "10.1.0.9",
         {"Switchboard 1", "10.1.0.8", "Switchboard 2", "sb3.example  Standby",
          "Switchboard 3 FBRS", "10.1.0.9  Active", "Switchboard 4", "", "Switchboard 5", ""}},
        {"an unnamed primary is no named server's; outside text stays text",
         {"a&amp;event=X", "", "", "", ""},
         {"", "", "", "", ""},
         "",
         "10.1.0.7",
         "",
         "",
         {"Switchboard 1", "a&amp;event=X", "Switchboard 2", "", "Switchboard 3", "",
          "Switchboard 4", "", "Switchboard 5", ""}},
    };
    // All five slots are rewritten on every pass, so nothing carries over from the previous case.
    for (const auto& c : cases) {
        VCMPSettings vcmp{};
        getVCMPSettings(&vcmp);
        for (int i = 0; i < 5; ++i) {
            std::snprintf(vcmp.serverNames[i], sizeof vcmp.serverNames[i], "%s",
                          c.names[i] != nullptr ? c.names[i] : "");
            vcmp.serverAddrs[i] = c.addresses[i] != nullptr ? ip(c.addresses[i]) : 0;
        }
        setVCMPSettings(&vcmp);
        SIG3GUI_setPrimaryOSB(c.primary, ip(c.primaryAddress), 5060);
        SIG3GUI_setStandbyOSB(c.standby, 0, 0);
        SIG3GUI_setFBRS("", ip(c.fallback), 5060);
        open();
        event("DEVCONFIG");
        event("DEV_OSBINFO");
        EXPECT_EQ(title(), "Switchboard Info") << c.what;
        Texts lines;
        // Each item holds a label and a value separated by the first newline; an item without one
        // gives an empty value. Trailing spaces are cut: a line of spaces only gives npos + 1 = 0
        // and becomes empty, while the two spaces before "Active" stay.
        for (int i = 0; i < mainList.count; ++i) {
            const std::string text = DStrText(&mainList.items[i]->text);
            const size_t br = text.find('\n');
            for (std::string line :
                 {text.substr(0, br), br == std::string::npos ? "" : text.substr(br + 1)}) {
                line = plain(line.c_str());
                lines.push_back(line.erase(line.find_last_not_of(' ') + 1));
            }
        }
        EXPECT_EQ(lines, c.shown) << c.what;
        EXPECT_EQ(prompt(), "") << c.what;  // nothing obeyed the name
        post("event=APP_RELEASE&amp;href=settings");
    }
}

// Transmit-power queries the adapter has had (its recorder's log).
int txPowerQueries() {
    // Counts the recorder lines that begin with this command word; rfind from position 0 is a
    // prefix test.
    std::ifstream in("/run/tiwlan/commands");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("0x223848 ", 0) == 0;
    return n;
}

// The selected profile's values, its security status as the link manager
// reported it, and the key management with fast handoff; the transmit
// power from the adapter, asked five times more the first time.
TEST_F(InfoPages, WlanPageAndKeyManagement) {
    mkdir("/run/tiwlan", 0755);
    // Appended, so any lines already in the script stay before this default answer.
    std::ofstream("/run/tiwlan/script", std::ios::app) << "default 0x223848 0 fd\n";
    const struct {
        int32_t words[4];  // mode, encryption, WVX, key management
        const char *security, *encryption, *keys;
    } cases[] = {
        {{0, 0, 0, 0}, "Open", "None", "Open"},
        {{1, 1, 0, 1}, "Open+WEP", "WEP", "Shared"},
        {{3, 2, 7, 3}, "LEAP", "TKIP", "WPA + FHKM"},
        {{5, 3, 0, 7}, "Auto (AKM)", "AES", "WPA2-PSK"},
        {{4, 2, 7, 5}, "EAP-FAST", "TKIP", "FHKM"},
        {{5, 3, 0, 5}, "Auto (AKM)", "AES", "None"},
        {{5, 9, 0, 2}, "Auto (AKM)", "AES", "Auto Switch"},
    };
    for (const auto& c : cases) {
        // Index 0 is profile 1 of the defaults ("Office", SSID "corp"). The four words are passed
        // as the link manager's status.
        setSelectedProfileStatus(0, c.words, 4);
        open();
        event("DEVCONFIG");
        event("DEV_WLANINFO");
        const std::string what = std::string(c.security) + "/" + c.keys;
        EXPECT_EQ(itemTexts(),
                  (Texts{"Profile NameOffice", "SSIDcorp", "802.11 Mode802.11b/g",
                         "Single Access PointDisable", "Call Power Save ModeU-APSD/PS-Poll",
                         std::string("Security Mode") + c.security,
                         std::string("Encryption Type") + c.encryption,
                         std::string("Key Management") + c.keys, "Tx Power-3 dBm"}))
            << what;
        // The first case expects 6 queries, and each later case adds exactly one, so case 3
        // expects 9.
        EXPECT_EQ(txPowerQueries(), 6 + (&c - cases)) << what;
        post("event=APP_RELEASE&amp;href=settings");
    }
    // Profile 2 has no name; without a selected profile the page is empty.
    setSelectedProfileStatus(1, nullptr, 0);
    open();
    event("DEVCONFIG");
    event("DEV_WLANINFO");
    EXPECT_EQ(itemTexts()[0], "Profile NameProfile 2");
    setSelectedProfileStatus(-1, nullptr, 0);
    // The page is asked for again without reopening the application, and with no profile selected
    // it is rebuilt with empty values.
    event("DEV_WLANINFO");
    EXPECT_EQ(itemTexts()[0], "Profile Name");
    EXPECT_EQ(itemTexts()[1], "SSID");
}

// The network values of the selected profile (DHCP) from the interface
// file; while the address is released what the server gave is not shown.
TEST_F(InfoPages, NetworkValuesEmptyWhileReleased) {
    // The page reads the selected profile's values from this interface file; writing it must
    // succeed before the application is opened.
    mkdir(NETWORK_CONFIG_DIR, 0755);
    NetworkConfig live{};
    live.ipAddr = ip("10.0.0.42");
    live.subnetMask = ip("255.255.252.0");
    live.router = ip("10.0.0.254");
    live.dnsServers[0] = ip("10.0.0.3");
    live.tftpServers[0] = ip("10.0.0.99");
    std::snprintf(live.domainName, sizeof live.domainName, "dhcp.example");
    ASSERT_EQ(writeNetworkConfig(&live, "tiwlan0"), 0);
    open();
    event("DEVCONFIG");
    const Texts bound = page("DEV_NETINFO");
    dhcpRelease[profileIndex()] = 1;
    const Texts released = page("DEV_NETINFO");
    // The flag is restored before any assertion, so a failing ASSERT cannot leave the release set
    // for later tests.
    dhcpRelease[profileIndex()] = 0;
    const char* labels[] = {
        "Network Information", "DHCP Server",      "MAC Address",  "Host Name",
        "Domain Name",         "IP Address",       "Subnet Mask",  "TFTP Server 1",
        "TFTP Server 2",       "Default Router 1", "DNS Server 1", "DNS Server 2",
        "Load Server",         "QDP Enabled",      "DHCP Enabled", "Alternate TFTP"};
    // Both pages must have all sixteen lines, the title included, before they are indexed below.
    ASSERT_EQ(bound.size(), std::size(labels));
    ASSERT_EQ(released.size(), std::size(labels));
    const struct {
        int line;
        const char *bound, *released;
    } values[] = {
        {4, "dhcp.example", ""}, {5, "10.0.0.42", ""},  {6, "255.255.252.0", ""},
        {7, "10.0.0.99", ""},    {9, "10.0.0.254", ""}, {10, "10.0.0.3", ""},
        {14, " YES", " YES"},    {15, " NO", " NO"},
    };
    // Only the values the server gave become empty on release. DHCP Enabled and QDP keep their "
    // YES" and " NO", whose leading space is part of the value.
    for (const auto& v : values) {
        EXPECT_EQ(bound[v.line], std::string(labels[v.line]) + v.bound);
        EXPECT_EQ(released[v.line], std::string(labels[v.line]) + v.released);
    }
}

// Manufacturing values as the store holds them: unknown while MfgVar's
// mask is 0, four and twelve hexadecimal digits when it is set.
TEST_F(InfoPages, ModelInformation) {
    open();
    event("MODELINFO");
    EXPECT_EQ(state().page, kPageModelInfo);
    EXPECT_EQ(title(), "Model Information");
    Texts shown = itemTexts();
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown[0], "Model Number");
    // The interface's address as iproute2 reports it, without its colons.
    std::string mac;
    // In the brief output, the word that is 17 characters long with a colon at index 2 is taken as
    // the link address; if more than one word matches, the last one is kept.
    std::istringstream words(runtools::commandOutput("ip -br link show tiwlan0"));
    for (std::string word; words >> word;)
        if (word.size() == 17 && word[2] == ':') mac = word;
    ASSERT_FALSE(mac.empty());
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    // Compared without regard to case, since only the digits matter.
    EXPECT_TRUE(strcasecmp(shown[1].c_str(), ("MAC Address" + mac).c_str()) == 0) << shown[1];
    // These items must end in the seven letters "Unknown" while the mask is 0. Item 7 must be
    // empty.
    for (int i : {4, 5, 6, 8})
        EXPECT_EQ(shown[size_t(i)].substr(shown[size_t(i)].size() - 7), "Unknown");
    EXPECT_EQ(shown[7], "RNDIS Device Address");
    post("event=APP_RELEASE&amp;href=settings");

    // The store is replaced by the defaults plus manufacturing values with mask 15.
    restartStore(R"([mfgInfo]
text0 = "HS-2000"
text24 = "SN0042"
usbDeviceAddr = "02:1a:2b:3c:4d:5e"
[mfgVar]
mask = 15
usbHostAddr = 02a1b2c3d4e5
usbVendorId = 0x1d6b
usbProductId = 0x104
regDomain = 0x10
)");
    open();
    event("MODELINFO");
    shown = itemTexts();
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown[0], "Model NumberHS-2000");
    EXPECT_EQ(shown[3], "Serial NumberSN0042");
    // The page pads each value to four or twelve hexadecimal digits: 0x10 becomes "0010", 0x104
    // becomes "0104" and 0x1d6b is shown in capitals as "1D6B". The device address loses its
    // colons and stays in lower case.
    const Texts tail(shown.begin() + 4, shown.end());
    EXPECT_EQ(tail, (Texts{"WLAN Regulatory Domain0010", "USB Vendor ID1D6B", "USB Product ID0104",
                           "RNDIS Device Address021a2b3c4d5e", "RNDIS Host Address02A1B2C3D4E5"}));
    event("BACK");
    EXPECT_EQ(state().page, kPageMain);
}

// Two named servers: sb1 as primary and sb2 as standby, plus a fallback by address. The composed
// screen is compared with the stored image "settings_switchboard".
TEST_F(InfoPages, GoldenSwitchboardPage) {
    setVcmp([](VCMPSettings& v) {
        std::snprintf(v.serverNames[0], sizeof v.serverNames[0], "sb1.example");
        std::snprintf(v.serverNames[1], sizeof v.serverNames[1], "sb2.example");
    });
    SIG3GUI_setPrimaryOSB("sb1.example", ip("10.1.0.7"), 5060);
    SIG3GUI_setStandbyOSB("sb2.example", ip("10.1.0.8"), 5060);
    SIG3GUI_setFBRS("", ip("10.1.0.9"), 5060);
    open();
    event("DEVCONFIG");
    event("DEV_OSBINFO");
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_switchboard");
}

}  // namespace
