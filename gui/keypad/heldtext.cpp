// What the softkey pane hands to the keypad thread: the request text of a
// softkey that repeats while held, and whether push-to-talk softkeys are on
// screen.  The pane (GUI main loop) sets them; the key handler clears the
// text at every key down and up and reads the flag, so both are guarded.
#include <atomic>
#include <mutex>
#include <string>

#include "ui/modules.h"

namespace {

std::mutex heldMutex;
std::string held;  // guarded by heldMutex
std::atomic<bool> pttShown{false};

}  // namespace

std::string heldKeyText() {
    std::lock_guard lock(heldMutex);
    return held;
}

void setHeldKeyText(const char* text) {
    std::lock_guard lock(heldMutex);
    held = text != nullptr ? text : "";
}

void clearHeldKeyText() {
    setHeldKeyText(nullptr);
}

bool pttSoftkeysShown() {
    return pttShown.load(std::memory_order_relaxed);
}

void setPttSoftkeysShown(bool shown) {
    pttShown.store(shown, std::memory_order_relaxed);
}
