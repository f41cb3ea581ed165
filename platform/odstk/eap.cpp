/*
 * Turns each received EAPOL frame body into an Answer, which carries the frame to send, a log line
 * and, after a keyed success, the MSK and EMSK. Session::answer checks the EAPOL and EAP lengths,
 * then acts on the EAP code. Success and Failure close whatever method object is live. Identity
 * and Notification requests are answered here. Requests of a listed method go to the EAP-FAST,
 * EAP-TLS/PEAP or LEAP object that the Session keeps between frames. Any other method gets a Nak,
 * and LEAP also continues after an EAP-Success, when the peer challenges the authenticator.
 */
#include "eap.h"

#include "eap_fast.h"
#include "eap_leap.h"
#include "eap_tls.h"

#include <stdio.h>

#include <algorithm>

namespace odstk::eap {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kEapPacket = 0, kEapolStart = 1;
enum : uint8_t { kRequest = 1, kResponse = 2, kSuccess = 3, kFailure = 4 };
enum : uint8_t { kIdentity = 1, kNotification = 2, kNak = 3 };
// The EAPOL header is version, packet type and a two-byte body length; the EAP header is code,
// identifier and a two-byte length that counts the header itself, and the Type byte follows it in
// requests and responses.
constexpr size_t kEapolHead = 4, kEapHead = 4;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// An EAPOL frame around an EAP packet of this code, type and data.
std::vector<uint8_t> packet(uint8_t code, uint8_t id, uint8_t type,
                            const std::vector<uint8_t>& data) {
    // The EAP length counts its own four-byte header and the Type byte. With 3 data bytes it is 4
    // + 1 + 3 = 8, and the EAPOL body length is the same 8 because the body is exactly the EAP
    // packet.
    const size_t eap = kEapHead + 1 + data.size();
    const uint8_t head[] = {
        kVersion, kEapPacket, static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap),
        code,     id,         static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap),
        type};
    // Sized once: growing a nine-byte vector trips the optimiser's bounds
    // warning.
    std::vector<uint8_t> f(sizeof head + data.size());
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(data.begin(), data.end(), f.begin() + sizeof head);
    return f;
}

std::vector<uint8_t> response(uint8_t id, uint8_t type, const std::vector<uint8_t>& data) {
    return packet(kResponse, id, type, data);
}

// The LEAP outcome in the link's authentication state (eap_leap.h) also
// begins with the identity: "acquired", with the request's text.
void reportIdentityRequest(const Peer& peer, const uint8_t* text, size_t length) {
    // Reports only when LEAP is the first preferred method and a callback is set. Other peers get
    // nothing here.
    if (peer.methods.empty() || peer.methods.front() != kLeap || !peer.callback) return;
    const std::string shown(reinterpret_cast<const char*>(text), length);
    ODSTK_CB_RECORD record{};
    record.words[1] = ODSTK_CB_AUTH_STATE;
    uintptr_t* data = ODSTK_CB_DataWords(&record);
    data[1] = 5;
    // The pointer is valid only during the callback, since shown is destroyed on return; empty
    // text is passed as 0 rather than as a pointer to an empty string.
    data[6] = shown.empty() ? 0 : reinterpret_cast<uintptr_t>(shown.c_str());
    peer.callback(record);
}

}  // namespace

// A Start carries no body, so its length field is zero.
std::vector<uint8_t> start() {
    return {kVersion, kEapolStart, 0, 0};
}

Session::Session() = default;
Session::~Session() = default;

