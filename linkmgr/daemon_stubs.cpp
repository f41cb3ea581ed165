// What the daemon calls of the modules still to come, behind the interfaces
// they will fill: scanning and association (the scan loop, TSPEC, the RTP
// classifier) and the security status.  Each keeps the state it is given and
// does no more.
#include <syslog.h>

#include <cstring>

#include "daemon.h"

namespace linkmgr {

void Daemon::applyRtpClassifier(int /*tos*/) {}

void Daemon::applyTspec() {}

void Daemon::securityStatus(int32_t words[4]) {
    const int p = s_.currentProfile;
    words[0] = p >= 0 ? s_.profiles[p].securityMode : 0;
    words[1] = 0;
    words[2] = 0;
    words[3] = 5;  // authentication mode until the driver is asked
}

// The scan loop waits for the daemon's stop.
void Daemon::mainLoop(Lock& lock) {
    while (s_.running) clock_.wait(mainWake_, lock);
}

}  // namespace linkmgr
