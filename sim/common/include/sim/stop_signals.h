// The stand-ins end cleanly on SIGTERM or SIGINT: the signals are blocked and
// read from a descriptor the main loop polls.  Stand-ins that the handset
// sends SIGHUP (through their pid files) take it on the same descriptor.
#pragma once

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "handset/cxx/unique_fd.h"

namespace sim {

// Blocks SIGTERM and SIGINT (threads started later inherit the mask) and
// returns a descriptor readable once one is pending; it holds -1, errno set,
// when signalfd fails.
inline handset::cxx::UniqueFd stopSignalFd(bool withHangup = false) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (withHangup) sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    return handset::cxx::UniqueFd(signalfd(-1, &stop, SFD_CLOEXEC));
}

// The next signal read from a stopSignalFd descriptor, or -1.
inline int takeSignal(int fd) {
    signalfd_siginfo info;
    if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return -1;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace sim
