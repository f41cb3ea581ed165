// Who is at the other end of a local socket: the sender's credentials that
// the kernel attaches to a datagram (SO_PASSCRED on the receiving socket),
// the listener's of a connected stream socket, and whether a socket file
// found by path is root's own.  Daemons that run as root answer and ask only
// such peers: paths in /tmp and /var/tmp can be taken by anyone while the
// daemon is down.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace handset::cxx {

// The sender's uid from a received message's credentials; -1 when none came.
inline long senderUid(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            return static_cast<long>(cred.uid);
        }
    }
    return -1;
}

// recv() that also gives the sender's uid (-1 when the kernel attached none).
inline ssize_t recvWithUid(int fd, void* buf, size_t len, int flags, long& uid) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, len};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, flags);
    uid = n < 0 ? -1 : senderUid(msg);
    return n;
}

// A datagram from a named local socket, with who sent it.
struct LocalDatagram {
    ssize_t size;      // recvmsg()'s result
    long uid;          // -1 when the kernel attached no credentials
    std::string path;  // the sender's socket path; empty when unnamed
    bool truncated;    // longer than the buffer: the rest is lost
};

inline LocalDatagram recvLocalDatagram(int fd, void* buf, size_t len, int flags) {
    sockaddr_un from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, len};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    LocalDatagram d{recvmsg(fd, &msg, flags), -1, {}, false};
    if (d.size < 0) return d;
    d.uid = senderUid(msg);
    const size_t pathLen = msg.msg_namelen > offsetof(sockaddr_un, sun_path)
                               ? msg.msg_namelen - offsetof(sockaddr_un, sun_path)
                               : 0;
    d.path.assign(from.sun_path, strnlen(from.sun_path, pathLen));
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    return d;
}

// Asks the kernel to attach the sender's credentials to every datagram.
inline bool passCredentials(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

// The uid of the process at the other end of a connected stream socket, as
// the kernel recorded it when that end listened or connected; judged on the
// descriptor, so nothing can take the name between a check and the connect.
// -1 when it cannot be had.
inline long peerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
    return static_cast<long>(cred.uid);
}

// A socket file owned by root, not reached through a link.
inline bool rootSocket(const char* path, struct stat* st = nullptr) {
    struct stat local {};
    struct stat& s = st ? *st : local;
    return lstat(path, &s) == 0 && S_ISSOCK(s.st_mode) && s.st_uid == 0;
}

}  // namespace handset::cxx
