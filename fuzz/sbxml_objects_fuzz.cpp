// Fuzz target of the XML objects that reach the XML services from outside:
// the input is a series of pieces, each with a byte that says where it goes
// (bits 0-1: shown as an object without a request, the way pushed and
// external objects come, and then handled on the main loop up to its object
// handlers; run as an Execute object's items; taken as an internal URI;
// bit 2: external).  After an Execute the Response object is built as the
// push receiver would.  The main loop, with the basic application, is set up
// once, as at start-up, and its records are handled in this thread; the XML
// services are let go after each input, and a vibration it started ends.
// Time is the real clock's: in virtual time a long vibration's tenth ticks
// would flood the gui pipe.
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../gui/tests/record_loop.h"
#include "browser/browser.h"
#include "font/btfntdrv.h"
#include "handset/fifo.h"
#include "libhandset.h"
#include "pieces.h"
#include "services/sbxml.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/shell.h"

namespace {

// The connect queue's handle code (http/client.cpp): image files and pages
// an object asks for are queued there for the connect thread, which does not
// run here.
constexpr int kConnectHandles = 0x48540002;

int skFifo = -1;
int connectQueue = -1;

bool setUp() {
    openlog("GUI", 0, 0);
    mkfifo("/var/tmp/evhubque", 0666);
    initGVCMPVarStruct();
    init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
    initGEvhubVarStruct();
    skFifo = fifoCreate(SK_QUEUE_PATH, 0);
    connectQueue = fifoCreate("/var/tmp/HTTP2MSG", 0);
    createGuiQueue();
    tickDisable(kRecSecondTick);
    mainLoopFirstStart();
    T2K_Init();
    FontLoadDefault("/usr/share/graphics/default.font");
    SIG3_setRegisterOk(1);
    setCurrentCallState(2);
    postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
    pumpGuiRecords();
    return guiFifo >= 0 && skFifo >= 0 && connectQueue >= 0;
}

// Empties a queue; the number of records it held.
int drain(int fd, bool handles) {
    for (int count = 0;; ++count) {
        pollfd p{fd, POLLIN, 0};
        EvqMsg* msg = nullptr;
        if (poll(&p, 1, 0) != 1 || fifoRead(fd, &msg, 0) != 0 || msg == nullptr) return count;
        if (handles && msg->nwords >= 2)
            guiHandleRelease(kConnectHandles, static_cast<uint32_t>(msg->data[1]));
        evqMsgFree(msg);
    }
}

// What one piece may start: a page, and for each object its icons and one
// picture (an object is read whole, so a few may follow each other).
constexpr int kRequestsPerPiece = 4 * (1 + 10 + 1);

void pump() {
    for (int i = 0; i < 5; ++i) pumpGuiRecords();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) __builtin_trap();
    fuzz::Pieces input(data, size);
    std::span<const uint8_t> piece;
    for (int count = 0; count < 8; ++count) {
        const uint8_t how = input.byte();
        if (!input.next(piece, 12000)) break;
        const std::string text(piece.begin(), piece.end());
        const int external = (how >> 2) & 1;
        switch (how & 3) {
            case 0:
            case 3:
                sbxmlShowObject(text.c_str(), external);
                break;
            case 1:
                sbxmlExecute(text.c_str(), nullptr, external);
                std::free(sbxmlBuildResponse());
                break;
            case 2:
                sbxmlInternalUri(text.c_str(), external);
                break;
        }
        pump();
        // However many URL elements an object holds, it starts few requests.
        if (drain(connectQueue, true) > kRequestsPerPiece) __builtin_trap();
    }
    if (findSession("sbxml") != nullptr) releaseSession("sbxml");
    pump();
    drain(connectQueue, true);
    drain(skFifo, false);
    vibrateTicks = 0;
    tickDisable(kRecTenthTick);
    return 0;
}
