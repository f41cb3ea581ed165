// FHKM: the PRF against the IEEE vectors, a full handshake followed by a fast
// handoff against responses made with Python's hmac and ARC4, every failed
// response check installing nothing, the states, and the authentication
// indications.
#include <string.h>

#include "fhkm_vectors.h"
#include "keys_fixture.h"

namespace {

using namespace keytest;
using odstk::Bytes;
namespace v = fhkmvec;

const uint8_t kAa1[6] = {0x02, 0, 0, 0, 0, 0x09};

Bytes cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes hex(const char* text) {
    Bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        out.push_back(uint8_t(strtoul(pair, nullptr, 16)));
    }
    return out;
}

TEST(FhkmPrf, IeeeVectorWithLabelAndWithout) {
    const Bytes key(20, 0x0b);
    const Bytes data = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
    struct Case {
        const char* label;
        size_t n;
        const char* expected;
    } cases[] = {
        {"prefix", 64,
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee75df78c3d31e0f889f01"
         "2120c0862beb67753e7439ae242edb8373698356cf5a"},
        // No label: HMAC-SHA1 over "Hi There" and the counter byte alone.
        {nullptr, 24, "ddb8fda209afc5b82c912ad982f40ad4b1273df229e6e711"},
        {"", 24, "ddb8fda209afc5b82c912ad982f40ad4b1273df229e6e711"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odstk::prf(key.data(), key.size(), c.label, data, c.n), hex(c.expected))
            << (c.label ? c.label : "null");
}

// RFC 6229: the key stream of two keys at offset 0 (802.1X's WEP keys) and
// at offset 256 (what FHKM and WPA's key data discard first).
TEST(Rc4, Rfc6229KeyStreamFromTheStartAndAfter256Bytes) {
    struct Case {
        const char* key;
        const char* atStart;
        const char* at256;
    } cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
         "d39d566bc6bce3010768151549f3873f"},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.key);
        Bytes stream(16, 0);
        odstk::rc4(key.data(), key.size(), 0, stream.data(), stream.size());
        EXPECT_EQ(stream, hex(c.atStart)) << c.key;
        stream.assign(16, 0);
        odstk::rc4Drop256(key.data(), key.size(), stream.data(), stream.size());
        EXPECT_EQ(stream, hex(c.at256)) << c.key;
    }
}

class Fhkm : public KeyTest {
  protected:
    void SetUp() override {
        KeyTest::SetUp();
        memcpy(c.station, v::kSta.data(), 6);
        memcpy(c.authenticator, kAa1, 6);
    }

    // A full 802.1X handshake with FHKM on the first access point.
    void fullHandshake() {
        FhkmReset(c);
        c.pmk.assign(v::kPmk.data(), v::kPmk.size());
        FhkmSetOwnElements(c, v::kOwnRsn.data(), uint32_t(v::kOwnRsn.size()));
        FhkmSetApElements(c, v::kApRsn.data(), uint32_t(v::kApRsn.size()));
        FhkmComputePtk(c, v::kANonce.data(), 16);
        FhkmKeysInstalled(c, 0x0a, 16);
    }

    // Reassociation with the second one: the key handler's association
    // steps, then the response's elements.
    // state: the state the reassociation meets, when not the one the reset leaves.
    int reassociate(const Bytes& response, const Bytes& own = v::kOwnRsn, int state = -1) {
        FhkmReset(c);
        if (state >= 0) c.state = state;
        memcpy(c.authenticator, v::kAa2.data(), 6);
        FhkmSetOwnElements(c, own.data(), uint32_t(own.size()));
        FhkmSetApElements(c, v::kApRsn.data(), uint32_t(v::kApRsn.size()));
        return FhkmReassociationResponse(c, response.data(), uint32_t(response.size()));
    }

    // The handshake's base key replaced by the fixed one of the vectors
    // (the real one rests on a random SNonce), then a fast handoff request.
    void requestHandoff() {
        fullHandshake();
        memcpy(c.baseKey, v::kBase.data(), v::kBase.size());
        FhkmStart(c, v::kTimestamp.data(), v::kAa2.data());
    }

    Host host;
    odstk::FhkmContext c{true, &host};
};

