// The external-key provider: key management, signature and asymmetric
// cipher for keys that hold public values only.  Each private operation
// calls the private-key callback of the connection libssl runs for
// (ExternalKeyScope).  Nothing secret enters or leaves this file except
// through the callback: the keys have no export, and a failed RSA decryption
// is replaced by random bytes so that it fails at Finished like a wrong key.
#include "extkey.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "conn.h"

namespace wltls {
namespace {

// Registered as a built-in provider and loaded under this name in externalKeyLibCtx; every
// algorithm entry carries kProperties, and externalKeyFor creates its keys with the same query, so
// only that fetch reaches this provider.
constexpr char kProviderName[] = "wltls-extkey";
constexpr char kProperties[] = "provider=wltls-extkey";
// Each entry is a colon-separated list of names, here a name, an alias and the OID, that this
// provider's key management, signature and cipher all answer to.
constexpr char kRsaNames[] = "RSA:rsaEncryption:1.2.840.113549.1.1.1";
constexpr char kDsaNames[] = "DSA:dsaEncryption:1.2.840.10040.4.1";
// The RSA premaster length: decrypt writes exactly this many bytes whatever happens, and
// ownKeyDecrypt succeeds only when it gets exactly this many.
constexpr size_t kPremaster = 48;

// Provider functions receive no SSL, so they read the connection from here; ExternalKeyScope sets
// it. Outside a scope it is null: signDigest then fails, and decrypt answers random bytes.
thread_local SSL* current = nullptr;

// ---- keys ----

struct Key {
    // The type decides which group of values below is used; the other group stays empty.
    int type;         // EVP_PKEY_RSA or EVP_PKEY_DSA
    Bn n, e;          // RSA
    Bn p, q, g, pub;  // DSA

    // Modulus size for RSA, p size for DSA; 0 while the value is not imported yet.
    int bits() const { return type == EVP_PKEY_RSA ? bnBits(n) : bnBits(p); }
    // A signature or decryption result at most.
    size_t maxSize() const {
        // RSA: the modulus length, e.g. 256 for a 2048-bit key. DSA with a 160-bit q: 2*(20+3)+3 =
        // 49 bytes.
        if (type == EVP_PKEY_RSA) return size_t(bnBytes(n));
        // DER SEQUENCE of two INTEGERs of up to q's size, each with a sign byte.
        return 2 * (size_t(bnBytes(q)) + 3) + 3;
    }
    // This is what keyHas tests for a public-key selection: RSA needs both n and e, DSA only pub.
    bool hasPublic() const { return type == EVP_PKEY_RSA ? n && e : bool(pub); }
    // RSA has no domain parameters to hold, so it always passes.
    bool hasParameters() const { return type == EVP_PKEY_RSA || (p && q && g); }

    // A null Bn reads as 0 instead of being dereferenced.
    static int bnBits(const Bn& b) { return b ? BN_num_bits(b.get()) : 0; }
    static int bnBytes(const Bn& b) { return b ? BN_num_bytes(b.get()) : 0; }
};

// Two absent values do not match, so a key with a value missing never matches another key.
bool sameBn(const Bn& a, const Bn& b) {
    return a && b && BN_cmp(a.get(), b.get()) == 0;
}

// False when the parameter is absent or unreadable, leaving *out as it was; on success *out takes
// ownership of a new BIGNUM and frees any old one.
bool readBn(const OSSL_PARAM params[], const char* name, Bn* out) {
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, name);
    if (p == nullptr) return false;
    BIGNUM* bn = nullptr;
    if (!OSSL_PARAM_get_BN(p, &bn)) return false;
    out->reset(bn);
    return true;
}

// Every value starts empty; keyImport fills them.
void* rsaNew(void*) {
    return new Key{EVP_PKEY_RSA, {}, {}, {}, {}, {}, {}};
}
void* dsaNew(void*) {
    return new Key{EVP_PKEY_DSA, {}, {}, {}, {}, {}, {}};
}
void keyFree(void* k) {
    delete static_cast<Key*>(k);
}

// The private half is the callback's: a key stands for it.
int keyHas(const void* k, int selection) {
    // Only the public and domain-parameter bits are tested; a selection of the private key alone
    // succeeds. A null key has nothing.
    const auto* key = static_cast<const Key*>(k);
    if (key == nullptr) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) && !key->hasPublic()) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) && !key->hasParameters()) return 0;
    return 1;
}

