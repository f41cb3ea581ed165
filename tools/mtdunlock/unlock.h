// mtdunlock [-q] <mtd device>: lifts the write protection of the whole
// device.  Exit status 0 when it is unlocked or has no locking at all
// (EOPNOTSUPP), 1 on every failure; -q silences the error messages.
#pragma once

#include <stdio.h>

#include "device.h"

namespace mtdunlock {

int run(int argc, char** argv, Device& device, FILE* err);

}  // namespace mtdunlock
