// Transport of the certd request client: the client socket, the request slot,
// sending a request and waiting for its reply.
#include "certd/sec_req_clnt.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "certd/sec_clock.h"
#include "certd/sec_net_util.h"
#include "handset/cxx/peer.h"
#include "sec_req_internal.h"

namespace {

using certd::secClock;
using namespace certd::detail;

// The slot wait: 200 polls of 100 ms make the 20 seconds after which secReq_acquireSlot gives up.
constexpr int kSlotPolls = 200, kSlotPollMs = 100;
// sendSecReq checks for certd's socket up to 8 times, sleeping 200 ms after each miss, so it waits
// about 1.6 s for a certd that is starting.
constexpr int kSrvrChecks = 8, kSrvrCheckMs = 200;
// Up to 10 send attempts 10 ms apart when send reports EINTR or EAGAIN.
constexpr int kSendTries = 10, kSendRetryMs = 10;
// Up to 10 receive retries after EINTR, 20 ms apart; the 11th EINTR is handled as an ordinary
// receive error.
constexpr int kEintrTries = 10, kEintrRetryMs = 20;
// Each empty receive waits at most 50 ms for the socket to become readable, so the deadline and
// exit checks run at least that often.
constexpr int kPollMs = 50;
// Three replies with the wrong id or type are ignored; the fourth ends the request as a wrong
// reply.
constexpr int kMaxWrongReplies = 3;
// How often an unbounded wait checks that certd still exists.
constexpr int kExitCheckMs = 1000;

// Per-process client socket state; pid, name, path, server address and seq are set by
// secReq_initClient, and seq changes per request in sendSecReq.
struct ClientState {
    std::mutex mutex;  // guards the fields below
    pid_t pid = 0;
    int sock = -1;
    char name[64] = {};
    // Sized like sun_path, so the snprintf that builds the path cuts it to what bind can take.
    char path[sizeof(sockaddr_un::sun_path)] = {};
    sockaddr_un server{};
    // Request sequence; sendSecReq cycles it through 1..9999.
    uint32_t seq = 0;
    // Identity of the server socket the current request went to.
    dev_t srvrDev = 0;
    ino_t srvrIno = 0;
};
// The single client of the process; every field is read or written under client.mutex except where
// sendSecReq and recvReply read it after taking a copy.
ClientState client;

std::mutex slotMutex;  // guards slot.busy
// The one slot of the process; both capacities start at the largest datagram and busy starts at 0
// (free).
SecReqSlot slot{0, 0, 0, {}, certd::kMaxDatagram, 0, {}, certd::kMaxDatagram, 0, 0};

// Only a socket root owns is certd's: anyone may bind the path in /tmp
// while certd is down, and would then be asked and believed.
bool serverPresent(struct stat* st = nullptr) {
    // The stat of the socket is filled in when st is given, which sendSecReq and recvReply use to
    // record and compare the socket's device and inode.
    return handset::cxx::rootSocket(certd::kServerSockPath, st);
}

// True while a socket is bound at the server path: a certd that crashed
// leaves its path behind, and a connect to it is refused.
bool serverAlive() {
    // A throwaway socket, so the probe never disturbs the client socket's own connection.
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;  // can't tell; keep waiting
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", certd::kServerSockPath);
    // connect on a datagram socket only records a peer; it succeeds while a socket is bound at the
    // path and is refused when only a leftover path remains.
    const bool alive = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(probe);
    return alive;
}

bool debugOrVerbose() {
    // Dumps are built only when one of the two log levels is on, since they cost a full decode of
    // the datagram.
    return secLog_getDebug() || secLog_getVerbose();
}

// Makes the client socket non-blocking for one wait, restoring it after.
class TempNonBlocking {
  public:
    explicit TempNonBlocking(int fd) : fd_(fd) {}
    // A socket already non-blocking is left as it is and restore_ stays false, so the destructor
    // only undoes a change this object made.
    bool begin() {
        if (!isBlocking(fd_)) return true;
        if (setNonBlocking(fd_) != 0) return false;
        restore_ = true;
        return true;
    }
    ~TempNonBlocking() {
        // A failed restore is only logged; the wait's result stands.
        if (restore_ && setBlocking(fd_) != 0)
            SEC_LOG(EROR, "** failed to restore blocking on clnt sock fd %d", fd_);
    }

