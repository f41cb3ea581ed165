// The configuration datagrams into the manager: the value tables, the
// absent and short payloads, and each SSID's sequence against the driver's
// commands and the toolkit's calls; start and stop; the certificate hash.
#include "manager.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "fixture.h"
#include "tiwlan/supp_config.h"
#include "toolkit_log.h"

namespace wlauthd::test {
namespace {

using Strings = std::vector<std::string>;

Bytes datagram(uint32_t code, const Bytes& payload = {}) {
    return cat({tiwlan::words({code}), payload});
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end() + 1);
}
int send(const Bytes& d) {
    return OnConfigMessage(d.data(), static_cast<uint32_t>(d.size()));
}
int sendWord(uint32_t code, uint32_t value) {
    return send(datagram(code, tiwlan::words({value})));
}
int sendSsid(const std::string& ssid) {
    Bytes record = ssidRecord(ssid);
    return send(datagram(SUPP_CFG_SSID, record));
}

class ManagerTest : public SupplicantTest {
  protected:
    void SetUp() override {
        prepare();
        ResetSettings(true);
        g_bTerminate = 0;
    }
    void TearDown() override {
        if (ManagerStarted()) TerminateTIS_Manager();
        tiwlan::drainEvents();
        DestroyLibLinux();
        tiwlan::useDriver(nullptr);
        SetTraceHook(nullptr);
        EXPECT_EQ(0, odstk::liveObjects());
    }
    void startManager() {
        ASSERT_EQ(0, send(datagram(SUPP_CFG_START, text("tiwlan0"))));
        settle();
        sets();
        calls();
    }
};

TEST_F(ManagerTest, SettersFollowTheirValueTables) {
    struct Case {
        uint32_t code, value;
        int64_t expected;
    };
    auto& s = Settings();
    const std::pair<const char*, std::function<int64_t()>> kFields[] = {
        {"mode", [&] { return s.networkMode; }},
        {"authentication", [&] { return s.authentication; }},
        {"encryption", [&] { return s.encryption; }},
        {"key type", [&] { return s.keyType; }},
    };
    const std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, int64_t>>>> kTables = {
        {SUPP_CFG_NETWORK_MODE, {{0, 1}, {1, 2}, {2, 0}}},
        {SUPP_CFG_AUTH_MODE, {{0, 1}, {1, 2}, {2, -1}, {3, 3}, {4, 3}, {6, 4}, {7, 4}, {5, 0}}},
        {SUPP_CFG_ENCRYPTION, {{0, 1}, {1, 0}, {4, 2}, {6, 3}, {2, 0}}},
        {SUPP_CFG_KEY_TYPE, {{0, 1}, {1, 2}, {7, 1}}},
    };
    for (size_t i = 0; i < 4; ++i)
        for (auto [value, expected] : kTables[i].second) {
            SCOPED_TRACE(std::string(kFields[i].first) + " " + std::to_string(value));
            EXPECT_EQ(0, sendWord(kTables[i].first, value));
            EXPECT_EQ(expected, kFields[i].second());
        }

    // EAP types: every value marks EAP settings; lists by type.
    struct Eap {
        uint32_t type;
        int32_t stored;
        uint32_t peap, fast, is8021X;
    } kEap[] = {{13, 13, 0, 0, 0}, {17, 17, 0, 0, 1}, {25, 25, 2, 0, 1},
                {43, 43, 0, 1, 1}, {6, -1, 0, 0, 0},  {0xFFFFFFFF, -1, 0, 0, 0}};
    for (const Eap& e : kEap) {
        SCOPED_TRACE("EAP type " + std::to_string(e.type));
        ResetSettings(true);
        EXPECT_EQ(0, sendWord(SUPP_CFG_EAP_TYPE, e.type));
        EXPECT_EQ(1u, s.eapPresent);
        EXPECT_EQ(e.stored, s.eapType);
        EXPECT_EQ(e.peap, s.peapCount);
        EXPECT_EQ(e.fast, s.fastCount);
        EXPECT_EQ(e.is8021X, s.is8021X);
    }
    EXPECT_TRUE(traced("SetEAPType:Set Unknown type\n"));
    ResetSettings(true);
    sendWord(SUPP_CFG_EAP_TYPE, 25);
    EXPECT_EQ((std::vector<uint32_t>{26, 6}), std::vector<uint32_t>(s.peapList, s.peapList + 2));
}

TEST_F(ManagerTest, PayloadsAreReadOnlyInsideTheDatagram) {
    auto& s = Settings();
    send(datagram(SUPP_CFG_USER_NAME, text("alice")));
    send(datagram(SUPP_CFG_PASSPHRASE, text("correct horse")));
    send(datagram(SUPP_CFG_PASSWORD, text("secret")));
    EXPECT_STREQ("secret", CopyPrivateKeyPassword());
    // No payload clears a text, the password's copy for the key with it.
    EXPECT_EQ(0, send(datagram(SUPP_CFG_PASSWORD)));
    EXPECT_EQ(nullptr, s.password.get());
    EXPECT_EQ(nullptr, CopyPrivateKeyPassword());
    EXPECT_EQ(0, send(datagram(SUPP_CFG_USER_NAME)));
    EXPECT_EQ(nullptr, s.userName.get());
    EXPECT_EQ(0, send(datagram(SUPP_CFG_PASSPHRASE)));
    EXPECT_EQ(nullptr, s.passphrase.get());
    // A WEP key without payload stores nothing, yet its code is known: 0.
    EXPECT_EQ(0, send(datagram(SUPP_CFG_WEP_KEY)));
    EXPECT_EQ(0u, s.wep[0].valid + s.wep[1].valid + s.wep[2].valid + s.wep[3].valid);

    // What changes nothing: -1.
    sendWord(SUPP_CFG_NETWORK_MODE, 0);
    const std::pair<const char*, Bytes> kRefused[] = {
        {"unknown code", datagram(0x223400, tiwlan::words({1}))},
        {"number cut", datagram(SUPP_CFG_NETWORK_MODE, {1, 0})},
        {"number absent", datagram(SUPP_CFG_NETWORK_MODE)},
        {"text without its zero", datagram(SUPP_CFG_USER_NAME, {'b', 'o', 'b'})},
        {"SSID record cut", datagram(SUPP_CFG_SSID, Bytes(20, 0))},
        {"SSID of 33 bytes", datagram(SUPP_CFG_SSID, cat({tiwlan::words({33}), Bytes(32, 'a')}))},
        {"WEP record cut", datagram(SUPP_CFG_WEP_KEY, Bytes(40, 0))},
        {"hash cut", datagram(SUPP_CFG_CERT_HASH, Bytes(23, 1))},
        {"start without a name", datagram(SUPP_CFG_START)},
        {"code cut", {0x14, 0x20}},
    };
    for (const auto& [name, d] : kRefused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(-1, send(d));
    }
    EXPECT_EQ(-1, OnConfigMessage(nullptr, 8));
    EXPECT_EQ(1u, s.networkMode);
    EXPECT_EQ(nullptr, s.userName.get());
    EXPECT_FALSE(ManagerStarted());

    // A WEP key lands in the slot of its index, the transmit bit aside.
    Bytes key(44, 0);
    key[4] = 2;
    key[7] = 0x80;
    key[12] = 0x55;
    EXPECT_EQ(0, send(datagram(SUPP_CFG_WEP_KEY, key)));
    EXPECT_EQ(1u, s.wep[2].valid);
    EXPECT_EQ(0x55, s.wep[2].key[12]);
    key[4] = 4;
    send(datagram(SUPP_CFG_WEP_KEY, key));
    EXPECT_EQ(0u, s.wep[0].valid + s.wep[1].valid + s.wep[3].valid);
}

TEST_F(ManagerTest, AnSsidAppliesTheSettingsInOrder) {
    startManager();
    EXPECT_EQ(1, InitTIS_Manager("tiwlan0"));  // a second start does nothing
    send(datagram(SUPP_CFG_USER_NAME, text("alice")));
    send(datagram(SUPP_CFG_PASSWORD, text("secret")));
    sendWord(SUPP_CFG_EAP_TYPE, 25);
    sendWord(SUPP_CFG_WVX_CONFIG, 7);
    sendWord(SUPP_CFG_WVX_NETWORK_EAP, 1);
    sendWord(SUPP_CFG_DRIVER_OPTION, 9);
    EXPECT_EQ(0, sendSsid("handset"));
    settle();
    Strings identity = calls();
    ASSERT_GE(identity.size(), 11u);
    EXPECT_EQ((Strings{"ODSTK_CONTEXT_CreateIdentity", "ODSTK_IDENTITY_SetUserName alice",
                       "ODSTK_IDENTITY_SetPassword <hidden text>",
                       "ODSTK_IDENTITY_SetOuterIdentity none", "ODSTK_IDENTITY_SetMethods 0 25",
                       "ODSTK_IDENTITY_SetMethods 21 none", "ODSTK_IDENTITY_SetMethods 25 26,6",
                       "ODSTK_IDENTITY_SetMethodOption 25 0", "ODSTK_IDENTITY_SetMethods 43 none",
                       "ODSTK_IDENTITY_SetMethodOption 43 0", "ODSTK_IDENTITY_Commit"}),
              Strings(identity.begin(), identity.begin() + 11));
    Strings driver = sets();
    ASSERT_GE(driver.size(), 4u);
    EXPECT_EQ((Strings{"0x22348c 7", "0x223494 1", "0x2234ac 9", "0x222014 05150d111e"}),
              Strings(driver.begin(), driver.begin() + 4));
    EXPECT_NE(nullptr, g_hIdentity);

    // EAP again without WVX datagrams: the network-EAP value 0, no
    // configuration value.
    sendWord(SUPP_CFG_EAP_TYPE, 43);
    sendSsid("handset");
    settle();
    Strings c = calls();
    EXPECT_TRUE(std::find(c.begin(), c.end(), "ODSTK_IDENTITY_SetOuterIdentity anonymous") !=
                c.end());
    EXPECT_TRUE(std::find(c.begin(), c.end(), "ODSTK_IDENTITY_SetMethods 43 6") != c.end());
    driver = sets();
    EXPECT_EQ((Strings{"0x223494 0", "0x2234ac 0"}), Strings(driver.begin(), driver.begin() + 2));

    // No EAP settings: both WVX values 0 and forgotten, no identity.
    sendSsid("handset");
    settle();
    driver = sets();
    EXPECT_EQ((Strings{"0x223494 0", "0x22348c 0", "0x2234ac 0"}),
              Strings(driver.begin(), driver.begin() + 3));
    EXPECT_EQ(nullptr, g_hIdentity);
    c = calls();
    EXPECT_TRUE(std::none_of(c.begin(), c.end(), [](const std::string& l) {
        return l.find("CreateIdentity") != std::string::npos;
    }));
    // Without WVX values, every SSID still sends both zeros.
    sendSsid("handset");
    settle();
    driver = sets();
    EXPECT_EQ((Strings{"0x223494 0", "0x2234ac 0"}), Strings(driver.begin(), driver.begin() + 2));
}

TEST_F(ManagerTest, StopEndsTheSupplicantAndTheDaemon) {
    // Not started: the daemon just ends.
    EXPECT_EQ(0, send(datagram(SUPP_CFG_STOP)));
    EXPECT_EQ(1u, g_bTerminate.load());
    g_bTerminate = 0;
    // An SSID before the start only resets
    // the record.
    sendWord(SUPP_CFG_NETWORK_MODE, 0);
    sendSsid("handset");
    EXPECT_EQ(2u, Settings().networkMode);
    EXPECT_TRUE(recorder->commands().empty());

    startManager();
    EXPECT_EQ(0, send(datagram(SUPP_CFG_STOP)));
    EXPECT_FALSE(ManagerStarted());
    EXPECT_EQ(1u, g_bTerminate.load());
    EXPECT_EQ(7u, recorder->commands(TIWLAN_CMD_UNREGISTER_EVENT).size());
}

// linkmgr re-sends its configuration at every association attempt while the
// driver roams and EAP frames arrive: the identity and the private-key
// password that the event thread replaces are read on the supplicant thread
// at port up, at roaming, at every EAP frame and in callback 22.  The
// ThreadSanitizer build runs this (threaded) test and fails it on any report.
TEST_F(ManagerTest, ConfigurationWhileRoamingAndAuthenticating) {
    startManager();
    auto configure = [](const std::string& user) {
        send(datagram(SUPP_CFG_USER_NAME, text(user)));
        send(datagram(SUPP_CFG_PASSWORD, text(user + "-password")));
        sendWord(SUPP_CFG_KEY_TYPE, 1);
        sendWord(SUPP_CFG_EAP_TYPE, 25);
        sendSsid("handset");
    };
    const Bytes identityRequest{1, 0, 0, 5, 1, 1, 0, 5, 1};
    // An association attempt, a reassociation during which the driver
    // roams to the other access point, and EAP requests from both (the one
    // joined last answers; a configuration in between may leave a BSSID
    // read for later).
    auto joinAndRoam = [&](int round) {
        const Bytes& first = round % 2 ? kAp1 : kAp2;
        const Bytes& second = round % 2 ? kAp2 : kAp1;
        recorder->setDefault(TIWLAN_CMD_GET_BSSID, {0, first});
        post(IPC_EVENT_DISASSOCIATED);
        post(IPC_EVENT_ASSOCIATED);
        recorder->setDefault(TIWLAN_CMD_GET_BSSID, {0, second});
        recorder->script(TIWLAN_CMD_GET_BSSID, {0, first});
        post(IPC_EVENT_ASSOCIATED);
        for (const Bytes& ap : {first, second})
            post(IPC_EVENT_EAPOL, frame(kOwn, ap, 0x888E, identityRequest));
    };

    // linkmgr's configuration of each round comes while that round's
    // events are handled.
    constexpr int kRounds = 200;
    std::atomic<int> round{-1};
    std::thread linkmgr([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (round.load() < i) std::this_thread::yield();
            configure("user" + std::to_string(i));
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        odstk::raiseAfter("ODSTK_LINK_ReceiveEapol", odstk::Raise(22));
        round = i;
        joinAndRoam(i);
    }
    linkmgr.join();

    // Settled, the last configuration is the one the link authenticates with.
    configure("bob");
    odstk::raiseAfter("ODSTK_LINK_PortUp", odstk::Raise(ODSTK_CB_START_AUTHENTICATION));
    odstk::clearCallLog();
    joinAndRoam(0);
    EXPECT_EQ(STATE_ASSOCIATED, CurrentSuppState());
    EXPECT_EQ((Strings{"EAPOL transmit EAP-Response/Identity bob"}),
              callsOf("EAPOL transmit EAP-Response"));
}

// Without its thread the supplicant does not start, an SSID after it does
// not wait for good on the critical section, and the next start runs.
TEST_F(ManagerTest, AStartWhoseThreadCannotRunFailsCleanly) {
    tiwlan::failThreadStarts(1);
    EXPECT_EQ(0, send(datagram(SUPP_CFG_START, text("tiwlan0"))));
    EXPECT_FALSE(ManagerStarted());
    EXPECT_EQ(0, odstk::liveObjects());
    auto sent = std::async(std::launch::async, [] { return sendSsid("handset"); });
    if (sent.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the SSID datagram still waits after a minute";
        LeaveCriticalSection();  // lets it go
    }
    EXPECT_EQ(0, sent.get());

    startManager();
    EXPECT_TRUE(ManagerStarted());
    sendSsid("handset");
    settle();
    const Strings driver = sets();
    EXPECT_NE(driver.end(), std::find(driver.begin(), driver.end(), "0x222014 handset"));
}

std::string sha1sum(const std::string& path) {
    std::string out;
    if (FILE* p = popen(("sha1sum " + path).c_str(), "r")) {
        char line[128];
        if (fgets(line, sizeof line, p)) out.assign(line, 40);
        pclose(p);
    }
    return out;
}

TEST_F(ManagerTest, CertificateFileHashIsTheFilesSha1) {
    // "my/" in the working directory, here the sandbox's own /tmp: the one
    // ctest gives is the build folder, which the process test shares.
    mkdir("/tmp/manager", 0755);
    ASSERT_EQ(0, chdir("/tmp/manager"));
    mkdir("my", 0755);
    { std::ofstream("my/client.cer") << std::string(5000, 'c') << "certificate"; }
    Bytes payload = cat({{1, 0, 0, 0}, text("client.cer")});
    EXPECT_EQ(0, send(datagram(SUPP_CFG_CERT_FILE, payload)));
    auto& s = Settings();
    EXPECT_EQ(1u, s.hashPresent);
    EXPECT_EQ(1u, s.certificateFlag);
    EXPECT_EQ(sha1sum("my/client.cer"),
              tiwlan::toHex(Bytes(s.certificateHash, s.certificateHash + 20)));

    // Another folder, a long name or a
    // missing file store nothing.
    ResetSettings(true);
    for (const char* name : {"../etc/passwd", "a-name-of-17-char", "missing.cer"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, send(datagram(SUPP_CFG_CERT_FILE, cat({{1, 0, 0, 0}, text(name)}))));
        EXPECT_EQ(0u, s.hashPresent);
    }

    // Nor does a pipe, and the event thread does not wait for a writer.
    ASSERT_EQ(0, mkfifo("my/pipe.cer", 0600));
    auto sent = std::async(std::launch::async, [] {
        return send(datagram(SUPP_CFG_CERT_FILE, cat({{1, 0, 0, 0}, text("pipe.cer")})));
    });
    if (sent.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the datagram of a pipe still waits after a minute";
        close(open("my/pipe.cer", O_WRONLY));  // lets it go
    }
    EXPECT_EQ(0, sent.get());
    EXPECT_EQ(0u, s.hashPresent);
    unlink("my/pipe.cer");
}

TEST_F(ManagerTest, ToolkitLogLinesCarryTheirLevel) {
    CreateLibLinux();
    const std::pair<int, const char*> kLevels[] = {
        {1, "[ERR]"}, {2, "[WRN]"}, {3, "[NRM]"}, {4, "[DTL]"}, {7, "[???]"}};
    for (auto [level, tag] : kLevels) {
        OnToolkitLog(level, 0, "link", nullptr, 0);
        EXPECT_TRUE(traced(std::string("(") + tag + " link)\n"));
    }
    const uint8_t data[] = {0x41, 0x42};
    OnToolkitLog(3, 0, std::string(200, 'x').c_str(), data, 2);
    EXPECT_TRUE(traced("41 42 "));
}

}  // namespace
}  // namespace wlauthd::test
