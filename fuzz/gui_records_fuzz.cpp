// Fuzz target of the gui pipe: the input is the byte stream other processes
// write into the GUI main loop's pipe.  The pipe reader cuts it into records,
// and each record goes to the main loop's record handling (vibration, key
// path, record table, the browser), followed by the records the handlers
// posted to the loop's pipe meanwhile.  The gui area, the phrases, the font and the browser with
// the basic application are set up once, as at start-up, and time is virtual.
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
    // The stream comes through a pipe of its own whose end it reaches: the
    // reader would wait a second for the rest of a record cut short.
    int stream[2];
    if (size > 65536 || pipe2(stream, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
    if (size > 0 && write(stream[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    close(stream[1]);
    for (int round = 0; round < 300; ++round) {
        EvqMsg* msg = nullptr;
        const int r = fifoRead(stream[0], &msg, 0);
        if (r == -6 || r == -1) break;           // the end of the stream
        if (r != 0 || msg == nullptr) continue;  // a record refused: on with what follows
        handleRecord(msg);
        freeGuiRecord(msg);
        // What the handlers posted to the loop's own pipe comes next.
        pumpGuiRecords();
    }
    close(stream[0]);
    drain(skFifo);
    tickDisable(kRecTenthTick);
    return 0;
}
