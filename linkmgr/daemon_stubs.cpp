// What the daemon calls of the modules still to come, behind the interfaces
// they will fill: scanning and association (the scan loop, TSPEC, the RTP
// classifier).  Each does no more than wait or nothing.

#include "daemon.h"

namespace linkmgr {

void Daemon::applyRtpClassifier(int /*tos*/) {}

void Daemon::applyTspec() {}

// The scan loop waits for the daemon's stop.
void Daemon::mainLoop(Lock& lock) {
    while (s_.running) clock_.wait(mainWake_, lock);
}

}  // namespace linkmgr
