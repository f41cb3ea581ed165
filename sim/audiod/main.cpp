// audiod stand-in: reads the audio client's requests from /var/tmp/audevque,
// records each one in the log and answers those that wait for a reply.
// Ends cleanly on SIGTERM or SIGINT.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include "server.h"

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

int main() {
    openlog("audiod", 0, LOG_DAEMON);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    Fd stop(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (stop.get() < 0) {
        syslog(LOG_ERR, "signalfd failed: %s", strerror(errno));
        return 1;
    }
    Fd queue(fifoCreate(AUD_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", AUD_QUEUE_PATH);
        return 1;
    }
    syslog(LOG_INFO, "reading %s", AUD_QUEUE_PATH);

    audiod::Server server;
    for (;;) {
        pollfd fds[2] = {{queue.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        EvqMsg* msg = nullptr;
        if (fifoRead(queue.get(), &msg, 1) == 0 && msg != nullptr) server.handle(*msg);
        evqMsgFree(msg);
    }
    fifoDelete(AUD_QUEUE_PATH);
    syslog(LOG_INFO, "stopped");
    return 0;
}
