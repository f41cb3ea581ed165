// The key handler on a link: the pass-phrase PMK against the IEEE vector, a
// fast handoff whose request, result and keys come out as the callback
// records the daemon forwards, and the EAPOL-Key request of a key error.
#include <openssl/hmac.h>
#include <string.h>

#include "../keyhost.h"
#include "fhkm_vectors.h"
#include "handshake_vectors.h"
#include "keys_fixture.h"

namespace {

using namespace keytest;
using odstk::Bytes;
namespace v = fhkmvec;

TEST(Psk, PassphraseVectors) {
    struct Case {
        const char* passphrase;
        const char* ssid;
        const char* psk;
    } cases[] = {
        {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"ThisIsAPassword", "ThisIsASSID",
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
    };
    for (const auto& c : cases) {
        odstk::SecretBytes psk = odstk::pskFromPassphrase(
            c.passphrase, reinterpret_cast<const uint8_t*>(c.ssid), uint32_t(strlen(c.ssid)));
        char hex[65] = {};
        for (size_t i = 0; i < psk.size() && i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", psk[i]);
        EXPECT_STREQ(hex, c.psk) << c.passphrase;
    }
}

// A record as the callback saw it, with what its pointers held then.
struct Seen {
    uint32_t type;
    uintptr_t word0, word1;
    Bytes pointed;  // types 8 and 18
    Bytes inlineFrom0, inlineFrom2;
};

class LinkKeysTest : public KeyTest {
  protected:
    void SetUp() override {
        KeyTest::SetUp();
        memcpy(info.aOwnMac, v::kSta.data(), 6);
        memcpy(info.aBSSID, aa1, 6);
        own = v::kOwnRsn;
        ap = v::kApRsn;
        info.assocRequestIEs = {own.data(), uint32_t(own.size())};
        info.apIEs = {ap.data(), uint32_t(ap.size())};
    }

    std::function<void(ODSTK_CB_RECORD&)> recorder() {
        return [this](ODSTK_CB_RECORD& r) {
            uintptr_t* d = ODSTK_CB_DataWords(&r);
            Seen s{uint32_t(r.words[1]), d[0], d[1], {}, {}, {}};
            if (s.type == ODSTK_CB_WVX_FHKM_REQUEST) {
                auto* p = reinterpret_cast<const uint8_t*>(d[0]);
                s.pointed.assign(p, p + d[1] + 8);
            } else if (s.type == ODSTK_CB_TRANSMIT_EAPOL) {
                auto* p = reinterpret_cast<const uint8_t*>(d[0]);
                s.pointed.assign(p, p + d[1]);
            }
            auto* inl = reinterpret_cast<const uint8_t*>(d);
            s.inlineFrom0.assign(inl, inl + 96);
            s.inlineFrom2.assign(inl + 16, inl + 16 + 64);
            seen.push_back(s);
        };
    }

    // The addresses and own element of the handshake vectors.
    void useHandshakeVectors() {
        own = hsvec::kOwnRsn;
        info.assocRequestIEs = {own.data(), uint32_t(own.size())};
        memcpy(info.aOwnMac, hsvec::kSpa.data(), 6);
        memcpy(info.aBSSID, hsvec::kAa.data(), 6);
    }
    // The EAPOL frame raised last, if the last record was one.
    Bytes sent() const {
        return seen.empty() || seen.back().type != ODSTK_CB_TRANSMIT_EAPOL ? Bytes{}
                                                                           : seen.back().pointed;
    }

    const uint8_t aa1[6] = {0x02, 0, 0, 0, 0, 0x09};
    ODSTK_NETWORK_INFO info{};
    Bytes own, ap, response;
    std::vector<Seen> seen;
    odstk::LinkKeys keys{recorder()};
};

TEST_F(LinkKeysTest, FastHandoffReachesTheDriverRecords) {
    keys.associate(info);
    odstk::FhkmContext& c = keys.context();
    c.pmk.assign(v::kPmk.data(), v::kPmk.size());
    FhkmComputePtk(c, v::kANonce.data(), 16);
    FhkmKeysInstalled(c, 0x0a, 16);
    ASSERT_EQ(seen.size(), 1u);  // the KRK
    EXPECT_EQ(seen[0].type, uint32_t(ODSTK_CB_ADD_KEY));
    memcpy(c.baseKey, v::kBase.data(), v::kBase.size());
    seen.clear();

    Bytes start = v::kTimestamp;
    start.insert(start.end(), v::kAa2.begin(), v::kAa2.end());
    keys.fhkmStart(start.data());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, uint32_t(ODSTK_CB_WVX_FHKM_REQUEST));
    EXPECT_EQ(seen[0].word1, 26u);
    EXPECT_EQ(Bytes(seen[0].pointed.begin(), seen[0].pointed.begin() + 8),
              (Bytes{1, 0, 0, 0, 26, 0, 0, 0}));
    EXPECT_EQ(Bytes(seen[0].pointed.end() - 8, seen[0].pointed.end()), v::kRequestMicRn2);
    seen.clear();

    // The reassociation's elements arrive with the next network record.
    memcpy(info.aBSSID, v::kAa2.data(), 6);
    response = v::kGood;
    info.assocResponseIEs = {response.data(), uint32_t(response.size())};
    keys.associate(info);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, uint32_t(ODSTK_CB_WVX_FHKM_RESULT));
    EXPECT_EQ(seen[0].word0, 0u);
    struct Key {
        Bytes key;
        uint32_t index;
        uint64_t rsc;
    } keysSeen[] = {{v::kPairwiseKey, 0xE0000000u, 0}, {v::kGroupKey, 0x20000001u, v::kRsc}};
    for (int i = 0; i < 2; ++i) {
        const Seen& s = seen[1 + i];
        EXPECT_EQ(s.type, uint32_t(ODSTK_CB_ADD_KEY));
        EXPECT_EQ(s.word0, 4u);  // CCMP
        uint32_t head[3];
        memcpy(head, s.inlineFrom2.data(), 12);
        EXPECT_EQ(head[0], 32u + 16u);  // the record's length: up to the key's end
        EXPECT_EQ(head[1], keysSeen[i].index);
        EXPECT_EQ(head[2], 16u);
        EXPECT_EQ(Bytes(s.inlineFrom2.begin() + 12, s.inlineFrom2.begin() + 18), v::kAa2);
        uint64_t rsc;
        memcpy(&rsc, s.inlineFrom2.data() + 24, 8);
        EXPECT_EQ(rsc, keysSeen[i].rsc);
        EXPECT_EQ(Bytes(s.inlineFrom2.begin() + 32, s.inlineFrom2.begin() + 48), keysSeen[i].key);
    }
}

TEST_F(LinkKeysTest, KeyErrorSendsAnEapolKeyRequestWithItsMic) {
    keys.associate(info);
    odstk::FhkmContext& c = keys.context();
    c.pmk.assign(v::kPmk.data(), v::kPmk.size());
    FhkmComputePtk(c, v::kANonce.data(), 16);
    FhkmKeysInstalled(c, 0x0a, 16);  // version 2: HMAC-SHA1
    seen.clear();
    uint8_t indication[16] = {16};
    memcpy(indication + 4, aa1, 6);
    indication[12] = 0x04;  // pairwise key error
    keys.mediaIndication(indication, sizeof indication);
    keys.mediaIndication(indication, 15);  // too short: nothing
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, uint32_t(ODSTK_CB_TRANSMIT_EAPOL));
    Bytes frame = seen[0].pointed;
    ASSERT_EQ(frame.size(), 99u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), (Bytes{1, 3, 0, 95, 2, 0x0f, 0x0a}));
    Bytes mic(frame.begin() + 81, frame.begin() + 97);
    std::fill(frame.begin() + 81, frame.begin() + 97, 0);
    uint8_t digest[20];
    unsigned n = 0;
    HMAC(EVP_sha1(), c.installedPtk.data(), 16, frame.data(), frame.size(), digest, &n);
    EXPECT_EQ(mic, Bytes(digest, digest + 16));
}