TEST_F(Fhkm, FullHandshakeThenFastHandoffInstallsBothKeys) {
    fullHandshake();
    EXPECT_TRUE(c.negotiated);
    EXPECT_EQ(c.state, odstk::kFhkmBaseKeyReady);
    EXPECT_EQ(c.rn, 1u);
    EXPECT_EQ(c.installedPtk.size(), 64u);
    EXPECT_TRUE(c.ptk.empty());
    EXPECT_FALSE(c.haveSNonce);
    ASSERT_EQ(host.installed.size(), 1u);  // the KRK
    EXPECT_EQ(host.installed[0].cipher, 0u);
    EXPECT_EQ(host.installed[0].key, Bytes(c.baseKey, c.baseKey + 16));
    EXPECT_EQ(host.installed[0].index, 0xFFFFFFFFu);
    EXPECT_EQ(host.installed[0].peer, Bytes(kAa1, kAa1 + 6));
    EXPECT_TRUE(logged("4 Using FHKM for first-time PTK calculation\n"));
    // Keys are never dumped: their length stands for them.
    EXPECT_TRUE(logged("4 PMK:\n"));
    EXPECT_TRUE(logged("4 32 bytes: <hidden text>\n"));
    EXPECT_TRUE(logged("4 64 bytes: <hidden text>\n"));
    for (const auto& line : logLines()) EXPECT_EQ(line.find("bytes]"), std::string::npos) << line;

    memcpy(c.baseKey, v::kBase.data(), v::kBase.size());
    FhkmStart(c, v::kTimestamp.data(), v::kAa2.data());
    EXPECT_TRUE(logged("4 Received FHKM Start (ts=0102030405060708, bssid=02000000000A)\n"));
    EXPECT_TRUE(logged("3 FHKM Request: fast handoff\n"));
    EXPECT_EQ(c.state, odstk::kFhkmRequestSent);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].first, 1u);
    EXPECT_EQ(host.requests[0].second, cat(cat(hex("9c1800409600"), v::kTimestamp),
                                           cat(hex("02000000"), v::kRequestMicRn2)));

    host.installed.clear();
    EXPECT_EQ(reassociate(v::kGood), 1);
    EXPECT_EQ(c.state, odstk::kFhkmBaseKeyReady);
    EXPECT_TRUE(logged("3 FHKM Result: fast handoff successful\n"));
    EXPECT_EQ(host.results, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}}));
    ASSERT_EQ(host.installed.size(), 2u);
    EXPECT_EQ(host.installed[0].cipher, 4u);
    EXPECT_EQ(host.installed[0].key, v::kPairwiseKey);
    EXPECT_EQ(host.installed[0].index, 0xE0000000u);
    EXPECT_EQ(host.installed[0].peer, v::kAa2);
    EXPECT_EQ(host.installed[0].rsc, 0u);
    EXPECT_EQ(host.installed[1].cipher, 4u);
    EXPECT_EQ(host.installed[1].key, v::kGroupKey);
    EXPECT_EQ(host.installed[1].index, 0x20000001u);
    EXPECT_EQ(host.installed[1].rsc, v::kRsc);

    // The next handoff counts on; a full handshake starts again at RN 1.
    FhkmStart(c, v::kTimestamp.data(), v::kAa2.data());
    EXPECT_EQ(c.rn, 3u);
    fullHandshake();
    EXPECT_EQ(c.rn, 1u);
}

