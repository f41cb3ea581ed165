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
};

SecClock& secClock();
// Installs `clock` (not owned); nullptr restores the real monotonic clock.
void setSecClock(SecClock* clock);

}  // namespace certd
