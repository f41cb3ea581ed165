// The settings cache against the configuration store (the cfgstore stand-in)
// and the devices (the device simulator): the copies, the item texts by tag,
// volumes, LCD brightness, headset and dock detection, the factory reset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "devsim_process.h"
#include "gui_env.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "settings/settings_cache.h"
#include "testkit.h"

namespace {

using guitest::writeFile;

const std::string kSelf = program_invocation_short_name;
// kSelf is the running program's short name, and logged() builds a whole expected log line as
// "severity name: text". For example, logged(6, "Factory reset") gives "6 <name>: Factory reset",
// so waitForLogLine can match the exact line rather than a fragment.
std::string logged(int severity, const std::string& text) {
    return std::to_string(severity) + " " + kSelf + ": " + text;
}

// The fixture's store starts from this text. Indexed keys count from 1, so serverNames.1 lands in
// serverNames[0], as RefreshReadsEverySection checks. serverNames.4 leaves the two slots between
// it and serverNames.1 unset, and tag 1043 reads back "".
constexpr const char* kDefaults = R"([networkProfile.1]
useStatic = 1
ipAddr = 10.0.0.5
subnetMask = 255.255.255.0
gateways.1 = 10.0.0.1
tftpServers.1 = 10.0.0.9
tftpServers.2 = 10.0.0.10
dnsServers.1 = 10.0.0.53
domainName = "office.example"
[networkProfile.2]
useStatic = 0
useAlternateTftp = 1
ipAddr = 192.168.7.20
subnetMask = 255.255.0.0
gateways.1 = 192.168.7.1
tftpServers.1 = 192.168.7.9
dnsServers.2 = 192.168.7.54
[usb]
useStatic = 1
ipAddr = 192.168.9.9
subnetMask = 255.255.255.0
gateways.1 = 192.168.9.1
dnsServers.1 = 192.168.9.53
[globalMode]
lcdBrightness = 7
handsetVolume = 3
dockRingVolume = 5
[vcmp]
serverNames.1 = "sb1.example"
serverNames.4 = "sb4.example"
dscpConfig = 24
dscpServices = 46
garpEnabled = 1
webAccess = 2
[ui]
disableSpeaker = 0
userLocaleName = "German_Germany"
userLocaleVersion = "5.0.2.0"
networkLocaleName = "Germany"
networkLocaleVersion = "5.0.2.1"
[url]
servicesUrl = "http://services.example/menu"
authenticationUrl = "http://auth.example/check"
[misc]
qdp_enabled = 1
[mfgInfo]
text0 = "MODEL-X"
text20 = "R2"
text24 = "SN123456"
word88 = 0x1a2b
[status]
selected_profile = 0
loadServer = 10.0.0.77
)";

// Parses dotted text with StringToIpAddr into four bytes and copies them into an int32 in memory
// order, which is the form the cached structs compare against. A parse that does not return 1 is
// recorded as a test failure.
int32_t ip(const char* text) {
    uint8_t b[4];
    EXPECT_EQ(StringToIpAddr(b, text), 1);
    int32_t w;
    memcpy(&w, b, 4);
    return w;
}

// Fills size+8 bytes with '#' and offers getDeviceConfigText only size of them. If the byte at
// index size is no longer '#', the call wrote past its limit; with size 8 the guard is buffer[8].
// The returned string stops at the first NUL.
std::string tagText(int tag, size_t size = 512, int* length = nullptr) {
    std::vector<char> buffer(size + 8, '#');
    EXPECT_EQ(getDeviceConfigText(tag, buffer.data(), size, length), 0) << tag;
    EXPECT_EQ(buffer[size], '#') << "tag " << tag << " wrote past its buffer";
    return std::string(buffer.data());
}

// This is the value the injected uptime clock returns. The uptime test sets it before each read of
// tag 1070.
long fixedUptime = 0;

