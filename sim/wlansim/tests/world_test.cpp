// The simulator at the adapter's interface, in virtual time: scans by
// channel set and dwell, list contents and RSSI, association outcomes,
// roaming, vanishing, bars, injected failures, a withheld scan-complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <tuple>

#include "elements.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/recorder.h"
#include "tiwlan/ti_adapter.h"
#include "world.h"

namespace wlansim {
namespace {

const char* kScenario = R"(
# two access points of one network and a secured one on 5 GHz
regdomain 0x10 0x30
roam-threshold -75
tx-power -3
versions 7.1.0.22 7.1.0.60
ap AP1
  bssid 00:11:22:33:44:01
  ssid handset
  channel 1
  rssi -45 -45@60s -85@100s
  wmm uapsd
  tim 3
ap AP2
  bssid 00:11:22:33:44:02
  ssid handset
  channel 6
  beacon-interval 200
  rssi -60
  utilisation 40
ap SEC
  bssid 00:11:22:33:44:03
  ssid "secure net"
  channel 36
  security psk "correct horse"
  rsn group=ccmp pairwise=ccmp akm=psk
  rssi -70
)";

std::mutex gEventsMutex;
std::vector<std::pair<uint32_t, Bytes>> gEvents;

void onEvent(const TI_EventData* e) {
    std::lock_guard lock(gEventsMutex);
    gEvents.emplace_back(e->id, Bytes(e->data, e->data + e->length));
}

uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class Sim : public ::testing::Test {
  protected:
    void SetUp() override { open(kScenario); }
    void TearDown() override {
        if (h) TI_AdapterDeinit(h);
        tiwlan::useDriver(nullptr);
    }
    void open(const char* text) {
        if (h) TI_AdapterDeinit(h);
        world = std::make_shared<World>(parseScenario(text), [this] { return now; });
        world->onLog([this](const std::string& l) { log.push_back(l); });
        tiwlan::useDriver(world);
        h = TI_AdapterInit("tiwlan0");
        for (uint32_t id : {0, 1, 3, 4, 8, 11, 16, 17, 20, 21, 22, 23}) {
            TI_EventRecord r{id, {}, onEvent};
            TI_RegisterEvent(h, &r);
        }
        takeEvents();
    }
    void advance(int64_t ms) {
        now += ms;
        world->advance();
        tiwlan::drainEvents();
    }
    std::vector<uint32_t> takeEvents() {
        tiwlan::drainEvents();
        std::lock_guard lock(gEventsMutex);
        std::vector<uint32_t> ids;
        for (auto& [id, data] : gEvents) ids.push_back(id);
        lastEvents = std::move(gEvents);
        gEvents.clear();
        return ids;
    }
    // A scan request as linkmgr builds it: channels of one band.
    int scan(std::vector<int> channels, uint32_t band, bool active, std::string ssid = "",
             Mac filter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) {
        uint8_t r[TIWLAN_SCAN_REQUEST_SIZE] = {};
        r[0] = static_cast<uint8_t>(ssid.size());
        std::memcpy(r + 1, ssid.data(), ssid.size());
        uint32_t type = active, dwell = active ? 10000 : 105000;
        std::memcpy(r + 36, &type, 4);
        std::memcpy(r + 40, &band, 4);
        r[68] = static_cast<uint8_t>(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            uint8_t* e = r + 72 + i * 24;
            std::memcpy(e, filter.data(), 6);
            std::memcpy(e + 8, &dwell, 4);
            std::memcpy(e + 12, &dwell, 4);
            e[22] = static_cast<uint8_t>(channels[i]);
        }
        return TI_StartScan(h, r);
    }
    // The BSSIDs of the full list, with their RSSI.
    std::vector<std::pair<int, int>> list() {
        uint8_t* buf = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(0, TI_GetFullBSSIDList(h, &buf, &length));
        std::vector<std::pair<int, int>> out;
        uint32_t count = word(buf);
        const uint8_t* e = buf + 4;
        for (uint32_t i = 0; i < count; ++i) {
            out.emplace_back(e[entry::kBssid + 5], static_cast<int32_t>(word(e + entry::kRssi)));
            e += word(e);
        }
        EXPECT_EQ(buf + length, e);
        free(buf);
        return out;
    }
    int driverState() {
        int32_t s = -1;
        EXPECT_EQ(0, TI_GetDriverState(h, &s));
        return s;
    }
    void join(int last, const char* ssid) {
        const uint8_t bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(last)};
        ASSERT_EQ(0, TI_SetBSSID(h, bssid));
        ASSERT_EQ(0, TI_SetSSID(h, ssid));
    }

