/*
 * Formats log lines and writes them to standard output or syslog, depending on process-wide
 * switches. A caller first sets a per-thread location with secLog_setLocation (type, file, line,
 * function), then calls secLog_print, which takes that location, resets it and builds one line.
 * Whether a VERB, INFO or DBUG line is dropped is decided when the location is set. The program
 * name is shared under a mutex, and each thread gets its own copy to print. secLog_plain,
 * secLog_prefixed and secLog_hexDump skip the location step entirely.
 */
#include "certd/sec_log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Atomic so any thread can toggle a switch while others log.
std::atomic<bool> sourceInfo{false}, verbose{false}, info{false}, debug{false}, toSyslog{false};

std::mutex nameMutex;
char progName[64];
// Per-thread, so the pointer secLog_clientName returns is not overwritten by another thread's
// call.
thread_local char shownName[64];

// Where the next line comes from; per thread so concurrent loggers don't mix.
struct Location {
    int type = SEC_LOG_GENR;
    const char* file = "";
    int line = 0;
    const char* func = "";
    bool drop = false;
};
thread_local Location next;

struct TypeInfo {
    const char* tag;
    int level;
};
// Indexed by type - 1, so the order must follow the SEC_LOG_* values from GENR (index 0) to EROR.
// level is the syslog priority; on stdout it is ignored.
constexpr TypeInfo kTypes[] = {
    {"GENR", LOG_NOTICE}, {"VERB", LOG_DEBUG},   {"INFO", LOG_INFO}, {"DBUG", LOG_DEBUG},
    {"SYSL", LOG_NOTICE}, {"WARN", LOG_WARNING}, {"EROR", LOG_ERR},
};

TypeInfo typeInfo(int type) {
    if (type >= SEC_LOG_GENR && type <= SEC_LOG_EROR) return kTypes[type - 1];
    return {"<TYPE ?!>", LOG_NOTICE};
}

void emit(int level, const char* line) {
    if (toSyslog) {
        // Passing the line as a "%s" argument stops any '%' inside it from being read as a format.
        syslog(level, "%s", line);
    } else {
        std::fputs(line, stdout);
        // Flushing after each line keeps output ordered and makes captured output complete as soon
        // as the call returns.
        std::fflush(stdout);
    }
}

}  // namespace

const char* secLog_setProgName(const char* name) {
    std::lock_guard lock(nameMutex);
    // A null name leaves the stored name alone, so the call just returns the current one. Longer
    // names are cut to 63 characters.
    if (name) {
        std::memset(progName, 0, sizeof progName);
        std::memcpy(progName, name, strnlen(name, sizeof progName - 1));
    }
    return progName;
}

const char* secLog_clientName() {
    std::lock_guard lock(nameMutex);
    if (progName[0])
        std::memcpy(shownName, progName, sizeof shownName);
    else
        std::snprintf(shownName, sizeof shownName, "pid_%d", static_cast<int>(getpid()));
    return shownName;
}

void secLog_setSourceInfo(int value) {
    sourceInfo = value > 0;
}
void secLog_setVerbose(int value) {
    verbose = value > 0;
}
void secLog_setInfo(int value) {
    info = value > 0;
}
void secLog_setDebug(int value) {
    debug = value > 0;
}
void secLog_setSyslog(int value) {
    // Only exactly 1 turns syslog on; any other value, including 2, selects standard output.
    toSyslog = value == 1;
}
int secLog_getVerbose() {
    return verbose ? 1 : 0;
}
int secLog_getInfo() {
    return info ? 1 : 0;
}
int secLog_getDebug() {
    return debug ? 1 : 0;
}

void secLog_setLocation(int type, const char* file, int line, const char* func) {
    next.type = type;
    next.file = file ? file : "";
    next.line = line;
    next.func = func ? func : "";
    // Evaluated against the switches at this moment; GENR, SYSL, WARN and EROR lines are never
    // dropped.
    next.drop = (type == SEC_LOG_VERB && !verbose) || (type == SEC_LOG_INFO && !info) ||
                (type == SEC_LOG_DBUG && !debug);
}

void secLog_print(const char* format, ...) {
    const Location loc = next;
    // Reset before anything else, so a dropped line cannot leak its location into the next print.
    // A print with no preceding setLocation logs as GENR with empty file and function.
    next = Location{};
    if (loc.drop) return;
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    const TypeInfo t = typeInfo(loc.type);
    const bool alarm = loc.type == SEC_LOG_WARN || loc.type == SEC_LOG_EROR;
    char line[512];
    // Syslog forms leave out the client name, which syslog identifies on its own. The type tag
    // appears only with source info or on WARN/EROR. Example: EROR on stdout without source gives
    // "tester:EROR:fn: x 1\n".
    if (sourceInfo) {
        if (toSyslog)
            std::snprintf(line, sizeof line, "%s:%s[%d]:%s: %s\n", t.tag, loc.file, loc.line,
                          loc.func, text);
        else
            std::snprintf(line, sizeof line, "%s:%s:%s[%d]:%s: %s\n", secLog_clientName(), t.tag,
                          loc.file, loc.line, loc.func, text);
    } else if (toSyslog) {
        if (alarm)
            std::snprintf(line, sizeof line, "%s:%s: %s\n", t.tag, loc.func, text);
        else
            std::snprintf(line, sizeof line, "%s: %s\n", loc.func, text);
    } else {
        if (alarm)
            std::snprintf(line, sizeof line, "%s:%s:%s: %s\n", secLog_clientName(), t.tag, loc.func,
                          text);
        else
            std::snprintf(line, sizeof line, "%s:%s: %s\n", secLog_clientName(), loc.func, text);
    }
    emit(t.level, line);
}

void secLog_plain(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Adds no prefix and no newline; the text goes out exactly as formatted, cut to 511
    // characters.
    emit(LOG_NOTICE, text);
}

void secLog_prefixed(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The client-name prefix is added only on stdout.
    if (toSyslog) {
        emit(LOG_NOTICE, text);
    } else {
        char line[600];
        std::snprintf(line, sizeof line, "%s:%s", secLog_clientName(), text);
        emit(LOG_NOTICE, line);
    }
}

void secLog_hexDump(const void* bytes, int length) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (!p || length <= 0) return;
    // Writes 16 bytes per row, each row through secLog_plain. A short last row is padded with
    // three spaces per missing byte so the bracketed text lines up. With 18 bytes, the second row
    // has 2 cells and 14 pads.
    for (int start = 0; start < length; start += 16) {
        const int n = length - start < 16 ? length - start : 16;
        std::string line;
        char cell[8];
        for (int i = 0; i < 16; ++i) {
            if (i < n)
                std::snprintf(cell, sizeof cell, i == 0 ? " * %02X" : " %02X", p[start + i]);
            else
                std::snprintf(cell, sizeof cell, "   ");
            line += cell;
        }
        line += "  [";
        // Bytes that are not printable show as '.'.
        for (int i = 0; i < n; ++i) line += std::isprint(p[start + i]) ? char(p[start + i]) : '.';
        line += "]\n";
        secLog_plain("%s", line.c_str());
    }
}

// Accepts any arguments and does nothing.
void secLog_noFormat(const char*, ...) {}
