// The engine's primitives over libcrypto: a private library context (with the
// legacy provider for RC4 and DES), HMAC, the TLS 1.0 PRF, the EAP-FAST T-PRF
// and the published MODP group primes.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace wltls {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Everything the engine fetches, from one library context of its own: the
// legacy provider is loaded there only, so the process's default context
// never offers RC4 or DES.  A cipher the providers lack stays null and its
// suites fail closed.
struct CryptoLib {
    OSSL_LIB_CTX* ctx = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    EVP_CIPHER* aes128cbc = nullptr;
    EVP_CIPHER* descbc = nullptr;
    EVP_CIPHER* des3cbc = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_MD* sha1 = nullptr;
    EVP_MAC* hmac = nullptr;
};
const CryptoLib& cryptoLib();

// An HMAC whose key is set once; reset() starts the next message with it.
class Hmac {
  public:
    Hmac() = default;
    Hmac(const EVP_MD* md, ByteView key) { setKey(md, key); }
    ~Hmac();
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    bool setKey(const EVP_MD* md, ByteView key);
    bool reset();
    bool update(ByteView data);
    // Writes size() bytes.
    bool final(uint8_t* out);
    size_t size() const { return size_; }

  private:
    EVP_MAC_CTX* ctx_ = nullptr;
    size_t size_ = 0;
};

// The TLS 1.0 PRF: P_MD5 over the first half of the secret XOR P_SHA-1 over
// the second (the halves share the middle byte of an odd-length secret).
bool tls1Prf(ByteView secret, std::string_view label, ByteView seed, uint8_t* out, size_t outLen);

// The two halves of a TLS random pair as one seed.
Bytes concat(ByteView a, ByteView b);

// The built-in MODP group primes (generator 2) by their bit size: 768 and
// 1024 (Oakley groups 1 and 2), 1536 and 2048 (groups 5 and 14); empty for
// any other size.
ByteView modpPrime(int bits);

// Owner of a BIGNUM that holds secrets: cleared on free.
struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using SecretBn = std::unique_ptr<BIGNUM, BnClearFree>;
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Wipes a byte vector that held a secret.
void cleanse(Bytes& b);

// The T-PRF (declared in wltls.h too): S = label, 0, seed; T1 = HMAC(key, S,
// L, 1), Ti = HMAC(key, Ti-1, S, L, i), L the output length (2 bytes, big
// endian); the output is T1 T2 ... cut to outLen.  Returns 0, or -1 when the
// arguments are unusable.
int tls_fast_tprf(const uint8_t* key, size_t keyLen, const char* label, const uint8_t* seed,
                  size_t seedLen, uint8_t* out, size_t outLen);

}  // namespace wltls