TEST_F(LinkKeysTest, FourWayAndGroupKeyHandshakesWithAPassphrase) {
    namespace h = hsvec;
    useHandshakeVectors();
    keys.setPassphrase("password", reinterpret_cast<const uint8_t*>("IEEE"), 4);
    keys.associate(info);
    odstk::FhkmContext& c = keys.context();
    // The station's nonce of the vectors in place of a random one.
    memcpy(c.sNonce, h::kSNonce.data(), 32);
    c.haveSNonce = true;

    keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
    EXPECT_EQ(sent(), h::kMsg2);

    // A message 3 changed in one bit does nothing; message 1 again (it has
    // no MIC, so its counter was not taken) is answered as before.
    Bytes forged = h::kMsg3;
    forged.back() ^= 1;
    seen.clear();
    keys.receiveEapol(forged.data(), uint32_t(forged.size()));
    EXPECT_TRUE(seen.empty());
    keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
    EXPECT_EQ(sent(), h::kMsg2);

    seen.clear();
    keys.receiveEapol(h::kMsg3.data(), uint32_t(h::kMsg3.size()));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].pointed, h::kMsg4);
    EXPECT_EQ(seen[1].type, uint32_t(ODSTK_CB_ADD_KEY));
    EXPECT_EQ(Bytes(seen[1].inlineFrom2.begin() + 32, seen[1].inlineFrom2.begin() + 48), h::kTk);
    EXPECT_EQ(seen[2].type, uint32_t(ODSTK_CB_ADD_KEY));
    EXPECT_EQ(Bytes(seen[2].inlineFrom2.begin() + 32, seen[2].inlineFrom2.begin() + 48), h::kGtk);
    uint32_t index;
    memcpy(&index, seen[2].inlineFrom2.data() + 4, 4);
    EXPECT_EQ(index, 0x20000001u);
    uint64_t rsc;
    memcpy(&rsc, seen[2].inlineFrom2.data() + 24, 8);
    EXPECT_EQ(rsc, 0x0102u);
    EXPECT_EQ(c.installedPtk.size(), 64u);

    seen.clear();
    keys.receiveEapol(h::kGroup1.data(), uint32_t(h::kGroup1.size()));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].pointed, h::kGroup2);
    EXPECT_EQ(Bytes(seen[1].inlineFrom2.begin() + 32, seen[1].inlineFrom2.begin() + 48), h::kGtk2);
    memcpy(&index, seen[1].inlineFrom2.data() + 4, 4);
    EXPECT_EQ(index, 0x20000002u);

    // A new association takes the authenticator's counter from the start.
    keys.associate(info);
    seen.clear();
    keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
    EXPECT_EQ(seen.size(), 1u);

    // Frames that are no key message of the access point's are dropped.
    seen.clear();
    for (const Bytes& junk :
         {Bytes{1, 0, 0, 0}, Bytes(h::kMsg1.begin(), h::kMsg1.end() - 1), h::kMsg2})
        keys.receiveEapol(junk.data(), uint32_t(junk.size()));
    EXPECT_TRUE(seen.empty());
}

