// Scanning, BSS choice, association and roaming against the WLAN
// simulator's world, in virtual time: what the daemon logs, shows and tells
// the driver along the way.
#include "simworld.h"
#include "tiwlan/sim_wire.h"

namespace linkmgr::test {
namespace {

// AP1 is on channel 1 with U-APSD and holds -45 until 60 s, reaching -88 at 120 s. AP2 stays at
// -62 on channel 6.
const std::string kTwoAps = R"(
ap AP1
  bssid 02:00:00:00:01:01
  ssid handset
  channel 1
  wmm uapsd
  rssi -45 -45@60s -88@120s
ap AP2
  bssid 02:00:00:00:01:06
  ssid handset
  channel 6
  rssi -62
)";

// Byte 72 starts the first 24-byte channel entry with its BSSID. The final scan names one access
// point there, while a broad scan carries the broadcast 0xff address.
bool isFinalScan(uint32_t code, const Bytes& in) {
    return code == TIWLAN_CMD_START_SCAN && in.size() > 72 && in[72] != 0xff;
}

bool isActiveScan(uint32_t code, const Bytes& in) {
    // Byte 36 is the active flag. Together with a broadcast first entry, this matches the active
    // SSID scan, not the final scan.
    return code == TIWLAN_CMD_START_SCAN && in.size() > 72 && in[36] == 1 && in[72] == 0xff;
}

struct Case {
    const char* name;
    std::string scenario;
    std::function<void(WlanProfile&)> profile;  // beyond SSID "handset", open
    int selector;                               // global scan-period selector
    // An empty string means no script line is run.
    const char* script;                         // a script line for the world at the start
    // Sees each driver command first.
    std::function<void(SimLinkmgr&, uint32_t, const Bytes&)> hook;
    // This is virtual time in milliseconds; runTo stops there.
    int64_t untilMs;
    // Lines that must appear in this order, with others allowed between them. missingInOrder
    // returns "" when they all match.
    std::vector<std::string> inOrder;
    // Substrings that must not appear in any line of the case.
    std::vector<std::string> never;
};

TEST_F(SimLinkmgr, Scenarios) {
    const Case kCases[] = {
        {"first pass: the stronger access point, preferred channels after",
         kTwoAps,
         {},
         0,
         "",
         {},
         5000,
         {"5 linkmgr: Locating Network",
          "5 linkmgr: passive scanning <any> in the 2.4Ghz channels 1 2 3 4 5 6 7 8 9 10 11",
          "7 linkmgr: Building Active Channel List...",
          "5 linkmgr: active scanning handset in the 2.4Ghz channels 1 6",
          "7 linkmgr: Sorting BSSID List...",
          "5 linkmgr: bssid 02:00:00:00:01:01 rssi=-45 chan=1 handset",
          "6 linkmgr: found wmm IE and U-APSD is enabled",
          "6 linkmgr: Call will be in Power Save mode with protocol U-APSD",
          "6 linkmgr: Final active scan in channel 1", "5 linkmgr: We have 1 bssids",
          "5 linkmgr: Setting SSID to handset", "5 linkmgr: Auth Success Event",
          "7 linkmgr: Cranking down the CPU speed after authentication processing",
          "5 linkmgr: Have a network, stop scanning until later"},
         {"Failure to associate", "scan period"}},
        {"two refusals: 1962 and prompt 4980, then the other access point",
         kTwoAps,
         {},
         0,
         "refuse AP1 2",
         {},
         8000,
         {"6 linkmgr: Attempt 0 failed to connect with ssid handset",
          "6 linkmgr: Attempt 1 failed to connect with ssid handset",
          "4 linkmgr: Failure to associate",
          "5 linkmgr: bssid 02:00:00:00:01:06 rssi=-62 chan=6 handset",
          "5 linkmgr: Auth Success Event"},
         {"Authentication Failed"}},
        {"a wrong pass phrase: authentication failure, prompt 7009, back-off",
         R"(
ap SEC
  bssid 02:00:00:00:02:01
  ssid handset
  channel 11
  security psk "right phrase"
  rsn group=ccmp pairwise=ccmp akm=psk
)",
         [](WlanProfile& p) {
             // The profile asks for PSK with a phrase other than the world's "right phrase", so
             // each attempt's authentication fails.
             p.securityMode = WLAN_SECURITY_MODE_AKM;
             std::strcpy(p.passPhrase, "wrong phrase");
         },
         0,
         "",
         {},
         // Room for an attempt that runs to its time-out when the exchange
         // with the supplicant is slow.
         10000,
         {"5 linkmgr: Auth Fail Event", "6 linkmgr: Attempt 0 failed to connect with ssid handset",
          "5 linkmgr: Auth Fail Event", "6 linkmgr: Attempt 1 failed to connect with ssid handset",
          "4 linkmgr: Authentication Failed", "6 linkmgr: scan period is 1",
          "5 linkmgr: Locating Network"},
         {"Auth Success Event", "Failure to associate"}},
        {"a secured access point for an open profile: no SSID sent, prompt 7009",
         R"(
ap SEC
  bssid 02:00:00:00:02:01
  ssid handset
  channel 11
  security psk "right phrase"
  rsn group=ccmp pairwise=ccmp akm=psk
)",
         {},
         0,
         "",
         {},
         3000,
         {"6 linkmgr: Final active scan in channel 11", "4 linkmgr: Authentication Failed",
          "6 linkmgr: scan period is 1"},
         {"Setting SSID to", "Failure to associate"}},
        {"a lost access point after an authentication failure: prompt 4980",
         kTwoAps.substr(0, kTwoAps.find("ap AP2")) +
             "  security psk \"right phrase\"\n"
             "  rsn group=ccmp pairwise=ccmp akm=psk\n" +
             kTwoAps.substr(kTwoAps.find("ap AP2")),
         [](WlanProfile& p) {
             p.securityMode = WLAN_SECURITY_MODE_AKM;
             std::strcpy(p.passPhrase, "wrong phrase");
         },
         0,
         "",
         [](SimLinkmgr& t, uint32_t code, const Bytes& in) {
             // Byte 22 of a channel entry holds its channel. AP2 is dropped just as its final scan
             // on channel 6 goes out, after AP1 has failed authentication.
             if (isFinalScan(code, in) && in[72 + 22] == 6) t.world->script("drop AP2");
         },
         15000,
         {"5 linkmgr: Auth Fail Event", "6 linkmgr: Attempt 1 failed to connect with ssid handset",
          "4 linkmgr: Authentication Failed", "6 linkmgr: Final active scan in channel 6",
          "4 linkmgr: Lost sight of bssid, cannot connect", "4 linkmgr: Failure to associate"},
         {}},
        {"an access point lost in the final scan: three tries, prompt 4980",
         kTwoAps.substr(0, kTwoAps.find("ap AP2")),
         {},
         0,
         "",
         [](SimLinkmgr& t, uint32_t code, const Bytes& in) {
             // AP1 disappears as soon as its final scan is sent, so that scan cannot see it.
             if (isFinalScan(code, in)) t.world->script("drop AP1");
         },
         5000,
         {"6 linkmgr: Final active scan in channel 1",
          "4 linkmgr: Lost sight of bssid, cannot connect", "4 linkmgr: Failure to associate",
          "6 linkmgr: scan period is 1"},
         {"Setting SSID to", "We have"}},
        {"driver roaming when the first access point fades",
         kTwoAps,
         {},
         0,
         "",
         {},
         130000,
         {"5 linkmgr: Auth Success Event", "6 linkmgr: assoc_complete_event_callback",
          "5 linkmgr: Roaming completed"},
         {"Disassociated Event", "Leaving Service Area"}},
        {"leaving area: roaming periods for 90 s, then the back-off, then back",
         R"(
ap AP1
  bssid 02:00:00:00:01:01
  ssid handset
  channel 1
  rssi -45 -45@20s -95@21s -95@200s -50@201s
)",
         {},
         1,
         "",
         {},
         240000,
         {"5 linkmgr: Auth Success Event", "5 linkmgr: Disassociated Event",
          "5 linkmgr: Leaving Service Area", "6 linkmgr: scan period is 1",
          "5 linkmgr: Leaving Service Area", "6 linkmgr: scan period is 2",
          "6 linkmgr: scan period is 5", "6 linkmgr: scan period is 10",
          "6 linkmgr: scan period is 10", "5 linkmgr: Entering State 0",
          "5 linkmgr: Locating Network", "6 linkmgr: scan period is 1",
          "6 linkmgr: scan period is 1", "6 linkmgr: scan period is 30",
          "6 linkmgr: scan period is 60", "5 linkmgr: Auth Success Event"},
         {}},
        {"a profile change abandons the pass under way",
         kTwoAps,
         {},
         0,
         "",
         [](SimLinkmgr& t, uint32_t code, const Bytes& in) {
             // The profile-0 update is queued while the active scan is under way, and only while
             // helpers is empty.
             if (isActiveScan(code, in) && t.helpers.empty())
                 t.hubLater(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 0});
         },
         10000,
         {"5 linkmgr: active scanning handset in the 2.4Ghz channels 1 6",
          "5 linkmgr: WLAN Profile 0 update event", "6 linkmgr: scan period is 1",
          "5 linkmgr: Locating Network", "6 linkmgr: Final active scan in channel 1",
          "5 linkmgr: Auth Success Event"},
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case reads only the lines logged during its own run.
        Log caseLog;
        onlyProfile(0, "handset", 4, 0xD4, 0, c.profile);
        scanPeriod(c.selector);
        start(c.scenario);
        if (*c.script) {
            // script returns an empty string when the world accepts the line.
            EXPECT_EQ("", world->script(c.script));
        }
        if (c.hook)
            world->setHook([this, &c](uint32_t code, const Bytes& in) { c.hook(*this, code, in); });
        ASSERT_TRUE(runTo(c.untilMs));
        // Stopping before sync ensures every line of the run has reached the log.
        stop();
        caseLog.sync();
        const auto lines = caseLog.lines();
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        // On failure the whole log is printed, to show where the order broke.
        EXPECT_EQ("", missingInOrder(lines, c.inOrder)) << all;
        for (const std::string& n : c.never)
            for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find(n)) << l;
    }
}

