// LEAP (EAP type 17), the peer's side.  The server's EAP-Request carries an
// 8-byte challenge, which the peer answers with MS-CHAP's 24-byte response
// under the NT password hash.  After the server's EAP-Success the peer
// challenges the authenticator in turn, with an EAP-Request of its own
// (the EAP-Success's id), and checks its answer: the same response under
// the hash of the hash.  Only then is the 16-byte session key known:
//   MD5(hash of the hash | peer's challenge | authenticator's answer |
//       server's challenge | peer's response).
// Every field of LEAP's type data: version 1, a byte unused, the count of
// challenge or response bytes, those bytes, then the user name.
//
// The link learns the outcome through its callback (authentication state,
// type 2, method "LEAP"): authenticating at the server's challenge,
// authenticated (result 0x1000) at the EAP-Success, failed at an
// EAP-Failure (0xA000, the server rejects) or at a wrong answer of the
// authenticator (0x9000, the peer rejects it).  The success does not wait
// for the authenticator's answer: an authenticator that relays only
// responses (hostapd, for one) never gives one, and the port opens on the
// EAP-Success all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "odstk/fhkm.h"
#include "odstk/odstk.h"

namespace odstk::eap::leap {

inline constexpr size_t kChallenge = 8, kResponse = 24, kKey = 16;

struct Host {
    std::string_view user, password;                 // live for the call
    std::function<void(ODSTK_CB_RECORD&)> callback;  // the link's callback
};

class Peer {
  public:
    Peer() = default;
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    struct Step {
        bool send = false;  // send typeData (else: nothing)
        Bytes typeData;
        std::string log;
    };
    // The type data of the server's EAP-Request/LEAP: the peer's response.
    Step challenge(const Host& host, const uint8_t* data, size_t length);
    // EAP-Success after the response: the peer's challenge to the
    // authenticator (type data of an EAP-Request).
    Step success(const Host& host);
    // EAP-Failure: the log line.
    std::string failure(const Host& host);
    // The type data of the authenticator's EAP-Response/LEAP: when it
    // answers the peer's challenge rightly, the session key as a 32-byte
    // PMK (the key and 16 zero bytes: HMAC pads a shorter key so, so the
    // PMK acts as the 16-byte key does) goes to pmk.
    Step answer(const Host& host, const uint8_t* data, size_t length, SecretBytes& pmk);

    bool responded() const { return stage_ == Stage::Responded; }
    bool challenging() const { return stage_ == Stage::Challenging; }

  private:
    enum class Stage { Start, Responded, Challenging, Done };
    Stage stage_ = Stage::Start;
    uint8_t hashHash_[16] = {};
    uint8_t serverChallenge_[kChallenge] = {}, response_[kResponse] = {};
    uint8_t ownChallenge_[kChallenge] = {};
};

}  // namespace odstk::eap::leap
