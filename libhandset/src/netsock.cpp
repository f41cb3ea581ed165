// The NU_* socket layer: the handset's older calling conventions mapped onto
// BSD sockets, and the TOS byte of a waiting datagram.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>

#include "handset/netutil.h"

// The NU_ structures are shared with callers at fixed sizes and offsets; these checks stop a
// layout change from compiling.
static_assert(sizeof(NU_AddrStruct) == 8);
static_assert(offsetof(NU_AddrStruct, family) == 0);
static_assert(offsetof(NU_AddrStruct, port) == 2);
static_assert(offsetof(NU_AddrStruct, id) == 4);
static_assert(sizeof(NU_FdSet) == 128);
// Only descriptors below NU_FD_SETSIZE are converted, so this keeps every FD_SET and FD_ISSET
// within an fd_set.
static_assert(NU_FD_SETSIZE <= FD_SETSIZE);

namespace {

struct TypeCode {
    int16_t code;
    int type;
};
constexpr TypeCode kTypeCodes[] = {
    {NU_TYPE_STREAM, SOCK_STREAM},       {NU_TYPE_DGRAM, SOCK_DGRAM}, {NU_TYPE_RAW, SOCK_RAW},
    {NU_TYPE_SEQPACKET, SOCK_SEQPACKET}, {NU_TYPE_RDM, SOCK_RDM},
};

int socketType(int16_t code) {
    for (const auto& t : kTypeCodes) {
        if (t.code == code) return t.type;
    }
    // A code with no entry passes through unchanged as the BSD socket type.
    return code;
}

bool inSetRange(int fd) {
    return fd >= 0 && fd < NU_FD_SETSIZE;
}

void toFdSet(const NU_FdSet* from, fd_set* to, int count) {
    FD_ZERO(to);
    if (from == nullptr) return;
    for (int fd = 0; fd < count; ++fd) {
        if (NU_FD_Check(fd, from)) FD_SET(fd, to);
    }
}

void fromFdSet(const fd_set* from, NU_FdSet* to, int count) {
    if (to == nullptr) return;
    NU_FD_Init(to);
    for (int fd = 0; fd < count; ++fd) {
        if (FD_ISSET(fd, from)) NU_FD_Set(fd, to);
    }
}

void setRecvTos(int fd, int on) {
    if (setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) != 0) {
        syslog(LOG_DEBUG, "getDSCPValue : setting IP_RECVTOS failed err=%m\n");
    }
}

}  // namespace

