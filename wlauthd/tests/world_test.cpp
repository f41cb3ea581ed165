// The supplicant thread against the WLAN simulator's world in this process:
// it joins, leaves by the dummy SSID and joins again; a frame reaching
// tiwlan0 gets to the toolkit, and the frames it sends out decode as EAPOL
// in tshark.
#include <stdio.h>

#include "fixture.h"
#include "testkit.h"
#include "tiwlan/sim_wire.h"
#include "toolkit_log.h"
#include "world.h"

namespace wlauthd::test {
namespace {

const char* kScenario = R"(
ap AP1
  bssid 00:11:22:33:44:01
  ssid handset
  channel 1
  wmm
  rssi -50
ap SEC
  bssid 00:11:22:33:44:03
  ssid secure
  channel 6
  security psk "correct horse"
  rsn group=ccmp pairwise=ccmp akm=psk
  rssi -60
ap LEAP
  bssid 00:11:22:33:44:04
  ssid leap
  channel 11
  security eap bob hunter2
  wpa group=tkip pairwise=tkip akm=8021x
  rssi -60
ap FT1
  bssid 00:11:22:33:44:05
  ssid fast
  channel 1
  security psk "correct horse"
  wpa group=tkip pairwise=tkip akm=fhkm,psk
  mobility-domain office
  rssi -50
ap FT2
  bssid 00:11:22:33:44:06
  ssid fast
  channel 6
  security psk "correct horse"
  wpa group=tkip pairwise=tkip akm=fhkm,psk
  mobility-domain office
  rssi -60
ap W1
  bssid 00:11:22:33:44:07
  ssid warp
  channel 1
  security psk "correct horse"
  rsn group=ccmp pairwise=ccmp akm=psk
  warp mkcid 0a0b0c0d
  warp mobility-group 1122334455667788
  warp update 60m
  rssi -50
ap W2
  bssid 00:11:22:33:44:08
  ssid warp
  channel 6
  security psk "correct horse"
  rsn group=ccmp pairwise=ccmp akm=psk
  warp mobility-group 1122334455667788
  warp update 60m
  rssi -60
ap W3
  bssid 00:11:22:33:44:09
  ssid warp
  channel 11
  security psk "correct horse"
  rsn group=ccmp pairwise=ccmp akm=psk
  warp update 60m
  rssi -70
)";

const wlansim::Mac kOwnMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world = std::make_shared<wlansim::World>(wlansim::parseScenario(kScenario),
                                                 [this] { return now.load(); });
        world->setOwnAddress(kOwnMac);
        world->onLog([this](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        });
        {
            std::lock_guard lock(gTraceMutex);
            gTrace.clear();
        }
        SetTraceHook(onTrace);
        ODSTK_SetLogCallback(OnToolkitLog);
        ODSTK_SetLogLevel(4);
        world->onTransmit([this](const Bytes& frame) {
            std::lock_guard lock(mutex);
            sent.push_back(frame);
            return 0;
        });
        tiwlan::useDriver(world);
        odstk::resetScript();
        // The toolkit's credentials go to the access point in this process.
        odstk::setAuthenticator([this](const odstk::Credentials& c) {
            world->command(tiwlan::kSimCredentials, odstk::credentialRecords(c), 0);
        });
        CreateLibLinux();
        ResetStateMachine();
        ASSERT_EQ(1, SUPP_Initialize("tiwlan0"));
        settleThread();
    }
    void TearDown() override {
        odstk::resetScript();
        SUPP_Terminate();
        tiwlan::drainEvents();
        ReleaseAdapter();
        DestroyLibLinux();
        tiwlan::useDriver(nullptr);
        ODSTK_SetLogCallback(nullptr);
        SetTraceHook(nullptr);
        EXPECT_EQ(0, odstk::liveObjects());
    }
    void advance(int64_t ms) {
        now += ms;
        world->advance();
        settleThread();
    }
    void joinOpenNetwork() {
        SUPP_SetNetworkInfo(2, 1, 0, 1, 0, nullptr, nullptr,
                            reinterpret_cast<const uint8_t*>("handset"), 7);
        settleThread();
    }
    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    int count(const std::string& line) {
        std::lock_guard lock(mutex);
        return int(std::count(log.begin(), log.end(), line));
    }
    // Moves the virtual clock in small steps, the thread settled after each.
    void run(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 10) advance(10);
    }

    std::atomic<int64_t> now{1000};
    std::shared_ptr<wlansim::World> world;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<Bytes> sent;
};

