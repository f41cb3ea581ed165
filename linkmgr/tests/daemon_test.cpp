// The daemon in one process with the recording driver: start-up and its
// failure paths, options, the initial state, the events of the hub and the
// driver, deferred profile updates, the disconnect request and shutdown.
#include "fixture.h"

namespace linkmgr::test {
namespace {

// Start-up must fail before touching the driver when the country table is missing. The file is
// moved away only around start() and put back before any expectation can end the test.
TEST_F(Linkmgr, FatalStartUpFailuresExitWithStatus1AndUndoWhatWasSetUp) {
    // No country table: nothing set up yet.
    ASSERT_EQ(0, rename(kCountryTablePath, "/voice/country_table.away"));
    // start() returns the daemon's exit status: 1 for a fatal start-up failure, 0 after a normal
    // end.
    EXPECT_EQ(1, start());
    ASSERT_EQ(0, rename("/voice/country_table.away", kCountryTablePath));
    EXPECT_TRUE(log.waitFor("3 linkmgr: country table not found"));
    // The country table is read before any driver command, so the recorder holds none.
    EXPECT_TRUE(driver->commands().empty());
}

// When the event manager refuses the subscription, start-up ends with status 1 after stopping the
// security daemon's side, which suppresp logs. The driver was started with word 1 and never
// receives a START with word 0, which is how the shutdown test stops it.
TEST_F(Linkmgr, FailedSubscriptionUnregistersAndStopsTheSupplicantButNotTheDriver) {
    env.subscribeResult = -4;
    EXPECT_EQ(1, start());
    EXPECT_TRUE(log.waitFor("3 linkmgr: subscribeToEventManager resulted in error -4"));
    EXPECT_TRUE(log.waitFor("6 suppresp: SUPP_CFG_STOP"));
    EXPECT_EQ((std::vector<Bytes>{words({1})}), sent(TIWLAN_CMD_START));  // never TI_Stop
    // env.watching false shows that the hub registration made during start-up was undone.
    EXPECT_FALSE(env.watching);
}

TEST_F(Linkmgr, RefusedSupplicantModeEndsStartUp) {
    // Deleting the child and unlinking its socket leaves nobody at SUPP_SERVER_PATH, so entering
    // supplicant mode fails.
    delete suppresp;  // nobody at the security daemon's socket
    suppresp = nullptr;
    unlink(SUPP_SERVER_PATH);
    EXPECT_EQ(1, start());
    // The child is restarted and its socket awaited before the checks, so later tests find the
    // security daemon in place whatever the expectations below conclude.
    suppresp = new testkit::Child("/usr/libexec/handset-sim/suppresp", {"suppresp"});
    ASSERT_TRUE(testkit::waitUntil([] { return access(SUPP_SERVER_PATH, F_OK) == 0; }));
    // Error 2 is logged twice: once where the call returned it and once where start-up reports the
    // failure.
    EXPECT_TRUE(log.waitFor("3 linkmgr: TI_StartSM returned error 2"));
    EXPECT_TRUE(log.waitFor("3 linkmgr: TI_StartSM resulted in error 2"));
    EXPECT_EQ((std::vector<Bytes>{words({1})}), sent(TIWLAN_CMD_START));
    // The mask stays 0 because start-up ended before subscribing to the event manager.
    EXPECT_EQ(0, env.subscribedMask);
}

TEST_F(Linkmgr, OptionsAreParsedAfterStartUp) {
    // Passes every option at once; start() returns 0 because the daemon ends normally.
    ASSERT_EQ(0, start({"-p", "Active", "-t", "off", "-b", "off", "-c", "-d", "-u"}));
    State s = daemon.snapshot();
    EXPECT_EQ(LEVEL_ACTIVE, s.clientLevel[CLIENT_CLI]);
    EXPECT_EQ(0, s.options.timeBasedActive);
    EXPECT_EQ(0, s.options.balancedActive);
    EXPECT_EQ(1, s.options.conductiveTest);
    EXPECT_EQ(1, s.options.dtimOffsetDisabled);
    EXPECT_EQ(1, s.options.sleepNoUnicast);
    // Options do not change the subscription: the full event mask is still requested.
    EXPECT_EQ(kEventMask, env.subscribedMask);

    // With both kinds of active request off, their events do nothing.
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT, 0, 100, 5});
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_ACTIVE});
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TNET_INACTIVE});
    // The sync brings in every line written so far, so the scan below covers whatever the three
    // events could have logged.
    log.sync();
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("Make TNET Active"), std::string::npos) << line;
        EXPECT_EQ(line.find("Received event to make TNET"), std::string::npos) << line;
    }
}

