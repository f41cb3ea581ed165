// The real system calls behind tftp::Io.
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace tftp
