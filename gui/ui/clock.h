// The clock seam of the tick threads and the keypad reader: the monotonic
// clock on the handset, a virtual one in tests (so the watchdog's eleven
// seconds and the key-repeat table run in virtual time).
#pragma once

#include <cstdint>

class GuiClock {
  public:
    virtual ~GuiClock() = default;
    // Microseconds on the monotonic clock.
    virtual int64_t nowUs() = 0;
    // Returns once the clock has reached deadlineUs.
    virtual void sleepUntilUs(int64_t deadlineUs) = 0;
};

GuiClock& guiClock();
// Replaces the process's clock (tests, before any thread uses it); null
// restores the monotonic clock.
void setGuiClock(GuiClock* clock);
