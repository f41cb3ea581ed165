// The text control server on 127.0.0.1: one request per read, answered from
// a table of request words.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent.h"

namespace qdp {

namespace {

// Adds O_NONBLOCK while keeping the descriptor's other flags; returns false if either fcntl call
// fails.
bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The hold time is a packet's 8-bit TTL and the interval an alarm's 8-bit
// delay: values beyond the daemon's ranges would wrap.
constexpr int kMaxHoldTime = 254;
constexpr int kMaxInterval = 253;

// `="Fas N/1"` right behind the word: the port N, or -1.
int portOf(const char* rest) {
    // Needs exactly ten characters: '=', a quote, "Fas ", one digit, "/1" and a quote. Example:
    // ="Fas 3/1" gives 3, while ="Fas 10/1" has eleven characters and gives -1.
    if (std::strlen(rest) != 10 || std::strncmp(rest, "=\"Fas ", 6) != 0 ||
        std::strcmp(rest + 7, "/1\"") != 0 || rest[6] < '0' || rest[6] > '9')
        return -1;
    return rest[6] - '0';
}

// The number after "=" when the request holds at least minLength characters
// from the word on.
bool numberOf(const char* at, size_t word, size_t minLength, int* value) {
    // minLength counts the word, the '=' and one more character (13 for "SetHoldTime=N", 22 for
    // "SetTransmitFrequency=N"), so at[word] lies inside the string once the length check passes.
    // strtol skips leading spaces, accepts a sign and ignores trailing text.
    if (std::strlen(at) < minLength || at[word] != '=') return false;
    char* end = nullptr;
    long v = std::strtol(at + word + 1, &end, 10);
    if (end == at + word + 1) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

// Opens a TCP listening socket bound only to loopback on the given port. Returns the descriptor,
// or -1 after closing the socket and logging the reason. It is made non-blocking so that
// acceptControlClient returns at once when no client is waiting.
int Agent::openControlSocket(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        syslog(LOG_ERR, "Couldn't open XML socket: %s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections linger in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        syslog(LOG_ERR, "setsockopt for XML socket failed: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        syslog(LOG_ERR, "bind to loopback failed: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Allows a backlog of 20 connections not yet accepted.
    if (listen(fd, 20) < 0) {
        syslog(LOG_ERR, "listen() failed on XML socket: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (!setNonBlocking(fd)) {
        syslog(LOG_ERR, "Could not set main XML socket to O_NONBLOCK: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    QDP_DEBUG("Set up xml listening socket (%d)\n", fd);
    return fd;
}

// Accepts one waiting client, makes it non-blocking, gives it a fresh control block and pushes it
// onto the front of cxns_. Returns nullptr after freeing whatever was built when any step fails.
// EAGAIN only means no client was waiting and is not logged.
qdpd_xml_cxn_t* Agent::acceptControlClient(int listenFd) {
    auto* cxn = new (std::nothrow) qdpd_xml_cxn_t{};
    if (!cxn) {
        syslog(LOG_CRIT, "Out of memory allocating qdpd_xml_cxn_t\n");
        return nullptr;
    }
    socklen_t len = sizeof(cxn->peer);
    cxn->fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&cxn->peer), &len, SOCK_CLOEXEC);
    if (cxn->fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            syslog(LOG_ERR, "Could not accept XML connection: %s\n", strerror(errno));
        delete cxn;
        return nullptr;
    }
    if (!setNonBlocking(cxn->fd)) {
        syslog(LOG_ERR, "Could not set XML socket to O_NONBLOCK: %s\n", strerror(errno));
        close(cxn->fd);
        delete cxn;
        return nullptr;
    }
    cxn->cb = new (std::nothrow) ControlBlock{};
    if (!cxn->cb) {
        syslog(LOG_ERR, "Could not create ayrxml control block; closing connection.\n");
        close(cxn->fd);
        delete cxn;
        return nullptr;
    }
    // The connection is linked only after every allocation has succeeded, so closeControlClient
    // never meets a half-built one.
    cxn->next = cxns_;
    cxns_ = cxn;
    char peer[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &cxn->peer.sin_addr, peer, sizeof(peer));
    QDP_DEBUG("Accepted XML connection from %s:%u. (fd %d)\n", peer, ntohs(cxn->peer.sin_port),
              cxn->fd);
    return cxn;
}

// Unlinks the connection from cxns_ if it is there, closes its socket, and frees the queued
// replies, the pending reply and the connection itself. The pointer dangles afterwards, which is
// why every caller returns false right after the call.
void Agent::closeControlClient(qdpd_xml_cxn_t* cxn) {
    QDP_DEBUG("Removing xml connection (fd: %d)\n", cxn->fd);
    for (qdpd_xml_cxn_t** p = &cxns_; *p; p = &(*p)->next) {
        if (*p == cxn) {
            *p = cxn->next;
            break;
        }
    }
    if (cxn->fd >= 0) close(cxn->fd);
    if (cxn->cb) {
        // Each queued reply is its own vector and is freed before the queue vector holding it.
        for (uword i = 0; i < vecLen(cxn->cb->queue); ++i) vecFree(cxn->cb->queue[i]);
        vecFree(cxn->cb->queue);
        vecFree(cxn->cb->reply);
        delete cxn->cb;
    }
    delete cxn;
}

// Reads until the socket would block or maxReads reads are done, appending to the fixed input
// buffer. Returns false once the connection has been closed. Whatever was gathered is answered as
// a single request, and then pending replies are flushed.
bool Agent::serveControlClient(qdpd_xml_cxn_t* cxn) {
    QDP_DEBUG("Handling xml client read/write\n");
    ControlBlock& cb = *cxn->cb;
    for (int reads = 0; reads < cb.maxReads; ++reads) {
        char* at = cb.input + cb.inputLength;
        size_t room = kControlBuffer - cb.inputLength;
        char probe;
        // When the buffer is full, a one-byte read into probe tests whether more input waits. Any
        // byte means the request is too long, and the connection is closed.
        ssize_t n = read(cxn->fd, room ? at : &probe, room ? room : 1);
        if (n > 0 && room == 0) {
            syslog(LOG_ERR, "XML error, closing connection.\n");
            closeControlClient(cxn);
            return false;
        }
        if (n > 0) {
            cb.inputLength += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            QDP_DEBUG("XML connection closed (fd %d).\n", cxn->fd);
            closeControlClient(cxn);
            return false;
        }
        // An interrupted read is retried but still counts toward maxReads.
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        cb.lastError = errno;
        syslog(LOG_ERR, "XML connection error (fd %d): %s; closing connection.\n", cxn->fd,
               strerror(errno));
        closeControlClient(cxn);
        return false;
    }
    // The buffer is reset before answering, so each call answers what it has read as one request;
    // a request that arrives over two calls is answered as two.
    if (cb.inputLength) {
        cb.input[cb.inputLength] = '\0';
        cb.inputLength = 0;
        answerControlRequest(cxn, cb.input);
    }
    return flushOutput(cxn);
}

// Sends queued replies in order, resuming inside the head reply at sentOfHead after a partial
// send. Returns true when the queue is empty or the socket would block, and false after closing on
// an error. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE.
bool Agent::flushOutput(qdpd_xml_cxn_t* cxn) {
    ControlBlock& cb = *cxn->cb;
    while (vecLen(cb.queue)) {
        uint8_t* head = cb.queue[0];
        size_t left = vecLen(head) - cb.sentOfHead;
        ssize_t n = send(cxn->fd, head + cb.sentOfHead, left, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // later
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            cb.lastError = errno;
            syslog(LOG_ERR, "XML error, closing connection.\n");
            closeControlClient(cxn);
            return false;
        }
        cb.sentOfHead += static_cast<size_t>(n);
        if (cb.sentOfHead == vecLen(head)) {
            vecFree(head);
            // Removes the first element of the queue vector after its bytes are freed, so the next
            // reply becomes the head.
            vecDelete(cb.queue, 1, 0);
            cb.sentOfHead = 0;
        }
    }
    return true;
}

// Moves the pending reply to the tail of the queue and hands its ownership to the queue. When
// kControlMaxQueued replies are already waiting, returns ENOBUFS and leaves the reply with the
// caller.
int Agent::ayrxml_send_xml_buf(qdpd_xml_cxn_t* cxn) {
    ControlBlock& cb = *cxn->cb;
    if (vecLen(cb.queue) >= kControlMaxQueued) {
        cb.lastError = ENOBUFS;
        return ENOBUFS;
    }
    cb.queue = vecAdd1(cb.queue, cb.reply);
    cb.reply = nullptr;
    cb.replyLength = 0;
    return 0;
}

// Formats the text into a fresh reply vector, replacing any earlier one, and queues it. The reply
// is dropped when the queue is full. The bytes go out later, in flushOutput.
void Agent::setReply(qdpd_xml_cxn_t* cxn, const std::string& text) {
    ControlBlock& cb = *cxn->cb;
    vecFree(cb.reply);
    cb.reply = clibFormat(nullptr, "%s", text.c_str());
    cb.replyLength = text.size();
    if (ayrxml_send_xml_buf(cxn) != 0) {
        syslog(LOG_ERR, "ayrxml_send_xml_buf() error\n");
        vecFree(cb.reply);
        cb.reply = nullptr;
    }
}

// Returns true in every case, so no change is refused here.
bool Agent::allowChange() {
    QDP_DEBUG("TODO: flush this method.. Undefined for now\n");
    return true;
}

// Tries the table words in order, each matched anywhere in the request, and answers the first one
// found. If that word lacks its required form, the search stops and the reply is "Unknown
// request!". Because strstr matches substrings, table order decides which word wins when several
// appear.
void Agent::answerControlRequest(qdpd_xml_cxn_t* cxn, const char* request) {
    syslog(LOG_ERR, "what do we have here in doc: %s\n", request);
    Settings& s = daemon_.settings();
    struct Word {
        const char* word;
        int id;
    };
    static constexpr Word kWords[] = {
        {"GetHoldTime", 0},         {"GetTransmitFrequency", 1}, {"GetInterface", 2},
        {"SetHoldTime", 3},         {"SetTransmitFrequency", 4}, {"SetInterfaceEnable", 5},
        {"SetInterfaceDisable", 6},
    };
    for (const Word& w : kWords) {
        const char* at = std::strstr(request, w.word);
        if (!at) continue;
        size_t len = std::strlen(w.word);
        int value = 0;
        switch (w.id) {
            case 0:
                return setReply(cxn, "HoldTime=" + std::to_string(s.holdTime) + "\n");
            case 1:
                return setReply(cxn,
                                "TransmitFrequency=" + std::to_string(s.broadcastInterval) + "\n");
            case 2: {
                // An empty report means the interface list could not be read, and no reply is
                // queued at all.
                std::string report = interfaceReport();
                if (!report.empty()) setReply(cxn, report);
                return;
            }
            case 3:
                if (!numberOf(at, len, 13, &value)) break;
                QDP_DEBUG("set holdtime=%d", value);
                // Above the broadcast interval only: a hold time at or below it
                // would let neighbours expire between announcements.
                if (value <= s.broadcastInterval || value > kMaxHoldTime || !allowChange())
                    return setReply(cxn, "Failure\n");
                s.holdTime = value;
                // Rescheduling restarts the periodic broadcast one second from now under the new
                // settings.
                removePeriodicBroadcasts();
                scheduleBroadcast();
                return setReply(cxn, "Success\n");
            case 4:
                if (!numberOf(at, len, 22, &value)) break;
                QDP_DEBUG("set bcastdelay=%d", value);
                // The interval must be at least 1, below the hold time, and within the 8-bit alarm
                // delay.
                if (value < 1 || value >= s.holdTime || value > kMaxInterval || !allowChange())
                    return setReply(cxn, "Failure\n");
                s.broadcastInterval = value;
                removePeriodicBroadcasts();
                scheduleBroadcast();
                return setReply(cxn, "Success\n");
            case 5:
            case 6: {
                // The digit is the N of "Fas N/1", and the interface is eth(N-1), matching
                // displayName: "Fas 1/1" is eth0.
                int port = portOf(at + len);
                if (port < 0) break;
                if (!daemon_.running) return setReply(cxn, "Failure: qdp is not running.\n");
                std::string eth = "eth" + std::to_string(port - 1);
                // Port 0 fails for a disable request, but an enable request with port 0 skips the
                // change and still replies "Success".
                if (w.id == 6 && port < 1) return setReply(cxn, "Failure: unknown interface \n");
                if (port >= 1 && allowChange()) {
                    uword flags = interfaceFlags(eth);
                    if (w.id == 5) {
                        QDP_DEBUG("Interface was previously %s\n",
                                  flags & kIfDisabled ? "disabled" : "enabled");
                        if (flags & kIfDisabled) {
                            setInterfaceFlags(eth, flags & ~uword{kIfDisabled});
                            // Bit N-1 of disabledEthBits follows the disabled flag of eth(N-1).
                            daemon_.disabledEthBits &= ~(1u << (port - 1));
                        }
                    } else {
                        QDP_DEBUG("Disable this IF: %s\n", eth.c_str());
                        setInterfaceFlags(eth, flags | kIfDisabled);
                        daemon_.disabledEthBits |= 1u << (port - 1);
                    }
                }
                return setReply(cxn, "Success\n");
            }
        }
        // Reached only when a case breaks, that is when the word matched without its required
        // form.
        break;  // the word without its required form
    }
    setReply(cxn, "Unknown request!");
}

}  // namespace qdp