// Each test gets a fresh configuration store built from kDefaults and a new GUI area. SetUp writes
// live interface values that differ from every profile, so a tag's text shows whether it came from
// the interface or from the stored profile.
class SettingsCache : public ::testing::Test {
  protected:
    // The order matters: the store, the live config file, the profile index and the phrases must
    // all be in place before refreshSettingsCache reads them. mkdir's result is ignored, so an
    // existing directory is accepted.
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_TRUE(store_.ready());
        ASSERT_TRUE(area_.created());
        mkdir(NETWORK_CONFIG_DIR, 0755);
        NetworkConfig live{};
        live.ipAddr = ip("10.0.0.42");
        live.subnetMask = ip("255.255.252.0");
        live.router = ip("10.0.0.254");
        live.dnsServers[0] = ip("10.0.0.3");
        live.dnsServers[1] = ip("10.0.0.4");
        live.tftpServers[0] = ip("10.0.0.99");
        live.tftpServers[1] = ip("10.0.0.98");
        live.altTftpServers[0] = ip("10.0.1.1");
        live.altTftpServers[1] = ip("10.0.1.2");
        // These four bytes sit at offset 4 of bytes72, and tag 1081 later shows them as 10.0.0.76.
        const int32_t word76 = ip("10.0.0.76");
        memcpy(live.bytes72 + 4, &word76, 4);
        snprintf(live.domainName, sizeof live.domainName, "dhcp.example");
        snprintf(live.text172, sizeof live.text172, "text at 172");
        ASSERT_EQ(writeNetworkConfig(&live, "tiwlan0"), 0);
        // Index 0 selects [networkProfile.1], so the refresh fills cfgNetworkProfile from that
        // section, giving ipAddr 10.0.0.5.
        setProfileIndex(0);  // the selected profile
        // wlanProfileCopy is a global that tests write directly, so it is cleared here to keep one
        // test's SSID and keys from reaching the next.
        wlanProfileCopy = WlanProfile{};
        setUptimeClockForTest([] { return fixedUptime; });
        loadEnglishPhrases();
        refreshSettingsCache();
    }
    // This restores the default uptime clock and LCD pause hooks. Without it, a test's lambda
    // would stay installed for later tests.
    void TearDown() override {
        setUptimeClockForTest(nullptr);
        setLcdPauseForTest(nullptr);
    }

    // store_ is declared before area_, so it is built first, and both exist before SetUp checks
    // that they are ready.
    guitest::Cfgstore store_{kDefaults};
    guitest::GuiArea area_;
};

TEST_F(SettingsCache, RefreshReadsEverySection) {
    EXPECT_EQ(cfgNetwork.ipAddr, ip("10.0.0.42"));
    EXPECT_STREQ(cfgVcmp.serverNames[0], "sb1.example");
    EXPECT_STREQ(cfgUi.userLocaleName, "German_Germany");
    EXPECT_EQ(cfgGlobalMode.lcdBrightness, 7);
    EXPECT_STREQ(cfgMfgInfo.text24, "SN123456");
    EXPECT_EQ(cfgStatus.loadServer, ip("10.0.0.77"));
    EXPECT_EQ(cfgNetworkProfile.ipAddr, ip("10.0.0.5"));  // the selected profile
    EXPECT_EQ(cfgUsb.ipAddr, ip("192.168.9.9"));
    EXPECT_EQ(cfgMisc.qdp_enabled, 1);
    EXPECT_EQ(servicesUrl(), "http://services.example/menu");
    EXPECT_EQ(directoriesUrl(), "");
    EXPECT_EQ(authenticationUrl(), "http://auth.example/check");
    EXPECT_EQ(urlByKind(2), authenticationUrl());
}

struct TagCase {
    int tag;
    const char* text;
};