  private:
    int fd_;
    bool restore_ = false;
};

// Caller holds client.mutex. The path is removed even when no socket is open, which is how
// secReq_initClient clears a path left by an earlier client of the same name.
void closeLocked() {
    if (client.sock >= 0) {
        SEC_LOG(DBUG, "closing clnt sock fd %d", client.sock);
        close(client.sock);
        client.sock = -1;
    }
    if (client.path[0]) {
        SEC_LOG(DBUG, "removing clnt sock path <%s>", client.path);
        // The access check only skips the unlink for a path that is already gone.
        if (access(client.path, F_OK) == 0) unlink(client.path);
    }
}

}  // namespace

namespace certd::detail {

// The pid's low 16 bits times 16384 plus seq; since seq stays below 16384 the dumps can split the
// id back. Example: pid 1234, seq 5 gives 1234*16384+5 = 20217861. The largest, 65535*16384+9999,
// still fits in 31 bits.
uint32_t makeRequestId(uint32_t pid, uint32_t seq) {
    return (pid % 65536) * 16384 + seq;
}

void setSequence(uint32_t seq) {
    std::lock_guard lock(client.mutex);
    client.seq = seq;
}

// memcpy reads an unaligned 32-bit field in host byte order; write32 below is its mirror.
int32_t read32(const uint8_t* buf, int offset) {
    int32_t v;
    std::memcpy(&v, buf + offset, sizeof v);
    return v;
}

void write32(uint8_t* buf, int offset, int32_t value) {
    std::memcpy(buf + offset, &value, sizeof value);
}

// Fills the slot's reply header as certd would for a failure, so callers read status, codes and
// text the same way for local and remote failures. Only the header counts (repLen), the last error
// matches it, and the result is always 1.
int failReply(SecReqSlot* s, int32_t code, int32_t subCode, const char* desc) {
    SecRepHdr& h = s->rep.hdr;
    std::memset(&h, 0, sizeof h);
    h.reqType = static_cast<uint8_t>(s->reqType);
    h.reqId = static_cast<uint32_t>(s->reqId);
    h.status = SEC_ST_FAILED;
    h.errCode = code;
    h.errSubCode = subCode;
    // strncpy of one less than the field, after the memset, leaves the text always terminated.
    std::strncpy(h.errDesc, desc, sizeof h.errDesc - 1);
    s->repLen = certd::kRepHeaderSize;
    secErr_setLast(code, subCode, desc);
    return 1;
}

// replied becomes true only when a reply with this request's id and type arrived; every other way
// out leaves it false and returns 1 or a failReply.
int recvReply(SecReqSlot* s, bool& replied) {
    replied = false;
    if (!s) {
        SEC_LOG(EROR, "null req arg");
        return 1;
    }
    const int fd = client.sock;
    if (fd < 0) {
        SEC_LOG(EROR, "bad clnt sock fd %d\n", fd);
        return failReply(s, SEC_ERR_INTERNAL, SEC_INT_ERR_INIT, "bad client sock");
    }
    TempNonBlocking nonBlocking(fd);
    if (!nonBlocking.begin()) {
        const int e = errno;
        SEC_LOG(EROR, "failed to set tmp non-blocking on clnt sock fd %d", fd);
        return failReply(s, SEC_ERR_SYS, e, "failed sock non-blocking");
    }
    // A missing or non-root server socket fails before any wait, so no wait is spent on a server
    // that can't answer.
    if (!serverPresent()) {
        SEC_LOG(EROR, "** certd not running ?! no srvr sock <%s>", certd::kServerSockPath);
        return failReply(s, SEC_ERR_INTERNAL, SEC_INT_NO_SERVICE, "certd exited?!");
    }
    // The request's own limit in ms: its timeout plus 2 s of slack, e.g. 120 s gives 122000 ms; a
    // timeout of 0 gives no own limit.
    const int64_t own = s->timeout > 0 ? int64_t(s->timeout + 2) * 1000 : 0;
    // The caller's deadline, when it has one, comes first.
    auto deadlineFrom = [own](int64_t now) {
        const int64_t caller = secReq_deadline();
        if (caller == 0) return now + own;
        return own > 0 ? std::min(now + own, caller) : caller;
    };
    // With neither limit the loop waits without end, relying on the exit checks below.
    const bool bounded = own > 0 || secReq_deadline() != 0;
    int64_t deadline = deadlineFrom(secClock().nowMs());
    int64_t nextExitCheck = secClock().nowMs() + kExitCheckMs;
    int wrong = 0, eintr = 0;
    for (;;) {
        // Cleared before each receive, so bytes past a short reply are zero; terminateReplyTexts
        // relies on that for fields the datagram did not reach.
        std::memset(&s->rep, 0, sizeof s->rep);
        long sender = -1;
        // sender receives the uid that sent the datagram; only uid 0 is accepted below.
        const ssize_t n = handset::cxx::recvWithUid(fd, &s->rep, sizeof s->rep, 0, sender);
        if (n >= 0 && sender != 0) {
            // The socket the request went to was not root's after all.
            SEC_LOG(EROR, "** rcvd reply from uid %ld, not from certd", sender);
            return failReply(s, SEC_ERR_INTERNAL, SEC_INT_WRONG_REP, "reply not from certd");
        }
        if (n < 0) {
            const int e = errno;
            if (e == EINTR && ++eintr <= kEintrTries) {
                SEC_LOG(WARN, "recvfrom() got EINTR, will retry");
                secClock().sleepMs(kEintrRetryMs);
                continue;
            }
            if (e == EAGAIN || e == EWOULDBLOCK) {
                // Returns as soon as a datagram arrives, else after 50 ms; the clock is read again
                // after it.
                secClock().waitReadableMs(fd, kPollMs);
                const int64_t now = secClock().nowMs();
                if (bounded && now >= deadline)
                    return failReply(s, SEC_ERR_INTERNAL, SEC_INT_TIMEOUT, "req to certd timeout");
                // Without a limit, a certd that went away (or was restarted and
                // lost the request) would leave the caller waiting forever.
                if (!bounded && now >= nextExitCheck) {
                    nextExitCheck = now + kExitCheckMs;
                    struct stat st {};
                    // A different device or inode means the socket was recreated, e.g. certd
                    // restarted and lost this request; a refused probe means only the path is
                    // left.
                    if (!serverPresent(&st) || st.st_ino != client.srvrIno ||
                        st.st_dev != client.srvrDev || !serverAlive()) {
                        SEC_LOG(EROR, "** certd not running ?! no srvr sock <%s>",
                                certd::kServerSockPath);
                        return failReply(s, SEC_ERR_INTERNAL, SEC_INT_ERR_EXIT, "certd exited?!");
                    }
                }
                continue;
            }
            SEC_LOG(EROR, "failed to recvfrom() certd, errno %d", e);
            if (!serverPresent())
                return failReply(s, SEC_ERR_INTERNAL, SEC_INT_ERR_EXIT, "certd exited?!");
            return failReply(s, SEC_ERR_SYS, e, "recvfrom certd failed");
        }
        s->repLen = static_cast<int32_t>(n);
        // Shorter than a reply header can't be decoded, so it ends the request instead of being
        // ignored as a wrong reply.
        if (n < certd::kRepHeaderSize) {
            SEC_LOG(EROR, "rcvd bad sized reply");
            return failReply(s, SEC_ERR_INTERNAL, SEC_INT_BAD_REP, "bad reply size");
        }
        auto* raw = reinterpret_cast<uint8_t*>(&s->rep);
        // Terminated before any dump or caller use, so every known text field of the reply ends
        // within its bounds.
        terminateReplyTexts(raw, s->repLen);
        if (debugOrVerbose()) {
            SEC_LOG(GENR, "rcvd rep, %d b", s->repLen);
            dumpReply(raw, s->repLen);
        }
        const SecRepHdr& h = s->rep.hdr;
        if (h.reqId != static_cast<uint32_t>(s->reqId) || h.reqType != s->reqType) {
            SEC_LOG(GENR, "rcvd req_id %d (need %d) req_type %d (need %d)",
                    static_cast<int>(h.reqId), s->reqId, h.reqType, s->reqType);
            if (++wrong > kMaxWrongReplies) {
                SEC_LOG(EROR, "rcvd 3 wrong replies");
                return failReply(s, SEC_ERR_INTERNAL, SEC_INT_WRONG_REP, "wrong reply");
            }
            SEC_LOG(WARN, "wrong reply, ignoring and trying again...");
            // Each ignored reply restarts the request's own limit from now; the caller's deadline
            // still caps it.
            deadline = deadlineFrom(secClock().nowMs());
            continue;
        }
        replied = true;
        // A failed reply counts as header only, so callers never read payload fields of a failure.
        if (h.status == SEC_ST_FAILED) s->repLen = certd::kRepHeaderSize;
        // The last error always mirrors the reply's header, also on success.
        secErr_setLast(h.errCode, h.errSubCode, h.errDesc);
        return h.status;
    }
}

}  // namespace certd::detail

