// QDP announcement packets.
#include "packet.h"

#include <cstring>

namespace qdp {

// Pairs of bytes form little-endian words: {0x02, 0xB4, 0x00, 0x00} sums to 0xB402, giving 0x4BFD.
// An odd last byte is shifted high, so {0x01, 0x02, 0x03} gives 0x0201 + 0x0300 = 0x0501 and then
// 0xFAFE.
uint16_t qdpChecksum(const uint8_t* packet, int length) {
    // Zero or negative lengths give 0 without reading the buffer.
    if (length <= 0) return 0;
    uint32_t sum = 0;
    int i = 0;
    for (; length - i >= 2; i += 2) sum += uint32_t{packet[i]} | uint32_t{packet[i + 1]} << 8;
    if (i < length) sum += uint32_t{packet[i]} << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    // The fold puts carries back into the low half, for example 0x1FFFE becomes 0xFFFE + 1 =
    // 0xFFFF, before the complement.
    return static_cast<uint16_t>(~sum);
}

namespace {

// The length field counts the 4-byte type and length header too: "Port 0" gives length 10, and the
// next TLV starts 10 bytes later.
uint8_t* putTlv(uint8_t* p, uint16_t type, const void* value, size_t n) {
    put16(p, type);
    put16(p + 2, static_cast<uint16_t>(4 + n));
    if (n) std::memcpy(p + 4, value, n);
    return p + 4 + n;
}

}  // namespace

void fillTLV(uint8_t* dest, int* length, const Identity& id) {
    uint8_t* p = dest;
    p = putTlv(p, kTlvDeviceId, id.deviceId.data(), id.deviceId.size());
    p = putTlv(p, kTlvPortId, kPortId, std::strlen(kPortId));
    uint8_t caps[4];
    put32(caps, kCapabilities);
    p = putTlv(p, kTlvCapabilities, caps, sizeof(caps));
    p = putTlv(p, kTlvSoftwareVersion, id.loadVersion.data(),
               id.loadVersion.size() > 63 ? 63 : id.loadVersion.size());
    p = putTlv(p, kTlvPlatform, kPlatform, std::strlen(kPlatform));
    // The address TLV is left out entirely when the address is 0. Its 13-byte value is a 4-byte
    // count, then type, length, protocol, a 2-byte address length and the 4 address bytes, making
    // a 17-byte TLV.
    if (id.address) {
        uint8_t a[13];
        put32(a, 1);  // one address
        a[4] = kNlpid;
        a[5] = 1;
        a[6] = kProtocolIp;
        put16(a + 7, 4);
        std::memcpy(a + 9, &id.address, 4);  // already in network order
        p = putTlv(p, kTlvAddresses, a, sizeof(a));
    }
    *length = static_cast<int>(p - dest);
}

std::vector<uint8_t> buildAnnouncement(const Identity& id) {
    // The vector starts zeroed, so the checksum bytes 2 and 3 are 0 while the sum is taken over
    // the whole packet.
    std::vector<uint8_t> packet(kMaxPacket);
    packet[0] = kVersion;
    packet[1] = kTimeToLive;
    int tlvLength = 0;
    fillTLV(packet.data() + kHeaderBytes, &tlvLength, id);
    // Trims the buffer to the header plus the TLV bytes actually written, so only those are summed
    // and sent.
    packet.resize(kHeaderBytes + static_cast<size_t>(tlvLength));
    uint16_t sum = qdpChecksum(packet.data(), static_cast<int>(packet.size()));
    // The checksum is stored low byte first, matching the little-endian words that qdpChecksum
    // adds.
    packet[2] = static_cast<uint8_t>(sum);
    packet[3] = static_cast<uint8_t>(sum >> 8);
    return packet;
}

}  // namespace qdp