// With profile 0 selected, the address tags 1025–1029 and 1033–1034 show the live interface values
// from SetUp, and 1030 shows [status] loadServer. 1082 is the exception: it shows the profile's
// domain name "office.example", not the live "dhcp.example".
TEST_F(SettingsCache, ItemTextsOfTheSelectedProfile) {
    const TagCase cases[] = {
        {15, "0"},            // the profile is static
        {1025, "10.0.0.42"},  // live values of the interface
        {1026, "10.0.0.254"},
        {1027, "255.255.252.0"},
        {1028, "10.0.0.3"},
        {1029, "10.0.0.4"},
        {1030, "10.0.0.77"},
        {1033, "10.0.0.99"},
        {1034, "10.0.0.98"},
        {1036, "TBD"},
        {1037, "TBD"},
        {1038, "LD04-25-2002#0"},
        {1039, "SN123456"},
        {1040, "MODEL-X"},
        {1041, "0x1a2b"},
        {1042, "sb1.example"},
        {1043, ""},
        {1045, "sb4.example"},
        {1047, "TBD"},
        {1048, "0"},
        {1049, "1"},
        {1050, "1"},
        {1061, "0"},
        {1062, "192.168.9.9"},
        {1063, "255.255.255.0"},
        {1064, "192.168.9.1"},
        {1065, "192.168.9.53"},
        {1079, ""},
        {1080, "0"},
        {1081, "10.0.0.76"},
        {1082, "office.example"},  // the profile has a domain name
        {1083, "text at 172"},
        {1084, "NO"},
        {1085, "12345"},
        {1089, "1"},
        {1092, "TBD"},
        {1115, "German_Germany"},
        {1116, "5.0.2.0"},
        {1117, "Germany"},
        {1118, "5.0.2.1"},
        {1119, "No"},  // the GARP word set: GARP disabled
        {1120, "TBD"},
        {1121, "24"},
        {1122, "46"},
        {1123, "No"},  // speaker not disabled
        {1124, "Yes"},
        {1125, "TBD"},
        {1126, "MODEL-X R2 SN123456"},
    };
    // Every case reads through tagText, so each tag is also checked for writing past its buffer.
    for (const TagCase& c : cases) EXPECT_EQ(tagText(c.tag), c.text) << "tag " << c.tag;
}

TEST_F(SettingsCache, ItemTextsOfAnotherProfile) {
    setProfileIndex(1);
    refreshSettingsCache();
    const TagCase cases[] = {
        {15, "1"},  // DHCP
        {1025, "192.168.7.20"},
        {1026, "192.168.7.1"},
        {1027, "255.255.0.0"},
        {1028, ""},  // 0.0.0.0 shows empty
        {1029, "192.168.7.54"},
        {1033, "192.168.7.9"},
        {1034, ""},
        {1048, "1"},
        {1049, "1"},
        {1050, "0"},
        {1082, ""},  // another profile shows its own (empty) domain name
    };
    for (const TagCase& c : cases) EXPECT_EQ(tagText(c.tag), c.text) << "tag " << c.tag;
}

TEST_F(SettingsCache, TftpServerFallbacksOfTheLiveInterface) {
    struct Case {
        int32_t useAlternate;
        const char* server;
        const char* name;
        const char* next;
        const char* name2;
        const char* want1;
        const char* want2;
    };
    const Case cases[] = {
        {1, "10.0.0.99", "", "0.0.0.0", "", "10.0.1.1", "10.0.1.2"},
        {0, "10.0.0.99", "tftp.example", "0.0.0.0", "", "10.0.0.99", "10.0.0.98"},
        {0, "0.0.0.0", "tftp.example", "10.0.0.7", "", "tftp.example", "10.0.0.98"},
        {0, "0.0.0.0", "0", "10.0.0.7", "second.example", "10.0.0.7", "10.0.0.98"},
        {0, "0.0.0.0", "0x", "0.0.0.0", "second.example", "second.example", "10.0.0.98"},
    };
    // The cached structs are edited in place with no refresh between cases, so each tag read sees
    // exactly these values.
    for (const Case& c : cases) {
        cfgNetworkProfile.useAlternateTftp = c.useAlternate;
        cfgNetwork.tftpServers[0] = ip(c.server);
        snprintf(cfgNetwork.serverName, sizeof cfgNetwork.serverName, "%s", c.name);
        cfgNetwork.nextServer = ip(c.next);
        snprintf(cfgNetwork.serverName2, sizeof cfgNetwork.serverName2, "%s", c.name2);
        EXPECT_EQ(tagText(1033), c.want1) << c.name;
        EXPECT_EQ(tagText(1034), c.want2) << c.name;
    }
}