// Idempotent: a socket already open returns 0 at once. The path is the prefix joined to the log
// client name, e.g. prefix_name.
int secReq_initClient() {
    std::lock_guard lock(client.mutex);
    if (client.sock >= 0) return 0;
    const pid_t pid = getpid();
    if (pid <= 0) {
        SEC_LOG(EROR, "getpid() failed, errno %d", errno);
        return 1;
    }
    client.pid = pid;
    std::snprintf(client.name, sizeof client.name, "%s", secLog_clientName());
    std::snprintf(client.path, sizeof client.path, "%s_%s", certd::kClientSockPrefix, client.name);
    // A path left by an earlier client of the same name would make bind fail.
    closeLocked();
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SEC_LOG(EROR, "** clnt socket() failed, errno %d", errno);
        return 1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", client.path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !handset::cxx::passCredentials(fd)) {
        SEC_LOG(EROR, "** clnt bind() failed, errno %d", errno);
        close(fd);
        return 1;
    }
    client.sock = fd;
    SEC_LOG(GENR, "clnt sock fd %d bound to <%s>", fd, client.path);
    client.server = sockaddr_un{};
    client.server.sun_family = AF_UNIX;
    std::snprintf(client.server.sun_path, sizeof client.server.sun_path, "%s",
                  certd::kServerSockPath);
    // The slot is not released here: the client is opened from inside
    // sendSecReq while the caller holds the slot.
    slot.reqCap = slot.repCap = certd::kMaxDatagram;
    return 0;
}

