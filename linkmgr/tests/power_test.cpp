// Power save: the clients and the level they settle on, the driver's power
// settings from the access point's timing, balanced requests, the call-mode
// table, the radio-activity timer, the connected-state set-up and the
// multicast filter.
#include <climits>

#include "entries.h"
#include "fixture.h"

namespace linkmgr::test {
namespace {

// An access point's elements: TIM with the DTIM period, and the name
// element with the proxy-ARP bit.
EntryBytes tim(uint8_t period) {
    // Builds the TIM element as id 5 with length 4: DTIM count 0, then the DTIM period in the
    // fourth byte, and zero bitmap bytes after it.
    return {5, 4, 0, period, 0, 0};
}
EntryBytes apName(const char* name, bool proxyArp) {
    // The body is 30 bytes after the two-byte header, and all of it starts at zero. A name shorter
    // than the 20 bytes from offset 12 to the end is therefore zero-terminated by the fill.
    EntryBytes el(2 + 30, 0);
    el[0] = 133;
    el[1] = 30;
    // Offset 10 carries the proxy-ARP flag as bit 0x40. The tests below toggle only this bit to
    // move the daemon between its proxy-ARP and normal settings.
    el[10] = proxyArp ? 0x40 : 0;
    std::memcpy(&el[12], name, std::strlen(name));
    return el;
}

// Extends the Linkmgr fixture with helpers that script the driver's answer about the primary
// access point and read back the last payload of a driver command.
class Power : public Linkmgr {
  protected:
    // The primary access point as the driver reports it, and the refresh
    // the first beacon brings.
    void beacon(const EntryBytes& elements, uint32_t beaconInterval = 100) {
        // Wraps the elements in one BSSID entry at 2437000 kHz with SSID "handset" and the given
        // beacon interval. The interval defaults to 100, the value the daemon assumes before any
        // beacon.
        EntryBytes e = entryBytes(elements, 2437000, -50, "handset", beaconInterval);
        // Pads the entry to 431 bytes, the same size the daemon presets in its request (checked at
        // the end of AccessPointRefreshSetsTheStatus).
        e.resize(431, 0);
        // Scripts a result of 0 with this entry as the answer. The first-beacon event then makes
        // the daemon fetch it and refresh its timing.
        driver->script(TIWLAN_CMD_GET_PRIMARY_BSSID_INFO, {0, e});
        driverEvent(EVENT_FIRST_BEACON);
    }
    void external(int client, int level) {
        hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_POWER_MODE, client, level});
    }
    // Returns the first four bytes of the last payload, read in host order. When the command was
    // never sent, it fails the expectation and returns 0.
    uint32_t lastWord(uint32_t code) {
        auto all = sent(code);
        EXPECT_FALSE(all.empty());
        uint32_t v = 0;
        if (!all.empty()) std::memcpy(&v, all.back().data(), 4);
        return v;
    }
    Bytes last(uint32_t code) {
        auto all = sent(code);
        // Returns an empty Bytes when the command was never sent, so comparisons fail instead of
        // reading past the end.
        return all.empty() ? Bytes{} : all.back();
    }
};

TEST_F(Power, TheHighestClientDecides) {
    ASSERT_EQ(0, start());
    // Client 6 is the one the daemon logs as the Firmware Update Client. Its Active request lifts
    // the settled level from Auto.
    external(6, LEVEL_ACTIVE);
    EXPECT_TRUE(log.waitFor(
        "5 linkmgr: Firmware Update Client change request power mode from Auto to Active"));
    EXPECT_TRUE(log.waitFor("5 linkmgr: Power profile is changing from Auto to Active"));
    // With client 7 also Active, client 6 going back to Auto leaves Active as the highest request.
    // The daemon only logs "currently at Active" for each of these two requests.
    external(7, LEVEL_ACTIVE);
    external(6, LEVEL_AUTO);
    EXPECT_TRUE(log.waitFor(
        "5 linkmgr: Firmware Update Client change request power mode from Active to Auto"));
    external(6, LEVEL_AUTO);  // no change: nothing
    log.sync();
    EXPECT_EQ(2u, log.starting("5 linkmgr: Power profile is currently at Active").size());
    // Only the Auto to Active change reached the driver, as a single word 1.
    EXPECT_EQ((std::vector<Bytes>{words({1})}), sent(TIWLAN_CMD_SET_POWER_MODE));
    // Level 3 is logged as ShortDoze but reaches the driver as word 2, so client levels and driver
    // words are not the same numbers.
    external(7, 3);
    EXPECT_TRUE(log.waitFor("5 linkmgr: Power profile is changing from Active to ShortDoze"));
    EXPECT_EQ(2u, lastWord(TIWLAN_CMD_SET_POWER_MODE));
}