// Each value matches no entry in its option's list, so the power level and both flags keep their
// defaults.
TEST_F(Linkmgr, ValuesOutsideAnOptionsListLeaveItsSetting) {
    ASSERT_EQ(0, start({"-p", "Sleepy", "-t", "maybe", "-b", "ON"}));
    State s = daemon.snapshot();
    EXPECT_EQ(LEVEL_AUTO, s.clientLevel[CLIENT_CLI]);
    EXPECT_EQ(1, s.options.timeBasedActive);
    EXPECT_EQ(1, s.options.balancedActive);
}

// An unknown option prints the usage to stdout and logs the refusal at level 3. The daemon then
// ends with status 0 after stopping the security daemon's side and unsubscribing the full mask, so
// the option check runs after start-up has subscribed.
TEST_F(Linkmgr, AnUnknownOptionPrintsTheUsageAndExitsWith0) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, start({"-x"}));
    EXPECT_EQ(
        "Usage:\n"
        "\t-p [Auto | LongDoze | ShortDoze | Active] - Set the minimum power save level\n"
        "\t-t [on | off] - disable use of time based active requests\n"
        "\t-b [on | off] - disable use of balanced active requests\n"
        "\t-c - Conductive Test mode, use only horizontal antenna no diversity\n"
        "\t-d - Disable DTIM offset functionality\n"
        "\t-u - Enable Sleep No Unicast\n",
        testing::internal::GetCapturedStdout());
    EXPECT_TRUE(log.waitFor("3 linkmgr: Command line option not authorized"));
    EXPECT_TRUE(log.waitFor("6 suppresp: SUPP_CFG_STOP"));
    EXPECT_EQ(kEventMask, env.unsubscribedMask);
}

TEST_F(Linkmgr, InitialStateFromTheSelectedProfileAndTheDriverState) {
    // Each case gives the selected profile, the driver-state reply (4 in the connected cases, 2
    // when not connected) and the call activity. It expects the state word, the current profile,
    // the number of driver-state reads and the "Entering State" lines.
    struct Case {
        const char* name;
        int selected, driverState, activity;
        int word, current, driverStateReads;
        std::vector<std::string> states;
    } cases[] = {
        {"connected", 0, 4, 0, LINK_STATE_CONNECTED, 0, 2, {"5 linkmgr: Entering State 1"}},
        {"connected in a call",
         1,
         4,
         1,
         LINK_STATE_CONNECTED | LINK_STATE_IN_CALL,
         1,
         2,
         {"5 linkmgr: Entering State 1", "5 linkmgr: Entering State 3"}},
        {"driver not connected", 0, 2, 1, 0, -1, 2, {}},
        {"no profile chosen", -1, 4, 0, 0, -1, 1, {}},
    };
    // run gets only the program name, so each case runs with default options.
    char name[] = "linkmgr";
    char* argv0[] = {name, nullptr};
    // Each case builds its own recorder, environment, log and daemon, separate from the fixture's,
    // and runs the daemon on its own thread until it is stopped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<tiwlan::Recorder>();
        tiwlan::useDriver(recorder);
        recorder->setDefault(TIWLAN_CMD_GET_DRIVER_STATE,
                             {0, words({static_cast<uint32_t>(c.driverState)})});
        setSelectedProfileStatus(c.selected, nullptr, 0);
        setCallStateStatus(c.activity);
        FakeEnv env;
        Log log;
        Daemon d(clock, env);
        std::thread t([&] { d.run(1, argv0); });
        // The snapshot is taken only after the daemon reports running, once its initial state is
        // in place.
        ASSERT_TRUE(testkit::waitUntil([&] { return d.snapshot().running == 1; }));
        State s = d.snapshot();
        EXPECT_EQ(c.word, s.word);
        EXPECT_EQ(c.current, s.currentProfile);
        StatusInfo published{};
        getStatusInfo(&published);
        // The published status must agree with the daemon's current profile, -1 when there is
        // none.
        EXPECT_EQ(c.current, published.selected_profile);  // what qdpd and ipmand follow
        EXPECT_EQ(c.driverStateReads,
                  static_cast<int>(recorder->commands(TIWLAN_CMD_GET_DRIVER_STATE).size()));
        log.sync();
        EXPECT_EQ(c.states, log.starting("5 linkmgr: Entering State"));
        EXPECT_EQ(c.word != 0, log.has("5 linkmgr: Driver is connected"));
        // "Phone is in a call" is logged exactly when the word has the in-call bit.
        EXPECT_EQ((c.word & LINK_STATE_IN_CALL) != 0, log.has("5 linkmgr: Phone is in a call"));
        // The global WLAN settings were read: the receive time-outs went out.
        EXPECT_EQ((std::vector<Bytes>{{3, 0, 3, 0}}), [&] {
            std::vector<Bytes> v;
            for (const auto& cmd : recorder->commands(TIWLAN_CMD_RX_TIMEOUTS)) v.push_back(cmd.in);
            return v;
        }());
        // SIGTERM ends the run; the join and drainEvents leave no thread and no pending driver
        // event for the next case.
        d.requestStop(SIGTERM);
        t.join();
        tiwlan::drainEvents();
        log.sync();  // the next case's lines start after this one's end
    }
    // The profile union of the cfgstore defaults: profile 1 alone, both bands.
    ASSERT_EQ(0, start());
    State s = daemon.snapshot();
    EXPECT_EQ(1, s.profileUnion.enabled);
    EXPECT_EQ(0xD4, s.profileUnion.masks.band24[5]);
}