    int64_t now = 1000;
    std::shared_ptr<World> world;
    TI_HANDLE h = nullptr;
    std::vector<std::string> log;
    std::vector<std::pair<uint32_t, Bytes>> lastEvents;
};

TEST(Scenario, RejectsBadLinesWithTheirNumber) {
    const std::pair<const char*, const char*> kCases[] = {
        {"ssid x", "line 1: \"ssid\" outside an access point"},
        {"ap A\nbssid 00:11:22:33:44:zz", "line 2: bad address \"00:11:22:33:44:zz\""},
        {"ap A\nssid x\nchannel 200", "line 3: \"200\" is not a number from 1 to 196"},
        {"ap A\nrssi -40 -50@10s -60@5s", "line 2: RSSI times must rise: \"-60@5s\""},
        {"ap A\nvanish 10", "line 2: duration \"10\" needs a unit (ms, s or m)"},
        {"ap A\nelement 0705", "line 2: an element is ID LENGTH DATA in hex, its length right"},
        {"ap A\nssid \"open", "line 2: a quote is not closed"},
        {"ap A\nbssid 00:11:22:33:44:55", "access point A has no ssid"},
        {"ap A\nauthenticator radius", "line 2: unknown authenticator \"radius\""},
        {"ap A\nssid x\nbssid 00:11:22:33:44:55\nauthenticator hostapd",
         "access point A: an authenticator needs security eap"},
        {"ap A\nssid x\nbssid 00:11:22:33:44:55\nsecurity eap",
         "access point A: eap needs USER PASSWORD or an authenticator"},
        {"ap A\nssid x\nbssid 00:11:22:33:44:55\nsecurity eap\nauthenticator hostapd\n"
         "ap B\nssid x\nbssid 00:11:22:33:44:56\nsecurity eap\nauthenticator hostapd",
         "a second authenticator at B"},
    };
    for (auto [text, message] : kCases) {
        try {
            parseScenario(text);
            ADD_FAILURE() << text;
        } catch (const ParseError& e) {
            EXPECT_STREQ(message, e.what());
        }
    }
}

TEST_F(Sim, ScanLastsTheDwellTimesAndListsWhatWasHeard) {
    ASSERT_EQ(0, scan({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, false));
    EXPECT_EQ(1, driverState());
    EXPECT_EQ(EBUSY, scan({1}, 0, false));
    advance(11 * 105 - 1);
    EXPECT_TRUE(takeEvents().empty());
    advance(1);
    EXPECT_EQ(std::vector<uint32_t>{4}, takeEvents());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, -45}, {2, -60}}), list());

    // The next scan starts a new list; an active scan hears only its SSID.
    ASSERT_EQ(0, scan({36, 40}, 1, true, "secure net"));
    advance(20);
    EXPECT_EQ(std::vector<uint32_t>{4}, takeEvents());
    ASSERT_EQ(0, scan({1, 6}, 0, true, "secure net"));
    advance(20);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, -70}}), list());

    // The BSSID filter of a final scan.
    ASSERT_EQ(0, scan({1, 6}, 0, true, "handset", {0x00, 0x11, 0x22, 0x33, 0x44, 0x02}));
    advance(20);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2, -60}}), list());
    // RSSI is the one at the time of the scan.
    now = 80000;
    ASSERT_EQ(0, scan({1}, 0, false));
    advance(105);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, -65}}), list());
}