TEST_F(Power, BeaconFilterListenIntervalAndOffset) {
    struct Case {
        const char* name;
        int activity;  // RTP out: the policy word 1
        int level;
        uint32_t beaconInterval;
        EntryBytes elements;
        uint32_t filter;
        uint8_t listen, offset, sleepNoUnicast;
        std::vector<std::string> options;
    } cases[] = {
        {"base 8000: 80 limited to 30", 0, LEVEL_ACTIVE, 100, tim(1), 30, 1, 0, 0, {}},
        {"base 2000, DTIM 3", 2, LEVEL_ACTIVE, 100, tim(3), 6, 1, 0, 0, {}},
        {"very long doze with proxy ARP",
         0,
         LEVEL_VERY_LONG_DOZE,
         100,
         cat({tim(2), apName("ap", true)}),
         10,
         4,
         1,
         0,
         {}},
        {"DTIM offset disabled, sleep without unicast",
         0,
         LEVEL_VERY_LONG_DOZE,
         100,
         cat({tim(2), apName("ap", true)}),
         10,
         4,
         0,
         1,
         {"-d", "-u"}},
        {"DTIM 0 and beacon interval 0 count as 1 and 100",
         0,
         LEVEL_VERY_LONG_DOZE,
         0,
         cat({tim(0), apName("ap", true)}),
         10,
         8,
         0,
         0,
         {}},
        {"a listen interval truncated to 0 is 1",
         0,
         LEVEL_VERY_LONG_DOZE,
         1000,
         cat({tim(1), apName("ap", true)}),
         8,
         1,
         0,
         0,
         {}},
        {"an interval times period past 32 bits divides as it is",
         0,
         LEVEL_VERY_LONG_DOZE,
         0x40000000,
         cat({tim(4), apName("ap", true)}),
         0,
         1,
         1,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The RTP-out status is set before start, so a case with activity 2 runs from the start
        // with RTP out active.
        setRTPOutStatus(c.activity == 2);
        // Each case restarts the daemon, so its options and level apply from a fresh state rather
        // than after the previous case.
        ASSERT_EQ(0, start(c.options));
        // Clears earlier commands so that last() and lastWord() only see what this case's level
        // and beacon produce.
        driver->clearCommands();
        external(6, c.level);  // applied with the defaults: interval 100, DTIM 1
        beacon(c.elements, c.beaconInterval);
        EXPECT_EQ(c.filter, lastWord(TIWLAN_CMD_BEACON_FILTER));
        // The listen-interval payload is two bytes: the listen interval, then the DTIM offset.
        EXPECT_EQ((Bytes{c.listen, c.offset}), last(TIWLAN_CMD_LISTEN_INTERVAL));
        EXPECT_EQ(c.sleepNoUnicast, lastWord(TIWLAN_CMD_SLEEP_NO_UNICAST));
        // Stops before the next case's start.
        stop();
    }
    // Resets RTP out so later tests don't start with it set.
    setRTPOutStatus(0);
}

TEST_F(Power, AccessPointRefreshSetsTheStatus) {
    ASSERT_EQ(0, start());
    beacon(cat({tim(3), apName("ap-one", false)}));
    // Zero-initialised so fields the daemon leaves unset read as zero.
    StatusInfo status{};
    getStatusInfo(&status);
    EXPECT_EQ(307, status.dtimPeriod);  // 100 x 3 x 1024 / 1000
    EXPECT_STREQ("ap-one", status.apName);
    EXPECT_TRUE(log.waitFor("5 linkmgr: Beacon Interval:100  DTIM Period:3  ProxyARP:0"));
    beacon(tim(255), 0x7fffffff);  // the status is an int: it stops at the largest one
    getStatusInfo(&status);
    EXPECT_EQ(INT_MAX, status.dtimPeriod);

    beacon({0, 2, 'x', 'y'});  // no TIM, no name
    getStatusInfo(&status);
    // With no TIM in the elements, the status period falls to 0.
    EXPECT_EQ(0, status.dtimPeriod);
    EXPECT_STREQ("Non-WVX compliant AP", status.apName);
    EXPECT_TRUE(log.waitFor("5 linkmgr: Beacon Interval:100  DTIM Period:2  ProxyARP:0"));

    // Nothing changed: no new power settings.
    driver->clearCommands();
    beacon({0, 2, 'x', 'y'});
    EXPECT_TRUE(sent(TIWLAN_CMD_BEACON_FILTER).empty());

    // A failed fetch with result -4 and no data. The signal-bars event makes the daemon ask again,
    // and it logs the error with an element length of 0.
    driver->script(TIWLAN_CMD_GET_PRIMARY_BSSID_INFO, {-4, {}});
    driverEvent(EVENT_SIGNAL_BARS, words({2}));
    EXPECT_TRUE(log.waitFor("3 linkmgr: TI_GetPrimaryBSSIDInfo error -4, ie length 0"));
    // The length word goes in preset to 431.
    Bytes asked = last(TIWLAN_CMD_GET_PRIMARY_BSSID_INFO);
    ASSERT_EQ(431u, asked.size());
    // The first word of the request is the buffer length, so the driver knows how much room it
    // has.
    EXPECT_EQ(words({431}), Bytes(asked.begin(), asked.begin() + 4));
}

TEST_F(Power, ProxyArpChangesTheMulticastFilter) {
    connectedAtStart();
    // -u turns on sleeping without unicast, the same option the beacon-filter cases pass.
    ASSERT_EQ(0, start({"-u"}));
    // At the connected start the multicast filter is twelve 0xff bytes.
    EXPECT_EQ(Bytes(12, 0xff), last(TIWLAN_CMD_MULTICAST_FILTER));
    // Sleeping without unicast behind a proxy-ARP access point: no broadcasts.
    beacon(cat({tim(1), apName("ap", true)}));
    EXPECT_TRUE(log.waitFor("5 linkmgr: Beacon Interval:100  DTIM Period:1  ProxyARP:1"));
    // With the proxy-ARP bit set, the filter becomes all zero and sleep-without-unicast word 1 is
    // sent.
    EXPECT_EQ(Bytes(12, 0), last(TIWLAN_CMD_MULTICAST_FILTER));
    EXPECT_EQ(1u, lastWord(TIWLAN_CMD_SLEEP_NO_UNICAST));
    // Clearing the bit restores the 0xff filter and sends word 0.
    beacon(cat({tim(1), apName("ap", false)}));
    EXPECT_EQ(Bytes(12, 0xff), last(TIWLAN_CMD_MULTICAST_FILTER));
    EXPECT_EQ(0u, lastWord(TIWLAN_CMD_SLEEP_NO_UNICAST));
}

TEST_F(Power, BalancedRequestsCount) {
    ASSERT_EQ(0, start());
    // Reads the balanced client's level from a snapshot of the daemon state, not from the log.
    auto balanced = [&] { return daemon.snapshot().clientLevel[CLIENT_BALANCED]; };
    // Each TNET_ACTIVE raises a count. Three of them give a count of 3 and the Active level.
    for (int i = 0; i < 3; ++i) hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_ACTIVE});
    EXPECT_EQ(LEVEL_ACTIVE, balanced());
    for (int i = 0; i < 2; ++i) hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_INACTIVE});
    EXPECT_EQ(LEVEL_ACTIVE, balanced());
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_INACTIVE});
    EXPECT_EQ(LEVEL_AUTO, balanced());
    // One more inactive drives the count to -1, which the daemon logs as a warning.
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_INACTIVE});
    EXPECT_TRUE(log.waitFor("4 linkmgr: Active count negative -1"));
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_ACTIVE});  // back to 0 only
    EXPECT_EQ(LEVEL_AUTO, balanced());
    // Only the second active after -1 takes the count to 1 and the level to Active.
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_ACTIVE});
    EXPECT_EQ(LEVEL_ACTIVE, balanced());
    log.sync();
    EXPECT_EQ(
        2u, log.starting("5 linkmgr: Balanced Client change request power mode from Auto to Active")
                .size());
}

