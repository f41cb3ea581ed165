// Signals are taken by one thread (sigwait), which does the SIGHUP and
// SIGTERM work; no work runs in a signal handler.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "handset/shmarea.h"
#include "modules.h"
#include "shell.h"
#include "ui/children.h"

namespace {

sigset_t guiSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGCHLD);
    return set;
}

void* signalThread(void*) {
    const sigset_t set = guiSignals();
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0) continue;
        if (signo == SIGHUP) {
            logThreadIds();
        } else if (signo == SIGTERM) {
            if (frameBufferFd >= 0) {
                // The mapping stays: the power-down picture is drawn through it.
                close(frameBufferFd);
                frameBufferFd = -1;
            }
            guiShutdown();
            // Other threads are still running: leave without running
            // destructors under them.
            fflush(nullptr);
            _exit(0);
        }
        // SIGCHLD: the tools the settings pages started.
        reapChildren();
    }
    return nullptr;
}

}  // namespace

void blockGuiSignals() {
    const sigset_t set = guiSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGUSR1, SIG_IGN);
    // A forked child (a helper the gui runs) must not inherit the blocked
    // signals: it could not be stopped with SIGTERM.
    pthread_atfork(nullptr, nullptr, [] {
        const sigset_t blocked = guiSignals();
        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    });
}

void startSignalThread() {
    startThread("signals", signalThread);
}

void logThreadIds() {
    static constexpr const char* kFormats[kThreadCount] = {
        "Entry:%d\n", "Keypad:%d\n", "Charing:%d\n", "Main:%d\n",   "EXE:%d\n",
        "GUI:%d\n",   "HTTP:%d\n",   "Timer1:%d\n",  "Timer2:%d\n",
    };
    for (int i = 0; i < kThreadCount; ++i) syslog(LOG_ERR, kFormats[i], threadIds[i].load());
}

void guiShutdown() {
    if (!inChargingMode) {
        // The record loop may still be composing a screen: it is frozen out
        // first, so that none replaces the picture, which goes up past it.
        frameFrozen = true;
        drawImageFile("shutdown.png", 0, 0, 0);
        if (frameBuffer != nullptr && planeBuffer != nullptr)
            memcpy(frameBuffer, planeBuffer, kScreenBytes);
    }
    closeGuiQueue();
    rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
}
