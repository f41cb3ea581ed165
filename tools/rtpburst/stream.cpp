#include "stream.h"

#include <stdio.h>

#include <cstring>

namespace rtpburst {
namespace {

// How far a sequence number may jump ahead (a loss) or lag (a late
// packet) and still be read across the counter's wrap: 60 s and 2 s of
// packets.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;

constexpr char kFiller[] = "rtpburst test stream: 172-byte packets every 20 ms";
static_assert(sizeof(kFiller) - 1 <= 159);

bool reached(const timespec& now, const timespec& mark) {
    return now.tv_sec > mark.tv_sec || (now.tv_sec == mark.tv_sec && now.tv_nsec >= mark.tv_nsec);
}

template <typename... Args>
void appendf(std::string& s, const char* format, Args... args) {
    char buf[64];
    int n = snprintf(buf, sizeof(buf), format, args...);
    if (n > 0) s.append(buf, static_cast<size_t>(n) < sizeof(buf) ? n : sizeof(buf) - 1);
}

}  // namespace

Stream::Stream(Clock& clock, Output& out) : clock_(clock), out_(out) {
    lineEnd_ = clock_.now();
    lineEnd_.tv_sec += 1;
    packet_.flags = 0x80;
    packet_.payloadType = 0;
    const uint8_t timestamp[4] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t source[4] = {0x00, 0x00, 0x3D, 0xFC};
    std::memcpy(packet_.timestamp, timestamp, 4);
    std::memcpy(packet_.source, source, 4);
    std::memcpy(packet_.payload, kFiller, sizeof(kFiller) - 1);
}

int Stream::index(Kind k) {
    switch (k) {
        case Kind::Received:
            return 0;
        case Kind::Sent:
            return 1;
        case Kind::Dropped:
            return 2;
        case Kind::Duplicate:
            return 3;
    }
    return 0;
}

void Stream::tick(const SendFn& send) {
    record(Kind::Sent);
    putSequence(packet_, counter_);
    if (int err = send(&packet_, sizeof(packet_)); err != 0) {
        std::string line;
        appendf(line, "cannot send, received %d\n", err);
        out_.write(line);
        return;
    }
    ++counter_;
}

void Stream::receive(const uint8_t* data, size_t size) {
    if (size < offsetof(Packet, sequence) + 2) return;
    const uint16_t s = static_cast<uint16_t>(data[2] << 8 | data[3]);
    // A jump is believed only when the very next packet follows it.
    const bool followsJump = jumpNext_ == s;
    jumpNext_.reset();
    // Within the span of a loss or of a late packet the counter's wrap
    // counts (a loss across 65535 -> 0 is one drop, not 65535 late
    // packets). Nothing can be late before the first packet: it goes by
    // value, so a peer that started first shows its lead as drops.
    const uint16_t ahead = static_cast<uint16_t>(s - expected_);
    const uint16_t behind = static_cast<uint16_t>(expected_ - s);
    if (!started_ || ahead < kMaxDropout) {
        for (uint16_t n = 0; n < ahead; ++n) record(Kind::Dropped);
        record(Kind::Received);
        expected_ = static_cast<uint16_t>(s + 1);
        return;
    }
    if (behind <= kMaxMisorder) {
        record(Kind::Duplicate);
        return;
    }
    // Further apart, one packet alone is a stray (very late, or from
    // elsewhere): late, and the expected number stays, or it would invent
    // tens of thousands of drops.
    if (!followsJump) {
        record(Kind::Duplicate);
        jumpNext_ = static_cast<uint16_t>(s + 1);
        return;
    }
    // Two in order: the peer's numbers did jump, and the stream follows
    // them from here, or it would stay late for up to 20 minutes. The
    // values tell what the jump was: ahead, the numbers skipped up to the
    // first packet (itself printed late) are drops; behind, the counter
    // went back as a restarted peer's does, and nothing was lost.
    const uint16_t first = static_cast<uint16_t>(s - 1);
    if (first > expected_) {
        for (uint16_t n = expected_; n < first; ++n) record(Kind::Dropped);
        record(Kind::Received);
    } else {
        record(Kind::Duplicate);
    }
    expected_ = static_cast<uint16_t>(s + 1);
}

void Stream::closeRun() {
    Tally& t = tallies_[index(runKind_)];
    t.total += runLength_;
    ++t.runs[runLength_ < kBuckets - 1 ? runLength_ : kBuckets - 1];
}

void Stream::record(Kind k) {
    if (k == Kind::Received) started_ = true;
    if (started_) {
        if (k == runKind_) {
            ++runLength_;
        } else {
            closeRun();
            runKind_ = k;
            runLength_ = 1;
        }
    }
    const char c = static_cast<char>(k);
    out_.write(std::string_view(&c, 1));
    ++lineChars_;
    if (reached(clock_.now(), lineEnd_)) {
        lineEnd_.tv_sec += 1;
        lineChars_ = 0;
        out_.write(lines_ % 2 == 0 ? " +\n" : " |\n");
        ++lines_;
    }
}

std::string Stream::finish() {
    // The run still open at the stop is counted too, or the totals would
    // miss the last events.
    if (started_ && runLength_ > 0) {
        closeRun();
        runLength_ = 0;
    }
    static constexpr struct {
        const char* name;
        Kind kind;
        Kind base;  // whose total the percentages are of
    } kRows[] = {
        {"recv", Kind::Received, Kind::Received},
        {"sent", Kind::Sent, Kind::Sent},
        {"drop", Kind::Dropped, Kind::Received},
        {"dupl", Kind::Duplicate, Kind::Received},
    };
    std::string r;
    appendf(r, "\n\ntotal received %d\n", tally(Kind::Received).total);
    appendf(r, "total sent %d\n", tally(Kind::Sent).total);
    appendf(r, "total drop %d\n", tally(Kind::Dropped).total);
    appendf(r, "total dupl %d\n", tally(Kind::Duplicate).total);
    r += "runs:";
    for (int n = 1; n < kBuckets; ++n) appendf(r, " %7d", n);
    r += "+\n";
    for (const auto& row : kRows) {
        appendf(r, "%s: ", row.name);
        for (int n = 1; n < kBuckets; ++n) appendf(r, "%7d ", tally(row.kind).runs[n]);
        r += "\n";
    }
    r.append(101, '%');
    r += "\n";
    for (const auto& row : kRows) {
        appendf(r, "%s: ", row.name);
        const double total = static_cast<uint32_t>(tally(row.base).total);
        for (int n = 1; n < kBuckets; ++n) {
            const double runs = static_cast<uint32_t>(tally(row.kind).runs[n]);
            // A side that saw nothing has no shares: 0.0, not nan.
            appendf(r, "%6.1f%% ", total > 0 ? 100.0 * n * runs / total : 0.0);
        }
        r += "\n";
    }
    return r;
}

}  // namespace rtpburst
