// The TLS methods' framing: flags, fragments both ways, the acknowledging
// empty response and the bounds of reassembly.
#include <gtest/gtest.h>

#include "../eap_tls_frame.h"

namespace {

using odstk::eap::TlsFrame;
using Bytes = std::vector<uint8_t>;

// Consecutive byte values counting up from from, wrapping past 255 through the cast. For example,
// seq(2, 3) is {3, 4}, so chained calls can split one message at any point.
Bytes seq(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The big-endian length that follows a flags byte with 0x80 set; be32(7) gives {0, 0, 0, 7}.
Bytes be32(size_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Incoming requests, step by step, on a frame of version 1 with 4-byte
// fragments.
TEST(TlsFrame, ReassemblesRequestsAndAnswersEachStep) {
    // One request fed to receive and what it must yield. data is the reassembled message, the
    // start's payload, the acknowledgement to send back, or empty on failure.
    struct Step {
        Bytes request;
        TlsFrame::Kind kind;
        Bytes data;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The answer each non-final fragment draws: a flags byte carrying only version 1.
    const Bytes ack{0x01};
    const Case cases[] = {
        {"start with its data, version bits kept apart",
         {{{0x21, 0, 4, 0, 1, 0xAA}, TlsFrame::kStart, {0, 4, 0, 1, 0xAA}}}},
        {"one whole message", {{cat({0x01}, seq(6)), TlsFrame::kMessage, seq(6)}}},
        {"one message with L and no M",
         {{cat(cat({0x81}, be32(3)), seq(3)), TlsFrame::kMessage, seq(3)}}},
        {"an empty request is an empty message", {{{0x01}, TlsFrame::kMessage, {}}}},
        {"three fragments, each acknowledged",
         {{cat(cat({0xC1}, be32(7)), seq(3)), TlsFrame::kReply, ack},
          {cat({0x41}, seq(2, 3)), TlsFrame::kReply, ack},
          {cat({0x01}, seq(2, 5)), TlsFrame::kMessage, seq(7)}}},
        {"L repeated on a later fragment with the same length",
         {{cat(cat({0xC1}, be32(4)), seq(2)), TlsFrame::kReply, ack},
          {cat(cat({0x81}, be32(4)), seq(2, 2)), TlsFrame::kMessage, seq(4)}}},
        {"fragments without L, up to the cap",
         {{cat({0x41}, seq(2)), TlsFrame::kReply, ack},
          {cat({0x01}, seq(1, 2)), TlsFrame::kMessage, seq(3)}}},
        {"more than announced",
         {{cat(cat({0xC1}, be32(3)), seq(2)), TlsFrame::kReply, ack},
          {cat({0x01}, seq(2)), TlsFrame::kFail, {}}}},
        {"less than announced",
         {{cat(cat({0xC1}, be32(5)), seq(2)), TlsFrame::kReply, ack},
          {cat({0x01}, seq(2)), TlsFrame::kFail, {}}}},
        {"L changed between fragments",
         {{cat(cat({0xC1}, be32(5)), seq(2)), TlsFrame::kReply, ack},
          {cat(cat({0xC1}, be32(6)), seq(2)), TlsFrame::kFail, {}}}},
        {"announced over 64 KiB", {{cat({0x81}, be32(65537)), TlsFrame::kFail, {}}}},
        {"L cut short", {{{0x81, 0, 0}, TlsFrame::kFail, {}}}},
        {"no flags byte", {{{}, TlsFrame::kFail, {}}}},
        {"a start drops a half-reassembled message",
         {{cat(cat({0xC1}, be32(9)), seq(2)), TlsFrame::kReply, ack},
          {{0x21}, TlsFrame::kStart, {}},
          {cat({0x01}, seq(1)), TlsFrame::kMessage, seq(1)}}},
        {"after a failure the next message starts afresh",
         {{cat(cat({0x81}, be32(1)), seq(2)), TlsFrame::kFail, {}},
          {cat({0x01}, seq(2)), TlsFrame::kMessage, seq(2)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh frame per case keeps reassembly state from leaking between cases, while the
        // steps within a case share it, as the multi-fragment cases need.
        TlsFrame frame(1, 4);
        for (const Step& s : c.steps) {
            TlsFrame::In in = frame.receive(s.request.data(), s.request.size());
            EXPECT_EQ(s.kind, in.kind);
            EXPECT_EQ(s.data, in.data);
        }
    }
}

TEST(TlsFrame, ReassemblesAWholeSixtyFourKibibytesAndNoMore) {
    TlsFrame frame(0, 1400);
    const Bytes chunk(1000, 0x5A);
    // Sends total bytes as 1000-byte fragments without L, setting M (0x40) on all but the last,
    // and on the last too when lastMore. Stopping at the first kFail keeps later fragments from
    // starting a fresh message and hiding the refusal.
    auto feed = [&](size_t total, bool lastMore) {
        TlsFrame::In in;
        for (size_t sent = 0; sent < total; sent += chunk.size()) {
            const size_t n = std::min(chunk.size(), total - sent);
            const bool more = sent + n < total || lastMore;
            Bytes r{uint8_t(more ? 0x40 : 0)};
            r.insert(r.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
            in = frame.receive(r.data(), r.size());
            if (in.kind == TlsFrame::kFail) break;
        }
        return in;
    };
    // Exactly kMaxMessage bytes come back whole and one byte more fails, so the cap holds even
    // when no L announces the size.
    TlsFrame::In whole = feed(TlsFrame::kMaxMessage, false);
    EXPECT_EQ(TlsFrame::kMessage, whole.kind);
    EXPECT_EQ(TlsFrame::kMaxMessage, whole.data.size());
    EXPECT_EQ(TlsFrame::kFail, feed(TlsFrame::kMaxMessage + 1, false).kind);
}

// Outgoing: the first fragment announces the length, each empty request
// brings the next, and the peer may not talk over an unfinished message.
TEST(TlsFrame, SendsInFragmentsAsThePeerAcknowledges) {
    TlsFrame frame(1, 4);
    const Bytes message = seq(10);
    // Ten bytes with 4-byte fragments go out as 4 + 4 + 2: the first with flags 0xC1 (L, M,
    // version 1) and L = 10, then 0x41, then 0x01. The fragment size counts data bytes only, not
    // the flags byte or L.
    EXPECT_EQ(cat(cat({0xC1}, be32(10)), seq(4)), frame.send(message));
    EXPECT_TRUE(frame.sending());
    const Bytes emptyRequest{0x01};
    // Each one-byte empty request is taken as an acknowledgement and draws the next fragment as a
    // kReply.
    TlsFrame::In in = frame.receive(emptyRequest.data(), 1);
    EXPECT_EQ(TlsFrame::kReply, in.kind);
    EXPECT_EQ(cat({0x41}, seq(4, 4)), in.data);
    in = frame.receive(emptyRequest.data(), 1);
    EXPECT_EQ(cat({0x01}, seq(2, 8)), in.data);
    EXPECT_FALSE(frame.sending());

    // A message that fits goes whole, without L.
    EXPECT_EQ(cat({0x01}, seq(3)), frame.send(seq(3)));
    EXPECT_EQ(Bytes{0x01}, frame.ack());

    frame.send(message);
    // Data arriving while a message is half sent fails the frame and drops the rest of the
    // outgoing message.
    const Bytes talkingOver = cat({0x01}, seq(2));
    EXPECT_EQ(TlsFrame::kFail, frame.receive(talkingOver.data(), talkingOver.size()).kind);
    EXPECT_FALSE(frame.sending());
}

}  // namespace