// The driver-parameter record last sent with this sub-command (its data).
Bytes driverParam(SimWorld& w, uint32_t sub) {
    // Settings are keyed by the scan-policy code times 256 plus the sub-command. The first four
    // bytes are skipped, leaving the record's data.
    auto v = w.lastSetting(TIWLAN_CMD_SCAN_POLICY * 256 + sub);
    return v ? Bytes(v->begin() + 4, v->end()) : Bytes{};
}

size_t count(const std::vector<std::string>& lines, const std::string& text) {
    // Counts lines that contain text anywhere, not lines equal to it.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

// A profile changed during the authentication wait abandons the pass, but
// not the link it made: connected at once, with the preferred channels,
// rather than after a back-off period (selector 600: 600 s every pass).
TEST_F(SimLinkmgr, ProfileChangeWhileAuthenticating) {
    onlyProfile(0, "handset");
    scanPeriod(600);
    start(kTwoAps);
    // The SSID reaches the world as the supplicant's join request.
    world->setHook([this](uint32_t code, const Bytes&) {
        // The profile-1 update fires at the join, during the authentication wait, and only while
        // helpers is empty.
        if (code == tiwlan::kSimJoin && helpers.empty())
            hubLater(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 1});
    });
    ASSERT_TRUE(runTo(20000, "Have a network"));
    log.sync();
    EXPECT_EQ("", missingInOrder(log.lines(), {"5 linkmgr: Setting SSID to handset",
                                               "5 linkmgr: WLAN Profile 1 update event",
                                               "5 linkmgr: Auth Success Event", "Have a network"}));
    // A back-off would log its scan period; a link kept at once logs none.
    EXPECT_FALSE(has("scan period"));
    Bytes channels = driverParam(*world, DRIVER_PARAM_PREFERRED_CHANNELS);
    // Channels 1 and 6 of the two access points come first, then the zero that ends the list.
    channels.resize(3);
    EXPECT_EQ((Bytes{1, 6, 0}), channels);
}