// Anyone on the air can send a message 1: one with the highest counter and
// a nonce of its own must neither stop a handshake, wherever it comes, nor
// the group-key messages after it, nor spoil the FHKM base key in use.
TEST_F(LinkKeysTest, AForgedMessage1ChangesNoCounterAndNoKey) {
    namespace h = hsvec;
    Bytes forged = h::kMsg1;
    std::fill(forged.begin() + 9, forged.begin() + 17, 0xFF);   // replay counter 2^64-1
    std::fill(forged.begin() + 17, forged.begin() + 49, 0x66);  // its own nonce
    const Bytes& msg1 = h::kMsg1;
    struct Case {
        const char* name;
        bool fhkm;
        std::vector<const Bytes*> frames;
        Bytes lastKey;  // installed by the last frame
    } cases[] = {
        {"before message 1", false, {&forged, &msg1, &h::kMsg3}, h::kGtk},
        {"between messages 1 and 3", false, {&msg1, &forged, &h::kMsg3}, h::kGtk},
        {"before a group-key message", false, {&msg1, &h::kMsg3, &forged, &h::kGroup1}, h::kGtk2},
        {"FHKM, between messages 1 and 3", true, {&msg1, &forged, &h::kMsg3Fhkm}, h::kKrk},
    };
    useHandshakeVectors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        own = c.fhkm ? h::kOwnRsnFhkm : h::kOwnRsn;
        info.assocRequestIEs = {own.data(), uint32_t(own.size())};
        keys.setPassphrase("password", reinterpret_cast<const uint8_t*>("IEEE"), 4);
        keys.associate(info);
        odstk::scriptNonce(h::kSNonce);
        for (const Bytes* f : c.frames) {
            seen.clear();
            keys.receiveEapol(f->data(), uint32_t(f->size()));
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().type, uint32_t(ODSTK_CB_ADD_KEY));
        EXPECT_EQ(Bytes(seen.back().inlineFrom2.begin() + 32,
                        seen.back().inlineFrom2.begin() + 32 + c.lastKey.size()),
                  c.lastKey);
        if (!c.fhkm) continue;
        // After the handshake: the fast handoff request is still signed with its KRK.
        keys.receiveEapol(forged.data(), uint32_t(forged.size()));
        seen.clear();
        Bytes start = h::kTimestamp;
        start.insert(start.end(), h::kAa2.begin(), h::kAa2.end());
        keys.fhkmStart(start.data());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(Bytes(seen[0].pointed.begin() + 8, seen[0].pointed.end()), h::kFhkmRequest);
    }
}

