// gui: the handset's user interface.  Start-up, then the threads: the
// keypad reader, the charging loop, the thread starter (push thread, record
// loop, HTTP receive thread, then the HTTP connect loop) and the ticks.  The
// start-up thread only waits afterwards; SIGTERM ends the process.
#include <pthread.h>
#include <unistd.h>

#include "ui/modules.h"
#include "ui/shell.h"

int main() {
    guiStartup();
    startThread("charging", chargingLoop);
    pthread_t starter;
    if (pthread_create(&starter, nullptr, threadStarter, nullptr) == 0)
        pthread_join(starter, nullptr);
    for (;;) sleep(10);
}
