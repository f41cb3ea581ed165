// EAP-TLS (RFC 5216) and PEAP version 0 as the peer runs them, over the
// security daemon's TLS facade (the libssl path, TLS 1.0) and the shared
// framing (eap_tls_frame.h).
//
// EAP-TLS sends the client certificate the identity names by its SHA-1
// (the stand-in's certificate store: "my/" beside the working directory);
// the private key stays with the store, which signs the CertificateVerify
// through the facade's private-key callback, and its password comes from
// callback 22 at each start.  The context and the opened key serve the next
// conversation too while the store's files, the certificate asked for and
// the password stay the same.
// PEAPv0 runs MS-CHAPv2 or GTC inside the tunnel, with the inner EAP header
// left out except on the Extensions packet (type 33) that carries the Result
// TLV.  Both take the MSK and EMSK from the TLS PRF with the label "client
// EAP encryption".  The server certificate goes to callback 14 (EAP-TLS) or
// 30 (PEAP): word 1 holds the stock check's result (0: the chain verified
// against the store's trust anchors in "root/") and the certificate is taken
// when the host leaves word 1 at 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eap_inner.h"
#include "odstk/fhkm.h"
#include "odstk/odstk.h"

namespace odstk::eap::tls {

inline constexpr uint8_t kEapTls = 13, kPeap = 25;
inline constexpr uint8_t kGtc = 6, kMsChapV2 = 26, kExtensions = 33;
// Callback types of the certificate decision and the private-key password.
inline constexpr uint32_t kCbServerCertificateTls = 14, kCbServerCertificatePeap = 30,
                          kCbPrivateKeyPassword = 22;

struct Host {
    std::string_view user, password;           // PEAP's inner credentials
    std::vector<uint32_t> innerMethods;        // PEAP's list (empty: MS-CHAPv2, then GTC)
    const uint8_t* certificateHash = nullptr;  // 20 bytes: EAP-TLS's client certificate
    std::function<void(ODSTK_CB_RECORD&)> callback;
};

class Peer {
  public:
    explicit Peer(uint8_t type);
    ~Peer();
    uint8_t type() const;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    struct Step {
        bool respond = false;
        std::vector<uint8_t> typeData;
        std::string log;
    };
    Step request(const Host& host, const uint8_t* typeData, size_t length);
    // The outer EAP-Success: the keys when the method finished, and the log
    // line.
    std::string success(SecretBytes& msk, SecretBytes& emsk);

    struct Conversation;

  private:
    std::unique_ptr<Conversation> c_;
};

// PEAPv0's inner packets: what a decrypted request asks and the response to
// encrypt (empty: none).
struct Inner {
    std::vector<uint8_t> response;
    std::string log;
    bool failed = false;
};
class InnerMethods {
  public:
    Inner request(const Host& host, const uint8_t* data, size_t length);
    // The inner method finished well and the server's Result said so.
    bool done() const { return done_; }

  private:
    inner::Method method_;
    bool done_ = false;
};

}  // namespace odstk::eap::tls