TEST_F(Linkmgr, EnteringTheConnectedStatePassesTheLogLevelsOn) {
    connectedAtStart();
    ASSERT_EQ(0, start());
    // Module 12's level, 5, to the driver; measurements off.
    auto levels = driverParams(DRIVER_PARAM_LOG_LEVEL);
    // Exactly one level record goes out on entering the connected state at start-up; the syslog
    // event below adds a second.
    ASSERT_EQ(1u, levels.size());
    EXPECT_EQ(5, levels[0].at(0));
    EXPECT_EQ((std::vector<Bytes>{words({0})}), sent(TIWLAN_CMD_MEASUREMENT));
    EXPECT_TRUE(log.waitFor("7 linkmgr: Passing syslog level to driver 5"));
    // A syslog settings change passes it again.
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_SYSLOG_EVENT});
    EXPECT_EQ(2u, driverParams(DRIVER_PARAM_LOG_LEVEL).size());
}

TEST_F(Linkmgr, HubEvents) {
    // The network configuration for tiwlan0 is written before start so that the later network-up
    // event can log and pass 10.1.2.3. The UI is also marked active in the status.
    mkdir("/etc/dhcpc", 0755);
    NetworkConfig net{};
    inet_pton(AF_INET, "10.1.2.3", &net.ipAddr);
    ASSERT_EQ(0, writeNetworkConfig(&net, "tiwlan0"));
    setUIActiveStatus(1);
    ASSERT_EQ(0, start());
    // The address is padded to 8 bytes and split into two 32-bit words in host byte order, the
    // form the event carries; only the first 6 bytes are compared afterwards.
    const uint8_t mac[8] = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0xfa, 0, 0};
    int32_t macWords[2];
    std::memcpy(macWords, mac, 8);
    // A case's line is awaited only when one is given; the other cases are checked afterwards
    // through the snapshot, the driver records and the log.
    struct Case {
        int eventClass;
        std::vector<int32_t> words;
        const char* line;  // null: no line
    } cases[] = {
        {EVHUB_EVENT_CONFIG_MGR,
         {CONFIG_STATUS_UI_ACTIVE_EVENT, 1},
         "6 linkmgr: User Interface is active"},
        {EVHUB_EVENT_CONFIG_MGR,
         {CONFIG_STATUS_TSPEC_EVENT, 0, 160, 8000},
         "5 linkmgr: Received CONFIG_STATUS_TSPEC_EVENT mean rate = 8000 packet_size = 160"},
        {EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_TSPEC_EVENT, 0, 99}, nullptr},  // a word short
        {EVHUB_EVENT_CONFIG_MGR,
         {CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT, 0, 1700000100, 5},
         "6 linkmgr: Make TNET Active until 1700000100 5"},
        {EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 4}, nullptr},  // no such profile
        {EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, -1}, nullptr},
        {EVHUB_EVENT_CONFIG_MGR, {CONFIG_GLOBAL_WLAN_EVENT}, nullptr},
        {EVHUB_EVENT_WLAN_MGR,
         {WLAN_REQ_TNET_ACTIVE},
         "5 linkmgr: Received event to make TNET Active"},
        {EVHUB_EVENT_WLAN_MGR,
         {WLAN_REQ_TNET_INACTIVE},
         "5 linkmgr: Received event to make TNET NOT Active"},
        {EVHUB_EVENT_WLAN_MGR,
         {WLAN_REQ_POWER_MODE, 6, 4},
         "6 linkmgr: Received event to change external client power mode"},
        {EVHUB_EVENT_WLAN_MGR,
         {WLAN_REQ_POWER_MODE, 10, 1},
         "3 linkmgr: External parameters are wrong,client = 10, power mode = 1"},
        {EVHUB_EVENT_WLAN_MGR,
         {WLAN_REQ_POWER_MODE, 2, 5},
         "3 linkmgr: External parameters are wrong,client = 2, power mode = 5"},
        {EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_RX_MULTICAST, macWords[0], macWords[1]}, nullptr},
        {EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 2}, nullptr},  // USB: not ours
        {EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1}, "6 linkmgr: IP Address is 10.1.2.3"},
        {EVHUB_EVENT_NETWORK, {NETWORK_EVENT_DOWN, 1}, nullptr},
    };
    for (const auto& c : cases) {
        hub(c.eventClass, c.words);
        if (c.line) {
            EXPECT_TRUE(log.waitFor(c.line)) << c.line;
        }
    }
    // Power mode {6, 4} made client 6 active, while the refused {2, 5} left client 2 at auto, so a
    // refused request changes nothing.
    State s = daemon.snapshot();
    EXPECT_EQ(1, s.status.uiActive);
    EXPECT_EQ(160, s.status.tspecPacketSize);
    EXPECT_EQ(8000, s.status.tspecMeanRate);
    EXPECT_EQ(1700000100, s.radioActiveUntil.tv_sec);
    EXPECT_EQ(LEVEL_ACTIVE, s.clientLevel[6]);
    EXPECT_EQ(LEVEL_AUTO, s.clientLevel[2]);
    EXPECT_EQ(0, std::memcmp(mac, s.multicastAddress, 6));
    EXPECT_EQ(2u, sent(TIWLAN_CMD_RX_TIMEOUTS).size());  // start-up and code 27
    // The network-up event for interface 1 passed the address once; the events for interface 2 and
    // the network-down event passed nothing.
    auto ip = driverParams(DRIVER_PARAM_IP_ADDRESS);
    ASSERT_EQ(1u, ip.size());
    EXPECT_EQ((Bytes{10, 1, 2, 3}), Bytes(ip[0].begin(), ip[0].begin() + 4));
    EXPECT_EQ(Bytes(48, 0), Bytes(ip[0].begin() + 4, ip[0].end()));  // the rest of the 56 bytes
    log.sync();
    // The profile events for 4 and -1 log nothing, and the TSPEC event that is a word short was
    // dropped, so only one TSPEC line exists.
    EXPECT_TRUE(log.starting("5 linkmgr: WLAN Profile").empty());
    EXPECT_EQ(1u, log.starting("5 linkmgr: Received CONFIG_STATUS_TSPEC_EVENT").size());
}

