// The adapter library over the recording back end: the bytes each operation
// hands the driver, outputs, events on the library's own thread, and the
// supplicant mode's datagrams as the receiving stand-in logs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "testkit.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"
#include "tiwlan/ti_adapter.h"

namespace {

using tiwlan::Bytes;
using tiwlan::words;

// Each test gets a fresh recorder installed before the handle is made, so every operation on h
// lands in driver.
class Adapter : public ::testing::Test {
  protected:
    void SetUp() override {
        tiwlan::useDriver(driver);
        h = TI_AdapterInit("tiwlan0");
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        // Order: close the handle, let queued handlers finish, then uninstall the recorder for the
        // next test.
        TI_AdapterDeinit(h);
        tiwlan::drainEvents();
        tiwlan::useDriver(nullptr);
    }
    std::shared_ptr<tiwlan::Recorder> driver = std::make_shared<tiwlan::Recorder>();
    TI_HANDLE h = nullptr;
};

// Every case is one call whose bytes must equal exactly the single command the recorder logs for
// it.
TEST_F(Adapter, EachOperationSendsItsCodeAndBytes) {
    const uint8_t bssid[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t antenna[5] = {0, 2, 0, 2, 1};
    const uint8_t filter[12] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 0, 0x5e, 0, 0, 1};
    const uint32_t qos[7] = {3, 60, 6, 6, 15, 0, 1};
    // Only a few bytes are nonzero; the expected input is the whole TIWLAN_SCAN_POLICY_SIZE
    // buffer, showing length is passed unchanged.
    const uint8_t policy[TIWLAN_SCAN_POLICY_SIZE] = {4, 0, 0, 0, 7};
    const uint8_t scan[TIWLAN_SCAN_REQUEST_SIZE] = {0, 'x'};
    const uint8_t country[6] = {7, 4, 'U', 'S', ' ', 1};
    const uint32_t recovery[2] = {870, 4};
    // The SSID record expected for "handset": length word 7, the letters, zero padding to 36
    // bytes.
    Bytes ssid = words({7});
    ssid.insert(ssid.end(), {'h', 'a', 'n', 'd', 's', 'e', 't'});
    ssid.resize(36);
    // For a 40-character name the length word is 32 and the 32 bytes after it are all 'L'.
    Bytes longSsid = words({32});
    longSsid.resize(36, 'L');
    struct Case {
        const char* name;
        std::function<int()> op;
        uint32_t code;
        Bytes in;
    } cases[] = {
        {"start", [&] { return TI_Start(h); }, TIWLAN_CMD_START, words({1})},
        {"stop", [&] { return TI_Stop(h); }, TIWLAN_CMD_START, words({0})},
        {"stop scan", [&] { return TI_StopScan(h); }, TIWLAN_CMD_STOP_SCAN, {}},
        {"start scan", [&] { return TI_StartScan(h, scan); }, TIWLAN_CMD_START_SCAN,
         Bytes(scan, scan + sizeof scan)},
        {"scan policy", [&] { return TI_SetScanPolicy(h, policy, sizeof policy); },
         TIWLAN_CMD_SCAN_POLICY, Bytes(policy, policy + sizeof policy)},
        {"bssid", [&] { return TI_SetBSSID(h, bssid); }, TIWLAN_CMD_SET_BSSID,
         Bytes(bssid, bssid + 6)},
        {"ssid", [&] { return TI_SetSSID(h, "handset"); }, TIWLAN_CMD_SET_SSID, ssid},
        {"ssid cut to 32", [&] { return TI_SetSSID(h, std::string(40, 'L').c_str()); },
         TIWLAN_CMD_SET_SSID, longSsid},
        {"disassociate", [&] { return TI_Disassociate(h); }, TIWLAN_CMD_DISASSOCIATE, {}},
        {"bss type", [&] { return TI_SetBSSType(h, 1); }, TIWLAN_CMD_SET_BSS_TYPE, words({1})},
        {"auth mode", [&] { return TI_SetAuthenticationMode(h, 6); }, TIWLAN_CMD_SET_AUTH_MODE,
         words({6})},
        {"eap type", [&] { return TI_SetEAPType(h, 43); }, TIWLAN_CMD_SET_EAP_TYPE, words({43})},
        {"encryption none", [&] { return TI_SetEncryptionType(h, 0); }, TIWLAN_CMD_SET_ENCRYPTION,
         words({1})},
        {"encryption WEP", [&] { return TI_SetEncryptionType(h, 1); }, TIWLAN_CMD_SET_ENCRYPTION,
         words({0})},
        {"encryption TKIP", [&] { return TI_SetEncryptionType(h, 2); }, TIWLAN_CMD_SET_ENCRYPTION,
         words({4})},
        {"encryption AES", [&] { return TI_SetEncryptionType(h, 3); }, TIWLAN_CMD_SET_ENCRYPTION,
         words({6})},
        {"key type", [&] { return TI_SetKeyType(h, 1); }, TIWLAN_CMD_SET_KEY_TYPE, words({1})},
        {"wvx config", [&] { return TI_WVX_SetConfiguration(h, 7); }, TIWLAN_CMD_WVX_CONFIG,
         words({7})},
        {"wvx eap", [&] { return TI_WVX_SetNetworkEAP(h, 1); }, TIWLAN_CMD_WVX_NETWORK_EAP,
         words({1})},
        {"psk", [&] { return TI_SetPSK(h, "pp"); }, TIWLAN_CMD_SET_PSK, {'p', 'p', 0}},
        {"qos", [&] { return TI_SetQosParameters(h, qos); }, TIWLAN_CMD_SET_QOS,
         words({3, 60, 6, 6, 15, 0, 1})},
        {"poll", [&] { return PollApPacketFromAC(h, 3); }, TIWLAN_CMD_POLL_AC, words({3})},
        {"classifier", [&] { return TI_ConfigTxClassifier(h, 12, filter); },
         TIWLAN_CMD_CONFIG_TX_CLASSIFIER, Bytes(filter, filter + 12)},
        {"remove classifier", [&] { return TI_RemoveClassifierEntry(h, filter); },
         TIWLAN_CMD_REMOVE_CLASSIFIER, Bytes(filter, filter + 12)},
        {"power mode", [&] { return TI_SetPowerMode(h, 2); }, TIWLAN_CMD_SET_POWER_MODE,
         words({2})},
        {"wake-up", [&] { return TI_SetPeriodicWakeupTimeout(h, 200); }, TIWLAN_CMD_PERIODIC_WAKEUP,
         words({200})},
        {"listen interval",
         [&] { return TI_SetListenInterval(h, 4, 1); },
         TIWLAN_CMD_LISTEN_INTERVAL,
         {4, 1}},
        {"beacon filter", [&] { return TI_SetBeaconFilter(h, 30); }, TIWLAN_CMD_BEACON_FILTER,
         words({30})},
        {"sleep no unicast", [&] { return TI_SetSleepNoUnicast(h, 1); },
         TIWLAN_CMD_SLEEP_NO_UNICAST, words({1})},
        {"receive time-outs",
         [&] { return TI_SetReceiveTimeouts(h, 3, 3); },
         TIWLAN_CMD_RX_TIMEOUTS,
         {3, 0, 3, 0}},
        {"multicast", [&] { return TI_SetMulticastFilter(h, filter); }, TIWLAN_CMD_MULTICAST_FILTER,
         Bytes(filter, filter + 12)},
        {"antenna", [&] { return TI_SetAntennaDiversityParams(h, antenna); },
         TIWLAN_CMD_ANTENNA_DIVERSITY, Bytes(antenna, antenna + 5)},
        {"measurement", [&] { return TI_SetMeasurementEnableDisable(h, 0); },
         TIWLAN_CMD_MEASUREMENT, words({0})},
        {"802.11d", [&] { return TI_EnableDisable_802_11d(h, 1); }, TIWLAN_CMD_ENABLE_802_11D,
         words({1})},
        {"802.11h", [&] { return TI_EnableDisable_802_11h(h, 0); }, TIWLAN_CMD_ENABLE_802_11H,
         words({0})},
        {"country 2.4", [&] { return TI_Set_countryIeFor2_4_Ghz(h, country, 6); },
         TIWLAN_CMD_COUNTRY_IE_24, Bytes(country, country + 6)},
        {"country 5", [&] { return TI_Set_countryIeFor5_Ghz(h, country, 6); },
         TIWLAN_CMD_COUNTRY_IE_5, Bytes(country, country + 6)},
        {"dfs", [&] { return TI_SetDFSRange(h, 52 | 140 << 16); }, TIWLAN_CMD_DFS_RANGE,
         words({52 | 140 << 16})},
        {"driver parameter", [&] { return TI_SetDriverParameter(h, recovery, 8); },
         TIWLAN_CMD_DRIVER_PARAMETER, words({870, 4})},
    };
    // Cleared before each case so the one logged command is that case's own.
    for (const auto& c : cases) {
        driver->clearCommands();
        EXPECT_EQ(0, c.op()) << c.name;
        auto sent = driver->commands();
        ASSERT_EQ(1u, sent.size()) << c.name;
        EXPECT_EQ(c.code, sent[0].code) << c.name;
        EXPECT_EQ(c.in, sent[0].in) << c.name;
    }

    // Credentials are two commands; EAP type 0 is refused unsent.
    driver->clearCommands();
    // "bob" goes with its zero, and the password follows as a second command.
    EXPECT_EQ(0, TI_SetCredentials(h, "bob", "pw"));
    auto sent = driver->commands();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ((Bytes{'b', 'o', 'b', 0}), sent[0].in);
    EXPECT_EQ(TIWLAN_CMD_SET_PASSWORD, sent[1].code);
    driver->clearCommands();
    // Refused before any command is made, so the log stays empty.
    EXPECT_NE(0, TI_SetEAPType(h, 0));
    EXPECT_TRUE(driver->commands().empty());
}

TEST_F(Adapter, OutputsAreCopiedOnlyWhenTheDriverAccepts) {
    Bytes stats(TIWLAN_STATISTICS_SIZE);
    for (size_t i = 0; i < stats.size(); ++i) stats[i] = static_cast<uint8_t>(i);
    // Two replies for the same code are used in order: first success with a counting pattern, then
    // -5 with 0xee filler.
    driver->script(TIWLAN_CMD_GET_STATISTICS, {0, stats});
    driver->script(TIWLAN_CMD_GET_STATISTICS, {-5, Bytes(TIWLAN_STATISTICS_SIZE, 0xee)});
    driver->script(TIWLAN_CMD_GET_DRIVER_STATE, {0, words({4})});

    uint8_t out[TIWLAN_STATISTICS_SIZE];
    ASSERT_EQ(0, TI_GetStatistics(h, out));
    EXPECT_EQ(0, std::memcmp(out, stats.data(), sizeof out));
    // The failing reply's 0xee bytes must not reach out.
    EXPECT_EQ(-5, TI_GetStatistics(h, out));
    EXPECT_EQ(0, std::memcmp(out, stats.data(), sizeof out));  // untouched

    int32_t state = -1;
    ASSERT_EQ(0, TI_GetDriverState(h, &state));
    EXPECT_EQ(4, state);
    // No scripted answer: accepted, and the output zeroed, not left stale.
    uint8_t tx[TIWLAN_TX_STATISTICS_SIZE];
    std::memset(tx, 0xaa, sizeof tx);
    // With nothing scripted for this code, the recorder's empty reply counts as success.
    ASSERT_EQ(0, TI_GetTxStatistics(h, tx));
    // Checks that the first and last bytes went from 0xaa to 0.
    EXPECT_EQ(0, tx[0] | tx[sizeof tx - 1]);

    // The primary BSSID buffer goes in with its preset length and comes back filled.
    uint8_t entry[431] = {};
    const uint32_t preset = sizeof entry;
    std::memcpy(entry, &preset, 4);
    // Five reply bytes: a length word of 0x80, then 0xaa.
    driver->script(TIWLAN_CMD_GET_PRIMARY_BSSID_INFO, {0, {0x80, 0, 0, 0, 0xaa}});
    ASSERT_EQ(0, TI_GetPrimaryBSSIDInfo(h, entry, sizeof entry));
    // The last logged command is this query, its input the whole 431-byte buffer.
    const Bytes sent = driver->commands().back().in;
    ASSERT_EQ(sizeof entry, sent.size());
    EXPECT_EQ(words({431}), Bytes(sent.begin(), sent.begin() + 4));
    EXPECT_EQ(0xaa, entry[4]);

    uint8_t* list = nullptr;
    uint32_t length = 0;
    // A single zero word, so four bytes come back.
    driver->script(TIWLAN_CMD_GET_FULL_BSSID_LIST, {0, words({0})});
    ASSERT_EQ(0, TI_GetFullBSSIDList(h, &list, &length));
    EXPECT_EQ(4u, length);
    free(list);
    // The failure must leave the outputs cleared rather than pointing at the list freed above.
    driver->script(TIWLAN_CMD_GET_FULL_BSSID_LIST, {-1, {}});
    EXPECT_EQ(-1, TI_GetFullBSSIDList(h, &list, &length));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, length);
}

