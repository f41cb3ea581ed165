// Fifo records on named pipes: the writers' lock-write-unlock and the
// reader's two-phase (header, then payload) receive loop.
#include "handset/fifo.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "evqrecord.h"
#include "fifo_internal.h"
#include "handset/cxx/fifo_make.h"

namespace handset {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<int64_t> gWriterStallMs{FifoStallLimits{}.writer.count()};
std::atomic<int64_t> gReaderStallMs{FifoStallLimits{}.reader.count()};

// Threads that share one descriptor share its open file description and so
// its lock (below): a second thread's request is granted at once and its
// unlock releases the first thread's lock, letting a record land in the middle
// of one above PIPE_BUF.  They take turns on the descriptor first, without a
// system call.  Turns are striped by descriptor number: two descriptors in one
// stripe only wait for each other.
class DescriptorTurn {
  public:
    explicit DescriptorTurn(int fd) : mutex_(stripes()[static_cast<unsigned>(fd) % kStripes]) {
        mutex_.lock();
    }
    ~DescriptorTurn() { mutex_.unlock(); }
    DescriptorTurn(const DescriptorTurn&) = delete;
    DescriptorTurn& operator=(const DescriptorTurn&) = delete;

  private:
    static constexpr unsigned kStripes = 64;
    static std::mutex* stripes() {
        static std::mutex m[kStripes];
        return m;
    }
    std::mutex& mutex_;
};

const char* errText(int err) {
    const char* text = strerrordesc_np(err);
    return text ? text : "Unknown error";
}

// The whole-pipe write lock that keeps concurrent writers' records apart.  It
// is an open-file-description lock: it belongs to the descriptor's open, not
// to the process, so the kernel keeps apart threads with opens of their own
// and closing another descriptor of the pipe does not release it (a
// process's record locks all go with any close).  It conflicts with the
// record locks of writers that take those.
class PipeWriteLock {
  public:
    explicit PipeWriteLock(int fd) : fd_(fd) { request(F_WRLCK); }
    ~PipeWriteLock() { request(F_UNLCK); }
    PipeWriteLock(const PipeWriteLock&) = delete;
    PipeWriteLock& operator=(const PipeWriteLock&) = delete;

  private:
    void request(short type) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        lock.l_pid = 0;
        while (fcntl(fd_, F_OFD_SETLKW, &lock) < 0 && errno == EINTR) {
        }
    }
    int fd_;
};

void reportWriteError(long written, int err) {
    fprintf(stderr, "write msg error: %s\n", errText(err));
    syslog(LOG_ERR, "fifoSend err: %ld %s\n", written, errText(err));
}

struct SendOutcome {
    int result;
    bool started;  // part of the record is on the pipe: never send it again from the start
};