// Types must agree first. DSA compares p, q and g when parameters are selected; RSA has none to
// compare.
int keyMatch(const void* a, const void* b, int selection) {
    const auto* x = static_cast<const Key*>(a);
    const auto* y = static_cast<const Key*>(b);
    if (x->type != y->type) return 0;
    if (x->type == EVP_PKEY_DSA && (selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) &&
        !(sameBn(x->p, y->p) && sameBn(x->q, y->q) && sameBn(x->g, y->g)))
        return 0;
    // The keypair selection holds both the public and the private bit, so either one leads to
    // comparing public values only.
    if (selection & OSSL_KEYMGMT_SELECT_KEYPAIR) {
        if (x->type == EVP_PKEY_RSA) return sameBn(x->n, y->n) && sameBn(x->e, y->e);
        return sameBn(x->pub, y->pub);
    }
    return 1;
}

// Takes the public values only; a private value offered is left alone.
int keyImport(void* k, int selection, const OSSL_PARAM params[]) {
    // RSA needs both n and e for any keypair selection, and a missing one fails the import; a
    // selection of domain parameters alone succeeds with nothing read.
    auto* key = static_cast<Key*>(k);
    if (key->type == EVP_PKEY_RSA) {
        if (selection & OSSL_KEYMGMT_SELECT_KEYPAIR)
            return readBn(params, OSSL_PKEY_PARAM_RSA_N, &key->n) &&
                   readBn(params, OSSL_PKEY_PARAM_RSA_E, &key->e);
        return 1;
    }
    // For DSA the parameters are read before the public value, and all three must be present.
    if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) &&
        !(readBn(params, OSSL_PKEY_PARAM_FFC_P, &key->p) &&
          readBn(params, OSSL_PKEY_PARAM_FFC_Q, &key->q) &&
          readBn(params, OSSL_PKEY_PARAM_FFC_G, &key->g)))
        return 0;
    if (selection & OSSL_KEYMGMT_SELECT_KEYPAIR)
        return readBn(params, OSSL_PKEY_PARAM_PUB_KEY, &key->pub);
    return 1;
}

// Lists just what keyImport reads; no private value appears.
const OSSL_PARAM* rsaImportTypes(int) {
    static const OSSL_PARAM types[] = {OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
                                       OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
                                       OSSL_PARAM_END};
    return types;
}

const OSSL_PARAM* dsaImportTypes(int) {
    static const OSSL_PARAM types[] = {OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_P, nullptr, 0),
                                       OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_Q, nullptr, 0),
                                       OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_G, nullptr, 0),
                                       OSSL_PARAM_BN(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
                                       OSSL_PARAM_END};
    return types;
}

// Fills only the parameters the caller located, so a request for none of them succeeds untouched.
int keyGetParams(void* k, OSSL_PARAM params[]) {
    const auto* key = static_cast<const Key*>(k);
    OSSL_PARAM* p;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) &&
        !OSSL_PARAM_set_int(p, key->bits()))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS))) {
        // BN_security_bits takes -1 for RSA, which has no subgroup; DSA passes q's size. A
        // 2048-bit RSA key gives 112.
        const int bits = key->type == EVP_PKEY_RSA
                             ? BN_security_bits(key->bits(), -1)
                             : BN_security_bits(key->bits(), Key::bnBits(key->q));
        if (!OSSL_PARAM_set_int(p, bits)) return 0;
    }
    // The same bound signFinal reports when asked for a signature's size.
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) &&
        !OSSL_PARAM_set_int(p, int(key->maxSize())))
        return 0;
    return 1;
}

