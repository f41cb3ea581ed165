// The text form of the store: exact round trips, the errors a person editing
// a defaults file meets, the shipped defaults passing every validator, and a
// saved file replaced only by one on disk.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfgtext.h"
#include "testkit.h"

namespace {

constexpr const char* kDir = "/tmp/cfgtext";

// "fsync" or "close": that call fails with EIO for a file in kDir (a close
// once it has closed it, as a close that could not write the data back does).
const char* gFailing = nullptr;

bool failsFor(const char* call, int fd) {
    if (gFailing == nullptr || std::strcmp(gFailing, call) != 0) return false;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strncmp(target, kDir, std::strlen(kDir)) == 0;
}

}  // namespace

// In place of the C library's, for this program and the libraries it loads.
extern "C" int fsync(int fd) {
    if (failsFor("fsync", fd)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
    const bool fail = failsFor("close", fd);
    if (syscall(SYS_close, fd) != 0) return -1;
    if (!fail) return 0;
    errno = EIO;
    return -1;
}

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

// A saved file is replaced only by a whole one on disk: a failed write
// (a full file system), fsync or close leaves the old file as it was and
// nothing beside it, with errno telling why for the caller's log.
TEST(CfgText, SavedFileIsReplacedOnlyByOneOnDisk) {
    ASSERT_TRUE(testkit::inSandbox());
    const std::string text = writeText(PhoneCfg{}, Scope::Settings);
    ASSERT_GT(text.size(), 8192u);  // more than the full file system takes
    const std::string saved = std::string(kDir) + "/saved.conf";
    const std::string old = "[misc]\nlanguageChoice = 2\n";
    struct Case {
        const char* what;
        const char* failing;
        const char* size;  // of the file system
        int error;         // 0: replaced
    } cases[] = {
        {"replaced", nullptr, "1m", 0},
        {"full", nullptr, "8k", ENOSPC},
        {"fsync", "fsync", "1m", EIO},
        {"close", "close", "1m", EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(kDir);
        ASSERT_EQ(mount("tmpfs", kDir, "tmpfs", 0, (std::string("size=") + c.size).c_str()), 0);
        std::ofstream(saved) << old;
        gFailing = c.failing;
        errno = 0;
        const bool ok = cfgstore::writeTextFile(saved, text);
        const int err = errno;
        gFailing = nullptr;
        EXPECT_EQ(ok, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(err, c.error) << std::strerror(err);
        }
        EXPECT_TRUE(testkit::readFile(saved) == (c.error == 0 ? text : old));
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(kDir))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"saved.conf"});
        ASSERT_EQ(umount(kDir), 0);
    }
}

}  // namespace
