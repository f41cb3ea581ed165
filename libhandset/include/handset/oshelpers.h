/* Operating-system helpers: sleeping in 10 ms ticks, logging, threads, the
 * handset kernel's clock, the boot cookie, the operating mode, flash lock
 * and unlock, and compatibility entries of older interfaces. */
#ifndef HANDSET_OSHELPERS_H
#define HANDSET_OSHELPERS_H

#include <pthread.h>

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* The kernel clock's time pair. */
typedef struct KvelTime {
    int32_t seconds;
    int32_t microseconds;
} KvelTime;

/* A flash range for ProtectMtd (the MTD lock/unlock argument). */
typedef struct MtdRange {
    uint32_t start;
    uint32_t length;
} MtdRange;

/* Sleeps ticks x 10 ms; signals do not shorten the sleep.  Result 0. */
HANDSET_API int NU_Sleep(int ticks);
/* Sleeps microseconds, resuming after signals with the time left.
 * Result 0, or -1 (negative time). */
HANDSET_API int NU_Sleep_Usec(int microseconds);

/* Formats at most 511 characters and logs them at info level. */
HANDSET_API void nprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Starts a joinable thread running start(NULL), or start(arg) for
 * SpawnTaskEx.  Result: the thread's id (0 when it could not start). */
HANDSET_API pthread_t SpawnTask(int ignored, void* (*start)(void*));
HANDSET_API pthread_t SpawnTaskEx(int ignored, void* (*start)(void*), int ignored1, int ignored2,
                                  int ignored3, int ignored4, void* arg);

/* The kernel clock ("/proc/kvel_tod"), or the time of day where it cannot be
 * opened.  A failed read gives {0, 0}.  The pair is copied to dest when dest
 * is not null; the result is its seconds. */
HANDSET_API int32_t lib_getSystemClock(KvelTime* dest);
HANDSET_API int32_t lib_getCurrTimeAndDate(KvelTime* dest);
/* Sets the kernel clock.  Result of the request, or -1. */
HANDSET_API int lib_setCurrentTime(const KvelTime* time);

/* Writes "key value" to the boot cookie; keys "bl_action" and
 * "kvel_retry_count" only.  Result 0 or -1. */
HANDSET_API int SetCookie(const char* key, int value);

/* 0 root on "mtdblock/6", 1 on "mtdblock/4"; else OS_SIM "KVEL" 2,
 * "KVELR" 3; -1 otherwise. */
HANDSET_API int GetCurrentOsMode(void);

/* Locks (lock != 0) or unlocks a flash range.  Result of the request, or -1. */
HANDSET_API int ProtectMtd(const MtdRange* range, int lock);

/* The sum of the bytes as unsigned values. */
HANDSET_API uint32_t cksum_n(const void* bytes, int length);

/* An empty, constant text. */
HANDSET_API const char* userValueGetPtr(void);

/* Heap blocks; neither allocator zeroes the block. */
HANDSET_API void* NuMalloc(size_t size);
HANDSET_API void* NuCalloc(size_t size);
HANDSET_API void NuFree(void* block);
HANDSET_API void DMC_Deallocate_Memory(void* block);

/* Logs "### watchdogstop" and ends the process with exit status -1. */
HANDSET_API void WatchdogStop(void) __attribute__((noreturn));

/* Entries of older interfaces: they do nothing and return their argument. */
HANDSET_API int LD_reInit(int arg);
HANDSET_API int LD_ringSplash(int arg);
HANDSET_API int LD_logStatusMsg(int arg);
HANDSET_API int NU_Relinquish(int arg);
HANDSET_API int dcNeedColdStart(int arg);
HANDSET_API int LED_on(int arg);
HANDSET_API int LED_off(int arg);

HANDSET_END_DECLS

#endif /* HANDSET_OSHELPERS_H */
