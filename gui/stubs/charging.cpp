// Stand-in for the charging loop and the battery code until the power module
// fills them in: the ticks start, the screen is filled, the hand-over, the
// watchdog reset on every one-second tick, and back to normal mode when the
// power key is held.
#include <fcntl.h>
#include <unistd.h>

#include "handset/cxx/unique_fd.h"
#include "handset/fifo.h"
#include "keypad/keypad.h"
#include "prompts/prompt_queue.h"
#include "ui/modules.h"

namespace {
constexpr uint16_t kChargingBackground = 0x3186;
}

void requestBatteryReading() {}

void* chargingLoop(void*) {
    recordThreadId(kThreadCharging);
    startTickTasks();
    for (;;) {
        waitForTurn(GuiLoop::charging);
        frameFrozen = false;
        inChargingMode = true;
        handset::cxx::UniqueFd(open(kChgStatPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        unlink(kGuiStatPath);
        heldKeysIdle();
        createGuiQueue();
        fillScreen(kChargingBackground);
        promptQueueReset();
        bool leave = false;
        while (!leave) {
            EvqMsg* msg = nullptr;
            if (fifoRead(guiFifo, &msg, 1) != 0 || !msg) continue;
            if (msg->id == kRecSecondTick) stuckCount = 0;
            if ((msg->id == kRecKeyDown || msg->id == kRecKeyUp || msg->id == kRecKeyRepeat) &&
                msg->nwords >= 2 && msg->data[1] == kKeyOnhook) {
                heldKeyTrack(msg->data[0], msg->data[1]);
                leave = heldKeyTrack(0, 0) == 1;
            }
            freeGuiRecord(msg);
        }
        drawImageFile("startup.png", 0, 0, 0);
        inChargingMode = false;
        powerKeyPending = true;
        handOver(GuiLoop::charging);
    }
    return nullptr;
}
