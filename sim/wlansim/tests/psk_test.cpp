// A pre-shared-key access point's own authenticator: its key derivation
// against the IEEE 802.11 test vectors, its frames against a handshake
// computed apart from it (psk_vectors.py), and in the world, in virtual
// time: the port opens only on a verified message 4, a station that cannot
// sign is deauthenticated, a rekey runs the group key handshake, and the
// keys a station installs are held against the authenticator's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "eapolkey.h"
#include "psk_vectors.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/recorder.h"
#include "tiwlan/ti_adapter.h"
#include "world.h"

namespace wlansim {
namespace {

// Random bytes the test chose, handed out in order.
Random fixed(std::deque<Bytes> pieces) {
    auto left = std::make_shared<std::deque<Bytes>>(std::move(pieces));
    return [left](uint8_t* out, size_t n) {
        ASSERT_FALSE(left->empty()) << "no more random bytes for " << n;
        ASSERT_EQ(n, left->front().size());
        std::memcpy(out, left->front().data(), n);
        left->pop_front();
    };
}

TEST(KeyDerivation, MatchesTheIeeeVectors) {
    const struct {
        Bytes key;
        std::string label, data, expected;
    } kPrf[] = {
        {Bytes(20, 0x0b), "prefix", "Hi There",
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee75df78c3d31e0f889f012120"
         "c0862beb67753e7439ae242edb8373698356cf5a"},
        {Bytes{'J', 'e', 'f', 'e'}, "prefix", "what do ya want for nothing?",
         "51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009a99abf4eac2ca5fa87e692c4"
         "40eb40023e7babb206d61de7b92f41529092b8fc"},
    };
    for (const auto& v : kPrf)
        EXPECT_EQ(v.expected,
                  tiwlan::toHex(prf(v.key, v.label, Bytes(v.data.begin(), v.data.end()), 64)));
    const std::string kPbkdf2[][3] = {
        {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"ThisIsAPassword", "ThisIsASSID",
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        {std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto& v : kPbkdf2) EXPECT_EQ(v[2], tiwlan::toHex(pmkFromPassphrase(v[0], v[1])));
}

// Every frame of one handshake as python3-cryptography made it.
TEST(KeyHandshake, FramesMatchAnIndependentComputation) {
    using Outcome = KeyHandshake::Outcome;
    KeyHandshake::Setup setup{pskvec::kPmk, pskvec::kAa, pskvec::kSpa, pskvec::kRsn,
                              pskvec::kRsn, 4,           false,        {}};
    KeyHandshake hs(setup, fixed({pskvec::kANonce}));
    EXPECT_EQ(pskvec::kMsg1, hs.message1());
    EXPECT_EQ(Outcome::kDropped, hs.take(pskvec::kMsg4));  // not the step it is at
    EXPECT_EQ(Outcome::kMicFailure, hs.take(pskvec::kMsg2Wrong));
    EXPECT_EQ(Outcome::kMessage3, hs.take(pskvec::kMsg2));
    EXPECT_EQ(pskvec::kMsg3, hs.message3({1, pskvec::kGtk1}));
    EXPECT_EQ(Outcome::kDropped, hs.take(pskvec::kMsg2));  // a message 2 late
    EXPECT_EQ(Outcome::kAuthorised, hs.take(pskvec::kMsg4));
    EXPECT_EQ(Bytes(pskvec::kPtk.begin() + 32, pskvec::kPtk.begin() + 48), hs.temporalKey());
    EXPECT_EQ(pskvec::kGroup1, hs.groupMessage1({2, pskvec::kGtk2}));
    EXPECT_EQ(Outcome::kGroupDone, hs.take(pskvec::kGroup2));
    EXPECT_EQ(Outcome::kDropped, hs.take(pskvec::kGroup2));  // replayed

    // A station whose message 2 names other suites than its association did.
    Bytes other = pskvec::kRsn;
    other[13] = 2;  // TKIP
    setup.stationElement = other;
    KeyHandshake mismatch(setup, fixed({pskvec::kANonce}));
    mismatch.message1();
    EXPECT_EQ(Outcome::kMismatch, mismatch.take(pskvec::kMsg2));
}

const char* kScenario = R"(
ap SEC
  bssid 00:11:22:33:44:03
  ssid "secure net"
  channel 6
  security psk "correct horse"
  rsn group=ccmp pairwise=ccmp akm=psk
  rssi -50
)";

// The world with a supplicant on the host, the station's frames fed in by
// the test, the authenticator's taken from the events.
class PskWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        log.clear();
        events.clear();
        world = std::make_unique<World>(parseScenario(kScenario), [this] { return now; });
        world->onLog([this](const std::string& l) { log.push_back(l); });
        world->attach(
            [this](uint32_t id, Bytes data) { events.emplace_back(id, std::move(data)); });
        world->setOwnAddress({0x02, 0, 0, 0, 0, 0x01});
        world->setRandom(fixed({pskvec::kGtk1, pskvec::kANonce, pskvec::kGtk2}));
        ASSERT_EQ(0, world->command(TIWLAN_CMD_REGISTER_EVENT, Bytes(24, 0), 24).result);
        ASSERT_EQ(0, world->command(TIWLAN_CMD_SET_BSSID, pskvec::kAa, 0).result);
        Bytes ssid = tiwlan::words({10});
        ssid.insert(ssid.end(), {'s', 'e', 'c', 'u', 'r', 'e', ' ', 'n', 'e', 't'});
        ssid.resize(TIWLAN_SSID_RECORD_SIZE);
        ASSERT_EQ(0, world->command(TIWLAN_CMD_SET_SSID, ssid, 0).result);
    }
    void advance(int64_t ms) {
        now += ms;
        world->advance();
    }
    std::vector<uint32_t> takeIds() {
        std::vector<uint32_t> ids;
        for (auto& [id, data] : events) ids.push_back(id);
        return ids;
    }
    // The EAPOL frames the authenticator sent since the last call.
    std::vector<Bytes> takeFrames() {
        std::vector<Bytes> frames;
        for (auto& [id, data] : events) {
            if (id != 8) continue;
            EXPECT_EQ(tiwlan::fromHex("020000000001001122334403888e"),
                      Bytes(data.begin(), data.begin() + 14));
            frames.emplace_back(data.begin() + 14, data.end());
        }
        events.clear();
        return frames;
    }
    int32_t send(const Bytes& eapol) {
        Bytes frame = tiwlan::fromHex("001122334403020000000001888e");
        frame.insert(frame.end(), eapol.begin(), eapol.end());
        return world->command(TIWLAN_CMD_SEND_PACKET, frame, 0).result;
    }
    // The driver's key record as the toolkit's callback 6 gives it.
    void install(uint32_t index, const Bytes& key, const Bytes& bssid = pskvec::kAa) {
        Bytes r = tiwlan::words(
            {static_cast<uint32_t>(32 + key.size()), index, static_cast<uint32_t>(key.size())});
        r.insert(r.end(), bssid.begin(), bssid.end());
        r.resize(32);
        r.insert(r.end(), key.begin(), key.end());
        EXPECT_EQ(0, world->command(TIWLAN_CMD_ADD_KEY_RECORD, r, 0).result);
    }
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    int64_t now = 1000;
    std::unique_ptr<World> world;
    std::vector<std::string> log;
    std::vector<std::pair<uint32_t, Bytes>> events;
};

TEST_F(PskWorld, OpensThePortOnMessage4AndRekeys) {
    advance(5);
    EXPECT_EQ(std::vector<uint32_t>{0}, takeIds());
    events.clear();
    advance(20);
    EXPECT_EQ(std::vector<Bytes>{pskvec::kMsg1}, takeFrames());
    // The station's frames still leave on the link; the access point answers.
    EXPECT_EQ(0, send(pskvec::kMsg2));
    EXPECT_EQ(std::vector<Bytes>{pskvec::kMsg3}, takeFrames());
    EXPECT_EQ(tiwlan::words({3}), world->command(TIWLAN_CMD_GET_DRIVER_STATE, {}, 4).out);
    EXPECT_EQ(0, send(pskvec::kMsg4));
    EXPECT_EQ((std::vector<uint32_t>{3, 20}), takeIds());
    EXPECT_TRUE(logged("SEC authorised the station"));
    events.clear();

    install(0xE0000000, Bytes(pskvec::kPtk.begin() + 32, pskvec::kPtk.begin() + 48));
    install(0x20000001, pskvec::kGtk1);
    install(0x20000002, pskvec::kGtk1);  // not the index it has
    EXPECT_TRUE(logged("SEC: the station's pairwise key is the authenticator's"));
    EXPECT_TRUE(logged("SEC: the station's group key 1 is the authenticator's"));
    EXPECT_TRUE(logged("SEC: the station's group key 2 differs from the authenticator's"));

    ASSERT_EQ("", world->script("rekey SEC"));
    EXPECT_EQ(std::vector<Bytes>{pskvec::kGroup1}, takeFrames());
    EXPECT_EQ(0, send(pskvec::kGroup2));
    EXPECT_TRUE(logged("SEC takes group key handshake message 2/2"));
    // The key of the other index stays the authenticator's until the next
    // rekey: a frame sent before this one (message 3, a reassociation
    // response) carried it, and the station may install it late.
    log.clear();
    install(0x20000001, pskvec::kGtk1);
    install(0x20000002, pskvec::kGtk2);
    install(0x20000001, pskvec::kGtk2);
    EXPECT_TRUE(logged("SEC: the station's group key 1 is the authenticator's"));
    EXPECT_TRUE(logged("SEC: the station's group key 2 is the authenticator's"));
    EXPECT_TRUE(logged("SEC: the station's group key 1 differs from the authenticator's"));
    advance(10000);  // nothing more goes, and the link stays
    EXPECT_TRUE(takeFrames().empty());
    EXPECT_EQ(world->associated(), std::optional<Mac>({0x00, 0x11, 0x22, 0x33, 0x44, 0x03}));
    for (const std::string& l : log) EXPECT_EQ(std::string::npos, l.find("horse")) << l;

    // Keys are held against the access point their record names, also once
    // the association has ended (a key of the last handshake may come after
    // a roam): its group keys are still known, its pairwise key no longer,
    // and a record naming another BSSID is not checked against this one.
    ASSERT_EQ(0, world->command(TIWLAN_CMD_DISASSOCIATE, {}, 0).result);
    log.clear();
    install(0x20000002, pskvec::kGtk2);
    install(0xE0000000, Bytes(pskvec::kPtk.begin() + 32, pskvec::kPtk.begin() + 48));
    install(0x20000002, pskvec::kGtk2, {0x00, 0x11, 0x22, 0x33, 0x44, 0x04});
    std::vector<std::string> verdicts;
    for (const std::string& l : log)
        if (l.find("the station's") != std::string::npos) verdicts.push_back(l);
    EXPECT_EQ(verdicts, (std::vector<std::string>{
                            "SEC: the station's group key 2 is the authenticator's",
                            "SEC: the station's pairwise key came after the association ended"}));
}

// Each message goes four times, a second apart, then the access point gives
// the station up: after message 2 signed with another pass phrase every
// time (the handset's driver reports authentication failure and the end of
// the association), or a group key handshake without an answer.
TEST_F(PskWorld, DeauthenticatesAStationThatDoesNotProveTheKey) {
    struct Case {
        const char* name;
        bool rekey;
        const char* reason;
    };
    for (const Case& c : {Case{"wrong pass phrase", false, "15: 4-way handshake timeout"},
                          Case{"silent on a rekey", true, "16: group key handshake timeout"}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        advance(25);
        ASSERT_EQ(std::vector<Bytes>{pskvec::kMsg1}, takeFrames());
        if (c.rekey) {
            send(pskvec::kMsg2);
            takeFrames();
            send(pskvec::kMsg4);
            events.clear();
            ASSERT_EQ("", world->script("rekey SEC"));
            ASSERT_EQ(1u, takeFrames().size());
        } else {
            send(pskvec::kMsg2Wrong);
            EXPECT_TRUE(logged("SEC: MIC failure in 4-way handshake message 2/4"));
        }
        for (int i = 0; i < 3; ++i) {
            advance(1000);
            EXPECT_EQ(1u, takeFrames().size()) << "send " << i + 2;
        }
        advance(999);
        EXPECT_TRUE(events.empty());
        advance(1);
        EXPECT_EQ((std::vector<uint32_t>{17, 1}), takeIds());
        EXPECT_TRUE(
            logged(std::string("SEC deauthenticates the station (reason ") + c.reason + ")"));
        EXPECT_FALSE(world->associated());
    }
}

}  // namespace
}  // namespace wlansim
