// Preloaded into a program under test (LD_PRELOAD) with HANDSET_FAILCALL set
// to a list of calls, e.g. "fchmod,fsync": each call named fails with EIO
// (or the errno number given after a colon: "fchown:1" fails with EPERM).
// It shows what a program does when a call it relies on fails, which no file
// system here can be made to do on demand.  `close` fails only for a regular
// file open for writing, and closes it all the same, as the kernel does.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The errno the call named is to fail with, or 0 when it is not named.
int failure(const char* call) {
    const char* list = getenv("HANDSET_FAILCALL");
    const size_t n = strlen(call);
    for (const char* p = list; p && *p;) {
        const char* end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len >= n && strncmp(p, call, n) == 0 && (len == n || p[n] == ':'))
            return len == n ? EIO : atoi(p + n + 1);
        p = end ? end + 1 : nullptr;
    }
    return 0;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

#define HANDSET_EXPORT extern "C" __attribute__((visibility("default")))

HANDSET_EXPORT int fchmod(int fd, mode_t mode) {
    if (int e = failure("fchmod")) return fail(e);
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

HANDSET_EXPORT int fchown(int fd, uid_t uid, gid_t gid) {
    if (int e = failure("fchown")) return fail(e);
    return real<int (*)(int, uid_t, gid_t)>("fchown")(fd, uid, gid);
}

HANDSET_EXPORT int fsync(int fd) {
    if (int e = failure("fsync")) return fail(e);
    return real<int (*)(int)>("fsync")(fd);
}

HANDSET_EXPORT int fdatasync(int fd) {
    if (int e = failure("fdatasync")) return fail(e);
    return real<int (*)(int)>("fdatasync")(fd);
}

HANDSET_EXPORT int close(int fd) {
    const int e = failure("close");
    struct stat st {};
    const int flags = e ? fcntl(fd, F_GETFL) : -1;
    const bool written =
        flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int rc = real<int (*)(int)>("close")(fd);
    return written && rc == 0 ? fail(e) : rc;
}
