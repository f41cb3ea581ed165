// The real system calls behind tftp::Io.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tftp.h"

namespace tftp {

int Io::waitReadable(int fd, timeval* timeout) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    return select(fd + 1, &readable, nullptr, nullptr, timeout);
}

ssize_t Io::sendTo(int fd, const void* data, size_t len, const sockaddr_in& to) {
    return sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

ssize_t Io::send(int fd, const void* data, size_t len) {
    return ::send(fd, data, len, 0);
}

ssize_t Io::receiveFrom(int fd, void* buf, size_t len, sockaddr_in* from) {
    socklen_t fromLen = sizeof *from;
    return recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(from), &fromLen);
}

int Io::connect(int fd, const sockaddr_in& to) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

ssize_t Io::write(int fd, const void* data, size_t len) {
    return ::write(fd, data, len);
}

int Io::sync(int fd) {
    return fsync(fd);
}

int Io::close(int fd) {
    return ::close(fd);
}

ssize_t Io::receiveWithin(int fd, void* buf, size_t len, sockaddr_in* from, timeval* timeout) {
    const int ready = waitReadable(fd, timeout);
    if (ready < 0) return kWaitFailed;
    if (ready == 0) return kReceiveTimedOut;
    return receiveFrom(fd, buf, len, from);
}

ssize_t SocketIo::receiveWithin(int fd, void* buf, size_t len, sockaddr_in* from,
                                timeval* timeout) {
    using namespace std::chrono;
    const microseconds wait = seconds(timeout->tv_sec) + microseconds(timeout->tv_usec);
    // A zero receive time-out would mean no time-out: nothing left polls.
    int flags = 0;
    if (wait.count() <= 0) {
        flags = MSG_DONTWAIT;
    } else if (timeout->tv_sec != armed_.tv_sec || timeout->tv_usec != armed_.tv_usec) {
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, timeout, sizeof *timeout) != 0)
            return kWaitFailed;
        armed_ = *timeout;
    }
    const auto start = steady_clock::now();
    socklen_t fromLen = sizeof *from;
    const ssize_t n = recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr*>(from), &fromLen);
    const int err = errno;
    const auto left = std::max(wait - duration_cast<microseconds>(steady_clock::now() - start),
                               microseconds::zero());
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        *timeout = {0, 0};
        return kReceiveTimedOut;
    }
    *timeout = {static_cast<time_t>(left.count() / 1000000),
                static_cast<suseconds_t>(left.count() % 1000000)};
    errno = err;
    return n;
}

}  // namespace tftp