// Reads the signal strength as published in the shared status rather than from the daemon's
// snapshot.
int signalStrength() {
    StatusInfo status{};
    getStatusInfo(&status);
    return status.signalStrength;
}

TEST_F(Linkmgr, DriverEvents) {
    clock.autoAdvance = false;  // the scan passes between the events wait
    ASSERT_EQ(0, start());
    // The events run from association through authentication to a loss. Each line is awaited
    // before the next event, so the checks in between see that event's effect.
    struct Case {
        uint32_t id;
        Bytes data;
        const char* line;
    } cases[] = {
        {EVENT_ASSOCIATED, {}, "6 linkmgr: assoc_complete_event_callback"},
        {EVENT_SIGNAL_BARS, words({3}), "7 linkmgr: rssi callback, Bars = 3"},
        {EVENT_SCAN_COMPLETE, {}, "7 linkmgr: Scan Complete Event"},
        {EVENT_FIRST_BEACON, {}, "6 linkmgr: First Beacon Received"},
        {EVENT_TSPEC_ACCEPTED, {}, "5 linkmgr: TSPEC Accept call"},
        {EVENT_TSPEC_REJECTED, {}, "5 linkmgr: TSPEC Reject call"},
        {EVENT_AUTH_FAILED, {}, "5 linkmgr: Auth Fail Event"},
        {EVENT_AUTH_SUCCESS, {}, "5 linkmgr: Auth Success Event"},
        {EVENT_ROAMING_COMPLETE, {}, "5 linkmgr: Roaming completed"},
        {EVENT_DISASSOCIATED, {}, "5 linkmgr: Disassociated Event"},
    };
    for (const auto& c : cases) {
        driverEvent(c.id, c.data);
        EXPECT_TRUE(log.waitFor(c.line)) << c.line;
        if (c.id == EVENT_SIGNAL_BARS) {
            EXPECT_EQ(3, signalStrength());
        }
        if (c.id == EVENT_ASSOCIATED) {
            // Association raises the authentication client's level to active; by the end of the
            // table it is back at auto.
            EXPECT_EQ(LEVEL_ACTIVE, daemon.snapshot().clientLevel[CLIENT_AUTHENTICATION]);
        }
        if (c.id == EVENT_AUTH_FAILED) {
            EXPECT_EQ(1, daemon.snapshot().authFailure);
        }
        if (c.id == EVENT_AUTH_SUCCESS) {
            // A success moves the word to connected, and state 1 is entered.
            EXPECT_EQ(LINK_STATE_CONNECTED, daemon.snapshot().word);
        }
    }
    State s = daemon.snapshot();
    EXPECT_EQ(LEVEL_AUTO, s.clientLevel[CLIENT_AUTHENTICATION]);
    // Lost while connected: leaving the area, for 90 s of monotonic time.
    EXPECT_EQ(LINK_STATE_LEAVING_AREA, s.word);
    // The deadline is compared with the fixture clock's current time, which stays still while
    // autoAdvance is off.
    EXPECT_EQ(clock.now() + 90s, s.leavingDeadline);
    // After the loss the published strength is 255, no longer the 3 bars reported earlier.
    EXPECT_EQ(255, signalStrength());
    log.sync();
    EXPECT_EQ(
        (std::vector<std::string>{"5 linkmgr: Entering State 1", "5 linkmgr: Entering State 4"}),
        log.starting("5 linkmgr: Entering State"));
    // A second success while connected is ignored.
    driverEvent(EVENT_AUTH_SUCCESS);
    driverEvent(EVENT_AUTH_SUCCESS);
    log.sync();
    // The two lines are the table's event and the first of these two; the second, arriving while
    // connected, logs nothing.
    EXPECT_EQ(2u, log.starting("5 linkmgr: Auth Success Event").size());
}

