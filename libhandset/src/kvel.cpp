// The handset kernel's clock, boot cookie and flash protection entries, and
// the operating mode read from the root-device link.
#include "kvel.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform_ioctl.h"

namespace handset {
namespace {

// Descriptor of the clock device shared by the three clock exports below; it stays -1 until an
// open succeeds.
std::atomic<int> tt_fd{-1};

int clockFd(std::atomic<int>& fd, const char* path) {
    int current = fd.load();
    if (current >= 0) return current;
    int opened = open(path, O_RDONLY);
    if (opened < 0) return -1;
    // Two threads may open at once; the first one's descriptor is kept.
    if (!fd.compare_exchange_strong(current, opened)) {
        close(opened);
        return current;
    }
    return opened;
}

struct CookieKey {
    std::string_view name;
};
constexpr std::array<CookieKey, 2> kCookieKeys{{{"bl_action"}, {"kvel_retry_count"}}};

struct OsMode {
    std::string_view name;
    int mode;
};
constexpr std::array<OsMode, 2> kRootDevices{{{"mtdblock/6", 0}, {"mtdblock/4", 1}}};
constexpr std::array<OsMode, 2> kSimulatedModes{{{"KVEL", 2}, {"KVELR", 3}}};

}  // namespace

int32_t kvelClockRead(std::atomic<int>& fd, const char* path, unsigned long request,
                      KvelTime* dest) {
    KvelTime now{0, 0};
    int dev = clockFd(fd, path);
    // When the device cannot be opened the wall clock is used instead, so callers still get a
    // time.
    if (dev < 0) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        now = {static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
    } else if (platformIoctl(dev, request, &now) < 0) {
        // A failed request yields zero seconds and microseconds.
        now = {0, 0};
    }
    if (dest) *dest = now;
    // The seconds are returned as well as stored, and dest may be null.
    return now.seconds;
}

int kvelClockSet(std::atomic<int>& fd, const char* path, const KvelTime* time) {
    int dev = clockFd(fd, path);
    if (dev < 0 || !time) return -1;
    KvelTime arg = *time;
    return platformIoctl(dev, kKvelSetTime, &arg);
}

int setCookieAt(const char* path, const char* key, int value) {
    if (!key) return -1;
    bool accepted = false;
    // Only the two keys of kCookieKeys are written; any other key returns -1 without opening the
    // file.
    for (const auto& k : kCookieKeys) accepted = accepted || k.name == key;
    if (!accepted) return -1;
    int fd = open(path, O_WRONLY);
    if (fd < 0) return -1;
    char text[64];
    // The entry receives one line such as "bl_action 1"; the call succeeds only when every byte of
    // it is written.
    int len = snprintf(text, sizeof text, "%s %d", key, value);
    ssize_t written = write(fd, text, static_cast<size_t>(len));
    close(fd);
    return written == len ? 0 : -1;
}

int osModeFrom(const char* rootLink) {
    char target[PATH_MAX];
    // readlink does not terminate its result, so the length it returns bounds the view.
    ssize_t len = readlink(rootLink, target, sizeof target - 1);
    if (len < 0) return -1;
    std::string_view device(target, static_cast<size_t>(len));
    // The root device decides the mode first: mtdblock/6 gives 0, mtdblock/4 gives 1; only other
    // devices consult OS_SIM, where "KVEL" gives 2 and "KVELR" 3, each by exact match.
    for (const auto& d : kRootDevices)
        if (d.name == device) return d.mode;
    const char* sim = getenv("OS_SIM");
    if (!sim) return -1;
    for (const auto& m : kSimulatedModes)
        if (m.name == sim) return m.mode;
    return -1;
}

int protectMtdAt(const char* path, const MtdRange* range, int lock) {
    int fd = open(path, O_RDWR);
    if (fd < 0) return -1;
    // The device is opened before range is checked, so a null range still needs the close.
    if (!range) {
        close(fd);
        return -1;
    }
    MtdRange arg = *range;
    // Any nonzero lock locks the range; zero unlocks it.
    int result = platformIoctl(fd, lock ? kMtdLock : kMtdUnlock, &arg);
    close(fd);
    return result;
}

}  // namespace handset

using namespace handset;

extern "C" int32_t lib_getSystemClock(KvelTime* dest) {
    return kvelClockRead(tt_fd, platformPath(kKvelClockPath), kKvelGetSystemClock, dest);
}

extern "C" int32_t lib_getCurrTimeAndDate(KvelTime* dest) {
    return kvelClockRead(tt_fd, platformPath(kKvelClockPath), kKvelGetTimeOfDay, dest);
}

extern "C" int lib_setCurrentTime(const KvelTime* time) {
    return kvelClockSet(tt_fd, platformPath(kKvelClockPath), time);
}

extern "C" int SetCookie(const char* key, int value) {
    return setCookieAt(platformPath(kKvelCookiePath), key, value);
}

extern "C" int GetCurrentOsMode(void) {
    // The root link is read at its fixed path directly, not through platformPath.
    return osModeFrom(kRootDevicePath);
}

extern "C" int ProtectMtd(const MtdRange* range, int lock) {
    return protectMtdAt(platformPath(kKvelMtdPath), range, lock);
}
