/*
 * Builds the engine's primitives on one private OpenSSL library context that is loaded once per
 * process: loadCryptoLib fetches the ciphers, digests and HMAC into the CryptoLib that cryptoLib()
 * caches, and every later function draws on it. Hmac wraps an EVP_MAC context that setKey keys
 * once; reset() re-initialises it with the same key, so callers such as pHashXor and tls_fast_tprf
 * run reset, update and final in that order for each block. tls1Prf zeroes its output and XORs the
 * MD5 and SHA-1 P_hash streams into it. The MODP primes are turned from OpenSSL's BIGNUM getters
 * into big-endian bytes once, on first use.
 */
#include "crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstring>

namespace wltls {

namespace {

// If the context cannot be created, every member stays null, so callers see missing algorithms
// rather than a crash.
CryptoLib loadCryptoLib() {
    CryptoLib lib;
    lib.ctx = OSSL_LIB_CTX_new();
    if (lib.ctx == nullptr) return lib;
    // Providers stay loaded for the life of the process, like the context.
    OSSL_PROVIDER_load(lib.ctx, "default");
    // The load results are not checked; when a provider is absent, the fetches that need it below
    // return null.
    OSSL_PROVIDER_load(lib.ctx, "legacy");
    lib.rc4 = EVP_CIPHER_fetch(lib.ctx, "RC4", nullptr);
    lib.aes128cbc = EVP_CIPHER_fetch(lib.ctx, "AES-128-CBC", nullptr);
    lib.descbc = EVP_CIPHER_fetch(lib.ctx, "DES-CBC", nullptr);
    lib.des3cbc = EVP_CIPHER_fetch(lib.ctx, "DES-EDE3-CBC", nullptr);
    lib.md5 = EVP_MD_fetch(lib.ctx, "MD5", nullptr);
    lib.sha1 = EVP_MD_fetch(lib.ctx, "SHA1", nullptr);
    lib.hmac = EVP_MAC_fetch(lib.ctx, "HMAC", nullptr);
    return lib;
}

struct Primes {
    Bytes p768, p1024, p1536, p2048;
};

// The getter is called with nullptr so it allocates a new BIGNUM, which is written big-endian at
// its minimal length; for example, the 2048-bit prime gives 256 bytes.
Bytes bnBytes(BIGNUM* (*get)(BIGNUM*)) {
    Bn bn(get(nullptr));
    Bytes out(BN_num_bytes(bn.get()));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

// A function-local static: it is built on first use and then shared for the life of the process.
const Primes& primes() {
    static const Primes p{bnBytes(BN_get_rfc2409_prime_768), bnBytes(BN_get_rfc2409_prime_1024),
                          bnBytes(BN_get_rfc3526_prime_1536), bnBytes(BN_get_rfc3526_prime_2048)};
    return p;
}

// P_hash of RFC 2246: HMAC(secret, A(i) + seed) with A(i) = HMAC(secret,
// A(i-1)), XORed into out.
bool pHashXor(const EVP_MD* md, ByteView secret, ByteView seed, uint8_t* out, size_t outLen) {
    Hmac h(md, secret);
    uint8_t a[EVP_MAX_MD_SIZE];
    uint8_t block[EVP_MAX_MD_SIZE];
    const size_t n = h.size();
    // A(1) = HMAC(secret, seed); a failed setKey leaves size() at 0, which is rejected here.
    if (n == 0 || !h.update(seed) || !h.final(a)) return false;
    // Each round yields n bytes, and the inner bound cuts the last one: with MD5 (n = 16), 48
    // bytes take 3 rounds, and 12 bytes take one round with 4 bytes unused.
    for (size_t done = 0; done < outLen; done += n) {
        if (!h.reset() || !h.update({a, n}) || !h.update(seed) || !h.final(block)) return false;
        for (size_t i = 0; i < n && done + i < outLen; ++i) out[done + i] ^= block[i];
        // A(i+1) = HMAC(A(i)) is computed after the block, so the next round uses it.
        if (!h.reset() || !h.update({a, n}) || !h.final(a)) return false;
    }
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(block, sizeof block);
    return true;
}

}  // namespace

const CryptoLib& cryptoLib() {
    static const CryptoLib lib = loadCryptoLib();
    return lib;
}

Hmac::~Hmac() {
    EVP_MAC_CTX_free(ctx_);
}

// The old context is freed first, and size_ drops to 0, so a failed setKey leaves size() at 0 for
// callers to check.
bool Hmac::setKey(const EVP_MD* md, ByteView key) {
    EVP_MAC_CTX_free(ctx_);
    size_ = 0;
    ctx_ = cryptoLib().hmac ? EVP_MAC_CTX_new(cryptoLib().hmac) : nullptr;
    if (ctx_ == nullptr || md == nullptr) return false;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
                           OSSL_PARAM_construct_end()};
    // An empty key still needs a non-null pointer to count as set.
    static const uint8_t kNone = 0;
    if (!EVP_MAC_init(ctx_, key.empty() ? &kNone : key.data(), key.size(), params)) return false;
    size_ = EVP_MAC_CTX_get_mac_size(ctx_);
    return true;
}

// Re-initialising with a null key keeps the key that setKey gave, starting a new message.
bool Hmac::reset() {
    return ctx_ && EVP_MAC_init(ctx_, nullptr, 0, nullptr);
}

bool Hmac::update(ByteView data) {
    return ctx_ && (data.empty() || EVP_MAC_update(ctx_, data.data(), data.size()));
}

// Fails unless exactly size_ bytes were written.
bool Hmac::final(uint8_t* out) {
    size_t len = 0;
    return ctx_ && EVP_MAC_final(ctx_, out, &len, size_) && len == size_;
}

bool tls1Prf(ByteView secret, std::string_view label, ByteView seed, uint8_t* out, size_t outLen) {
    const CryptoLib& lib = cryptoLib();
    Bytes labelSeed(label.begin(), label.end());
    labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
    // The secret is split with a shared middle byte when its length is odd: 48 bytes give halves
    // 0..23 and 24..47, while 47 bytes give 0..23 and 23..46.
    const size_t half = (secret.size() + 1) / 2;
    // The output is zeroed because both P_hash passes XOR into it.
    std::memset(out, 0, outLen);
    return pHashXor(lib.md5, secret.first(half), labelSeed, out, outLen) &&
           pHashXor(lib.sha1, secret.last(half), labelSeed, out, outLen);
}

Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

ByteView modpPrime(int bits) {
    switch (bits) {
        case 768:
            return primes().p768;
        case 1024:
            return primes().p1024;
        case 1536:
            return primes().p1536;
        case 2048:
            return primes().p2048;
        default:
            return {};
    }
}

void cleanse(Bytes& b) {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

int tls_fast_tprf(const uint8_t* key, size_t keyLen, const char* label, const uint8_t* seed,
                  size_t seedLen, uint8_t* out, size_t outLen) {
    // The 255 * 20 cap (5100 bytes) holds because the counter is one byte and each SHA-1 block
    // gives 20 bytes.
    if ((key == nullptr && keyLen > 0) || label == nullptr || (seed == nullptr && seedLen > 0) ||
        (out == nullptr && outLen > 0) || outLen > 255 * 20)  // the counter is one byte
        return -1;
    Hmac h(cryptoLib().sha1, {key, keyLen});
    if (h.size() != 20) return -1;
    Bytes s(label, label + std::strlen(label) + 1);  // the label and its 0 byte
    if (seedLen > 0) s.insert(s.end(), seed, seed + seedLen);
    // outLen is at most 5100, so it fits the two length bytes.
    const uint8_t lengthBytes[2] = {uint8_t(outLen >> 8), uint8_t(outLen)};
    uint8_t t[20];
    size_t done = 0;
    // For example, outLen 72 runs i = 1 to 4, and the fourth block gives only 12 bytes.
    for (unsigned i = 1; done < outLen; ++i) {
        const uint8_t counter = uint8_t(i);
        if (!h.reset() || (i > 1 && !h.update({t, 20})) || !h.update(s) || !h.update(lengthBytes) ||
            !h.update({&counter, 1}) || !h.final(t))
            return -1;
        const size_t n = std::min<size_t>(20, outLen - done);
        std::memcpy(out + done, t, n);
        done += n;
    }
    OPENSSL_cleanse(t, sizeof t);
    return 0;
}

}  // namespace wltls
