// The tester's bookkeeping on a fake clock: what each received sequence
// number counts as, run lengths, the line markers and the report's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream.h"

namespace {

using rtpburst::Kind;

// Fake clock whose now() returns the public field t, so a test moves time by assigning t. It
// starts at 1000.5 s, and the line-marker test counts its whole seconds from there.
class FakeClock : public rtpburst::Clock {
  public:
    timespec now() override { return t; }
    timespec t{1000, 500'000'000};
};

// Collects everything the stream writes. take() hands back the text written since the previous
// take and leaves the buffer empty, so each assertion sees only the output of the steps just
// before it.
class Captured : public rtpburst::Output {
  public:
    void write(std::string_view text) override { text_ += text; }
    std::string take() {
        std::string t;
        t.swap(text_);
        return t;
    }

  private:
    std::string text_;
};

// Builds a datagram of size zero bytes with 0x80 in byte 0 and seq big-endian in bytes 2 and 3, so
// seq 0x1234 gives d[2] = 0x12 and d[3] = 0x34. Sizes of 3 or less leave the sequence number
// unwritten; the short-datagram test relies on this.
std::vector<uint8_t> datagram(uint16_t seq, size_t size = 172) {
    std::vector<uint8_t> d(size, 0);
    if (size > 0) d[0] = 0x80;
    if (size > 3) {
        d[2] = static_cast<uint8_t>(seq >> 8);
        d[3] = static_cast<uint8_t>(seq);
    }
    return d;
}

// Long runs of one character as "c*N", so a mismatch stays readable.
std::string squeezed(const std::string& text) {
    std::string out;
    // j is the first index whose character differs from text[i], or the end. A run longer than 8
    // collapses, so "rr" followed by ten '>' and "r" becomes "rr>*10r".
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find_first_not_of(text[i], i);
        if (j == std::string::npos) j = text.size();
        if (j - i > 8)
            out += std::string(1, text[i]) + "*" + std::to_string(j - i);
        else
            out.append(text, i, j - i);
        i = j;
    }
    return out;
}

class StreamTest : public ::testing::Test {
  protected:
    // Feeds the stream a default 172-byte datagram carrying seq.
    void receive(uint16_t seq) {
        auto d = datagram(seq);
        stream.receive(d.data(), d.size());
    }
    // Copies every packet the stream hands to the send function into sentPackets and answers with
    // sendError. A test makes a send fail by setting sendError to a nonzero value.
    void tick() {
        stream.tick([this](const void* data, size_t size) {
            sentPackets.emplace_back(static_cast<const uint8_t*>(data),
                                     static_cast<const uint8_t*>(data) + size);
            return sendError;
        });
    }

    FakeClock clock;
    Captured out;
    // Declared after clock and out because members are initialised in declaration order, so both
    // exist when the stream is constructed.
    rtpburst::Stream stream{clock, out};
    std::vector<std::vector<uint8_t>> sentPackets;
    int sendError = 0;
};

TEST_F(StreamTest, PacketsCarryTheFixedHeaderAndTheCounterOfSuccessfulSends) {
    tick();
    sendError = 111;
    // The failed tick must not advance the counter, which is why the expected sequence numbers are
    // 0, 1, 1, 2.
    tick();  // refused: the next packet reuses its number
    sendError = 0;
    tick();
    tick();
    ASSERT_EQ(4u, sentPackets.size());
    // The expected 12-byte header. Only bytes 2 and 3 change per packet; they are overwritten from
    // seqs below.
    const std::vector<uint8_t> head = {0x80, 0x00, 0x00, 0x00, 0x01, 0x02,
                                       0x03, 0x04, 0x00, 0x00, 0x3D, 0xFC};
    const uint16_t seqs[] = {0, 1, 1, 2};
    for (size_t i = 0; i < sentPackets.size(); ++i) {
        const auto& p = sentPackets[i];
        ASSERT_EQ(172u, p.size());
        auto expected = head;
        expected[2] = static_cast<uint8_t>(seqs[i] >> 8);
        expected[3] = static_cast<uint8_t>(seqs[i]);
        EXPECT_EQ(expected, std::vector<uint8_t>(p.begin(), p.begin() + 12)) << i;
        // A text of at most 159 characters, zero behind it.
        EXPECT_NE(0, p[12]);
        // Bytes 171 to 171 must be zero, because 12 + 159 = 171.
        for (size_t b = 12 + 159; b < 172; ++b) EXPECT_EQ(0, p[b]) << b;
        // Every packet from byte 4 on equals the first one, so only the sequence number differs
        // between sends.
        EXPECT_EQ(std::vector<uint8_t>(sentPackets[0].begin() + 4, sentPackets[0].end()),
                  std::vector<uint8_t>(p.begin() + 4, p.end()));
    }
    // Each of the four ticks prints an "s", and the refused one is followed by the error text.
    // sent() counts only the three that succeeded.
    EXPECT_EQ("sscannot send, received 111\nss", out.take());
    EXPECT_EQ(3, stream.sent());
}

