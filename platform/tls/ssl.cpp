// The facade's functions: argument checks and ownership here, the protocol in
// engine.cpp.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "conn.h"

namespace wltls {

namespace {

// The pointer holds its own address, so it is non-null and differs from every other method
// pointer; here it is only ever compared, and BIO_new accepts no other method.
const BIO_METHOD* const kMemMethod = reinterpret_cast<const BIO_METHOD*>(&kMemMethod);
// Each method carries only a role number that SSL_CTX_new copies. SSL_new makes role 2 a server
// and starts roles 0 and 1 as clients. SSL_set_accept_state can still switch the side before the
// handshake starts.
const SSL_METHOD kEither{0}, kClient{1}, kServer{2};

}  // namespace

const BIO_METHOD* BIO_s_mem() {
    return kMemMethod;
}

BIO* BIO_new(const BIO_METHOD* method) {
    return method == kMemMethod ? new BIO : nullptr;
}

// Returns 0 for null and 1 after freeing. The whole buffer is wiped before the delete, including
// bytes already read past head.
int BIO_free(BIO* bio) {
    if (bio == nullptr) return 0;
    // What passed through may be key material or secrets of the tunnel.
    if (!bio->data.empty()) OPENSSL_cleanse(bio->data.data(), bio->data.size());
    delete bio;
    return 1;
}

// Appends to the end of the buffer and returns len. A zero length with null data is allowed and
// writes nothing.
int BIO_write(BIO* bio, const void* data, int len) {
    if (bio == nullptr || len < 0 || (data == nullptr && len > 0)) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    bio->data.insert(bio->data.end(), p, p + len);
    return len;
}

// Reads from head onward, and an empty buffer gives -1 rather than 0. Once head reaches the end,
// the buffer is cleared and head reset, so the vector does not keep growing while a reader keeps
// up. Example: write 10 bytes, then read 4 and then 6. The second read empties the buffer and puts
// head back at 0.
int BIO_read(BIO* bio, void* data, int len) {
    if (bio == nullptr || len < 0 || (data == nullptr && len > 0)) return -1;
    const size_t have = bio->data.size() - bio->head;
    if (have == 0) return -1;
    const size_t n = std::min(have, size_t(len));
    std::memcpy(data, bio->data.data() + bio->head, n);
    bio->head += n;
    if (bio->head == bio->data.size()) {
        bio->data.clear();
        bio->head = 0;
    }
    return int(n);
}

// Counts bytes written but not yet read, that is, the part after head.
size_t BIO_ctrl_pending(BIO* bio) {
    return bio ? bio->data.size() - bio->head : 0;
}

const SSL_METHOD* TLSv1_method() {
    return &kEither;
}
const SSL_METHOD* TLSv1_client_method() {
    return &kClient;
}
const SSL_METHOD* TLSv1_server_method() {
    return &kServer;
}

// A new context gets every anonymous-DH suite from the table, in table order, plus the 2048-bit
// MODP prime with generator 2. If the libssl side cannot be set up, the context is deleted and
// null is returned.
SSL_CTX* SSL_CTX_new(const SSL_METHOD* method) {
    if (method == nullptr) return nullptr;
    auto* ctx = new SSL_CTX;
    ctx->role = method->role;
    // By default anonymous provisioning only; SPEKE suites need naming.
    for (const SSL_CIPHER& c : cipherTable())
        if (c.kx == KeyExchange::kAnonDh) ctx->ciphers.push_back(&c);
    ByteView p = modpPrime(2048);
    ctx->dhP.assign(p.begin(), p.end());
    ctx->dhG = {2};
    if (!libsslContextNew(ctx)) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

// Connections made from this context keep a pointer to it in s->ctx, so they must be freed before
// it is.
void SSL_CTX_free(SSL_CTX* ctx) {
    if (ctx == nullptr) return;
    libsslContextFree(ctx);
    delete ctx;
}

// Splits on ':', ',' or space and looks up each token by exact name. It keeps each known suite
// once, in the order given, and empty tokens from doubled separators find nothing. Example:
// "RC4-SHA, RC4-SHA" yields the tokens RC4-SHA, an empty one and RC4-SHA, so it keeps one RC4-SHA.
int SSL_CTX_set_cipher_list(SSL_CTX* ctx, const char* list) {
    if (ctx == nullptr || list == nullptr) return 0;
    std::vector<const SSL_CIPHER*> taken;
    const std::string text(list);
    size_t at = 0;
    // The <= lets a final token with no trailing separator be read. After it, at passes the size
    // and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find_first_of(":, ", at);
        if (end == std::string::npos) end = text.size();
        const SSL_CIPHER* c = findCipher(std::string_view(text).substr(at, end - at));
        if (c != nullptr && std::find(taken.begin(), taken.end(), c) == taken.end())
            taken.push_back(c);
        at = end + 1;
    }
    // Either path may take the list; names only one of them knows are
    // skipped by the other.
    const bool lib = libsslCipherList(ctx, list);
    // If the engine recognized no name, the result is libssl's alone and the engine list stays
    // unchanged. Otherwise the engine list is replaced and 1 is returned whatever libssl said.
    if (taken.empty()) return lib ? 1 : 0;
    ctx->ciphers = std::move(taken);
    return 1;
}

int SSL_CTX_set_tmp_dh_params(SSL_CTX* ctx, const uint8_t* p, size_t pLen, const uint8_t* g,
                              size_t gLen) {
    // Rejects a prime over 1024 bytes, a generator longer than the prime, or an even prime. The
    // prime is big-endian, so its low bit is in the last byte.
    if (ctx == nullptr || p == nullptr || g == nullptr || pLen == 0 || gLen == 0 || pLen > 1024 ||
        gLen > pLen || (p[pLen - 1] & 1) == 0)
        return 0;
    ctx->dhP.assign(p, p + pLen);
    ctx->dhG.assign(g, g + gLen);
    return 1;
}

void SSL_CTX_set_dh_exponent_size(SSL_CTX* ctx, int bits) {
    // Negative sizes are stored as 0, which the handshake test treats as no bound on the exponent.
    if (ctx != nullptr) ctx->dhExponentBits = std::max(bits, 0);
}

void SSL_CTX_set_fast_aes128_sha(SSL_CTX* ctx, int on) {
    if (ctx != nullptr) ctx->fastAes128Sha = on != 0;
}

// The side comes from the method's role. Only suites whose bulk cipher the crypto library provides
// are copied, so the others are never offered. Options and suites are copied at creation, so later
// changes to the context's lists do not reach existing connections.
SSL* SSL_new(SSL_CTX* ctx) {
    if (ctx == nullptr) return nullptr;
    auto* s = new SSL;
    s->ctx = ctx;
    s->server = ctx->role == 2;
    for (const SSL_CIPHER* c : ctx->ciphers)
        if (evpCipher(*c) != nullptr) s->ciphers.push_back(c);
    s->options = ctx->options;
    if (!libsslNew(s)) {
        delete s;
        return nullptr;
    }
    return s;
}

void SSL_free(SSL* s) {
    if (s == nullptr) return;
    // The read and write BIO may be the same object. Freeing wbio only when it is distinct keeps
    // one BIO from being freed twice.
    if (s->wbio != s->rbio) BIO_free(s->wbio);
    BIO_free(s->rbio);
    // Secret buffers are wiped after libssl is released and before the delete.
    libsslFree(s);
    cleanse(s->master);
    cleanse(s->pacKey);
    cleanse(s->keyBlock);
    cleanse(s->app);
    cleanse(s->speke.ownVerifier);
    cleanse(s->speke.peerVerifier);
    OPENSSL_cleanse(s->fastKeyMaterial.data(), s->fastKeyMaterial.size());
    delete s;
}

// Takes ownership of the new BIOs and frees the old ones, except an old BIO reused as either new
// one. Example: after (a, b), calling (a, a) frees b and keeps a.
void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) {
    if (s == nullptr) return;
    if (s->wbio != s->rbio && s->wbio != rbio && s->wbio != wbio) BIO_free(s->wbio);
    if (s->rbio != rbio && s->rbio != wbio) BIO_free(s->rbio);
    s->rbio = rbio;
    s->wbio = wbio;
}

