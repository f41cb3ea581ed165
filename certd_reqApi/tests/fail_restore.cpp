// fchown and fchmod of the test program; see fail_restore.h.
#include "fail_restore.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool openToCertd(int fd) {
    struct stat st {};
    // All twelve mode bits are compared, so 0660 matches but 04660 or 0664 do not.
    return fstat(fd, &st) == 0 && (st.st_mode & 07777) == 0660;
}

int refused() {
    errno = EPERM;
    return -1;
}

}  // namespace

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept {
    if (failrestore::fchownFails && openToCertd(fd)) return refused();
    // Calls the kernel directly, so the real fchown is reached without coming back into this
    // function.
    return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (failrestore::fchmodFails && openToCertd(fd)) return refused();
    // Calls the kernel directly, so the real fchmod is reached without coming back into this
    // function.
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}