TEST_F(StreamTest, SequenceNumbersBecomeReceivedDroppedAndLateEvents) {
    struct Case {
        const char* name;
        std::vector<uint16_t> seqs;
        std::string printed;
    };
    // Each case lists received sequence numbers and the expected printed markers. A first packet
    // above 0 prints one '>' for each number below it. A repeated or older number prints '<'.
    const Case cases[] = {
        {"in order", {0, 1, 2}, "rrr"},
        {"a gap is one > per missing packet", {0, 3, 4}, "r>>rr"},
        {"a peer that started first", {4, 5}, ">>>>rr"},
        {"duplicates and late packets", {0, 1, 1, 0, 2}, "rr<<r"},
        {"a peer restarting its counter", {0, 1, 2, 3, 0, 1, 2, 3, 4}, "rrrr<<<<r"},
        // Further apart than a loss or a late packet spans: the values decide
        // what is printed, and a packet that follows the jump confirms it.
        {"a peer that started 13 minutes first", {40000, 40001}, std::string(40000, '>') + "rr"},
        {"a peer restarting after 13 minutes",
         {39999, 0, 1, 2, 3},
         std::string(39999, '>') + "r<<rr"},
        {"late packets from before the wrap",
         {65534, 1, 65535, 2},
         std::string(65534, '>') + "r>>r<r"},
        // As far as the numbers tell, a loss of 5000 across the wrap is a
        // restart: late, and then in order again.
        {"5000 ahead across the wrap",
         {63999, 3463, 3464, 3465, 3466},
         std::string(63999, '>') + "r<<rr"},
        {"a loss of 9998 without a wrap",
         {0, 1, 10000, 10001, 10002},
         "rr<" + std::string(9998, '>') + "rr"},
        {"a stray packet from before the wrap",
         {65535, 0, 1, 65400, 2, 3},
         std::string(65535, '>') + "rrr<rr"},
        {"strays that do not follow each other", {0, 1, 40000, 2, 40001, 3}, "rr<r<r"},
    };
    for (const auto& c : cases) {
        // A fresh clock, output and stream per case, so no case inherits the expected number of
        // another.
        SCOPED_TRACE(c.name);
        FakeClock clk;
        Captured cap;
        rtpburst::Stream s(clk, cap);
        for (uint16_t seq : c.seqs) {
            auto d = datagram(seq);
            s.receive(d.data(), d.size());
        }
        // Both sides are squeezed, so a mismatch in the multi-thousand-character cases stays
        // readable.
        EXPECT_EQ(squeezed(c.printed), squeezed(cap.take()));
    }
}

// After 65533 and 65534, receiving 0 means only 65535 is missing. That must count as one drop of
// run length 1, not as a duplicate or a late packet.
TEST_F(StreamTest, ALossAcrossTheWrapIsOneDrop) {
    for (uint16_t seq : {65533, 65534}) receive(seq);  // expected: 65535
    // Discards the output of the first two packets, so only the wrap is checked.
    out.take();
    receive(0);  // 65535 lost
    receive(1);
    EXPECT_EQ(">rr", out.take());
    // Tallies are read after finish(), which also counts the run still open at the end.
    stream.finish();
    EXPECT_EQ(0, stream.tally(Kind::Duplicate).total);
    EXPECT_EQ(1, stream.tally(Kind::Dropped).runs[1]);
}

TEST_F(StreamTest, DatagramsTooShortForASequenceNumberAreIgnored) {
    receive(0);
    // Sizes 0, 1 and 3 cannot hold both sequence-number bytes. They must print nothing and leave
    // the expected number unchanged, so 1 still prints a single 'r'.
    for (size_t size : {0, 1, 3}) {
        auto d = datagram(0, size);
        stream.receive(d.data(), d.size());
    }
    receive(1);
    EXPECT_EQ("rr", out.take());
}

