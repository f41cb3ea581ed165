// The gui's own input pipe and its hand-over between the record loop and the
// charging loop: exactly one of them owns /var/tmp/XMLMSG at a time.
#include <syslog.h>

#include <condition_variable>
#include <mutex>

#include "handles.h"
#include "handset/fifo.h"
#include "shell.h"

int guiFifo = -1;
std::atomic<int> progressMark{0};
std::atomic<int> currentRecordCode{0};
std::atomic<int> lastDispatchedCode{0};
bool mainLoopWaits = false;
bool chargingLoopWaits = true;

namespace {

// Never destroyed: other threads may still post or wait while the process
// exits, and a condition variable must not be destroyed under a waiter.
struct Handover {
    std::mutex postLock;  // guiFifo: posting, closing and re-creating the pipe
    std::mutex lock;      // the waits and go flags
    std::condition_variable recordCv;
    std::condition_variable chargingCv;
    bool recordGo = false;
    bool chargingGo = false;
};

Handover& handover() {
    static Handover* h = new Handover;
    return *h;
}

// A redraw record is in the pipe: requests from any thread rely on it.
std::atomic<bool> redrawQueued{false};

}  // namespace

bool isObjectRecord(int code) {
    switch (code) {
        case kRecRequest:
        case kRecPushedObject:
        case kRecOffboardResponse:
        case kRecSbxmlResponse:
        case kRecCardText:
        case kRecImageResponse:
            return true;
        default:
            return false;
    }
}

void freeGuiRecord(EvqMsg* msg) {
    if (msg && msg->id == kRecRedraw) redrawRecordTaken();
    if (msg && isObjectRecord(msg->id) && msg->nwords >= 2)
        guiHandleRelease(msg->id, static_cast<uint32_t>(msg->data[1]));
    evqMsgFree(msg);
}

bool postToGui(int code, int32_t value) {
    const int32_t words[2] = {code, value};
    int result = 0;
    {
        std::lock_guard hold(handover().postLock);
        if (guiFifo < 0) {
            result = 1;  // nobody owns the pipe: dropped
        } else {
            result = fifoSend(guiFifo, code & 0xFFFF, 2, words);
        }
    }
    if (result == 0) return true;
    // The record never reached a loop, so nobody else will free its object.
    if (isObjectRecord(code)) guiHandleRelease(code, static_cast<uint32_t>(value));
    if (result < 0)
        syslog(LOG_ERR, "SendQ failed:%d(%d %d %d)\n", result, currentRecordCode.load(),
               progressMark.load(), lastDispatchedCode.load());
    return false;
}

bool postRedrawRecord() {
    // Acquire and release on the flag: marks made before a request that found
    // a record queued are seen by the pass that takes the record.
    if (redrawQueued.exchange(true, std::memory_order_acq_rel)) return true;
    if (postToGui(kRecRedraw, 0)) return true;
    redrawQueued.store(false, std::memory_order_release);
    return false;
}

void redrawRecordTaken() {
    redrawQueued.exchange(false, std::memory_order_acq_rel);
}

int createGuiQueue() {
    std::lock_guard hold(handover().postLock);
    if (guiFifo >= 0) fifoClose(guiFifo);
    redrawRecordTaken();  // a redraw record in the old pipe went with it
    guiFifo = fifoCreate(kGuiFifoPath, 0);
    if (guiFifo < 0)
        syslog(LOG_ERR, "Failed to create queue %s!\n", kGuiFifoPath);
    else
        syslog(LOG_INFO, "Queue created: %s %d\n", kGuiFifoPath, guiFifo);
    return guiFifo >= 0 ? 0 : -1;
}

void closeGuiQueue() {
    std::lock_guard hold(handover().postLock);
    if (guiFifo < 0) return;
    // Records still in the pipe are dropped with it; their objects would
    // otherwise stay in the handle table for good.
    EvqMsg* msg = nullptr;
    while (fifoRead(guiFifo, &msg, 0) == 0 && msg) {
        freeGuiRecord(msg);
        msg = nullptr;
    }
    fifoClose(guiFifo);
    guiFifo = -1;
    redrawRecordTaken();
}

void setFirstLoop(GuiLoop first) {
    Handover& h = handover();
    std::lock_guard hold(h.lock);
    mainLoopWaits = first != GuiLoop::record;
    chargingLoopWaits = first != GuiLoop::charging;
    h.recordGo = h.chargingGo = false;
}

void waitForTurn(GuiLoop self) {
    Handover& h = handover();
    const bool record = self == GuiLoop::record;
    bool& waits = record ? mainLoopWaits : chargingLoopWaits;
    bool& go = record ? h.recordGo : h.chargingGo;
    std::condition_variable& cv = record ? h.recordCv : h.chargingCv;
    std::unique_lock hold(h.lock);
    if (!waits) return;
    waits = false;
    // The go flag keeps a hand-over given before this wait from being lost.
    cv.wait(hold, [&] { return go; });
    go = false;
}

void handOver(GuiLoop self) {
    closeGuiQueue();
    Handover& h = handover();
    std::lock_guard hold(h.lock);
    if (self == GuiLoop::record) {
        mainLoopWaits = true;
        h.chargingGo = true;
        h.chargingCv.notify_one();
    } else {
        chargingLoopWaits = true;
        h.recordGo = true;
        h.recordCv.notify_one();
    }
}