TEST_F(Linkmgr, ProfileChangesDuringACallWaitForItsEnd) {
    // Start-up finds the link connected and a call up, as the assertion checks, so profile changes
    // are deferred rather than applied.
    connectedAtStart(1);
    ASSERT_EQ(0, start());
    ASSERT_EQ(LINK_STATE_CONNECTED | LINK_STATE_IN_CALL, daemon.snapshot().word);
    clock.autoAdvance = false;  // the disassociated event ends the wait, however late
    // The scripted disassociated event answers the disconnect, so its wait ends on the event, not
    // on time.
    driver->scriptEvent(TIWLAN_CMD_DISASSOCIATE, EVENT_DISASSOCIATED);
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 2});
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 0});
    EXPECT_TRUE(log.waitFor("6 linkmgr: Deferring update to active profile 2"));
    EXPECT_TRUE(log.waitFor("6 linkmgr: Deferring update to active profile 0"));
    State s = daemon.snapshot();
    // One deferred flag is set for each changed profile index.
    EXPECT_EQ(1, s.deferred[0]);
    EXPECT_EQ(1, s.deferred[2]);
    EXPECT_TRUE(sent(TIWLAN_CMD_DISASSOCIATE).empty());

    // The call ends: the updates in index order, then one disconnect.
    setCallStateStatus(0);
    // The call-end event runs on its own thread, which is joined before the log is read, so the
    // deferred updates, the disconnect and its wait have all finished.
    std::thread hubThread([&] { hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_ACTIVITY_EVENT, 0}); });
    hubThread.join();
    log.sync();
    // The updates run in index order, 0 before 2, even though they arrived as 2 then 0.
    EXPECT_EQ((std::vector<std::string>{"6 linkmgr: Deferred, now updating current profile 0.",
                                        "6 linkmgr: Deferred, now updating current profile 2."}),
              log.starting("6 linkmgr: Deferred"));
    EXPECT_TRUE(log.has("5 linkmgr: Call Down"));
    // Both updates together lead to a single disassociate.
    EXPECT_EQ(1u, sent(TIWLAN_CMD_DISASSOCIATE).size());
    s = daemon.snapshot();
    EXPECT_EQ(0, s.word);
    EXPECT_EQ(0, s.deferred[0] + s.deferred[2]);
    // The state lines: connected and in a call at start-up, connected again when the call ends,
    // then 9 while the disconnect is pending, and 0 once it is done.
    EXPECT_EQ(
        (std::vector<std::string>{"5 linkmgr: Entering State 1", "5 linkmgr: Entering State 3",
                                  "5 linkmgr: Entering State 1", "5 linkmgr: Entering State 9",
                                  "5 linkmgr: Entering State 0"}),
        log.starting("5 linkmgr: Entering State"));
    EXPECT_FALSE(log.has("3 linkmgr: Timed out waiting for disconnect"));
}