TEST_F(Sim, EntriesCarryTheScenarioFieldsAndElements) {
    AccessPoint ap = parseScenario(kScenario).aps[0];
    ap.country = "DE ";
    ap.triplets = {{1, 13, 20}};
    ap.apName = "lobby";
    ap.proxyArp = true;
    Bytes e = bssidEntry(ap, -45);
    ASSERT_EQ(0u, e.size() % 4);
    EXPECT_EQ(e.size(), word(&e[entry::kLength]));
    EXPECT_EQ(0x01, e[entry::kCapability]);
    EXPECT_EQ(7u, word(&e[entry::kSsidLength]));
    EXPECT_EQ(0, std::memcmp(&e[entry::kSsid], "handset", 7));
    EXPECT_EQ(2412000u, word(&e[entry::kFrequency]));
    EXPECT_EQ(100u, word(&e[entry::kBeaconInterval]));
    // Walk the elements as linkmgr does and keep what it keeps.
    uint32_t area = word(&e[entry::kElementsLength]);
    std::map<int, const uint8_t*> seen;
    for (size_t at = 12; at + 2 <= area; at += 2 + e[entry::kFixedFields + at + 1])
        seen[e[entry::kFixedFields + at]] = &e[entry::kFixedFields + at];
    ASSERT_TRUE(seen.count(5) && seen.count(7) && seen.count(221) && seen.count(133));
    EXPECT_EQ(3, seen[5][3]);  // DTIM period
    EXPECT_EQ(0, std::memcmp(seen[7] + 2, "DE \x01\x0d\x14", 6));
    EXPECT_EQ(24, seen[221][1]);  // WMM parameter element
    EXPECT_EQ(1, seen[221][6]);
    EXPECT_EQ(0x80, seen[221][8]);  // U-APSD
    EXPECT_EQ(30, seen[133][1]);
    EXPECT_EQ(0x40, seen[133][10]);  // proxy ARP
    EXPECT_STREQ("lobby", reinterpret_cast<const char*>(seen[133] + 12));

    AccessPoint sec = parseScenario(kScenario).aps[2];
    EXPECT_EQ(0x11, bssidEntry(sec, -70)[entry::kCapability]);  // privacy
}

