// The supplicant thread on the recording driver: the state machine as event
// sequences against the driver's commands and the toolkit's calls, the
// driver settings of each kind of network, the ring and its filters,
// roaming, registration and the end of the thread.
#include "fixture.h"

namespace wlauthd::test {
namespace {

// In the expectations below, this is the first driver set of every join and the only set made when
// leaving.
const std::string kDummy = "0x222014 05150d111e";

using Strings = std::vector<std::string>;

// Exact whole-line match against the recorded lines.
bool has(const Strings& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(SupplicantTest, JoinsLeavesByTheDummySsidAndJoinsAgain) {
    // network's arguments are mode, authentication, key type and encryption, as in the Settings
    // cases. The driver values follow in the 0x222034, 0x222040 and 0x223410 lines, and the SSID
    // comes last.
    network(2, 1, 1, 0);
    EXPECT_EQ((Strings{kDummy, "0x222034 1", "0x222040 0", "0x223410 1", "0x222014 handset"}),
              sets());
    EXPECT_EQ(STATE_WAIT_ASSOCIATED, CurrentSuppState());
    EXPECT_FALSE(PortOpen());

    post(IPC_EVENT_ASSOCIATED);
    // On association the port goes down, then the toolkit gets the full record with the passphrase
    // hidden, and then the port goes up.
    EXPECT_EQ((Strings{"ODSTK_LINK_PortDown",
                       "ODSTK_LINK_SetNetworkInfo mode=2 auth=1 8021x=0 keytype=1 encryption=0 "
                       "own=02:00:00:00:00:01 bssid=00:11:22:33:44:01 ssid=handset "
                       "passphrase=<hidden text> request=" +
                           tiwlan::toHex(kRequestIEs) + " ap=" + tiwlan::toHex(kApIEs) +
                           " response=" + tiwlan::toHex(kResponseIEs),
                       "ODSTK_LINK_PortUp"}),
              calls());
    EXPECT_EQ(STATE_ASSOCIATED, CurrentSuppState());
    EXPECT_TRUE(PortOpen());

    // Another network while associated: the driver leaves first, and the
    // new settings go only once it says it has.
    sets();
    // The arguments are the "WPA2 pre-shared AES" row, which gives driver values 1, 7 and 6 once
    // the driver has left.
    network(2, 4, 1, 3, "other");
    EXPECT_EQ((Strings{kDummy}), sets());
    EXPECT_EQ((Strings{"ODSTK_LINK_PortDown"}), calls());
    EXPECT_EQ(STATE_DISASSOCIATING, CurrentSuppState());
    // The held settings go out now, without a second kDummy.
    post(IPC_EVENT_DISASSOCIATED);
    EXPECT_EQ((Strings{"0x222034 1", "0x222040 7", "0x223410 6", "0x222014 other"}), sets());
    EXPECT_EQ(STATE_WAIT_ASSOCIATED, CurrentSuppState());

    // No network: the driver leaves and nothing is joined.
    post(IPC_EVENT_ASSOCIATED);
    SUPP_Down();
    settle();
    EXPECT_EQ((Strings{kDummy}), sets());
    post(IPC_EVENT_DISASSOCIATED);
    EXPECT_EQ(Strings{}, sets());
    EXPECT_EQ(STATE_DISASSOCIATING, CurrentSuppState());
}

TEST_F(SupplicantTest, DisassociationTakesThePortDownUntilTheDriverIsBack) {
    joined();
    post(IPC_EVENT_DISASSOCIATED);
    EXPECT_EQ((Strings{"ODSTK_LINK_PortDown"}), calls());
    EXPECT_EQ(STATE_WAIT_ASSOCIATED, CurrentSuppState());
    // No driver sets follow the disassociation; the driver keeps the network it had.
    EXPECT_EQ(Strings{}, sets());
    post(IPC_EVENT_ASSOCIATED);
    // The port is already down, so only two calls come: the network record and then PortUp.
    Strings c = calls();
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ("ODSTK_LINK_PortUp", c[1]);
    EXPECT_EQ(STATE_ASSOCIATED, CurrentSuppState());
}

TEST_F(SupplicantTest, UnboundDriverTakesThePortDownAndTheNextPassRejoins) {
    joined();
    post(IPC_EVENT_UNBOUND);
    EXPECT_EQ((Strings{"ODSTK_LINK_PortDown"}), calls());
    EXPECT_EQ(STATE_UNBOUND, CurrentSuppState());
    EXPECT_FALSE(PortOpen());
    // Any event wakes the thread, and that pass rejoins with every setting.
    post(IPC_EVENT_UNNAMED_9);  // any wake
    EXPECT_EQ((Strings{kDummy, "0x222034 1", "0x222040 0", "0x223410 1", "0x222014 handset"}),
              sets());
    EXPECT_TRUE(traced("DriverEventHandler: 1 Status Unknown\n"));
}

TEST_F(SupplicantTest, FailedPortDownRetriesOnTheNextPass) {
    joined();
    // With PortDown failing, the unbound event leaves the state at NONE. The next pass tries again
    // and reaches UNBOUND.
    odstk::failCall("ODSTK_LINK_PortDown", ODSTK_STATUS_FAILURE, 2);
    post(IPC_EVENT_UNBOUND);
    EXPECT_EQ(STATE_NONE, CurrentSuppState());
    post(IPC_EVENT_UNNAMED_9);
    EXPECT_EQ(STATE_UNBOUND, CurrentSuppState());
}

// The record's mode, authentication, key type and encryption as the driver
// gets them.
struct Settings {
    const char* name;
    uint32_t mode;
    int32_t authentication;
    uint32_t keyType, encryption;
    // These are the values expected in the 0x222034, 0x222040 and 0x223410 sets.
    uint32_t driverMode, driverAuthentication, driverEncryption;
    // Whether the toolkit gets ODSTK_LINK_SetPassphrase for this case.
    bool passphrase;
};

TEST_F(SupplicantTest, AssociateSetsTheDriverByTheKindOfNetwork) {
    // Mode 2 gives driver mode 1 and ad hoc (1) gives 0. A WPA or WPA2 record with key type 1 gets
    // a passphrase. Key type 0 under WPA2 is treated like 802.1X (6, no passphrase), while ad hoc
    // WPA 802.1X still gets a passphrase and authentication 5.
    const Settings kCases[] = {
        {"open", 2, 1, 1, 0, 1, 0, 1, false},
        {"open, no key type", 2, 1, 0, 0, 1, 0, 1, false},
        {"open with AES", 2, 1, 1, 3, 1, 0, 0, false},
        {"not set", 2, 0, 1, 0, 1, 0, 1, false},
        {"shared WEP", 2, 2, 1, 1, 1, 1, 0, false},
        {"automatic with TKIP", 2, -1, 1, 2, 1, 2, 0, false},
        {"WPA pre-shared TKIP", 2, 3, 1, 2, 1, 4, 4, true},
        {"WPA 802.1X TKIP", 2, 3, 2, 2, 1, 3, 4, false},
        {"WPA2 pre-shared AES", 2, 4, 1, 3, 1, 7, 6, true},
        {"WPA2 802.1X with WEP", 2, 4, 2, 1, 1, 6, 6, false},
        {"WPA2, no key type", 2, 4, 0, 3, 1, 6, 6, false},
        {"ad hoc WPA2 pre-shared", 1, 4, 1, 3, 0, 5, 6, true},
        {"ad hoc WPA 802.1X", 1, 3, 2, 2, 0, 5, 4, true},
        {"ad hoc shared WEP", 1, 2, 1, 1, 0, 0, 0, false},
    };
    for (const Settings& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clearing both records first means each case sees only its own sets and calls.
        sets();
        calls();
        network(c.mode, c.authentication, c.keyType, c.encryption);
        EXPECT_EQ((Strings{kDummy, "0x222034 " + std::to_string(c.driverMode),
                           "0x222040 " + std::to_string(c.driverAuthentication),
                           "0x223410 " + std::to_string(c.driverEncryption), "0x222014 handset"}),
                  sets());
        EXPECT_EQ(c.passphrase,
                  has(calls(), "ODSTK_LINK_SetPassphrase <hidden text> ssid=handset"));
    }
}

TEST_F(SupplicantTest, ThePassPhraseGoesToTheToolkitBeforeTheSsid) {
    // Held just after the passphrase call, the driver has had only kDummy, which shows the SSID
    // set comes after the passphrase.
    odstk::pauseAfter("ODSTK_LINK_SetPassphrase");
    SUPP_SetNetworkInfo(2, 4, 0, 1, 3, "correct horse", nullptr,
                        reinterpret_cast<const uint8_t*>("handset"), 7);
    ASSERT_TRUE(odstk::waitPaused());
    EXPECT_EQ((Strings{kDummy}), sets());
    odstk::resume();
    settle();
    EXPECT_EQ("0x222014 handset", sets().back());
}

TEST_F(SupplicantTest, ValidWepSlotsGoToTheDriverBeforeTheSsid) {
    uint8_t keys[ODSTK_WEP_KEYS_SIZE] = {};
    for (int slot : {0, 2}) {
        // Each slot has a 48-byte entry whose byte 44 marks it valid. Slots 1 and 3 stay zero and
        // are not sent.
        uint8_t* k = keys + slot * 48;
        k[0] = 44;
        k[4] = static_cast<uint8_t>(slot);
        k[8] = 5;
        k[44] = 1;  // valid
    }
    network(2, 2, 1, 1, "handset", keys);
    EXPECT_EQ((Strings{kDummy, "0x222034 1", "0x222040 1", "0x223410 0", "0x223404 slot 0",
                       "0x223404 slot 2", "0x222014 handset"}),
              sets());
}

TEST_F(SupplicantTest, AnSsidOfNoLengthIsTheOneTheDriverJoined) {
    // With an SSID of length 0, the record the toolkit gets carries "handset", the SSID from the
    // recording driver.
    SUPP_SetNetworkInfo(2, 1, 0, 1, 0, nullptr, nullptr, nullptr, 0);
    settle();
    post(IPC_EVENT_ASSOCIATED);
    Strings c = calls();
    ASSERT_GE(c.size(), 2u);
    // The SetNetworkInfo line is the one before the final PortUp.
    EXPECT_NE(std::string::npos, c[c.size() - 2].find(" ssid=handset ")) << c[c.size() - 2];
}

TEST_F(SupplicantTest, EapolFramesReachTheToolkitOnlyFromTheAccessPointToTheHandset) {
    joined();
    // Type 8 passes only 0x888E frames with a body, sent to kOwn from the joined kAp1. Type 11
    // passes 0x88C7 frames to kOwn from another access point, and the call names that sender.
    const Bytes kOther{0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    struct Case {
        const char* name;
        uint32_t type;
        Bytes data;
        std::string call;  // "" when nothing reaches the toolkit
    } kCases[] = {
        {"EAPOL", 8, frame(kOwn, kAp1, 0x888E, {1, 2}), "ODSTK_LINK_ReceiveEapol 0102"},
        {"one-byte body", 8, frame(kOwn, kAp1, 0x888E, {7}), "ODSTK_LINK_ReceiveEapol 07"},
        {"header only", 8, frame(kOwn, kAp1, 0x888E, {}), ""},
        {"pre-authentication type", 8, frame(kOwn, kAp1, 0x88C7, {1}), ""},
        {"another access point", 8, frame(kOwn, kAp2, 0x888E, {1}), ""},
        {"another station", 8, frame(kOther, kAp1, 0x888E, {1}), ""},
        {"pre-authentication", 11, frame(kOwn, kAp2, 0x88C7, {3, 4}),
         "ODSTK_LINK_ReceivePreauthEapol 00:11:22:33:44:02 0304"},
        {"pre-authentication elsewhere", 11, frame(kOther, kAp2, 0x88C7, {3}), ""},
        {"pre-authentication header only", 11, frame(kOwn, kAp2, 0x88C7, {}), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        post(c.type, c.data);
        EXPECT_EQ(c.call.empty() ? Strings{} : Strings{c.call}, calls());
    }
    EXPECT_TRUE(traced("IPC_EVENT_EAPOL : packet is not contains a MAC info -> break\n"));
    EXPECT_TRUE(traced("IPC_EVENT_EAPOL : it is not EAPOL -> break\n"));

    // With the port down (no network) a frame from the access point stays out.
    SUPP_Down();
    // With the port down, a frame that passed above now reaches nothing.
    settle();
    calls();
    post(8, frame(kOwn, kAp1, 0x888E, {1}));
    EXPECT_EQ(Strings{}, calls());
}

TEST_F(SupplicantTest, FhkmStartsAndMediaIndicationsReachTheToolkit) {
    joined();
    // A 14-byte start; the same start one byte shorter reaches no toolkit call.
    const Bytes start{1, 2, 3, 4, 5, 6, 7, 8, 0, 0x11, 0x22, 0x33, 0x44, 0x02};
    auto media = [](uint32_t statusType, Bytes body) {
        return cat({tiwlan::words({statusType}), body});
    };
    // The candidate list starts with two words that both say 1. In the "candidates cut" case the
    // second word says 2 while only one entry follows, which trips the size check.
    const Bytes candidates = cat({tiwlan::words({1, 1}), kAp2, tiwlan::words({1})});
    // The toolkit answers a start before any FHKM handshake with a
    // first-time request: callback 18 with flag 0 and no element, the
    // eight-byte head alone; candidates without a PMKSA with an empty map.
    const std::string kFirstTime = "0x22347c 0000000000000000";
    const std::string kEmptyMap = "0x2234a4 0800000000000000";
    struct Case {
        const char* name;
        uint32_t type;
        Bytes data;
        std::string call;
        const char* trace;
        std::string answer = {};  // what the toolkit's callback gave the driver
    } kCases[] = {
        {"FHKM start", 6, start, "ODSTK_LINK_FhkmStart " + tiwlan::toHex(start), nullptr,
         kFirstTime},
        {"FHKM start too short", 6, Bytes(start.begin(), start.end() - 1), "", nullptr},
        {"authentication", 7, media(0, {9, 8}), "ODSTK_LINK_MediaIndication 0908", nullptr},
        {"candidates", 7, media(2, candidates),
         "ODSTK_LINK_PmkidCandidates " + tiwlan::toHex(candidates), nullptr, kEmptyMap},
        {"candidate list head cut", 7, media(2, {1, 0, 0, 0}), "",
         "StatusType_PMKID_CandidateList event: size<offsetof(andidateList[0])"},
        {"candidates cut", 7, media(2, cat({tiwlan::words({1, 2}), kAp2, tiwlan::words({1})})), "",
         "StatusType_PMKID_CandidateList event: nSize < nStructSize"},
        {"other status", 7, media(1, {1}), "", nullptr},
        {"no status", 7, {0, 0, 0}, "", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sets();
        post(c.type, c.data);
        Strings got = calls();
        // When the toolkit answers, its callback is recorded after the call and is split off here,
        // so the calls and the driver set can be compared separately.
        if (!c.answer.empty()) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1], c.answer == kFirstTime ? "callback 18" : "callback 20");
            got.resize(1);
        }
        EXPECT_EQ(c.answer.empty() ? Strings{} : Strings{c.answer}, sets());
        EXPECT_EQ(c.call.empty() ? Strings{} : Strings{c.call}, got);
        if (c.trace) {
            EXPECT_TRUE(traced(c.trace));
        }
    }
}

// The thread held in the toolkit while the driver's events pile up.
class RingTest : public SupplicantTest {
  protected:
    // The thread is paused inside ODSTK_LINK_Process, so the events posted next pile up in the
    // ring unread.
    void hold() {
        odstk::pauseAfter("ODSTK_LINK_Process");
        recorder->postEvent(IPC_EVENT_UNNAMED_9);
        ASSERT_TRUE(odstk::waitPaused());
    }
    void release() {
        // Events are drained before the resume, so every pending message is in the ring when the
        // thread reads it.
        tiwlan::drainEvents();
        odstk::resume();
        settle();
    }
    void eapol(uint8_t body) { recorder->postEvent(8, frame(kOwn, kAp1, 0x888E, {body})); }
};

TEST_F(RingTest, TheSeventeenthPendingMessageIsDropped) {
    joined();
    hold();
    // Seventeen frames with bodies 0x00 to 0x10 are sent. The ring holds 16, so only 0x00 to 0x0f
    // arrive and 0x10 is lost.
    for (uint8_t i = 0; i < 17; ++i) eapol(i);
    release();
    Strings c = calls();
    ASSERT_EQ(16u, c.size());
    EXPECT_EQ("ODSTK_LINK_ReceiveEapol 00", c.front());
    EXPECT_EQ("ODSTK_LINK_ReceiveEapol 0f", c.back());
    // Read, the ring takes new ones again.
    post(8, frame(kOwn, kAp1, 0x888E, {0x42}));
    EXPECT_EQ((Strings{"ODSTK_LINK_ReceiveEapol 42"}), calls());
}

TEST_F(RingTest, AssociationChangesFlushTheRing) {
    joined();
    hold();
    eapol(1);
    eapol(2);
    // The association empties the ring, so the two frames queued before it are never delivered.
    recorder->postEvent(IPC_EVENT_ASSOCIATED);
    release();
    Strings c = calls();
    EXPECT_TRUE(std::none_of(c.begin(), c.end(), [](const std::string& l) {
        return l.rfind("ODSTK_LINK_ReceiveEapol", 0) == 0;
    }));
    // Disassociated, the ring takes nothing until the next association.
    hold();
    // Once disassociated, the ring is locked, so eapol(3) is refused with the trace checked below.
    recorder->postEvent(IPC_EVENT_DISASSOCIATED);
    eapol(3);
    release();
    EXPECT_EQ((Strings{"ODSTK_LINK_PortDown"}), calls());
    EXPECT_TRUE(traced("AddEAPOLmsg: g_bMessageQueueLocked -> return!\n"));
}

TEST_F(SupplicantTest, AReassociationRerunsTheAssociatedStepsAndRoamingReauthenticates) {
    joined();
    // The same access point again: the toolkit gets the record and the port
    // once more, the roaming check finds the BSSID unchanged.
    post(IPC_EVENT_ASSOCIATED);
    Strings c = calls();
    ASSERT_EQ(2u, c.size());
    EXPECT_NE(std::string::npos, c[0].find("bssid=00:11:22:33:44:01"));
    EXPECT_EQ("ODSTK_LINK_PortUp", c[1]);

    // The driver moved on between the two reads: reauthentication there.
    recorder->script(TIWLAN_CMD_GET_BSSID, {0, kAp2});
    recorder->script(TIWLAN_CMD_GET_BSSID, {0, kAp3});
    post(IPC_EVENT_ASSOCIATED);
    c = calls();
    ASSERT_EQ(6u, c.size());
    EXPECT_NE(std::string::npos, c[0].find("bssid=00:11:22:33:44:02"));
    EXPECT_EQ(
        (Strings{"ODSTK_LINK_PortUp", "ODSTK_LINK_SetIdentity none", "ODSTK_LINK_SetPeriod 3600"}),
        Strings(c.begin() + 1, c.begin() + 4));
    EXPECT_NE(std::string::npos, c[4].find("bssid=00:11:22:33:44:03"));
    EXPECT_EQ("ODSTK_LINK_PortUp", c[5]);
    // The BSSID the module keeps ends up as the second one read.
    EXPECT_EQ(0, memcmp(g_aBSSID, kAp3.data(), 6));
    EXPECT_EQ(STATE_ASSOCIATED, CurrentSuppState());
}

TEST_F(SupplicantTest, RequestsReachTheToolkit) {
    // The port is down before joined(), so this request never reaches the toolkit.
    SUPP_Reauthenticate();  // not while the port is down
    settle();
    EXPECT_FALSE(has(calls(), "ODSTK_LINK_Reauthenticate"));
    joined();
    SUPP_Reauthenticate();
    settle();
    sets();
    SUPP_FlushCachedSecurityAssociations();
    settle();
    // The flush leaves the driver an empty PMKID map.
    EXPECT_EQ((Strings{"ODSTK_LINK_Reauthenticate", "ODSTK_LINK_FlushCachedSAs", "callback 20"}),
              calls());
    EXPECT_EQ((Strings{"0x2234a4 0800000000000000"}), sets());

    // A failing Process pass is traced with its status in decimal and a wait of -1.
    odstk::failCall("ODSTK_LINK_Process", ODSTK_STATUS_FAILURE);
    post(IPC_EVENT_UNNAMED_9);
    EXPECT_TRUE(traced("ODSTK_LINK_Process returned an error - -1073741823. nMsWait = -1\n"));
}

TEST_F(SupplicantTest, TheLinksCallbacksSendEapolFramesToTheDriver) {
    // Each raise fires after PortUp. The transmit callback sends a four-byte body to the driver,
    // and the unknown callback 99 goes to ODSTK_DefaultCallback.
    odstk::raiseAfter("ODSTK_LINK_PortUp",
                      odstk::Raise(ODSTK_CB_TRANSMIT_EAPOL).bytes(0, {1, 0, 0, 0}));
    odstk::raiseAfter("ODSTK_LINK_PortUp", odstk::Raise(99));
    network(2, 1, 1, 0);
    post(IPC_EVENT_ASSOCIATED);
    auto sent = recorder->commands(TIWLAN_CMD_SEND_PACKET);
    ASSERT_EQ(1u, sent.size());
    // The frame's first address is the destination, so the access point comes before the handset's
    // own address.
    EXPECT_EQ(frame(kAp1, kOwn, 0x888E, {1, 0, 0, 0}), sent[0].in);
    EXPECT_TRUE(has(calls(), "ODSTK_DefaultCallback 99"));
}

TEST_F(SupplicantTest, TransmitBuildsOneFrameAndReportsFailure) {
    const Bytes body(100, 0xab);
    EXPECT_EQ(0u, EALNIC_TransmitEapolPacket(kOwn.data(), kAp1.data(), 0x888E, body.data(), 100));
    auto sent = recorder->commands(TIWLAN_CMD_SEND_PACKET);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(frame(kAp1, kOwn, 0x888E, body), sent[0].in);

    // The scripted EIO fails the next send. A null destination fails as well, and both return
    // kTransmitFailed.
    recorder->script(TIWLAN_CMD_SEND_PACKET, {EIO, {}});
    EXPECT_EQ(kTransmitFailed,
              EALNIC_TransmitEapolPacket(kOwn.data(), kAp1.data(), 0x88C7, body.data(), 1));
    EXPECT_EQ(kTransmitFailed,
              EALNIC_TransmitEapolPacket(kOwn.data(), nullptr, 0x888E, body.data(), 1));
    EXPECT_TRUE(traced("EALNIC_TransmitEapolPacket ODSTK_STATUS_FAILURE!!!!\n"));
}

TEST_F(SupplicantTest, AnEventClaimingMoreThanItBringsIsDropped) {
    struct {
        TI_IpcEvent head;
        uint8_t buffer[4];
    } record{{IPC_EVENT_EAPOL, 0, 0, {}, 5}, {}};
    EXPECT_EQ(-1, DriverEventHandler(&record.head, sizeof record));
    record.head.bufferLength = 4;
    EXPECT_EQ(0, DriverEventHandler(&record.head, sizeof record));
    // A null event is refused with the same trace as one that is too long.
    EXPECT_EQ(-1, DriverEventHandler(nullptr, 0));
    EXPECT_TRUE(traced("DriverEventHandler - invalid data\n"));
    settle();
}

TEST_F(SupplicantTest, TerminateEndsTheThreadAndLeavesNothing) {
    joined();
    ODSTK_HANDLE identity = nullptr;
    ODSTK_HANDLE context = nullptr;
    ODSTK_CreateContext(&context);
    ODSTK_CONTEXT_CreateIdentity(context, &identity);
    SUPP_SetIdentity(identity);
    ODSTK_Release(identity);
    ODSTK_Release(context);
    // Stopping takes the port down, shuts the toolkit down exactly once and undoes every one of
    // the seven driver registrations.
    EXPECT_EQ(ODSTK_STATUS_SUCCESS, stop());
    Strings c = calls();
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "ODSTK_Shutdown"));
    EXPECT_TRUE(has(c, "ODSTK_LINK_PortDown"));
    EXPECT_EQ(7u, recorder->commands(TIWLAN_CMD_UNREGISTER_EVENT).size());
    EXPECT_TRUE(traced("Exit from loop of State Machine\n"));
}

// Registration at the thread's start, with the driver's answers scripted.
class Registration : public SupplicantTest {
  protected:
    // Only prepares the fixture, so each test can script the driver's answers before the thread
    // registers.
    void SetUp() override { prepare(); }
};

TEST_F(Registration, RegistersEightTypesAndUnregistersTheirIds) {
    // Each answer carries its id in the second word. Those ids are what the unregistrations must
    // send back, in the same order.
    for (uint32_t id = 101; id <= 107; ++id)
        recorder->script(TIWLAN_CMD_REGISTER_EVENT, {0, tiwlan::words({0, id, 0, 0, 0, 0})});
    start(true);
    std::vector<uint32_t> types;
    for (const auto& c : recorder->commands(TIWLAN_CMD_REGISTER_EVENT)) {
        ASSERT_EQ(TIWLAN_EVENT_REGISTRATION_SIZE, c.in.size());
        types.push_back(c.in[0]);
        uint32_t pid;
        // The process id sits at byte offset 8 of each registration record.
        std::memcpy(&pid, c.in.data() + 8, 4);
        EXPECT_EQ(static_cast<uint32_t>(getpid()), pid);
    }
    // The unbound event (10) is the library's own.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 7, 6, 8, 9, 11}), types);
    stop();
    std::vector<uint32_t> ids;
    for (const auto& c : recorder->commands(TIWLAN_CMD_UNREGISTER_EVENT)) ids.push_back(c.in[0]);
    EXPECT_EQ((std::vector<uint32_t>{101, 102, 103, 104, 105, 106, 107}), ids);
}

TEST_F(Registration, AFailedRegistrationEndsTheThread) {
    // Two registrations succeed and the third fails with EIO.
    recorder->script(TIWLAN_CMD_REGISTER_EVENT, {});
    recorder->script(TIWLAN_CMD_REGISTER_EVENT, {});
    recorder->script(TIWLAN_CMD_REGISTER_EVENT, {EIO, {}});
    ResetStateMachine();
    ASSERT_EQ(1, SUPP_Initialize("tiwlan0"));
    running = true;
    EXPECT_EQ(ODSTK_STATUS_SUCCESS, stop());
    EXPECT_TRUE(traced("Initialize - FAILED\n"));
    EXPECT_EQ(3u, recorder->commands(TIWLAN_CMD_REGISTER_EVENT).size());
    // No link is created, and no unregistration is recorded.
    EXPECT_TRUE(recorder->commands(TIWLAN_CMD_UNREGISTER_EVENT).empty());
    EXPECT_FALSE(has(calls(), "ODSTK_CONTEXT_CreateLink synchronous"));
}

TEST_F(Registration, TheRegistrarGrowsByItsStep) {
    CTI_WLAN_AdapterAPI adapter("tiwlan0");
    EventRegistrar r;
    // After twenty adds the capacity is 32, and the records keep the order in which they were
    // added.
    for (uint32_t type = 0; type < 20; ++type)
        ASSERT_EQ(0, RegistrarAdd(r, adapter, type + 100, DriverEventHandler));
    EXPECT_EQ(20u, r.count);
    EXPECT_EQ(32u, r.capacity);
    EXPECT_EQ(119u, r.records[19].eventType);
    EXPECT_EQ(100u, r.records[0].eventType);
    // The second unregistration fails. RegistrarRemoveAll then returns -1 after sending exactly
    // two commands.
    recorder->script(TIWLAN_CMD_UNREGISTER_EVENT, {});
    recorder->script(TIWLAN_CMD_UNREGISTER_EVENT, {EIO, {}});
    EXPECT_EQ(-1, RegistrarRemoveAll(r, adapter));
    EXPECT_EQ(2u, recorder->commands(TIWLAN_CMD_UNREGISTER_EVENT).size());
    RegistrarFree(r);
}

TEST_F(SupplicantTest, TraceLinesAreCutAndDumpedInHex) {
    {
        std::lock_guard lock(gTraceMutex);
        gTrace.clear();
    }
    // The 2000-character line is cut to 1023 characters, beginning with the "[...] - TISMgr thID"
    // prefix.
    TraceTisMgr("%s", std::string(2000, 'x').c_str());
    Bytes data(200);
    // The bytes run from 0x30 upward, so the first dump line's text column shows
    // "0123456789:;<=>?".
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 0x30);
    TraceHexDump(data.data(), data.size());
    // With the hook removed, "unseen" is no longer added to gTrace.
    SetTraceHook(nullptr);
    TraceTisMgr("unseen");
    std::lock_guard lock(gTraceMutex);
    ASSERT_EQ(11u, gTrace.size());
    EXPECT_EQ(1023u, gTrace[0].size());
    EXPECT_EQ(0u, gTrace[0].find("["));
    EXPECT_NE(std::string::npos, gTrace[0].find("] - TISMgr thID = 0x"));
    // A dump line is 16 upper-case hex bytes, two spaces, then the printable text, all after the
    // "h " prefix.
    const std::string& first = gTrace[1];
    EXPECT_EQ("30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?\n",
              first.substr(first.find("h ") + 2));
}

}  // namespace
}  // namespace wlauthd::test
