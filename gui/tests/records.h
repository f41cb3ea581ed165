// Reading the gui's own pipe in tests.
#pragma once

#include <poll.h>

#include <chrono>
#include <utility>

#include "handset/fifo.h"
#include "ui/shell.h"

// The next record {id, value} on the gui pipe, or {-1, 0} when none comes
// within the time-out (real time).
inline std::pair<int, int> nextGuiRecord(
    std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    pollfd p{guiFifo, POLLIN, 0};
    if (guiFifo < 0 || poll(&p, 1, static_cast<int>(timeout.count())) != 1) return {-1, 0};
    EvqMsg* msg = nullptr;
    if (fifoRead(guiFifo, &msg, 1) != 0 || !msg) return {-1, 0};
    std::pair<int, int> r{msg->id, msg->nwords >= 2 ? msg->data[1] : 0};
    if (msg->id == kRecRedraw) redrawRecordTaken();  // the next request posts afresh
    evqMsgFree(msg);
    return r;
}
