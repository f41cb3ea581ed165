// The stand-in's EAP core: EAPOL-Start, the identity, a Nak for a method it
// lacks, and the methods it has (EAP-FAST, eap_fast.h; EAP-TLS and PEAP,
// eap_tls.h; LEAP, eap_leap.h).  A request of
// another method the identity names only starts it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odstk/fhkm.h"
#include "odstk/odstk.h"

namespace odstk::eap {

inline constexpr uint8_t kLeap = 17;
inline constexpr uint8_t kFast = 43;

// The peer as its identity describes it.
struct Peer {
    std::string identity;           // sent as the EAP identity
    std::vector<uint32_t> methods;  // outer methods, in order of preference
    // For the methods: the user, the password (both live for the call),
    // the inner methods of EAP-FAST, and the link's callback (PAC store).
    std::string_view user, password;
    std::vector<uint32_t> fastMethods;
    std::vector<uint32_t> peapMethods;  // PEAP's inner methods
    // EAP-TLS's client certificate by its SHA-1, when the identity names one.
    std::optional<std::array<uint8_t, 20>> certificateHash;
    std::function<void(ODSTK_CB_RECORD&)> callback;
};

// What the stand-in does with one EAPOL frame body: a frame body to send
// (empty: none) and a line for the call log (empty: the frame says nothing
// to a peer, or is not whole).
struct Answer {
    Answer(std::vector<uint8_t> frame = {}, std::string log = {})
        : frame(std::move(frame)), log(std::move(log)) {}

    std::vector<uint8_t> frame;
    std::string log;
    bool success = false;  // the frame was an EAP-Success
    // A method that has finished with success puts its MSK here (64 bytes
    // or more, RFC 5247): the link hands it to its key handler
    // (LinkKeys::takeMsk: the first 32 bytes become the PMK), and the copy
    // here is cleansed with the answer.
    SecretBytes msk;
    SecretBytes emsk;  // beside the MSK, for whoever needs it (RFC 5247)
    // LEAP: the success stands without a key; the key follows the
    // authenticator's answer to the peer's challenge, if one comes.
    bool keyLater = false;
};

namespace fast {
class Peer;
}
namespace tls {
class Peer;
}
namespace leap {
class Peer;
}

// One link's conversation: the method under way lives from its first
// request to the EAP-Success or EAP-Failure.
class Session {
  public:
    Session();
    ~Session();
    Answer answer(const Peer& peer, const uint8_t* body, size_t length);

  private:
    std::unique_ptr<fast::Peer> fast_;
    std::unique_ptr<tls::Peer> tls_;  // EAP-TLS or PEAP
    std::unique_ptr<leap::Peer> leap_;
};

std::vector<uint8_t> start();

}  // namespace odstk::eap
