// The stream tester's bookkeeping, free of sockets, signals and real time:
// the packet it sends, what each received sequence number means, run-length
// histograms of the events, the one-character-per-event lines with their
// once-a-second markers, and the closing report.  The program feeds it send
// ticks and received datagrams; tests feed it a fake clock.
#pragma once

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "packet.h"

namespace rtpburst {

// CLOCK_REALTIME, as the line ends fall on whole wall-clock seconds.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual timespec now() = 0;
};

class Output {
  public:
    virtual ~Output() = default;
    virtual void write(std::string_view text) = 0;
};

// The event kinds, as they are printed.
enum class Kind : char { Received = 'r', Sent = 's', Dropped = '>', Duplicate = '<' };

inline constexpr int kBuckets = 11;  // 0 (the empty first run), 1..9, 10 and more
using Histogram = std::array<int32_t, kBuckets>;

struct Tally {
    int32_t total = 0;
    Histogram runs{};
};

// Sends one datagram: 0, or the errno of the failure.
using SendFn = std::function<int(const void* data, size_t size)>;

class Stream {
  public:
    Stream(Clock& clock, Output& out);

    // One send tick: records "s", stamps the packet counter and sends; the
    // counter moves on only when the send succeeded.
    void tick(const SendFn& send);
    // One received datagram (shorter ones than the sequence field are ignored).
    void receive(const uint8_t* data, size_t size);
    // Closes the open run and returns the report.
    std::string finish();

    const Packet& packet() const { return packet_; }
    uint16_t sent() const { return counter_; }
    const Tally& tally(Kind k) const { return tallies_[index(k)]; }

  private:
    static int index(Kind k);
    void record(Kind k);
    void closeRun();

    Clock& clock_;
    Output& out_;
    Packet packet_{};
    uint16_t counter_ = 0;   // sequence number of the next packet sent
    uint16_t expected_ = 0;  // next sequence number expected from the peer
    // After a packet far outside the expected span: the number that would
    // confirm it as a jump of the peer's counter rather than a stray.
    std::optional<uint16_t> jumpNext_;
    Kind runKind_ = Kind::Sent;
    int32_t runLength_ = 0;
    bool started_ = false;  // set by the first "r"; nothing is counted before it
    std::array<Tally, 4> tallies_{};
    int32_t lineChars_ = 0;
    timespec lineEnd_{};
    int32_t lines_ = 0;
};

}  // namespace rtpburst