// Takes effect only while the state is still kStart; after that the side is fixed.
void SSL_set_connect_state(SSL* s) {
    if (s != nullptr && s->state == State::kStart) s->server = false;
}

// Follows the same rule as the connect state and is ignored once the handshake has left its start.
void SSL_set_accept_state(SSL* s) {
    if (s != nullptr && s->state == State::kStart) s->server = true;
}

// Any int index is accepted. The value is stored in a map under that index and replaces any
// earlier value.
int SSL_set_ex_data(SSL* s, int index, void* data) {
    if (s == nullptr) return 0;
    s->exData[index] = data;
    return 1;
}

// An index never set reads as null, just like one set to null.
void* SSL_get_ex_data(const SSL* s, int index) {
    if (s == nullptr) return nullptr;
    auto it = s->exData.find(index);
    return it == s->exData.end() ? nullptr : it->second;
}

int SSL_do_handshake(SSL* s) {
    // choosePath fixes which implementation runs this connection, and a negative result fails the
    // call with -1. The same check guards read and write.
    if (s == nullptr || choosePath(s) < 0) return -1;
    return s->path == Path::kLibssl ? libsslHandshake(s) : engineHandshake(s);
}

int SSL_connect(SSL* s) {
    SSL_set_connect_state(s);
    return SSL_do_handshake(s);
}