TEST_F(LinkKeysTest, AWarpUpdateInMessage3CachesThePmk) {
    namespace h = hsvec;
    useHandshakeVectors();
    const Bytes ace = {221, 13, 0x00, 0x0B, 0x85, 250, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    info.apIEs = {const_cast<uint8_t*>(ace.data()), uint32_t(ace.size())};
    keys.setPassphrase("password", reinterpret_cast<const uint8_t*>("IEEE"), 4);
    keys.associate(info);
    memcpy(keys.context().sNonce, h::kSNonce.data(), 32);
    keys.context().haveSNonce = true;
    keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
    keys.receiveEapol(h::kMsg3Warp.data(), uint32_t(h::kMsg3Warp.size()));
    EXPECT_EQ(seen.size(), 4u);  // message 2, message 4 and both keys
    ASSERT_EQ(keys.warpCache().size(), 1u);
    const odstk::odWarpPMKSA* p = keys.warpCache().first();
    EXPECT_EQ(p->mkcid(), (Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p->pmk(), h::kPmk);
    EXPECT_EQ(p->lifetime(), 3600u);
}

// A method's MSK keys the handshake; its PMKSA is mapped for the candidates that have one, serves a
// new association to the same access point, and goes with a flush.
TEST_F(LinkKeysTest, AnEapMethodsMskIsThePmkAndItsPmkidIsMapped) {
    namespace h = hsvec;
    useHandshakeVectors();
    auto handshake = [&] {
        keys.associate(info);
        odstk::scriptNonce(h::kSNonce);
        seen.clear();
        keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
        return sent();
    };
    keys.associate(info);
    const Bytes& msk = h::kMsk;  // its first 32 bytes are the PSK of the vectors
    EXPECT_FALSE(keys.takeMsk(msk.data(), 31));
    // No PMK yet: message 1 waits for 802.1X.
    EXPECT_EQ(handshake(), Bytes{});
    EXPECT_TRUE(keys.takeMsk(msk.data(), msk.size()));
    odstk::scriptNonce(h::kSNonce);
    keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
    EXPECT_EQ(sent(), h::kMsg2);
    keys.receiveEapol(h::kMsg3.data(), uint32_t(h::kMsg3.size()));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(Bytes(seen[2].inlineFrom2.begin() + 32, seen[2].inlineFrom2.begin() + 48), h::kTk);

    const Bytes other{0x02, 0, 0, 0, 0, 0x0c};
    Bytes candidates = {1, 0, 0, 0, 2, 0, 0, 0};
    for (const Bytes* b : {&other, &h::kAa}) {
        candidates.insert(candidates.end(), b->begin(), b->end());
        candidates.insert(candidates.end(), {1, 0, 0, 0});
    }
    auto map = [&] {
        EXPECT_EQ(seen.back().type, uint32_t(ODSTK_CB_SET_PMKID_MAP));
        uint32_t length;
        memcpy(&length, seen.back().inlineFrom0.data(), 4);
        return Bytes(seen.back().inlineFrom0.begin(), seen.back().inlineFrom0.begin() + length);
    };
    keys.pmkidCandidates(candidates.data());
    Bytes one = {30, 0, 0, 0, 1, 0, 0, 0};
    one.insert(one.end(), h::kAa.begin(), h::kAa.end());
    one.insert(one.end(), h::kPmkid.begin(), h::kPmkid.end());
    EXPECT_EQ(map(), one);

    EXPECT_EQ(handshake(), h::kMsg2);  // the cached PMK
    keys.flushPmksas();
    EXPECT_EQ(map(), (Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(handshake(), Bytes{});
    keys.pmkidCandidates(candidates.data());
    EXPECT_EQ(map(), (Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
}

// 802.1X's WEP keys: signed and encrypted under the method's MSK, each goes
// to the driver's record in callback 5; unsigned, replayed or before an MSK
// nothing does.
TEST_F(LinkKeysTest, WepKeysOfAnEapMethodComeInItsRc4KeyMessages) {
    namespace h = hsvec;
    useHandshakeVectors();
    keys.associate(info);
    Bytes forged = h::kWepBroadcast;
    forged.back() ^= 1;
    Bytes unicastKey(h::kMsk.begin(), h::kMsk.begin() + 13);
    struct Case {
        const char* name;
        const Bytes& frame;
        uint32_t index;  // of the record; with no key: none
        Bytes key;
    } cases[] = {
        {"before the MSK", h::kWepUnicast, 0, {}},
        {"unicast, no key carried", h::kWepUnicast, 0x80000000u, unicastKey},
        {"replayed", h::kWepUnicast, 0, {}},
        {"signature broken", forged, 0, {}},
        {"broadcast, key carried", h::kWepBroadcast, 1, h::kWepKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c == &cases[1]) keys.takeMsk(h::kMsk.data(), h::kMsk.size());
        seen.clear();
        keys.receiveEapol(c.frame.data(), uint32_t(c.frame.size()));
        if (c.key.empty()) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].type, uint32_t(ODSTK_CB_SET_WEP));
        uint32_t head[3];
        memcpy(head, seen[0].inlineFrom0.data(), 12);
        EXPECT_EQ(head[0], 44u);
        EXPECT_EQ(head[1], c.index);
        EXPECT_EQ(head[2], 13u);
        EXPECT_EQ(Bytes(seen[0].inlineFrom0.begin() + 12, seen[0].inlineFrom0.begin() + 25), c.key);
    }
    // A new association forgets the MSK.
    keys.associate(info);
    seen.clear();
    keys.receiveEapol(h::kWepBroadcast.data(), uint32_t(h::kWepBroadcast.size()));
    EXPECT_TRUE(seen.empty());
}

}  // namespace
