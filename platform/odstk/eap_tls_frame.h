// The framing every TLS-based EAP method shares (EAP-TLS, PEAP, EAP-FAST):
// the flags byte with L (length included), M (more fragments), S (start)
// and the method's version bits, fragments both ways and the empty
// response that acknowledges a fragment.
//
// A method keeps one TlsFrame per conversation and gives it the type data
// of each request (what follows the EAP type byte); it answers with the
// type data TlsFrame hands back (the caller adds the EAP header):
//
//   TlsFrame frame(version);
//   TlsFrame::In in = frame.receive(data, length);
//   switch (in.kind) {
//       case TlsFrame::kReply:   respond(in.data);                  // ack or next fragment
//       case TlsFrame::kStart:   respond(frame.send(clientHello));  // in.data: after flags
//       case TlsFrame::kMessage: respond(frame.send(tlsOut));       // or frame.ack()
//       case TlsFrame::kFail:    end the method with a failure
//   }
//
// Incoming fragments are reassembled up to the length the first one
// announces, at most kMaxMessage bytes; a fragment past it, a total short
// of it, or a new message while one of ours is still going out is kFail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace odstk::eap {

class TlsFrame {
  public:
    static constexpr uint8_t kFlagLength = 0x80, kFlagMore = 0x40, kFlagStart = 0x20,
                             kVersionBits = 0x07;
    static constexpr size_t kMaxMessage = 64 * 1024;
    // TLS bytes per outgoing fragment: what fits an Ethernet frame with the
    // EAPOL, EAP and flag headers to spare.
    static constexpr size_t kFragment = 1398;

    // version: the bits this side puts in every response (0 for EAP-TLS).
    explicit TlsFrame(uint8_t version = 0, size_t fragment = kFragment);

    enum Kind {
        kFail,     // malformed, too long, or out of turn: end the method
        kReply,    // answer with data (an ack, or our next fragment)
        kStart,    // the S flag: data holds what follows the flags byte
        kMessage,  // a whole incoming message in data (possibly empty)
    };
    struct In {
        Kind kind = kFail;
        std::vector<uint8_t> data;
    };
    In receive(const uint8_t* typeData, size_t length);

    // The version bits of the last request.
    uint8_t peerVersion() const { return peerVersion_; }
    void setVersion(uint8_t version) { version_ = version & kVersionBits; }

    // The response that carries message: its first fragment (with L and M
    // when it needs more than one); the rest goes out as the peer acks.
    std::vector<uint8_t> send(const std::vector<uint8_t>& message);
    // The empty response: flags with the version only.
    std::vector<uint8_t> ack() const;
    // A message of ours is still going out.
    bool sending() const { return outAt_ < out_.size(); }

  private:
    std::vector<uint8_t> nextFragment();

    uint8_t version_;
    size_t fragment_;
    uint8_t peerVersion_ = 0;
    std::vector<uint8_t> in_;
    size_t inExpected_ = 0;  // announced total; 0 when none was announced
    bool inPartial_ = false;
    std::vector<uint8_t> out_;
    size_t outAt_ = 0;
};

}  // namespace odstk::eap
