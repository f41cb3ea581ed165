// Stand-in of the call-signalling process: creates the signalling area as the
// real process does (loading the call logs from /etc/), sets the call state
// and registration it is given, and records every key event and TSPEC answer
// read from /var/tmp/skcpque.  Ends cleanly on SIGTERM or SIGINT.
//
//   sigproc [--call-state N] [--registered N]   (defaults: 2 idle, 1)
//
// Tests change the state later through the library's setters.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "libhandset.h"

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

void record(const EvqMsg& msg) {
    const int32_t* w = msg.data;
    if (msg.id == SK_TSPEC_ID && msg.nwords == SK_TSPEC_WORDS) {
        syslog(LOG_INFO, "tspec accepted=%d value=%d", w[1], w[2]);
        return;
    }
    if (msg.nwords != SK_EVENT_WORDS || (w[0] & 0xffff) != 9) {
        syslog(LOG_WARNING, "record %d with %d words ignored", msg.id, msg.nwords);
        return;
    }
    int code = (w[0] >> 16) & 0xff;
    int value = (w[0] >> 24) & 0xff;
    if (code == 103 || code == 41) {
        std::string text(reinterpret_cast<const char*>(&w[1]),
                         strnlen(reinterpret_cast<const char*>(&w[1]), SK_EVENT_DATA_BYTES));
        syslog(LOG_INFO, "event %d value %d text \"%s\"", code, value, text.c_str());
    } else {
        syslog(LOG_INFO, "event %d value %d", code, value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    openlog("sigproc", 0, LOG_DAEMON);
    int callState = 2;
    int registered = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--call-state")
            callState = atoi(argv[i + 1]);
        else if (opt == "--registered")
            registered = atoi(argv[i + 1]);
    }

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
    if (!initGVCMPVarStruct()) {
        syslog(LOG_ERR, "can't create the signalling area");
        return 1;
    }
    setCurrentCallState(callState);
    SIG3_setRegisterOk(registered);
    Fd queue(fifoCreate(SK_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", SK_QUEUE_PATH);
        return 1;
    }
    syslog(LOG_INFO, "call state %d, registered %d; reading %s", callState, registered,
           SK_QUEUE_PATH);

    for (;;) {
        pollfd fds[2] = {{queue.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        EvqMsg* msg = nullptr;
        if (fifoRead(queue.get(), &msg, 1) == 0 && msg != nullptr) record(*msg);
        evqMsgFree(msg);
    }
    SIG3GUI_updateCidListToFlash();
    fifoDelete(SK_QUEUE_PATH);
    rmGVCMPVarStruct();
    syslog(LOG_INFO, "stopped");
    return 0;
}