TEST_F(Sim, AssociationOutcomes) {
    struct Case {
        const char* name;
        int ap;
        const char* ssid;
        const char* psk;
        const char* script;
        std::vector<uint32_t> events;
        int state;
    };
    const Case kCases[] = {
        {"open", 1, "handset", nullptr, nullptr, {0, 3, 20}, 4},
        {"right pass phrase", 3, "secure net", "correct horse", nullptr, {0, 3, 20}, 4},
        {"wrong pass phrase", 3, "secure net", "wrong", nullptr, {0, 17}, 0},
        {"refused", 2, "handset", nullptr, "refuse AP2 1", {1}, 0},
        {"vanished", 2, "handset", nullptr, "drop AP2", {}, 0},
        {"other SSID", 2, "secure net", nullptr, nullptr, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        open(kScenario);
        if (c.script) {
            ASSERT_EQ("", world->script(c.script));
        }
        if (c.psk) {
            ASSERT_EQ(0, TI_SetPSK(h, c.psk));
        }
        join(c.ap, c.ssid);
        advance(100);
        EXPECT_EQ(c.events, takeEvents());
        EXPECT_EQ(c.state, driverState());
        EXPECT_EQ(c.state == 4, world->associated().has_value());
    }
    // The pass phrase never reaches the log.
    for (const std::string& l : log) EXPECT_EQ(std::string::npos, l.find("horse")) << l;
}

// What the security daemon asks the driver: its own address, the network it
// is in, the association's elements, the heard entries, event ids.
TEST_F(Sim, AnswersTheSecurityDaemonsReads) {
    const Mac own{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    world->setOwnAddress(own);
    auto ask = [&](uint32_t code, const Bytes& in = {}) { return world->command(code, in, 4096); };
    EXPECT_EQ(Bytes(own.begin(), own.end()), ask(TIWLAN_CMD_GET_OWN_ADDRESS).out);
    for (uint32_t code :
         {TIWLAN_CMD_GET_BSSID, TIWLAN_CMD_GET_SSID, TIWLAN_CMD_GET_ASSOCIATION_INFO})
        EXPECT_EQ(ENOTCONN, ask(code).result);

    join(1, "handset");
    advance(5);
    EXPECT_EQ(std::vector<uint32_t>{0}, takeEvents());
    const AccessPoint ap1 = parseScenario(kScenario).aps[0];
    EXPECT_EQ(Bytes(ap1.bssid.begin(), ap1.bssid.end()), ask(TIWLAN_CMD_GET_BSSID).out);
    Bytes ssid = tiwlan::words({7});
    ssid.insert(ssid.end(), {'h', 'a', 'n', 'd', 's', 'e', 't'});
    ssid.resize(36);
    EXPECT_EQ(ssid, ask(TIWLAN_CMD_GET_SSID).out);

    // The request's elements start with the SSID; the response's carry the
    // access point's WMM parameters.
    Bytes info = ask(TIWLAN_CMD_GET_ASSOCIATION_INFO).out;
    ASSERT_GE(info.size(), 44u);
    EXPECT_EQ(44u, word(info.data()));
    uint32_t requestLength = word(info.data() + 18), requestAt = word(info.data() + 22);
    uint32_t responseLength = word(info.data() + 36), responseAt = word(info.data() + 40);
    EXPECT_EQ(44u, requestAt);
    EXPECT_EQ(44u + requestLength, responseAt);
    ASSERT_EQ(info.size(), responseAt + responseLength);
    EXPECT_EQ((Bytes{0, 7, 'h', 'a', 'n', 'd', 's', 'e', 't'}),
              Bytes(info.begin() + 44, info.begin() + 53));
    Bytes response(info.begin() + responseAt, info.end());
    Bytes wmm{221, 24, 0x00, 0x50, 0xf2, 2};
    EXPECT_NE(response.end(),
              std::search(response.begin(), response.end(), wmm.begin(), wmm.end()));

    // The heard entries hold the associated one though nothing was scanned,
    // and fetching them leaves the full list to linkmgr.
    Bytes heard = ask(TIWLAN_CMD_GET_BSSID_LIST).out;
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(1u, word(heard.data()));
    EXPECT_EQ(bssidEntry(ap1, -45), Bytes(heard.begin() + 4, heard.end()));

    Bytes registration(TIWLAN_EVENT_REGISTRATION_SIZE, 0);
    EXPECT_EQ(1u, word(ask(TIWLAN_CMD_REGISTER_EVENT, registration).out.data() + 4));
    EXPECT_EQ(2u, word(ask(TIWLAN_CMD_REGISTER_EVENT, registration).out.data() + 4));
    EXPECT_EQ(0, ask(TIWLAN_CMD_UNREGISTER_EVENT, tiwlan::words({1})).result);
    EXPECT_EQ(EINVAL, ask(TIWLAN_CMD_UNREGISTER_EVENT, tiwlan::words({1})).result);

    // A new SSID takes the driver off its network, and it says so first.
    ASSERT_EQ(0, TI_SetSSID(h, "\x05\x15\x0d\x11\x1e"));
    EXPECT_EQ(std::vector<uint32_t>{1}, takeEvents());
    advance(100);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(0, driverState());
}

// With a supplicant on the host (it registered for events), an access
// point without an authenticator of its own (LEAP here) waits for the
// credentials its toolkit was given; a pre-shared-key one runs the 4-way
// handshake instead (psk_test.cpp).
TEST_F(Sim, SecuredJoinsWaitForTheToolkitsCredentials) {
    auto credentials = [](const std::string& password) {
        Bytes r = tiwlan::words({TIWLAN_CMD_SET_USER_NAME, 4});
        r.insert(r.end(), {'b', 'o', 'b', 0});
        Bytes p =
            tiwlan::words({TIWLAN_CMD_SET_PASSWORD, static_cast<uint32_t>(password.size() + 1)});
        r.insert(r.end(), p.begin(), p.end());
        r.insert(r.end(), password.begin(), password.end());
        r.push_back(0);
        return r;
    };
    const std::pair<const char*, std::vector<uint32_t>> kCases[] = {
        // 23: the first beacon; 1: the driver leaves after a refusal
        {"hunter2", {3, 20}},
        {"wrong", {17, 1}},
        {nullptr, {23, 17, 1}}};
    for (const auto& [password, events] : kCases) {
        SCOPED_TRACE(password ? password : "none");
        open(R"(
ap LEAP
  bssid 00:11:22:33:44:04
  ssid leap
  security eap bob hunter2
  wpa group=tkip pairwise=tkip akm=8021x
)");
        ASSERT_EQ(0, world->command(TIWLAN_CMD_REGISTER_EVENT, Bytes(24, 0), 24).result);
        ASSERT_EQ(0, TI_SetCredentials(h, "bob", "hunter2"));  // to the driver: not what counts
        join(4, "leap");
        advance(50);
        EXPECT_EQ(std::vector<uint32_t>{0}, takeEvents());
        if (password)
            EXPECT_EQ(0, world->command(tiwlan::kSimCredentials, credentials(password), 0).result);
        else
            advance(2000);
        EXPECT_EQ(events, takeEvents());
    }
}

// An access point whose authenticator runs EAP completes the association
// on the supplicant's report of success to the driver, not on the
// credentials its toolkit holds; it refuses at once after the
// authenticator's EAP-Failure, and gives up after 30 s without either.
const char* kEnterprise = R"(
ap ENT
  bssid 00:11:22:33:44:07
  ssid corp
  security eap
  authenticator hostapd
  rsn group=ccmp pairwise=ccmp akm=8021x
)";

TEST_F(Sim, AnAuthenticatorsNetworkWaitsForTheSupplicantsReport) {
    Bytes credentials = tiwlan::words({TIWLAN_CMD_SET_USER_NAME, 4});
    credentials.insert(credentials.end(), {'b', 'o', 'b', 0});
    const Bytes report(42, 0);
    const Mac own{0x02, 0, 0, 0, 0, 0x42};
    // EAPOL (type 0, EAP) from the access point: EAP-Failure, id 9.
    const Bytes failure{0x02, 0,    0,    0, 0, 0x42, 0x00, 0x11, 0x22, 0x33, 0x44,
                        0x07, 0x88, 0x8e, 2, 0, 0,    4,    4,    9,    0,    4};
    enum Outcome { kReport, kFailure, kNothing };
    const std::pair<Outcome, std::vector<uint32_t>> kCases[] = {
        {kReport, {3, 20}}, {kFailure, {8, 17, 1}}, {kNothing, {17, 1}}};
    for (const auto& [outcome, events] : kCases) {
        SCOPED_TRACE(outcome);
        open(kEnterprise);
        world->setOwnAddress(own);
        ASSERT_EQ(0, world->command(TIWLAN_CMD_REGISTER_EVENT, Bytes(24, 0), 24).result);
        join(7, "corp");
        advance(10);
        EXPECT_EQ(std::vector<uint32_t>{0}, takeEvents());
        EXPECT_EQ(0, world->command(tiwlan::kSimCredentials, credentials, 0).result);
        advance(29000);
        EXPECT_EQ(std::vector<uint32_t>{23}, takeEvents());
        if (outcome == kReport)
            EXPECT_EQ(0, world->command(TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS, report, 0).result);
        else if (outcome == kFailure)
            world->receive(failure);
        advance(outcome == kNothing ? 1000 : 20);
        EXPECT_EQ(events, takeEvents());
        EXPECT_EQ(outcome == kReport ? 4 : 0, driverState());
    }
    // A report while no attempt waits changes nothing.
    EXPECT_EQ(0, world->command(TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS, report, 0).result);
    EXPECT_TRUE(takeEvents().empty());
}

// A join again after the authenticator's EAP-Failure waits its own 30 s:
// the first attempt's wait does not cut it short.
TEST_F(Sim, AnAuthenticatorsWaitIsEachAttempts) {
    open(kEnterprise);
    const Mac own{0x02, 0, 0, 0, 0, 0x42};
    world->setOwnAddress(own);
    ASSERT_EQ(0, world->command(TIWLAN_CMD_REGISTER_EVENT, Bytes(24, 0), 24).result);
    join(7, "corp");
    advance(1000);
    world->receive({0x02, 0,    0,    0, 0, 0x42, 0x00, 0x11, 0x22, 0x33, 0x44,
                    0x07, 0x88, 0x8e, 2, 0, 0,    4,    4,    9,    0,    4});
    advance(1000);
    EXPECT_EQ((std::vector<uint32_t>{0, 23, 8, 17, 1}), takeEvents());
    join(7, "corp");
    advance(29000);  // past the first attempt's 30 s
    EXPECT_EQ((std::vector<uint32_t>{0, 23}), takeEvents());
    EXPECT_EQ(0, world->command(TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS, Bytes(42, 0), 0).result);
    EXPECT_EQ((std::vector<uint32_t>{3, 20}), takeEvents());
}

TEST_F(Sim, RoamsLosesAndShowsBars) {
    join(1, "handset");
    advance(100);
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 20}), takeEvents());
    EXPECT_EQ(4u, word(lastEvents.back().second.data()));  // -45 dBm: the top of 0-4
    advance(8);  // the first beacon: 100 time units after the association at 1005
    EXPECT_EQ(std::vector<uint32_t>{23}, takeEvents());

    // AP1 fades from -45 at 60 s to -85 at 100 s: bars fall, and below
    // -75 the driver moves to AP2.
    std::vector<uint32_t> bars;
    while (world->associated() == Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x01} && now < 200000) {
        advance(500);
        for (uint32_t id : takeEvents()) {
            if (id == 20) bars.push_back(word(lastEvents.back().second.data()));
            if (id == 0) break;
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{3, 2}), bars);
    EXPECT_EQ(91108, now);  // the first step below -75 (-75 itself at 90 s)
    EXPECT_EQ((std::vector<uint32_t>{0, 16, 20}), [&] {
        std::vector<uint32_t> ids;
        for (auto& [id, data] : lastEvents) ids.push_back(id);
        return ids;
    }());
    uint8_t info[512] = {};
    ASSERT_EQ(0, TI_GetPrimaryBSSIDInfo(h, info, sizeof info));
    EXPECT_EQ(2, info[entry::kBssid + 5]);
    advance(205);  // AP2's first beacon, at its 200 time units
    EXPECT_EQ(std::vector<uint32_t>{23}, takeEvents());

    // AP2 goes with no other to roam to: disassociated.
    ASSERT_EQ("", world->script("drop AP2"));
    tiwlan::drainEvents();
    EXPECT_EQ(std::vector<uint32_t>{1}, takeEvents());
    EXPECT_EQ(0, driverState());
    EXPECT_EQ(ENOTCONN, TI_GetPrimaryBSSIDInfo(h, info, sizeof info));
}