TEST_F(Power, CallModesDriveTheCallStateClientAndTheConnectedSetUp) {
    WlanProfile profile{};
    // getWlanProfile and setWlanProfile return 1 on success. voicePsp 3 is stored in profile 0
    // before the daemon starts.
    ASSERT_EQ(1, getWlanProfile(&profile, 0));
    profile.voicePsp = 3;
    ASSERT_EQ(1, setWlanProfile(&profile, 0));
    connectedAtStart();
    ASSERT_EQ(0, start());
    EXPECT_TRUE(log.waitFor("6 linkmgr: Scan type is Normal Active Scan"));
    Bytes scan = driverParams(DRIVER_PARAM_SCAN_TYPE).at(0);
    // Without a call, the scan-type parameter starts with two zero words. The periodic wake-up is
    // 200 and the filter is all 0xff.
    EXPECT_EQ(words({0, 0}), Bytes(scan.begin(), scan.begin() + 8));
    EXPECT_EQ(words({200}), last(TIWLAN_CMD_PERIODIC_WAKEUP));
    EXPECT_EQ(Bytes(12, 0xff), last(TIWLAN_CMD_MULTICAST_FILTER));

    const uint8_t mac[8] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0xfa, 0, 0};
    int32_t macWords[2];
    // Packs the six-byte address plus two zero bytes into two int32 words in memory order, as the
    // hub message carries them.
    std::memcpy(macWords, mac, 8);
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_RX_MULTICAST, macWords[0], macWords[1]});
    EXPECT_TRUE(log.waitFor("5 linkmgr: Received multicast address 01:00:5e:7f:00:fa"));

    struct Case {
        std::vector<int> bits;  // call, RTP out, RTP in, VAD
        int callState;
        const char* scanType;
        Bytes scanWords, wakeUp, filter;
    } cases[] = {
        {{1, 0, 1, 1}, LEVEL_ACTIVE, "AC-Triggered Scan", words({1, 1}), words({10}), Bytes(12, 0)},
        {{1, 0, 0, 0}, 2, "Normal Active Scan", words({0, 0}), words({10}), Bytes(12, 0)},
        {{0, 0, 1, 0},
         LEVEL_ACTIVE,
         "Normal Active Scan",
         words({0, 0}),
         words({200}),
         {0x01, 0x00, 0x5e, 0x7f, 0x00, 0xfa, 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        // Packs call, RTP out, RTP in and VAD into bits 0 to 3. For example, {1,0,1,1} gives 1+4+8
        // = 13, the mode the daemon logs as "Call Up - mode(13)".
        int mode = c.bits[0] | c.bits[1] << 1 | c.bits[2] << 2 | c.bits[3] << 3;
        SCOPED_TRACE(mode);
        // The statuses are set before the activity event, so the daemon sees them when it handles
        // the event.
        setCallStateStatus(c.bits[0]);
        setRTPOutStatus(c.bits[1]);
        setRTPInStatus(c.bits[2]);
        setVADStatus(c.bits[3]);
        hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_ACTIVITY_EVENT, mode});
        State s = daemon.snapshot();
        EXPECT_EQ(c.callState, s.clientLevel[CLIENT_CALL_STATE]);
        // In all three cases the state word is connected and in call, even in the last case where
        // the call bit is 0.
        EXPECT_EQ(LINK_STATE_CONNECTED | LINK_STATE_IN_CALL, s.word);
        auto scans = driverParams(DRIVER_PARAM_SCAN_TYPE);
        EXPECT_EQ(c.scanWords, Bytes(scans.back().begin(), scans.back().begin() + 8));
        EXPECT_EQ(c.wakeUp, last(TIWLAN_CMD_PERIODIC_WAKEUP));
        // In the third case the filter holds the multicast address received earlier, followed by
        // six more bytes, in place of the all-zero filter.
        EXPECT_EQ(c.filter, last(TIWLAN_CMD_MULTICAST_FILTER));
    }
    EXPECT_TRUE(log.waitFor("5 linkmgr: Call Up - mode(13)"));
    EXPECT_TRUE(log.waitFor("5 linkmgr: Call Mode change(1)"));
    setRTPInStatus(0);
    setCallStateStatus(0);
    // With every bit clear, the daemon logs Call Down and the call-state client drops to level 1.
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_ACTIVITY_EVENT, 0});
    EXPECT_TRUE(log.waitFor("5 linkmgr: Call Down"));
    EXPECT_EQ(1, daemon.snapshot().clientLevel[CLIENT_CALL_STATE]);

    // A single-AP profile never scans while connected.
    stop();
    profile.singleAp = 1;
    ASSERT_EQ(1, setWlanProfile(&profile, 0));
    connectedAtStart();
    ASSERT_EQ(0, start());
    EXPECT_TRUE(log.waitFor("6 linkmgr: Scan type is NO SCAN (Single AP Mode)"));
    // Writes singleAp 0 and voicePsp 1 back to profile 0 so later tests don't start from this
    // profile.
    profile.singleAp = 0;
    profile.voicePsp = 1;
    setWlanProfile(&profile, 0);
}

