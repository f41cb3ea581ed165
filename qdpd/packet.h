// QDP announcement packets: header, TLVs and checksum.  The wire format is in
// docs/qdp.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qdp {

inline constexpr uint8_t kVersion = 2;
inline constexpr uint8_t kTimeToLive = 180;
inline constexpr size_t kHeaderBytes = 4;
inline constexpr size_t kMaxPacket = 2048;

enum TlvType : uint16_t {
    kTlvDeviceId = 0x0001,
    kTlvAddresses = 0x0002,
    kTlvPortId = 0x0003,
    kTlvCapabilities = 0x0004,
    kTlvSoftwareVersion = 0x0005,
    kTlvPlatform = 0x0006,
    kTlvNetworkPrefix = 0x0007,
    kTlvProtocolHello = 0x0008,
    kTlvNativeVlan = 0x000a,
    kTlvDuplex = 0x000b,
    kTlvApplianceVlan = 0x000e,
    kTlvTrigger = 0x000f,
    kTlvPower = 0x0010,
    kTlvMtu = 0x0011,
    kTlvSystemName = 0x0014,
};

inline constexpr const char* kPortId = "Port 0";
inline constexpr uint32_t kCapabilities = 0x00000090;
inline constexpr const char* kPlatform = "VX-3860W";

// Address entry: protocol type 1 (NLPID), length 1, protocol 0xCC (IP),
// address length 4.
inline constexpr uint8_t kNlpid = 1;
inline constexpr uint8_t kProtocolIp = 0xcc;

// What an announcement says about the handset.
struct Identity {
    std::string deviceId;     // "QVP" + 12 hexadecimal digits, or empty
    std::string loadVersion;  // at most 63 characters
    uint32_t address = 0;     // IPv4, network byte order; 0: none known
};

// Ones' complement of the little-endian 16-bit word sum; a last odd byte
// counts as the high byte of a word.  Bytes are unsigned.
uint16_t qdpChecksum(const uint8_t* packet, int length);

// Writes the announcement's TLVs at dest (room for kMaxPacket - 4 bytes) and
// stores their total length.
void fillTLV(uint8_t* dest, int* length, const Identity& id);

// The whole announcement: header, TLVs, checksum.
std::vector<uint8_t> buildAnnouncement(const Identity& id);

// Big-endian field helpers shared with the receive side.
inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace qdp
