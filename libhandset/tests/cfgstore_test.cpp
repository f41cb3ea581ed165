// Accessors against the cfgstore stand-in started by the test: defaults in,
// changes saved and announced on the event hub's pipe, resets, import and
// export, the corrected and merged getters, and a store that is gone.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "handset/cfgstore.h"
#include "testkit.h"

namespace {

using Words = std::vector<int32_t>;

// The cfgstore program the fixture starts, given the defaults file and the saved file on its
// command line.
constexpr const char* kCfgstore = "/usr/libexec/handset-sim/cfgstore";
constexpr const char* kDefaults = "/tmp/test-defaults.conf";
constexpr const char* kSaved = "/tmp/test-saved.conf";

// Values the tests trace: volumes 9, 2, 11 and 7 come back from getGlobalModeSettings as 3, 2, 5
// and 3. Mask 136 is 128 + 8, so elements 8 and 128 are in it and 16 is not. The text fills its 20
// bytes with no room for a NUL. selected_profile 0 makes network profile 0 the selected one.
constexpr const char* kDefaultsText = R"([misc]
greetingMsg = "Default"
[globalMode]
speakerVolume = 9
handsetVolume = 2
dockRingVolume = 11
ringVolume = 7
[usb]
useStatic = 0
ipAddr = 192.168.9.9
subnetMask = 255.255.255.0
[networkProfile.1]
modifiable = 1
[mfgVar]
mask = 136
regDomain = 513
batteryOffset = 7
text = "01234567890123456789"
[status]
selected_profile = 0
)";

// One cfgstore process serves the suite, and tests that stop it start it again. The event hub's
// FIFO stays open throughout so every announcement can be read.
class CfgStore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::ofstream(kDefaults) << kDefaultsText;
        // Removing the saved file makes the first start load only the defaults.
        unlink(kSaved);
        mkfifo("/var/tmp/evhubque", 0666);
        hub = open("/var/tmp/evhubque", O_RDWR | O_NONBLOCK);  // as the hub does: no end-of-file
        start();
    }

    static void start() {
        pid = fork();
        if (pid == 0) {
            // The child becomes cfgstore; exit code 127 marks a failed exec.
            execl(kCfgstore, "cfgstore", "-d", kDefaults, "-s", kSaved, nullptr);
            _exit(127);
        }
        // The appearance of cfgstore's socket is taken as readiness.
        ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
    }

    static void stop() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // Exit status 0 after SIGTERM means cfgstore shut down in order.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        cleanup();  // the block is gone: attach afresh next time
    }

    static void TearDownTestSuite() {
        // Signal 0 only checks that the process exists, so a store already stopped is not stopped
        // twice.
        if (pid > 0 && kill(pid, 0) == 0) stop();
    }

    // Next record on the event hub's pipe: class, count, words.
    static Words nextEvent() {
        // Returns an empty record after three seconds without data.
        pollfd p{hub, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1) return {};
        int32_t head[2];
        if (read(hub, head, 8) != 8) return {};
        Words w(static_cast<size_t>(head[1]));
        if (!w.empty()) {
            EXPECT_EQ(static_cast<ssize_t>(w.size() * 4), read(hub, w.data(), w.size() * 4));
        }
        // The header goes back in front so a test compares the whole record, e.g. {64, 2, 5, 0}:
        // class 64, two words, code 5 and 0.
        w.insert(w.begin(), {head[0], head[1]});
        return w;
    }

    // True once `expected` is among the next few records (a reset announces
    // every section it changed).
    static bool sawEvent(const Words& expected) {
        for (int i = 0; i < 8; ++i) {
            Words w = nextEvent();
            if (w.empty()) return false;
            if (w == expected) return true;
        }
        return false;
    }

    static inline pid_t pid = -1;
    static inline int hub = -1;
};

TEST_F(CfgStore, ChangeIsSavedAnnouncedAndSurvivesRestart) {
    MiscSettings m;
    ASSERT_EQ(1, getMiscSettings(&m));
    EXPECT_STREQ("Default", m.greetingMsg);
    std::strcpy(m.greetingMsg, "Changed");
    ASSERT_EQ(1, setMiscSettings(&m));
    // Code 5 matches the code in the socket message cfgstore logs, so the hub record carries the
    // same code.
    EXPECT_EQ((Words{64, 2, 5, 0}), nextEvent());
    EXPECT_TRUE(testkit::waitForLogLine("6 cfgstore: recv type 1 code 5 flag 0 arg 0 spare 0"));
    EXPECT_NE(std::string::npos, testkit::readFile(kSaved).find("greetingMsg = \"Changed\""));

    WlanProfile w;
    ASSERT_EQ(1, getWlanProfile(&w, 3));
    w.minPhyRate = 6000000;
    ASSERT_EQ(1, setWlanProfile(&w, 3));
    // A WLAN profile record has three words: code 2, index 3 and 0.
    EXPECT_EQ((Words{64, 3, 2, 3, 0}), nextEvent());

    // The restart reads the saved file back, so both changes must survive it.
    stop();
    start();
    ASSERT_EQ(1, getMiscSettings(&m));
    EXPECT_STREQ("Changed", m.greetingMsg);
    ASSERT_EQ(1, getWlanProfile(&w, 3));
    EXPECT_EQ(6000000, w.minPhyRate);

    // The connection to the old cfgstore is stale: the change still arrives.
    std::strcpy(m.greetingMsg, "Again");
    ASSERT_EQ(1, setMiscSettings(&m));
    EXPECT_EQ((Words{64, 2, 5, 0}), nextEvent());
}

