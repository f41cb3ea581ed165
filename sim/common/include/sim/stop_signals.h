// The stand-ins end cleanly on SIGTERM or SIGINT: the signals are blocked and
// read from a descriptor the main loop polls.
#pragma once

#include <signal.h>
#include <sys/signalfd.h>

#include "handset/cxx/unique_fd.h"

namespace sim {

// Blocks SIGTERM and SIGINT (threads started later inherit the mask) and
// returns a descriptor readable once one is pending; it holds -1, errno set,
// when signalfd fails.
inline handset::cxx::UniqueFd stopSignalFd() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    return handset::cxx::UniqueFd(signalfd(-1, &stop, SFD_CLOEXEC));
}

}  // namespace sim
