// The statistics server and driver control: statistics into the shared
// area, the driver-parameter record, the generic driver parameter and the
// access point's QoS dump.
#include <errno.h>
#include <syslog.h>

#include <cstring>

#include "daemon.h"

namespace linkmgr {
namespace {

// A requester stopped while holding the guard gets this long before the
// request is given up.
constexpr std::chrono::milliseconds kGuardWait{1000};

}  // namespace

// The guard is waited for without the daemon's mutex: any process may hold
// it (the semaphore set is everybody's), and must not freeze link management
// meanwhile.  Whatever happens, the requester's ready semaphore is posted, so
// it never waits on a request that was given up; it then finds the area's
// previous contents.
void Daemon::serveStatistics(Lock& lock, int guard, int ready, size_t offset, bool transmit) {
    if (linkmgr_semid < 0 || linkmgr_stats == reinterpret_cast<void*>(-1)) return;
    lock.unlock();
    const int err = clock_.semTake(linkmgr_semid, guard, kGuardWait);
    lock.lock();
    if (err) {
        syslog(LOG_ERR, "libwlan: get_wlan_semaphore failed %d  %d\n", guard, err);
        wlan_release_semaphore(ready);
        return;
    }
    uint8_t* area = static_cast<uint8_t*>(linkmgr_stats) + offset;
    // Straight into the area: a refused read leaves the previous record.  (No
    // adapter: shut down meanwhile.)
    if (adapter_ && transmit) {
        if (TI_GetTxStatistics(adapter_, area) != 0) syslog(LOG_ERR, "Error getting Tx Statistics");
    } else if (adapter_) {
        if (TI_GetStatistics(adapter_, area) != 0) syslog(LOG_ERR, "Error getting Statistics");
    }
    wlan_release_semaphore(guard);
    wlan_release_semaphore(ready);
}

int Daemon::sendDriverParam(uint32_t subCommand, const void* data, size_t length) {
    DriverParamRecord record{};
    record.subCommand = subCommand;
    std::memcpy(record.data, data, std::min(length, sizeof record.data));
    return check("TI_SetScanPolicy", TI_SetScanPolicy(adapter_, &record, sizeof record));
}

int Daemon::genericDriverParameter(const void* buffer, uint32_t length) {
    return check("TI_SetDriverParameter", TI_SetDriverParameter(adapter_, buffer, length));
}

// Access category 3 (voice).  No path of the daemon calls it: it is kept for
// looking at an access point's parameters from a debugger.
void Daemon::dumpApQos() {
    int32_t qos[6] = {3, 0, 0, 0, 0, 0};
    if (check("TI_GetAPQosParameters", TI_GetAPQosParameters(adapter_, qos))) return;
    syslog(LOG_DEBUG, "uAC %d: \n", qos[0]);
    syslog(LOG_DEBUG, "uAssocAdmissionCtrlFlag %d: \n", qos[1]);
    syslog(LOG_DEBUG, "uAIFS %d: \n", qos[2]);
    syslog(LOG_DEBUG, "uCwMin %d: \n", qos[3]);
    syslog(LOG_DEBUG, "uCwMax %d: \n", qos[4]);
    syslog(LOG_DEBUG, "uTXOPLimit %d: \n", qos[5]);
}

}  // namespace linkmgr