TEST_F(CfgStore, GlobalModeVolumesAreCorrectedInTheCopyOnly) {
    GlobalModeSettings g;
    ASSERT_EQ(1, getGlobalModeSettings(&g));
    EXPECT_EQ(3, g.speakerVolume);
    EXPECT_EQ(2, g.handsetVolume);
    EXPECT_EQ(5, g.dockRingVolume);
    EXPECT_EQ(3, g.ringVolume);
    GlobalModeSettings raw;
    // getCfgData returns the stored section, still 9, so only the getter's copy is corrected.
    ASSERT_EQ(1, getCfgData(&raw, 0, CFG_TYPE_GLOBAL_MODE));
    EXPECT_EQ(9, raw.speakerVolume);
}

TEST_F(CfgStore, UsbOnDhcpTakesTheLiveAddressFromTheInterfaceFile) {
    USBSettings u;
    unlink("/etc/dhcpc/usb0.cfg");
    // With useStatic 0 the getter needs the interface file and returns 0 while it is missing.
    EXPECT_EQ(0, getUSBSettings(&u));
    NetworkConfig net{};
    inet_pton(AF_INET, "10.0.0.7", &net.ipAddr);
    inet_pton(AF_INET, "255.0.0.0", &net.subnetMask);
    mkdir("/etc/dhcpc", 0755);
    // The file holds a raw NetworkConfig, and its address and mask replace those from the store.
    std::ofstream("/etc/dhcpc/usb0.cfg").write(reinterpret_cast<const char*>(&net), sizeof net);
    ASSERT_EQ(1, getUSBSettings(&u));
    EXPECT_EQ(net.ipAddr, u.ipAddr);
    EXPECT_EQ(net.subnetMask, u.subnetMask);
}

TEST_F(CfgStore, ManufacturingElementsByMaskBit) {
    int32_t word = 0;
    EXPECT_EQ(1, getMfgInfoElem(8, &word));
    EXPECT_EQ(513, word);
    EXPECT_EQ(0, getMfgInfoElem(16, &word));  // present in the block, not in the mask
    // 3 & 136 is 0, so element 3 fails too.
    EXPECT_EQ(0, getMfgInfoElem(3, &word));
    char text[24];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(1, getMfgInfoElem(128, text));
    // A text filling its 20 bytes is copied bounded by the field.
    EXPECT_EQ("01234567890123456789####", std::string(text, sizeof text));
}

TEST_F(CfgStore, ResetAndImportAnnounceWhatChanged) {
    NetworkProfile n;
    ASSERT_EQ(1, getNetworkProfile(&n, 0));
    n.modifiable = 0;
    ASSERT_EQ(1, setNetworkProfile(&n, 0));
    EXPECT_EQ((Words{64, 2, 3, 0}), nextEvent());  // profile 0 is selected

    // The reset returns 1 and announces code 3 again because it changed the selected profile back.
    EXPECT_EQ(1, setNetworkConfigDefaults());
    EXPECT_TRUE(sawEvent({64, 2, 3, 0}));
    ASSERT_EQ(1, getNetworkProfile(&n, 0));
    EXPECT_EQ(1, n.modifiable);

    // Export with an empty text returns 1 and writes the sections as text.
    EXPECT_EQ(1, exportPhoneConfig("/tmp/export.conf", ""));
    std::string exported = testkit::readFile("/tmp/export.conf");
    EXPECT_NE(std::string::npos, exported.find("[networkProfile.1]\nuseStatic = 0\n"));

    std::ofstream("/tmp/import.conf") << "[ui]\nbrightness = 12\n";
    // The import changes the UI section, so code 8 is announced. A missing file makes import
    // return 0, and XML export returns 0 against this store.
    EXPECT_EQ(1, importPhoneConfig("/tmp/import.conf", ""));
    EXPECT_TRUE(sawEvent({64, 2, 8, 0}));
    UISettings u;
    ASSERT_EQ(1, getUISettings(&u));
    EXPECT_EQ(12, u.brightness);
    EXPECT_EQ(0, importPhoneConfig("/tmp/missing.conf", ""));
    EXPECT_EQ(0, exportXMLPhoneConfig("/tmp/x.xml"));
}

TEST_F(CfgStore, WithoutTheStoreEveryAccessorFails) {
    // Stopping removes the shared block, so each accessor fails, with getMfgInfoElem returning -1
    // rather than 0. After the restart the next getter attaches afresh.
    stop();
    MiscSettings m;
    EXPECT_EQ(0, getMiscSettings(&m));
    EXPECT_EQ(0, setMiscSettings(&m));
    EXPECT_EQ(-1, getMfgInfoElem(8, &m));
    EXPECT_TRUE(testkit::waitForLogContaining("getCfgShm:shmget failed. Err: "));
    EXPECT_TRUE(testkit::waitForLogContaining("Unable to initialize the shared memory"));
    start();
    EXPECT_EQ(1, getMiscSettings(&m));
}

}  // namespace
