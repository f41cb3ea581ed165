// The stand-in's EAP core: EAPOL-Start, the identity, a Nak for a method it
// lacks.  The methods themselves are not here: a request of a method the
// identity has only starts it (and, for EAP-FAST, names its authority).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "odstk/fhkm.h"

namespace odstk::eap {

inline constexpr uint8_t kLeap = 17;
inline constexpr uint8_t kFast = 43;

// The peer as its identity describes it.
struct Peer {
    std::string identity;           // sent as the EAP identity
    std::vector<uint32_t> methods;  // outer methods, in order of preference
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
};
Answer answer(const Peer& peer, const uint8_t* body, size_t length);

std::vector<uint8_t> start();

}  // namespace odstk::eap