// Sixty access points: the preferred channels are those of the first 51 in
// sorted order (band mode 4: by signal), then a zero.
TEST_F(SimLinkmgr, PreferredChannelsOfTheSortedList) {
    std::string scenario;
    Bytes want;
    for (int i = 0; i < 60; ++i) {
        char ap[160];
        std::snprintf(ap, sizeof ap,
                      "ap A%d\n bssid 02:00:00:00:02:%02x\n ssid handset\n"
                      " channel %d\n rssi %d\n",
                      i, i, i % 11 + 1, -30 - i);
        scenario += ap;
        if (i < 51) want.push_back(static_cast<uint8_t>(i % 11 + 1));
    }
    // 51 channel bytes plus one zero make 52, and got must match that length exactly.
    want.resize(52);  // the zero, then the record's unused bytes
    onlyProfile(0, "handset");
    start(scenario);
    ASSERT_TRUE(runTo(20000, "Have a network"));
    Bytes got = driverParam(*world, DRIVER_PARAM_PREFERRED_CHANNELS);
    EXPECT_EQ(want, got);
    // The strongest AP, A0 at -30, is listed.
    EXPECT_TRUE(has("5 linkmgr: bssid 02:00:00:00:02:00 rssi=-30 chan=1 handset"));
}

// The final scan on a channel of 52-140 is passive first; 16 channels per
// scan request.
TEST_F(SimLinkmgr, FiveGigahertzScansAndTheDfsFinalScan) {
    // Only the 5 GHz channels carry 0xD4 here, so no 2.4 GHz scan is logged.
    onlyProfile(0, "handset", 1, 0, 0xD4);
    start(R"(
ap DFS
  bssid 02:00:00:00:03:64
  ssid handset
  channel 100
)");
    // Channel 100 lies in 52-140, so its final scan is passive first, then active.
    ASSERT_TRUE(runTo(15000, "Final active scan in channel 100"));
    stop();
    log.sync();
    EXPECT_EQ("", missingInOrder(
                      log.lines(),
                      {"passive scanning <any> in the 5Ghz channels 36 40 44 48 52 56 "
                       "60 64 100 104 108 112 116 120 124 128",
                       "passive scanning <any> in the 5Ghz channels 132 136 140 149 "
                       "153 157 161",
                       "active scanning handset in the 5Ghz channels 100",
                       "Final passive scan in channel 100", "Final active scan in channel 100"}));
    EXPECT_EQ(0u, count(log.lines(), "2.4Ghz"));  // band mode 1: 5 GHz only
}

