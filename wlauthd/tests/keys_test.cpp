// The toolkit's key handler behind wlauthd on the recording driver, with
// the script-made handshakes: a pass-phrase 4-way handshake with FHKM, the
// fast handoff whose response arrives in the driver's association
// information, and an 802.1X method's MSK keying the handshake and the
// PMKID map.  Keys reach the driver through callback 6 and never its log.
#include <algorithm>

#include "fixture.h"
#include "handshake_vectors.h"
#include "toolkit_log.h"

namespace wlauthd::test {
namespace {

namespace h = hsvec;
using Strings = std::vector<std::string>;

constexpr uint32_t kEventFhkmStart = 6, kEventMedia = 7, kEventEapol = 8;
const Bytes kEapSuccess{1, 0, 0, 4, 3, 7, 0, 4};

std::string hex(const Bytes& b) {
    return tiwlan::toHex(b);
}

// The first bytes of a key as the trace's hex dump would show them.
std::string dumped(const Bytes& key) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < std::min<size_t>(key.size(), 8); ++i) {
        snprintf(two, sizeof two, "%02X ", key[i]);
        out += two;
    }
    return out;
}

class KeysTest : public SupplicantTest {
  protected:
    void SetUp() override {
        SupplicantTest::SetUp();
        ODSTK_SetLogCallback(OnToolkitLog);  // into the trace, as the manager does
        ODSTK_SetLogLevel(4);
        recorder->setDefault(TIWLAN_CMD_GET_OWN_ADDRESS, {0, h::kSpa});
        recorder->setDefault(TIWLAN_CMD_GET_SSID, {0, ssidRecord("IEEE")});
        recorder->setDefault(TIWLAN_CMD_GET_BSSID_LIST,
                             {0, scanList({scanEntry(h::kAa, "IEEE", h::kApRsnFhkm),
                                           scanEntry(h::kAa2, "IEEE", h::kApRsnFhkm)})});
        at(h::kAa, h::kOwnRsnFhkm, {});
    }
    void TearDown() override {
        ODSTK_SetLogCallback(nullptr);
        SupplicantTest::TearDown();
    }

    // Where the driver says it is associated, with which elements.
    void at(const Bytes& bssid, const Bytes& request, const Bytes& response) {
        recorder->setDefault(TIWLAN_CMD_GET_BSSID, {0, bssid});
        recorder->setDefault(TIWLAN_CMD_GET_ASSOCIATION_INFO, {0, assocInfo(request, response)});
    }
    // WPA2 with AES, or open with WEP (encryption 1).
    void join(uint32_t keyType, const char* passphrase, uint32_t encryption = 3) {
        SUPP_SetNetworkInfo(2, encryption == 1 ? 1 : 4, keyType == 2, keyType, encryption,
                            passphrase, nullptr, reinterpret_cast<const uint8_t*>("IEEE"), 4);
        settle();
        post(IPC_EVENT_ASSOCIATED);
        ASSERT_TRUE(PortOpen());
        sets();
    }
    void fromAp(const Bytes& body) { post(kEventEapol, frame(h::kSpa, h::kAa, 0x888E, body)); }
    // A 4-way handshake of the vectors: message 2 and message 4 out.
    void handshake(const Bytes& message3, const Bytes& message2) {
        odstk::scriptNonce(h::kSNonce);
        fromAp(h::kMsg1);
        EXPECT_EQ(Strings{"0x223444 " + hex(frame(h::kAa, h::kSpa, 0x888E, message2))}, sets());
        fromAp(message3);
    }

