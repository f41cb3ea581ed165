/*
 * Answers a tunnel's inner EAP requests one whole packet at a time. answer checks the EAP header
 * and replies to Identity and Notification itself. Any other type it may not run gets a Nak naming
 * the allowed methods; the rest gets a GTC or MS-CHAPv2 response. MS-CHAPv2 keeps state across two
 * calls: the Challenge request stores the expected authenticator response and a pending key, and
 * only a matching Success request moves that key into sessionKey_ and sets succeeded_.
 * useChallenges has to come before the Challenge request for the tunnel's challenges to replace
 * the server's and a random one.
 */
#include "eap_inner.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <string.h>

#include "mschapv2.h"

namespace odstk::eap::inner {
namespace {

enum : uint8_t { kEapRequest = 1, kEapResponse = 2 };
enum : uint8_t { kChallenge = 1, kMsResponse = 2, kMsSuccess = 3, kMsFailure = 4 };
constexpr size_t kChallengeSize = 16, kNtResponseSize = 24, kValueSize = 49;

void put16(Bytes& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Always an EAP-Response. The length field counts the 5-byte header plus the data, e.g. 4 data
// bytes give 9 in bytes 2 and 3.
Bytes eapPacket(uint8_t id, uint8_t type, const uint8_t* data, size_t length) {
    Bytes p(5 + length);
    p[0] = kEapResponse;
    p[1] = id;
    p[2] = static_cast<uint8_t>((5 + length) >> 8);
    p[3] = static_cast<uint8_t>(5 + length);
    p[4] = type;
    if (length) memcpy(p.data() + 5, data, length);
    return p;
}

}  // namespace

void Method::useChallenges(const uint8_t both[32]) {
    challenges_.assign(both, 2 * kChallengeSize);
}

// The key is copied out and the member wiped, so a second call does not hand out the same key
// again.
SecretBytes Method::takeSessionKey() {
    SecretBytes k = sessionKey_;
    sessionKey_.wipe();
    return k;
}

bool Method::allows(const Credentials& c, uint8_t method) const {
    // With the tunnel's challenges (anonymous provisioning) MS-CHAPv2 runs
    // alone; otherwise the identity's list decides.
    if (!challenges_.empty()) return method == kMschapv2;
    // A type other than GTC or MS-CHAPv2 is refused; with no list given both pass.
    if (method != kGtc && method != kMschapv2) return false;
    if (c.methods == nullptr) return true;
    for (uint32_t m : *c.methods)
        if (m == method) return true;
    return false;
}

Bytes Method::answer(const Credentials& c, const uint8_t* p, size_t length, std::string& log) {
    if (length < 5) return {};
    // The EAP length field decides the packet's end, and bytes beyond it are ignored. A length
    // below the header or above the buffer, or a code other than Request, makes the request
    // unanswerable.
    const size_t n = static_cast<size_t>(p[2] << 8 | p[3]);
    if (n < 5 || n > length || p[0] != kEapRequest) return {};
    const uint8_t id = p[1], type = p[4];
    const uint8_t* data = p + 5;
    const size_t dataLength = n - 5;
    if (type == kIdentity) {
        log += " inner Identity";
        return eapPacket(id, kIdentity, reinterpret_cast<const uint8_t*>(c.user.data()),
                         c.user.size());
    }
    if (type == kNotification) return eapPacket(id, kNotification, nullptr, 0);
    if (!allows(c, type)) {
        // The Nak lists, in the order GTC then MS-CHAPv2, each method allows accepts: a list
        // holding only 26 gives Nak data {26}. With neither allowed, a single 0 says there is no
        // alternative.
        Bytes wanted;
        for (uint8_t m : {kGtc, kMschapv2})
            if (allows(c, m)) wanted.push_back(m);
        if (wanted.empty()) wanted.push_back(0);
        log += " inner Nak " + std::to_string(type) + " ->";
        for (uint8_t m : wanted) log += " " + std::to_string(m);
        return eapPacket(id, kNak, wanted.data(), wanted.size());
    }
    if (type == kGtc) {
        // Inside EAP-FAST the server's challenge carries a prefix and wants
        // the user's name with the password; elsewhere the password alone.
        static constexpr char kChallengePrefix[] = "CHALLENGE=", kResponsePrefix[] = "RESPONSE=";
        const size_t prefix = strlen(kChallengePrefix), answer = strlen(kResponsePrefix);
        const bool named = dataLength >= prefix && memcmp(data, kChallengePrefix, prefix) == 0;
        // Sized once: growing a small vector trips the optimiser's bounds
        // warnings.
        SecretBytes text((named ? answer + c.user.size() + 1 : 0) + c.password.size());
        uint8_t* at = text.data();
        if (named) {
            memcpy(at, kResponsePrefix, answer);
            if (!c.user.empty()) memcpy(at + answer, c.user.data(), c.user.size());
            at += answer + c.user.size() + 1;  // and the zero byte
        }
        if (!c.password.empty()) memcpy(at, c.password.data(), c.password.size());
        // GTC counts as finished once the password is sent, without waiting for the server's
        // verdict.
        sessionKey_ = SecretBytes(32);  // GTC makes no key
        succeeded_ = true;
        log += " inner GTC";
        // The caller wipes the response once sent.
        return eapPacket(id, kGtc, text.data(), text.size());
    }
    Bytes data26 = mschapv2(c, data, dataLength, log);
    if (data26.empty()) return {};
    return eapPacket(id, kMschapv2, data26.data(), data26.size());
}

Bytes Method::mschapv2(const Credentials& c, const uint8_t* data, size_t length, std::string& log) {
    if (length < 4) return {};
    const uint8_t op = data[0], msId = data[1];
    if (op == kChallenge) {
        // A Challenge carries op, id, a 2-byte length, a value size of 16 and the challenge, so it
        // needs at least 21 bytes.
        if (length < 5 + kChallengeSize || data[4] != kChallengeSize) return {};
        uint8_t auth[kChallengeSize], peer[kChallengeSize];
        if (!challenges_.empty()) {
            memcpy(auth, challenges_.data(), kChallengeSize);
            memcpy(peer, challenges_.data() + kChallengeSize, kChallengeSize);
        } else {
            memcpy(auth, data + 5, kChallengeSize);
            if (RAND_bytes(peer, sizeof peer) != 1) return {};
        }
        mschapv2::Result m = mschapv2::respond(c.user, c.password, auth, peer);
        if (!m.ok) return {};
        expectedAuthenticator_ = m.authenticatorResponse;
        pendingKey_ = m.sessionKey;
        Bytes r{kMsResponse, msId};
        // The MS-length counts op-code through name: 4 + 1 + 49 + the name, e.g. 57 for "bob". The
        // value is the peer challenge, 8 zero bytes, the 24-byte NT-Response and the flags.
        put16(r, 4 + 1 + kValueSize + c.user.size());
        r.push_back(kValueSize);
        r.insert(r.end(), peer, peer + kChallengeSize);
        r.insert(r.end(), 8, 0);
        r.insert(r.end(), m.ntResponse, m.ntResponse + kNtResponseSize);
        r.push_back(0);  // flags
        r.insert(r.end(), c.user.begin(), c.user.end());
        log += " inner MSCHAPv2 response";
        return r;
    }
    if (op == kMsSuccess) {
        // An empty expected string means no Challenge was answered, so a Success arriving first is
        // refused. The string is compared in constant time before the pending key is promoted.
        const size_t want = expectedAuthenticator_.size();
        if (want == 0 || length < 4 + want ||
            CRYPTO_memcmp(data + 4, expectedAuthenticator_.data(), want) != 0) {
            log += " inner MSCHAPv2 authenticator wrong";
            return {};
        }
        sessionKey_ = pendingKey_;
        pendingKey_.wipe();
        expectedAuthenticator_.clear();
        succeeded_ = true;
        log += " inner MSCHAPv2 success";
        return {kMsSuccess};
    }
    if (op == kMsFailure) {
        log += " inner MSCHAPv2 failure";
        // The failure is acknowledged, but succeeded_ stays false and no key is made.
        return {kMsFailure};
    }
    // Any other op-code, or a response that failed to build, leaves the request unanswered.
    return {};
}

}  // namespace odstk::eap::inner
