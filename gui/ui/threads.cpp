// The gui's threads: their ids (logged on SIGHUP) and the thread starter.
#include <pthread.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "modules.h"
#include "shell.h"

std::atomic<pid_t> threadIds[kThreadCount];

void recordThreadId(GuiThread which) {
    threadIds[which].store(gettid());
}

bool startThread(const char* name, void* (*body)(void*)) {
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, body, nullptr);
    if (err != 0) {
        syslog(LOG_ERR, "%s: pthread_create failed: %s\n", name, strerror(err));
        return false;
    }
    pthread_setname_np(thread, name);  // shows in ps and debuggers; a failure costs nothing
    pthread_detach(thread);
    return true;
}

void* threadStarter(void*) {
    recordThreadId(kThreadStarter);
    startThread("push", pushThread);
    startThread("guimain", guiMainLoop);
    startThread("httprecv", httpReceiveThread);
    httpConnectLoop();
    return nullptr;
}
