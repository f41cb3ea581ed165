/*
 * Runs the peer side of EAP-FAST for one link. Peer::request reassembles type data through
 * TlsFrame, and a Start builds a Tunnel. The Tunnel looks up a PAC through callback 38 and drives
 * a TLS client over memory BIOs, resuming with the PAC or provisioning anonymously. Once the
 * handshake is done, decrypted TLVs go through tunnelTlvs, which answers inner EAP payloads,
 * checks and returns Crypto-Bindings through KeyChain, and caches new PACs through callback 37.
 * Peer::success and Peer::failure consume the tunnel, derive the MSK and EMSK only from a bound,
 * successful tunnel, and report a resumed PAC's fate through callback 39.
 */
#include "eap_fast.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <optional>
#include <utility>

#include "crypto.h"
#include "eap_inner.h"
#include "log.h"
#include "wltls.h"

namespace odstk::eap::fast {
namespace {

constexpr uint8_t kVersion = 1;
// The engine's key material is 72 bytes: the first 40 seed the S-IMCK chain, and the remaining 32
// are the inner MSCHAPv2 challenges used in anonymous provisioning.
constexpr size_t kKeyMaterial = 72, kSeedSize = 40, kPacKeySize = 32;
constexpr uint16_t kTunnelPac = 1;
constexpr uint8_t kBindingRequest = 0, kBindingResponse = 1;
// PAC results for callback 39: 0 keeps the PAC on offer; the others are the
// toolkit's result codes of a server's refusal and of a failed tunnel.
constexpr uint32_t kPacOk = 0, kPacRefused = 0xA000, kPacTlsFailure = 0xB000;
enum : uint32_t { kCbCachePac = 37, kCbFindPac = 38, kCbPacResult = 39 };
// For tests against peers whose TLS library lacks RC4: the resumption offer
// also names AES128-SHA (the engine's test-only switch).
constexpr char kAesSwitch[] = "ODSTK_TEST_FAST_AES128_SHA";

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Only the low 16 bits are written, high byte first, so 0x1234 gives 12 34.
void put16(Bytes& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Writes two lowercase digits per byte, so {0xAB, 0x01} becomes "ab01"; an empty input gives an
// empty string.
std::string hex(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// Status TLVs (Result, Intermediate-Result) always go out mandatory with a two-byte status.
void putStatus(Bytes& out, uint16_t type, uint16_t status) {
    const uint8_t value[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    putTlv(out, kMandatory | type, value, 2);
}

const Tlv* find(const std::vector<Tlv>& tlvs, uint16_t type) {
    for (const Tlv& t : tlvs)
        if (t.type == type) return &t;
    return nullptr;
}

// An absent TLV or a wrong length gives nullopt. Because nullopt never equals kResultSuccess, a
// malformed result counts as a failure in tunnelTlvs.
std::optional<uint16_t> status(const Tlv* t) {
    if (!t || t->length != 2) return std::nullopt;
    return be16(t->value);
}

}  // namespace

// Splits a TLV sequence, keeping the low 14 bits as the type and the mandatory flag separately.
// Values point into data, which must outlive out. An empty input succeeds with no TLVs. For 00 03
// 00 02 00 01 it yields type 3 with a two-byte value; a fifth-byte-only tail, or a length past the
// end, fails the whole parse.
bool parseTlvs(const uint8_t* data, size_t length, std::vector<Tlv>& out) {
    out.clear();
    for (size_t at = 0; at < length;) {
        if (length - at < 4) return false;
        const uint16_t type = be16(data + at);
        const size_t n = be16(data + at + 2);
        if (n > length - at - 4) return false;
        out.push_back(
            {static_cast<uint16_t>(type & 0x3FFF), (type & kMandatory) != 0, data + at + 4, n});
        at += 4 + n;
    }
    return true;
}

// The type with its flags and the length are written big-endian. A zero length writes only the
// header, so value may then be null.
void putTlv(Bytes& out, uint16_t typeWithFlags, const uint8_t* value, size_t length) {
    put16(out, typeWithFlags);
    put16(out, length);
    if (length) out.insert(out.end(), value, value + length);
}

// The S-IMCK chain starts at the tunnel's 40-byte seed, and the CMK is reset until the first inner
// method's key arrives through step.
void KeyChain::start(const uint8_t seed[40]) {
    simck_.assign(seed, kSeedSize);
    cmk_.assign(SecretBytes(20).data(), 20);
}

// Derives 60 bytes by T-PRF from the current S-IMCK and the ISK: bytes 0 to 39 become the next
// S-IMCK and bytes 40 to 59 the CMK. On failure both stay unchanged and the caller must treat the
// binding as failed.
bool KeyChain::step(const uint8_t isk[32]) {
    SecretBytes imck(60);
    if (wltls::tls_fast_tprf(simck_.data(), simck_.size(), "Inner Methods Compound Keys", isk, 32,
                             imck.data(), imck.size()) != 0)
        return false;
    simck_.assign(imck.data(), kSeedSize);
    cmk_.assign(imck.data() + kSeedSize, 20);
    return true;
}

// Both session keys come from the last S-IMCK, so they must be derived only after every inner
// method's binding has stepped the chain. A T-PRF failure returns a wiped buffer instead of
// partial output.
SecretBytes KeyChain::msk() const {
    SecretBytes out(64);
    if (wltls::tls_fast_tprf(simck_.data(), simck_.size(), "Session Key Generating Function",
                             nullptr, 0, out.data(), out.size()) != 0)
        out.wipe();
    return out;
}

SecretBytes KeyChain::emsk() const {
    SecretBytes out(64);
    if (wltls::tls_fast_tprf(simck_.data(), simck_.size(),
                             "Extended Session Key Generating Function", nullptr, 0, out.data(),
                             out.size()) != 0)
        out.wipe();
    return out;
}

// Computes an HMAC-SHA1 keyed with the current CMK over the whole Crypto-Binding TLV, whose MAC
// field the caller must have zeroed. It fails if the hash is not 20 bytes.
bool KeyChain::compoundMac(const uint8_t tlv[60], uint8_t out[20]) const {
    wltls::Hmac h(wltls::cryptoLib().sha1, {cmk_.data(), cmk_.size()});
    return h.size() == 20 && h.update({tlv, kBindingSize}) && h.final(out);
}

namespace {

// Every tunnel makes the same context, and making one (libssl's own
// included) was a good part of a resumption's time: the last tunnel's is
// kept for the next.
std::mutex gKeptMutex;
// Holds at most one kept context, guarded by gKeptMutex.
wltls::SSL_CTX* gKept = nullptr;

// The lock is released before a new context is made, so a slow SSL_CTX_new does not block other
// links.
wltls::SSL_CTX* takeContext() {
    {
        std::lock_guard lock(gKeptMutex);
        if (wltls::SSL_CTX* kept = std::exchange(gKept, nullptr)) return kept;
    }
    return wltls::SSL_CTX_new(wltls::TLSv1_client_method());
}

// A newer context replaces the kept one, and the older one is freed.
void keepContext(wltls::SSL_CTX* ctx) {
    std::lock_guard lock(gKeptMutex);
    wltls::SSL_CTX_free(std::exchange(gKept, ctx));
}

}  // namespace

// Holds one EAP-FAST conversation from its Start to the EAP-Success or EAP-Failure. The destructor
// frees ssl, which owns both BIOs once they are attached, returns the context to the keep slot,
// and cleanses the inner session key.
struct Peer::Tunnel {
    ~Tunnel() {
        if (ssl) wltls::SSL_free(ssl);
        if (ctx) keepContext(ctx);
        OPENSSL_cleanse(isk, sizeof isk);
    }

    Step start(const Host& host, const uint8_t* data, size_t length);
    Step tls(const Host& host, const Bytes& message);
    Step tlsFailure(const std::string& log);
    Bytes tunnelTlvs(const Host& host, const uint8_t* plain, size_t length, std::string& log);
    bool binding(const Tlv& request, Bytes& reply);
    bool inner(const Host& host, const Tlv& payload, Bytes& reply, std::string& log);
    bool pac(const Host& host, const Tlv& pac, std::string& log);
    void pacResult(const Host& host, uint32_t result);

    TlsFrame frame{kVersion};
    wltls::SSL_CTX* ctx = nullptr;
    wltls::SSL* ssl = nullptr;
    wltls::BIO *in = nullptr, *out = nullptr;  // owned by ssl
    Bytes authorityId;
    bool resumed = false;  // a PAC was offered
    bool keys = false;     // the engine's key material is taken
    KeyChain chain;
    inner::Method method;
    uint8_t isk[32] = {};  // of the inner method that finished last
    // bound is set after a Crypto-Binding verifies, and resultOk after a successful final Result.
    // failed makes later requests be refused. pacCached is set after a PAC was handed to the
    // store.
    bool bound = false, resultOk = false, failed = false, pacCached = false;
};

namespace {

// The callbacks need a terminated string, and a string_view does not promise one.
std::string zeroTerminated(std::string_view s) {
    return std::string(s);
}

}  // namespace

// A Start: the authority's id, the PAC for it, and the ClientHello.
Peer::Step Peer::Tunnel::start(const Host& host, const uint8_t* data, size_t length) {
    // The A-ID, taken even when what follows it is cut.
    for (size_t at = 0; at + 4 <= length;) {
        // The scan stops at the first TLV that runs past the data and keeps an empty A-ID if none
        // is found, so the PAC lookup still runs.
        const size_t n = be16(data + at + 2);
        if (n > length - at - 4) break;
        if ((be16(data + at) & 0x3FFF) == kAuthorityId) {
            authorityId.assign(data + at + 4, data + at + 4 + n);
            break;
        }
        at += 4 + n;
    }

    // The host's PAC store (callback 38): a PAC for this user and authority.
    const std::string user = zeroTerminated(host.user);
    ODSTK_CB_RECORD r{};
    uintptr_t* w = ODSTK_CB_DataWords(&r);
    r.words[1] = kCbFindPac;
    w[0] = reinterpret_cast<uintptr_t>(user.c_str());
    w[2] = reinterpret_cast<uintptr_t>(authorityId.data());
    w[3] = authorityId.size();
    if (host.callback) host.callback(r);
    SecretBytes pacBytes;
    // The store answers in words 4 and 5 with a buffer and its length. It is copied here, then
    // cleansed and released, and both words must be non-zero to count.
    if (w[4] && w[5]) {
        auto* given = reinterpret_cast<uint8_t*>(w[4]);
        pacBytes.assign(given, w[5]);
        OPENSSL_cleanse(given, w[5]);  // the toolkit's copy: no PAC-Key left behind
    }
    releaseCopy(reinterpret_cast<const void*>(w[4]));
    const Tlv *key = nullptr, *opaque = nullptr;
    std::vector<Tlv> fields;
    if (parseTlvs(pacBytes.data(), pacBytes.size(), fields)) {
        key = find(fields, kPacKey);
        opaque = find(fields, kPacOpaque);
    }
    // Resumption needs a 32-byte PAC-Key and a non-empty PAC-Opaque. Anything else, including an
    // unreadable PAC, falls back to anonymous provisioning.
    resumed = key && key->length == kPacKeySize && opaque && opaque->length > 0;

    ctx = takeContext();
    ssl = ctx ? wltls::SSL_new(ctx) : nullptr;
    in = wltls::BIO_new(wltls::BIO_s_mem());
    out = wltls::BIO_new(wltls::BIO_s_mem());
    // The BIOs are freed here only because they are not yet attached to ssl. A created ssl and the
    // context are left for the destructor, and failed makes any further request be refused.
    if (!ssl || !in || !out) {
        if (in) wltls::BIO_free(in);
        if (out) wltls::BIO_free(out);
        in = out = nullptr;
        failed = true;
        return {false, {}, "EAP-FAST: no TLS connection"};
    }
    const char* aes = getenv(kAesSwitch);
    // Only the exact value "1" turns the AES option on; any other value, or an unset variable,
    // turns it off for this reused context.
    wltls::SSL_CTX_set_fast_aes128_sha(ctx, aes && strcmp(aes, "1") == 0 ? 1 : 0);
    wltls::SSL_set_bio(ssl, in, out);
    wltls::SSL_set_connect_state(ssl);
    wltls::SSL_set_eap_fast_mode(ssl, 1);
    if (resumed) {
        // The PAC-Opaque goes into extension 35 with its own TLV header, as
        // the server looks it up.
        Bytes ext;
        putTlv(ext, kPacOpaque, opaque->value, opaque->length);
        wltls::SSL_set_pac_key(ssl, key->value, key->length);
        wltls::SSL_set_pac_opaque(ssl, ext.data(), ext.size());
    }
    toolkitLogf(kLogNormal, "EAP-FAST: start, authority %s, %s",
                hex(authorityId.data(), authorityId.size()).c_str(),
                resumed ? "resuming with a PAC" : "no PAC: anonymous provisioning");
    // With no input, the handshake call only produces the ClientHello. The generic log line from
    // tls is replaced.
    Step s = tls(host, {});
    s.log = std::string("EAP-FAST ClientHello ") + (resumed ? "with PAC" : "for provisioning") +
            " a-id=" + hex(authorityId.data(), authorityId.size());
    return s;
}

// Marks the tunnel failed. Any alert the engine has written is still sent in a frame; with none,
// there is nothing to send.
Peer::Step Peer::Tunnel::tlsFailure(const std::string& what) {
    failed = true;
    char line[160];
    snprintf(line, sizeof line, "EAP-FAST: TLS failure (%s; alert sent %d, received %d)",
             what.c_str(), wltls::SSL_get_alert_sent(ssl), wltls::SSL_get_alert_received(ssl));
    toolkitLog(kLogError, line);
    Bytes alert(wltls::BIO_ctrl_pending(out));
    if (!alert.empty()) wltls::BIO_read(out, alert.data(), static_cast<int>(alert.size()));
    if (alert.empty()) return {false, {}, line};
    return {true, frame.send(alert), line};
}

// TLS bytes from the server: the handshake, then the tunnel's TLVs.
Peer::Step Peer::Tunnel::tls(const Host& host, const Bytes& message) {
    if (!message.empty() &&
        wltls::BIO_write(in, message.data(), static_cast<int>(message.size())) <= 0)
        return tlsFailure("input");
    if (!wltls::SSL_is_init_finished(ssl)) {
        const int r = wltls::SSL_do_handshake(ssl);
        // A want-read result is normal here, meaning the handshake waits for the server's next
        // flight.
        if (r <= 0 && wltls::SSL_get_error(ssl, r) != wltls::kErrorWantRead)
            return tlsFailure("handshake");
    }
    std::string log = "EAP-FAST TLS";
    if (wltls::SSL_is_init_finished(ssl)) {
        // The key material is taken once, right after the handshake finishes. A later key take
        // would read from a different engine state.
        if (!keys) {
            SecretBytes km(kKeyMaterial);
            if (wltls::SSL_get_fast_key_material(ssl, km.data(), km.size()) != kKeyMaterial)
                return tlsFailure("key material");
            chain.start(km.data());
            // Anonymous provisioning runs EAP-MSCHAPv2 alone, its challenges
            // from the tunnel.
            if (!resumed) method.useChallenges(km.data() + kSeedSize);
            keys = true;
            toolkitLogf(kLogNormal, "EAP-FAST: tunnel up (%s)",
                        wltls::SSL_CIPHER_get_name(wltls::SSL_get_current_cipher(ssl)));
        }
        SecretBytes plain;
        plain.reserve(TlsFrame::kMaxMessage);  // no copies left behind by growing
        uint8_t buf[4096];
        int n;
        // Reads every record available. The loop must end with want-read or a clean close;
        // anything else is a record failure.
        while ((n = wltls::SSL_read(ssl, buf, sizeof buf)) > 0)
            plain.insert(plain.end(), buf, buf + n);
        OPENSSL_cleanse(buf, sizeof buf);
        const int err = wltls::SSL_get_error(ssl, n);
        if (err != wltls::kErrorWantRead && err != wltls::kErrorZeroReturn)
            return tlsFailure("record");
        if (!plain.empty()) {
            SecretBytes reply;
            Bytes r = tunnelTlvs(host, plain.data(), plain.size(), log);
            // The reply is moved into secret storage and the plain vector is cleansed, because it
            // may carry inner-method responses.
            reply.assign(r.data(), r.size());
            wltls::cleanse(r);
            if (!reply.empty() &&
                wltls::SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) <= 0)
                return tlsFailure("write");
        }
    }
    Bytes tlsOut(wltls::BIO_ctrl_pending(out));
    if (!tlsOut.empty()) wltls::BIO_read(out, tlsOut.data(), static_cast<int>(tlsOut.size()));
    // When TLS has nothing to send, an empty acknowledgement frame keeps the exchange going.
    if (tlsOut.empty()) return {true, frame.ack(), log + " ack"};
    return {true, frame.send(tlsOut), log};
}

// The tunnel's TLVs in, the reply's TLVs out.
Bytes Peer::Tunnel::tunnelTlvs(const Host& host, const uint8_t* plain, size_t length,
                               std::string& log) {
    Bytes reply;
    std::vector<Tlv> tlvs;
    // A failure still answers inside the tunnel with a Result TLV of failure, and it marks the
    // tunnel failed so later requests are refused.
    auto fail = [&](const char* why) {
        failed = true;
        log += std::string(" Result failure (") + why + ")";
        toolkitLogf(kLogError, "EAP-FAST: %s", why);
        Bytes r;
        putStatus(r, kResultTlv, kResultFailure);
        return r;
    };
    if (!parseTlvs(plain, length, tlvs)) return fail("a TLV runs past its container");
    // Known types and optional unknown ones are let through. The first mandatory unknown type
    // stops processing, and the reply is a NAK TLV whose value is four zero bytes and then that
    // type.
    for (const Tlv& t : tlvs) {
        switch (t.type) {
            case kResultTlv:
            case kNakTlv:
            case kErrorTlv:
            case kEapPayloadTlv:
            case kIntermediateResultTlv:
            case kPacTlv:
            case kCryptoBindingTlv:
            case kRequestActionTlv:
                continue;
            default:
                if (!t.mandatory) continue;
        }
        // An unknown mandatory TLV: the NAK TLV names it, and nothing of
        // the message is acted on.
        Bytes nak{0, 0, 0, 0, static_cast<uint8_t>(t.type >> 8), static_cast<uint8_t>(t.type)};
        putTlv(reply, kMandatory | kNakTlv, nak.data(), nak.size());
        log += " NAK " + std::to_string(t.type);
        return reply;
    }
    const Tlv* result = find(tlvs, kResultTlv);
    const Tlv* intermediate = find(tlvs, kIntermediateResultTlv);
    const Tlv* cb = find(tlvs, kCryptoBindingTlv);
    const Tlv* payload = find(tlvs, kEapPayloadTlv);
    const Tlv* pacTlv = find(tlvs, kPacTlv);
    if (find(tlvs, kErrorTlv)) return fail("the server sent an Error TLV");
    // A missing, malformed or non-success status in either result TLV fails the tunnel.
    if ((result && status(result) != kResultSuccess) ||
        (intermediate && status(intermediate) != kResultSuccess))
        return fail("the server reports a failure");
    // The reply's status TLVs come before our Crypto-Binding. An intermediate binding during
    // provisioning also asks for a tunnel PAC when the server has not yet sent one.
    if (cb) {
        if (!intermediate && !result) return fail("a Crypto-Binding without a result");
        if (intermediate) putStatus(reply, kIntermediateResultTlv, kResultSuccess);
        if (result) putStatus(reply, kResultTlv, kResultSuccess);
        if (!binding(*cb, reply)) return fail("the Crypto-Binding does not verify");
        log += " Crypto-Binding";
        if (result) resultOk = true;
        if (!resumed && !result && !pacTlv) {
            // Ask for the tunnel PAC that anonymous provisioning is for.
            Bytes type;
            putTlv(type, kPacType, std::vector<uint8_t>{0, kTunnelPac}.data(), 2);
            putTlv(reply, kMandatory | kPacTlv, type.data(), type.size());
        }
    } else if (result) {
        // A final success stands only on a tunnel already bound.
        if (!bound) return fail("a Result without a Crypto-Binding");
        // When a PAC comes in the same message, the success status is added after the PAC is
        // handled, so it appears only once.
        if (!pacTlv) putStatus(reply, kResultTlv, kResultSuccess);
        resultOk = true;
        log += " Result";
    }
    // The inner payload is answered before the PAC, so its response precedes the
    // PAC-Acknowledgement in the reply.
    if (payload && !inner(host, *payload, reply, log)) return fail("the inner method failed");
    if (pacTlv) {
        const bool ok = pac(host, *pacTlv, log);
        if (result && !cb) putStatus(reply, kResultTlv, kResultSuccess);
        Bytes ack;
        // The acknowledgement's two-byte value is 0 followed by the low byte of the success or
        // failure code, depending on whether the PAC was cached.
        const uint8_t value[2] = {0, static_cast<uint8_t>(ok ? kResultSuccess : kResultFailure)};
        putTlv(ack, kPacAcknowledgement, value, 2);
        putTlv(reply, kMandatory | kPacTlv, ack.data(), ack.size());
        log += " PAC-Acknowledgement";
    }
    return reply;
}

// Checks the server's Crypto-Binding with the next CMK and appends ours.
bool Peer::Tunnel::binding(const Tlv& request, Bytes& reply) {
    // Only a full-size binding is accepted. The copy takes the four header bytes in front of
    // value, which parseTlvs left in the same buffer.
    if (request.length != kBindingSize - 4) return false;
    uint8_t tlv[kBindingSize];
    memcpy(tlv, request.value - 4, kBindingSize);
    // Version, the version it received from us, subtype.
    if (tlv[5] != kVersion || tlv[6] != kVersion || tlv[7] != kBindingRequest) return false;
    // The chain steps with the last inner method's key before the MAC is checked, so both sides
    // use the same next CMK. The ISK is then cleared so that an inner method without a key
    // contributes zeros.
    if (!chain.step(isk)) return false;
    OPENSSL_cleanse(isk, sizeof isk);  // the next method starts without a key
    uint8_t mac[20], theirs[20];
    memcpy(theirs, tlv + kBindingMac, 20);
    memset(tlv + kBindingMac, 0, 20);
    // The MAC is compared in constant time over the TLV with its MAC field zeroed.
    if (!chain.compoundMac(tlv, mac) || CRYPTO_memcmp(mac, theirs, 20) != 0) return false;
    // Ours: the nonce plus one, subtype response, our MAC.
    tlv[0] = static_cast<uint8_t>((kMandatory | kCryptoBindingTlv) >> 8);
    tlv[1] = kCryptoBindingTlv;
    tlv[4] = 0;
    tlv[7] = kBindingResponse;
    // Increments the 32-byte nonce as a big-endian number, carrying leftward. For example, ...01
    // FF becomes ...02 00. It stops at the first byte that does not wrap, or at the nonce's first
    // byte.
    for (size_t i = kBindingNonce + 31;; --i)
        if (++tlv[i] != 0 || i == kBindingNonce) break;
    // Our MAC covers the response TLV while its MAC field is still zero from the earlier memset.
    if (!chain.compoundMac(tlv, mac)) return false;
    memcpy(tlv + kBindingMac, mac, 20);
    reply.insert(reply.end(), tlv, tlv + kBindingSize);
    bound = true;
    return true;
}

// An EAP-Payload TLV: one request of the inner method, answered in kind.
// With a PAC the identity's list names the inner methods.
bool Peer::Tunnel::inner(const Host& host, const Tlv& payload, Bytes& reply, std::string& log) {
    const inner::Credentials c{host.user, host.password, &host.innerMethods};
    // An empty response means the inner method failed. A session key is kept only when it is
    // exactly 32 bytes; otherwise the previous ISK stays.
    Bytes response = method.answer(c, payload.value, payload.length, log);
    if (response.empty()) return false;
    if (SecretBytes k = method.takeSessionKey(); k.size() == sizeof isk)
        memcpy(isk, k.data(), sizeof isk);
    putTlv(reply, kMandatory | kEapPayloadTlv, response.data(), response.size());
    wltls::cleanse(response);
    return true;
}

// A PAC from the server: cached when it has a 32-byte PAC-Key and a
// PAC-Opaque.
bool Peer::Tunnel::pac(const Host& host, const Tlv& pacTlv, std::string& log) {
    std::vector<Tlv> fields, info;
    const Tlv *key = nullptr, *opaque = nullptr, *infoTlv = nullptr;
    if (parseTlvs(pacTlv.value, pacTlv.length, fields)) {
        key = find(fields, kPacKey);
        opaque = find(fields, kPacOpaque);
        infoTlv = find(fields, kPacInfo);
    }
    // A PAC without a 32-byte key or with an empty opaque is acknowledged as failed and not passed
    // to the store.
    if (!key || key->length != kPacKeySize || !opaque || opaque->length == 0) {
        toolkitLog(kLogWarning,
                   "EAP-FAST: a PAC without a 32-byte PAC-Key or a PAC-Opaque: not cached");
        log += " PAC refused";
        return false;
    }
    // The lifetime is read as a four-byte big-endian value from PAC-Info, and it stays 0 when it
    // is absent or of another length.
    uint32_t lifetime = 0;
    if (infoTlv && parseTlvs(infoTlv->value, infoTlv->length, info))
        if (const Tlv* l = find(info, kPacLifetime); l && l->length == 4)
            lifetime = uint32_t(l->value[0]) << 24 | uint32_t(l->value[1]) << 16 |
                       uint32_t(l->value[2]) << 8 | l->value[3];
    const std::string user = zeroTerminated(host.user);
    ODSTK_CB_RECORD r{};
    uintptr_t* w = ODSTK_CB_DataWords(&r);
    r.words[1] = kCbCachePac;
    w[0] = reinterpret_cast<uintptr_t>(user.c_str());
    w[2] = reinterpret_cast<uintptr_t>(authorityId.data());
    w[3] = authorityId.size();
    // The store gets the whole PAC TLV value, so the key, opaque and info are cached as received.
    // pacCached is set even when no callback is set.
    w[4] = reinterpret_cast<uintptr_t>(pacTlv.value);
    w[5] = pacTlv.length;
    w[6] = lifetime;
    if (host.callback) host.callback(r);
    pacCached = true;
    toolkitLogf(kLogNormal, "EAP-FAST: PAC cached (%zu bytes: <hidden text>)", pacTlv.length);
    log += " PAC cached";
    return true;
}

// This record's words differ from callbacks 37 and 38: the result is in word 0, the user in word 1
// and the A-ID in words 3 and 4.
void Peer::Tunnel::pacResult(const Host& host, uint32_t result) {
    const std::string user = zeroTerminated(host.user);
    ODSTK_CB_RECORD r{};
    uintptr_t* w = ODSTK_CB_DataWords(&r);
    r.words[1] = kCbPacResult;
    w[0] = result;
    w[1] = reinterpret_cast<uintptr_t>(user.c_str());
    w[3] = reinterpret_cast<uintptr_t>(authorityId.data());
    w[4] = authorityId.size();
    if (host.callback) host.callback(r);
}

Peer::Peer() = default;
Peer::~Peer() = default;

Peer::Step Peer::request(const Host& host, const uint8_t* typeData, size_t length) {
    // A Start always builds a new tunnel, dropping any earlier one, so the server can restart at
    // any time.
    if (length >= 1 && (typeData[0] & TlsFrame::kFlagStart)) {
        t_ = std::make_unique<Tunnel>();
        TlsFrame::In in = t_->frame.receive(typeData, length);
        return t_->start(host, in.data.data(), in.data.size());
    }
    if (!t_ || t_->failed) return {false, {}, "EAP-FAST request out of turn"};
    TlsFrame::In in = t_->frame.receive(typeData, length);
    switch (in.kind) {
        case TlsFrame::kReply:
            // The framing layer already holds the type data to send for this fragment stage, and
            // it is passed on unchanged without touching TLS.
            return {true, std::move(in.data), "EAP-FAST fragment"};
        case TlsFrame::kMessage:
            return t_->tls(host, in.data);
        default:
            t_->failed = true;
            toolkitLog(kLogError, "EAP-FAST: malformed or oversized TLS message");
            return {false, {}, "EAP-FAST framing failure"};
    }
}

// The tunnel is moved out, so it is destroyed on return and its context is kept. Keys are given
// only when the tunnel is bound, has a successful Result and has not failed. A resumed PAC is
// reported as kept (0) or refused.
std::string Peer::success(const Host& host, SecretBytes& msk, SecretBytes& emsk) {
    if (!t_) return "EAP-Success";
    std::unique_ptr<Tunnel> t = std::move(t_);
    if (t->bound && t->resultOk && !t->failed) {
        msk = t->chain.msk();
        emsk = t->chain.emsk();
        if (t->resumed) t->pacResult(host, kPacOk);
        toolkitLog(kLogNormal, "EAP-FAST: success, MSK and EMSK ready");
        return "EAP-Success (EAP-FAST keys)";
    }
    if (t->resumed) t->pacResult(host, kPacRefused);
    toolkitLog(kLogError, "EAP-FAST: EAP-Success on a tunnel that was not bound: no keys");
    return "EAP-Success without keys";
}

std::string Peer::failure(const Host& host) {
    if (!t_) return "EAP-Failure";
    std::unique_ptr<Tunnel> t = std::move(t_);
    // A resumed tunnel that reached its keys is reported as refused by the server; one that never
    // finished the handshake is reported as a TLS failure.
    if (t->resumed) t->pacResult(host, t->keys ? kPacRefused : kPacTlsFailure);
    // Anonymous provisioning ends in EAP-Failure even when it works. A cached PAC marks that as
    // the expected outcome.
    if (!t->resumed && t->pacCached) {
        toolkitLog(kLogNormal, "EAP-FAST: provisioning done");
        return "EAP-Failure (PAC provisioned)";
    }
    return "EAP-Failure";
}

}  // namespace odstk::eap::fast
