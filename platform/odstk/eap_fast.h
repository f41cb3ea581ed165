// EAP-FAST version 1 as the peer runs it (RFC 4851, RFC 5422): anonymous
// provisioning of a PAC with inner EAP-MSCHAPv2, and resumption with the
// PAC and the identity's inner methods; the tunnel's TLVs, the
// Crypto-Binding and the session keys.  The PAC store is the host's,
// reached through callbacks 37 (cache), 38 (find) and 39 (result).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eap_tls_frame.h"
#include "odstk/fhkm.h"
#include "odstk/odstk.h"

namespace odstk::eap::fast {

using Bytes = std::vector<uint8_t>;

// Tunnel TLV types (RFC 4851, RFC 5422); the high bit of the type field
// marks a TLV mandatory.
enum : uint16_t {
    kResultTlv = 3,
    kNakTlv = 4,
    kErrorTlv = 5,
    kVendorTlv = 7,
    kEapPayloadTlv = 9,
    kIntermediateResultTlv = 10,
    kPacTlv = 11,
    kCryptoBindingTlv = 12,
    kRequestActionTlv = 19,
};
// Fields of a PAC TLV and of PAC-Info.
enum : uint16_t {
    kPacKey = 1,
    kPacOpaque = 2,
    kPacLifetime = 3,
    kAuthorityId = 4,
    kPacAcknowledgement = 8,
    kPacInfo = 9,
    kPacType = 10,
};
inline constexpr uint16_t kMandatory = 0x8000;
inline constexpr uint16_t kResultSuccess = 1, kResultFailure = 2;

struct Tlv {
    uint16_t type = 0;  // without the mandatory and reserved bits
    bool mandatory = false;
    const uint8_t* value = nullptr;
    size_t length = 0;
};
// The TLVs of a container, in order; false when one runs past its end.
bool parseTlvs(const uint8_t* data, size_t length, std::vector<Tlv>& out);
void putTlv(Bytes& out, uint16_t typeWithFlags, const uint8_t* value, size_t length);

// The key chain of the tunnel.  S-IMCK[0] is the session key seed (the
// first 40 of the engine's 72 bytes); each inner method j steps it with its
// session key (32 bytes, zeros for a method without one):
// IMCK[j] = T-PRF(S-IMCK[j-1], "Inner Methods Compound Keys", ISK[j], 60),
// S-IMCK[j] its first 40 bytes, CMK[j] the last 20.
class KeyChain {
  public:
    void start(const uint8_t seed[40]);
    bool step(const uint8_t isk[32]);
    const uint8_t* cmk() const { return cmk_.data(); }
    // MSK = T-PRF(S-IMCK[j], "Session Key Generating Function", 64); EMSK
    // the same with "Extended Session Key Generating Function".
    SecretBytes msk() const;
    SecretBytes emsk() const;
    // The Compound MAC: HMAC-SHA1 with CMK over the 60-byte Crypto-Binding
    // TLV whose MAC field is zero.
    bool compoundMac(const uint8_t tlv[60], uint8_t out[20]) const;

  private:
    SecretBytes simck_ = SecretBytes(40), cmk_ = SecretBytes(20);
};

// The offset of fields in a Crypto-Binding TLV (with its 4-byte header).
inline constexpr size_t kBindingSize = 60, kBindingNonce = 8, kBindingMac = 40;

// What the method needs of the host: the credentials and the PAC store.
struct Host {
    std::string_view user, password;
    std::vector<uint32_t> innerMethods;              // the identity's list for type 43
    std::function<void(ODSTK_CB_RECORD&)> callback;  // the link's callback
};

class Peer {
  public:
    Peer();
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    struct Step {
        bool respond = false;  // respond with typeData (else: send nothing)
        Bytes typeData;
        std::string log;
    };
    // The type data of an EAP-Request of type 43.
    Step request(const Host& host, const uint8_t* typeData, size_t length);
    // The outer EAP-Success or EAP-Failure ended the method: reports the
    // PAC's result, and on a success that the tunnel bound, hands over the
    // MSK and EMSK.  Returns the log line.
    std::string success(const Host& host, SecretBytes& msk, SecretBytes& emsk);
    std::string failure(const Host& host);

  private:
    struct Tunnel;
    std::unique_ptr<Tunnel> t_;
};

}  // namespace odstk::eap::fast
