// The DSP driver's timer requests: per-process timer queues, timers that
// expire once and then every period, and waits that return one expiry each.
// A wait with nothing due is parked by the server until one is.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace devsim {

struct Answer;

class Dsp {
  public:
    using Clock = std::chrono::steady_clock;

    // One request on the argument words; parked is set for a wait that has
    // to wait (its answer comes from take()).
    Answer request(unsigned long request, std::vector<int32_t>& w, bool& parked);

    // Queues the expiries due by now; the milliseconds to the next one, or -1.
    int tick();

    // The answer of a parked wait whose words are w, once one is ready.
    bool take(std::vector<int32_t>& w, Answer& a);

    // The driver goes away: every wait answers with the hang-up mask.
    void hangUp() { hungUp_ = true; }

  private:
    struct Timer {
        int32_t record, queue, callback, a, b, arg;
        int32_t period = 0;
        bool armed = false;
        Clock::time_point due;
    };
    Answer wait(std::vector<int32_t>& w, bool& ready);

    std::map<int32_t, Timer> timers_;
    std::map<int32_t, std::deque<int32_t>> queues_;  // queue id -> expired timer ids
    std::set<int32_t> closed_;                       // deleted queues
    int32_t nextTimer_ = 0x100;
    int32_t nextQueue_ = 1;
    bool hungUp_ = false;
};

}  // namespace devsim
