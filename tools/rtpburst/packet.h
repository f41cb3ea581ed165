// The test stream's packet: an RTP header (version 2, payload type 0) whose
// timestamp and source never change, and a fixed 160-byte payload.  Only the
// sequence number differs from one packet to the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtpburst {

inline constexpr uint16_t kPort = 29000;
inline constexpr int kTos = 0xB8;  // DSCP 46, expedited forwarding
inline constexpr long kIntervalNs = 20'000'000;

struct Packet {
    uint8_t flags;         // 0x80: version 2, no padding, extension or CSRCs
    uint8_t payloadType;   // 0: marker 0, payload type 0
    uint8_t sequence[2];   // big-endian
    uint8_t timestamp[4];  // 01 02 03 04
    uint8_t source[4];     // 00 00 3D FC
    uint8_t payload[160];  // the filler text, zero-padded
};
static_assert(sizeof(Packet) == 172);
static_assert(offsetof(Packet, flags) == 0);
static_assert(offsetof(Packet, payloadType) == 1);
static_assert(offsetof(Packet, sequence) == 2);
static_assert(offsetof(Packet, timestamp) == 4);
static_assert(offsetof(Packet, source) == 8);
static_assert(offsetof(Packet, payload) == 12);

inline void putSequence(Packet& p, uint16_t s) {
    p.sequence[0] = static_cast<uint8_t>(s >> 8);
    p.sequence[1] = static_cast<uint8_t>(s);
}

}  // namespace rtpburst