// Six failed list fetches in a row force the driver recovery, once.
TEST_F(SimLinkmgr, RecoveryAtTheSixthFailedFetch) {
    onlyProfile(0, "handset");
    scanPeriod(6);
    // The only access point has another SSID, so each fetch of the list for "handset" comes back
    // empty.
    start("ap FAR\n bssid 02:00:00:00:04:01\n ssid elsewhere\n channel 1\n rssi -95\n");
    ASSERT_TRUE(runTo(60000));
    stop();
    log.sync();
    const auto lines = log.lines();
    // With 6 s per pass, 60 s gives at least seven empty fetches. Recovery is forced only at the
    // sixth.
    EXPECT_GE(count(lines, "Empty bssidList returned"), 7u);
    EXPECT_EQ(1u, count(lines, "6 linkmgr: Forcing TNET Recovery"));
    EXPECT_EQ("", missingInOrder(lines, {"Empty bssidList", "Empty bssidList", "Empty bssidList",
                                         "Empty bssidList", "Empty bssidList", "Empty bssidList",
                                         "Forcing TNET Recovery", "Empty bssidList"}));
    EXPECT_EQ(words({870, 4}), world->lastSetting(TIWLAN_CMD_DRIVER_PARAMETER).value_or(Bytes{}));
    EXPECT_EQ(0u, count(lines, "scan period is 1"));  // selector 6: 6 s every pass
}

// No enabled profile: prompt 7008 once, then nothing until an event wakes
// the loop.
TEST_F(SimLinkmgr, NoEnabledProfile) {
    // Passing -1 leaves no profile enabled.
    onlyProfile(-1, "");
    start(kTwoAps);
    ASSERT_TRUE(runTo(120000));
    EXPECT_EQ(1u, count(log.lines(), "4 linkmgr: Stop scanning, no active profiles"));
    // No channels are scanned while no profile is enabled.
    EXPECT_EQ(0u, count(log.lines(), "Ghz channels"));
    setUIActiveStatus(1);
    // The UI status event wakes the loop, which then prompts a second time.
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_UI_ACTIVE_EVENT});
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return count(log.lines(), "Stop scanning, no active profiles") == 2; }));
}

