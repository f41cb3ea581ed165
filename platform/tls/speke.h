// SPEKE's pieces that stand apart from the handshake: the groups, the
// "speke" block of the ClientHello, the protected identity of mode 1 and the
// verifier.  docs/wltls.md describes the exchange.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto.h"

namespace wltls {

inline constexpr size_t kMaxSpekeGroups = 8;
inline constexpr size_t kMaxSpekeModes = 2;
inline constexpr size_t kSpekeVerifier = 20;
// Bits of the random exponent q (the own value uses 2q).
inline constexpr int kSpekeExponentBits = 192;

// The prime of group 1, 2, 5 or 14 (generator 2); empty for another id.
ByteView spekeGroupPrime(int group);

// The block: length 5, "speke", u16 length of the group entries (kind 1,
// u32 id), u8 number of modes, the modes.
Bytes buildSpekeBlock(const std::vector<uint8_t>& groups, const std::vector<uint8_t>& modes);

enum class SpekeBlock {
    kNone,  // not a "speke" block: selects nothing
    kOk,
    kMalformed,  // decode error
};
struct SpekeOffer {
    std::vector<uint32_t> groups;  // kind-1 entries in the client's order
    std::vector<uint8_t> modes;
};
// Reads a block at the start of `at`.  Entries of kind 0 (u16 length and
// bytes) and kind 2 (8 bytes) are skipped; any other kind is malformed.
SpekeBlock parseSpekeBlock(ByteView at, SpekeOffer* offer);

// Mode 1: the identity padded to the next multiple of 32 above its length,
// MACed and encrypted with keys from the identity-protection secret.
bool protectIdentity(ByteView idSecret, ByteView clientRandom, ByteView serverRandom,
                     ByteView identity, Bytes* out);
// False for a length, MAC or pad that is wrong, whichever it was.
bool recoverIdentity(ByteView idSecret, ByteView clientRandom, ByteView serverRandom,
                     ByteView protectedId, Bytes* identity);

// HMAC-SHA1 keyed with the shared secret over the client's SPEKE value.
bool spekeVerifier(ByteView secret, ByteView clientValue, uint8_t out[kSpekeVerifier]);

}  // namespace wltls
