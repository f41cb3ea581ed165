/*
 * Keeps the process-wide trace hook and the platform object, and formats trace lines that go to
 * both the platform print and the hook. The platform object is created and destroyed under a mutex
 * but read without it. The hex dump sends each of its rows through the same line trace, so it is
 * also silent until both the hook and the platform object exist.
 */
#include "trace.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "odstk/odstk.h"

namespace {

std::atomic<TraceHook> gHook{nullptr};
std::mutex gLibLinuxMutex;
std::atomic<CTI_LibLinux*> gLibLinux{nullptr};

constexpr size_t kLine = 1024;
constexpr size_t kDumpLines = 10, kDumpWidth = 16;

}  // namespace

void SetTraceHook(TraceHook hook) {
    gHook = hook;
}

CTI_LibLinux* LibLinux() {
    return gLibLinux.load();
}

// The mutex makes check-then-create one step, so two concurrent first callers get the same object
// rather than two allocations.
CTI_LibLinux& CreateLibLinux() {
    std::lock_guard lock(gLibLinuxMutex);
    if (!gLibLinux.load()) gLibLinux = new CTI_LibLinux;
    return *gLibLinux.load();
}

// Exchanging to null before deleting means later LibLinux() calls get null instead of the freed
// object.
void DestroyLibLinux() {
    std::lock_guard lock(gLibLinuxMutex);
    delete gLibLinux.exchange(nullptr);
}

// Nothing is formatted unless both a hook and a platform object exist; each is loaded once, so the
// whole line uses the same pair.
void TraceTisMgr(const char* format, ...) {
    TraceHook hook = gHook.load();
    CTI_LibLinux* lib = gLibLinux.load();
    if (!hook || !lib) return;
    // One line of at most kLine bytes: a longer text is cut.
    char line[kLine];
    int head = snprintf(line, sizeof line, "[%ld] - TISMgr thID = 0x%Xh ", ODSTK_GetTickCount(),
                        lib->GetCurrentThreadId());
    if (head < 0) return;
    va_list args;
    va_start(args, format);
    vsnprintf(line + head, sizeof line - head, format, args);
    va_end(args);
    lib->Print("%s", line);
    hook(line);
}

void TraceHexDump(const uint8_t* data, size_t length) {
    if (!data) return;
    // A row starts only while data remains, so 20 bytes give two rows (16 bytes, then 4) and
    // nothing past row 10 is dumped.
    for (size_t line = 0; line < kDumpLines && line * kDumpWidth < length; ++line) {
        const uint8_t* row = data + line * kDumpWidth;
        size_t n = std::min(kDumpWidth, length - line * kDumpWidth);
        char text[kDumpWidth * 3 + 2 + kDumpWidth + 2];
        size_t at = 0;
        // Missing bytes are padded with three spaces, so the character column starts at the same
        // place in a short last row.
        for (size_t i = 0; i < kDumpWidth; ++i)
            at += i < n ? snprintf(text + at, sizeof text - at, "%02X ", row[i])
                        : snprintf(text + at, sizeof text - at, "   ");
        text[at++] = ' ';
        for (size_t i = 0; i < n; ++i) text[at++] = isprint(row[i]) ? char(row[i]) : '.';
        text[at++] = '\n';
        text[at] = 0;
        TraceTisMgr("%s", text);
    }
}
