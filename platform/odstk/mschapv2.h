// MS-CHAPv2 (RFC 2759) as the peer computes it, with the MPPE master keys
// (RFC 3079) that make the inner session key of a tunnelled method.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "odstk/fhkm.h"

namespace odstk::mschapv2 {

struct Result {
    uint8_t ntResponse[24] = {};
    // "S=" and 40 upper-case hex digits: what the server must send back.
    std::string authenticatorResponse;
    // MasterReceiveKey then MasterSendKey of the peer (the server's send
    // key first), 16 bytes each: the inner session key EAP-FAST binds.
    SecretBytes sessionKey;
    bool ok = false;
};

// user: the name without its domain ("DOMAIN\user" -> "user").
Result respond(std::string_view user, std::string_view password, const uint8_t authChallenge[16],
               const uint8_t peerChallenge[16]);

// The pieces LEAP shares with it (RFC 2759 8.3, 8.4, 8.5): the MD4 of the
// password as UTF-16LE, the MD4 of that hash, and the three DES blocks of an
// 8-byte challenge under the hash padded to 21 bytes.  False when the
// library lacks MD4 or DES.
bool ntPasswordHash(std::string_view password, uint8_t out[16]);
bool hashNtPasswordHash(const uint8_t hash[16], uint8_t out[16]);
bool challengeResponse(const uint8_t challenge[8], const uint8_t hash[16], uint8_t out[24]);

// The name MS-CHAPv2 hashes: what follows the last backslash.
std::string_view userWithoutDomain(std::string_view user);

}  // namespace odstk::mschapv2
