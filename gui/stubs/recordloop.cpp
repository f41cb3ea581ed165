// Stand-in for the record loop until the main-loop module fills it in: the
// first-start areas and language files, the hand-over, headset and dock
// detection at normal-mode entry, freeing what it reads, the watchdog reset on
// every one-second tick and leaving normal mode on record 70.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "handset/cxx/unique_fd.h"
#include "handset/fifo.h"
#include "handset/shmarea.h"
#include "keypad/keypad.h"
#include "locale/keymaps.h"
#include "locale/phrase_loader.h"
#include "settings/settings_cache.h"
#include "ui/modules.h"

bool powerKeyPending = false;
int allowedNumberCountdown = 0;

namespace {

void createArea(int key, int size, const char* again) {
    if (init_shstruct(key, size, key, 1, 0) == 0) return;
    syslog(LOG_ERR, "%s", again);
    rm_shstruct(key, size, key, 1, 0);
    init_shstruct(key, size, key, 1, 0);
}

void markMode(const char* create, const char* remove) {
    handset::cxx::UniqueFd(open(create, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    unlink(remove);
}

}  // namespace

void* guiMainLoop(void*) {
    recordThreadId(kThreadRecordLoop);
    createArea(GGUIVAR_KEY, GGUIVAR_SIZE, "Reinit GUI shm\n");
    createArea(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, "Reinit AUDIO shm\n");
    loadEnglishPhrases();
    loadPhraseFile(1);
    loadPhraseFile(0);
    resetKeyMaps();
    loadKeyMaps();
    for (;;) {
        waitForTurn(GuiLoop::record);
        markMode(kGuiStatPath, kChgStatPath);
        heldKeysIdle();
        createGuiQueue();
        detectHeadsetAndDock(true);
        bool leave = false;
        while (!leave) {
            progressMark = 0;
            EvqMsg* msg = nullptr;
            if (fifoRead(guiFifo, &msg, 1) != 0 || !msg) continue;
            currentRecordCode = msg->id;
            if (msg->id == kRecSecondTick) stuckCount = 0;
            if (msg->id == kRecLeave) leave = true;
            freeGuiRecord(msg);
        }
        handOver(GuiLoop::record);
    }
    return nullptr;
}
