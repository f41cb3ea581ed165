// audiod stand-in: reads the audio client's requests from /var/tmp/audevque,
// records each one in the log and answers those that wait for a reply.
// Ends cleanly on SIGTERM or SIGINT.
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "handset/cxx/unique_fd.h"
#include "server.h"
#include "sim/serve_queue.h"
#include "sim/stop_signals.h"

int main() {
    openlog("audiod", 0, LOG_DAEMON);
    handset::cxx::UniqueFd stop = sim::stopSignalFd();
    if (stop.get() < 0) {
        syslog(LOG_ERR, "signalfd failed: %s", strerror(errno));
        return 1;
    }
    handset::cxx::UniqueFd queue(fifoCreate(AUD_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", AUD_QUEUE_PATH);
        return 1;
    }
    syslog(LOG_INFO, "reading %s", AUD_QUEUE_PATH);

    audiod::Server server;
    sim::serveQueue(queue.get(), stop.get(), [&](const EvqMsg& msg) { server.handle(msg); });
    fifoDelete(AUD_QUEUE_PATH);
    syslog(LOG_INFO, "stopped");
    return 0;
}
