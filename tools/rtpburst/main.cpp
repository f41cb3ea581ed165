// rtpburst <peer IPv4 address>: exchanges a 20 ms RTP test stream with the
// same tool on the peer and counts what arrives; SIGTERM or SIGINT prints
// the totals and run-length histograms.
#include <signal.h>

#include "tool.h"

int main(int argc, char** argv) {
    if (argc != 2) return 255;
    // Blocked before anything else runs, so no thread ever takes them: the
    // loop reads them from a signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return rtpburst::run(argv[1]);
}
