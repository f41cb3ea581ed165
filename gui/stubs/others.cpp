// Stand-ins for the modules the shell and the keypad call before they exist;
// each module replaces its lines here.
#include <unistd.h>

#include "ui/modules.h"

// Push receiver: its thread exists and waits.
void* pushThread(void*) {
    recordThreadId(kThreadPush);
    for (;;) pause();
}
