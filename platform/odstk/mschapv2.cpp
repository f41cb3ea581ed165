/*
 * Computes the peer's side of MS-CHAPv2 and the two 16-byte MPPE master keys derived from it, with
 * every digest and cipher fetched through OpenSSL's EVP interface from the TLS engine's library
 * context. respond drives the whole path. It makes an 8-byte challenge by SHA-1 over both
 * challenges and the user name without its domain, then hashes the password twice with MD4. It
 * builds the 24-byte NT response from three DES blocks, then the "S=" authenticator response and
 * the 32-byte session key. Each helper reports a failed fetch or EVP step as false, and the
 * intermediate secrets are cleansed before returning whether or not the steps succeeded.
 */
#include "mschapv2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include <memory>

#include "crypto.h"

namespace odstk::mschapv2 {
namespace {

// Deleters for the smart pointers, so each fetched algorithm and cipher context is freed on every
// return path of the helpers below.
struct MdFree {
    void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// MD4 and DES come from the TLS engine's library context, the only one
// with the legacy provider loaded.
bool digest(const char* name, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
            const uint8_t* c, size_t cLen, uint8_t* out, size_t outLen) {
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(wltls::cryptoLib().ctx, name, nullptr));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t full[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // Hashes a, b and c in that order; any piece may be empty, as the MD4 callers pass nullptr
    // with length 0. The full digest goes to a local buffer and only its first outLen bytes are
    // copied out, e.g. 8 of SHA-1's 20 for the challenge. Because out is written only after
    // finalizing, out may also be one of the inputs, as respond does with d. A digest shorter than
    // outLen counts as failure and leaves out untouched.
    const bool ok = md && ctx && EVP_DigestInit_ex(ctx, md.get(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, a, aLen) == 1 && EVP_DigestUpdate(ctx, b, bLen) == 1 &&
                    EVP_DigestUpdate(ctx, c, cLen) == 1 && EVP_DigestFinal_ex(ctx, full, &n) == 1 &&
                    n >= outLen;
    EVP_MD_CTX_free(ctx);
    if (ok) memcpy(out, full, outLen);
    OPENSSL_cleanse(full, sizeof full);
    return ok;
}

// DES with a 56-bit key spread over eight bytes (parity bits unused).
bool desEncrypt(const uint8_t clear[8], const uint8_t key7[7], uint8_t out[8]) {
    // Each output byte carries the next seven key bits in its top seven bits, and DES ignores the
    // low bit. For example, seven bytes of 0xFF become 0xFF seven times and then 0xFE.
    uint8_t key[8];
    key[0] = key7[0];
    for (int i = 1; i < 7; ++i)
        key[i] = static_cast<uint8_t>(key7[i - 1] << (8 - i) | key7[i] >> i);
    key[7] = static_cast<uint8_t>(key7[6] << 1);
    std::unique_ptr<EVP_CIPHER, CipherFree> des(
        EVP_CIPHER_fetch(wltls::cryptoLib().ctx, "DES-ECB", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // Padding is off, so one exact 8-byte block yields exactly 8 bytes from the update call alone
    // and no final call is needed; n == 8 confirms it.
    const bool ok = des && ctx &&
                    EVP_EncryptInit_ex(ctx.get(), des.get(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out, &n, clear, 8) == 1 && n == 8;
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

// These texts are hashed into the authenticator response and into the master and start keys.
// strlen leaves their terminating NUL out of the hash.
constexpr char kMagic1[] = "Magic server to client signing constant";
constexpr char kMagic2[] = "Pad to make it do more than one iteration";
constexpr char kMasterMagic[] = "This is the MPPE Master Key";
constexpr char kSendMagic[] =
    "On the client side, this is the send key; on the server side, it is the receive key.";
constexpr char kReceiveMagic[] =
    "On the client side, this is the receive key; on the server side, it is the send key.";

const uint8_t* bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// GetAsymmetricStartKey with a 16-byte key.
bool startKey(const uint8_t master[16], const char* magic, uint8_t out[16]) {
    // head is the master key followed by 40 zero bytes. The start key is the first 16 bytes of
    // SHA-1 over head, the magic text and 40 bytes of 0xF2.
    static const uint8_t pad1[40] = {};
    uint8_t pad2[40];
    memset(pad2, 0xF2, sizeof pad2);
    uint8_t head[16 + 40];
    memcpy(head, master, 16);
    memcpy(head + 16, pad1, 40);
    const bool ok =
        digest("SHA1", head, sizeof head, bytes(magic), strlen(magic), pad2, sizeof pad2, out, 16);
    OPENSSL_cleanse(head, sizeof head);
    return ok;
}

}  // namespace

std::string_view userWithoutDomain(std::string_view user) {
    const size_t slash = user.rfind('\\');
    return slash == std::string_view::npos ? user : user.substr(slash + 1);
}

bool ntPasswordHash(std::string_view password, uint8_t out[16]) {
    // The password as UTF-16LE: the handset's passwords are ASCII or Latin-1.
    SecretBytes unicode(password.size() * 2);
    // Only the even bytes are written, the low byte of each UTF-16LE unit. A char byte above 0x7F
    // keeps its value, which matches Latin-1's code point for it.
    for (size_t i = 0; i < password.size(); ++i) unicode[2 * i] = static_cast<uint8_t>(password[i]);
    return digest("MD4", unicode.data(), unicode.size(), nullptr, 0, nullptr, 0, out, 16);
}

bool hashNtPasswordHash(const uint8_t hash[16], uint8_t out[16]) {
    return digest("MD4", hash, 16, nullptr, 0, nullptr, 0, out, 16);
}

bool challengeResponse(const uint8_t challenge[8], const uint8_t hash[16], uint8_t out[24]) {
    // The 16-byte hash plus five zero bytes gives three 7-byte DES keys at offsets 0, 7 and 14.
    // Each key encrypts the same challenge into its own third of out, and the loop stops at the
    // first failure.
    uint8_t padded[21] = {};
    memcpy(padded, hash, 16);
    bool ok = true;
    for (int i = 0; ok && i < 3; ++i) ok = desEncrypt(challenge, padded + 7 * i, out + 8 * i);
    OPENSSL_cleanse(padded, sizeof padded);
    return ok;
}

Result respond(std::string_view user, std::string_view password, const uint8_t authChallenge[16],
               const uint8_t peerChallenge[16]) {
    Result r;
    const std::string_view name = userWithoutDomain(user);
    uint8_t challenge[8];
    // When the challenge hash fails, r goes back with ok false and no NT response.
    if (!digest("SHA1", peerChallenge, 16, authChallenge, 16, bytes(name.data()), name.size(),
                challenge, 8))
        return r;
    uint8_t hash[16], hashHash[16];
    bool ok = ntPasswordHash(password, hash) && hashNtPasswordHash(hash, hashHash) &&
              challengeResponse(challenge, hash, r.ntResponse);
    uint8_t d[20], master[16];
    // The authenticator response is SHA-1 over the hash of the hash, the NT response and the first
    // magic. That 20-byte digest is then hashed again with the challenge and the second magic,
    // reusing d as both input and output. The master key is the first 16 bytes of SHA-1 over the
    // hash of the hash, the NT response and the master magic.
    ok = ok &&
         digest("SHA1", hashHash, 16, r.ntResponse, 24, bytes(kMagic1), strlen(kMagic1), d, 20) &&
         digest("SHA1", d, 20, challenge, 8, bytes(kMagic2), strlen(kMagic2), d, 20) &&
         digest("SHA1", hashHash, 16, r.ntResponse, 24, bytes(kMasterMagic), strlen(kMasterMagic),
                master, 16);
    if (ok) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        r.authenticatorResponse = "S=";
        // Each of the 20 bytes gives two upper-case digits, high nibble first, so 0x3A becomes
        // "3A", making 40 digits after "S=".
        for (uint8_t b : d) {
            r.authenticatorResponse += kHex[b >> 4];
            r.authenticatorResponse += kHex[b & 15];
        }
        r.sessionKey.resize(32);
        // The receive key fills the first 16 bytes and the send key the last 16.
        ok = startKey(master, kReceiveMagic, r.sessionKey.data()) &&
             startKey(master, kSendMagic, r.sessionKey.data() + 16);
    }
    OPENSSL_cleanse(hash, sizeof hash);
    OPENSSL_cleanse(hashHash, sizeof hashHash);
    OPENSSL_cleanse(master, sizeof master);
    OPENSSL_cleanse(d, sizeof d);
    // After any failure the session key is wiped, so a caller that ignores ok holds no partial
    // key. The authenticator response may still hold text when only the start keys failed.
    if (!ok) r.sessionKey.wipe();
    r.ok = ok;
    return r;
}

}  // namespace odstk::mschapv2
