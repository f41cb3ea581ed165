// qdpd: announces the handset on its WLAN link with QDP packets.  Started at
// boot; runs until killed.  Parses no options.
#include <unistd.h>

#include <cstdio>

#include "daemon.h"

int main() {
    qdp::Env env;
#ifdef QDP_HANDSET_LINK
    qdp::Link* link = qdp::handsetLink();
#else
    qdp::Link* link = qdp::hostLink();
#endif
    static qdp::Daemon daemon(env, *link);
    qdp::gDaemon = &daemon;
    int status = daemon.start();
    if (status != 0) {
        // The event-hub thread already runs the handler: end without the
        // destructors that would take the daemon from under it.
        std::fflush(nullptr);
        _exit(status);
    }
    daemon.run();
}
