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

// The name MS-CHAPv2 hashes: what follows the last backslash.
std::string_view userWithoutDomain(std::string_view user);

}  // namespace odstk::mschapv2
