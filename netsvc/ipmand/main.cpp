// ipmand: the network daemon.  Started at boot; runs until SIGTERM.
#include <unistd.h>

#include <cstdio>

#include "ipmand.h"

int main() {
    static ipmand::Env env;
    auto* daemon = new ipmand::Daemon(env);
    ipmand::gDaemon = daemon;
    daemon->start();
    daemon->run();
    daemon->stopThreads();
    std::fflush(stdout);
    // The event-hub receive thread may still run the handler: end here,
    // without destroying what it uses.
    _exit(0);
}