void secReq_closeClient() {
    std::lock_guard lock(client.mutex);
    closeLocked();
}

namespace {
// Per thread, so one thread's deadline never cuts another thread's waits.
thread_local int64_t callerDeadline = 0;
}  // namespace

void secReq_setDeadline(int64_t deadlineMs) {
    callerDeadline = deadlineMs;
}

int64_t secReq_deadline() {
    return callerDeadline;
}

// Tries 201 times with a 100 ms sleep between tries, about 20 s; a caller deadline already passed
// ends the wait early. The slot comes back cleared, with zero lengths.
SecReqSlot* secReq_acquireSlot() {
    for (int poll = 0;; ++poll) {
        {
            std::lock_guard lock(slotMutex);
            if (!slot.busy) {
                slot.busy = 1;
                slot.reqLen = slot.repLen = 0;
                std::memset(&slot.req, 0, sizeof slot.req);
                std::memset(&slot.rep, 0, sizeof slot.rep);
                return &slot;
            }
        }
        if (poll == kSlotPolls) return nullptr;
        // Read after a failed try, so a busy slot and a passed deadline return nullptr without
        // sleeping.
        if (callerDeadline != 0 && secClock().nowMs() >= callerDeadline) return nullptr;
        secClock().sleepMs(kSlotPollMs);
    }
}

// Only clears busy; contents stay for whoever takes the slot next, which clears them.
void freeSecReq(SecReqSlot* s) {
    if (!s) {
        SEC_LOG(EROR, "null req arg");
        return;
    }
    std::lock_guard lock(slotMutex);
    s->busy = 0;
}

