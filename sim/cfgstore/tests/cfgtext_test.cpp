// The text form of the store: exact round trips, the errors a person editing
// a defaults file meets, and the shipped defaults passing every validator.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "cfgtext.h"

namespace {

using cfgstore::readText;
using cfgstore::Scope;
using cfgstore::writeText;

int32_t addr(const char* dotted) {
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return static_cast<int32_t>(a.s_addr);
}

TEST(CfgText, EveryKindRoundTripsExactly) {
    PhoneCfg cfg{};
    std::memset(cfg.misc.greetingMsg, 'G', sizeof cfg.misc.greetingMsg);  // fills its field
    std::strcpy(cfg.misc.welcomeMsg, "a\"b\\c\t");
    cfg.misc.spare25[1] = 7;
    cfg.misc.languageChoice = -5;
    cfg.wlanProfiles[2].surplusBandwidth = 7.9f;
    cfg.wlanProfiles[2].wepKeys[3].keyMaterial[31] = 0xab;
    cfg.wlanProfiles[3].channelMap5[179] = 0x94;
    cfg.networkProfiles[1].dnsServers[7] = addr("10.1.2.3");
    cfg.globalMode.ringOutput = 2;
    cfg.globalMode.dockRingVolume = 65535;
    std::strcpy(cfg.vcmp.serverNames[4], "server five");
    cfg.url.servicesUrl[0] = 'h';
    cfg.url.servicesUrl[5] = 'x';  // bytes after the zero survive too

    std::string text = writeText(cfg, Scope::All);
    PhoneCfg back;
    std::memset(&back, 0x5a, sizeof back);
    std::string error;
    ASSERT_TRUE(readText(text, back, &error)) << error;
    // Only the two reserved areas and the per-mode block are not in the text.
    std::memset(back.reserved0, 0, sizeof back.reserved0);
    std::memset(back.modeBlock, 0, sizeof back.modeBlock);
    std::memset(back.reserved8912, 0, sizeof back.reserved8912);
    EXPECT_EQ(0, std::memcmp(&cfg, &back, sizeof cfg));
    EXPECT_NE(std::string::npos, text.find("welcomeMsg = \"a\\\"b\\\\c\\x09\"\n"));
    EXPECT_NE(std::string::npos, text.find("dnsServers.8 = 10.1.2.3\n"));
}

TEST(CfgText, SettingsScopeLeavesOutStatusAndManufacturing) {
    PhoneCfg cfg{};
    std::string text = writeText(cfg, Scope::Settings);
    EXPECT_EQ(std::string::npos, text.find("[status]"));
    EXPECT_EQ(std::string::npos, text.find("[mfgVar]"));
    EXPECT_NE(std::string::npos, text.find("[wlanProfile.4]"));
}

TEST(CfgText, ErrorsNameTheLineAndChangeNothing) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[misc]\nnope = 1\n", "line 2: unknown key nope"},
        {"[misc]\nlanguageChoice = 1x\n", "line 2: bad value for languageChoice"},
        {"[misc]\nwelcomeMsg = \"0123456789A\"\n", "line 2: bad value for welcomeMsg"},
        {"[misc]\nwelcomeMsg = unquoted\n", "line 2: bad value for welcomeMsg"},
        {"[globalMode]\nspeakerVolume = 65536\n", "line 2: bad value for speakerVolume"},
        {"[usb]\nipAddr = 300.1.1.1\n", "line 2: bad value for ipAddr"},
        {"[wlanProfile.5]\n", "line 1: bad section index"},
        {"[wlanProfile]\n", "line 1: bad section index"},
        {"[bogus]\n", "line 1: unknown section bogus"},
        {"# comment\nlanguageChoice = 1\n", "line 2: key outside a section"},
        {"[misc]\nmwiEnabled 1\n", "line 2: expected key = value"},
    };
    for (const auto& c : cases) {
        PhoneCfg cfg{};
        cfg.misc.mwiEnabled = 9;
        std::string error;
        EXPECT_FALSE(readText(c.text, cfg, &error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
        EXPECT_EQ(9, cfg.misc.mwiEnabled);
    }
}

TEST(CfgText, NamedSectionIsReplacedWholeOthersKept) {
    PhoneCfg cfg{};
    cfg.misc.mwiEnabled = 1;
    cfg.ui.backlightOn = 1;
    ASSERT_TRUE(readText("[misc]\nlanguageChoice = 2\n", cfg, nullptr));
    EXPECT_EQ(2, cfg.misc.languageChoice);
    EXPECT_EQ(0, cfg.misc.mwiEnabled);
    EXPECT_EQ(1, cfg.ui.backlightOn);
}

TEST(CfgText, ShippedDefaultsPassEveryValidator) {
    PhoneCfg cfg{};
    std::string error;
    ASSERT_TRUE(cfgstore::readTextFile(CFGSTORE_DEFAULTS, cfg, &error)) << error;
    EXPECT_TRUE(validate_misc_settings(&cfg.misc)) << cfg_errs[cfg_errno];
    for (const auto& p : cfg.wlanProfiles)
        EXPECT_TRUE(validate_wlan_profile(&p)) << cfg_errs[cfg_errno];
    for (const auto& p : cfg.networkProfiles)
        EXPECT_TRUE(validate_network_profile(&p)) << cfg_errs[cfg_errno];
    EXPECT_TRUE(validate_usb_settings(&cfg.usb)) << cfg_errs[cfg_errno];
    EXPECT_TRUE(validate_gmode_settings(&cfg.globalMode)) << cfg_errs[cfg_errno];
    EXPECT_TRUE(validate_syslog_settings(&cfg.syslog)) << cfg_errs[cfg_errno];
    EXPECT_TRUE(validate_vcmp_settings(&cfg.vcmp)) << "message " << cfg_errno;
    EXPECT_TRUE(validate_ui_settings(&cfg.ui)) << cfg_errs[cfg_errno];
    EXPECT_TRUE(validate_url_settings(&cfg.url)) << cfg_errs[cfg_errno];
    EXPECT_TRUE(validate_security_settings(&cfg.security)) << cfg_errs[cfg_errno];
    EXPECT_EQ(0, cfg.status.selected_profile);
}

}  // namespace
