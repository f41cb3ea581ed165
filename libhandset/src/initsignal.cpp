#include "handset/initsignal.h"

#include <signal.h>
#include <string.h>
#include <syslog.h>

#include <fstream>
#include <string>

namespace {

// Host builds run the handset under the init stand-in; anything else at pid 1
// is the host's supervisor and must never receive the handset's signals.
constexpr const char* kInitStandIn = "siminit";

bool initIsStandIn() {
    std::ifstream comm("/proc/1/comm");
    std::string name;
    return std::getline(comm, name) && name == kInitStandIn;
}

}  // namespace

extern "C" int signalInitProcess(int signo) {
#ifndef HANDSET_TARGET_BUILD
    if (!initIsStandIn()) {
        syslog(LOG_WARNING, "not signalling process 1 (%s): it is not the init stand-in\n",
               strsignal(signo));
        return -1;
    }
#endif
    return kill(1, signo);
}
