// The authenticator's side of a pre-shared-key network: the 4-way handshake
// and the group key handshake of IEEE 802.11 over EAPOL-Key frames, for one
// association.  RSN (descriptor 2, key version 2: HMAC-SHA1 MICs, AES key
// wrap) when the access point's element is an RSN element, WPA (descriptor
// 254, version 1: HMAC-MD5 MICs, RC4 key data) when it is a WPA element.
// Frames are EAPOL frames without their Ethernet header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tiwlan/driver.h"

namespace wlansim {

using tiwlan::Bytes;

// Fills n bytes with random ones (nonces, group keys, key IVs).
using Random = std::function<void(uint8_t*, size_t)>;
void randomBytes(uint8_t* out, size_t n);

// The IEEE 802.11 PRF (HMAC-SHA1): label, a zero byte, data and a counter
// byte per 20-byte block, cut to n bytes.
Bytes prf(const Bytes& key, const std::string& label, const Bytes& data, size_t n);
// The PMK of a pass phrase: PBKDF2-HMAC-SHA1 over the SSID, 4096 rounds, 32 bytes.
Bytes pmkFromPassphrase(const std::string& passphrase, const std::string& ssid);
// RC4 over data in place, keyed with key, the first 256 bytes of the key
// stream dropped (WPA's key data, FHKM's group key).
void rc4Drop256(const Bytes& key, uint8_t* data, size_t n);

struct GroupKey {
    uint8_t id = 1;  // 1 or 2
    Bytes key;       // 16 bytes for CCMP, 32 for TKIP
};

class KeyHandshake {
  public:
    struct Setup {
        Bytes pmk;
        Bytes aa, spa;    // the access point's and the station's addresses
        Bytes apElement;  // the access point's RSN or WPA element, whole
        // The element the station put in its association request: message 2
        // must carry the same.
        Bytes stationElement;
        uint8_t pairwise = 4;  // suite type: 2 TKIP, 4 CCMP
        // The station's element chose FHKM: the PTK comes from the base key
        // (fhkm.h) with RN 1.
        bool fhkm = false;
        // Elements after the RSN element in message 3's key data (WARP's
        // update element).
        Bytes message3Extra;
    };
    // What a station's frame did.
    enum class Outcome {
        kDropped,     // not for the step the handshake is at (or not a key frame)
        kMicFailure,  // the right step, but signed with another key
        kMismatch,    // message 2 with another element than the association's
        kMessage3,    // message 2 verified: message 3 is the answer
        kAuthorised,  // message 4 verified: the pairwise keys are in place
        kGroupDone,   // the group message 2 verified
    };

    KeyHandshake(Setup setup, Random random);
    // An association whose keys came otherwise (an FHKM reassociation):
    // authorised under ptk, ready for group key handshakes.
    KeyHandshake(Setup setup, Random random, Bytes ptk);

    bool rsn() const { return rsn_; }
    // Message 1: a new replay counter each time, the same ANonce.
    Bytes message1();
    // Message 3 again (a new replay counter), once message 2 has verified.
    Bytes message3(const GroupKey& gtk);
    // Group message 1 with a new group key, once authorised.
    Bytes groupMessage1(const GroupKey& gtk);
    Outcome take(const Bytes& frame);

    const Bytes& ptk() const { return ptk_; }
    // The temporal key the station must install: 16 bytes CCMP, 32 TKIP.
    Bytes temporalKey() const;
    const Bytes& aNonce() const { return aNonce_; }
    // The FHKM base key of a first-time handshake, once message 2 verified.
    const Bytes& baseKey() const { return baseKey_; }

  private:
    Bytes keyFrame(uint16_t info, uint16_t keyLength, const Bytes& nonce, const Bytes& iv,
                   uint64_t rsc, const Bytes& data, bool sign);
    bool micValid(const Bytes& frame, uint16_t info) const;
    Bytes wrap(const Bytes& plain, const Bytes& iv) const;

    enum class Step { kMessage1, kMessage3, kAuthorised, kGroup };
    Setup s_;
    Random random_;
    bool rsn_;
    Step step_ = Step::kMessage1;
    uint64_t replay_ = 0;                // of the last frame sent
    std::vector<uint64_t> outstanding_;  // counters of the step's frames sent
    Bytes aNonce_, ptk_, baseKey_;
};

}  // namespace wlansim