Answer Session::answer(const Peer& peer, const uint8_t* body, size_t length) {
    // Frames too short for an EAPOL header, and EAPOL types other than EAP-Packet, produce an
    // empty Answer, which means nothing is sent and nothing is logged.
    if (!body || length < kEapolHead || body[1] != kEapPacket) return {};
    const size_t eapol = be16(body + 2);
    // The declared body must fit in the bytes after the header and hold at least an EAP header.
    // For length 10, eapol may be 4 to 6; trailing padding beyond eapol is ignored.
    if (eapol > length - kEapolHead || eapol < kEapHead) return {};
    const uint8_t* eap = body + kEapolHead;
    const uint8_t code = eap[0], id = eap[1];
    const size_t eapLength = be16(eap + 2);
    // The EAP length is checked against the EAPOL body length rather than the raw length, so
    // padding cannot extend the EAP packet.
    if (eapLength > eapol || eapLength < kEapHead) return {};
    // Both hosts borrow the peer's user and password views, which must stay alive for this call.
    const fast::Host host{peer.user, peer.password, peer.fastMethods, peer.callback};
    const leap::Host leapHost{peer.user, peer.password, peer.callback};
    // A second EAP-Success while the LEAP peer challenge is pending is only logged, so the
    // challenge that was sent is left to be answered.
    if (code == kSuccess && leap_ && leap_->challenging()) return {{}, "EAP-Success again"};
    // After LEAP's response, the Success is answered with the peer's own LEAP challenge, sent as a
    // Request. The key is marked as following later, from the authenticator's answer.
    if (code == kSuccess && leap_ && leap_->responded()) {
        // LEAP goes on: the peer challenges the authenticator.
        leap::Peer::Step step = leap_->success(leapHost);
        Answer a{packet(kRequest, id, kLeap, step.typeData), step.log};
        a.success = a.keyLater = true;
        return a;
    }
    if (code == kSuccess) {
        Answer a{{}, "EAP-Success"};
        a.success = true;
        // The live method supplies the keys and the log line. With no method, or a LEAP that never
        // responded, the success carries no key.
        if (fast_) a.log = fast_->success(host, a.msk, a.emsk);
        if (tls_) a.log = tls_->success(a.msk, a.emsk);
        // Every method object is dropped so that the next conversation starts fresh.
        fast_.reset();
        tls_.reset();
        leap_.reset();
        return a;
    }
    if (code == kFailure) {
        Answer a{{},
                 fast_   ? fast_->failure(host)
                 : leap_ ? leap_->failure(leapHost)
                         : "EAP-Failure"};
        fast_.reset();
        tls_.reset();
        leap_.reset();
        return a;
    }
    // This is the only Response that is acted on. A LEAP response arriving while the peer
    // challenge is pending yields the MSK, and the conversation ends there, with no frame sent.
    if (code == kResponse && leap_ && leap_->challenging() && eapLength > kEapHead &&
        eap[4] == kLeap) {
        // The authenticator's answer to the peer's LEAP challenge.
        Answer a;
        a.log = leap_->answer(leapHost, eap + kEapHead + 1, eapLength - kEapHead - 1, a.msk).log;
        leap_.reset();
        return a;
    }
    // Every other non-Request, and any request without a Type byte, is ignored.
    if (code != kRequest || eapLength < kEapHead + 1) return {};
    const uint8_t type = eap[4];
    const uint8_t* data = eap + kEapHead + 1;
    const size_t dataLength = eapLength - kEapHead - 1;
    switch (type) {
        case kIdentity:
            // A new identity request restarts the conversation, so any half-done LEAP state is
            // discarded before answering.
            leap_.reset();
            reportIdentityRequest(peer, data, dataLength);
            return {response(id, kIdentity, {peer.identity.begin(), peer.identity.end()}),
                    "EAP-Response/Identity " + peer.identity};
        case kNotification:
            return {response(id, kNotification, {}), "EAP-Response/Notification"};
        default:
            break;
    }
    if (std::find(peer.methods.begin(), peer.methods.end(), type) != peer.methods.end()) {
        if (type == tls::kEapTls || type == tls::kPeap) {
            // The TLS peer object is kept across requests of the same type. A switch between
            // EAP-TLS and PEAP starts a new one.
            if (!tls_ || tls_->type() != type) tls_ = std::make_unique<tls::Peer>(type);
            const tls::Host tlsHost{peer.user, peer.password, peer.peapMethods,
                                    peer.certificateHash ? peer.certificateHash->data() : nullptr,
                                    peer.callback};
            tls::Peer::Step step = tls_->request(tlsHost, data, dataLength);
            if (!step.respond) return {{}, step.log};
            return {response(id, type, step.typeData), step.log};
        }
        if (type == kLeap) {
            leap_ = std::make_unique<leap::Peer>();  // each challenge starts afresh
            leap::Peer::Step step = leap_->challenge(leapHost, data, dataLength);
            // A challenge that produces nothing to send leaves no LEAP state behind, so a later
            // Success is not taken as part of LEAP.
            if (!step.send) leap_.reset();
            if (!step.send) return {{}, step.log};
            return {response(id, kLeap, step.typeData), step.log};
        }
        // Listed methods without an implementation here are only logged, and no response is sent.
        if (type != kFast) return {{}, "EAP method " + std::to_string(type) + " started"};
        if (!fast_) fast_ = std::make_unique<fast::Peer>();
        fast::Peer::Step step = fast_->request(host, data, dataLength);
        if (!step.respond) return {{}, step.log};
        return {response(id, kFast, step.typeData), step.log};
    }
    // The Nak lists the listed methods above Nak and below 254, in preference order. For methods
    // {25, 13, 2} and a request of type 21, it sends {25, 13} and logs "EAP-Response/Nak 21 -> 25
    // 13". With none left, it sends a single 0.
    std::vector<uint8_t> wanted;
    for (uint32_t m : peer.methods)
        if (m > kNak && m < 254) wanted.push_back(static_cast<uint8_t>(m));
    if (wanted.empty()) wanted.push_back(0);
    std::string log = "EAP-Response/Nak " + std::to_string(type) + " ->";
    for (uint8_t m : wanted) log += " " + std::to_string(m);
    return {response(id, kNak, wanted), log};
}

}  // namespace odstk::eap
