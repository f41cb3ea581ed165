// Preloaded into the installed tool by its tests.  TFTP_FAIL=fsync: every
// fsync fails; TFTP_FAIL=close: the close of the file being downloaded (a
// ".tftp." name) fails once it has closed it, as a close does when the data
// could not be written back.  Both with EIO; otherwise the real calls.
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failing(const char* call) {
    const char* which = getenv("TFTP_FAIL");
    return which != nullptr && std::strcmp(which, call) == 0;
}

bool isDownload(int fd) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strstr(target, "/.tftp.") != nullptr;
}

}  // namespace

extern "C" int fsync(int fd) {
    if (failing("fsync")) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
    const bool fail = failing("close") && isDownload(fd);
    if (syscall(SYS_close, fd) != 0) return -1;
    if (!fail) return 0;
    errno = EIO;
    return -1;
}
