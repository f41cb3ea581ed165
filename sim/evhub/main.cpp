// evhub stand-in: relays every event posted to /var/tmp/evhubque to every
// process connected to /var/tmp/evhubsoc.  Ends cleanly on SIGTERM or SIGINT.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "hub.h"
#include "sim/stop_signals.h"

namespace {

constexpr const char* kSocketPath = EVHUB_SOCKET_PATH;
constexpr const char* kSocketTemp = EVHUB_SOCKET_PATH ".new";

void bindAddr(sockaddr_un& addr, const char* path) {
    addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path);
}

// The socket appears under its name only once it listens, so whoever waits
// for the path to exist can connect at once.
evhub::UniqueFd listenOnHubSocket() {
    evhub::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fd;
    sockaddr_un addr;
    bindAddr(addr, kSocketTemp);
    unlink(kSocketTemp);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd.get(), 16) != 0 || rename(kSocketTemp, kSocketPath) != 0) {
        int err = errno;
        unlink(kSocketTemp);
        errno = err;
        return evhub::UniqueFd();
    }
    return fd;
}

}  // namespace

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
    evhub::UniqueFd listener = listenOnHubSocket();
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