// Exactly the three values keyGetParams answers.
const OSSL_PARAM* keyGettableParams(void*) {
    static const OSSL_PARAM types[] = {OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
                                       OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
                                       OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
                                       OSSL_PARAM_END};
    return types;
}

// The same name for every operation, so signatures and decryptions on these keys are fetched under
// the key's own algorithm name.
const char* rsaOperationName(int) {
    return "RSA";
}
const char* dsaOperationName(int) {
    return "DSA";
}

// ---- the callback ----

// Hands one operation to the context's callback: the long form when asked
// for and set (or when it is the only one), else the short form over all of
// data.  True when it wrote outLen bytes.
bool callKey(SSL* s, int algorithm, ByteView data, size_t digestLen, bool preferLong, uint8_t* out,
             size_t cap, size_t* outLen) {
    // The long form gets the certificate's public key and data split at digestLen: the first part,
    // then the rest. With digestLen equal to data.size(), the second part is empty.
    const SSL_CTX* c = s->ctx;
    size_t n = 0;
    int r = 1;
    // The long form is used when it is set and either preferred or the only one; otherwise the
    // short form gets all of data with its argument.
    if (c->keyCallbackEx != nullptr && (preferLong || c->keyCallback == nullptr)) {
        r = c->keyCallbackEx(s, algorithm, X509_get0_pubkey(c->certificate), data.data(), digestLen,
                             data.data() + digestLen, data.size() - digestLen, out, cap, &n);
    } else if (c->keyCallback != nullptr) {
        r = c->keyCallback(algorithm, data.data(), data.size(), out, cap, &n, c->keyCallbackArg);
    }
    // A nonzero result is failure, as is a claimed length beyond cap. When neither callback is
    // set, r stays 1 and the call fails.
    if (r != 0 || n > cap) return false;
    *outLen = n;
    return true;
}

// A signature over a digest: the server's key exchange (the digest alone) or
// the client's CertificateVerify (the digest, then the recorded messages).
bool signDigest(const Key& key, ByteView digest, uint8_t* out, size_t cap, size_t* outLen) {
    // Without a connection in scope there is no callback to ask.
    SSL* s = current;
    if (s == nullptr) return false;
    // The client side prefers the long form, since only it appends the recorded messages that
    // form's second part carries.
    const bool verify = !s->server;
    int algorithm;
    if (key.type == EVP_PKEY_RSA)
        algorithm = kKeyRsaSign;
    else
        algorithm = verify ? kKeyDsa : kKeyDsaSha1;
    Bytes data(digest.begin(), digest.end());
    // The messages from record->head onward follow the digest, so callKey's split at digest.size()
    // hands the long form the digest and the messages apart.
    if (verify && s->record != nullptr)
        data.insert(data.end(), s->record->data.begin() + ptrdiff_t(s->record->head),
                    s->record->data.end());
    return callKey(s, algorithm, data, digest.size(), verify, out, cap, outLen);
}

// ---- signature ----

struct SignCtx {
    // The key is borrowed: signFree never deletes it. md is owned and freed with the context.
    const Key* key = nullptr;
    EVP_MD_CTX* md = nullptr;
};

void* signNew(void*, const char*) {
    return new SignCtx;
}

void signFree(void* c) {
    auto* ctx = static_cast<SignCtx*>(c);
    EVP_MD_CTX_free(ctx->md);
    delete ctx;
}

// The key pointer is shared and the digest state deep-copied, so both contexts continue on their
// own; a failed copy frees the half-built one and returns null.
void* signDup(void* c) {
    const auto* from = static_cast<const SignCtx*>(c);
    auto* to = new SignCtx{from->key, nullptr};
    if (from->md != nullptr) {
        to->md = EVP_MD_CTX_new();
        if (to->md == nullptr || !EVP_MD_CTX_copy_ex(to->md, from->md)) {
            signFree(to);
            return nullptr;
        }
    }
    return to;
}

