// Tunables of the fifo channel that tests shorten.
#pragma once

#include <chrono>

namespace handset {

// How long a record already started may stall (no byte moved) before the
// writer gives up on finishing it and the reader (in a mode other than 1)
// drops it.  Only records above the pipe's atomic size can stall that way.
struct FifoStallLimits {
    std::chrono::milliseconds writer{2000};
    std::chrono::milliseconds reader{1000};
};

void setFifoStallLimits(FifoStallLimits limits);

}  // namespace handset
