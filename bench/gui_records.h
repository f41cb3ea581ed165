// What the in-process gui benchmarks share: handling every record waiting in
// the gui pipe, as the main loop would, and percentiles of their timings.
#pragma once

#include <algorithm>
#include <vector>

#include "handset/fifo.h"
#include "ui/mainloop.h"
#include "ui/shell.h"

inline void pump() {
    for (;;) {
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) return;
        handleRecord(msg);
        freeGuiRecord(msg);
    }
}

// p from 0 to 1.
inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
