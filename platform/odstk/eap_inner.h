// The inner EAP methods of the tunnelled methods (EAP-FAST and PEAP): the
// identity, Nak, GTC and MS-CHAPv2 (RFC 2759) as the peer answers them, one
// whole EAP request at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odstk/fhkm.h"

namespace odstk::eap::inner {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { kIdentity = 1, kNotification = 2, kNak = 3, kGtc = 6, kMschapv2 = 26 };

struct Credentials {
    std::string_view user, password;
    // The inner methods the identity allows (GTC and MS-CHAPv2 are the ones
    // here); none given allows both.
    const std::vector<uint32_t>* methods = nullptr;
};

class Method {
  public:
    // One whole inner EAP request (code, id, length, type, data): the whole
    // response, or empty when it cannot be answered (the tunnel then fails).
    Bytes answer(const Credentials& c, const uint8_t* packet, size_t length, std::string& log);
    // Anonymous EAP-FAST provisioning: MS-CHAPv2 takes both challenges from
    // the tunnel (16 the server's, 16 the peer's) instead of the server's and
    // a random one.
    void useChallenges(const uint8_t both[32]);
    // The session key of the inner method that finished with the last
    // answer, taken once: MS-CHAPv2's (32 bytes) once its authenticator
    // response checked, 32 zero bytes after GTC (which makes none); empty
    // when none finished.
    SecretBytes takeSessionKey();
    // MS-CHAPv2's authenticator response checked, or GTC's password sent.
    bool succeeded() const { return succeeded_; }

  private:
    Bytes mschapv2(const Credentials& c, const uint8_t* data, size_t length, std::string& log);
    bool allows(const Credentials& c, uint8_t method) const;

    SecretBytes challenges_, sessionKey_, pendingKey_;
    std::string expectedAuthenticator_;
    bool succeeded_ = false;
};

}  // namespace odstk::eap::inner
