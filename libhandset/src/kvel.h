// The handset kernel's entries (clock, boot cookie, flash protection) and the
// root-device link, reachable at any path so tests can point them at files of
// their own; the exported helpers use the fixed paths below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "handset/oshelpers.h"

namespace handset {

static_assert(sizeof(KvelTime) == 8);
static_assert(offsetof(KvelTime, seconds) == 0);
static_assert(offsetof(KvelTime, microseconds) == 4);
static_assert(sizeof(MtdRange) == 8);
static_assert(offsetof(MtdRange, start) == 0);
static_assert(offsetof(MtdRange, length) == 4);

inline constexpr const char* kKvelClockPath = "/proc/kvel_tod";
inline constexpr const char* kKvelCookiePath = "/proc/kvel_cookie";
inline constexpr const char* kKvelMtdPath = "/proc/kvel_mtd";
inline constexpr const char* kRootDevicePath = "/dev/root";

inline constexpr unsigned long kKvelGetSystemClock = 0x8001;
inline constexpr unsigned long kKvelGetTimeOfDay = 0x8002;
inline constexpr unsigned long kKvelSetTime = 0x8003;
inline constexpr unsigned long kMtdLock = 0x40084D05;    // MEMLOCK
inline constexpr unsigned long kMtdUnlock = 0x40084D06;  // MEMUNLOCK

// The clock device, opened read-only on first use and kept open in `fd`
// (-1 until then; a failed open is tried again on the next call).
int32_t kvelClockRead(std::atomic<int>& fd, const char* path, unsigned long request,
                      KvelTime* dest);
int kvelClockSet(std::atomic<int>& fd, const char* path, const KvelTime* time);

int setCookieAt(const char* path, const char* key, int value);
int osModeFrom(const char* rootLink);
int protectMtdAt(const char* path, const MtdRange* range, int lock);

}  // namespace handset
