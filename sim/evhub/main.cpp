// evhub stand-in: relays every event posted to /var/tmp/evhubque to every
// process connected to /var/tmp/evhubsoc.  Ends cleanly on SIGTERM or SIGINT.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "hub.h"
#include "sim/listen_socket.h"
#include "sim/stop_signals.h"

constexpr const char* kSocketPath = EVHUB_SOCKET_PATH;

int main() {
    openlog("evhub", 0, LOG_DAEMON);
    initGEvhubVarStruct();  // power and battery state read through libhandset

    evhub::UniqueFd stop = sim::stopSignalFd();
    if (stop.get() < 0) {
        syslog(LOG_ERR, "signalfd failed: %s", strerror(errno));
        return 1;
    }

    evhub::UniqueFd queue(fifoCreate(EVHUB_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", EVHUB_QUEUE_PATH);
        return 1;
    }
    evhub::UniqueFd listener = sim::listenUnix(kSocketPath, SOCK_STREAM | SOCK_NONBLOCK, 16);
    if (listener.get() < 0) {
        syslog(LOG_ERR, "can't listen on %s: %s", kSocketPath, strerror(errno));
        return 1;
    }
    syslog(LOG_INFO, "relaying %s to %s", EVHUB_QUEUE_PATH, kSocketPath);

    evhub::Hub hub(std::move(queue), std::move(listener));
    hub.run(stop.get());

    unlink(kSocketPath);
    fifoDelete(EVHUB_QUEUE_PATH);
    syslog(LOG_INFO, "stopped");
    return 0;
}
