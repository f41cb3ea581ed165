// wlauthd: the WLAN security daemon.  It reads no settings of its own:
// linkmgr's configuration datagrams on /var/run/echo_server start the
// supplicant, configure each network and stop it.
//
//   wlauthd [output file]
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "callbacks.h"
#include "manager.h"
#include "supplicant.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/supp_config.h"
#include "toolkit_log.h"

namespace {

constexpr rlim_t kCoreLimit = 1048576;

// SIGTERM and SIGINT act as the stop datagram, on the event thread with the
// others.
void watchSignals(sigset_t set) {
    std::thread([set] {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) return;
        const uint32_t stop = SUPP_CFG_STOP;
        ipc_PostConfig(reinterpret_cast<const uint8_t*>(&stop), sizeof stop);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const rlimit core{kCoreLimit, kCoreLimit};
    setrlimit(RLIMIT_CORE, &core);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FILE* console = fopen("/dev/console", "w");
    if (!console) {
        int err = errno;
        fprintf(stderr, "/dev/console open failed: %d(%s)\n", err, strerror(err));
    } else {
        if (dup2(fileno(console), 1) < 0) {
            int err = errno;
            fprintf(console, "dup2(hfile, 1) failed: %d(%s)\n", err, strerror(err));
        }
        if (dup2(fileno(console), 2) < 0) {
            int err = errno;
            fprintf(console, "dup2(hfile, 2) failed: %d(%s)\n", err, strerror(err));
        }
    }
    int output = -1;
    if (argc == 2) {
        // An existing file only: neither made nor emptied.
        output = open(argv[1], O_WRONLY | O_CLOEXEC);
        if (output < 0) {
            perror(argv[1]);
            if (console) fclose(console);
            return 0;
        }
        dup2(output, 1);
        dup2(output, 2);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    LoadFallbackKeyPassword();
    // The settings record starts from its defaults: the inner-method lists
    // the EAP types point into are read from it.
    ResetSettings(true);

    if (ipc_SetupConfigSocket() != TI_RESULT_OK) {
        printf("\nCan't initialize configure socket\n");
        return -1;
    }
    if (ipc_CreateInterface() != TI_RESULT_OK) printf("---main(): ERROR IPC init\n");
    const TI_ConfigHandlerRecord record{0, OnConfigMessage, 0};
    if (ipc_RegisterConfigHandler(&record) != TI_RESULT_OK)
        printf("---main(): ERROR registration CONFIG Messages\n");
    watchSignals(stopSignals);

    // Not the terminate flag: the stop sets it first and then still waits for
    // the supplicant thread and frees what it held, which exit() must not
    // destroy under it.
    while (!StopComplete()) sleep(1);

    ipc_CloseConfigSocket();
    // A start that came after the stop is undone before the process ends.
    if (ManagerStarted()) TerminateTIS_Manager();
    fflush(stdout);
    if (console) fclose(console);
    if (output >= 0) close(output);
    return 0;
}