TEST_F(WorldTest, JoinsLeavesByTheDummySsidAndJoinsAgain) {
    joinOpenNetwork();
    // The driver was in no network: nobody answers the dummy SSID.
    EXPECT_TRUE(logged("no access point of \"\x05\x15\x0d\x11\x1e\" answers"));
    advance(5);
    EXPECT_TRUE(logged("associated with AP1"));
    EXPECT_EQ(STATE_ASSOCIATED, CurrentSuppState());
    auto info = callsOf("ODSTK_LINK_SetNetworkInfo");
    ASSERT_EQ(1u, info.size());
    EXPECT_NE(std::string::npos, info[0].find("own=02:00:00:00:00:01 bssid=00:11:22:33:44:01"));
    // The access point's elements from the scan list and the association's.
    EXPECT_NE(std::string::npos, info[0].find(" ap=000768616e64736574")) << info[0];
    EXPECT_NE(std::string::npos, info[0].find(" request=000768616e64736574")) << info[0];

    // The same network handed over again: the driver leaves, says so, and
    // joins once more.
    joinOpenNetwork();
    EXPECT_TRUE(logged("association with AP1 ended"));
    EXPECT_TRUE(logged("event 1"));
    EXPECT_EQ(STATE_WAIT_ASSOCIATED, CurrentSuppState());
    advance(5);
    EXPECT_EQ(STATE_ASSOCIATED, CurrentSuppState());
    EXPECT_EQ(2u, callsOf("ODSTK_LINK_SetNetworkInfo").size());
}

// A pre-shared network: the access point's authenticator runs the 4-way
// handshake with the toolkit, which proves the pass phrase it holds or
// cannot; the keys it installs are the authenticator's, and a rekey runs
// the group key handshake.
TEST_F(WorldTest, TheHandshakeProvesThePassPhrase) {
    for (const char* passphrase : {"wrong", "correct horse"}) {
        SCOPED_TRACE(passphrase);
        {
            std::lock_guard lock(mutex);
            log.clear();
        }
        SUPP_SetNetworkInfo(2, 4, 0, 1, 3, passphrase, nullptr,
                            reinterpret_cast<const uint8_t*>("secure"), 6);
        settleThread();
        // The access point's messages go each second until answered; four
        // unanswered ones end the association.
        for (int i = 0; i < 6; ++i) advance(1000);
        const bool right = std::string(passphrase) != "wrong";
        EXPECT_EQ(!right, logged("SEC: MIC failure in 4-way handshake message 2/4"));
        EXPECT_EQ(!right,
                  logged("SEC deauthenticates the station (reason 15: 4-way handshake timeout)"));
        EXPECT_EQ(right, logged("SEC authorised the station"));
        EXPECT_EQ(right, logged("event 3"));
        EXPECT_EQ(right, logged("SEC: the station's pairwise key is the authenticator's"));
        EXPECT_EQ(right, logged("SEC: the station's group key 1 is the authenticator's"));
    }
    EXPECT_EQ("", world->script("rekey SEC"));
    settleThread();
    advance(10);
    EXPECT_TRUE(logged("SEC takes group key handshake message 2/2"));
    EXPECT_TRUE(logged("SEC: the station's group key 2 is the authenticator's"));
    // The pass phrase shows nowhere in the world's log.
    std::lock_guard lock(mutex);
    for (const std::string& line : log) EXPECT_EQ(std::string::npos, line.find("horse")) << line;
}