// The SSID is copied by ssidLength rather than up to a NUL, so the embedded NUL survives and
// length reports 5. A stored length of 99 is capped at 32. A 4-byte buffer gets 3 bytes, leaving
// room for the terminator. The length from tag 1025 comes back 0.
TEST_F(SettingsCache, WlanSecretsAndSsidKeepToTheirLengths) {
    memcpy(wlanProfileCopy.ssid, "ab\0cdefgh", 9);
    wlanProfileCopy.ssidLength = 5;
    int length = -1;
    std::vector<char> buffer(64, '#');
    ASSERT_EQ(getDeviceConfigText(1053, buffer.data(), buffer.size(), &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(buffer.data(), 6), std::string("ab\0cd\0", 6));
    wlanProfileCopy.ssidLength = 99;  // as stored, unchecked
    ASSERT_EQ(getDeviceConfigText(1053, buffer.data(), buffer.size(), &length), 0);
    EXPECT_EQ(length, 32);
    ASSERT_EQ(getDeviceConfigText(1053, buffer.data(), 4, &length), 0);
    EXPECT_EQ(length, 3);
    getDeviceConfigText(1025, buffer.data(), buffer.size(), &length);
    EXPECT_EQ(length, 0);

    // WEP keys: the key text length by key length and style.
    const char material[] = "0123456789ABCDEF0123456789ABCDEF";
    // Keys 0 to 3 map to tags 1054 to 1057. In ASCII style, 40 bits gives 5 characters and 128
    // gives 13. In hexadecimal style they give 10 and 26. Key 3's length of 64 matches neither and
    // reads "".
    const int32_t lengths[4] = {40, 40, 128, 64};
    for (int k = 0; k < 4; ++k) {
        wlanProfileCopy.wepKeys[k].keyLength = lengths[k];
        memcpy(wlanProfileCopy.wepKeys[k].keyMaterial, material, 32);
    }
    wlanProfileCopy.staticKeyStyle = 1;  // ASCII
    EXPECT_EQ(tagText(1054), "01234");
    EXPECT_EQ(tagText(1056), "0123456789ABC");
    EXPECT_EQ(tagText(1057), "");        // neither 40 nor 128 bits
    wlanProfileCopy.staticKeyStyle = 0;  // hexadecimal
    EXPECT_EQ(tagText(1055), "0123456789");
    EXPECT_EQ(tagText(1056), "0123456789ABCDEF0123456789");

    snprintf(wlanProfileCopy.profileName, sizeof wlanProfileCopy.profileName, "Office");
    snprintf(wlanProfileCopy.userName, sizeof wlanProfileCopy.userName, "alice");
    // The password fills its whole field with no terminator. Tag 1059 still returns exactly 64
    // 'p', so the read stops at the field's end.
    memset(wlanProfileCopy.password, 'p', sizeof wlanProfileCopy.password);  // no terminator
    snprintf(wlanProfileCopy.passPhrase, sizeof wlanProfileCopy.passPhrase, "phrase");
    EXPECT_EQ(tagText(1052), "Office");
    EXPECT_EQ(tagText(1058), "alice");
    EXPECT_EQ(tagText(1059), std::string(64, 'p'));
    EXPECT_EQ(tagText(1060), "phrase");
}

// Tag 1126 joins model, revision and serial as "MODEL-X R2 SN123456". An 8-byte buffer keeps 7
// characters plus the NUL, a 1-byte buffer keeps only the NUL, and a null buffer of size 0 makes
// the call return 1.
TEST_F(SettingsCache, TextsAreCutToTheBuffer) {
    EXPECT_EQ(tagText(1126, 8), "MODEL-X");
    EXPECT_EQ(tagText(1126, 1), "");
    EXPECT_EQ(getDeviceConfigText(1126, nullptr, 0, nullptr), 1);
}

// The history has one line for the current load and then eight lines of 92 characters each.
// getCurrentLoadInfo takes the bracketed name from the first line. Tag 1087 is capped at 400
// characters, with newlines turned into '\v'. A 10-byte buffer yields 9 characters.
TEST_F(SettingsCache, LoadNameAndHistory) {
    std::string history = "[load-3.1] current\n";
    for (int i = 0; i < 8; ++i)
        history += "[load-3." + std::to_string(i) + "] " + std::string(80, 'h') + "\n";
    writeFile("/etc/loads.hist", history);
    char name[64];
    getCurrentLoadInfo(name, 33, 0);
    EXPECT_STREQ(name, "load-3.1");
    EXPECT_EQ(tagText(1086), name);
    const std::string text = tagText(1087, 1024);
    EXPECT_EQ(text.size(), 400u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find('\v'), std::string::npos);
    EXPECT_EQ(tagText(1087, 10).size(), 9u);
}

// 90061 seconds is 86400 + 3600 + 60 + 1, giving "1 day, 01:01:01". 172805 seconds takes the
// plural form, and 3599 seconds has no day part. Phrase 341 is the singular form and 342 the "%d"
// plural.
TEST_F(SettingsCache, UptimeWithDaysInTheLocaleLanguage) {
    struct Case {
        long seconds;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {90061, "1 day, 01:01:01", "1 Tag, 01:01:01"},
        {2 * 86400 + 5, "2 days, 00:00:05", "2 Tage, 00:00:05"},
        {3599, "00:59:59", "00:59:59"},
    };
    for (const Case& c : cases) {
        fixedUptime = c.seconds;
        EXPECT_EQ(tagText(1070), c.english);
    }
    // The German dictionary's day formats.
    writeFile(DICTIONARY_FILE, guitest::phraseRecords({{341, "1 Tag, "}, {342, "%d Tage, "}}));
    // Rereads DICTIONARY_FILE, so later tag reads use the new phrases. Without this call, the
    // English phrases loaded in SetUp would stay.
    loadPhraseFile(0);
    for (const Case& c : cases) {
        fixedUptime = c.seconds;
        EXPECT_EQ(tagText(1070), c.german);
    }
    // A dictionary whose day format takes other arguments is not used as one.
    writeFile(DICTIONARY_FILE, guitest::phraseRecords({{342, "%s%s%n Tage, "}}));
    loadPhraseFile(0);
    fixedUptime = 2 * 86400 + 5;
    EXPECT_EQ(tagText(1070), "2 days, 00:00:05");
}

// Tags 1119 and 1123 take their Yes and No texts from phrases 602 and 603, so a loaded dictionary
// changes them. Tag 1124 stays English.
TEST_F(SettingsCache, PhrasesOfYesAndNoFollowTheDictionary) {
    writeFile(DICTIONARY_FILE, guitest::phraseRecords({{602, "Ja"}, {603, "Nein"}}));
    loadPhraseFile(0);
    EXPECT_EQ(tagText(1119), "Nein");
    cfgUi.disableSpeaker = 1;
    EXPECT_EQ(tagText(1123), "Ja");
    EXPECT_EQ(tagText(1124), "Yes");  // not a phrase
}

// Tag 1079 reads the ring entry just before textRingCounter, wrapping around: counter 0 reads
// entry 7 and counter 1 reads entry 0. A null entry reads "". The globals are reset at the end
// because they outlive the test.
TEST_F(SettingsCache, NewestRingEntry) {
    const char* texts[] = {"first", "second"};
    textRing[7] = texts[0];
    textRingCounter = 0;  // wraps to entry 7
    EXPECT_EQ(tagText(1079), "first");
    textRing[0] = texts[1];
    textRingCounter = 1;
    EXPECT_EQ(tagText(1079), "second");
    textRing[0] = nullptr;
    EXPECT_EQ(tagText(1079), "");
    textRing[7] = nullptr;
    textRingCounter = 0;
}

// An unknown tag returns 1, empties the buffer, sets length to 0 and logs at severity 6.
TEST_F(SettingsCache, UnknownTagLeavesTheBufferEmpty) {
    char buffer[16] = "old";
    int length = 7;
    EXPECT_EQ(getDeviceConfigText(1035, buffer, sizeof buffer, &length), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Unknown tag 1035")));
}

// Volume types 11 to 16 each write one GlobalModeSettings member and the matching shared audio
// value. Values run 1 to 6, so type 11 stores 1 and type 16 stores 6. saveGlobalMode then sends
// the struct to the store, which logs code 25.
TEST_F(SettingsCache, VolumesGoToTheCopyAndTheAudioValues) {
    ASSERT_EQ(init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0), 1);
    const std::pair<int, uint16_t GlobalModeSettings::*> kinds[] = {
        {11, &GlobalModeSettings::handsetVolume},  {12, &GlobalModeSettings::headsetVolume},
        {13, &GlobalModeSettings::ringVolume},     {14, &GlobalModeSettings::speakerVolume},
        {15, &GlobalModeSettings::dockRingVolume}, {16, &GlobalModeSettings::dockSpeakerVolume},
    };
    int value = 1;
    for (auto [type, member] : kinds) {
        setVolume(type, value);
        EXPECT_EQ(cfgGlobalMode.*member, value) << type;
        EXPECT_EQ(AUD_getVolume(type), value) << type;
        ++value;
    }
    saveGlobalMode();
    GlobalModeSettings stored{};
    ASSERT_EQ(getGlobalModeSettings(&stored), 1);
    EXPECT_EQ(stored.handsetVolume, 1);
    EXPECT_EQ(stored.dockSpeakerVolume, 6);
    EXPECT_TRUE(testkit::waitForLogContaining("cfgstore: recv type 1 code 25"));
    rm_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
}

// In call state 2, setting the dock ring volume only stores the value, and fifoRead returns
// nonzero on the empty queue. In call state 4, the same call also queues message 9 carrying the
// new level for the audio server.
TEST_F(SettingsCache, DockRingVolumeWhileRingingReachesTheAudioServer) {
    ASSERT_EQ(init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0), 1);
    ASSERT_EQ(initGVCMPVarStruct(), 1);
    const int queue = fifoCreate(AUD_QUEUE_PATH, 0);
    ASSERT_GE(queue, 0);
    EvqMsg* msg = nullptr;

    setCurrentCallState(2);
    setVolume(VOLUME_DOCK_RING, 4);
    EXPECT_NE(fifoRead(queue, &msg, 0), 0);  // idle: the value alone

    setCurrentCallState(4);
    setVolume(VOLUME_DOCK_RING, 8);
    ASSERT_EQ(fifoRead(queue, &msg, 0), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->id, 9);  // AUD_SET_DOCRING_VOLUME
    EXPECT_EQ(msg->data[0], 8);
    evqMsgFree(msg);
    fifoClose(queue);
    rmGVCMPVarStruct();
    rm_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
}

