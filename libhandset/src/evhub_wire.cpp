// The event hub's wire: connecting, the registration handshake, receiving a
// record from the hub's socket, and posting an event to the hub's pipe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "evhub_internal.h"
#include "evqrecord.h"
#include "handset/cxx/io.h"
#include "handset/cxx/peer.h"

namespace handset::evhub {
namespace {

constexpr int kRegAttempts = 11;
constexpr unsigned kFirstPause = 1;
constexpr unsigned kLongestPause = 100;

void realSleep(unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::atomic<SleepFn> gSleep{realSleep};

constexpr std::chrono::milliseconds kConnectWait{2000};
constexpr std::chrono::milliseconds kConnectRetryPause{20};
constexpr std::chrono::milliseconds kAnswerWait{5000};
std::atomic<int64_t> gConnectWaitMs{kConnectWait.count()};
std::atomic<int64_t> gAnswerWaitMs{kAnswerWait.count()};

// Reads exactly n bytes: 1 when complete, 0 at end of connection, -1 on error.
int readFull(int fd, void* to, std::size_t n) {
    const int got = handset::cxx::readFull(fd, to, n);
    if (got < 0) {
        int err = errno;
        printf("read data error: %s %d\n", strerror(err), err);
        fflush(stdout);
    }
    return got;
}

// A connected stream socket to the hub, or -1 with errno set.
int openHubSocket() {
    // Anyone may bind the hub's name while the hub is away: a socket there
    // that is neither root's nor this process's user's is no hub, as if none
    // listened (a connect to it could also hang on its full backlog).  In the
    // sticky /var/tmp nobody else can put another at the name after this.
    struct stat st {};
    if (lstat(EVHUB_SOCKET_PATH, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != geteuid())) {
        errno = ECONNREFUSED;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    static_assert(sizeof(EVHUB_SOCKET_PATH) <= sizeof(addr.sun_path));
    memcpy(addr.sun_path, EVHUB_SOCKET_PATH, sizeof(EVHUB_SOCKET_PATH));
    // A hub whose backlog stays full (another user holding connections it
    // cannot accept) would keep a blocking connect, and the subscriber's
    // start-up behind it, for as long as that user likes.  A local socket
    // tells nothing by poll when room comes: the connect is tried again
    // until the wait is over, then it fails as if nothing listened.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gConnectWaitMs.load());
    while (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        if (err == EAGAIN && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kConnectRetryPause);
            continue;
        }
        close(fd);
        errno = err == EAGAIN ? ECONNREFUSED : err;
        return -1;
    }
    // The receive thread reads whole records, waiting for them.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    // And the listener itself must be root or this process's user.
    const long uid = handset::cxx::peerUid(fd);
    if (uid != 0 && uid != static_cast<long>(geteuid())) {
        close(fd);
        errno = ECONNREFUSED;
        return -1;
    }
    return fd;
}

bool isRegistrationAck(const EvqMsg* msg) {
    return msg->id == EVHUB_EVENT_CONFIG_MGR && msg->nwords == EVHUB_REG_ACK_WORDS &&
           memcmp(msg->data, EVHUB_REG_ACK, EVHUB_REG_ACK_LEN) == 0;
}

// True once fd has something to read within the answer wait.  A connection
// that got into the hub's backlog while the hub could not accept it (out of
// descriptors) is never answered: it is waited for a while only, as the
// connect was.
bool answerComes(int fd) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gAnswerWaitMs.load());
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready != -1 || errno != EINTR) return ready == 1;
    }
}