// FHKM on a network of two access points of one mobility domain: the
// first-time 4-way handshake leaves the base key (the station's KRK the
// authenticator's); a roam is announced by the FHKM start, the toolkit's
// request goes with the reassociation, and the new access point's response
// alone brings the keys, without a handshake.  A response with a wrong MIC
// or RN is refused, nothing of it installed, and a first-time handshake
// follows.
TEST_F(WorldTest, RoamsByFhkmAndRefusesAWrongResponse) {
    ASSERT_EQ(0, world->command(TIWLAN_CMD_WVX_CONFIG, tiwlan::words({7}), 0).result);
    SUPP_SetNetworkInfo(2, 3, 0, 1, 2, "correct horse", nullptr,
                        reinterpret_cast<const uint8_t*>("fast"), 4);
    settleThread();
    run(100);
    ASSERT_TRUE(logged("FT1 authorised the station"));
    EXPECT_TRUE(logged("FT1: the station's FHKM key request key is the authenticator's"));
    EXPECT_TRUE(logged("FT1: the station's pairwise key is the authenticator's"));
    EXPECT_TRUE(SupplicantTest::traced("Using FHKM for first-time PTK calculation"));

    EXPECT_EQ("", world->script("rssi FT1 -85"));
    settleThread();
    run(100);
    EXPECT_TRUE(logged("FHKM start for FT2"));
    EXPECT_TRUE(logged("FT2 answers the FHKM reassociation request (RN 2)"));
    EXPECT_TRUE(SupplicantTest::traced("FHKM Result: fast handoff successful"));
    EXPECT_TRUE(logged("FT2: the station's pairwise key is the authenticator's"));
    EXPECT_TRUE(logged("FT2: the station's group key 1 is the authenticator's"));
    EXPECT_TRUE(logged("FT2: fast handoff done, the station is authorised"));
    EXPECT_FALSE(logged("FT2 sends 4-way handshake message 1/4"));
    EXPECT_EQ(tiwlan::words({4}), world->command(TIWLAN_CMD_GET_DRIVER_STATE, {}, 4).out);
    // A rekey on the new access point runs under the keys of the response.
    EXPECT_EQ("", world->script("rekey FT2"));
    settleThread();
    run(20);
    EXPECT_TRUE(logged("FT2 takes group key handshake message 2/2"));
    EXPECT_TRUE(logged("FT2: the station's group key 2 is the authenticator's"));

    const struct {
        const char* to;
        const char* from;
        const char* fault;
        const char* answer;
        const char* refusal;
    } kFaults[] = {
        {"FT1", "FT2", "mic", "FT1 answers the FHKM reassociation request (RN 3) with a wrong MIC",
         "FHKM Reassociation Response contains invalid MIC)"},
        // After that first-time handshake RN starts again at 1.
        {"FT2", "FT1", "rn", "FT2 answers the FHKM reassociation request (RN 2) with a wrong RN",
         "FHKM Reassociation Response contains invalid RN"},
    };
    for (const auto& f : kFaults) {
        SCOPED_TRACE(f.fault);
        const std::string to = f.to;
        const int keys = count(to + ": the station's pairwise key is the authenticator's");
        const int authorised = count(to + " authorised the station");
        EXPECT_EQ("", world->script("fhkm-fault " + to + " " + f.fault));
        EXPECT_EQ("", world->script("rssi " + to + " -50"));
        EXPECT_EQ("", world->script(std::string("rssi ") + f.from + " -85"));
        settleThread();
        run(100);
        EXPECT_TRUE(logged(f.answer));
        EXPECT_TRUE(SupplicantTest::traced(f.refusal));
        EXPECT_TRUE(SupplicantTest::traced("FHKM Result: fast handoff failed"));
        EXPECT_TRUE(logged(to + ": the station refused the FHKM response"));
        // Only the first-time handshake that follows installs keys.
        EXPECT_EQ(authorised + 1, count(to + " authorised the station"));
        EXPECT_EQ(keys + 1, count(to + ": the station's pairwise key is the authenticator's"));
    }
    std::lock_guard lock(mutex);
    for (const std::string& line : log) {
        EXPECT_EQ(std::string::npos, line.find("differs")) << line;
        EXPECT_EQ(std::string::npos, line.find("horse")) << line;
    }
}