TEST_F(Fhkm, FailedResponseChecksInstallNothingAndFallBackToFullAuthentication) {
    Bytes zeroGroupKey = v::kGood;
    zeroGroupKey[20] = zeroGroupKey[21] = 0;
    Bytes longGroupKey = v::kGood;
    longGroupKey[20] = 33;
    Bytes otherOwn = v::kOwnRsn;
    otherOwn[7] = 2;  // group TKIP: not the element the base key was made with
    struct Case {
        const char* name;
        Bytes response;
        Bytes own;
        const char* error;
    } cases[] = {
        {"short", cat(hex("9c1b"), Bytes(v::kGood.begin() + 2, v::kGood.begin() + 29)), v::kOwnRsn,
         "FHKM response element too short\n"},
        {"mismatch", v::kGood, otherOwn, "FHKM failure due to supplicant IE mismatch\n"},
        {"45 bytes for L 16", v::kLength45, v::kOwnRsn,
         "FHKM Reassociation Response not long enough for group key\n"},
        {"L 0", zeroGroupKey, v::kOwnRsn,
         "FHKM Reassociation Response contains invalid group key length\n"},
        {"L 33", longGroupKey, v::kOwnRsn,
         "FHKM Reassociation Response not long enough for group key\n"},
        {"RN", v::kWrongRn, v::kOwnRsn, "FHKM Reassociation Response contains invalid RN\n"},
        {"MIC over another RSN element", v::kOtherRsnMic, v::kOwnRsn,
         "FHKM Reassociation Response contains invalid MIC)\n"},
    };
    // L 33 with a body long enough reaches the length check of its own.
    longGroupKey.resize(63, 0);
    longGroupKey[1] = 61;
    cases[4].response = longGroupKey;
    cases[4].error = "FHKM Reassociation Response contains invalid group key length\n";

    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        host = Host{};
        requestHandoff();
        host.installed.clear();
        logLines().clear();
        EXPECT_EQ(reassociate(k.response, k.own), 0);
        EXPECT_TRUE(logged(std::string("1 ") + k.error));
        EXPECT_TRUE(logged("1 FHKM Result: fast handoff failed\n"));
        EXPECT_EQ(host.results, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
        EXPECT_TRUE(host.installed.empty());
        EXPECT_EQ(c.state, odstk::kFhkmNone);
        EXPECT_EQ(c.installedPtk.size(), 0u);
        // The next start is a first-time association.
        FhkmStart(c, v::kTimestamp.data(), v::kAa2.data());
        EXPECT_EQ(host.requests.back().first, 0u);
        EXPECT_TRUE(host.requests.back().second.empty());
        EXPECT_TRUE(logged("3 FHKM Request: first-time association\n"));
    }
}