// The marker name is a link to a file holding "keep". After factoryReset, the name holds an empty
// regular file and the link's target still reads "keep".
TEST_F(SettingsCache, FactoryResetNeverWritesThroughALink) {
    writeFile("/tmp/victim", "keep");
    unlink(FACTORY_RESET_MARKER);
    ASSERT_EQ(symlink("/tmp/victim", FACTORY_RESET_MARKER), 0);
    factoryReset();
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Factory reset")));
    EXPECT_TRUE(testkit::waitForLogContaining("cfgstore: recv type 5 kind 0"));
    EXPECT_TRUE(testkit::waitForLogContaining("Sending Restart event to Init"));
    struct stat st {};
    ASSERT_EQ(lstat(FACTORY_RESET_MARKER, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(testkit::readFile("/tmp/victim"), "keep");
}

// With no simulator, each LCD request fails, so there are ten attempts with nine 100 ms pauses
// between them. The brightness is stored anyway. The failure log counts the attempts left from 9
// down to 0. The counter is static because a lambda without captures is needed as the hook.
TEST_F(SettingsCache, LcdGivesUpAfterTenFailedAttempts) {
    // No device simulator: every request fails.
    static int pauses = 0;
    setLcdPauseForTest([](int ms) {
        EXPECT_EQ(ms, 100);
        ++pauses;
    });
    setLcdBrightness(15);
    EXPECT_EQ(pauses, 9);
    EXPECT_EQ(getStoredBrightness(), 15);
    for (int left = 9; left >= 0; --left)
        EXPECT_TRUE(
            testkit::waitForLogContaining(" " + std::to_string(left) + " set LCD failed(15/"))
            << left;
}

// Without devices, detection clears both flags and logs a wrong-state line for headset and dock
// alike.
TEST_F(SettingsCache, DetectionWithoutDevicesIsWrongState) {
    headsetIn = true;
    docked = true;
    detectHeadsetAndDock(false);
    EXPECT_FALSE(headsetIn);
    EXPECT_FALSE(docked);
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Headset Wrong State")));
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Docking Wrong State")));
}

// Starts the device simulator only after the base SetUp has prepared the store and cache.
class WithDevices : public SettingsCache {
  protected:
    void SetUp() override {
        SettingsCache::SetUp();
        ASSERT_TRUE(devsim_.ready());
    }
    testkit::DevsimProcess devsim_;
};

// initSettings applies the stored level 7 to the display. A level of -1 dims the screen but leaves
// the stored 7. Level 15 is sent as 240, and the simulator reports the same value back.
TEST_F(WithDevices, InitSettingsSetsTheStoredBrightness) {
    initSettings();
    EXPECT_EQ(getStoredBrightness(), 7);
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "set LCD 7")));
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/fb0 request 0x720 [144"));
    setLcdBrightness(-1);  // dim: stored brightness kept
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "set LCD -1")));
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/fb0 request 0x720 [20"));
    EXPECT_EQ(getStoredBrightness(), 7);
    setLcdBrightness(15);
    EXPECT_TRUE(testkit::waitForLogContaining("/dev/fb0 request 0x720 [240"));
    EXPECT_EQ(testkit::DevsimProcess::script("get brightness"), "240");
}