// Writes one assembled record.  A record the kernel takes only in part is
// finished (waiting for room, bounded) rather than left torn on the pipe.
SendOutcome writeRecord(int fd, const std::byte* buf, size_t len) {
    ssize_t n = write(fd, buf, len);
    if (n == static_cast<ssize_t>(len)) return {0, false};
    if (n <= 0) {
        reportWriteError(n, n < 0 ? errno : EAGAIN);
        return {-2, false};
    }
    size_t done = static_cast<size_t>(n);
    const milliseconds stall{gWriterStallMs.load()};
    auto lastProgress = Clock::now();
    int err = EAGAIN;
    while (done < len) {
        auto left = std::chrono::ceil<milliseconds>(lastProgress + stall - Clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLOUT, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            err = errno;
            break;
        }
        if (ready <= 0) continue;
        n = write(fd, buf + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (done == len) return {0, true};
    reportWriteError(static_cast<long>(done), err);
    return {-2, true};
}

// `shared`: other threads may send on the same descriptor.
SendOutcome sendRecord(int fd, int id, int nwords, const void* words, bool shared) {
    // A count the reader refuses would have its payload read as headers.
    if (!evqWordCountValid(nwords) || (nwords > 0 && !words)) return {-1, false};
    const size_t len = evqRecordBytes(nwords);

    alignas(EvqMsg) std::byte small[PIPE_BUF];
    std::unique_ptr<std::byte[]> large;
    std::byte* buf = small;
    if (len > sizeof small) {
        large.reset(new (std::nothrow) std::byte[len]);
        if (!large) {
            reportWriteError(0, ENOMEM);
            return {-2, false};
        }
        buf = large.get();
    }
    const int32_t header[2] = {id, nwords};
    memcpy(buf, header, sizeof header);
    if (nwords > 0) memcpy(buf + sizeof header, words, len - sizeof header);

    std::optional<DescriptorTurn> turn;
    if (shared) turn.emplace(fd);
    PipeWriteLock lock(fd);
    return writeRecord(fd, buf, len);
}

void sleepUsec(long usec) {
    timespec left{usec / 1000000, (usec % 1000000) * 1000};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

struct FreeRecord {
    void operator()(EvqMsg* msg) const { std::free(msg); }
};

timespec toTimespec(Clock::duration d) {
    if (d.count() < 0) d = Clock::duration::zero();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return timespec{static_cast<time_t>(secs.count()), static_cast<long>(nsecs.count())};
}

int receiveRecord(int fd, EvqMsg** out, int mode, const timeval* timeout) {
    const bool waitForever = mode == 1;
    const int timeoutResult = mode == 0 ? -8 : -6;
    Clock::duration perWait{};
    if (timeout && timeout->tv_sec >= 0 && timeout->tv_usec >= 0)
        perWait =
            std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
    const milliseconds grace{gReaderStallMs.load()};

    int32_t header[2] = {0, 0};
    std::unique_ptr<EvqMsg, FreeRecord> record;
    std::byte* dst = reinterpret_cast<std::byte*>(header);
    size_t want = sizeof header;
    size_t got = 0;
    bool inPayload = false;
    bool discard = false;  // no memory for the payload: read it off the pipe all the same
    std::byte scratch[512];

    // Once a byte of a record is taken, the rest must be taken too, or the
    // next read would start in the middle of it: wait for it at least `grace`
    // since the last byte came, even in the polling modes.
    bool started = false;
    bool stamped = false;  // lastProgress is the time of the latest bytes
    Clock::time_point lastProgress;

    for (;;) {
        // Read first and wait only when nothing is there: a record already on
        // the pipe costs its two reads and nothing more.
        ssize_t n = discard ? read(fd, scratch, std::min(sizeof scratch, want - got))
                            : read(fd, dst + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLIN, 0};
            int ready;
            if (waitForever) {
                ready = ppoll(&pfd, 1, nullptr, nullptr);
            } else {
                Clock::duration wait = perWait;
                if (started) {
                    // Stamped when the pipe first runs dry after bytes came,
                    // so a record read without a wait reads no clock.
                    const auto now = Clock::now();
                    if (!stamped) lastProgress = now;
                    stamped = true;
                    wait = std::max(wait, lastProgress + grace - now);
                }
                timespec ts = toTimespec(wait);
                ready = ppoll(&pfd, 1, &ts, nullptr);
            }
            if (ready < 0) {
                if (errno == EINTR && started) continue;
                syslog(LOG_ERR, "fifoRead select Error code: %d\n", errno);
                return -1;
            }
            if (ready == 0) return timeoutResult;  // a started record is dropped with it
            continue;
        }
        if (n <= 0) {
            fprintf(stderr, "read data error: %s\n", errText(n < 0 ? errno : EIO));
            return -6;
        }
        got += static_cast<size_t>(n);
        started = true;
        stamped = false;
        if (got < want) continue;

        if (!inPayload) {
            const int32_t id = header[0];
            const int32_t nwords = header[1];
            if (!evqWordCountValid(nwords)) {
                syslog(LOG_ERR, "read_que_agrc_error:%d\n", nwords);
                return -5;
            }
            record.reset(evqAllocRecord(id, nwords));
            if (!record) {
                fprintf(stderr, "read data error: %s\n", errText(ENOMEM));
                if (nwords == 0) return -6;
                discard = true;
            }
            if (nwords == 0) break;
            inPayload = true;
            dst = reinterpret_cast<std::byte*>(record ? record->data : nullptr);
            want = 4 * static_cast<size_t>(nwords);
            got = 0;
            continue;
        }
        if (discard) return -6;
        break;
    }
    *out = record.release();
    return 0;
}

}  // namespace

void setFifoStallLimits(FifoStallLimits limits) {
    gWriterStallMs = limits.writer.count();
    gReaderStallMs = limits.reader.count();
}

}  // namespace handset