TEST_F(Fhkm, ResponseByState) {
    // State 0: the RN comes from the handset's own request element.
    Bytes ownRequest = cat(hex("9c1800409600"), v::kTimestamp);
    ownRequest = cat(cat(ownRequest, hex("02000000")), v::kRequestMicRn2);
    fullHandshake();
    memcpy(c.baseKey, v::kBase.data(), v::kBase.size());
    c.state = odstk::kFhkmNone;
    EXPECT_EQ(reassociate(v::kGood, cat(v::kOwnRsn, ownRequest)), 1);
    EXPECT_EQ(c.rn, 2u);
    EXPECT_EQ(host.results.size(), 1u);

    struct Case {
        const char* name;
        int state;
        Bytes own;
        Bytes response;
        const char* log;  // "" none
        size_t failures;  // handshake failure reports
    } cases[] = {
        {"state 2", odstk::kFhkmBaseKeyReady, v::kOwnRsn, v::kGood,
         "1 FHKM Reassociation Response not expected\n", 1},
        {"state 0, no own request", odstk::kFhkmNone, v::kOwnRsn, v::kGood, "", 1},
        {"state 1, no response element", odstk::kFhkmRequestSent, v::kOwnRsn, v::kApRsn,
         "2 FHKM response element not found\n", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        host = Host{};
        logLines().clear();
        fullHandshake();
        host.installed.clear();
        EXPECT_EQ(reassociate(k.response, k.own, k.state), 0);
        if (*k.log) {
            EXPECT_TRUE(logged(k.log));
        }
        EXPECT_EQ(host.failures.size(), k.failures);
        if (k.failures) {
            EXPECT_EQ(host.failures[0], (std::pair<uint32_t, uint32_t>{6, 1}));
        }
        EXPECT_TRUE(host.results.empty());
        EXPECT_TRUE(host.installed.empty());
        EXPECT_EQ(c.state, odstk::kFhkmNone);
    }

    // A 25-byte own request element logs its own error (it is cut from a
    // 26-byte one, so the parser keeps it whole).
    Bytes shortRequest = ownRequest;
    shortRequest.resize(25);
    shortRequest[1] = 23;
    fullHandshake();
    c.state = odstk::kFhkmNone;
    logLines().clear();
    EXPECT_EQ(reassociate(v::kGood, cat(v::kOwnRsn, shortRequest)), 0);
    EXPECT_TRUE(logged("1 FHKM Reassociation Request not valid\n"));

    // Without FHKM negotiated nothing is looked at.
    Bytes plainRsn = v::kOwnRsn;
    plainRsn[19] = 0x01;
    plainRsn[16] = 0x0f;
    plainRsn[17] = 0xac;
    plainRsn[18] = 0x01;
    c.state = odstk::kFhkmRequestSent;
    EXPECT_EQ(reassociate(v::kGood, plainRsn), 0);
    EXPECT_FALSE(c.negotiated);
    EXPECT_EQ(c.state, odstk::kFhkmNone);
}

TEST_F(Fhkm, ResetKeepsTheHandoffMaterialAndLeavesOnlyState2) {
    requestHandoff();
    FhkmReset(c);
    EXPECT_EQ(c.state, odstk::kFhkmRequestSent);
    EXPECT_EQ(c.rn, 2u);
    EXPECT_TRUE(c.pmk.empty());
    EXPECT_TRUE(c.installedPtk.empty());
    EXPECT_FALSE(c.negotiated);
    EXPECT_EQ(c.savedOwnElement, v::kOwnRsn);
    fullHandshake();
    FhkmReset(c);
    EXPECT_EQ(c.state, odstk::kFhkmNone);
    FhkmClearState(c);
    EXPECT_EQ(c.state, odstk::kFhkmNone);
}

TEST_F(Fhkm, FourWayHandshakeWithoutFhkmUsesPairwiseKeyExpansion) {
    Bytes plainRsn = v::kOwnRsn;
    plainRsn[16] = 0x00, plainRsn[17] = 0x0f, plainRsn[18] = 0xac, plainRsn[19] = 0x01;
    // The station's address and nonce sort first here; the PRF takes the
    // smaller of each pair first whichever side holds it.
    memcpy(c.authenticator, v::kAa2.data(), 6);
    c.pmk.assign(v::kPmk.data(), v::kPmk.size());
    FhkmSetOwnElements(c, plainRsn.data(), uint32_t(plainRsn.size()));
    memcpy(c.sNonce, v::kSNonce.data(), 32);
    c.haveSNonce = true;
    FhkmComputePtk(c, v::kANonce.data(), 16);
    EXPECT_FALSE(c.negotiated);
    EXPECT_EQ(c.ptk, v::kPtk4way);
    FhkmKeysInstalled(c, 0x0a, 16);
    EXPECT_TRUE(host.installed.empty());
    EXPECT_EQ(c.state, odstk::kFhkmNone);
    FhkmStart(c, v::kTimestamp.data(), v::kAa2.data());
    EXPECT_EQ(host.requests.back().first, 0u);
}

TEST_F(Fhkm, AuthIndications) {
    const uint8_t address[6] = {0x02, 0, 0, 0, 0, 0x0a};
    struct Case {
        uint32_t flags;
        const char* line;  // its log line, "" none
        int keyInfo;       // -1: no EAPOL-Key request
    } cases[] = {
        {0x9, "3 Reauthenticate request\n", -1},
        {0x8, "3 Group key error\n", 0x0a | 0x900 | 0x600},
        {0xC, "3 Group key error\n", 0x0a | 0x900 | 0x600},
        {0x4, "3 Pairwise key error\n", 0x0a | 0x900 | 0x608},
        {0x2, "3 Key update\n", 0x0a | 0x900 | 0x008},
        {0x0, "1 Unknown RSN auth request\n", -1},
    };
    fullHandshake();
    uint64_t replay = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.flags);
        host = Host{};
        logLines().clear();
        c.haveSNonce = true;
        FhkmAuthIndication(c, k.flags, address);
        EXPECT_TRUE(logged(std::string("3 Received auth indication, flags = 0000000") +
                           "0123456789ABCDEF"[k.flags] +
                           ", authenticator address: 02000000000A\n"));
        EXPECT_TRUE(logged(k.line));
        EXPECT_EQ(host.reauths.size(), k.flags & 1 ? 1u : 0u);
        if (k.keyInfo < 0) {
            EXPECT_TRUE(host.eapolKeys.empty());
            continue;
        }
        ASSERT_EQ(host.eapolKeys.size(), 1u);
        EXPECT_EQ(host.eapolKeys[0].descriptor, 2u);
        EXPECT_EQ(host.eapolKeys[0].keyInfo, k.keyInfo);
        EXPECT_EQ(host.eapolKeys[0].replay, replay++);
        EXPECT_FALSE(c.haveSNonce);
        EXPECT_TRUE(logged("4 Issuing EAPOL-Key request\n"));
    }
    // Before any keys: nothing to ask for.
    host = Host{};
    odstk::FhkmContext wpa{false, &host};
    FhkmAuthIndication(wpa, 0x2, address);
    EXPECT_TRUE(host.eapolKeys.empty());
}

}  // namespace