TEST_F(Power, TheRadioStaysActiveUntilTheLatestDeadline) {
    // Time moves only through clock.advance, so the deadlines below are crossed exactly when the
    // test chooses.
    clock.autoAdvance = false;
    ASSERT_EQ(0, start());
    auto shutoff = [&] { return daemon.snapshot().clientLevel[CLIENT_AUTO_SHUTOFF]; };
    const time_t now = clock.wallNow().tv_sec;
    // The third word is a wall-clock deadline 10 s from now. Until that deadline the auto-shutoff
    // client asks for Active.
    hub(EVHUB_EVENT_CONFIG_MGR,
        {CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT, 0, static_cast<int32_t>(now + 10), 0});
    ASSERT_TRUE(testkit::waitUntil([&] { return shutoff() == LEVEL_ACTIVE; }));
    // A later deadline at now+20 takes over from the first one.
    hub(EVHUB_EVENT_CONFIG_MGR,
        {CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT, 0, static_cast<int32_t>(now + 20), 0});
    // At +15 the first deadline has passed but the second has not, so the level stays Active.
    clock.advance(15s);
    // Gives the daemon time to act on the advance before the level is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(LEVEL_ACTIVE, shutoff());
    // Reaching +20 passes the latest deadline, and the client falls back to Auto.
    clock.advance(5s);
    EXPECT_TRUE(testkit::waitUntil([&] { return shutoff() == LEVEL_AUTO; }));
    log.sync();
    // Only one Auto to Active request was logged, so the second deadline extended the first
    // without a second change.
    EXPECT_EQ(
        1u,
        log.starting("5 linkmgr: AutoShutoff Client change request power mode from Auto to Active")
            .size());
}

}  // namespace
}  // namespace linkmgr::test
