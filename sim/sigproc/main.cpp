// Stand-in of the call-signalling process: creates the signalling area as the
// real process does (loading the call logs from /etc/), sets the call state
// and registration it is given, and records every key event and TSPEC answer
// read from /var/tmp/skcpque.  Ends cleanly on SIGTERM or SIGINT.
//
//   sigproc [--call-state N] [--registered N]   (defaults: 2 idle, 1)
//
// Tests change the state later through the library's setters.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "sim/serve_queue.h"
#include "sim/stop_signals.h"

namespace {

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
    SkEventMsg ev{};
    memcpy(&ev, &msg, sizeof ev);
    int code = (ev.event >> 16) & 0xff;
    int value = (ev.event >> 24) & 0xff;
    if (code == 103 || code == 41) {
        std::string text(ev.data, strnlen(ev.data, sizeof ev.data));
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

    handset::cxx::UniqueFd stop = sim::stopSignalFd();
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
    handset::cxx::UniqueFd queue(fifoCreate(SK_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", SK_QUEUE_PATH);
        return 1;
    }
    syslog(LOG_INFO, "call state %d, registered %d; reading %s", callState, registered,
           SK_QUEUE_PATH);

    sim::serveQueue(queue.get(), stop.get(), record);
    SIG3GUI_updateCidListToFlash();
    fifoDelete(SK_QUEUE_PATH);
    rmGVCMPVarStruct();
    syslog(LOG_INFO, "stopped");
    return 0;
}