int SSL_accept(SSL* s) {
    SSL_set_accept_state(s);
    return SSL_do_handshake(s);
}

// A zero length is passed on to the path, whereas SSL_write below refuses it with -1.
int SSL_read(SSL* s, void* buf, int len) {
    if (s == nullptr || len < 0 || (buf == nullptr && len > 0) || choosePath(s) < 0) return -1;
    if (s->path == Path::kLibssl) return libsslRead(s, static_cast<uint8_t*>(buf), size_t(len));
    return engineRead(s, static_cast<uint8_t*>(buf), size_t(len));
}

int SSL_write(SSL* s, const void* buf, int len) {
    if (s == nullptr || len <= 0 || buf == nullptr || choosePath(s) < 0) return -1;
    if (s->path == Path::kLibssl)
        return libsslWrite(s, static_cast<const uint8_t*>(buf), size_t(len));
    return engineWrite(s, static_cast<const uint8_t*>(buf), size_t(len));
}

// Hands the shutdown to the connection's path. Returns 1 only if closeReceived is set, meaning the
// peer's close has been seen, and 0 otherwise.
int SSL_shutdown(SSL* s) {
    if (s == nullptr) return -1;
    if (s->path == Path::kLibssl)
        libsslShutdown(s);
    else
        engineShutdown(s);
    return s->closeReceived ? 1 : 0;
}

// Checks in a fixed order. A positive return means no error, and a failed handshake is always an
// SSL error. Next comes libssl's own error, unless it only wants a read. Then come the pending I/O
// state, a received close and a pending read, with a system error last. A libssl want-read
// therefore falls through to the engine's fields.
int SSL_get_error(const SSL* s, int ret) {
    if (ret > 0) return kErrorNone;
    if (s == nullptr) return kErrorSsl;
    if (s->state == State::kFailed) return kErrorSsl;
    if (s->path == Path::kLibssl && s->libError != kErrorWantRead) return s->libError;
    if (s->rwstate != 0) return s->rwstate;
    if (s->closeReceived) return kErrorZeroReturn;
    if (s->wantRead) return kErrorWantRead;
    return kErrorSyscall;
}

int SSL_is_init_finished(const SSL* s) {
    return s && s->state == State::kDone ? 1 : 0;
}

const SSL_CIPHER* SSL_get_current_cipher(const SSL* s) {
    return s ? s->suite : nullptr;
}
// A null suite is named "(NONE)" instead of returning null, so the result can always be printed.
const char* SSL_CIPHER_get_name(const SSL_CIPHER* c) {
    return c ? c->name : "(NONE)";
}
uint32_t SSL_CIPHER_get_id(const SSL_CIPHER* c) {
    return c ? c->id : 0;
}

// Returns the strength bits and writes the algorithm bits to algBits when given; both are 0 for a
// null suite.
int SSL_CIPHER_get_bits(const SSL_CIPHER* c, int* algBits) {
    if (algBits != nullptr) *algBits = c ? c->algBits : 0;
    return c ? c->bits : 0;
}

namespace {

// A null or empty output asks for the size: it returns the full length and copies nothing.
// Otherwise it copies at most outlen bytes and returns that count. Example: a 32-byte random into
// a 16-byte buffer copies 16 bytes and returns 16.
size_t copyOut(ByteView from, uint8_t* out, size_t outlen) {
    if (out == nullptr || outlen == 0) return from.size();
    const size_t n = std::min(outlen, from.size());
    if (n > 0) std::memcpy(out, from.data(), n);
    return n;
}

// On the libssl path the values are libssl's once its handshake has begun.
bool fromLibssl(const SSL* s) {
    return s->path == Path::kLibssl && s->state != State::kStart;
}

}  // namespace

// On the engine path, and before a libssl handshake starts, the stored random is returned, such as
// one given to SSL_set_master_secret_randoms.
size_t SSL_get_client_random(const SSL* s, uint8_t* out, size_t outlen) {
    if (s == nullptr) return 0;
    return fromLibssl(s) ? libsslRandom(s, false, out, outlen)
                         : copyOut(s->clientRandom, out, outlen);
}

