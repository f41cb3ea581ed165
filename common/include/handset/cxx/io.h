// Whole reads and writes on a descriptor, resumed after EINTR and after
// partial transfers.  errno is left as the failing call set it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

}  // namespace handset::cxx