TEST_F(StreamTest, RunsAreCountedFromTheFirstReceivedPacket) {
    tick();  // before the first "r": printed, not counted
    receive(3);
    receive(29);  // 25 missing: one run of 10 or more
    tick();
    tick();
    receive(30);
    stream.finish();
    // substr(1, 4) skips the "s" of the first tick. The three '>' for 0..2 are printed, yet
    // drop.total stays 25 (4..28), because runs only count from the first received packet.
    EXPECT_EQ(">>>r", out.take().substr(1, 4));

    const auto& drop = stream.tally(Kind::Dropped);
    EXPECT_EQ(25, drop.total);
    // Index k holds the runs of length k and index 10 holds runs of 10 or more, so the one drop
    // run of 25 lands in index 10.
    EXPECT_EQ((rtpburst::Histogram{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), drop.runs);
    const auto& recv = stream.tally(Kind::Received);
    EXPECT_EQ(3, recv.total);  // the last run counts too
    // Received packets 3, 29 and 30 are each separated by a drop or by sends, giving three runs of
    // length 1.
    EXPECT_EQ((rtpburst::Histogram{0, 3}), recv.runs);
    const auto& sent = stream.tally(Kind::Sent);
    EXPECT_EQ(2, sent.total);
    // The two sends between 29 and 30 form one run of 2.
    EXPECT_EQ((rtpburst::Histogram{1, 0, 1}), sent.runs);  // bucket 0: the empty first run
}

TEST_F(StreamTest, TheFirstEventAtOrAfterEachWholeSecondEndsTheLine) {
    // Started at 1000.5 s: lines end at 1001.5, 1002.5, ...
    clock.t = {1001, 499'999'999};
    tick();
    clock.t = {1001, 500'000'000};
    tick();
    tick();
    // The clock jumps past both 1002.5 and 1003.5. The fourth and fifth ticks each end one line,
    // and the sixth starts a plain line.
    clock.t = {1003, 600'000'000};  // two ends passed: one per event
    tick();
    tick();
    tick();
    EXPECT_EQ("ss +\nss |\ns +\ns", out.take());
}

// Received 0, 1, 3 and a repeated 3 give recv 3, drop 1 (number 2) and dupl 1. Every run has
// length 1, since sends or other events separate them.
TEST_F(StreamTest, ReportGivesTotalsHistogramsAndShares) {
    tick();
    receive(0);
    tick();
    receive(1);
    tick();
    receive(3);
    receive(3);
    out.take();
    const std::string z = "   0.0% ";
    std::string zeros;
    for (int i = 0; i < 9; ++i) zeros += z;
    // In this expectation, the drop and dupl shares are 1 of the 3 received packets (33.3%), while
    // recv and sent are each 100% of their own totals.
    EXPECT_EQ(
        "\n\ntotal received 3\n"
        "total sent 2\n"
        "total drop 1\n"
        "total dupl 1\n"
        "runs:       1       2       3       4       5       6       7       8       9      10+\n"
        "recv:       3       0       0       0       0       0       0       0       0       0 \n"
        "sent:       2       0       0       0       0       0       0       0       0       0 \n"
        "drop:       1       0       0       0       0       0       0       0       0       0 \n"
        "dupl:       1       0       0       0       0       0       0       0       0       0 \n" +
            std::string(101, '%') + "\n" + "recv:  100.0% " + zeros + "\n" + "sent:  100.0% " +
            zeros + "\n" + "drop:   33.3% " + zeros + "\n" + "dupl:   33.3% " + zeros + "\n",
        stream.finish());
}

// With nothing received, every share has a zero total. The report must print 0.0% there rather
// than the nan a division by zero would format to.
TEST_F(StreamTest, ANeverAnsweringPeerReportsZerosNotNan) {
    for (int i = 0; i < 5; ++i) tick();
    std::string report = stream.finish();
    EXPECT_NE(std::string::npos, report.find("total received 0\ntotal sent 0\n")) << report;
    EXPECT_EQ(std::string::npos, report.find("nan")) << report;
    std::string zeros;
    for (int i = 0; i < 10; ++i) zeros += "   0.0% ";
    EXPECT_NE(std::string::npos, report.find("recv: " + zeros + "\n")) << report;
}

}  // namespace
