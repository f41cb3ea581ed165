// Whole reads and writes on a descriptor, resumed after EINTR and after
// partial transfers.  errno is left as the failing call set it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "handset/cxx/unique_fd.h"

namespace handset::cxx {
namespace detail {

// Calls step(done) until len bytes are moved, it returns 0 or it fails.
template <typename Step>
ssize_t transferAll(std::size_t len, Step step) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace detail

// Writes all of len bytes: the count written (short only when write()
// returns 0), or -1 on an error.
inline ssize_t writeFull(int fd, const void* buf, std::size_t len) {
    const auto* p = static_cast<const char*>(buf);
    return detail::transferAll(len,
                               [&](std::size_t done) { return write(fd, p + done, len - done); });
}

// writeFull through send(2), for flags such as MSG_NOSIGNAL.
inline ssize_t sendFull(int fd, const void* buf, std::size_t len, int flags) {
    const auto* p = static_cast<const char*>(buf);
    return detail::transferAll(
        len, [&](std::size_t done) { return send(fd, p + done, len - done, flags); });
}

// Reads until len bytes or end of file: the count read, or -1 on an error.
inline ssize_t readUpTo(int fd, void* buf, std::size_t len) {
    auto* p = static_cast<char*>(buf);
    return detail::transferAll(len,
                               [&](std::size_t done) { return read(fd, p + done, len - done); });
}

// Reads exactly len bytes: 1 when complete, 0 when the data ended first,
// -1 on an error.
inline int readFull(int fd, void* buf, std::size_t len) {
    const ssize_t n = readUpTo(fd, buf, len);
    if (n < 0) return -1;
    return static_cast<std::size_t>(n) == len ? 1 : 0;
}

// Reads at most max bytes of the regular file at path into out, never
// following a link nor opening a pipe or device for long: 0, or -1 with errno
// set (EINVAL for a file that is not regular).  info, when given, receives
// the file's status.
inline int readRegularFile(const char* path, std::size_t max, std::string& out,
                           struct stat* info = nullptr) {
    out.clear();
    UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return -1;
    if (info != nullptr) *info = st;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    out.resize(max);
    const ssize_t n = readUpTo(fd.get(), out.data(), max);
    if (n < 0) {
        out.clear();
        return -1;
    }
    out.resize(static_cast<std::size_t>(n));
    return 0;
}

// What this user's own programs left in a folder every user may write
// (/var/tmp): a regular file of this user's with no other name.  A file
// another user put there first, or a second name they gave to a file
// elsewhere, is not.
inline bool ownSingleFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace handset::cxx