TEST_F(Linkmgr, WhichProfileChangesDisconnect) {
    // Connected on profile 1 (the cfgstore defaults enable profile 0 only).
    connectedAtStart(0, 1);
    clock.autoAdvance = false;
    ASSERT_EQ(0, start());
    // The disassociate succeeds but produces no event, so the disconnect can end only by timing
    // out.
    driver->setDefault(TIWLAN_CMD_DISASSOCIATE, {0, {}});
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 2});  // later, not current
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 3});
    EXPECT_TRUE(sent(TIWLAN_CMD_DISASSOCIATE).empty());
    EXPECT_EQ(LINK_STATE_CONNECTED, daemon.snapshot().word);
    // A preferred (lower, enabled) profile changed: disconnect, and with no
    // disassociated event the wait ends after 1 s of virtual time.
    std::thread hubThread([&] { hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 0}); });
    // The disconnect goes out from the hub thread, which stays in the wait. The test waits for the
    // command and for state 9 before moving the clock.
    ASSERT_TRUE(testkit::waitUntil([&] { return !sent(TIWLAN_CMD_DISASSOCIATE).empty(); }));
    EXPECT_TRUE(log.waitFor("5 linkmgr: Entering State 9"));
    // 999 ms is still short of the 1 s limit. The last 1 ms reaches it, and only then does the hub
    // thread return to be joined.
    clock.advance(999ms);
    log.sync();
    EXPECT_FALSE(log.has("3 linkmgr: Timed out waiting for disconnect"));
    clock.advance(1ms);
    hubThread.join();
    EXPECT_TRUE(log.waitFor("3 linkmgr: Timed out waiting for disconnect"));
    EXPECT_EQ(0, daemon.snapshot().word);
    // After the time-out the link counts as down and no profile is current.
    EXPECT_EQ(-1, daemon.snapshot().currentProfile);
    clock.autoAdvance = true;
    // Not connected: a change only wakes the loop.
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 1});
    // The count is still one: with the link down, the change for profile 1 sends no disassociate.
    EXPECT_EQ(1u, sent(TIWLAN_CMD_DISASSOCIATE).size());
}

TEST_F(Linkmgr, ARefusedDisassociateEndsTheRequest) {
    connectedAtStart();
    ASSERT_EQ(0, start());
    // The refused disassociate is reported with its code and ends the request, leaving the word
    // connected.
    driver->script(TIWLAN_CMD_DISASSOCIATE, {-7, {}});
    hub(EVHUB_EVENT_CONFIG_MGR, {CONFIG_WLAN_PROFILE_EVENT, 0});
    EXPECT_TRUE(log.waitFor("3 linkmgr: TI_Disassociate returned error -7"));
    EXPECT_EQ(LINK_STATE_CONNECTED, daemon.snapshot().word);
}

TEST_F(Linkmgr, ShutdownDisconnectsStopsTheDriverAndTheSupplicant) {
    connectedAtStart();
    ASSERT_EQ(0, start());
    // With the event scripted and the record cleared, the list below holds only what shutdown
    // sends.
    driver->scriptEvent(TIWLAN_CMD_DISASSOCIATE, EVENT_DISASSOCIATED);
    driver->clearCommands();
    EXPECT_EQ(0, stop());
    // The events are unregistered before the disconnect: it waits its second
    // (entering the pending state sets the connected state up once more),
    // then state 0 restores world mode.
    std::vector<uint32_t> codes;
    for (const auto& c : driver->commands()) codes.push_back(c.code);
    EXPECT_EQ((std::vector<uint32_t>{
                  TIWLAN_CMD_STOP_SCAN, TIWLAN_CMD_DISASSOCIATE, TIWLAN_CMD_SCAN_POLICY,
                  TIWLAN_CMD_PERIODIC_WAKEUP, TIWLAN_CMD_MEASUREMENT, TIWLAN_CMD_SCAN_POLICY,
                  TIWLAN_CMD_MULTICAST_FILTER, TIWLAN_CMD_ENABLE_802_11H, TIWLAN_CMD_ENABLE_802_11D,
                  TIWLAN_CMD_ENABLE_802_11D, TIWLAN_CMD_COUNTRY_IE_24, TIWLAN_CMD_COUNTRY_IE_5,
                  TIWLAN_CMD_START}),
              codes);
    // The last command, START with word 0, stops the driver after all the connected-state settings
    // have been sent again.
    EXPECT_EQ((std::vector<Bytes>{words({0})}), sent(TIWLAN_CMD_START));
    EXPECT_TRUE(log.waitFor("3 linkmgr: Terminating due to signal 15"));
    EXPECT_TRUE(log.waitFor("3 linkmgr: Timed out waiting for disconnect"));
    EXPECT_TRUE(log.waitFor("6 suppresp: SUPP_CFG_STOP"));
    EXPECT_EQ(kEventMask, env.unsubscribedMask);  // the hub's thread calls in no more
    // Events after the end reach no handler.
    driverEvent(EVENT_AUTH_SUCCESS);
    // The success event after the end leaves the word at 0, where the disconnect left it.
    EXPECT_EQ(0, daemon.snapshot().word);
}