TEST_F(Sim, InjectedFailuresAndAWithheldScanComplete) {
    ASSERT_EQ("", world->script("fail 0x224004 16 2"));
    EXPECT_EQ(16, scan({1}, 0, false));
    EXPECT_EQ(16, scan({1}, 0, false));
    ASSERT_EQ(0, scan({1}, 0, false));
    advance(105);
    EXPECT_EQ(std::vector<uint32_t>{4}, takeEvents());

    ASSERT_EQ("", world->script("withhold scan-complete"));
    ASSERT_EQ(0, scan({6}, 0, false));
    advance(5000);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(0, TI_StopScan(h));
    // Nothing fetched between the scans: the list holds both.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, -45}, {2, -60}}), list());

    EXPECT_EQ("no access point AP9", world->script("drop AP9"));
    EXPECT_EQ("unknown script line", world->script("jump"));
}

TEST_F(Sim, TspecStatisticsAndWhatLinkmgrSet) {
    // TSPEC before an association is refused; after it the AP answers.
    uint8_t tspec[TIWLAN_SCAN_POLICY_SIZE] = {7};
    EXPECT_EQ(ENOTCONN, TI_SetScanPolicy(h, tspec, sizeof tspec));
    join(2, "handset");
    advance(100);
    takeEvents();
    ASSERT_EQ(0, TI_SetScanPolicy(h, tspec, sizeof tspec));
    advance(10);
    EXPECT_EQ(std::vector<uint32_t>{21}, takeEvents());
    ASSERT_EQ("", world->script("tspec AP2 reject"));
    ASSERT_EQ(0, TI_SetScanPolicy(h, tspec, sizeof tspec));
    advance(10);
    EXPECT_EQ(std::vector<uint32_t>{22}, takeEvents());

    const uint8_t country[] = {7, 6, 'U', 'S', ' ', 1, 11, 30};
    ASSERT_EQ(0, TI_Set_countryIeFor2_4_Ghz(h, country, sizeof country));
    EXPECT_EQ(Bytes(country, country + sizeof country),
              world->lastSetting(TIWLAN_CMD_COUNTRY_IE_24));
    uint8_t domain = 0;
    ASSERT_EQ(0, TI_GetRegDomain5(h, &domain));
    EXPECT_EQ(0x30, domain);

    // Statistics from tiwlan0's counters, at the offsets the pages read;
    // 1000 beacons at AP2's 200 time units since the association (5 ms
    // after the join at 1000).
    world->onCounters([] { return Counters{50, 2, 8, 1, 40, 3}; });
    uint8_t rx[TIWLAN_STATISTICS_SIZE], tx[TIWLAN_TX_STATISTICS_SIZE];
    advance(1005 + 1000 * 200 * 1024 / 1000 - now);
    ASSERT_EQ(0, TI_GetStatistics(h, rx));
    ASSERT_EQ(0, TI_GetTxStatistics(h, tx));
    EXPECT_EQ((std::vector<uint32_t>{50, 2, 42, 8, 1}),
              (std::vector<uint32_t>{word(rx + 208), word(rx + 212), word(rx + 224), word(rx + 232),
                                     word(rx + 252)}));
    EXPECT_EQ(1000u, word(rx + 260));
    EXPECT_EQ((std::vector<uint32_t>{40, 3, 40, 37}),
              (std::vector<uint32_t>{word(tx + 32), word(tx + 36), word(tx + 44), word(tx + 240)}));
}

