/*
 * Supplies the clock behind secClock(): a real monotonic clock by default, which setSecClock can
 * swap for another, and nullptr swaps back. The current clock is held in an atomic pointer, so a
 * thread that swaps it and one that reads it concurrently each see a whole pointer.
 */
#include "certd/sec_clock.h"

#include <poll.h>

#include <atomic>
#include <ctime>

namespace certd {
namespace {

class RealClock final : public SecClock {
  public:
    int64_t nowMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    void sleepMs(int ms) override {
        timespec ts{ms / 1000, long(ms % 1000) * 1000000};
        // nanosleep writes the time still left into ts, so a signal resumes only the rest of the
        // wait and never restarts the full interval.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    // A signal ends the wait early; the caller's receive loop copes with that.
    void waitReadableMs(int fd, int ms) override {
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, ms);
    }
};

RealClock realClock;
std::atomic<SecClock*> current{&realClock};

}  // namespace

SecClock& secClock() {
    return *current.load();
}

void setSecClock(SecClock* clock) {
    current = clock ? clock : &realClock;
}

}  // namespace certd
