// The time seam of the certd request client: every wait goes through it so
// tests can run the long waits (20 s slot wait, time-outs) in virtual time.
#pragma once

#include <cstdint>

namespace certd {

class SecClock {
  public:
    virtual ~SecClock() = default;
    virtual int64_t nowMs() = 0;  // monotonic
    virtual void sleepMs(int ms) = 0;
    // Waits up to `ms` for `fd` to become readable: a reply that comes early
    // ends the wait at once.  A clock that only counts time sleeps the whole
    // `ms`.
    virtual void waitReadableMs(int fd, int ms) {
        (void)fd;
        sleepMs(ms);
    }
};

SecClock& secClock();
// Installs `clock` (not owned); nullptr restores the real monotonic clock.
void setSecClock(SecClock* clock);

}  // namespace certd