// WARP on a network whose access points send the update element in
// message 3: the toolkit chooses the MKCID from the access point it is
// with, through the roams: the type-3 element first (W1 has both), else
// the mobility group of the access-point details (W2), else none (W3, and
// nothing is cached).
TEST_F(WorldTest, WarpChoosesTheMkcidOfEachAccessPointItRoamsTo) {
    const struct {
        const char* ap;
        const char* fade;  // the access point left for it
        const char* choice;
        const char* mkcid;  // as the trace dumps it
    } kSteps[] = {
        {"W1", nullptr, "[WARP] Using MKCID:", "00 0A 0B 0C 0D "},
        {"W2", "W1", "[WARP] Using MobilityGroupIdentifier as MKCID:", "11 22 33 44 55 66 77 88 "},
        {"W3", "W2", "[WARP] MKCID not found", nullptr},
    };
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.ap);
        {
            std::lock_guard lock(gTraceMutex);
            gTrace.clear();
        }
        if (s.fade) {
            EXPECT_EQ("", world->script(std::string("rssi ") + s.fade + " -85"));
        } else {
            SUPP_SetNetworkInfo(2, 4, 0, 1, 3, "correct horse", nullptr,
                                reinterpret_cast<const uint8_t*>("warp"), 4);
        }
        settleThread();
        run(100);
        EXPECT_TRUE(logged(std::string(s.ap) + " authorised the station"));
        EXPECT_TRUE(SupplicantTest::traced("[WARP] Received WARP Update element in handshake"));
        EXPECT_TRUE(SupplicantTest::traced(s.choice));
        if (s.mkcid) {
            EXPECT_TRUE(SupplicantTest::traced(s.mkcid));
        }
        EXPECT_EQ(s.mkcid != nullptr, SupplicantTest::traced("[WARP] WARP PMKSA added to cache"));
    }
}

// Writes the frames as a capture and reads them back with tshark: one line
// "destination source type length protocols" a frame.
std::vector<std::string> decode(const std::vector<Bytes>& frames) {
    const char* path = "/tmp/wlauthd-eapol.pcap";
    testkit::writeCapture(path, frames);
    std::vector<std::string> lines;
    std::string command = std::string("tshark -r ") + path +
                          " -T fields -E separator=' ' -e eth.dst -e eth.src -e eth.type"
                          " -e frame.len -e frame.protocols 2>/dev/null";
    const std::string out = testkit::commandOutput(command);
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    return lines;
}

TEST_F(WorldTest, EapolPassesBothWays) {
    const Bytes start{0x01, 0x01, 0x00, 0x00};  // EAPOL-Start
    odstk::raiseAfter("ODSTK_LINK_ReceiveEapol",
                      odstk::Raise(ODSTK_CB_TRANSMIT_EAPOL).bytes(0, start));
    joinOpenNetwork();
    advance(5);
    const Bytes request{0x01, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x05, 0x01};  // identity
    world->receive(frame(Bytes(kOwnMac.begin(), kOwnMac.end()), kAp1, 0x888E, request));
    settleThread();
    EXPECT_EQ((std::vector<std::string>{"ODSTK_LINK_ReceiveEapol " + tiwlan::toHex(request)}),
              callsOf("ODSTK_LINK_ReceiveEapol"));
    // A pre-authentication frame to another access point, as the toolkit's
    // callbacks send it.
    const Bytes target{0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
    ASSERT_EQ(0u, EALNIC_TransmitEapolPacket(kOwn.data(), target.data(), 0x88C7, start.data(),
                                             static_cast<uint32_t>(start.size())));
    std::lock_guard lock(mutex);
    EXPECT_EQ((std::vector<std::string>{
                  "00:11:22:33:44:01 02:00:00:00:00:01 0x888e 18 eth:ethertype:eapol",
                  "00:11:22:33:44:02 02:00:00:00:00:01 0x88c7 18 eth:ethertype:eapol"}),
              decode(sent));
}

}  // namespace
}  // namespace wlauthd::test