// TLS 1.0 signs MD5 and SHA-1 together with RSA, SHA-1 alone with DSA; the
// callback's algorithms mean exactly these digests.
int signInit(void* c, const char* mdName, void* provKey, const OSSL_PARAM[]) {
    auto* ctx = static_cast<SignCtx*>(c);
    // A null provKey keeps the key of an earlier init, so a context can be restarted; with no key
    // at all, it fails.
    if (provKey != nullptr) ctx->key = static_cast<const Key*>(provKey);
    if (ctx->key == nullptr) return 0;
    // A requested digest other than the wanted one fails, so the callback only ever signs these.
    // With no name, the wanted one is used, fetched from the default provider.
    const char* wanted = ctx->key->type == EVP_PKEY_RSA ? "MD5-SHA1" : "SHA1";
    EVP_MD* md = EVP_MD_fetch(externalKeyLibCtx(), mdName ? mdName : wanted, "provider=default");
    const bool ok = md != nullptr && EVP_MD_is_a(md, wanted);
    // On any failure md is left null, so signUpdate and signFinal fail until a successful init.
    EVP_MD_CTX_free(ctx->md);
    ctx->md = ok ? EVP_MD_CTX_new() : nullptr;
    const bool started = ctx->md != nullptr && EVP_DigestInit_ex(ctx->md, md, nullptr);
    EVP_MD_free(md);
    return started ? 1 : 0;
}

int signUpdate(void* c, const unsigned char* data, size_t len) {
    auto* ctx = static_cast<SignCtx*>(c);
    return ctx->md && EVP_DigestUpdate(ctx->md, data, len) ? 1 : 0;
}

int signFinal(void* c, unsigned char* sig, size_t* sigLen, size_t sigSize) {
    auto* ctx = static_cast<SignCtx*>(c);
    if (ctx->key == nullptr || ctx->md == nullptr) return 0;
    // A null sig is a size query: the bound is reported and the digest is left running.
    if (sig == nullptr) {
        *sigLen = ctx->key->maxSize();
        return 1;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // Finishing the digest ends it; a later signUpdate fails in EVP_DigestUpdate until signInit
    // runs again.
    if (!EVP_DigestFinal_ex(ctx->md, digest, &digestLen)) return 0;
    return signDigest(*ctx->key, {digest, digestLen}, sig, sigSize, sigLen) ? 1 : 0;
}

// Any parameter set on a signature context is accepted and has no effect; a get returns success
// with nothing filled.
int anyCtxParams(void*, const OSSL_PARAM[]) {
    return 1;
}
int noCtxParams(void*, OSSL_PARAM[]) {
    return 1;
}
// One empty list serves as both the settable and the gettable list.
const OSSL_PARAM* emptyParams(void*, void*) {
    static const OSSL_PARAM none[] = {OSSL_PARAM_END};
    return none;
}

// ---- RSA decryption of the premaster ----

struct DecryptCtx {
    const Key* key = nullptr;
    // Zero means not given; a zero negotiatedVersion turns off the second version match in
    // decrypt.
    unsigned int clientVersion = 0;
    unsigned int negotiatedVersion = 0;
};

void* decryptNew(void*) {
    return new DecryptCtx;
}
void decryptFree(void* c) {
    delete static_cast<DecryptCtx*>(c);
}

// An absent parameter keeps the stored value; one present but unreadable fails the call.
int decryptSetParams(void* c, const OSSL_PARAM params[]) {
    auto* ctx = static_cast<DecryptCtx*>(c);
    const OSSL_PARAM* p;
    if ((p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION)) &&
        !OSSL_PARAM_get_uint(p, &ctx->clientVersion))
        return 0;
    if ((p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_TLS_NEGOTIATED_VERSION)) &&
        !OSSL_PARAM_get_uint(p, &ctx->negotiatedVersion))
        return 0;
    return 1;
}