using namespace handset;

extern "C" int fifoCreate(const char* path, int /*ignored*/) {
    if (!path || !*path) {
        fprintf(stderr, "name error: %s\n", errText(EINVAL));
        return -1;
    }
    // The mode is set explicitly rather than by clearing the process's mask:
    // writers outside the system need write access, nothing else should change.
    cxx::FifoStep failed = cxx::FifoStep::none;
    const int fd = cxx::makeFifo(path, 0666, &failed);
    if (fd < 0)
        fprintf(stderr, "%s error: %s\n", failed == cxx::FifoStep::open ? "open" : "mkfifo",
                errText(errno));
    return fd;
}

extern "C" int fifoSend(int fd, int id, int nwords, const void* words) {
    return sendRecord(fd, id, nwords, words, true).result;
}

extern "C" int fifoNameSend(const char* path, int id, int nwords, const void* words) {
    // The names lie in the shared /tmp and /var/tmp: only a pipe there is
    // written to, never a file or what a link leads to.
    int fd = path ? open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW) : -1;
    if (fd < 0) {
        syslog(LOG_ERR, "open \"%s\" err:%s\n", path ? path : "", errText(path ? errno : EFAULT));
        return -1;
    }
    // Anyone may make a pipe at a reader's name while the reader is away:
    // only root's pipe or the sender's own is taken for the reader's, and
    // only under its one name (where hard links are not protected, another
    // user can give root's pipe of one reader a second name at another's).
    struct stat st {};
    char whose[48];
    const char* refused = nullptr;
    if (fstat(fd, &st) != 0) {
        refused = errText(errno);
    } else if (!S_ISFIFO(st.st_mode)) {
        refused = "not a pipe";
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        snprintf(whose, sizeof whose, "a pipe of uid %u", static_cast<unsigned>(st.st_uid));
        refused = whose;
    } else if (st.st_nlink > 1) {
        snprintf(whose, sizeof whose, "a pipe of %lu names",
                 static_cast<unsigned long>(st.st_nlink));
        refused = whose;
    }
    if (refused) {
        syslog(LOG_ERR, "open \"%s\" err:%s\n", path, refused);
        close(fd);
        return -1;
    }
    constexpr int kAttempts = 3;
    int result = -2;
    for (int attempt = 1;; ++attempt) {
        // The descriptor is this call's own: its open needs no turn.
        SendOutcome outcome = sendRecord(fd, id, nwords, words, false);
        result = outcome.result;
        if (result != -2 || outcome.started || attempt == kAttempts) break;
        sleepUsec(2500);
    }
    if (close(fd) < 0) {
        syslog(LOG_ERR, "close[%d] err:%s\n", fd, errText(errno));
        return -1;
    }
    return result;
}

extern "C" int fifoTimedRead(int fd, EvqMsg** msg, int mode, const struct timeval* timeout) {
    if (!msg) return -1;
    *msg = nullptr;
    return receiveRecord(fd, msg, mode, timeout);
}

extern "C" int fifoRead(int fd, EvqMsg** msg, int mode) {
    const timeval zero{0, 0};
    return fifoTimedRead(fd, msg, mode, &zero);
}

extern "C" void evqMsgFree(EvqMsg* msg) {
    std::free(msg);
}

extern "C" int fifoClose(int fd) {
    return close(fd);
}

extern "C" int fifoDelete(const char* path) {
    return unlink(path);
}