// Shared between recordEvent, which runs on the library's thread, and the test body; every access
// holds gSeenMutex.
std::mutex gSeenMutex;
std::vector<std::pair<uint32_t, Bytes>> gSeen;
std::thread::id gHandlerThread;

// Keeps a copy of the event's id and bytes and notes which thread ran the handler.
void recordEvent(const TI_EventData* ev) {
    std::lock_guard lock(gSeenMutex);
    gSeen.emplace_back(ev->id, Bytes(ev->data, ev->data + ev->length));
    gHandlerThread = std::this_thread::get_id();
}

TEST_F(Adapter, EventsArriveOnTheLibrarysThreadAfterTheCall) {
    // Event ids 4 and 20 both go to recordEvent.
    TI_EventRecord scanDone{4, {}, recordEvent};
    TI_EventRecord bars{20, {}, recordEvent};
    ASSERT_EQ(0, TI_RegisterEvent(h, &scanDone));
    ASSERT_EQ(0, TI_RegisterEvent(h, &bars));
    // The recorder releases event 4 right after the start-scan command.
    driver->scriptEvent(TIWLAN_CMD_START_SCAN, 4);
    const uint8_t scan[TIWLAN_SCAN_REQUEST_SIZE] = {};
    {
        // Holding this lock, the handler cannot run inside the call.
        std::lock_guard lock(gSeenMutex);
        ASSERT_EQ(0, TI_StartScan(h, scan));
        // Still empty while the lock is held: the handler did not run inside the call.
        EXPECT_TRUE(gSeen.empty());
    }
    driver->postEvent(20, {3});
    driver->postEvent(99, {1});  // nobody registered: dropped
    // After draining, events 4 and 20 have been handled in the order released, on a thread that is
    // not the test's.
    tiwlan::drainEvents();
    {
        std::lock_guard lock(gSeenMutex);
        ASSERT_EQ(2u, gSeen.size());
        EXPECT_EQ(4u, gSeen[0].first);
        EXPECT_EQ(20u, gSeen[1].first);
        EXPECT_EQ(Bytes{3}, gSeen[1].second);
        EXPECT_NE(std::this_thread::get_id(), gHandlerThread);
        gSeen.clear();
    }
    // Once unregistered, event 20 must no longer reach the handler.
    ASSERT_EQ(0, TI_UnRegisterEvent(h, &bars));
    driver->postEvent(20, {2});
    tiwlan::drainEvents();
    std::lock_guard lock(gSeenMutex);
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(Adapter, SupplicantModeSendsTheSecuritySettingsAsDatagrams) {
    // The directory for the supplicant's socket paths.
    mkdir("/var/run", 0755);
    // Nobody listening: the mode cannot start, and settings still reach the driver.
    EXPECT_NE(0, TI_StartSM(h));
    // The mode failed to start, so authentication mode still goes to the driver as a command.
    EXPECT_EQ(0, TI_SetAuthenticationMode(h, 3));
    EXPECT_EQ(1u, driver->commands(TIWLAN_CMD_SET_AUTH_MODE).size());

    // A receiver child that logs each datagram; the test waits for its ready line before starting
    // the mode.
    testkit::Child suppresp("/usr/libexec/handset-sim/suppresp", {"suppresp"});
    ASSERT_TRUE(testkit::waitForLogLine("6 suppresp: receiving configuration datagrams"));
    driver->clearCommands();
    ASSERT_EQ(0, TI_StartSM(h));
    struct stat st {};
    // Starting the mode creates the client socket at SUPP_CLIENT_PATH, readable and writable by
    // its owner only.
    ASSERT_EQ(0, stat(SUPP_CLIENT_PATH, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    EXPECT_EQ(0, TI_SetBSSType(h, 1));
    EXPECT_EQ(0, TI_SetEncryptionType(h, 2));
    EXPECT_EQ(0, TI_SetCredentials(h, "alice", "hunter2"));
    EXPECT_EQ(0, TI_SetPSK(h, "long pass phrase"));
    // Type 0 is refused before sending, so no EAP line appears in the list below.
    EXPECT_NE(0, TI_SetEAPType(h, 0));
    EXPECT_EQ(0, TI_SetSSID(h, "handset"));
    EXPECT_EQ(0, TI_Start(h));  // not a security setting: still the driver's
    // Only start reached the driver; every security setting above went as a datagram.
    auto sent = driver->commands();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(TIWLAN_CMD_START, sent[0].code);
    ASSERT_EQ(0, TI_StopSM(h));
    // Stopping the mode removes the client path.
    EXPECT_NE(0, access(SUPP_CLIENT_PATH, F_OK));

    // The receiver's lines in send order: encryption type 2 appears as 4, the driver numbering,
    // and password and pass phrase are hidden.
    const char* expected[] = {
        "6 suppresp: SUPP_CFG_START \"tiwlan0\"",
        "6 suppresp: SUPP_CFG_NETWORK_MODE 1",
        "6 suppresp: SUPP_CFG_ENCRYPTION 4",
        "6 suppresp: SUPP_CFG_USER_NAME \"alice\"",
        "6 suppresp: SUPP_CFG_PASSWORD <hidden text>",
        "6 suppresp: SUPP_CFG_PASSPHRASE <hidden text>",
        "6 suppresp: SUPP_CFG_SSID \"handset\" (7)",
        "6 suppresp: SUPP_CFG_STOP",
    };
    // The stop line is the last sent, so once it is logged all earlier lines are too.
    ASSERT_TRUE(testkit::waitForLogLine(expected[7]));
    std::vector<std::string> got;
    // Only the receiver's lines about SUPP datagrams are compared.
    for (const auto& line : testkit::logLines())
        if (line.rfind("6 suppresp: SUPP", 0) == 0) got.push_back(line);
    EXPECT_EQ(std::vector<std::string>(std::begin(expected), std::end(expected)), got);

    // Back out of the mode, the settings are the driver's again.
    driver->clearCommands();
    EXPECT_EQ(0, TI_SetAuthenticationMode(h, 0));
    EXPECT_EQ(1u, driver->commands(TIWLAN_CMD_SET_AUTH_MODE).size());
}

TEST(FileRecorder, TakesAppendedScriptLinesAndLogsWithSecretsHidden) {
    // Script and command log both live in this directory.
    mkdir("/run/tiwlan-test", 0755);
    auto append = [](const std::string& line) {
        FILE* f = fopen("/run/tiwlan-test/script", "a");
        fputs(line.c_str(), f);
        fclose(f);
    };
    auto driver = std::make_shared<tiwlan::FileRecorder>("/run/tiwlan-test");
    tiwlan::useDriver(driver);
    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    // A comment line, a one-time result for the code the log below shows for the driver-state
    // query (success with output word 4), and a default result 7 for the start command's code.
    append("# a comment\nresult 0x223864 0 04000000\ndefault 0x22381c 7\n");
    int32_t state = 0;
    EXPECT_EQ(0, TI_GetDriverState(h, &state));
    EXPECT_EQ(4, state);
    // A default is not used up: start and stop both get 7.
    EXPECT_EQ(7, TI_Start(h));
    EXPECT_EQ(7, TI_Stop(h));
    // The first line is whole and is taken; the second lacks its newline and stays unread.
    append("result 0x223864 -3\nresult 0x22386");  // a line not yet whole is left
    EXPECT_EQ(-3, TI_GetDriverState(h, &state));
    EXPECT_EQ(0, TI_SetPSK(h, "secret words"));
    EXPECT_EQ(0, TI_SetCredentials(h, "bob", "secret"));
    TI_AdapterDeinit(h);
    tiwlan::useDriver(nullptr);
    // One line per command: code in hex, input in hex, result; PSK and password are hidden while
    // the user name is shown.
    EXPECT_EQ(
        "0x223864  -> 0\n"
        "0x22381c 01000000 -> 7\n"
        "0x22381c 00000000 -> 7\n"
        "0x223864  -> -3\n"
        "0x223460 <hidden text> -> 0\n"
        "0x223468 626f6200 -> 0\n"
        "0x22346c <hidden text> -> 0\n",
        testkit::readFile("/run/tiwlan-test/commands"));
    // The supplicant's key records: their first 12 bytes only.
    Bytes key(40, 0xAB);
    key[0] = 40;
    // 40 is 0x28; twelve bytes appear, then the marker.
    EXPECT_EQ("0x223434 28ababababababababababab <hidden text> -> 0",
              tiwlan::commandLogLine(TIWLAN_CMD_ADD_KEY_RECORD, key, 0));
}

// The driver-mode object: a registration goes to the driver as 24 bytes
// (the handler as a 32-bit handle) and the driver's id comes back; the
// unbound event stays the library's own; handlers get the driver's record.
std::mutex gRecordsMutex;
std::vector<Bytes> gRecords;

// Copies the whole record, size bytes, so the test can compare it after the handler returns.
int32_t keepRecord(const TI_IpcEvent* record, size_t size) {
    std::lock_guard lock(gRecordsMutex);
    gRecords.emplace_back(reinterpret_cast<const uint8_t*>(record),
                          reinterpret_cast<const uint8_t*>(record) + size);
    return 0;
}

TEST(DriverMode, RegistersWithTheDriverAndHandsOverItsRecords) {
    auto driver = std::make_shared<tiwlan::Recorder>();
    tiwlan::useDriver(driver);
    {
        CTI_WLAN_AdapterAPI adapter("tiwlan0");
        // The driver's answer to the registration: event 8 again, with 77 in the second word.
        driver->script(TIWLAN_CMD_REGISTER_EVENT, {0, words({8, 77, 0, 0, 0, 1})});
        TI_EventRegistration eapol{8, 0, 0, 5, 0, keepRecord};
        // The unbound event is kept in the library; only eapol produces a driver command.
        TI_EventRegistration unbound{TIWLAN_EVENT_UNBOUND, 0, 0, 0, 0, keepRecord};
        ASSERT_EQ(TI_RESULT_OK, adapter.RegisterEvent(&eapol));
        ASSERT_EQ(TI_RESULT_OK, adapter.RegisterEvent(&unbound));
        auto sent = driver->commands(TIWLAN_CMD_REGISTER_EVENT);
        ASSERT_EQ(1u, sent.size());
        // The request: event 8, 0 in the second word, the process id in the third and 1 in the
        // last.
        EXPECT_EQ(words({8, 0, static_cast<uint32_t>(getpid()), 0, 0, 1}), sent[0].in);
        // The second word of the driver's answer becomes the registration's event id.
        EXPECT_EQ(77u, eapol.eventId);
        EXPECT_EQ(0u, eapol.deliveryType);

        driver->postEvent(8, {0xaa, 0xbb});
        driver->postEvent(TIWLAN_EVENT_UNBOUND);
        tiwlan::drainEvents();
        {
            std::lock_guard lock(gRecordsMutex);
            ASSERT_EQ(2u, gRecords.size());
            // The record handed to the handler: seven words (event 8, id 77, process id, three
            // zeros and a final 2 matching the two data bytes), then the data.
            Bytes head = words({8, 77, static_cast<uint32_t>(getpid()), 0, 0, 0, 2});
            head.insert(head.end(), {0xaa, 0xbb});
            EXPECT_EQ(head, gRecords[0]);
            // An event with no data gives the 28-byte head alone.
            EXPECT_EQ(28u, gRecords[1].size());
        }

        ASSERT_EQ(TI_RESULT_OK, adapter.UnRegisterEvent(&eapol));
        ASSERT_EQ(TI_RESULT_OK, adapter.UnRegisterEvent(&unbound));
        auto dropped = driver->commands(TIWLAN_CMD_UNREGISTER_EVENT);
        ASSERT_EQ(1u, dropped.size());
        // Unregistering sends only the driver's id; the unbound event sends nothing.
        EXPECT_EQ(words({77}), dropped[0].in);
        driver->script(TIWLAN_CMD_REGISTER_EVENT, {EIO, {}});
        // A failed registration returns not-OK, and the event 8 that follows is not delivered, so
        // the count stays 2.
        EXPECT_EQ(TI_RESULT_NOK, adapter.RegisterEvent(&eapol));
        driver->postEvent(8, {0xcc});
        tiwlan::drainEvents();
        std::lock_guard lock(gRecordsMutex);
        EXPECT_EQ(2u, gRecords.size());
    }
    tiwlan::useDriver(nullptr);
}

}  // namespace