// The simulator is set to fail five requests. The pause hook clears that on the third pause, so
// the fourth attempt succeeds after three pauses. The third failure logs 7 attempts left, and
// level 3 reads back as 96.
TEST_F(WithDevices, LcdRetriesUntilTheDisplayTakesTheLevel) {
    ASSERT_EQ(testkit::DevsimProcess::script("fail /dev/fb0 0x720 5"), "ok");
    static int pauses = 0;
    setLcdPauseForTest([](int) {
        // The display takes the level at the fourth attempt.
        if (++pauses == 3) testkit::DevsimProcess::script("fail /dev/fb0 0x720 0");
    });
    setLcdBrightness(3);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(testkit::DevsimProcess::script("get brightness"), "96");
    EXPECT_TRUE(testkit::waitForLogLine(logged(3, " 7 set LCD failed(3/-8)")));
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "set LCD 3")));
}

// GPIO_TYPE3 at 1 marks a headset, and path 2, set just before, is kept in rememberedPath. Writing
// 5 to the simulator's GPIO then makes the next detection see the phone docked and the headset
// gone.
TEST_F(WithDevices, HeadsetAndDockFromTheHardware) {
    ASSERT_EQ(init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0), 1);
    ASSERT_EQ(initGEvhubVarStruct(), 1);
    setGPIOStat(GPIO_TYPE3, 1);
    AUD_setAudioPath(2);
    detectHeadsetAndDock(true);
    EXPECT_TRUE(headsetIn);
    EXPECT_FALSE(docked);  // the simulator's GPIO bits say undocked
    EXPECT_EQ(rememberedPath, 2);
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Headset Connected")));
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Docking state: Disconnected")));

    setGPIOStat(GPIO_TYPE3, 0);
    ASSERT_EQ(testkit::DevsimProcess::script("set gpio 5"), "ok");  // power and dock bits
    detectHeadsetAndDock(false);
    EXPECT_FALSE(headsetIn);
    EXPECT_TRUE(docked);
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Headset state: Disconnected")));
    EXPECT_TRUE(testkit::waitForLogLine(logged(6, "Docking state Connected")));
    rmGEvhubVarStruct();
    rm_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
}