size_t SSL_get_server_random(const SSL* s, uint8_t* out, size_t outlen) {
    if (s == nullptr) return 0;
    return fromLibssl(s) ? libsslRandom(s, true, out, outlen)
                         : copyOut(s->serverRandom, out, outlen);
}

size_t SSL_get_master_key(const SSL* s, uint8_t* out, size_t outlen) {
    if (s == nullptr) return 0;
    return fromLibssl(s) ? libsslMasterKey(s, out, outlen) : copyOut(s->master, out, outlen);
}

int SSL_get_alert_sent(const SSL* s) {
    return s ? s->alertSent : -1;
}
int SSL_get_alert_received(const SSL* s) {
    return s ? s->alertReceived : -1;
}
int SSL_get_error_reason(const SSL* s) {
    return s ? s->reason : 0;
}

void SSL_set_eap_fast_mode(SSL* s, int on) {
    if (s != nullptr) s->eapFast = on != 0;
}

namespace {

// Null bytes with a nonzero length fail and leave the buffer untouched. Otherwise the old contents
// are wiped first, and a zero length assigns nothing new.
int replace(Bytes& buffer, const uint8_t* bytes, size_t length) {
    if (bytes == nullptr && length > 0) return 0;
    cleanse(buffer);
    if (length > 0) buffer.assign(bytes, bytes + length);
    return 1;
}

}  // namespace

int SSL_set_pac_key(SSL* s, const uint8_t* key, size_t length) {
    return s ? replace(s->pacKey, key, length) : 0;
}

int SSL_set_pac_opaque(SSL* s, const uint8_t* opaque, size_t length) {
    return s ? replace(s->pacOpaque, opaque, length) : 0;
}

void SSL_set_pac_opaque_callback(SSL* s, PacOpaqueCallback callback) {
    if (s != nullptr) s->pacCallback = callback;
}

// Copies the first min(length, kFastKeyMaterial) bytes of the stored material whether or not a
// handshake has produced it. Unlike the other getters, a null buffer returns 0 rather than the
// size.
size_t SSL_get_fast_key_material(SSL* s, uint8_t* out, size_t length) {
    if (s == nullptr || out == nullptr) return 0;
    const size_t n = std::min(length, kFastKeyMaterial);
    std::memcpy(out, s->fastKeyMaterial.data(), n);
    return n;
}

// Both randoms are read as exactly 32 bytes and the master as kMasterSecret bytes, so each buffer
// must be at least that long. The values are kept here for the getters. libssl also gets the
// master unless the connection is on the engine path or in EAP-FAST mode.
int SSL_set_master_secret_randoms(SSL* s, const uint8_t* serverRandom, const uint8_t* clientRandom,
                                  const uint8_t* masterSecret) {
    if (s == nullptr || serverRandom == nullptr || clientRandom == nullptr ||
        masterSecret == nullptr)
        return 0;
    std::memcpy(s->serverRandom.data(), serverRandom, 32);
    std::memcpy(s->clientRandom.data(), clientRandom, 32);
    s->master.assign(masterSecret, masterSecret + kMasterSecret);
    // libssl keeps the master secret in its session (made when there is
    // none); its randoms are its own handshake's.
    if (s->path != Path::kEngine && !s->eapFast && !libsslSetMaster(s, masterSecret)) return 0;
    return 1;
}

// Returns 0 on success. Returns -1 for a null context, a full list or a group with no known prime.
// The same group may be added twice.
int SSL_CTX_add_speke_group(SSL_CTX* ctx, int group) {
    if (ctx == nullptr || ctx->spekeGroups.size() >= kMaxSpekeGroups ||
        spekeGroupPrime(group).empty())
        return -1;
    ctx->spekeGroups.push_back(uint8_t(group));
    return 0;
}

// Accepts only modes 0 and 1, up to kMaxSpekeModes entries, returning 0 or -1 like the group call.
int SSL_CTX_add_speke_mode(SSL_CTX* ctx, int mode) {
    if (ctx == nullptr || ctx->spekeModes.size() >= kMaxSpekeModes || mode < 0 || mode > 1)
        return -1;
    ctx->spekeModes.push_back(uint8_t(mode));
    return 0;
}

