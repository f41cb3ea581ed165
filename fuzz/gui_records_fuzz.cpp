// Fuzz target of the gui pipe: the input is the byte stream other processes
// write into the GUI main loop's pipe.  It is written into the real pipe and
// cut into records by the pipe reader, and each record goes to the main
// loop's record handling (vibration, key path, record table, the browser),
// as one batch after another would; records the handlers post go the same
// way.  The gui area, the phrases, the font and the browser with the basic
// application are set up once, as at start-up, and time is virtual.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "../gui/tests/record_loop.h"
#include "browser/browser.h"
#include "font/btfntdrv.h"
#include "handset/fifo.h"
#include "libhandset.h"
#include "ui/shell.h"

namespace {

int skFifo = -1;

bool setUp() {
    openlog("GUI", 0, 0);
    static JumpClock clock;
    setGuiClock(&clock);
    mkfifo("/var/tmp/evhubque", 0666);
    initGVCMPVarStruct();
    init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
    initGEvhubVarStruct();
    skFifo = fifoCreate(SK_QUEUE_PATH, 0);
    createGuiQueue();
    // Ticks come only from the input.
    tickDisable(kRecSecondTick);
    mainLoopFirstStart();
    T2K_Init();
    FontLoadDefault("/usr/share/graphics/default.font");
    postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
    pumpGuiRecords();
    return guiFifo >= 0;
}

void drain(int fd) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) __builtin_trap();
    if (size > 16384) return 0;  // what the pipe takes at once
    if (size > 0 && write(guiFifo, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    for (int round = 0; round < 300; ++round) {
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) {
            pollfd p{guiFifo, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) break;
            continue;  // a record refused: the reader goes on with what follows
        }
        handleRecord(msg);
        freeGuiRecord(msg);
    }
    // A cut record left in the pipe would run into the next input.
    drain(guiFifo);
    drain(skFifo);
    tickDisable(kRecTenthTick);
    return 0;
}