// Decimal and hex text must be non-empty, and hex takes no "0x". parseIpv4 refuses octets over
// 255, too few or too many parts, trailing text, empty parts and four-digit octets. Option 25
// reads 16-bit big-endian pairs, so 0A 00 gives 2560 and 00 01 gives 1. Unknown options fall back
// to uppercase hex, and a 5-byte buffer keeps "10.0".
TEST(SettingsHelpers, NumbersAddressesAndOptions) {
    EXPECT_TRUE(isDecimalText("0123"));
    EXPECT_FALSE(isDecimalText("12a"));
    EXPECT_FALSE(isDecimalText(""));
    EXPECT_TRUE(isHexText("00aF"));
    EXPECT_FALSE(isHexText("0x1"));
    uint8_t b[4] = {9, 9, 9, 9};
    EXPECT_TRUE(parseIpv4("10.0.255.1", b));
    EXPECT_EQ(b[2], 255);
    for (const char* bad :
         {"10.0.256.1", "10.0.0", "10.0.0.1.", "1.2.3.4x", "1..2.3", "0001.2.3.4"}) {
        EXPECT_FALSE(parseIpv4(bad, b)) << bad;
    }
    char out[64];
    const uint8_t bytes[] = {0x0A, 0x00, 0x00, 0x01, 0xC0, 0xA8, 0x01, 0x02};
    hexEncode(bytes, 3, out, sizeof out);
    EXPECT_STREQ(out, "0A0000");
    formatOption(6, bytes, 8, out, sizeof out);
    EXPECT_STREQ(out, "10.0.0.1 192.168.1.2");
    formatOption(25, bytes, 4, out, sizeof out);
    EXPECT_STREQ(out, "2560 1");
    formatOption(12, reinterpret_cast<const uint8_t*>("host"), 4, out, sizeof out);
    EXPECT_STREQ(out, "host");
    formatOption(99, bytes, 2, out, sizeof out);
    EXPECT_STREQ(out, "0A00");
    formatOption(6, bytes, 8, out, 5);
    EXPECT_STREQ(out, "10.0");
}

}  // namespace