int SSL_set_speke_identity(SSL* s, const uint8_t* identity, size_t length) {
    // Takes identities of up to 0xFFFF - 64 = 65471 bytes. hasIdentity is set even for an empty
    // identity, so the getter can tell an empty identity from none.
    if (s == nullptr || (identity == nullptr && length > 0) || length > 0xFFFF - 64) return -1;
    cleanse(s->speke.identity);
    s->speke.identity.assign(identity, identity + length);
    s->speke.hasIdentity = true;
    return 1;
}

namespace {

// Returns -1 when the value is absent, 0 when the buffer is too small or null, and 1 after
// copying. The length is written before the size check, so a call with size 0 reports the needed
// size. An empty value copies nothing and returns 1 even with a null buffer.
int getBytes(ByteView from, bool present, uint8_t* buf, size_t size, size_t* outLen) {
    if (!present) return -1;
    if (outLen != nullptr) *outLen = from.size();
    if (size < from.size() || (buf == nullptr && !from.empty())) return 0;
    if (!from.empty()) std::memcpy(buf, from.data(), from.size());
    return 1;
}

// Serializes the number big-endian with no leading zeros. A null number counts as absent, and a
// zero number gives zero bytes.
int getBn(const BIGNUM* bn, uint8_t* buf, size_t size, size_t* outLen) {
    Bytes b;
    if (bn != nullptr) {
        b.resize(BN_num_bytes(bn));
        BN_bn2bin(bn, b.data());
    }
    return getBytes(b, bn != nullptr, buf, size, outLen);
}

}  // namespace

int SSL_get_speke_identity(const SSL* s, uint8_t* buf, size_t size, size_t* outLen) {
    if (s == nullptr) return -1;
    return getBytes(s->speke.identity, s->speke.hasIdentity, buf, size, outLen);
}

int SSL_get_speke_prime(const SSL* s, uint8_t* buf, size_t size, size_t* outLen) {
    return s ? getBn(s->speke.prime.get(), buf, size, outLen) : -1;
}

int SSL_get_speke_peer_public(const SSL* s, uint8_t* buf, size_t size, size_t* outLen) {
    return s ? getBn(s->speke.peerValue.get(), buf, size, outLen) : -1;
}

int SSL_get_speke_peer_verifier(const SSL* s, uint8_t* buf, size_t size, size_t* outLen) {
    if (s == nullptr) return -1;
    const Bytes& v = s->speke.peerVerifier;
    // The peer verifier counts as present only once it is non-empty.
    return getBytes(v, !v.empty(), buf, size, outLen);
}

// Returns -1 until a SPEKE prime is set, otherwise the prime's length in bytes.
int SSL_get_speke_prime_size(const SSL* s) {
    return s && s->speke.prime ? BN_num_bytes(s->speke.prime.get()) : -1;
}

int SSL_set_speke_base(SSL* s, const uint8_t* base, size_t length) {
    if (s == nullptr || base == nullptr) return -1;
    return spekeSetBase(s, {base, length});
}

// Null or empty input clears the own public value and marks it failed with ownState -1. Otherwise
// the bytes are read as a big-endian number, and ownState becomes 1 only if that parse succeeds.
int SSL_set_speke_public(SSL* s, const uint8_t* value, size_t length) {
    if (s == nullptr) return -1;
    Speke& k = s->speke;
    if (value == nullptr || length == 0) {
        k.ownValue.reset();
        k.ownState = -1;
        return -1;
    }
    k.ownValue.reset(BN_bin2bn(value, int(length), nullptr));
    k.ownState = k.ownValue ? 1 : -1;
    return k.ownValue ? 1 : -1;
}

int SSL_set_speke_secret(SSL* s, const uint8_t* secret, size_t length) {
    if (s == nullptr) return -1;
    return spekeSetSecret(s, secret == nullptr ? ByteView{} : ByteView{secret, length});
}

// Computes an HMAC keyed with the secret over the value's big-endian bytes. out must hold the
// digest's full output, whose size is returned. Returns -1 for any null argument or a failed HMAC
// step.
int SSL_speke_verifier(const EVP_MD* digest, const BIGNUM* value, const uint8_t* secret,
                       size_t length, uint8_t* out) {
    if (digest == nullptr || value == nullptr || secret == nullptr || out == nullptr) return -1;
    Bytes v(BN_num_bytes(value));
    BN_bn2bin(value, v.data());
    Hmac h(digest, {secret, length});
    return h.size() > 0 && h.update(v) && h.final(out) ? int(h.size()) : -1;
}

// Returns the State enum's integer value, or -1 for null.
int SSL_get_state(const SSL* s) {
    return s ? int(s->state) : -1;
}

}  // namespace wltls