const OSSL_PARAM* decryptSettable(void*, void*) {
    // The pad mode is listed in both integer and string form; decryptSetParams reads only the two
    // versions.
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_int(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, nullptr),
        OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, nullptr, 0),
        OSSL_PARAM_uint(OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION, nullptr),
        OSSL_PARAM_uint(OSSL_ASYM_CIPHER_PARAM_TLS_NEGOTIATED_VERSION, nullptr), OSSL_PARAM_END};
    return types;
}

int decryptInit(void* c, void* provKey, const OSSL_PARAM params[]) {
    auto* ctx = static_cast<DecryptCtx*>(c);
    // Only RSA keys decrypt. The key pointer is stored even when init fails.
    ctx->key = static_cast<const Key*>(provKey);
    return ctx->key && ctx->key->type == EVP_PKEY_RSA ? decryptSetParams(c, params) : 0;
}

// The premaster with the own private key (kOpOwnKeyDecrypt), with libcrypto's
// TLS padding check, which answers random bytes itself on failure.
bool ownKeyDecrypt(EVP_PKEY* own, unsigned int clientVersion, ByteView in, uint8_t* out) {
    // A null library context makes the new context use the key's own. n starts as out's capacity
    // of 48, and success also needs exactly 48 bytes back.
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION, &clientVersion),
        OSSL_PARAM_construct_end()};
    size_t n = kPremaster;
    const bool ok = pc != nullptr && EVP_PKEY_decrypt_init(pc) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_WITH_TLS_PADDING) > 0 &&
                    EVP_PKEY_CTX_set_params(pc, params) &&
                    EVP_PKEY_decrypt(pc, out, &n, in.data(), in.size()) > 0 && n == kPremaster;
    EVP_PKEY_CTX_free(pc);
    return ok;
}

// Always 48 bytes: the premaster when the callback gave 48 bytes that begin
// with the client's version, else random ones (RFC 5246 7.4.7.1), so a bad
// premaster fails at Finished and tells the sender nothing earlier.
int decrypt(void* c, unsigned char* out, size_t* outLen, size_t outSize, const unsigned char* in,
            size_t inLen) {
    auto* ctx = static_cast<DecryptCtx*>(c);
    // A null out is a size query, always 48.
    if (out == nullptr) {
        *outLen = kPremaster;
        return 1;
    }
    if (outSize < kPremaster) return 0;
    uint8_t random[kPremaster];
    // The random bytes are drawn before any decryption; failing to get them fails the call without
    // touching the ciphertext.
    if (RAND_priv_bytes_ex(externalKeyLibCtx(), random, sizeof random, 0) != 1) return 0;
    SSL* s = current;
    // At least the premaster: a key under 384 bits gives less room than it.
    Bytes plain(std::max({inLen, ctx->key->maxSize(), kPremaster}));
    size_t n = 0;
    bool ok = false;
    if (s != nullptr && (s->options & kOpOwnKeyDecrypt) != 0) {
        ok = s->ctx->ownKey != nullptr &&
             ownKeyDecrypt(s->ctx->ownKey, ctx->clientVersion, {in, inLen}, plain.data());
        // ownKeyDecrypt has already checked the length. Clearing the queue drops what a failed
        // padding check left there.
        n = kPremaster;
        ERR_clear_error();
    } else if (s != nullptr) {
        // What a failing callback leaves on the error queue would end the
        // handshake at once: the failure must show only at Finished.
        ERR_set_mark();
        // The short form is preferred, and digestLen equal to inLen gives the long form the whole
        // ciphertext as its first part.
        ok = callKey(s, kKeyRsaDecrypt, {in, inLen}, inLen, false, plain.data(), plain.size(), &n);
        ERR_pop_to_mark();
        // Example: a premaster starting 03 01 reads as 0x0301. It must equal the client's version,
        // or the negotiated one when that was given.
        const unsigned int version = plain[0] << 8 | plain[1];
        ok = ok && n == kPremaster &&
             (version == ctx->clientVersion ||
              (ctx->negotiatedVersion != 0 && version == ctx->negotiatedVersion));
    }
    // The mask picks plain or random per byte by arithmetic, so the same loop runs for either
    // outcome.
    const uint8_t keep = ok ? 0xFF : 0x00;
    for (size_t i = 0; i < kPremaster; ++i)
        out[i] = uint8_t((plain[i] & keep) | (random[i] & ~keep));
    // Both buffers are wiped before returning; the result is 1 and 48 bytes even on failure.
    cleanse(plain);
    OPENSSL_cleanse(random, sizeof random);
    *outLen = kPremaster;
    return 1;
}

