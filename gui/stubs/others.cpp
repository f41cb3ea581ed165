// Stand-ins for the modules the shell and the keypad call before they exist;
// each module replaces its lines here.
#include <unistd.h>

#include "ui/modules.h"

// XML services.
bool sbxmlActive() {
    return false;
}

// HTTP client and push receiver: their threads exist and wait.
void* pushThread(void*) {
    recordThreadId(kThreadPush);
    for (;;) pause();
}
void* httpReceiveThread(void*) {
    recordThreadId(kThreadHttp);
    for (;;) pause();
}
void httpConnectLoop() {
    for (;;) pause();
}
