// cfgstore stand-in: creates the configuration block, fills it from the
// defaults file (then the saved settings), serves "/var/cfgstore.sd".
//   cfgstore [-d defaults-file] [-s saved-file]

#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "server.h"
#include "sim/stop_signals.h"

int main(int argc, char** argv) {
    cfgstore::Options opts;
    int c;
    while ((c = getopt(argc, argv, "d:s:")) != -1) {
        switch (c) {
            case 'd':
                opts.defaultsFile = optarg;
                break;
            case 's':
                opts.savedFile = optarg;
                break;
            default:
                std::fprintf(stderr, "usage: cfgstore [-d defaults-file] [-s saved-file]\n");
                return 2;
        }
    }
    openlog("cfgstore", 0, LOG_DAEMON);
    // Blocked before the socket appears: whoever sees it may stop us at once.
    handset::cxx::UniqueFd stop = sim::stopSignalFd();
    cfgstore::Server server(opts);
    if (!server.start()) return 1;
    return server.run(stop.get());
}