TEST_F(Linkmgr, StatisticsRequestsFillTheAreaUnderItsSemaphores) {
    ASSERT_EQ(0, start());
    // Two statistics reads succeed with different fills, then one transmit read is refused with -3
    // and a second succeeds, so each later check shows which reply reached the area.
    Bytes first(TIWLAN_STATISTICS_SIZE, 0x11), second(TIWLAN_STATISTICS_SIZE, 0x22);
    driver->script(TIWLAN_CMD_GET_STATISTICS, {0, first});
    driver->script(TIWLAN_CMD_GET_STATISTICS, {0, second});
    driver->script(TIWLAN_CMD_GET_TX_STATISTICS, {-3, Bytes(TIWLAN_TX_STATISTICS_SIZE, 0x33)});
    driver->script(TIWLAN_CMD_GET_TX_STATISTICS, {0, Bytes(TIWLAN_TX_STATISTICS_SIZE, 0x44)});
    auto* area = static_cast<uint8_t*>(linkmgr_stats);
    // ready(n) is the current value of semaphore n in the daemon's set.
    auto ready = [](int n) { return semctl(linkmgr_semid, n, GETVAL); };

    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_STATISTICS});
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_STATISTICS});
    EXPECT_EQ(2, ready(WLAN_SEM_STATS_READY));  // each answered by its own post
    EXPECT_EQ(1, ready(WLAN_SEM_STATS));
    // Both ends of the area hold the second reply, so it was written in full over the first.
    EXPECT_EQ(0x22, area[0]);
    EXPECT_EQ(0x22, area[WLAN_STATS_SIZE - 1]);

    // The transmit part is prefilled so a refused read can be told apart from a successful one.
    std::memset(area + WLAN_TX_STATS_OFFSET, 0x55, WLAN_TX_STATS_SIZE);
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TX_STATISTICS});
    EXPECT_TRUE(log.waitFor("3 linkmgr: Error getting Tx Statistics"));
    EXPECT_EQ(0x55, area[WLAN_TX_STATS_OFFSET]);  // the previous record stays
    EXPECT_EQ(1, ready(WLAN_SEM_TX_STATS));       // the guard is free again
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_TX_STATISTICS});
    EXPECT_EQ(0x44, area[WLAN_TX_STATS_OFFSET]);
    EXPECT_EQ(2, ready(WLAN_SEM_TX_STATS_READY));

    // Another process holding the guard (the set is everybody's) does not
    // hold the daemon: its mutex is free while the request waits.
    clock.semRealWait = 20s;
    // The test process takes the guard, so the next request has to wait for it.
    ASSERT_EQ(0, wlan_get_semaphore(WLAN_SEM_STATS));
    std::atomic<bool> served{false};
    std::thread requester([&] {
        hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_STATISTICS});
        served = true;
    });
    // (Served already is the fault: no use waiting for a waiter then.)
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return served || semctl(linkmgr_semid, WLAN_SEM_STATS, GETNCNT) > 0; }));
    // The snapshot has to get through while the request is still waiting on the guard.
    daemon.snapshot();
    EXPECT_FALSE(served);
    EXPECT_EQ(0, wlan_release_semaphore(WLAN_SEM_STATS));
    requester.join();
    // Releasing the guard lets the request finish, and its ready post brings the count to 3.
    EXPECT_EQ(3, ready(WLAN_SEM_STATS_READY));
    // The real wait is cut back for the rest of the test.
    clock.semRealWait = 50ms;

    // A requester stopped holding the guard: linkmgr gives up after its wait
    // and still posts the ready semaphore, so no requester waits for ever.
    // (Time moves only by that wait, not by the scan loop.)
    clock.autoAdvance = false;
    // The guard is taken again and kept for the whole request, so the request can only end by
    // giving up.
    ASSERT_EQ(0, wlan_get_semaphore(WLAN_SEM_STATS));
    auto before = clock.now();
    hub(EVHUB_EVENT_WLAN_MGR, {WLAN_REQ_STATISTICS});
    // The clock moved by exactly 1 s, kGuardWait, the time serveStatistics waits for the guard.
    EXPECT_EQ(before + 1s, clock.now());
    EXPECT_EQ(4, ready(WLAN_SEM_STATS_READY));
    EXPECT_EQ(0, wlan_release_semaphore(WLAN_SEM_STATS));
    // Takes back all the posts, four for statistics and two for transmit statistics. Each take
    // must succeed, which checks the counts and returns the ready semaphores to zero.
    for (int n : {WLAN_SEM_STATS_READY, WLAN_SEM_STATS_READY, WLAN_SEM_STATS_READY,
                  WLAN_SEM_STATS_READY, WLAN_SEM_TX_STATS_READY, WLAN_SEM_TX_STATS_READY})
        EXPECT_EQ(0, wlan_get_semaphore(n));
}

