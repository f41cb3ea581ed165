// qdpd: announces the handset on its WLAN link with QDP packets.  Started at
// boot; runs until killed.  Parses no options.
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
    if (status != 0) return status;
    daemon.run();
}
