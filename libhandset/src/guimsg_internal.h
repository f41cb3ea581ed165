// Seams of the gui messages that tests set.
#pragma once

#include <cstdint>

#include "handset/oshelpers.h"

namespace handset::guimsg {

// The counter of the next external card file (0 to 9999).
void setCardFileCounterForTest(int counter);

// The clock that stamps status lines (lib_getSystemClock's contract).  Null
// restores it.
using SystemClock = int32_t (*)(KvelTime* dest);
void setStatusClockForTest(SystemClock clock);

// The push relay's clock: milliseconds of a monotonic clock, and a sleep of
// one poll step.  Null restores the real ones.
using NowMs = int64_t (*)();
using SleepMs = void (*)(int ms);
void setRelayClockForTest(NowMs now, SleepMs sleep);

}  // namespace handset::guimsg