// ---- the provider ----

template <typename F>
void (*fn(F f))(void) {
    // OSSL_DISPATCH stores one generic pointer type; libcrypto casts each entry back by its
    // function id, so every function must have the signature that id expects.
    return reinterpret_cast<void (*)(void)>(f);
}

// The RSA and DSA tables share every function except creation, import types and operation name.
const OSSL_DISPATCH kRsaKeys[] = {{OSSL_FUNC_KEYMGMT_NEW, fn(rsaNew)},
                                  {OSSL_FUNC_KEYMGMT_FREE, fn(keyFree)},
                                  {OSSL_FUNC_KEYMGMT_HAS, fn(keyHas)},
                                  {OSSL_FUNC_KEYMGMT_MATCH, fn(keyMatch)},
                                  {OSSL_FUNC_KEYMGMT_IMPORT, fn(keyImport)},
                                  {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(rsaImportTypes)},
                                  {OSSL_FUNC_KEYMGMT_GET_PARAMS, fn(keyGetParams)},
                                  {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(keyGettableParams)},
                                  {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(rsaOperationName)},
                                  {0, nullptr}};

const OSSL_DISPATCH kDsaKeys[] = {{OSSL_FUNC_KEYMGMT_NEW, fn(dsaNew)},
                                  {OSSL_FUNC_KEYMGMT_FREE, fn(keyFree)},
                                  {OSSL_FUNC_KEYMGMT_HAS, fn(keyHas)},
                                  {OSSL_FUNC_KEYMGMT_MATCH, fn(keyMatch)},
                                  {OSSL_FUNC_KEYMGMT_IMPORT, fn(keyImport)},
                                  {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(dsaImportTypes)},
                                  {OSSL_FUNC_KEYMGMT_GET_PARAMS, fn(keyGetParams)},
                                  {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(keyGettableParams)},
                                  {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(dsaOperationName)},
                                  {0, nullptr}};

// One table serves both key types, and signInit picks the digest from the key. Only the
// digest-sign entries are given, so signing goes through EVP_DigestSign.
const OSSL_DISPATCH kSignature[] = {{OSSL_FUNC_SIGNATURE_NEWCTX, fn(signNew)},
                                    {OSSL_FUNC_SIGNATURE_FREECTX, fn(signFree)},
                                    {OSSL_FUNC_SIGNATURE_DUPCTX, fn(signDup)},
                                    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, fn(signInit)},
                                    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, fn(signUpdate)},
                                    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, fn(signFinal)},
                                    {OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, fn(anyCtxParams)},
                                    {OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, fn(emptyParams)},
                                    {OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, fn(noCtxParams)},
                                    {OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, fn(emptyParams)},
                                    {0, nullptr}};

// Decryption only: no encrypt entry is given, and only RSA is registered for it.
const OSSL_DISPATCH kDecrypt[] = {{OSSL_FUNC_ASYM_CIPHER_NEWCTX, fn(decryptNew)},
                                  {OSSL_FUNC_ASYM_CIPHER_FREECTX, fn(decryptFree)},
                                  {OSSL_FUNC_ASYM_CIPHER_DECRYPT_INIT, fn(decryptInit)},
                                  {OSSL_FUNC_ASYM_CIPHER_DECRYPT, fn(decrypt)},
                                  {OSSL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS, fn(decryptSetParams)},
                                  {OSSL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, fn(decryptSettable)},
                                  {OSSL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS, fn(noCtxParams)},
                                  {OSSL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, fn(emptyParams)},
                                  {0, nullptr}};