// Order: wait for certd's socket, check the length, open the client, clamp the timeout, assign the
// id, fill the header, connect, record the server's identity, send. The caller fills the payload
// and reqLen before calling.
int sendSecReq(SecReqSlot* s, int type, int seconds) {
    if (!s) {
        SEC_LOG(EROR, "null req arg");
        return 1;
    }
    s->reqType = type;
    bool present = false;
    // Checks up to 8 times, sleeping 200 ms after each miss, so an absent certd costs 1.6 s before
    // the failure.
    for (int i = 0; i < kSrvrChecks && !(present = serverPresent()); ++i)
        secClock().sleepMs(kSrvrCheckMs);
    if (!present) {
        SEC_LOG(EROR, "** certd not running ?! no srvr sock <%s>", certd::kServerSockPath);
        return failReply(s, SEC_ERR_INTERNAL, SEC_INT_NO_SERVICE, "certd not running");
    }
    // reqLen must be 1..kMaxDatagram; 0 means the caller never set the payload length.
    if (s->reqLen < 1 || s->reqLen > certd::kMaxDatagram) {
        SEC_LOG(EROR, "invalid req");
        return failReply(s, SEC_ERR_INTERNAL, SEC_INT_BAD_REQ, "invalid req");
    }
    if (secReq_initClient() != 0) {
        SEC_LOG(EROR, "secReq_initClient failed");
        return failReply(s, SEC_ERR_INTERNAL, SEC_INT_ERR_INIT, "initialization err");
    }
    // A negative timeout becomes 0, no limit; one above kSecMaxTimeout is only warned about and
    // kept.
    if (seconds < 0) seconds = 0;
    if (seconds > kSecMaxTimeout)
        SEC_LOG(WARN, "requested timeout %d (> normal max %d)", seconds, kSecMaxTimeout);
    s->timeout = seconds;

    int fd;
    {
        std::lock_guard lock(client.mutex);
        // Wraps 9999 to 1, so 0 is never an id's sequence once a request has been sent.
        client.seq = client.seq >= 9999 ? 1 : client.seq + 1;
        s->reqId =
            static_cast<int32_t>(makeRequestId(static_cast<uint32_t>(client.pid), client.seq));
        fd = client.sock;
    }
    SecReqHdr& h = s->req.hdr;
    h.reqType = static_cast<uint8_t>(type);
    std::memset(h.zero, 0, sizeof h.zero);
    h.reqId = static_cast<uint32_t>(s->reqId);
    h.clntPid = static_cast<uint32_t>(client.pid);
    h.maxSec = static_cast<uint32_t>(seconds);
    // The dump comes before the send, so a request that then fails is still logged.
    if (debugOrVerbose()) dumpRequest(reinterpret_cast<const uint8_t*>(&s->req), s->reqLen);

    // Connecting makes the server the socket's default peer, so send needs no address; ENOENT
    // means no socket at the path.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&client.server), sizeof client.server) != 0) {
        const int e = errno;
        SEC_LOG(EROR, "** failed to connect() to certd, errno %d\n", e);
        if (e == ENOENT)
            return failReply(s, SEC_ERR_INTERNAL, SEC_INT_NO_SERVICE, "srvr not running?!");
        return failReply(s, SEC_ERR_SYS, e, "connect to certd failed");
    }
    struct stat st {};
    // The identity recvReply compares against to notice a certd that was replaced mid-request;
    // when the stat fails the previous values stay.
    if (serverPresent(&st)) {
        std::lock_guard lock(client.mutex);
        client.srvrDev = st.st_dev;
        client.srvrIno = st.st_ino;
    }
    for (int attempt = 1;; ++attempt) {
        // Never block in send: a certd that stopped reading must not hang us.
        const ssize_t n = send(fd, &s->req, s->reqLen, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Only a whole datagram counts; a short send is reported as EMSGSIZE.
        if (n == s->reqLen) break;
        const int e = n < 0 ? errno : EMSGSIZE;
        // attempt < 10 allows 10 attempts in all; any other error fails at once.
        if (n < 0 && (e == EINTR || e == EAGAIN) && attempt < kSendTries) {
            SEC_LOG(WARN, "send() to certd got %s, will retry", e == EINTR ? "EINTR" : "EAGAIN");
            secClock().sleepMs(kSendRetryMs);
            continue;
        }
        SEC_LOG(EROR, "** failed to send() to certd, errno %d", e);
        return failReply(s, SEC_ERR_SYS, e, "send to certd failed");
    }
    if (debugOrVerbose()) SEC_LOG(GENR, "sent req, %d b", s->reqLen);
    return 0;
}

// Discards replied; the status or 1 is all the caller gets.
int recvSecRep(SecReqSlot* s) {
    bool replied;
    return recvReply(s, replied);
}
