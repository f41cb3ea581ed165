/*
 * Frames TLS messages into EAP type data and back. send keeps the whole outgoing message and
 * returns its first fragment; each later receive that is an empty acknowledgement gets the next
 * piece from nextFragment until outAt_ reaches the end. Incoming fragments collect in in_ against
 * the length the first one announces: a fragment with M set is answered with ack, and the last one
 * releases the whole message. Any malformed or out-of-turn input clears both directions through
 * the fail lambda, so the next request starts from an empty state.
 */
#include "eap_tls_frame.h"

#include <algorithm>

namespace odstk::eap {

// fragment is held at 1 or more so every nextFragment call moves outAt_ forward; with 0, an
// acknowledged message would never finish going out.
TlsFrame::TlsFrame(uint8_t version, size_t fragment)
    : version_(version & kVersionBits), fragment_(std::max<size_t>(fragment, 1)) {}

std::vector<uint8_t> TlsFrame::ack() const {
    return {version_};
}

std::vector<uint8_t> TlsFrame::send(const std::vector<uint8_t>& message) {
    out_ = message;
    outAt_ = 0;
    // A message that fits one fragment goes out without L or M, and outAt_ jumps to its end so
    // sending() is false at once; a 1398-byte message gives 1399 bytes of type data.
    if (out_.size() <= fragment_) {
        std::vector<uint8_t> whole(1 + out_.size(), version_);
        std::copy(out_.begin(), out_.end(), whole.begin() + 1);
        outAt_ = out_.size();
        return whole;
    }
    // For 3000 bytes at 1398 per fragment: the first carries L with total 3000, M and 1398 bytes,
    // the next 1398 bytes with M, and the last 204 bytes with the version alone.
    const size_t total = out_.size();
    std::vector<uint8_t> first{static_cast<uint8_t>(version_ | kFlagLength | kFlagMore),
                               static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                               static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    first.insert(first.end(), out_.begin(), out_.begin() + static_cast<ptrdiff_t>(fragment_));
    outAt_ = fragment_;
    return first;
}

std::vector<uint8_t> TlsFrame::nextFragment() {
    const size_t n = std::min(fragment_, out_.size() - outAt_);
    // more is false for the final fragment, so its flags byte carries only the version.
    const bool more = outAt_ + n < out_.size();
    std::vector<uint8_t> f{static_cast<uint8_t>(version_ | (more ? kFlagMore : 0))};
    f.insert(f.end(), out_.begin() + static_cast<ptrdiff_t>(outAt_),
             out_.begin() + static_cast<ptrdiff_t>(outAt_ + n));
    outAt_ += n;
    return f;
}

TlsFrame::In TlsFrame::receive(const uint8_t* typeData, size_t length) {
    auto fail = [this] {
        in_.clear();
        inPartial_ = false;
        inExpected_ = 0;
        out_.clear();
        outAt_ = 0;
        return In{};
    };
    if (!typeData || length < 1) return fail();
    const uint8_t flags = typeData[0];
    // Recorded from every request that has a flags byte, including ones that fail later.
    peerVersion_ = flags & kVersionBits;
    const uint8_t* data = typeData + 1;
    size_t n = length - 1;
    size_t announced = 0;
    const bool hasLength = flags & kFlagLength;
    if (hasLength) {
        if (n < 4) return fail();
        announced = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
        data += 4;
        n -= 4;
        // A length repeated on a later fragment must match the total already announced for the
        // message being reassembled.
        if (announced > kMaxMessage || (inPartial_ && inExpected_ && announced != inExpected_))
            return fail();
    }
    if (flags & kFlagStart) {
        // A start begins the conversation again, whatever was under way.
        fail();
        // fail() is called only to clear state; its return value is ignored, and the data after
        // the flags (and after the length, when L is set) goes back to the caller.
        return {kStart, {data, data + n}};
    }
    if (sending()) {
        // While ours goes out the peer may only acknowledge.
        if (n != 0 || (flags & kFlagMore)) return fail();
        return {kReply, nextFragment()};
    }
    if (!inPartial_) {
        in_.clear();
        inExpected_ = announced;
    }
    // Written as n > limit - in_.size() because in_ never grows past limit, so the subtraction
    // cannot wrap; with no announced length the cap is kMaxMessage.
    const size_t limit = inExpected_ ? inExpected_ : kMaxMessage;
    if (n > limit - in_.size()) return fail();
    in_.insert(in_.end(), data, data + n);
    if (flags & kFlagMore) {
        inPartial_ = true;
        return {kReply, ack()};
    }
    // With an announced length the reassembled total must equal it exactly, so a short total is a
    // failure.
    if (inExpected_ && in_.size() != inExpected_) return fail();
    In whole{kMessage, std::move(in_)};
    // The moved-from vector is cleared so the next message starts from a known empty buffer.
    in_.clear();
    inPartial_ = false;
    inExpected_ = 0;
    return whole;
}

}  // namespace odstk::eap