    // The keys the driver got since the last look: index, key bytes and
    // counter, each checked to be hidden in the driver's log.
    struct Key {
        uint32_t index;
        Bytes key;
        uint64_t rsc;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys(Strings* others = nullptr) {
        std::vector<Key> out;
        for (const auto& c : recorder->commands()) {
            if (c.code != TIWLAN_CMD_ADD_KEY_RECORD) {
                if (others && !isRead(c.code)) others->push_back(show(c));
                continue;
            }
            uint32_t head[3];
            EXPECT_GE(c.in.size(), 32u);
            if (c.in.size() < 32) continue;
            std::memcpy(head, c.in.data(), sizeof head);
            EXPECT_EQ(head[0], c.in.size());
            EXPECT_EQ(head[0], 32 + head[2]);
            Key k{head[1], Bytes(c.in.begin() + 32, c.in.end()), 0};
            std::memcpy(&k.rsc, c.in.data() + 24, 8);
            const std::string line = tiwlan::commandLogLine(c.code, c.in, 0);
            EXPECT_NE(std::string::npos, line.find("<hidden text>")) << line;
            EXPECT_EQ(std::string::npos, line.find(hex(k.key))) << line;
            EXPECT_FALSE(traced(dumped(k.key))) << "a key in the trace";
            out.push_back(k);
        }
        recorder->clearCommands();
        return out;
    }
};

TEST_F(KeysTest, FastHandoffKeysArriveWithTheReassociationResponse) {
    join(1, "password");
    handshake(h::kMsg3Fhkm, h::kMsg2Fhkm);
    Strings others;
    EXPECT_EQ((std::vector<Key>{{0xE0000000u, h::kTkFhkm, 0},
                                {0x20000001u, h::kGtk, 0x0102},
                                {0xFFFFFFFFu, h::kKrk, 0}}),
              keys(&others));
    ASSERT_EQ(1u, others.size());
    EXPECT_EQ(0u, others[0].rfind("0x223444 ", 0)) << "message 4";
    EXPECT_TRUE(traced("([DTL] PTK:\n)"));
    EXPECT_TRUE(traced("([DTL] 64 bytes: <hidden text>\n)"));

    // The driver's FHKM start names the next access point: the request
    // element (RN 2) goes to it after the eight-byte head.
    post(kEventFhkmStart, cat({h::kTimestamp, h::kAa2}));
    EXPECT_EQ(Strings{"0x22347c " + hex(cat({{1, 0, 0, 0, 26, 0, 0, 0}, h::kFhkmRequest}))},
              sets());

    // Reassociated there: the response in the association information
    // brings both keys without a handshake.
    at(h::kAa2, cat({h::kOwnRsnFhkm, h::kFhkmRequest}), h::kFhkmResponse);
    post(IPC_EVENT_ASSOCIATED);
    others.clear();
    EXPECT_EQ((std::vector<Key>{{0xE0000000u, h::kTkHandoff, 0},
                                {0x20000001u, h::kGtkHandoff, h::kRscHandoff}}),
              keys(&others));
    EXPECT_EQ(Strings{"0x223480 0"}, others);  // the result: success
    EXPECT_TRUE(traced("FHKM Result: fast handoff successful"));
}

TEST_F(KeysTest, AMethodsMskKeysTheHandshakeAndItsPmkidReachesTheDriver) {
    at(h::kAa, h::kOwnRsn, {});
    join(2, nullptr);
    odstk::finishMethodWith(h::kMsk);
    fromAp(kEapSuccess);
    sets();
    handshake(h::kMsg3, h::kMsg2);
    EXPECT_EQ((std::vector<Key>{{0xE0000000u, h::kTk, 0}, {0x20000001u, h::kGtk, 0x0102}}), keys());

    // Candidates: only the access point with a PMKSA is mapped.
    post(kEventMedia,
         cat({tiwlan::words({2, 1, 2}), kAp2, tiwlan::words({1}), h::kAa, tiwlan::words({1})}));
    EXPECT_EQ(Strings{"0x2234a4 " + hex(cat({tiwlan::words({30, 1}), h::kAa, h::kPmkid}))}, sets());
}

TEST_F(KeysTest, DynamicWepKeysOfAMethodReachTheDriverHidden) {
    join(2, nullptr, 1);
    odstk::finishMethodWith(h::kMsk);
    fromAp(kEapSuccess);
    sets();
    fromAp(h::kWepUnicast);
    fromAp(h::kWepBroadcast);
    Strings logged;
    for (const auto& c : recorder->commands()) {
        logged.push_back(tiwlan::commandLogLine(c.code, c.in, 0));
        EXPECT_EQ(Bytes(c.in.begin() + 12, c.in.begin() + 25),
                  c.in[4] == 1 ? h::kWepKey : Bytes(h::kMsk.begin(), h::kMsk.begin() + 13));
    }
    EXPECT_EQ((Strings{"0x223404 2c000000000000800d000000 <hidden text> -> 0",
                       "0x223404 2c000000010000000d000000 <hidden text> -> 0"}),
              logged);
}

}  // namespace
}  // namespace wlauthd::test
