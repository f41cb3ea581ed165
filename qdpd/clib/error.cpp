// Error reporting: one line per error to the registered handlers (or to
// standard error), and vectors of error records passed up a call chain.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "clib.h"

namespace {

// A registered callback and the pointer handed back to it on each call.
struct Handler {
    ClibErrorHandler fn;
    void* arg;
};
// A vector of handlers, called in the order they were added; while it is empty or null, errors go
// to standard error.
Handler* gHandlers = nullptr;  // vector

// The text is a byte vector with no terminator, so its length travels with it, and each handler
// gets the same bytes. With no handlers the write result is dropped, since there is nowhere left
// to report a failure.
void deliver(const uint8_t* text, uword len) {
    if (!vecLen(gHandlers)) {
        ssize_t ignored = write(STDERR_FILENO, text, len);
        (void)ignored;
        return;
    }
    for (uword i = 0; i < vecLen(gHandlers); ++i)
        gHandlers[i].fn(gHandlers[i].arg, text, static_cast<int>(len));
}

}  // namespace

// Builds "function:line: message\n", leaving out "line:" when line is 0, and delivers it in one
// piece so handlers see whole lines. CLIB_ERROR_ABORT is tested first, so with both flags set the
// process aborts rather than exits; either way the handlers already have the line.
void clibError(uword flags, const char* function, uword line, const char* fmt, ...) {
    uint8_t* s = clibFormat(nullptr, "%s:", function);
    if (line) s = clibFormat(s, "%wd:", static_cast<int>(line));
    s = clibFormat(s, " ");
    va_list va;
    va_start(va, fmt);
    s = va_clibFormat(s, fmt, &va);
    va_end(va);
    s = clibFormat(s, "\n");
    deliver(s, vecLen(s));
    vecFree(s);
    if (flags & CLIB_ERROR_ABORT) abort();
    if (flags & CLIB_ERROR_FATAL) exit(1);
}

void clibErrorAddHandler(ClibErrorHandler handler, void* arg) {
    gHandlers = vecAdd1(gHandlers, Handler{handler, arg});
}

void clibErrorClearHandlers() {
    vecFree(gHandlers);
    gHandlers = nullptr;
}

// Appends one record to errors, which may be null to start a new vector. The record owns its
// formatted message, which clibErrorFree frees. Callers keep the returned pointer, since the
// vector may move.
ClibErrorRecord* clibErrorCreate(ClibErrorRecord* errors, const char* function, uword line,
                                 const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    uint8_t* what = va_clibFormat(nullptr, fmt, &va);
    va_end(va);
    return vecAdd1(errors, ClibErrorRecord{function, line, what});
}

// The first record prints as is and each later one after "from ", e.g. "open:12: no file\nfrom
// load: bad config\n".
uint8_t* clibErrorFormat(uint8_t* s, const ClibErrorRecord* errors) {
    for (uword i = 0; i < vecLen(errors); ++i) {
        if (i) s = clibFormat(s, "from ");
        uint8_t* where = clibFormat(nullptr, "%s", errors[i].function);
        if (errors[i].line) where = clibFormat(where, ":%wd", static_cast<int>(errors[i].line));
        s = clibFormat(s, "%v: %v\n", where, errors[i].what);
        vecFree(where);
    }
    return s;
}

// Takes ownership: the vector and its messages are freed after delivery, so callers must not use
// it again. A null vector reports nothing.
void clibErrorReport(ClibErrorRecord* errors) {
    if (!errors) return;
    uint8_t* s = clibErrorFormat(nullptr, errors);
    deliver(s, vecLen(s));
    vecFree(s);
    clibErrorFree(errors);
}

void clibErrorFree(ClibErrorRecord* errors) {
    for (uword i = 0; i < vecLen(errors); ++i) vecFree(errors[i].what);
    vecFree(errors);
}

// The figures come from mallinfo2: uordblks is bytes in use from the main heap, hblkhd bytes in
// mmap'd blocks and fordblks free bytes, each cut to int for %d.
uint8_t* clibMemoryUsage(uint8_t* s) {
    struct mallinfo2 mi = mallinfo2();
    s = clibFormat(s, "%d bytes used sbrk", static_cast<int>(mi.uordblks));
    s = clibFormat(s, ", %d bytes used mmap", static_cast<int>(mi.hblkhd));
    return clibFormat(s, ", %d bytes free sbrk", static_cast<int>(mi.fordblks));
}

// A %U formatter that takes a byte pointer, then an int count. It prints 16 bytes per line, each
// line led by its 8-digit hex offset, with no trailing space or newline. For example, 18 bytes
// give "00000000: " and 16 bytes, then "\n00000010: " and two more.
uint8_t* clibFormatHexBytes(uint8_t* s, va_list* args) {
    const auto* bytes = va_arg(*args, const uint8_t*);
    int length = va_arg(*args, int);
    for (int i = 0; i < length; ++i) {
        if (i % 16 == 0) s = clibFormat(s, "%s%08x: ", i ? "\n" : "", i);
        s = clibFormat(s, "%02x%s", bytes[i], i % 16 == 15 || i + 1 == length ? "" : " ");
    }
    return s;
}

uint8_t* clibFormatTime(uint8_t* s, va_list* args) {
    double seconds = va_arg(*args, double);
    int micro = va_arg(*args, int);
    // Rounds to the nearest microsecond before splitting. For example, 3725.0015 seconds gives us
    // 3725001500 and whole 3725, printed "01:02:05.001", or ".001500" with micro set. Hours do not
    // wrap at 24.
    long long us = static_cast<long long>(seconds * 1e6 + 0.5);
    long long whole = us / 1000000;
    s = clibFormat(s, "%02d:%02d:%02d", static_cast<int>(whole / 3600),
                   static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
    if (micro) return clibFormat(s, ".%06d", static_cast<int>(us % 1000000));
    return clibFormat(s, ".%03d", static_cast<int>(us % 1000000 / 1000));
}

// Takes a uint32_t vector and a format applied to each element, with ", " between elements; an
// empty vector adds nothing.
uint8_t* clibFormatVectorList(uint8_t* s, va_list* args) {
    const auto* v = va_arg(*args, const uint32_t*);
    const char* fmt = va_arg(*args, const char*);
    for (uword i = 0; i < vecLen(v); ++i) {
        if (i) s = clibFormat(s, ", ");
        s = clibFormat(s, fmt, v[i]);
    }
    return s;
}