// The semaphore wait is the kernel's, in real time: a clock that leaps (as
// the fixture's does while the scan loop runs) must neither end it before it
// starts nor cut it short.
TEST(LinkmgrClock, TheSemaphoreWaitKeepsRealTime) {
    // now() jumps a minute on every call, so any wait measured with this clock would seem to end
    // at once.
    struct Leaping : Clock {
        Mono now() override { return at += std::chrono::minutes(1); }
        Mono at{};
    } clock;
    // A private one-semaphore set, so the test leaves the daemon's set alone.
    const int set = semget(IPC_PRIVATE, 1, 0600);
    ASSERT_GE(set, 0);
    // One post makes the semaphore free, with value 1.
    sembuf post{0, 1, 0};
    ASSERT_EQ(0, semop(set, &post, 1));
    EXPECT_EQ(0, clock.semTake(set, 0, 50ms));  // free: taken
    const auto start = std::chrono::steady_clock::now();
    // The second take finds it held and must return EAGAIN only after the full 50 ms of
    // steady-clock time.
    EXPECT_EQ(EAGAIN, clock.semTake(set, 0, 50ms));             // held: times out...
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);  // ...after its wait
    // Removes the private set.
    semctl(set, 0, IPC_RMID);
}

TEST_F(Linkmgr, DriverControlRecords) {
    ASSERT_EQ(0, start());
    driver->clearCommands();
    // The buffer reaches the driver unchanged, as two words.
    const uint32_t recovery[2] = {870, 4};
    EXPECT_EQ(0, daemon.genericDriverParameter(recovery, sizeof recovery));
    EXPECT_EQ((std::vector<Bytes>{words({870, 4})}), sent(TIWLAN_CMD_DRIVER_PARAMETER));
    const uint8_t channels[] = {1, 6, 11, 0};
    // The record is the sub-command word, 6 for the preferred channels, followed by the data and
    // zero padding up to TIWLAN_SCAN_POLICY_SIZE.
    EXPECT_EQ(0,
              daemon.sendDriverParam(DRIVER_PARAM_PREFERRED_CHANNELS, channels, sizeof channels));
    Bytes record = sent(TIWLAN_CMD_SCAN_POLICY).at(0);
    Bytes want = words({6});
    want.insert(want.end(), {1, 6, 11, 0});
    want.resize(TIWLAN_SCAN_POLICY_SIZE);
    EXPECT_EQ(want, record);

    // The request carries access category 3 and zeros, and the reply's six words are logged at
    // debug level in order.
    driver->script(TIWLAN_CMD_GET_AP_QOS, {0, words({3, 1, 2, 3, 7, 47})});
    daemon.dumpApQos();
    EXPECT_EQ(words({3, 0, 0, 0, 0, 0}), sent(TIWLAN_CMD_GET_AP_QOS).at(0));
    for (const char* line :
         {"7 linkmgr: uAC 3: ", "7 linkmgr: uAssocAdmissionCtrlFlag 1: ", "7 linkmgr: uAIFS 2: ",
          "7 linkmgr: uCwMin 3: ", "7 linkmgr: uCwMax 7: ", "7 linkmgr: uTXOPLimit 47: "})
        EXPECT_TRUE(log.waitFor(line)) << line;
    // check logs the refused read, and the dump stops before logging any values.
    driver->script(TIWLAN_CMD_GET_AP_QOS, {-2, {}});
    daemon.dumpApQos();
    EXPECT_TRUE(log.waitFor("3 linkmgr: TI_GetAPQosParameters returned error -2"));
}

}  // namespace
}  // namespace linkmgr::test
