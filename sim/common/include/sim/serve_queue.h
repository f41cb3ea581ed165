// The loop of a stand-in that only reads an event queue: each record read
// from the queue goes to handle(const EvqMsg&) until a stop signal arrives.
#pragma once

#include <errno.h>
#include <poll.h>

#include "libhandset.h"

namespace sim {

template <typename Handle>
void serveQueue(int queue, int stop, Handle&& handle) {
    for (;;) {
        pollfd fds[2] = {{queue, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        EvqMsg* msg = nullptr;
        if (fifoRead(queue, &msg, 1) == 0 && msg != nullptr) handle(*msg);
        evqMsgFree(msg);
    }
}

}  // namespace sim