// Sends the registration text and waits for the hub's answer, with the
// back-off between attempts.  0 registered, -1 not, kUnanswered when the hub
// never answered.
constexpr int kUnanswered = 1;
int registerWithHub(int fd) {
    unsigned pause = kFirstPause;
    for (int attempt = 0; attempt < kRegAttempts; ++attempt) {
        ssize_t sent = send(fd, EVHUB_REG, EVHUB_REG_LEN, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent != EVHUB_REG_LEN) {
            syslog(LOG_ERR, "Evhub_Reg_Msg Send err: %s\n",
                   sent < 0 ? strerror(errno) : "short write");
            continue;
        }
        if (!answerComes(fd)) return kUnanswered;
        EvqMsg* msg = nullptr;
        // A failed receive leaves the stream at an unknown point: nothing
        // after it could be trusted as an answer.
        if (recvRecord(fd, &msg) != 0) return -1;
        if (isRegistrationAck(msg)) {
            evqMsgFree(msg);
            syslog(LOG_INFO, "recv_reg_ack\n");
            return 0;
        }
        syslog(LOG_INFO, "recv event[%d:%d]\n", msg->id, msg->nwords);
        evqMsgFree(msg);
        gSleep.load()(pause);
        pause *= 2;
        if (pause > kLongestPause) pause = kFirstPause;
    }
    return -1;
}

}  // namespace

SleepFn setSleepFunction(SleepFn fn) noexcept {
    return gSleep.exchange(fn ? fn : realSleep);
}

std::chrono::milliseconds setConnectWait(std::chrono::milliseconds wait) noexcept {
    return std::chrono::milliseconds(
        gConnectWaitMs.exchange(wait.count() > 0 ? wait.count() : kConnectWait.count()));
}

std::chrono::milliseconds setAnswerWait(std::chrono::milliseconds wait) noexcept {
    return std::chrono::milliseconds(
        gAnswerWaitMs.exchange(wait.count() > 0 ? wait.count() : kAnswerWait.count()));
}

int recvRecord(int fd, EvqMsg** msg) noexcept {
    *msg = nullptr;
    int32_t header[2];
    // End of connection, a receive error and a bad count all end the
    // connection for the caller: one code, -2.
    if (readFull(fd, header, sizeof(header)) <= 0) return -2;
    if (!evqWordCountValid(header[1])) {
        syslog(LOG_ERR, "read_que_agrc_error:%d\n", header[1]);
        return -2;
    }
    EvqMsg* record = evqAllocRecord(header[0], header[1]);
    if (record == nullptr) return -1;
    if (readFull(fd, record->data, 4 * static_cast<std::size_t>(header[1])) <= 0) {
        evqMsgFree(record);
        return -2;
    }
    *msg = record;
    return 0;
}

}  // namespace handset::evhub

using namespace handset::evhub;

extern "C" int connectsock(void) {
    int fd = openHubSocket();
    if (fd < 0) {
        int err = errno;
        syslog(LOG_ERR, "can't connect to %s\n", EVHUB_SOCKET_PATH);
        return err;
    }
    socketFd().store(fd);
    return 0;
}

extern "C" int connectsockwack(void) {
    int fd = openHubSocket();
    if (fd < 0) {
        int err = errno;
        syslog(LOG_ERR, "can't connect to with Ack%s\n", EVHUB_SOCKET_PATH);
        return err;
    }
    const int registered = registerWithHub(fd);
    if (registered != 0) {
        close(fd);
        socketFd().store(-1);
        if (registered != kUnanswered) return -1;
        // A hub that takes no one in is as good as none.
        syslog(LOG_ERR, "can't connect to with Ack%s\n", EVHUB_SOCKET_PATH);
        return ETIMEDOUT;
    }
    socketFd().store(fd);
    return 0;
}

extern "C" int msgRecv(EvqMsg** msg) {
    if (msg == nullptr) return -1;
    return recvRecord(socketFd().load(), msg);
}

extern "C" int sendEventToEvhub(int eventClass, int nwords, const int32_t* words, int initReport) {
    if ((eventClass & EVHUB_EVENT_ALL) == 0) return -3;
    // One word more than the caller's goes out; the hub's reader refuses a
    // record above the word limit, so such a post could only fill its pipe.
    if (nwords < 0 || nwords >= handset::kEvqMaxWords || (nwords > 0 && words == nullptr))
        return -1;
    std::vector<int32_t> record;
    try {
        record.resize(static_cast<std::size_t>(nwords) + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::copy_n(words, nwords, record.begin());
    record.back() = std::clamp(initReport, 0, 1);
    return fifoNameSend(EVHUB_QUEUE_PATH, eventClass, nwords + 1, record.data());
}
