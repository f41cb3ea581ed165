/*
 * Runs the peer's side of LEAP in stages. challenge answers the server's 8-byte challenge and
 * keeps that challenge, the response and the hash of the password hash. success then sends a
 * random challenge of the peer's own. answer checks the authenticator's reply against the kept
 * hash and derives the session key from all five pieces. Each stage reports to the link through
 * report, and the destructor wipes the kept secrets.
 */
#include "eap_leap.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <algorithm>

#include "mschapv2.h"

namespace odstk::eap::leap {
namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kHead = 3;  // version, unused, count
constexpr uint32_t kResultSuccess = 0x1000, kResultClientReject = 0x9000,
                   kResultServerReject = 0xA000;
enum : uintptr_t { kFailed = 3, kAuthenticating = 6, kAuthenticated = 7 };

// The link's authentication-state callback for LEAP.
void report(const Host& host, uintptr_t state, uint32_t result) {
    static const char kMethod[] = "LEAP";
    ODSTK_CB_RECORD record{};
    record.words[1] = ODSTK_CB_AUTH_STATE;
    uintptr_t* data = ODSTK_CB_DataWords(&record);
    // The state goes in data word 1 and the result in word 3; word 5 points at the method's name,
    // which is static so it outlives the callback.
    data[1] = state;
    data[3] = result;
    data[5] = reinterpret_cast<uintptr_t>(kMethod);
    if (host.callback) host.callback(record);
}

// The type data: version, unused, count, the bytes, the user name.
Bytes typeData(const uint8_t* bytes, size_t count, std::string_view user) {
    // Sized once: growing a three-byte vector trips the optimiser's bounds
    // warning.
    Bytes out(kHead + count + user.size());
    // Byte 1 stays zero from construction. The count fits a byte because only 8 or 24 is ever
    // passed.
    out[0] = kVersion;
    out[2] = static_cast<uint8_t>(count);
    std::copy(bytes, bytes + count, out.begin() + kHead);
    std::copy(user.begin(), user.end(), out.begin() + kHead + count);
    return out;
}

bool wellFormed(const uint8_t* data, size_t length, size_t count) {
    // The count byte must match exactly; the user name after the bytes is not checked.
    return data && length >= kHead + count && data[0] == kVersion && data[2] == count;
}

}  // namespace

Peer::~Peer() {
    OPENSSL_cleanse(hashHash_, sizeof hashHash_);
    OPENSSL_cleanse(response_, sizeof response_);
}

Peer::Step Peer::challenge(const Host& host, const uint8_t* data, size_t length) {
    if (!wellFormed(data, length, kChallenge)) return {false, {}, "EAP-Request/LEAP malformed"};
    memcpy(serverChallenge_, data + kHead, kChallenge);
    uint8_t hash[16];
    const bool ok = mschapv2::ntPasswordHash(host.password, hash) &&
                    mschapv2::hashNtPasswordHash(hash, hashHash_) &&
                    mschapv2::challengeResponse(serverChallenge_, hash, response_);
    // The plain NT hash is needed only for the response and the hash of the hash, so it is wiped
    // at once.
    OPENSSL_cleanse(hash, sizeof hash);
    if (!ok) return {false, {}, "LEAP: no MD4 or DES"};
    stage_ = Stage::Responded;
    report(host, kAuthenticating, 0);
    return {true, typeData(response_, kResponse, host.user), "EAP-Response/LEAP"};
}

Peer::Step Peer::success(const Host& host) {
    // Aborts rather than send a predictable challenge.
    if (RAND_bytes(ownChallenge_, sizeof ownChallenge_) != 1) abort();  // no entropy: no safety
    stage_ = Stage::Challenging;
    report(host, kAuthenticated, kResultSuccess);
    return {true, typeData(ownChallenge_, kChallenge, host.user),
            "EAP-Success, EAP-Request/LEAP to the authenticator"};
}

std::string Peer::failure(const Host& host) {
    stage_ = Stage::Done;
    report(host, kFailed, kResultServerReject);
    return "EAP-Failure";
}

Peer::Step Peer::answer(const Host& host, const uint8_t* data, size_t length, SecretBytes& pmk) {
    if (!wellFormed(data, length, kResponse)) return {false, {}, "EAP-Response/LEAP malformed"};
    // Done whether or not the answer checks, so challenging() turns false and a repeated answer
    // finds no stage to continue.
    stage_ = Stage::Done;
    const uint8_t* theirs = data + kHead;
    uint8_t expected[kResponse];
    const bool right = mschapv2::challengeResponse(ownChallenge_, hashHash_, expected) &&
                       CRYPTO_memcmp(expected, theirs, kResponse) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    if (!right) {
        report(host, kFailed, kResultClientReject);
        return {false, {}, "EAP-Response/LEAP: the authenticator's answer is wrong"};
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t key[EVP_MAX_MD_SIZE] = {};  // its first 32 bytes become the PMK
    static_assert(EVP_MAX_MD_SIZE >= 2 * kKey);
    unsigned n = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, hashHash_, sizeof hashHash_) == 1 &&
                    EVP_DigestUpdate(ctx, ownChallenge_, kChallenge) == 1 &&
                    EVP_DigestUpdate(ctx, theirs, kResponse) == 1 &&
                    EVP_DigestUpdate(ctx, serverChallenge_, kChallenge) == 1 &&
                    EVP_DigestUpdate(ctx, response_, kResponse) == 1 &&
                    EVP_DigestFinal_ex(ctx, key, &n) == 1 && n == kKey;
    EVP_MD_CTX_free(ctx);
    if (ok) pmk.assign(key, 2 * kKey);
    OPENSSL_cleanse(key, sizeof key);
    // Nothing is sent after the authenticator's answer. When the digest fails, pmk is left
    // unchanged.
    return {false, {}, "EAP-Response/LEAP: the authenticator is verified"};
}

}  // namespace odstk::eap::leap
