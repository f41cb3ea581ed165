// LEAP's peer against MS-CHAP's published numbers: the NT password hash and
// challenge response of RFC 2433 appendix B, and RFC 2759's 9.2 (whose
// 8-byte Challenge, given to the peer as a LEAP server's challenge, must
// draw its NT-Response); then the conversation's endings through the EAP
// core, as the link sees them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "../eap.h"
#include "../mschapv2.h"

namespace {

using odstk::Bytes;

Bytes unhex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

std::string hex(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
    return s;
}

TEST(LeapMsChap, Rfc2433AndRfc2759Vectors) {
    uint8_t hash[16], hashHash[16], response[24];
    ASSERT_TRUE(odstk::mschapv2::ntPasswordHash("MyPw", hash));
    EXPECT_EQ("FC156AF7EDCD6C0EDDE3337D427F4EAC", hex(hash, 16));
    ASSERT_TRUE(
        odstk::mschapv2::challengeResponse(unhex("102DB5DF085D3041").data(), hash, response));
    EXPECT_EQ("4E9D3C8F9CFD385D5BF4D3246791956CA4C351AB409A3D61", hex(response, 24));
    ASSERT_TRUE(odstk::mschapv2::ntPasswordHash("clientPass", hash));
    EXPECT_EQ("44EBBA8D5312B8D611474411F56989AE", hex(hash, 16));
    ASSERT_TRUE(odstk::mschapv2::hashNtPasswordHash(hash, hashHash));
    EXPECT_EQ("41C00C584BD2D91C4017A2A12FA59F3F", hex(hashHash, 16));
}

// RFC 2759 9.2: the password, its hash of the hash, the 8-byte challenge
// and the NT-Response to it.
const char kUser[] = "User";
const char kPassword[] = "clientPass";
const Bytes kHashHash = unhex("41C00C584BD2D91C4017A2A12FA59F3F");
const Bytes kServerChallenge = unhex("D02E4386BCE91226");
const Bytes kResponse = unhex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");

// An EAPOL frame around an EAP packet; type 0: none (Success, Failure).
Bytes eapol(uint8_t code, uint8_t id, uint8_t type = 0, const Bytes& data = {}) {
    const size_t n = 4 + (type ? 1 + data.size() : 0);
    Bytes f{1, 0, uint8_t(n >> 8), uint8_t(n), code, id, uint8_t(n >> 8), uint8_t(n)};
    if (type) f.push_back(type);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// LEAP's type data: version 1, unused, count, the bytes, the name.
Bytes leapData(const Bytes& bytes, const std::string& name) {
    Bytes d{1, 0, uint8_t(bytes.size())};
    d.insert(d.end(), bytes.begin(), bytes.end());
    d.insert(d.end(), name.begin(), name.end());
    return d;
}

struct Conversation {
    odstk::eap::Session session;
    odstk::eap::Peer peer;
    std::vector<std::string> states;  // "state result method [identity text]"

    Conversation() {
        peer.identity = kUser;
        peer.user = kUser;
        peer.password = kPassword;
        peer.methods = {odstk::eap::kLeap};
        peer.callback = [this](ODSTK_CB_RECORD& r) {
            ASSERT_EQ(uintptr_t(ODSTK_CB_AUTH_STATE), r.words[1]);
            const uintptr_t* d = ODSTK_CB_DataWords(&r);
            std::string s = std::to_string(d[1]) + " " + std::to_string(d[3]);
            if (d[5]) s += std::string(" ") + reinterpret_cast<const char*>(d[5]);
            if (d[6]) s += std::string(" \"") + reinterpret_cast<const char*>(d[6]) + "\"";
            states.push_back(s);
        };
    }
    odstk::eap::Answer take(const Bytes& frame) {
        return session.answer(peer, frame.data(), frame.size());
    }
};

TEST(LeapPeer, ConversationEndings) {
    enum class Ending { RightAnswer, WrongAnswer, Failure };
    struct Case {
        const char* name;
        Ending ending;
        std::vector<std::string> states;
    } cases[] = {
        {"the authenticator answers rightly",
         Ending::RightAnswer,
         {"5 0 \"hello\"", "6 0 LEAP", "7 4096 LEAP"}},
        {"the authenticator answers wrongly",
         Ending::WrongAnswer,
         {"5 0 \"hello\"", "6 0 LEAP", "7 4096 LEAP", "3 36864 LEAP"}},
        {"the server refuses the response",
         Ending::Failure,
         {"5 0 \"hello\"", "6 0 LEAP", "3 40960 LEAP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation t;
        odstk::eap::Answer a = t.take(eapol(1, 1, 1, Bytes{'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(eapol(2, 1, 1, Bytes(kUser, kUser + 4)), a.frame);

        // The server's challenge: RFC 2759's NT-Response, then the name.
        a = t.take(eapol(1, 2, 17, leapData(kServerChallenge, "server")));
        EXPECT_EQ(eapol(2, 2, 17, leapData(kResponse, kUser)), a.frame);
        EXPECT_TRUE(a.msk.empty());

        if (c.ending == Ending::Failure) {
            a = t.take(eapol(4, 2));
            EXPECT_TRUE(a.frame.empty());
            EXPECT_FALSE(a.success);
            EXPECT_EQ(c.states, t.states);
            continue;
        }
        // EAP-Success: a success without a key yet, and the peer's own
        // challenge as an EAP-Request with the Success's id.
        a = t.take(eapol(3, 7));
        EXPECT_TRUE(a.success);
        EXPECT_TRUE(a.keyLater);
        EXPECT_TRUE(a.msk.empty());
        ASSERT_EQ(8u + 1 + 3 + 8 + 4, a.frame.size());
        const Bytes ownChallenge(a.frame.begin() + 12, a.frame.begin() + 20);
        EXPECT_EQ(eapol(1, 7, 17, leapData(ownChallenge, kUser)), a.frame);
        // A repeated EAP-Success changes nothing.
        a = t.take(eapol(3, 7));
        EXPECT_FALSE(a.success);
        EXPECT_TRUE(a.frame.empty());

        // The authenticator's answer: the challenge under the hash of the
        // hash.
        uint8_t answer[24];
        ASSERT_TRUE(
            odstk::mschapv2::challengeResponse(ownChallenge.data(), kHashHash.data(), answer));
        if (c.ending == Ending::WrongAnswer) answer[23] ^= 1;
        a = t.take(eapol(2, 7, 17, leapData(Bytes(answer, answer + 24), "server")));
        EXPECT_TRUE(a.frame.empty());
        EXPECT_FALSE(a.success);
        if (c.ending == Ending::RightAnswer) {
            // MD5 of the hash of the hash, the peer's challenge, the
            // answer, the server's challenge and the peer's response; 16
            // zero bytes make the PMK.
            Bytes all = kHashHash;
            for (const Bytes& b :
                 {ownChallenge, Bytes(answer, answer + 24), kServerChallenge, kResponse})
                all.insert(all.end(), b.begin(), b.end());
            uint8_t key[16];
            unsigned n = 0;
            ASSERT_EQ(1, EVP_Digest(all.data(), all.size(), key, &n, EVP_md5(), nullptr));
            EXPECT_EQ(hex(key, 16) + std::string(32, '0'), hex(a.msk.data(), a.msk.size()));
        } else {
            EXPECT_TRUE(a.msk.empty());
        }
        EXPECT_EQ(c.states, t.states);
    }
}

// A malformed challenge, and one the identity does not offer LEAP for,
// draw no response of LEAP.
TEST(LeapPeer, MalformedOrUnofferedChallenge) {
    Conversation t;
    Bytes shortCount = leapData(kServerChallenge, "server");
    shortCount[2] = 7;
    Bytes badVersion = leapData(kServerChallenge, "server");
    badVersion[0] = 2;
    for (const Bytes& data : {shortCount, badVersion, Bytes{1, 0, 8, 1, 2}}) {
        odstk::eap::Answer a = t.take(eapol(1, 2, 17, data));
        EXPECT_TRUE(a.frame.empty());
    }
    EXPECT_TRUE(t.states.empty());
    t.peer.methods = {odstk::eap::kFast};
    odstk::eap::Answer a = t.take(eapol(1, 3, 17, leapData(kServerChallenge, "server")));
    EXPECT_EQ(eapol(2, 3, 3, Bytes{43}), a.frame);  // a Nak for EAP-FAST
}

}  // namespace
