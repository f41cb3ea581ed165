// What the daemon calls of the modules still to come, behind the interfaces
// they will fill: power save (client arbitration, balanced requests, the
// radio-activity timer, the connected-state scan type and wake-up, the
// multicast filter, the access-point refresh), the regulatory masks and world
// mode, scanning and association (the scan loop, TSPEC, the RTP classifier)
// and the security status.  Each keeps the state it is given and does no
// more.
#include <syslog.h>

#include <cstring>

#include "daemon.h"

namespace linkmgr {

void Daemon::buildRegulatoryMasks() {}

void Daemon::restoreWorldMode() {}

void Daemon::setClientLevel(int client, int level) {
    s_.clientLevel[client] = level;
}

void Daemon::balancedRequest(bool /*raise*/) {}

void Daemon::radioActiveUntil(timespec deadline) {
    s_.radioActiveUntil = deadline;
    radio_.notify_all();
}

void Daemon::radioTimerThread() {
    Lock lock(mutex_);
    while (s_.running) clock_.wait(radio_, lock);
}

void Daemon::connectedSetup() {}

void Daemon::applyMulticastFilter() {}

void Daemon::setMulticastAddress(const uint8_t address[6]) {
    std::memcpy(s_.multicastAddress, address, sizeof s_.multicastAddress);
    applyMulticastFilter();
}

void Daemon::refreshAccessPoint() {}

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
