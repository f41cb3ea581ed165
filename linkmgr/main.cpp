// linkmgr: the WLAN link manager.  Started at boot; runs until SIGTERM.
//   linkmgr [-p level] [-t on|off] [-b on|off] [-c] [-d] [-u]
#include <signal.h>

#include "daemon.h"

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits it and only
    // the daemon's watcher takes SIGTERM.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    static linkmgr::Clock clock;
    static linkmgr::Env env;
    static linkmgr::Daemon daemon(clock, env);
    return daemon.run(argc, argv);
}