// What the information and status pages ask: the connection, the signal of
// the moment, transmit power, versions and the survey.
TEST_F(Sim, AnswersThePagesQueries) {
    int32_t state = -1, channel = 0, rssi = 0, cu = 0;
    uint8_t ssid[TIWLAN_SSID_RECORD_SIZE], bssid[6];
    ASSERT_EQ(0, TI_GetConnectionState(h, &state));
    EXPECT_EQ(TI_CONNECTION_IDLE, state);
    EXPECT_EQ(ENOTCONN, TI_GetCurrentChannel(h, &channel));
    EXPECT_EQ(ENOTCONN, TI_GetRSSI(h, &rssi, &cu));
    EXPECT_EQ(ENOTCONN, TI_GetCurrentSSID(h, ssid));
    int8_t power = 0;
    ASSERT_EQ(0, TI_GetTxPowerDbm(h, &power));
    EXPECT_EQ(-3, power);
    uint8_t driver[4], firmware[4];
    ASSERT_EQ(0, TI_GetFirmwareVersion(h, driver, firmware));
    EXPECT_EQ(0, std::memcmp(driver, "\x07\x01\x00\x16", 4));
    EXPECT_EQ(0, std::memcmp(firmware, "\x07\x01\x00\x3c", 4));

    join(2, "handset");
    advance(100);
    ASSERT_EQ(0, TI_GetConnectionState(h, &state));
    EXPECT_EQ(TI_CONNECTION_CONNECTED, state);
    ASSERT_EQ(0, TI_GetCurrentSSID(h, ssid));
    EXPECT_EQ(7u, word(ssid));
    EXPECT_EQ(0, std::memcmp(ssid + 4, "handset", 7));
    ASSERT_EQ(0, TI_GetBSSID(h, bssid));
    EXPECT_EQ(2, bssid[5]);
    ASSERT_EQ(0, TI_GetCurrentChannel(h, &channel));
    EXPECT_EQ(6, channel);
    ASSERT_EQ("", world->script("utilisation AP2 90"));
    ASSERT_EQ(0, TI_GetRSSI(h, &rssi, &cu));
    EXPECT_EQ(std::make_pair(-60, 90), std::make_pair(rssi, cu));

    // The survey: everyone heard now, with the signal of the moment; a
    // short buffer takes what fits and says so in the count.
    struct {
        uint32_t count;
        TI_SurveyEntry e[4];
    } survey;
    now = 80000;
    ASSERT_EQ(0, TI_GetSurveyList(h, &survey, sizeof survey));
    ASSERT_EQ(3u, survey.count);
    std::vector<std::tuple<int, int, int, int>> got;
    for (const TI_SurveyEntry& e : survey.e)
        if (&e - survey.e < 3)
            got.emplace_back(e.bssid[5], e.channel, e.rssi - 256, e.channelUtilisation);
    EXPECT_EQ((std::vector<std::tuple<int, int, int, int>>{
                  {1, 1, -65, 0}, {2, 6, -60, 90}, {3, 36, -70, 0}}),
              got);
    EXPECT_EQ(0, std::memcmp(survey.e[2].ssid, "secure net", survey.e[2].ssidLength));
    ASSERT_EQ(0, TI_GetSurveyList(h, &survey, 4 + 2 * TIWLAN_SURVEY_ENTRY_SIZE + 10));
    EXPECT_EQ(2u, survey.count);
    ASSERT_EQ("", world->script("drop AP1"));
    ASSERT_EQ(0, TI_GetSurveyList(h, &survey, sizeof survey));
    EXPECT_EQ(2u, survey.count);
    EXPECT_EQ(2, survey.e[0].bssid[5]);
}

}  // namespace
}  // namespace wlansim
