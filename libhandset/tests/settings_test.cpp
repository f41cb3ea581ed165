// Validators of the settings sections: one table of cases per section, each
// case a change to a valid section and the message it must leave (or none).

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "cfg_errs.h"
#include "handset/settings.h"

namespace {

// Returns the dotted address as the int32 the settings store, with the bytes in network order as
// inet_pton writes them.
int32_t addr(const char* dotted) {
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return static_cast<int32_t>(a.s_addr);
}

// One table row: a label, a change applied to a copy of the valid section, and the cfgErrorText
// the validator must leave, or null when the changed section must still pass.
template <typename T>
struct Case {
    const char* what;
    std::function<void(T&)> change;
    const char* message;  // null: the section passes
};

template <typename T>
void runCases(const T& valid, int (*validate)(const T*), std::initializer_list<Case<T>> cases) {
    cfg_errno = -1;
    ASSERT_EQ(1, validate(&valid)) << cfgErrorText(cfg_errno);
    EXPECT_EQ(0, cfg_errno);
    for (const auto& c : cases) {
        T s = valid;
        c.change(s);
        int ok = validate(&s);
        if (c.message == nullptr) {
            EXPECT_EQ(1, ok) << c.what << ": " << cfgErrorText(cfg_errno);
        } else {
            EXPECT_EQ(0, ok) << c.what;
            EXPECT_STREQ(c.message, cfgErrorText(cfg_errno)) << c.what;
        }
    }
}

template <size_t N>
void fill(char (&field)[N], size_t n, char c = 'a') {
    std::memset(field, 0, N);
    std::memset(field, c, std::min(n, N));
}

TEST(Validate, Primitives) {
    // validate_string passes at most max characters of printable ASCII. Tab, DEL, UTF-8 bytes and
    // null fail. max is inclusive, so abc passes at 3 and abcd fails.
    EXPECT_EQ(1, validate_string("", 0));
    EXPECT_EQ(1, validate_string("abc", 3));
    EXPECT_EQ(0, validate_string("abcd", 3));
    EXPECT_EQ(0, validate_string("a\tb", 5));
    EXPECT_EQ(0, validate_string("a\x7f", 5));
    EXPECT_EQ(0, validate_string("caf\xc3\xa9", 9));
    EXPECT_EQ(0, validate_string(nullptr, 5));
    EXPECT_EQ(1, validate_boolean(0));
    EXPECT_EQ(1, validate_boolean(1));
    EXPECT_EQ(0, validate_boolean(2));
    EXPECT_EQ(0, validate_boolean(-1));
    // The bounds of validate_int are inclusive.
    EXPECT_EQ(1, validate_int(-3, -3, 4));
    EXPECT_EQ(0, validate_int(5, -3, 4));
    struct {
        const char* ip;
        int ok;
    } ips[] = {{"0.0.0.0", 1},   {"10.1.2.3", 1},  {"10.1.2.0", 0},      {"1.1.1.223", 1},
               {"1.1.1.224", 0}, {"1.1.1.255", 0}, {"255.255.255.1", 1}, {"0.0.0.1", 1}};
    for (const auto& c : ips) EXPECT_EQ(c.ok, validate_ip(addr(c.ip))) << c.ip;
    EXPECT_EQ(1, validate_url("", 256));
    EXPECT_EQ(1, validate_url("http://x/y", 256));
    EXPECT_EQ(0, validate_url("https://x/y", 256));
    EXPECT_EQ(0, validate_url("http:/", 256));
}

TEST(Validate, MessageTable) {
    // Index 0 is the success text and CFG_NUM_ERRS - 1 the last. All texts differ, so each error
    // code maps to its own message.
    EXPECT_STREQ("config success", cfg_errs[0]);
    std::set<std::string> texts(cfg_errs, cfg_errs + CFG_NUM_ERRS);
    EXPECT_EQ(static_cast<size_t>(CFG_NUM_ERRS), texts.size());
    EXPECT_STREQ("config global wlan domain5", cfg_errs[CFG_NUM_ERRS - 1]);
    // Codes outside the table give the unknown-error text.
    EXPECT_STREQ("config unknown error", cfgErrorText(-1));
    EXPECT_STREQ("config unknown error", cfgErrorText(1000));
}

TEST(Validate, Misc) {
    MiscSettings v{};
    std::strcpy(v.greetingMsg, "Hello");
    // The greeting holds up to 14 characters and the language 0..3. A welcome of 10 or an admin
    // password of 64 is too long, and each flag rejects values other than the ones set here.
    runCases<MiscSettings>(
        v, validate_misc_settings,
        {
            {"greeting of 14", [](auto& s) { fill(s.greetingMsg, 14); }, nullptr},
            {"greeting fills field", [](auto& s) { fill(s.greetingMsg, 15); },
             "config misc greeting msg"},
            {"tab in greeting", [](auto& s) { std::strcpy(s.greetingMsg, "a\tb"); },
             "config misc greeting msg"},
            {"welcome of 10", [](auto& s) { fill(s.welcomeMsg, 10); }, "config misc welcome msg"},
            {"language 3", [](auto& s) { s.languageChoice = 3; }, nullptr},
            {"language 4", [](auto& s) { s.languageChoice = 4; }, "config misc language choice"},
            {"qdp 2", [](auto& s) { s.qdp_enabled = 2; }, "config misc qdp enabled"},
            {"password", [](auto& s) { fill(s.adminPassword, 64); }, "config misc admin password"},
            {"mwi", [](auto& s) { s.mwiEnabled = -1; }, "config misc mwi enabled"},
            {"led", [](auto& s) { s.networkLedEnabled = 5; }, "config misc network led enabled"},
            // Checked in the order greeting, welcome, password, flags, language.
            {"language and password",
             [](auto& s) {
                 // Both the language and the password are bad; the password's message wins.
                 s.languageChoice = 9;
                 fill(s.adminPassword, 64);
             },
             "config misc admin password"},
            {"language and qdp",
             [](auto& s) {
                 s.languageChoice = 9;
                 s.qdp_enabled = 9;
             },
             "config misc qdp enabled"},
        });
}

TEST(Validate, WlanProfile) {
    WlanProfile v{};
    // 1000000 is the lowest accepted rate, so the zero default would fail; the cases accept up to
    // 54000000.
    v.minPhyRate = 1000000;
    // The cases also pin down agMode up to 5 and tx key up to 4. Surplus bandwidth passes at 7.9
    // but fails at 7.95, below zero, or as NaN. Antennas are not checked.
    runCases<WlanProfile>(
        v, validate_wlan_profile,
        {
            {"name", [](auto& s) { fill(s.profileName, 64); }, "config wlan profile name"},
            {"enabled", [](auto& s) { s.profileEnabled = 2; }, "config wlan profile enabled"},
            {"ag mode 5", [](auto& s) { s.agMode = 5; }, nullptr},
            {"ag mode 6", [](auto& s) { s.agMode = 6; }, "config wlan profile ag mode"},
            {"antennas unchecked", [](auto& s) { s.antenna5 = s.antenna24 = 77; }, nullptr},
            {"ssid length 33", [](auto& s) { s.ssidLength = 33; },
             "config wlan profile ssid ssid length"},
            {"ssid fills field", [](auto& s) { fill(s.ssid, 32); },
             "config wlan profile ssid ssid"},
            {"ssid before length",
             [](auto& s) {
                 // With a full ssid and a length of -1, the ssid's message wins, so the ssid is
                 // checked before its length.
                 fill(s.ssid, 32);
                 s.ssidLength = -1;
             },
             "config wlan profile ssid ssid"},
            {"single ap", [](auto& s) { s.singleAp = 3; }, "config wlan profile single ap"},
            {"voice psp", [](auto& s) { s.voicePsp = 5; }, "config wlan profile voice psp"},
            {"phy rate low", [](auto& s) { s.minPhyRate = 999999; },
             "config wlan profile min phy rate"},
            {"phy rate top", [](auto& s) { s.minPhyRate = 54000000; }, nullptr},
            {"phy rate high", [](auto& s) { s.minPhyRate = 54000001; },
             "config wlan profile min phy rate"},
            {"surplus 7.9", [](auto& s) { s.surplusBandwidth = 7.9f; }, nullptr},
            {"surplus 7.95", [](auto& s) { s.surplusBandwidth = 7.95f; },
             "config wlan profile surplus bandwidth"},
            {"surplus -0.1", [](auto& s) { s.surplusBandwidth = -0.1f; },
             "config wlan profile surplus bandwidth"},
            {"surplus NaN", [](auto& s) { s.surplusBandwidth = __builtin_nanf(""); },
             "config wlan profile surplus bandwidth"},
            {"security", [](auto& s) { s.securityMode = 7; },
             "config wlan profile wlan security mode"},
            {"user", [](auto& s) { fill(s.userName, 64); }, "config wlan profile username"},
            {"password", [](auto& s) { fill(s.password, 64); }, "config wlan profile password"},
            {"passphrase", [](auto& s) { fill(s.passPhrase, 64); },
             "config wlan profile passphrase"},
            {"key style", [](auto& s) { s.staticKeyStyle = 2; },
             "config wlan profile static key style"},
            {"tx key 4", [](auto& s) { s.txkey = 4; }, nullptr},
            {"tx key 5", [](auto& s) { s.txkey = 5; }, "config wlan profile tx key"},
            {"wep and maps unchecked",
             [](auto& s) {
                 // WEP keys and the 5 GHz channel map are not checked, so all-0xff bytes still
                 // pass.
                 std::memset(s.wepKeys, 0xff, sizeof s.wepKeys);
                 std::memset(s.channelMap5, 0xff, sizeof s.channelMap5);
             },
             nullptr},
        });
}

TEST(Validate, GlobalWlanAcceptsEverything) {
    GlobalWlanConfig g;
    // Every byte 0xff still passes: the global WLAN validator rejects nothing.
    std::memset(&g, 0xff, sizeof g);
    EXPECT_EQ(1, validate_gwlan_settings(&g));
}

TEST(Validate, NetworkProfile) {
    NetworkProfile v{};
    // A valid address and mask; the mask is not checked, as a later case shows.
    v.ipAddr = addr("10.1.2.3");
    v.subnetMask = addr("255.255.255.0");
    // The gateway, TFTP and DNS slots follow validate_ip's rule. The cases reach gateway 5, TFTP
    // server 2 and DNS server 8, with last octets of 240, 0 and 255.
    runCases<NetworkProfile>(
        v, validate_network_profile,
        {
            {"static", [](auto& s) { s.useStatic = 2; }, "config network profile use static dhcp"},
            {"tftp alt", [](auto& s) { s.useAlternateTftp = 2; },
             "config network profile use static tftp"},
            {"modifiable", [](auto& s) { s.modifiable = 2; }, "config network profile modifiable"},
            {"ip .0", [](auto& s) { s.ipAddr = addr("10.1.2.0"); }, "config network profile ip"},
            {"mask unchecked", [](auto& s) { s.subnetMask = -1; }, nullptr},
            {"gateway 5", [](auto& s) { s.gateways[4] = addr("1.2.3.240"); },
             "config network profile gateway ip"},
            {"tftp 2", [](auto& s) { s.tftpServers[1] = addr("1.2.3.0"); },
             "config network profile tftp ip"},
            {"dns 8", [](auto& s) { s.dnsServers[7] = addr("1.2.3.255"); },
             "config network profile dns ip"},
            {"domain", [](auto& s) { fill(s.domainName, 64); },
             "config network profile domain name"},
        });
}

TEST(Validate, Usb) {
    USBSettings v{};
    // Static mode with a host address is the valid base; an address ending in 0 fails.
    v.useStatic = 1;
    v.ipAddr = addr("192.168.1.1");
    runCases<USBSettings>(
        v, validate_usb_settings,
        {
            {"static", [](auto& s) { s.useStatic = 2; }, "config usb use static dhcp"},
            {"ip", [](auto& s) { s.ipAddr = addr("192.168.1.0"); }, "config usb ip"},
            {"mask unchecked", [](auto& s) { s.subnetMask = 5; }, nullptr},
            {"gateway", [](auto& s) { s.gateways[2] = addr("1.1.1.0"); }, "config usb gateway ip"},
            {"dns", [](auto& s) { s.dnsServers[5] = addr("1.1.1.0"); }, "config usb dns ip"},
        });
}

TEST(Validate, GlobalMode) {
    GlobalModeSettings v{};
    // The all-zero section passes. Speaker, handset, headset and ring volumes reject 7. Dock
    // volumes accept 10 and reject 11. Brightness rejects 16, and both timeouts reject 121. The
    // seventh ring type string fails at 32 characters, while dock ring type, keypad tone and ring
    // output are not checked.
    runCases<GlobalModeSettings>(
        v, validate_gmode_settings,
        {
            {"speaker", [](auto& s) { s.speakerVolume = 7; }, "config gmode speaker volume"},
            {"handset", [](auto& s) { s.handsetVolume = 7; }, "config gmode handset volume"},
            {"headset", [](auto& s) { s.headsetVolume = 7; }, "config gmode headset volume"},
            {"dock speaker 10", [](auto& s) { s.dockSpeakerVolume = 10; }, nullptr},
            {"dock speaker 11", [](auto& s) { s.dockSpeakerVolume = 11; },
             "config gmode doc speaker volume"},
            {"dock ring", [](auto& s) { s.dockRingVolume = 11; }, "config gmode doc ring volume"},
            {"dock ring type unchecked", [](auto& s) { s.dockRingType = 999; }, nullptr},
            {"lcd", [](auto& s) { s.lcdBrightness = 16; }, "config gmode lcd brightness"},
            {"screen saver", [](auto& s) { s.screenSaverTimeout = 121; },
             "config gmode screen saver timeout"},
            {"keypad lock", [](auto& s) { s.autoKeypadLockTimeout = 121; },
             "config gmode auto keypadpad lock timeout"},
            {"any key", [](auto& s) { s.anyKeyAnswer = 2; }, "config gmode any key answer"},
            {"ring type 7", [](auto& s) { fill(s.ringTypes[6], 32); }, "config gmode ring type"},
            {"ring volume", [](auto& s) { s.ringVolume = 7; }, "config gmode ring volume"},
            {"keypad tone unchecked", [](auto& s) { s.keypadTone = 999; }, nullptr},
            {"alert", [](auto& s) { s.alertPattern = 5; }, "config gmode alert pattern"},
            {"vibrate", [](auto& s) { s.vibrateMode = 2; }, "config gmode vibrate mode"},
            {"silent", [](auto& s) { s.silentMode = 2; }, "config gmode silent mode"},
            {"led", [](auto& s) { s.ledIndicatorOff = 2; }, "config gmode LED indicator off"},
            {"ring output unchecked", [](auto& s) { s.ringOutput = 200; }, nullptr},
        });
}

TEST(Validate, Syslog) {
    SyslogSettings v{};
    // 10 is the smallest file size that passes and 1 the smallest file count. Size passes up to
    // 200, and a count of 0 or 10 fails.
    v.fileSize = 10;
    v.numFiles = 1;
    // Module levels share one message: 9 fails at index 7, and 8 fails at index 16. The log file
    // path is not checked, so tabs pass.
    runCases<SyslogSettings>(
        v, validate_syslog_settings,
        {
            {"size 9", [](auto& s) { s.fileSize = 9; }, "config syslog file size"},
            {"size 200", [](auto& s) { s.fileSize = 200; }, nullptr},
            {"size 201", [](auto& s) { s.fileSize = 201; }, "config syslog file size"},
            {"files 0", [](auto& s) { s.numFiles = 0; }, "config syslog num files"},
            {"files 10", [](auto& s) { s.numFiles = 10; }, "config syslog num files"},
            {"destination", [](auto& s) { s.destination = 5; }, "config syslog destination"},
            {"debug timer unchecked", [](auto& s) { s.debugTimer = 999; }, nullptr},
            {"remote", [](auto& s) { s.remoteAddr = addr("1.2.3.0"); },
             "config syslog remote addr"},
            {"kernel", [](auto& s) { s.kernelLevel = 8; }, "config syslog kernel level"},
            {"console 9", [](auto& s) { s.kernelConsoleLevel = 9; },
             "config syslog kernel console level"},
            {"eighth module 9", [](auto& s) { s.moduleLevels[7] = 9; },
             "config syslog network svc level"},
            {"last module 8", [](auto& s) { s.moduleLevels[16] = 8; },
             "config syslog network svc level"},
            {"path unchecked", [](auto& s) { fill(s.logFilePath, 64, '\t'); }, nullptr},
        });
}

TEST(Validate, Vcmp) {
    VCMPSettings v{};
    // The fifth server's name and address are checked, but ports and priorities are not.
    // dscpDevice accepts 255 and rejects 256, while the config and services values reject -1 and
    // 256.
    runCases<VCMPSettings>(
        v, validate_vcmp_settings,
        {
            {"name 5", [](auto& s) { fill(s.serverNames[4], 128); },
             "config vcmp switchboard name"},
            {"ip 5", [](auto& s) { s.serverAddrs[4] = addr("1.1.1.0"); },
             "config vcmp switchboard ip"},
            {"ports unchecked", [](auto& s) { s.serverPorts[0] = s.serverPriorities[0] = -9; },
             nullptr},
            {"fbrs name", [](auto& s) { fill(s.fbrsName, 128); },
             "config vcmp fbrs reference name"},
            {"fbrs ip", [](auto& s) { s.fbrsAddr = addr("1.1.1.0"); },
             "config vcmp fbrs reference ip"},
            {"fbrs option", [](auto& s) { s.fbrsOption = 3; }, "config vcmp fbrs reference option"},
            {"mlpp", [](auto& s) { fill(s.mlppIndicationStatus, 64); },
             "config vcmp mlpp indication satus"},
            {"preemption", [](auto& s) { fill(s.preemption, 64); }, "config vcmp preemption"},
            {"dscp 255", [](auto& s) { s.dscpDevice = 255; }, nullptr},
            {"dscp device", [](auto& s) { s.dscpDevice = 256; }, "config vcmp dscp for sb2 device"},
            {"dscp config", [](auto& s) { s.dscpConfig = -1; },
             "config vcmp dscp for vcmp phone config"},
            {"dscp services", [](auto& s) { s.dscpServices = 256; },
             "config vcmp dscp for vcmp phone services"},
            {"load", [](auto& s) { fill(s.loadInformation, 64); }, "config vcmp load information"},
            {"garp", [](auto& s) { s.garpEnabled = 2; }, "config vcmp g enabled garp"},
            {"web", [](auto& s) { s.webAccess = 3; }, "config vcmp web access"},
            {"tag", [](auto& s) { s.adminPasswordTagExists = 2; },
             "config vcmp admin password tag exists"},
            {"flag 1060", [](auto& s) { s.flag1060 = 2; }, "config vcmp flag 1060"},
            {"text 1064", [](auto& s) { fill(s.text1064, 64); }, "config vcmp text 1064"},
            {"tag before flag 1060",
             [](auto& s) {
                 // With both the 1060 flag and the tag bad, the tag's message wins, so it is
                 // checked first.
                 s.flag1060 = 2;
                 s.adminPasswordTagExists = 2;
             },
             "config vcmp admin password tag exists"},
        });
}

TEST(Validate, Ui) {
    UISettings v{};
    // The flags reject 2. The language code holds 5 characters, and the locale strings fail at 33.
    // lockWlanProfile is checked per entry, index 3 included.
    runCases<UISettings>(
        v, validate_ui_settings,
        {
            {"backlight", [](auto& s) { s.backlightOn = 2; }, "config ui backlight on"},
            {"brightness unchecked", [](auto& s) { s.brightness = -7; }, nullptr},
            {"settings access", [](auto& s) { s.settingsAccess = 2; }, "config ui settings access"},
            {"speaker", [](auto& s) { s.disableSpeaker = 2; }, "config ui disable speaker"},
            {"speaker and headset", [](auto& s) { s.disableSpeakerAndHeadset = 2; },
             "config ui disable speaker and headset"},
            {"locale name", [](auto& s) { fill(s.userLocaleName, 33); },
             "config ui user locale name"},
            {"lang code 5", [](auto& s) { fill(s.langCode, 5); }, nullptr},
            {"lang code 6", [](auto& s) { fill(s.langCode, 6); }, "config ui lang code"},
            {"locale version", [](auto& s) { fill(s.userLocaleVersion, 33); },
             "config ui user locale version"},
            {"char set", [](auto& s) { fill(s.userLocaleCharSet, 33); },
             "config ui user locale win char set"},
            {"net locale", [](auto& s) { fill(s.networkLocaleName, 33); },
             "config ui network locale name"},
            {"net version", [](auto& s) { fill(s.networkLocaleVersion, 33); },
             "config ui network locale version"},
            {"dict", [](auto& s) { s.dictEncoding = 2; }, "config ui dict encoding"},
            {"new dict", [](auto& s) { s.newDictEncoding = 2; }, "config ui new dict encoding"},
            {"lock profile 3", [](auto& s) { s.lockWlanProfile[3] = 2; },
             "config ui lock wlan profile"},
            {"special numbers", [](auto& s) { fill(s.specialNumbers, 17); },
             "config ui special numbers"},
        });
}

TEST(Validate, Url) {
    URLSettings v{};
    runCases<URLSettings>(
        v, validate_url_settings,
        {
            {"services http", [](auto& s) { std::strcpy(s.servicesUrl, "http://a/b"); }, nullptr},
            {"services https", [](auto& s) { std::strcpy(s.servicesUrl, "https://a/b"); },
             "config url ser url"},
            {"services 256",
             [](auto& s) {
                 fill(s.servicesUrl, 256);
                 std::memcpy(s.servicesUrl, "http://", 7);
             },
             nullptr},
            {"services fills field",
             [](auto& s) {
                 // 257 characters fill the field with no terminator and fail.
                 fill(s.servicesUrl, 257);
                 std::memcpy(s.servicesUrl, "http://", 7);
             },
             "config url ser url"},
            {"directories", [](auto& s) { std::strcpy(s.directoriesUrl, "ftp://x"); },
             "config url dir url"},
            {"auth", [](auto& s) { std::strcpy(s.authenticationUrl, "x"); }, "config url auth url"},
            {"messages", [](auto& s) { std::strcpy(s.messagesUrl, "x"); }, "config url msg url"},
            {"proxy", [](auto& s) { std::strcpy(s.proxyServerUrl, "x"); },
             "config url proxy server url"},
            {"information", [](auto& s) { std::strcpy(s.informationUrl, "x"); },
             "config url information url"},
            {"idle", [](auto& s) { std::strcpy(s.idleUrl, "x"); }, "config url idle url"},
            {"ptt", [](auto& s) { std::strcpy(s.pttUrl, "x"); }, "config url ppt url"},
            {"timeout", [](auto& s) { s.idleTimeout = -1; }, "config url idle timeout"},
            {"urls before timeout",
             [](auto& s) {
                 // A bad timeout together with a bad ptt URL reports the URL, so the URLs are
                 // checked before the timeout.
                 s.idleTimeout = -1;
                 std::strcpy(s.pttUrl, "x");
             },
             "config url ppt url"},
        });
}

TEST(Validate, Security) {
    SecuritySettings v{};
    v.deviceSecurityMode = 1;
    // Security mode 0 fails while 1 and 3 pass, so the base sets 1. The CAPF node name takes up to
    // 128 characters, and the port is not checked.
    runCases<SecuritySettings>(
        v, validate_security_settings,
        {
            {"mode 0", [](auto& s) { s.deviceSecurityMode = 0; },
             "config sec device security mode"},
            {"mode 3", [](auto& s) { s.deviceSecurityMode = 3; }, nullptr},
            {"fbrs", [](auto& s) { s.fbrsIsSecure = 2; }, "config sec fbrs is secure"},
            {"capf mode", [](auto& s) { s.capfAuthMode = 4; }, "config sec capf auth mode"},
            {"capf port unchecked", [](auto& s) { s.capfPort = -5; }, nullptr},
            {"node 128", [](auto& s) { fill(s.capfNodeName, 128); }, nullptr},
            {"node 129", [](auto& s) { fill(s.capfNodeName, 129); },
             "config sec capf process node name"},
            {"encrypted", [](auto& s) { s.cfgEncrypted = 2; }, "config sec is cfg encrypted"},
        });
}

}  // namespace