// TSPEC while connected: the record, the power client, the driver's answer.
TEST_F(SimLinkmgr, TspecAnswers) {
    struct Case {
        const char* tspec;
        int32_t meanRate;
        const char* answer;
        const char* level;  // of the TSPEC power client
    };
    const Case kCases[] = {
        {"accept", 64000, "5 linkmgr: TSPEC Accept call", "from Auto to Active"},
        {"reject", 64000, "5 linkmgr: TSPEC Reject call", "from Auto to Active"},
        {"accept", 0, "5 linkmgr: TSPEC Accept call", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.tspec) + " " + std::to_string(c.meanRate));
        Log caseLog;
        onlyProfile(0, "handset", 4, 0xD4, 0, [](WlanProfile& p) {
            p.minPhyRate = 5500000;
            p.surplusBandwidth = 1.5f;
        });
        start(kTwoAps);
        ASSERT_TRUE(runTo(20000, "Have a network"));
        EXPECT_EQ("", world->script(std::string("tspec AP1 ") + c.tspec));
        // The event carries profile 0, 200 and the case's mean rate. The record's second and third
        // words repeat the last two.
        hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_TSPEC_EVENT, 0, 200, c.meanRate});
        Bytes record = driverParam(*world, DRIVER_PARAM_TSPEC);
        // Only the first six words are compared.
        record.resize(24);
        EXPECT_EQ(words({6, 200, static_cast<uint32_t>(c.meanRate), 5500000, 12288, 1}), record);
        ASSERT_TRUE(runTo(25000, c.answer));
        stop();
        caseLog.sync();
        const auto lines = caseLog.lines();
        if (c.level) {
            EXPECT_EQ("", missingInOrder(lines, {std::string("TSPEC Client change request power "
                                                             "mode ") +
                                                     c.level,
                                                 c.answer}));
        } else {
            // A zero mean rate does not touch the TSPEC power client, whatever the answer.
            EXPECT_EQ(0u, count(lines, "TSPEC Client change"));
        }
    }
}

// The RTP classifier follows the TOS value: one installed at a time.
TEST_F(SimLinkmgr, RtpClassifier) {
    onlyProfile(0, "handset");
    start(kTwoAps);
    ASSERT_TRUE(runTo(20000, "Have a network"));
    auto tos = [&](int value) {
        setTOSValueStatus(value);
        hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_TOS_EVENT});
    };
    tos(46);
    // Per the record layout, the DSCP value goes in the first byte and 6 goes at byte 8.
    EXPECT_EQ((Bytes{46, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}),
              world->lastSetting(TIWLAN_CMD_CONFIG_TX_CLASSIFIER).value_or(Bytes{}));
    tos(46);  // unchanged: nothing sent
    // Scripts the failure that makes the later removal of 46 log Error 5.
    EXPECT_EQ("", world->script("fail 0x224414 5 1"));
    // The removal of 46 fails, yet the classifier for 34 is still added.
    tos(34);  // the removal fails, the new one is still added
    // A zero TOS removes 34 and adds no classifier for 0.
    tos(0);
    log.sync();
    EXPECT_EQ("", missingInOrder(log.lines(),
                                 {"6 linkmgr: added RTP classifier for DSCP value 46",
                                  "3 linkmgr: Error 5: Failed to remove RTP classifier for DSCP "
                                  "value 46",
                                  "6 linkmgr: added RTP classifier for DSCP value 34",
                                  "6 linkmgr: removed RTP classifier for DSCP value 34"}));
    // The repeated tos(46) added nothing, so only one such line appears.
    EXPECT_EQ(1u, count(log.lines(), "added RTP classifier for DSCP value 46"));
    EXPECT_EQ(0u, count(log.lines(), "added RTP classifier for DSCP value 0"));
}

}  // namespace
}  // namespace linkmgr::test