// Every entry carries kProperties, so a fetch asking for this provider finds it.
const OSSL_ALGORITHM kKeyAlgorithms[] = {{kRsaNames, kProperties, kRsaKeys, nullptr},
                                         {kDsaNames, kProperties, kDsaKeys, nullptr},
                                         {nullptr, nullptr, nullptr, nullptr}};
const OSSL_ALGORITHM kSignAlgorithms[] = {{kRsaNames, kProperties, kSignature, nullptr},
                                          {kDsaNames, kProperties, kSignature, nullptr},
                                          {nullptr, nullptr, nullptr, nullptr}};
const OSSL_ALGORITHM kCipherAlgorithms[] = {{kRsaNames, kProperties, kDecrypt, nullptr},
                                            {nullptr, nullptr, nullptr, nullptr}};

const OSSL_ALGORITHM* query(void*, int operation, int* noCache) {
    *noCache = 0;
    switch (operation) {
        case OSSL_OP_KEYMGMT:
            return kKeyAlgorithms;
        case OSSL_OP_SIGNATURE:
            return kSignAlgorithms;
        case OSSL_OP_ASYM_CIPHER:
            return kCipherAlgorithms;
        default:
            return nullptr;
    }
}

const OSSL_DISPATCH kProvider[] = {{OSSL_FUNC_PROVIDER_QUERY_OPERATION, fn(query)}, {0, nullptr}};

// The core handle and its functions go unused. provCtx is a static address that no function here
// reads.
int providerInit(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                 void** provCtx) {
    static int context;
    *out = kProvider;
    *provCtx = &context;
    return 1;
}

}  // namespace

OSSL_LIB_CTX* externalKeyLibCtx() {
    // Built once on first use. If any step fails, the context is freed and every later call
    // returns null. The built-in must be added before it can be loaded by name.
    static OSSL_LIB_CTX* const ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (c == nullptr || !OSSL_PROVIDER_add_builtin(c, kProviderName, providerInit) ||
            OSSL_PROVIDER_load(c, "default") == nullptr ||
            OSSL_PROVIDER_load(c, kProviderName) == nullptr ||
            // The provider's keys are used only where a key of its own asks
            // for them; every other fetch takes the default provider.
            !EVP_set_default_properties(c, "?provider=default")) {
            OSSL_LIB_CTX_free(c);
            return static_cast<OSSL_LIB_CTX*>(nullptr);
        }
        return c;
    }();
    return ctx;
}

EVP_PKEY* externalKeyFor(X509* cert) {
    // The certificate keeps ownership of pub.
    EVP_PKEY* pub = cert ? X509_get0_pubkey(cert) : nullptr;
    if (pub == nullptr) return nullptr;
    const char* type = EVP_PKEY_is_a(pub, "RSA")   ? "RSA"
                       : EVP_PKEY_is_a(pub, "DSA") ? "DSA"
                                                   : nullptr;
    if (type == nullptr || externalKeyLibCtx() == nullptr) return nullptr;
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* key = nullptr;
    // Only the public values are exported from the certificate's key and rebuilt as a key of this
    // provider; any failure along the way leaves key null.
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(externalKeyLibCtx(), type, kProperties);
    if (pc != nullptr && EVP_PKEY_todata(pub, EVP_PKEY_PUBLIC_KEY, &params) &&
        EVP_PKEY_fromdata_init(pc) > 0)
        EVP_PKEY_fromdata(pc, &key, EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    EVP_PKEY_CTX_free(pc);
    // Whatever a failed step left on the error queue is cleared, so the null result is the only
    // sign of it.
    ERR_clear_error();
    return key;
}

// Scopes nest: each saves the connection already current on this thread and restores it when
// destroyed, so they must end in reverse order.
ExternalKeyScope::ExternalKeyScope(SSL* s) : previous_(current) {
    current = s;
}

ExternalKeyScope::~ExternalKeyScope() {
    current = previous_;
}

}  // namespace wltls
