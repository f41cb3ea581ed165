// Posted cards and key bindings (texts in the gui area, announced on gui's
// pipe) and external card files in /var/tmp.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "guimsg_internal.h"
#include "handset/guimsg.h"
#include "handset/shmarea.h"
#include "shmarea_internal.h"

namespace {

constexpr size_t kCardChars = 8191;
constexpr size_t kKeyBindChars = 4095;
static_assert(GGUI_CARD_TEXT + kCardChars + 1 == GGUI_KEYBIND_TEXT);
static_assert(GGUI_KEYBIND_TEXT + kKeyBindChars + 1 <= GGUI_PHRASES);

constexpr const char* kCardFileBase = "/var/tmp/xmlfile";
constexpr int kCardFileCounters = 10000;
// The counter names the file, so one writer at a time in the process.
std::mutex gCardFileMutex;
int gCardFileCounter = 0;

bool storeText(int offset, size_t maxChars, const char* text) {
    handset::LockedArea area(handset::kGuiArea);
    if (!area) return false;
    const size_t len = text != nullptr ? strnlen(text, maxChars) : 0;
    char* dest = reinterpret_cast<char*>(area.data() + offset);
    if (len > 0) memcpy(dest, text, len);
    dest[len] = '\0';
    return true;
}

bool writeAll(int fd, const char* bytes, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n <= 0) return false;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace handset::guimsg {

void setCardFileCounterForTest(int counter) {
    std::lock_guard<std::mutex> hold(gCardFileMutex);
    gCardFileCounter = counter % kCardFileCounters;
}

}  // namespace handset::guimsg

extern "C" {

HANDSET_API int postDynamicCard(const char* text, int code) {
    const bool card = code == CARD_MSG;
    if (!storeText(card ? GGUI_CARD_TEXT : GGUI_KEYBIND_TEXT, card ? kCardChars : kKeyBindChars,
                   text)) {
        syslog(LOG_ERR, "# postDynamic error!\n");
        return -1;
    }
    return SendMsgToGuiNamedQ(GUI_MSG_PIPE, code, nullptr);
}

HANDSET_API int GUI_doExtPostCard(const char* text) {
    if (text == nullptr) text = "";
    std::unique_lock<std::mutex> hold(gCardFileMutex);
    char path[32];
    int fd = -1;
    // /var/tmp is shared: whatever sits at the name (a link included) is
    // replaced, never written through; a name that stays taken (another
    // user's folder) is passed over for the next.
    for (int tried = 0; fd < 0 && tried < kCardFileCounters; ++tried) {
        snprintf(path, sizeof path, "%s.%04d", kCardFileBase, gCardFileCounter);
        unlink(path);
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return -1;
        if (fd < 0) gCardFileCounter = (gCardFileCounter + 1) % kCardFileCounters;
    }
    if (fd < 0) return -1;
    const bool whole = writeAll(fd, text, strlen(text));
    const bool closed = close(fd) == 0;
    if (!whole || !closed) {
        // A cut card would be shown as if it were whole.
        unlink(path);
        return -1;
    }
    gCardFileCounter = (gCardFileCounter + 1) % kCardFileCounters;
    hold.unlock();
    return SendMsgToGuiNamedQ(GUI_MSG_PIPE, EXT_CARD_FILE_MSG, path);
}

}  // extern "C"
