#include "eap.h"

#include <stdio.h>

#include <algorithm>

namespace odstk::eap {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kEapPacket = 0, kEapolStart = 1;
enum : uint8_t { kRequest = 1, kResponse = 2, kSuccess = 3, kFailure = 4 };
enum : uint8_t { kIdentity = 1, kNotification = 2, kNak = 3 };
constexpr size_t kEapolHead = 4, kEapHead = 4;
constexpr uint8_t kFastStart = 0x20;
constexpr uint16_t kAuthorityIdTlv = 4;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

std::string hex(const uint8_t* data, size_t length) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

// An EAPOL frame around an EAP response of this type and data.
std::vector<uint8_t> response(uint8_t id, uint8_t type, const std::vector<uint8_t>& data) {
    const size_t eap = kEapHead + 1 + data.size();
    const uint8_t head[] = {
        kVersion,  kEapPacket, static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap),
        kResponse, id,         static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap),
        type};
    // Sized once: growing a nine-byte vector trips the optimiser's bounds
    // warning.
    std::vector<uint8_t> f(sizeof head + data.size());
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(data.begin(), data.end(), f.begin() + sizeof head);
    return f;
}

// The A-ID TLV of an EAP-FAST Start: its bytes in hex, or "none".
std::string authorityId(const uint8_t* data, size_t length) {
    if (length < 1 || !(data[0] & kFastStart)) return "none";
    for (size_t at = 1; at + 4 <= length;) {
        const uint16_t type = be16(data + at) & 0x3FFF;  // without the mandatory bit
        const uint16_t n = be16(data + at + 2);
        if (n > length - at - 4) break;
        if (type == kAuthorityIdTlv) return hex(data + at + 4, n);
        at += 4 + n;
    }
    return "none";
}

}  // namespace

std::vector<uint8_t> start() {
    return {kVersion, kEapolStart, 0, 0};
}

Answer answer(const Peer& peer, const uint8_t* body, size_t length) {
    if (!body || length < kEapolHead || body[1] != kEapPacket) return {};
    const size_t eapol = be16(body + 2);
    if (eapol > length - kEapolHead || eapol < kEapHead) return {};
    const uint8_t* eap = body + kEapolHead;
    const uint8_t code = eap[0], id = eap[1];
    const size_t eapLength = be16(eap + 2);
    if (eapLength > eapol || eapLength < kEapHead) return {};
    if (code == kSuccess) {
        Answer a{{}, "EAP-Success"};
        a.success = true;
        return a;
    }
    if (code == kFailure) return {{}, "EAP-Failure"};
    if (code != kRequest || eapLength < kEapHead + 1) return {};
    const uint8_t type = eap[4];
    const uint8_t* data = eap + kEapHead + 1;
    const size_t dataLength = eapLength - kEapHead - 1;
    switch (type) {
        case kIdentity:
            return {response(id, kIdentity, {peer.identity.begin(), peer.identity.end()}),
                    "EAP-Response/Identity " + peer.identity};
        case kNotification:
            return {response(id, kNotification, {}), "EAP-Response/Notification"};
        default:
            break;
    }
    if (std::find(peer.methods.begin(), peer.methods.end(), type) != peer.methods.end()) {
        std::string log = "EAP method " + std::to_string(type) + " started";
        if (type == kFast) log += " a-id=" + authorityId(data, dataLength);
        return {{}, log};
    }
    std::vector<uint8_t> wanted;
    for (uint32_t m : peer.methods)
        if (m > kNak && m < 254) wanted.push_back(static_cast<uint8_t>(m));
    if (wanted.empty()) wanted.push_back(0);
    std::string log = "EAP-Response/Nak " + std::to_string(type) + " ->";
    for (uint8_t m : wanted) log += " " + std::to_string(m);
    return {response(id, kNak, wanted), log};
}

}  // namespace odstk::eap
