// The TLS 1.0 handshake of both roles: anonymous Diffie-Hellman provisioning
// and the EAP-FAST abbreviated handshake from a PAC-Key.  docs/wltls.md walks
// through the flows.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "conn.h"
#include "hello.h"

namespace wltls {

namespace {

// The handshake message type bytes; 128 to 133 are the SPEKE messages that the State values in
// conn.h name.
enum HandshakeType : uint8_t {
    kHelloRequest = 0,
    kClientHelloMsg = 1,
    kServerHelloMsg = 2,
    kServerKeyExchangeMsg = 12,
    kServerHelloDoneMsg = 14,
    kClientKeyExchangeMsg = 16,
    kFinishedMsg = 20,
    kSpekeParamsMsg = 128,
    kSpekeIdentityMsg = 129,
    kSpekeClientValueMsg = 130,
    kSpekeServerValueMsg = 131,
    kSpekeVerifierMsg = 132,
    kSpekeAskVerifierMsg = 133,
};

// Error reasons of the SPEKE exchange.
constexpr int kReasonWrongMessage = 262;
constexpr int kReasonLength = 159;
constexpr int kReasonMissingValue = 3;
constexpr int kReasonBadSpekeBlock = 229;
// The TLS access_denied alert, sent when a SPEKE value or verifier is rejected.
constexpr uint8_t kAccessDenied = 49;

// The T-PRF label that masterFromPacKey uses to derive the master secret from the PAC-Key.
constexpr const char* kPacMasterLabel = "PAC to master secret label hash";

// ---- output ----

void writeOut(SSL* s, const Bytes& bytes) {
    // With no write BIO the bytes are dropped; otherwise they collect in wbio->data for the caller
    // to drain.
    if (s->wbio != nullptr) s->wbio->data.insert(s->wbio->data.end(), bytes.begin(), bytes.end());
}

// The data is split into fragments of at most kMaxPlaintext, and the do-while still seals one
// record for empty data. The records are buffered and written only if every seal succeeds, so a
// failure writes nothing.
bool sendRecord(SSL* s, uint8_t type, ByteView data) {
    Bytes out;
    do {
        const size_t n = std::min(data.size(), kMaxPlaintext);
        if (!s->writeCipher.seal(type, data.first(n), out)) return false;
        data = data.subspan(n);
    } while (!data.empty());
    writeOut(s, out);
    return true;
}

// Fails the connection with a fatal alert (sent once, protected when the
// write side is).
int fail(SSL* s, uint8_t alert, int reason = 0) {
    // Only the first failure sends an alert and records its code and reason; later calls only wipe
    // the secrets again and return -1.
    if (s->state != State::kFailed) {
        const uint8_t body[2] = {2, alert};
        sendRecord(s, kAlert, body);
        s->alertSent = alert;
        if (reason != 0) s->reason = reason;
        s->state = State::kFailed;
    }
    // The key block and the DH private exponent are wiped on every call, not only the first.
    cleanse(s->keyBlock);
    s->dhX.reset();
    return -1;
}

// A warning (level 1) that leaves the handshake state unchanged; engineShutdown uses it for
// close_notify.
void sendWarning(SSL* s, uint8_t alert) {
    const uint8_t body[2] = {1, alert};
    sendRecord(s, kAlert, body);
    s->alertSent = alert;
}

// A handshake message into the transcript that Finished covers and into the
// handshake record (SSL_get_handshake_record), which a ClientHello starts
// afresh.
void addToTranscript(SSL* s, ByteView msg) {
    s->transcript.insert(s->transcript.end(), msg.begin(), msg.end());
    // msg[0] is the type byte. A ClientHello, whether sent or received, replaces the record BIO
    // with a fresh memory BIO, while the transcript keeps growing.
    if (msg[0] == kClientHelloMsg) {
        BIO_free(s->record);
        s->record = BIO_new(BIO_s_mem());
    }
    // If BIO_new failed, messages simply go unrecorded.
    if (s->record != nullptr) BIO_write(s->record, msg.data(), int(msg.size()));
}

// Adds the 4-byte header (type and 24-bit length) and puts the message in the transcript before
// sending it, so Finished hashes exactly the bytes the peer sees.
bool sendHandshake(SSL* s, uint8_t type, ByteView body) {
    Bytes msg{type};
    putU24(msg, uint32_t(body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    addToTranscript(s, msg);
    return sendRecord(s, kHandshake, msg);
}

// ---- keys ----

bool finishedData(SSL* s, bool fromServer, uint8_t out[12]) {
    // The PRF seed is the MD5 and SHA-1 digests of the whole transcript (16 + 20 = 36 bytes), and
    // the PRF gives 12 bytes of verify data; fromServer picks the label.
    const CryptoLib& lib = cryptoLib();
    uint8_t hashes[16 + 20];
    unsigned n1 = 0, n2 = 0;
    if (!EVP_Digest(s->transcript.data(), s->transcript.size(), hashes, &n1, lib.md5, nullptr) ||
        !EVP_Digest(s->transcript.data(), s->transcript.size(), hashes + 16, &n2, lib.sha1,
                    nullptr))
        return false;
    return tls1Prf(s->master, fromServer ? "server finished" : "client finished", hashes, out, 12);
}

// The key block once the master secret is known; in EAP-FAST mode 72 bytes
// longer, the tail being the EAP-FAST key material.
bool setupKeyBlock(SSL* s) {
    // The block is computed once, so the read and write startCipher calls share it; fail and the
    // end of the handshake wipe it.
    if (!s->keyBlock.empty()) return true;
    const SSL_CIPHER& c = *s->suite;
    // For example, a suite with macLen 20, keyLen 16 and ivLen 16 needs 104 bytes, and EAP-FAST
    // adds 72 for 176 in all.
    const size_t need = 2 * (c.macLen + c.keyLen + c.ivLen);
    s->keyBlock.resize(need + (s->eapFast ? kFastKeyMaterial : 0));
    // The seed is the server random followed by the client random, the reverse of the order the
    // master secret uses.
    if (!tls1Prf(s->master, "key expansion", concat(s->serverRandom, s->clientRandom),
                 s->keyBlock.data(), s->keyBlock.size()))
        return false;
    if (s->eapFast)
        std::copy(s->keyBlock.begin() + need, s->keyBlock.end(), s->fastKeyMaterial.begin());
    return true;
}

// Starts protecting one direction with its half of the key block.
bool startCipher(SSL* s, bool write) {
    if (!setupKeyBlock(s)) return false;
    const SSL_CIPHER& c = *s->suite;
    // The block holds the client MAC key, the server MAC key, the client key, the server key, the
    // client IV and the server IV. A client writing or a server reading uses the client's slots.
    const bool clientSide = write != s->server;  // the client's keys come first
    ByteView kb = s->keyBlock;
    const size_t mac = c.macLen, key = c.keyLen, iv = c.ivLen;
    ByteView macKey = kb.subspan(clientSide ? 0 : mac, mac);
    ByteView cipherKey = kb.subspan(2 * mac + (clientSide ? 0 : key), key);
    ByteView ivBytes = kb.subspan(2 * mac + 2 * key + (clientSide ? 0 : iv), iv);
    RecordCipher& rc = write ? s->writeCipher : s->readCipher;
    return rc.init(c, macKey, cipherKey, ivBytes, write);
}

bool masterFromPremaster(SSL* s, Bytes& premaster) {
    // master = PRF(premaster, "master secret", client random + server random); the premaster is
    // wiped whether or not the PRF succeeds.
    s->master.assign(kMasterSecret, 0);
    const bool ok = tls1Prf(premaster, "master secret", concat(s->clientRandom, s->serverRandom),
                            s->master.data(), kMasterSecret);
    cleanse(premaster);
    return ok;
}

bool masterFromPacKey(SSL* s) {
    s->master.assign(kMasterSecret, 0);
    // The PAC path seeds with the server random first.
    const Bytes seed = concat(s->serverRandom, s->clientRandom);
    return tls_fast_tprf(s->pacKey.data(), s->pacKey.size(), kPacMasterLabel, seed.data(),
                         seed.size(), s->master.data(), kMasterSecret) == 0;
}

bool sendCcsAndFinished(SSL* s) {
    const uint8_t one = 1;
    uint8_t verify[12];
    // The ChangeCipherSpec goes out under the old protection, then the write side switches, so
    // Finished is the first record under the new keys. The verify data covers the transcript
    // before this Finished.
    if (!sendRecord(s, kChangeCipherSpec, {&one, 1}) || !startCipher(s, true) ||
        !finishedData(s, s->server, verify))
        return false;
    return sendHandshake(s, kFinishedMsg, verify);
}

// ---- Diffie-Hellman ----

struct BnCtx {
    // A secure BN_CTX from the engine's library context, freed when it leaves scope.
    BN_CTX* ctx = BN_CTX_secure_new_ex(cryptoLib().ctx);
    ~BnCtx() { BN_CTX_free(ctx); }
};

Bn toBn(ByteView b) {
    // The bytes are read as a big-endian unsigned number.
    return Bn(BN_bin2bn(b.data(), int(b.size()), nullptr));
}

// Leading zero bytes are dropped, so the result is the minimal big-endian form.
Bytes fromBn(const BIGNUM* bn) {
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    return out;
}

// 1 < y < p - 1: anything else gives a shared secret an attacker knows.
bool validPublic(const BIGNUM* y, const BIGNUM* p) {
    // For example, with p = 23 only 2 to 21 are accepted.
    Bn pMinus1(BN_dup(p));
    return pMinus1 && BN_sub_word(pMinus1.get(), 1) && BN_cmp(y, BN_value_one()) > 0 &&
           BN_cmp(y, pMinus1.get()) < 0;
}

// Draws the private exponent (bounded by the context's size when that is
// below the prime's bits) and returns g^x mod p.
Bn makeKeyPair(SSL* s) {
    const int primeBits = BN_num_bits(s->dhP.get());
    const int bound = s->ctx->dhExponentBits;
    // For example, a 1024-bit prime with dhExponentBits 0 draws a 1023-bit exponent; with 256 it
    // draws 256 bits. BN_RAND_TOP_ONE sets the top bit, so the length is exact.
    const int bits = (bound > 0 && bound < primeBits) ? bound : primeBits - 1;
    BnCtx bc;
    s->dhX.reset(BN_secure_new());
    Bn y(BN_new());
    if (!bc.ctx || !s->dhX || !y ||
        !BN_priv_rand_ex(s->dhX.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, bc.ctx) ||
        !BN_mod_exp_mont_consttime(y.get(), s->dhG.get(), s->dhX.get(), s->dhP.get(), bc.ctx,
                                   nullptr))
        return nullptr;
    return y;
}

// The premaster secret: the shared value without leading zero bytes.
bool sharedSecret(SSL* s, Bytes* premaster) {
    BnCtx bc;
    // z is allocated as a secure BIGNUM and cleared on free. dhX is dropped once used, so each
    // handshake uses its key pair once.
    SecretBn z(BN_secure_new());
    if (!bc.ctx || !z ||
        !BN_mod_exp_mont_consttime(z.get(), s->peerY.get(), s->dhX.get(), s->dhP.get(), bc.ctx,
                                   nullptr))
        return false;
    premaster->resize(BN_num_bytes(z.get()));
    BN_bn2bin(z.get(), premaster->data());
    s->dhX.reset();
    return true;
}

// SPEKE: the verifier (unless there is one) and the master secret from a
// shared secret, which is wiped.
bool spekeSecretToMaster(SSL* s, Bytes& secret) {
    Speke& k = s->speke;
    // A verifier that is already set is kept. Otherwise it is computed over the secret and the
    // client's value, which is the peer's on a server and the own one on a client.
    if (k.ownVerifier.empty()) {
        const BIGNUM* clientValue = s->server ? k.peerValue.get() : k.ownValue.get();
        k.ownVerifier.resize(kSpekeVerifier);
        if (clientValue == nullptr ||
            !spekeVerifier(secret, fromBn(clientValue), k.ownVerifier.data())) {
            // On failure secretState becomes -1 and the secret and the partial verifier are both
            // wiped.
            k.secretState = -1;
            cleanse(secret);
            cleanse(k.ownVerifier);
            return false;
        }
    }
    k.secretState = 1;
    // masterFromPremaster wipes the secret after deriving the master secret.
    return masterFromPremaster(s, secret);
}

bool spekeComputeSecret(SSL* s) {
    Speke& k = s->speke;
    BnCtx bc;
    SecretBn z(BN_secure_new());
    // z = peerValue^exponent mod prime; a missing input or a failed exponentiation marks the
    // secret as failed.
    if (!bc.ctx || !z || !k.peerValue || !k.exponent || !k.prime ||
        !BN_mod_exp_mont_consttime(z.get(), k.peerValue.get(), k.exponent.get(), k.prime.get(),
                                   bc.ctx, nullptr)) {
        k.secretState = -1;
        return false;
    }
    Bytes secret(BN_num_bytes(z.get()));
    BN_bn2bin(z.get(), secret.data());
    return spekeSecretToMaster(s, secret);
}

// ---- client ----

int clientHello(SSL* s) {
    // EAP-FAST replaces the configured offer: RC4-SHA (plus AES128-SHA if enabled) when a
    // PAC-Opaque is held, else anonymous DH with AES128-SHA.
    if (s->eapFast) {
        // Resumption with a PAC, else anonymous provisioning.
        s->ciphers.clear();
        if (!s->pacOpaque.empty()) {
            s->ciphers.push_back(findCipher(kRc4Sha));
            if (s->ctx->fastAes128Sha) s->ciphers.push_back(findCipher(kAes128Sha));
        } else {
            s->ciphers.push_back(findCipher(kAdhAes128Sha));
        }
    }
    // A suite whose cipher the providers lack is not offered.
    std::erase_if(s->ciphers, [](const SSL_CIPHER* c) { return evpCipher(*c) == nullptr; });
    // The check comes after the filter, so an offer whose ciphers are all unloaded fails here with
    // handshake_failure.
    if (s->ciphers.empty()) return fail(s, kHandshakeFailure);
    std::vector<uint16_t> wire;
    for (const SSL_CIPHER* c : s->ciphers) wire.push_back(c->wire());
    if (RAND_bytes_ex(cryptoLib().ctx, s->clientRandom.data(), 32, 0) != 1)
        return fail(s, kInternalError);
    // No session id is sent; the PAC-Opaque is passed only in EAP-FAST mode.
    Bytes body = buildClientHello(s->clientRandom, {}, wire, s->eapFast ? &s->pacOpaque : nullptr);
    // The SPEKE block of the context's groups and modes is appended only when a SPEKE suite is
    // offered.
    if (std::any_of(s->ciphers.begin(), s->ciphers.end(),
                    [](const SSL_CIPHER* c) { return c->kx == KeyExchange::kSpeke; })) {
        const Bytes block = buildSpekeBlock(s->ctx->spekeGroups, s->ctx->spekeModes);
        body.insert(body.end(), block.begin(), block.end());
    }
    if (!sendHandshake(s, kClientHelloMsg, body)) return fail(s, kInternalError);
    s->state = State::kServerHello;
    return 0;
}

int onServerHello(SSL* s, ByteView body) {
    ServerHello sh;
    if (!parseServerHello(body, &sh)) return fail(s, kDecodeError);
    if (sh.version != kTls10) return fail(s, kProtocolVersion);
    // The chosen suite must be one of those offered, and compression must be null.
    const auto offered = std::find_if(s->ciphers.begin(), s->ciphers.end(),
                                      [&](const SSL_CIPHER* c) { return c->wire() == sh.suite; });
    if (offered == s->ciphers.end() || sh.compression != 0) return fail(s, kIllegalParameter);
    s->suite = *offered;
    s->serverRandom = sh.random;
    s->sessionId.assign(sh.sessionId.begin(), sh.sessionId.end());
    // SPEKE leaves the key exchange to the SPEKE messages; the PAC and DH branches below do not
    // apply.
    if (s->suite->kx == KeyExchange::kSpeke) {
        s->state = State::kSpekeReadParams;
        return 0;
    }
    // The PAC master secret can be derived as soon as the ServerHello supplies the server random.
    if (s->eapFast && !s->pacOpaque.empty() && !masterFromPacKey(s)) return fail(s, kInternalError);
    if (s->eapFast && !s->pacKey.empty()) {
        // The server answers a PAC at once with its ChangeCipherSpec and
        // Finished; ours follow them.
        s->abbreviated = true;
        s->state = State::kPeerCcs;
    } else if (s->suite->kx == KeyExchange::kAnonDh) {
        s->state = State::kServerKeyExchange;
    } else {
        return fail(s, kHandshakeFailure);  // no certificates here
    }
    return 0;
}

// An EAP-FAST client takes only the published 1024-, 1536- and 2048-bit
// primes, byte for byte.
bool knownFastPrime(ByteView p) {
    // The three sizes are 1024, 1536 and 2048 bits. A 192-byte prime, for example, is compared
    // with modpPrime(1536), while a 96-byte (768-bit) prime fails the size check.
    if (p.size() != 128 && p.size() != 192 && p.size() != 256) return false;
    ByteView known = modpPrime(int(p.size() * 8));
    return std::equal(p.begin(), p.end(), known.begin(), known.end());
}

int onServerKeyExchange(SSL* s, ByteView body) {
    Reader r(body);
    ByteView p, g, y;
    // The three vectors must fill the body exactly, and the prime must not be empty.
    if (!r.vec16(&p) || !r.vec16(&g) || !r.vec16(&y) || !r.empty() || p.empty())
        return fail(s, kDecodeError);
    if (s->eapFast && !knownFastPrime(p)) return fail(s, kInsufficientSecurity);
    s->dhP = toBn(p);
    s->dhG = toBn(g);
    s->peerY = toBn(y);
    if (!s->dhP || !s->dhG || !s->peerY) return fail(s, kInternalError);
    // The prime must be odd and at least 3 bits, and the server's value must lie strictly between
    // 1 and p - 1.
    if (!BN_is_odd(s->dhP.get()) || BN_num_bits(s->dhP.get()) < 3 ||
        !validPublic(s->peerY.get(), s->dhP.get()))
        return fail(s, kIllegalParameter);
    s->state = State::kServerHelloDone;
    return 0;
}

int spekeClientSend(SSL* s);

int onServerHelloDone(SSL* s, ByteView body) {
    if (!body.empty()) return fail(s, kDecodeError);
    // SPEKE moves on to sending the identity, which may pause until the application sets the own
    // value.
    if (s->suite->kx == KeyExchange::kSpeke) {
        s->state = State::kSpekeSendIdentity;
        return spekeClientSend(s);
    }
    // y is made before the shared secret, because sharedSecret drops dhX. The ClientKeyExchange is
    // sent before the ChangeCipherSpec so that the Finished transcript includes it.
    Bn y = makeKeyPair(s);
    Bytes premaster;
    if (!y || !sharedSecret(s, &premaster) || !masterFromPremaster(s, premaster))
        return fail(s, kInternalError);
    Bytes cke;
    putVec16(cke, fromBn(y.get()));
    if (!sendHandshake(s, kClientKeyExchangeMsg, cke) || !sendCcsAndFinished(s))
        return fail(s, kInternalError);
    s->state = State::kPeerCcs;
    return 0;
}

// ---- server ----

// ---- SPEKE ----

Bytes bnBytes(const BIGNUM* bn) {
    // A null value becomes an empty vector.
    return bn ? fromBn(bn) : Bytes{};
}

// x^e mod p, in constant time for the exponent.
Bn modExp(const BIGNUM* x, const BIGNUM* e, const BIGNUM* p) {
    BnCtx bc;
    Bn r(BN_new());
    // Montgomery exponentiation needs an odd modulus; an even or missing input gives null.
    if (!bc.ctx || !r || !x || !e || !p || !BN_is_odd(p) ||
        !BN_mod_exp_mont_consttime(r.get(), x, e, p, bc.ctx, nullptr))
        return nullptr;
    return r;
}

// A random exponent of `bits` bits; bit 0 cleared for the identity keys.
SecretBn randomExponent(int bits, bool clearBit0) {
    BnCtx bc;
    // With BN_RAND_TOP_ANY the value may be shorter than `bits`. Zero is rejected, and clearBit0
    // makes the result even.
    SecretBn x(BN_secure_new());
    if (!x || !bc.ctx ||
        !BN_priv_rand_ex(x.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, 0, bc.ctx) ||
        (clearBit0 && !BN_clear_bit(x.get(), 0)) || BN_is_zero(x.get()))
        return nullptr;
    return x;
}

// The identity-protection secret: the peer's public value to the own
// exponent, as unsigned bytes.
bool idSecret(SSL* s, Bytes* out) {
    Speke& k = s->speke;
    Bn z = modExp(k.idPeerPublic.get(), k.idExponent.get(), k.idPrime.get());
    if (!z) return false;
    *out = fromBn(z.get());
    BN_clear(z.get());
    return true;
}

// Server: the group and mode of the client's block.
int spekeChoose(SSL* s, const ClientHello& ch) {
    SpekeOffer offer;
    // A malformed block fails. The loops keep the first group and the first mode in the client's
    // order that the context also lists: a client offering groups 5 then 2 to a context listing 2
    // then 5 gets 5.
    const SpekeBlock block = parseSpekeBlock(ch.rest, &offer);
    if (block == SpekeBlock::kMalformed) return fail(s, kDecodeError, kReasonBadSpekeBlock);
    const auto& groups = s->ctx->spekeGroups;
    const auto& modes = s->ctx->spekeModes;
    Speke& k = s->speke;
    for (uint32_t g : offer.groups) {
        if (k.group < 0 && std::find(groups.begin(), groups.end(), g) != groups.end())
            k.group = int(g);
    }
    for (uint8_t m : offer.modes) {
        if (k.mode < 0 && std::find(modes.begin(), modes.end(), m) != modes.end()) k.mode = m;
    }
    if (k.group < 0 || k.mode < 0) return fail(s, kHandshakeFailure, kReasonBadSpekeBlock);
    k.prime = toBn(spekeGroupPrime(k.group));
    return k.prime ? 0 : fail(s, kInternalError);
}

int spekeSendParams(SSL* s) {
    Speke& k = s->speke;
    s->state = State::kSpekeSendParams;
    Bytes body{uint8_t(k.group), uint8_t(k.mode)};
    // Mode 1 sends an identity-protection key pair over the same prime with generator 2. It is
    // made once; a repeat call reuses it.
    if (k.mode == 1) {
        if (!k.idExponent || !k.idPublic) {
            k.idPrime.reset(BN_dup(k.prime.get()));
            k.idGenerator.reset(BN_new());
            if (!k.idGenerator || !BN_set_word(k.idGenerator.get(), 2))
                return fail(s, kInternalError);
            k.idExponent = randomExponent(kSpekeExponentBits, true);
            k.idPublic = modExp(k.idGenerator.get(), k.idExponent.get(), k.idPrime.get());
            if (!k.idPublic) return fail(s, kInternalError);
        }
        putVec16(body, bnBytes(k.idPrime.get()));
        putVec16(body, bnBytes(k.idGenerator.get()));
        putVec16(body, bnBytes(k.idPublic.get()));
    }
    // The params and ServerHelloDone go out together; the server then waits for message 129.
    if (!sendHandshake(s, kSpekeParamsMsg, body) || !sendHandshake(s, kServerHelloDoneMsg, {}))
        return fail(s, kInternalError);
    s->state = State::kSpekeReadIdentity;
    return 0;
}

// The peer's SPEKE value: 1 < value < p - 1, else access_denied.
int spekePeerValue(SSL* s, ByteView value) {
    Speke& k = s->speke;
    k.peerValue = toBn(value);
    // An empty value fails with the missing-value reason.
    if (!k.peerValue || value.empty()) return fail(s, kInternalError, kReasonMissingValue);
    // A value outside 1 < y < p - 1 is refused with access_denied.
    if (!validPublic(k.peerValue.get(), k.prime.get())) return fail(s, kAccessDenied);
    return 0;
}

int onSpekeParams(SSL* s, uint8_t type, ByteView body) {
    if (type != kSpekeParamsMsg) return fail(s, kUnexpectedMessage, kReasonWrongMessage);
    Speke& k = s->speke;
    Reader r(body);
    uint8_t group, mode;
    if (!r.u8(&group) || !r.u8(&mode)) return fail(s, kDecodeError, kReasonLength);
    // Only modes 0 and 1 are known.
    if (mode > 1) return fail(s, kHandshakeFailure);
    if (mode == 1) {
        ByteView p, g, pub;
        if (!r.vec16(&p) || !r.vec16(&g) || !r.vec16(&pub))
            return fail(s, kDecodeError, kReasonLength);
        k.idPrime = toBn(p);
        k.idGenerator = toBn(g);
        k.idPeerPublic = toBn(pub);
    }
    // The group must have a known prime.
    if (spekeGroupPrime(group).empty()) return fail(s, kHandshakeFailure);
    k.group = group;
    k.mode = mode;
    k.prime = toBn(spekeGroupPrime(group));
    if (!k.prime) return fail(s, kInternalError);
    // The client now expects ServerHelloDone, which onServerHelloDone routes back into SPEKE.
    s->state = State::kServerHelloDone;
    return 0;
}

// Client at 0x1F02: waits for the own value, then sends 129 and 130.
int spekeClientSend(SSL* s) {
    Speke& k = s->speke;
    // A pause returns 0 with rwstate set. engineHandshake turns this into -1, so SSL_get_error can
    // report kWantSpekeValue, and spekeResume re-enters here after spekeSetBase.
    if (k.ownState != 1) {
        s->rwstate = kWantSpekeValue;
        return 0;
    }
    Bytes body;
    // Mode 0 sends the identity in clear. Mode 1 draws a fresh client key pair over the server's
    // identity prime and generator, and seals the identity under the shared identity secret bound
    // to both randoms.
    if (k.mode == 0) {
        putVec16(body, k.identity);
    } else {
        Bytes secret, sealed;
        k.idExponent = randomExponent(kSpekeExponentBits, true);
        k.idPublic = modExp(k.idGenerator.get(), k.idExponent.get(), k.idPrime.get());
        const bool ok =
            k.idPublic && idSecret(s, &secret) &&
            protectIdentity(secret, s->clientRandom, s->serverRandom, k.identity, &sealed);
        cleanse(secret);
        if (!ok) return fail(s, kHandshakeFailure);
        putVec16(body, bnBytes(k.idPublic.get()));
        putVec16(body, sealed);
    }
    if (!sendHandshake(s, kSpekeIdentityMsg, body)) return fail(s, kInternalError);
    s->state = State::kSpekeSendValue;
    // Message 130 carries the own value set by spekeSetBase.
    if (!k.ownValue) return fail(s, kInternalError, kReasonMissingValue);
    body.clear();
    putVec16(body, bnBytes(k.ownValue.get()));
    if (!sendHandshake(s, kSpekeClientValueMsg, body)) return fail(s, kInternalError);
    s->state = State::kSpekeReadValue;
    return 0;
}

int onSpekeServerValue(SSL* s, uint8_t type, ByteView body) {
    if (type != kSpekeServerValueMsg) return fail(s, kUnexpectedMessage, kReasonWrongMessage);
    Speke& k = s->speke;
    Reader r(body);
    ByteView value;
    if (!r.vec16(&value)) return fail(s, kDecodeError, kReasonLength);
    // The own value and exponent must exist before the secret can be computed.
    if (!k.ownValue || !k.exponent) return fail(s, kInternalError, kReasonMissingValue);
    if (spekePeerValue(s, value) < 0) return -1;
    // The client computes the secret on receiving the server's value, then waits for message 133
    // or for the server's ChangeCipherSpec.
    if (!spekeComputeSecret(s)) return fail(s, kInternalError);
    s->state = State::kSpekeReadNext;
    return 0;
}

// Client at 0x1F0A: message 133 asks for the verifier (0x1F08).
int onSpekeAskVerifier(SSL* s, uint8_t type, ByteView body) {
    if (type != kSpekeAskVerifierMsg) return fail(s, kUnexpectedMessage, kReasonWrongMessage);
    if (!body.empty()) return fail(s, kDecodeError, kReasonLength);
    Speke& k = s->speke;
    s->state = State::kSpekeSendVerifier;
    if (!k.ownValue || !k.exponent) return fail(s, kInternalError, kReasonMissingValue);
    Bytes msg;
    putVec16(msg, k.ownVerifier);
    // The client sends its verifier and then finishes first, so the server answers after reading
    // the client's Finished.
    if (!sendHandshake(s, kSpekeVerifierMsg, msg) || !sendCcsAndFinished(s))
        return fail(s, kInternalError);
    s->state = State::kPeerCcs;
    return 0;
}

int onSpekeIdentity(SSL* s, uint8_t type, ByteView body) {
    if (type != kSpekeIdentityMsg) return fail(s, kUnexpectedMessage, kReasonWrongMessage);
    Speke& k = s->speke;
    Reader r(body);
    // The mode was fixed by spekeChoose; mode 1 recovers the identity with the server's identity
    // exponent from spekeSendParams.
    if (k.mode == 0) {
        ByteView id;
        if (!r.vec16(&id)) return fail(s, kDecodeError, kReasonLength);
        k.identity.assign(id.begin(), id.end());
    } else if (k.mode == 1) {
        ByteView pub, sealed;
        if (!r.vec16(&pub) || !r.vec16(&sealed)) return fail(s, kDecodeError, kReasonLength);
        k.idPeerPublic = toBn(pub);
        Bytes secret;
        if (!k.idPeerPublic || !idSecret(s, &secret)) return fail(s, kInternalError);
        const bool ok =
            recoverIdentity(secret, s->clientRandom, s->serverRandom, sealed, &k.identity);
        cleanse(secret);
        if (!ok) return fail(s, kHandshakeFailure);
    } else {
        // No mode was chosen.
        return fail(s, kInternalError);
    }
    k.hasIdentity = true;
    s->state = State::kSpekeReadClientValue;
    return 0;
}

int spekeServerSend(SSL* s);

int onSpekeClientValue(SSL* s, uint8_t type, ByteView body) {
    if (type != kSpekeClientValueMsg) return fail(s, kUnexpectedMessage, kReasonWrongMessage);
    Reader r(body);
    ByteView value;
    // A body without the value vector fails here.
    if (!r.vec16(&value)) return fail(s, kInternalError, kReasonLength);
    if (spekePeerValue(s, value) < 0) return -1;
    s->state = State::kSpekeSendServerValue;
    return spekeServerSend(s);
}

// Server at 0x2F06: waits for the own value, sends 131; with the secret
// computed it finishes first, else it asks for the client's verifier.
int spekeServerSend(SSL* s) {
    Speke& k = s->speke;
    if (k.ownState != 1) {
        s->rwstate = kWantSpekeValue;
        return 0;
    }
    // The secret is computed here only if spekeSetBase gave an exponent and it is not yet
    // computed; a failure is refused with access_denied. A secret set by spekeSetSecret skips
    // this.
    if (k.exponent && k.secretState == 0 && !spekeComputeSecret(s)) return fail(s, kAccessDenied);
    Bytes body;
    putVec16(body, bnBytes(k.ownValue.get()));
    if (!sendHandshake(s, kSpekeServerValueMsg, body)) return fail(s, kInternalError);
    // With the secret known, the server sends its ChangeCipherSpec and Finished right after its
    // value, and the client answers after reading them.
    if (k.secretState == 1) {
        s->abbreviated = true;
        if (!sendCcsAndFinished(s)) return fail(s, kInternalError);
        s->state = State::kPeerCcs;
        return 0;
    }
    // Otherwise the server asks for the client's verifier (133) and waits for message 132.
    s->state = State::kSpekeAskVerifier;
    if (!sendHandshake(s, kSpekeAskVerifierMsg, {})) return fail(s, kInternalError);
    s->state = State::kSpekeReadVerifier;
    return 0;
}

int spekeServerCheck(SSL* s);

int onSpekeVerifier(SSL* s, uint8_t type, ByteView body) {
    if (type != kSpekeVerifierMsg) return fail(s, kUnexpectedMessage, kReasonWrongMessage);
    Reader r(body);
    ByteView v;
    if (!r.vec16(&v)) return fail(s, kDecodeError, kReasonLength);
    s->speke.peerVerifier.assign(v.begin(), v.end());
    s->state = State::kSpekeCheckVerifier;
    return spekeServerCheck(s);
}

// Server at 0x2F0A: waits for the secret, then compares the verifiers.
int spekeServerCheck(SSL* s) {
    Speke& k = s->speke;
    // The server pauses until spekeSetSecret or spekeComputeSecret has set the secret.
    if (k.secretState != 1) {
        s->rwstate = kWantSpekeSecret;
        return 0;
    }
    // The verifiers are compared in constant time; the own verifier must be non-empty and the
    // lengths must match.
    if (k.ownVerifier.empty() || k.ownVerifier.size() != k.peerVerifier.size() ||
        CRYPTO_memcmp(k.ownVerifier.data(), k.peerVerifier.data(), k.ownVerifier.size()) != 0)
        return fail(s, kAccessDenied);
    // abbreviated stays false, so the server sends its own Finished after reading the client's.
    s->state = State::kPeerCcs;
    return 0;
}

// Continues a handshake that stopped for the application.
int spekeResume(SSL* s) {
    // Only these three states can be paused; any other state has nothing pending.
    switch (s->state) {
        case State::kSpekeSendIdentity:
            return spekeClientSend(s);
        case State::kSpekeSendServerValue:
            return spekeServerSend(s);
        case State::kSpekeCheckVerifier:
            return spekeServerCheck(s);
        default:
            return 0;
    }
}

const SSL_CIPHER* chooseSuite(SSL* s, const ClientHello& ch) {
    auto offered = [&](uint16_t wire) {
        return std::find(ch.suites.begin(), ch.suites.end(), wire) != ch.suites.end();
    };
    if (s->eapFast) {
        // The EAP-FAST suite depends on whether the ClientHello carried a PAC-Opaque. AES128-SHA
        // replaces RC4-SHA only when RC4-SHA is not offered and the context enables it; a suite
        // that was not offered gives null.
        uint16_t want = ch.pacOpaque ? kRc4Sha : kAdhAes128Sha;
        if (ch.pacOpaque && !offered(kRc4Sha) && s->ctx->fastAes128Sha) want = kAes128Sha;
        return offered(want) ? findCipher(want) : nullptr;
    }
    // The client's order, among the context's suites that need no certificate.
    for (uint16_t wire : ch.suites) {
        for (const SSL_CIPHER* c : s->ctx->ciphers)
            if (c->wire() == wire && !c->needsCertificate()) return c;
    }
    return nullptr;
}

int onClientHello(SSL* s, ByteView body) {
    ClientHello ch;
    if (!parseClientHello(body, &ch)) return fail(s, kDecodeError);
    if (ch.version < kTls10) return fail(s, kProtocolVersion);
    // Null compression must be among those offered.
    if (std::find(ch.compressions.begin(), ch.compressions.end(), 0) == ch.compressions.end())
        return fail(s, kDecodeError);
    // The PAC callback may set pacKey from the PAC-Opaque; if none results, the handshake fails
    // with bad_certificate.
    if (ch.pacOpaque) {
        s->pacOpaque.assign(ch.pacOpaque->begin(), ch.pacOpaque->end());
        if (s->pacCallback != nullptr) s->pacCallback(s, s->pacOpaque.data(), s->pacOpaque.size());
        if (s->pacKey.empty()) return fail(s, kBadCertificate, kReasonPacKeyMissing);
    }
    s->suite = chooseSuite(s, ch);
    // A chosen suite whose cipher the providers lack fails here too.
    if (s->suite == nullptr || evpCipher(*s->suite) == nullptr) return fail(s, kHandshakeFailure);
    s->clientRandom = ch.random;
    if (RAND_bytes_ex(cryptoLib().ctx, s->serverRandom.data(), 32, 0) != 1)
        return fail(s, kInternalError);
    const bool speke = s->suite->kx == KeyExchange::kSpeke;
    if (speke && spekeChoose(s, ch) < 0) return -1;
    // Resumption is the EAP-FAST path with a PAC-Key; SPEKE never resumes.
    const bool resume = !speke && s->eapFast && !s->pacKey.empty();
    if (!resume && !speke && s->suite->kx != KeyExchange::kAnonDh)
        return fail(s, kHandshakeFailure);
    // A resumed session keeps the client's id; a new one gets none (nothing
    // is cached to resume it by).
    s->sessionId.assign(resume ? ch.sessionId.begin() : ch.sessionId.end(), ch.sessionId.end());
    if (!sendHandshake(s, kServerHelloMsg,
                       buildServerHello(s->serverRandom, s->sessionId, s->suite->wire())))
        return fail(s, kInternalError);
    if (speke) return spekeSendParams(s);
    // On resumption the server sends its ChangeCipherSpec and Finished at once, and the client
    // answers after reading them.
    if (resume) {
        if (!masterFromPacKey(s) || !sendCcsAndFinished(s)) return fail(s, kInternalError);
        s->abbreviated = true;
        s->state = State::kPeerCcs;
        return 0;
    }
    // The DH parameters come from the context. The ServerKeyExchange carries p, g and the server's
    // value as 16-bit vectors, and the ClientKeyExchange is checked against this p.
    s->dhP = toBn(s->ctx->dhP);
    s->dhG = toBn(s->ctx->dhG);
    Bn y = s->dhP && s->dhG ? makeKeyPair(s) : nullptr;
    if (!y) return fail(s, kInternalError);
    Bytes ske;
    putVec16(ske, s->ctx->dhP);
    putVec16(ske, s->ctx->dhG);
    putVec16(ske, fromBn(y.get()));
    if (!sendHandshake(s, kServerKeyExchangeMsg, ske) || !sendHandshake(s, kServerHelloDoneMsg, {}))
        return fail(s, kInternalError);
    s->state = State::kClientKeyExchange;
    return 0;
}

int onClientKeyExchange(SSL* s, ByteView body) {
    Reader r(body);
    ByteView y;
    // The body must be exactly one non-empty 16-bit vector.
    if (!r.vec16(&y) || !r.empty() || y.empty()) return fail(s, kDecodeError);
    s->peerY = toBn(y);
    if (!s->peerY) return fail(s, kInternalError);
    if (!validPublic(s->peerY.get(), s->dhP.get())) return fail(s, kIllegalParameter);
    Bytes premaster;
    if (!sharedSecret(s, &premaster) || !masterFromPremaster(s, premaster))
        return fail(s, kInternalError);
    // Next the server waits for the client's ChangeCipherSpec.
    s->state = State::kPeerCcs;
    return 0;
}

// ---- both ----

int onFinished(SSL* s, ByteView body) {
    uint8_t expected[12];
    // The expected data uses the peer's label. The transcript does not yet hold this Finished,
    // because onHandshake adds it afterwards.
    if (body.size() != 12) return fail(s, kDecodeError);
    if (!finishedData(s, !s->server, expected)) return fail(s, kInternalError);
    if (CRYPTO_memcmp(expected, body.data(), 12) != 0) return fail(s, kDecryptError);
    return 0;
}

// Handles one whole handshake message (header included).
int onHandshake(SSL* s, ByteView msg) {
    const uint8_t type = msg[0];
    ByteView body = msg.subspan(4);
    // A HelloRequest reaching a client must have an empty body.
    if (type == kHelloRequest && !s->server) {
        // Renegotiation is refused; before the end the request is ignored.
        if (!body.empty()) return fail(s, kDecodeError);
        if (s->state == State::kDone) sendWarning(s, kNoRenegotiation);
        return 0;
    }
    // After the handshake, only a ClientHello to a server is answered, with a no_renegotiation
    // warning; anything else is fatal.
    if (s->state == State::kDone) {
        if (type != kClientHelloMsg || !s->server) return fail(s, kUnexpectedMessage);
        sendWarning(s, kNoRenegotiation);
        return 0;
    }
    // Finished covers every message before it, so it is added afterwards.
    if (type != kFinishedMsg) addToTranscript(s, msg);
    // In the SPEKE read states any type is passed on; those handlers check the type themselves so
    // they can set a reason.
    switch (s->state) {
        case State::kServerHello:
            if (type == kServerHelloMsg) return onServerHello(s, body);
            break;
        case State::kServerKeyExchange:
            if (type == kServerKeyExchangeMsg) return onServerKeyExchange(s, body);
            break;
        case State::kServerHelloDone:
            if (type == kServerHelloDoneMsg) return onServerHelloDone(s, body);
            break;
        case State::kClientHello:
            if (type == kClientHelloMsg) return onClientHello(s, body);
            break;
        case State::kClientKeyExchange:
            if (type == kClientKeyExchangeMsg) return onClientKeyExchange(s, body);
            break;
        case State::kSpekeReadParams:
            return onSpekeParams(s, type, body);
        case State::kSpekeReadValue:
            return onSpekeServerValue(s, type, body);
        case State::kSpekeReadNext:
            return onSpekeAskVerifier(s, type, body);
        case State::kSpekeReadIdentity:
            return onSpekeIdentity(s, type, body);
        case State::kSpekeReadClientValue:
            return onSpekeClientValue(s, type, body);
        case State::kSpekeReadVerifier:
            return onSpekeVerifier(s, type, body);
        case State::kPeerFinished:
            if (type == kFinishedMsg) {
                if (onFinished(s, body) < 0) return -1;
                // The peer's Finished is added before the own Finished is computed, so the own one
                // covers it.
                addToTranscript(s, msg);
                // The side that read the peer's Finished first answers now.
                if (s->abbreviated != s->server && !sendCcsAndFinished(s))
                    return fail(s, kInternalError);
                s->state = State::kDone;
                cleanse(s->keyBlock);
                return 0;
            }
            break;
        default:
            break;
    }
    // A type that the current state does not expect is fatal.
    return fail(s, kUnexpectedMessage);
}

int onChangeCipherSpec(SSL* s, ByteView body) {
    if (body.size() != 1 || body[0] != 1) return fail(s, kDecodeError);
    // It must come at a message boundary, where the flow expects it.
    // A SPEKE server that computed the secret finishes first.
    if (s->state == State::kSpekeReadNext && s->hs.empty()) {
        s->abbreviated = true;
        s->state = State::kPeerCcs;
    }
    // No partial handshake message may span the cipher change.
    if (s->state != State::kPeerCcs || !s->hs.empty()) return fail(s, kUnexpectedMessage);
    // The read side switches keys, deriving the key block if this side has not done so yet.
    if (!startCipher(s, false)) return fail(s, kInternalError);
    s->state = State::kPeerFinished;
    return 0;
}

int onAlert(SSL* s, ByteView body) {
    if (body.size() != 2) return fail(s, kDecodeError);
    s->alertReceived = body[1];
    // A close_notify before the handshake ends fails the connection; after it, the close is noted
    // and engineRead returns 0.
    if (body[0] == 1 && body[1] == kCloseNotify) {
        if (s->state != State::kDone) {
            s->state = State::kFailed;
            return -1;
        }
        s->closeReceived = true;
        return 0;
    }
    if (body[0] == 1) return 0;  // other warnings change nothing
    // A fatal alert from the peer ends the connection without sending an alert back.
    s->state = State::kFailed;
    cleanse(s->keyBlock);
    return -1;
}

// Pulls what the read BIO holds.
void pullInput(SSL* s) {
    BIO* b = s->rbio;
    if (b == nullptr || b->head == b->data.size()) return;
    // The bytes already consumed are dropped before the new ones are appended; this moves s->in,
    // so views into it end here.
    s->in.erase(s->in.begin(), s->in.begin() + long(s->inHead));
    s->inHead = 0;
    s->in.insert(s->in.end(), b->data.begin() + long(b->head), b->data.end());
    b->data.clear();
    b->head = 0;
}

// Handles the whole handshake messages held, until one makes the handshake
// wait for the application: 1, or -1 failed.
int processHeld(SSL* s) {
    while (s->hs.size() >= 4) {
        // The 24-bit length follows the type byte; a header of 14 00 00 0c, for example, needs 16
        // bytes held.
        const size_t len = size_t(s->hs[1]) << 16 | size_t(s->hs[2]) << 8 | s->hs[3];
        // An oversized length fails at once, before the whole message arrives.
        if (len > kMaxHandshakeMessage) return fail(s, kIllegalParameter);
        if (s->hs.size() < 4 + len) break;
        Bytes msg(s->hs.begin(), s->hs.begin() + long(4 + len));
        s->hs.erase(s->hs.begin(), s->hs.begin() + long(4 + len));
        if (onHandshake(s, msg) < 0) return -1;
        // When a handler pauses for the application, the remaining messages stay in hs, and
        // wholeMessageHeld sends engineHandshake back to them on resume.
        if (s->rwstate != 0) break;
    }
    return 1;
}

bool wholeMessageHeld(const SSL* s) {
    if (s->hs.size() < 4) return false;
    return s->hs.size() >= 4 + (size_t(s->hs[1]) << 16 | size_t(s->hs[2]) << 8 | s->hs[3]);
}

// Takes one record off the input and handles it: 1 handled, 0 more bytes
// needed, -1 failed.
int processRecord(SSL* s) {
    RecordView rec;
    size_t used = 0;
    // The record is split from the first unconsumed byte; `used` is its full length on the wire.
    switch (splitRecord(std::span(s->in).subspan(s->inHead), &rec, &used)) {
        case Split::kNeedMore:
            return 0;
        case Split::kOverflow:
            return fail(s, kRecordOverflow);
        case Split::kRecord:
            break;
    }
    // The first ClientHello may carry any 3.x record version; after that
    // only TLS 1.0.
    const bool versionOk =
        rec.version == kTls10 || (s->server && s->firstRecord && (rec.version >> 8) == 3);
    s->firstRecord = false;
    if (!versionOk) return fail(s, kProtocolVersion);
    size_t plainLen = 0;
    // open works in place and returns a non-zero alert code on failure.
    if (uint8_t alert = s->readCipher.open(rec.type, rec.version, rec.fragment, &plainLen))
        return fail(s, alert);
    // The plaintext stays where it was decrypted until the next pull.
    const ByteView plain = rec.fragment.first(plainLen);
    // The record is consumed only after it opens.
    s->inHead += used;

    if (plain.empty()) {
        // Only application data may be empty, and at most kMaxEmptyRecords (4) in a row: a fifth
        // fails, while any non-empty record resets the count.
        if (rec.type != kApplicationData || ++s->emptyRecords > kMaxEmptyRecords)
            return fail(s, kUnexpectedMessage);
        return 1;
    }
    s->emptyRecords = 0;
    switch (rec.type) {
        case kChangeCipherSpec:
            return onChangeCipherSpec(s, plain) < 0 ? -1 : 1;
        case kAlert:
            return onAlert(s, plain) < 0 ? -1 : 1;
        case kApplicationData:
            // Application data is taken only after the handshake and before a close_notify.
            if (s->state != State::kDone || s->closeReceived) return fail(s, kUnexpectedMessage);
            s->app.insert(s->app.end(), plain.begin(), plain.end());
            return 1;
        case kHandshake:
            break;
        default:
            return fail(s, kUnexpectedMessage);
    }
    // One record may carry part of a message or several messages; processHeld takes the whole
    // ones.
    s->hs.insert(s->hs.end(), plain.begin(), plain.end());
    return processHeld(s);
}

}  // namespace

int spekeSetBase(SSL* s, ByteView base) {
    Speke& k = s->speke;
    // A group must be chosen, which sets the prime, and the base must be non-empty.
    if (!k.prime || base.empty()) return -1;
    k.base = toBn(base);
    // The own value is base^(2q) mod p, while q itself is kept as the exponent for the shared
    // secret. Nothing is stored unless every step succeeds.
    SecretBn q = randomExponent(kSpekeExponentBits, false);
    SecretBn twoQ(BN_secure_new());
    if (!k.base || !q || !twoQ || !BN_lshift1(twoQ.get(), q.get())) return -1;
    Bn own = modExp(k.base.get(), twoQ.get(), k.prime.get());
    if (!own) return -1;
    k.exponent = std::move(q);
    k.ownValue = std::move(own);
    k.ownState = 1;
    return 1;
}

int spekeSetSecret(SSL* s, ByteView secret) {
    Speke& k = s->speke;
    // An empty secret marks the secret as failed.
    if (secret.empty()) {
        k.secretState = -1;
        return -1;
    }
    // The bytes are copied because spekeSecretToMaster wipes its argument.
    Bytes copy(secret.begin(), secret.end());
    return spekeSecretToMaster(s, copy) ? 1 : -1;
}

int engineHandshake(SSL* s) {
    s->wantRead = false;
    if (s->state == State::kFailed) return -1;
    // A client sends its hello on the first call, while a server only starts waiting for the
    // ClientHello.
    if (s->state == State::kStart) {
        if (!s->server) {
            if (clientHello(s) < 0) return -1;
        } else {
            s->state = State::kClientHello;
        }
    }
    // rwstate is cleared before any pause is resumed; if the handshake is still waiting for the
    // application, it returns -1 with rwstate set.
    s->rwstate = 0;
    if (spekeResume(s) < 0 || s->rwstate != 0) return -1;
    pullInput(s);
    while (s->state != State::kDone) {
        // Handshake messages held back while waiting come first.
        const int r = wholeMessageHeld(s) ? processHeld(s) : processRecord(s);
        if (r < 0 || s->rwstate != 0) return -1;
        // 0 means more input is needed, and wantRead records it.
        if (r == 0) {
            s->wantRead = true;
            return -1;
        }
    }
    return 1;
}

int engineRead(SSL* s, uint8_t* buf, size_t len) {
    // Reading and writing first complete the handshake.
    if (s->state != State::kDone) {
        const int r = engineHandshake(s);
        if (r <= 0) return r;
    }
    s->wantRead = false;
    pullInput(s);
    // When the buffer is drained it is reset, and records are read until application data arrives;
    // a close_notify received earlier ends the stream with 0.
    while (s->appHead == s->app.size()) {
        s->app.clear();
        s->appHead = 0;
        if (s->closeReceived) return 0;
        const int r = processRecord(s);
        if (r < 0) return -1;
        if (r == 0) {
            s->wantRead = true;
            return -1;
        }
    }
    // A short read keeps the rest: with 100 bytes held and len 30, it returns 30 and appHead
    // becomes 30.
    const size_t n = std::min(len, s->app.size() - s->appHead);
    std::memcpy(buf, s->app.data() + s->appHead, n);
    s->appHead += n;
    return int(n);
}

int engineWrite(SSL* s, const uint8_t* buf, size_t len) {
    if (s->state != State::kDone) {
        const int r = engineHandshake(s);
        if (r <= 0) return r;
    }
    // After close_notify is sent, writes fail. Otherwise all len bytes are sealed, possibly into
    // several records, and len is returned.
    if (s->closeSent || !sendRecord(s, kApplicationData, {buf, len})) return -1;
    return int(len);
}

void engineShutdown(SSL* s) {
    // close_notify is sent at most once, and never after a failure.
    if (s->closeSent || s->state == State::kFailed) return;
    sendWarning(s, kCloseNotify);
    s->closeSent = true;
}

}  // namespace wltls
