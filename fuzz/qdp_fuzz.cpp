// Fuzz target of the discovery agent's receive side: the input is a series of
// packets (each with its checksum put right unless the input's flag byte says
// otherwise) received on the loopback interface into one agent, so entries
// are cached, replaced and aged between packets; the alarm fires in between
// when the input says so.
#include <net/if.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../qdpd/tests/fakes.h"
#include "agent.h"
#include "packet.h"
#include "pieces.h"

namespace {

struct StillTimer : qdp::AlarmTimer {
    void set(unsigned s) override { left = s; }
    timeval remaining() override { return {static_cast<time_t>(left), 0}; }
    unsigned left = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int lo = static_cast<int>(if_nametoindex("lo"));
    qdp::test::FakeEnv env;
    qdp::test::FakeLink link;
    qdp::Daemon daemon{env, link};
    StillTimer timer;
    qdp::Agent agent{daemon, timer};

    fuzz::Pieces input(data, size);
    std::span<const uint8_t> piece;
    while (true) {
        const uint8_t flags = input.byte();
        if (!input.next(piece, qdp::kMaxPacket)) break;
        std::vector<uint8_t> packet(piece.begin(), piece.end());
        if (!(flags & 1) && packet.size() >= 4) {
            packet[2] = packet[3] = 0;
            const uint16_t sum = qdp::qdpChecksum(packet.data(), static_cast<int>(packet.size()));
            packet[2] = static_cast<uint8_t>(sum);
            packet[3] = static_cast<uint8_t>(sum >> 8);
        }
        agent.receiveQdpPacket(packet.data(), static_cast<int>(packet.size()), lo);
        if (flags & 2) agent.onAlarm();
    }
    return 0;
}
