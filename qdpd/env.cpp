// The daemon's surroundings on the handset: settings, status and network
// files through libhandset, the interface's MAC, init and sleeping.
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon.h"
#include "handset/cfgstore.h"
#include "handset/initclient.h"
#include "handset/initsignal.h"
#include "handset/sysinfo.h"

namespace qdp {

void Env::applyLogLevel() {
    thisSyslogModule = SYSLOG_MODULE_QDP;
    setTraceLevel();
}

int Env::subscribe(int mask, EvhubCallback callback) {
    return subscribeToEventManager(mask, callback);
}

int Env::qdpEnabledSetting() {
    MiscSettings misc{};
    // A read that does not return 1 gives 0, which the daemon's "== 1" test treats as disabled.
    if (getMiscSettings(&misc) != 1) return 0;
    return misc.qdp_enabled;
}

int Env::selectedProfile() {
    StatusInfo status{};
    if (getStatusInfo(&status) != 1) return -1;
    return status.selected_profile;
}

uint32_t Env::wlanAddress() {
    NetworkConfig net{};
    // Here 0 means success; on failure the address is 0, so announcements carry no address TLV.
    if (getNetworkSettings(&net) != 0) return 0;
    return static_cast<uint32_t>(net.ipAddr);
}

std::string Env::loadVersion() {
    char name[64] = "";
    // A negative result gives an empty version, which fillTLV sends as a TLV with no value.
    if (getCurrentLoadInfo(name, sizeof(name), 0) < 0) return "";
    return name;
}

std::string Env::macDigits(const char* interface) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return "";
    ifreq req{};
    // The request is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated.
    std::strncpy(req.ifr_name, interface, IFNAMSIZ - 1);
    int rc = ioctl(s, SIOCGIFHWADDR, &req);
    // Closed before rc is checked, so neither path leaks the socket.
    close(s);
    if (rc < 0) return "";
    const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    char digits[13];
    // Six bytes as two upper-case digits each: 12 characters plus the terminator fill the 13-byte
    // buffer.
    std::snprintf(digits, sizeof(digits), "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return digits;
}

void Env::signalInit() {
    signalInitProcess(SIGCONT);
}

void Env::sleepSeconds(unsigned seconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    // The deadline is absolute on the monotonic clock, so retrying after EINTR resumes toward the
    // same moment and the total sleep is neither cut short by signals nor moved by wall-clock
    // changes.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace qdp
