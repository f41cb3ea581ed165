// Seams of the status setters that tests replace.
#pragma once

#include <time.h>

namespace handset::status {

// The wall clock that incrWlanActiveTimeStatus reads (clock_gettime's
// contract: 0, or -1 with errno).  Null restores the real clock.
using WallClock = int (*)(timespec*);
void setWallClockForTest(WallClock clock);

}  // namespace handset::status
