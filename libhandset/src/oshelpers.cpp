// Sleeping in ticks, logging, threads, heap blocks and the entries of older
// interfaces that do nothing.
#include "handset/oshelpers.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>

namespace {

// One tick is 10 ms.
constexpr long kTickUsec = 10000;

// Sleeps until an absolute point on the monotonic clock, so signals that
// interrupt the sleep never shorten it.
int sleepUsec(long long usec) {
    if (usec < 0) {
        errno = EINVAL;
        return -1;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // 1500000 us adds 1 s and 500000000 ns; each part stays below one second, so a single carry
    // normalizes tv_nsec.
    deadline.tv_sec += static_cast<time_t>(usec / 1000000);
    deadline.tv_nsec += static_cast<long>(usec % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    int rc;
    // clock_nanosleep returns its error instead of setting errno; EINTR sleeps again toward the
    // same deadline, and other errors give -1.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr)) == EINTR) {
    }
    return rc == 0 ? 0 : -1;
}

pthread_t spawn(void* (*start)(void*), void* arg) {
    pthread_t thread{};
    // A null start or a failed pthread_create gives a value-initialized pthread_t.
    if (!start || pthread_create(&thread, nullptr, start, arg) != 0) return pthread_t{};
    return thread;
}

}  // namespace

extern "C" int NU_Sleep(int ticks) {
    // Widened before multiplying so large tick counts do not overflow int; zero or negative ticks
    // return at once, and the result is always 0.
    if (ticks > 0) sleepUsec(static_cast<long long>(ticks) * kTickUsec);
    return 0;
}

extern "C" int NU_Sleep_Usec(int microseconds) {
    return sleepUsec(microseconds);
}

extern "C" void nprintf(const char* format, ...) {
    if (!format) return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    syslog(LOG_INFO, "%s", text);
}

// Every int argument of both spawn entries is ignored.
extern "C" pthread_t SpawnTask(int, void* (*start)(void*)) {
    return spawn(start, nullptr);
}

extern "C" pthread_t SpawnTaskEx(int, void* (*start)(void*), int, int, int, int, void* arg) {
    return spawn(start, arg);
}

extern "C" uint32_t cksum_n(const void* bytes, int length) {
    uint32_t sum = 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Sum of the bytes modulo 2^32; null bytes or a nonpositive length give 0.
    for (int i = 0; p && i < length; ++i) sum += p[i];
    return sum;
}

extern "C" const char* userValueGetPtr(void) {
    return "";
}

extern "C" void* NuMalloc(size_t size) {
    return malloc(size);
}
extern "C" void* NuCalloc(size_t size) {
    return malloc(size);
}
extern "C" void NuFree(void* block) {
    free(block);
}
extern "C" void DMC_Deallocate_Memory(void* block) {
    free(block);
}

extern "C" void WatchdogStop(void) {
    syslog(LOG_INFO, "### watchdogstop\n");
    // The process ends with exit status -1, seen by its parent as 255.
    exit(-1);
}

// Entries that do nothing and return their argument.
extern "C" int LD_reInit(int arg) {
    return arg;
}
extern "C" int LD_ringSplash(int arg) {
    return arg;
}
extern "C" int LD_logStatusMsg(int arg) {
    return arg;
}
extern "C" int NU_Relinquish(int arg) {
    return arg;
}
extern "C" int dcNeedColdStart(int arg) {
    return arg;
}
extern "C" int LED_on(int arg) {
    return arg;
}
extern "C" int LED_off(int arg) {
    return arg;
}