extern "C" {

int16_t NU_Socket(int16_t family, int16_t type, int16_t protocol) {
    return static_cast<int16_t>(socket(family, socketType(type), protocol));
}

int NU_Connect(int16_t socketd, const NU_AddrStruct* address) {
    if (address == nullptr) {
        errno = EFAULT;
        return -1;
    }
    sockaddr_in sin{};
    // The address is always built as IPv4, and port and id are taken in host order.
    sin.sin_family = AF_INET;
    sin.sin_port = htons(address->port);
    sin.sin_addr.s_addr = htonl(address->id);
    return connect(socketd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
}

int32_t NU_Send(int16_t socketd, const char* data, uint16_t length, int16_t flags) {
    return static_cast<int32_t>(send(socketd, data, length, flags));
}

int32_t NU_Recv(int16_t socketd, char* buffer, uint16_t size, int16_t flags) {
    return static_cast<int32_t>(recv(socketd, buffer, size, flags));
}

int NU_Select(int count, NU_FdSet* readSet, NU_FdSet* writeSet, NU_FdSet* errorSet,
              uint32_t ticks) {
    // count is clamped to 0..NU_FD_SETSIZE; it is also the descriptor limit given to select, so
    // only descriptors below it are watched.
    if (count < 0) count = 0;
    if (count > NU_FD_SETSIZE) count = NU_FD_SETSIZE;
    fd_set r, w, e;
    toFdSet(readSet, &r, count);
    toFdSet(writeSet, &w, count);
    toFdSet(errorSet, &e, count);
    timeval tv{};
    // A tick is 10 ms: 250 ticks give 2 s and 500000 us.
    tv.tv_sec = ticks / 100;
    tv.tv_usec = static_cast<suseconds_t>(ticks % 100) * 10000;
    int n = select(count, &r, &w, &e, &tv);
    // An interrupted wait reports a timeout, not an error.
    if (n < 0) return errno == EINTR ? NU_SELECT_TIMEOUT : NU_SELECT_ERROR;
    // On timeout or error the caller's sets are not rewritten and keep what was passed in.
    if (n == 0) return NU_SELECT_TIMEOUT;
    fromFdSet(&r, readSet, count);
    fromFdSet(&w, writeSet, count);
    fromFdSet(&e, errorSet, count);
    return NU_SELECT_READY;
}

void NU_FD_Init(NU_FdSet* set) {
    if (set != nullptr) memset(set, 0, sizeof *set);
}

void NU_FD_Set(int socketd, NU_FdSet* set) {
    if (set == nullptr || !inSetRange(socketd)) return;
    // Bit fd%32 of word fd/32: descriptor 37 is bit 5 of word 1.
    set->words[socketd / 32] |= 1u << (socketd % 32);
}

int NU_FD_Check(int socketd, const NU_FdSet* set) {
    if (set == nullptr || !inSetRange(socketd)) return 0;
    return (set->words[socketd / 32] >> (socketd % 32)) & 1u;
}

int NU_Close_Socket(int16_t socketd) {
    return close(socketd);
}

int NU_Is_Connected(int16_t socketd) {
    // Only the sign of the descriptor is checked; the socket's state is not queried.
    return socketd >= 0 ? 1 : 0;
}

int NU_Fcntl(int16_t socketd, int16_t command) {
    // NU_SETFLAG becomes F_SETFL with argument 0; other commands are passed to fcntl unchanged.
    return fcntl(socketd, command == NU_SETFLAG ? F_SETFL : command, 0);
}

int NU_SetFlag_Nonblocking(int16_t socketd) {
    if (socketd < 0) return 0;
    int flags = fcntl(socketd, F_GETFL);
    if (flags < 0) return 0;
    // Already nonblocking counts as success, so the flags are written only when they change.
    if (flags & O_NONBLOCK) return 1;
    return fcntl(socketd, F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

int NU_SetFlag_Blocking(int16_t socketd) {
    if (socketd < 0) return 0;
    int flags = fcntl(socketd, F_GETFL);
    if (flags < 0) return 0;
    if (!(flags & O_NONBLOCK)) return 1;
    return fcntl(socketd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 1 : 0;
}

int getDSCPValue(int socketd) {
    int on = 1;
    // IP_RECVTOS makes the kernel attach the TOS byte of received datagrams as an IP_TOS control
    // message.
    if (setsockopt(socketd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) != 0) {
        printf("getDSCPValue : setting IP_RECVTOS failed err=%m\n");
        return -1;
    }
    char byte;
    alignas(cmsghdr) char control[1024];
    // Each try peeks without waiting, so the datagram stays queued for the caller's own read; up
    // to six tries are made with a 20 us pause between them.
    for (int attempt = 0; attempt < 6; ++attempt) {
        iovec iov{&byte, sizeof byte};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(socketd, &msg, MSG_PEEK | MSG_DONTWAIT) >= 0) {
            // -1 is returned when a datagram is waiting but carries no IP_TOS message.
            int tos = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
                    tos = *CMSG_DATA(c);
                    break;
                }
            }
            // The option is turned back off once the byte has been read.
            setRecvTos(socketd, 0);
            return tos;
        }
        // Errors other than an empty queue end the tries at once; both ways end in -2.
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        usleep(20);
    }
    syslog(LOG_ERR, "getDSCPValue : recvmsg failed err=%m(%d)\n", errno);
    return -2;
}

// Entries that do nothing: each returns 0 or hands back its argument.
int NU_Push(int16_t) {
    return 0;
}
int ipcheck(uint32_t) {
    return 0;
}
int tftpGet(void*) {
    return 0;
}
int tftpSetSource(void*) {
    return 0;
}
int tftpCloseSource(int source) {
    return source;
}
int NU_Dhcp_Release(int arg) {
    return arg;
}

}  // extern "C"
