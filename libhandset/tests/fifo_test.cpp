// Fifo records: bytes on the pipe, received blocks, time-outs, bad counts,
// full pipes, large records and many concurrent writers.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "evqrecord.h"
#include "fifo_internal.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string logLine(int severity, const std::string& text) {
    return std::to_string(severity) + " " + program_invocation_short_name + ": " + text;
}

size_t countLogLines(const std::string& line) {
    size_t n = 0;
    for (const auto& l : testkit::logLines()) n += l == line;
    return n;
}

std::vector<uint8_t> bytesOf(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), std::data(words), out.size());
    return out;
}

struct RecordPtr {
    EvqMsg* msg = nullptr;
    ~RecordPtr() { evqMsgFree(msg); }
};

// A writer to send to this path the moment the next pipe's mode is set,
// and what its send returned.
std::atomic<const char*> writerAt{nullptr};
int writerResult = -9;

// A file that the next pipe made is swapped for a link to, the moment it is
// made: what another user could do to a name in a directory of theirs.
std::atomic<const char*> swapTo{nullptr};

// How many of the next names a pipe is to be made under are found taken (a
// folder there, as if another user had guessed them), and those folders.
std::atomic<int> namesTaken{0};
std::vector<std::string> takenNames;

}  // namespace

extern "C" int mkfifo(const char* file, mode_t mode) {
    using Mkfifo = int (*)(const char*, mode_t);
    static const Mkfifo next = reinterpret_cast<Mkfifo>(dlsym(RTLD_NEXT, "mkfifo"));
    if (namesTaken > 0 && mkdir(file, 0755) == 0) {
        --namesTaken;
        takenNames.emplace_back(file);
    }
    const int result = next(file, mode);
    if (const char* target = swapTo.exchange(nullptr); target != nullptr && result == 0)
        if (unlink(file) != 0 || symlink(target, file) != 0) return -1;
    return result;
}

extern "C" int fchmod(int fd, mode_t mode) {
    using Fchmod = int (*)(int, mode_t);
    static const Fchmod next = reinterpret_cast<Fchmod>(dlsym(RTLD_NEXT, "fchmod"));
    const int result = next(fd, mode);
    if (const char* path = writerAt.exchange(nullptr)) {
        const int32_t word = 7;
        writerResult = fifoNameSend(path, 7, 1, &word);
    }
    return result;
}

namespace {

class FifoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        fd_ = fifoCreate(path_.c_str(), 0);
        ASSERT_GE(fd_, 0);
        handset::setFifoStallLimits({300ms, 300ms});
    }
    void TearDown() override {
        handset::setFifoStallLimits({});
        fifoClose(fd_);
        fifoDelete(path_.c_str());
    }

    // Everything waiting on the pipe, raw.
    std::vector<uint8_t> drain() {
        std::vector<uint8_t> out;
        uint8_t buf[65536];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
        return out;
    }
    void writeRaw(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Fills the pipe completely, leaving `room` bytes free.
    void fillPipe(size_t room = 0) {
        std::vector<uint8_t> filler(1 << 20, 0xee);
        while (write(fd_, filler.data(), filler.size()) > 0) {
        }
        while (write(fd_, filler.data(), 1) > 0) {
        }
        std::vector<uint8_t> sink(room);
        if (room) {
            ASSERT_EQ(read(fd_, sink.data(), room), static_cast<ssize_t>(room));
        }
    }

    std::string path_ = "/tmp/fifo_test_pipe";
    int fd_ = -1;
};

TEST_F(FifoTest, RecordsGoOnThePipeByteForByte) {
    const int32_t text[2] = {0x6c6c6568, 0x0000006f};  // "hello" in two words
    const std::vector<int32_t> big(1000, 0x01020304);
    ASSERT_EQ(fifoSend(fd_, 57, 0, nullptr), 0);
    ASSERT_EQ(fifoSend(fd_, -3, 2, text), 0);
    ASSERT_EQ(fifoNameSend(path_.c_str(), 0x7fffffff, 1000, big.data()), 0);

    std::vector<uint8_t> expected = bytesOf({57, 0, -3, 2, 0x6c6c6568, 0x6f, 0x7fffffff, 1000});
    auto payload = std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(big.data()),
                                        reinterpret_cast<const uint8_t*>(big.data() + big.size()));
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(drain(), expected);
}

TEST_F(FifoTest, ReceivedRecordIsAZeroedBlockWithATrailer) {
    ASSERT_EQ(fifoSend(fd_, 4, 0, nullptr), 0);
    ASSERT_EQ(fifoNameSend(path_.c_str(), 51, 2, "hello\0\0\0"), 0);

    RecordPtr empty, text;
    ASSERT_EQ(fifoRead(fd_, &empty.msg, 0), 0);
    ASSERT_NE(empty.msg, nullptr);
    EXPECT_EQ(empty.msg->id, 4);
    EXPECT_EQ(empty.msg->nwords, 0);
    EXPECT_EQ(reinterpret_cast<char*>(empty.msg)[8], 0);  // the 9th byte (ASan checks the size)

    ASSERT_EQ(fifoRead(fd_, &text.msg, 0), 0);
    EXPECT_EQ(text.msg->id, 51);
    EXPECT_EQ(text.msg->nwords, 2);
    const char* bytes = reinterpret_cast<const char*>(text.msg->data);
    EXPECT_EQ(std::string(bytes, 9), std::string("hello\0\0\0\0", 9));

    EvqMsg* none = reinterpret_cast<EvqMsg*>(0x1);
    EXPECT_EQ(fifoRead(fd_, &none, 0), -8);
    EXPECT_EQ(none, nullptr);
    evqMsgFree(nullptr);
}

TEST_F(FifoTest, EmptyPipeTimesOutByMode) {
    struct Case {
        int mode;
        timeval timeout;
        int result;
    };
    for (const Case& c : {Case{0, {0, 0}, -8}, Case{2, {0, 0}, -6}, Case{0, {0, 100000}, -8},
                          Case{7, {0, 100000}, -6}}) {
        SCOPED_TRACE(c.mode);
        RecordPtr r;
        auto start = Clock::now();
        EXPECT_EQ(fifoTimedRead(fd_, &r.msg, c.mode, &c.timeout), c.result);
        EXPECT_GE(Clock::now() - start, std::chrono::microseconds(c.timeout.tv_usec));
        EXPECT_EQ(r.msg, nullptr);
    }
}

TEST_F(FifoTest, ModeOneWaitsForTheWholeRecord) {
    std::thread writer([this] {
        std::this_thread::sleep_for(100ms);
        writeRaw(bytesOf({9, 1}));
        std::this_thread::sleep_for(400ms);  // longer than the polling modes' grace
        writeRaw(bytesOf({42}));
    });
    RecordPtr r;
    EXPECT_EQ(fifoRead(fd_, &r.msg, 1), 0);
    writer.join();
    ASSERT_NE(r.msg, nullptr);
    EXPECT_EQ(r.msg->data[0], 42);
}

// A polling reader that has a header waits for its payload instead of
// reading the payload later as a header.
TEST_F(FifoTest, LatePayloadIsStillPartOfItsRecord) {
    writeRaw(bytesOf({5, 2, 100}));
    std::thread writer([this] {
        std::this_thread::sleep_for(150ms);
        writeRaw(bytesOf({200}));
        writeRaw(bytesOf({6, 0}));
    });
    RecordPtr first, second;
    EXPECT_EQ(fifoRead(fd_, &first.msg, 0), 0);
    writer.join();
    ASSERT_NE(first.msg, nullptr);
    EXPECT_EQ(first.msg->id, 5);
    EXPECT_EQ(first.msg->data[0], 100);
    EXPECT_EQ(first.msg->data[1], 200);
    EXPECT_EQ(fifoRead(fd_, &second.msg, 0), 0);
    EXPECT_EQ(second.msg->id, 6);
}

TEST_F(FifoTest, RecordWhosePayloadNeverComesIsDroppedWithTheTimeOutResult) {
    for (int mode : {0, 3}) {
        writeRaw(bytesOf({5, 2, 100}));
        RecordPtr r;
        auto start = Clock::now();
        EXPECT_EQ(fifoRead(fd_, &r.msg, mode), mode == 0 ? -8 : -6);
        EXPECT_GE(Clock::now() - start, 300ms);
        EXPECT_EQ(r.msg, nullptr);
    }
}

TEST_F(FifoTest, BadWordCountsAllocateNothingAndTheNextBytesAreAHeader) {
    for (int32_t count : {-1, INT32_MIN, handset::kEvqMaxWords + 1, INT32_MAX}) {
        SCOPED_TRACE(count);
        writeRaw(bytesOf({1, count, 8, 0}));
        RecordPtr bad, next;
        EXPECT_EQ(fifoRead(fd_, &bad.msg, 0), -5);
        EXPECT_EQ(bad.msg, nullptr);
        EXPECT_TRUE(
            testkit::waitForLogLine(logLine(3, "read_que_agrc_error:" + std::to_string(count))));
        ASSERT_EQ(fifoRead(fd_, &next.msg, 0), 0);
        EXPECT_EQ(next.msg->id, 8);
    }
    // The sender refuses what no reader would take.
    const std::vector<int32_t> words(handset::kEvqMaxWords + 1);
    EXPECT_EQ(fifoSend(fd_, 1, -1, words.data()), -1);
    EXPECT_EQ(fifoSend(fd_, 1, handset::kEvqMaxWords + 1, words.data()), -1);
    EXPECT_EQ(fifoSend(fd_, 1, 1, nullptr), -1);
    EXPECT_TRUE(drain().empty());
}

TEST_F(FifoTest, LargestRecordCrossesWhole) {
    std::vector<int32_t> words(handset::kEvqMaxWords);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int32_t>(i * 2654435761u);
    int sent = -100;
    std::thread writer([&] { sent = fifoNameSend(path_.c_str(), 77, words.size(), words.data()); });
    RecordPtr r;
    EXPECT_EQ(fifoRead(fd_, &r.msg, 1), 0);
    writer.join();
    EXPECT_EQ(sent, 0);
    ASSERT_NE(r.msg, nullptr);
    ASSERT_EQ(r.msg->nwords, handset::kEvqMaxWords);
    EXPECT_EQ(std::memcmp(r.msg->data, words.data(), words.size() * 4), 0);
}

TEST_F(FifoTest, FullPipeRefusesTheRecordThreeTimes) {
    fillPipe();
    const int32_t word = 1;
    EXPECT_EQ(fifoSend(fd_, 1, 1, &word), -2);
    const std::string err = logLine(3, "fifoSend err: -1 Resource temporarily unavailable");
    EXPECT_TRUE(testkit::waitUntil([&] { return countLogLines(err) == 1; }));
    EXPECT_EQ(fifoNameSend(path_.c_str(), 1, 1, &word), -2);
    EXPECT_TRUE(testkit::waitUntil([&] { return countLogLines(err) == 4; }));
}

// A record above the pipe's atomic size that was started is finished once the
// reader makes room, never resent from the start.
TEST_F(FifoTest, StartedLargeRecordIsFinishedNotResent) {
    fillPipe(8192);
    std::vector<int32_t> words(4096, 0x5a5a5a5a);
    int sent = -100;
    std::thread writer([&] { sent = fifoNameSend(path_.c_str(), 3, words.size(), words.data()); });
    std::this_thread::sleep_for(50ms);
    std::vector<uint8_t> got;
    auto deadline = Clock::now() + 5s;
    const size_t total = 65536 - 8192 + 8 + 4 * words.size();
    while (got.size() < total && Clock::now() < deadline) {
        auto more = drain();
        got.insert(got.end(), more.begin(), more.end());
    }
    writer.join();
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(got.size(), total);
    std::vector<uint8_t> record = bytesOf({3, 4096});
    record.resize(8 + 4 * words.size(), 0x5a);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), got.end() - record.size()));
}

TEST_F(FifoTest, StalledLargeRecordGivesUpOnceWithoutResending) {
    fillPipe(8192);
    std::vector<int32_t> words(4096, 7);
    auto start = Clock::now();
    EXPECT_EQ(fifoNameSend(path_.c_str(), 3, words.size(), words.data()), -2);
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_TRUE(
        testkit::waitForLogLine(logLine(3, "fifoSend err: 8192 Resource temporarily unavailable")));
    EXPECT_EQ(countLogLines(logLine(3, "fifoSend err: 8192 Resource temporarily unavailable")), 1u);
}

// A writer stalled on one pipe holds up no thread that sends to another.
TEST_F(FifoTest, StalledPipeDelaysNoOtherPipe) {
    handset::setFifoStallLimits({20s, 300ms});
    fillPipe(8192);
    std::vector<int32_t> words(4096, 7);
    std::atomic<int> sent{-100};
    std::thread writer([&] { sent = fifoNameSend(path_.c_str(), 3, words.size(), words.data()); });
    ASSERT_TRUE(testkit::waitUntil([&] {  // the pipe is full: the record is under way
        int queued = 0;
        return ioctl(fd_, FIONREAD, &queued) == 0 && queued == 65536;
    }));

    const std::string other = "/tmp/fifo_test_other";
    const int otherFd = fifoCreate(other.c_str(), 0);
    ASSERT_GE(otherFd, 0);
    const int32_t word = 9;
    EXPECT_EQ(fifoNameSend(other.c_str(), 4, 1, &word), 0);
    EXPECT_EQ(sent, -100);  // the stalled record is still under way
    RecordPtr r;
    EXPECT_EQ(fifoRead(otherFd, &r.msg, 0), 0);
    fifoClose(otherFd);
    fifoDelete(other.c_str());

    while (sent == -100) drain();
    writer.join();
    EXPECT_EQ(sent, 0);
}

TEST_F(FifoTest, NameSendNeverCreatesThePipe) {
    const int32_t word = 1;
    EXPECT_EQ(fifoNameSend("/tmp/no_such_pipe", 1, 1, &word), -1);
    EXPECT_TRUE(testkit::waitForLogLine(
        logLine(3, "open \"/tmp/no_such_pipe\" err:No such file or directory")));
    EXPECT_NE(access("/tmp/no_such_pipe", F_OK), 0);
}

TEST_F(FifoTest, CreateReplacesThePipeWithAnEmptyOneOpenToAll) {
    const int32_t word = 1;
    ASSERT_EQ(fifoSend(fd_, 1, 1, &word), 0);
    const mode_t previous = umask(022);
    int fd = fifoCreate(path_.c_str(), 0);
    EXPECT_EQ(umask(previous), 022);  // the process's mask is left alone
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    RecordPtr r;
    EXPECT_EQ(fifoRead(fd, &r.msg, 0), -8);
    const int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(flags & O_NONBLOCK);
    fifoClose(fd);

    EXPECT_EQ(fifoCreate(nullptr, 0), -1);
    EXPECT_EQ(fifoCreate("", 0), -1);
}

// The pipe is set up through its descriptor: a link found at the name it was
// made under is not followed, and the file it leads to keeps its mode.
TEST_F(FifoTest, CreateActsOnThePipeItMadeNotOnALinkInItsPlace) {
    const std::string path = "/tmp/fifo_test_swapped", target = "/tmp/fifo_test_target";
    unlink(path.c_str());
    unlink(target.c_str());
    const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    close(file);
    swapTo = target.c_str();
    const int fd = fifoCreate(path.c_str(), 0);
    EXPECT_EQ(swapTo.load(), nullptr) << "no pipe was made";
    EXPECT_EQ(fd, -1);
    if (fd >= 0) fifoClose(fd);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(lstat(path.c_str(), &st), -1);  // nothing took the name
    unlink(path.c_str());
    unlink(target.c_str());
}

// Another user's folder at a name the reader's pipe could be made under
// keeps no reader from starting: the names are not the ones anybody can
// foresee (this thread's id), one taken all the same is passed over, and
// nothing of the other user's is removed.
TEST_F(FifoTest, CreatePassesOverNamesTakenBeforeIt) {
    const std::string path = "/tmp/fifo_test_reader";
    const std::string foreseen = path + ".new" + std::to_string(gettid());
    ASSERT_EQ(testkit::asOtherUser([&] { return mkdir(foreseen.c_str(), 0755) == 0 ? 0 : 1; }), 0);
    struct stat st {};
    for (int taken : {3, 100}) {
        SCOPED_TRACE(taken);
        unlink(path.c_str());
        takenNames.clear();
        namesTaken = taken;
        const int fd = fifoCreate(path.c_str(), 0);
        const int err = errno;
        namesTaken = 0;
        if (taken == 3) {
            ASSERT_GE(fd, 0);
            fifoClose(fd);
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0666u);
            EXPECT_EQ(takenNames.size(), 3u);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(err, EEXIST);
            EXPECT_NE(lstat(path.c_str(), &st), 0);
            EXPECT_LT(takenNames.size(), 100u);  // a bounded number of tries
        }
        for (const auto& name : takenNames) {
            EXPECT_EQ(name.rfind(path + ".", 0), 0u) << name;
            EXPECT_EQ(rmdir(name.c_str()), 0) << name;  // left as it was
        }
    }
    EXPECT_EQ(lstat(foreseen.c_str(), &st), 0);
    EXPECT_EQ(rmdir(foreseen.c_str()), 0);
    unlink(path.c_str());
}

// A send by name goes only into a pipe: a file or a link another user left at
// a pipe's name before its maker came up is neither written nor followed.
TEST_F(FifoTest, SendByNameOnlyIntoAPipe) {
    const std::string name = "/tmp/fifo_test_not_a_pipe", target = "/tmp/fifo_test_kept";
    const int32_t word = 7;
    for (bool link : {false, true}) {
        unlink(name.c_str());
        unlink(target.c_str());
        const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        close(file);
        ASSERT_EQ(
            link ? symlink(target.c_str(), name.c_str()) : rename(target.c_str(), name.c_str()), 0);
        EXPECT_EQ(fifoNameSend(name.c_str(), 7, 1, &word), -1) << link;
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << link;
    }
    unlink(name.c_str());
    unlink(target.c_str());
}

// While a daemon is away anyone may make a pipe at its name in /tmp: root
// sends only into root's pipe or the sender's own, and another user's pipe
// reads nothing.  Unprivileged senders still reach root's pipe.
TEST_F(FifoTest, SendByNameOnlyIntoAPipeOfRootOrTheSender) {
    struct Case {
        const char* what;
        bool otherOwnsThePipe, otherSends, delivered;
    };
    const Case cases[] = {
        {"root into another user's pipe", true, false, false},
        {"root into root's pipe", false, false, true},
        {"a user into the user's own pipe", true, true, true},
        {"a user into root's pipe", false, true, true},
    };
    const char* name = "/tmp/fifo_test_whose_pipe";
    const int32_t word = 7;
    auto send = [&] { return fifoNameSend(name, 9, 1, &word) == 0 ? 0 : 1; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(name);
        auto make = [&] {
            const mode_t mode = c.otherOwnsThePipe ? 0600 : 0666;  // whatever the mask
            return mkfifo(name, mode) == 0 && chmod(name, mode) == 0 ? 0 : 1;
        };
        ASSERT_EQ(c.otherOwnsThePipe ? testkit::asOtherUser(make) : make(), 0);
        // Held open so that a record sent is kept for reading.
        const int reader = open(name, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const int sent = c.otherSends ? testkit::asOtherUser(send) : send();
        EXPECT_EQ(sent, c.delivered ? 0 : 1);
        uint8_t got[64];
        const ssize_t n = read(reader, got, sizeof got);
        close(reader);
        if (c.delivered) {
            EXPECT_EQ(std::vector<uint8_t>(got, got + std::max<ssize_t>(n, 0)), bytesOf({9, 1, 7}));
        } else {
            EXPECT_LE(n, 0);
            EXPECT_TRUE(testkit::waitForLogLine(
                logLine(3, "open \"/tmp/fifo_test_whose_pipe\" err:a pipe of uid 65534")));
        }
    }
    unlink(name);
}

// Where hard links are not protected, another user can give root's pipe of
// one reader a second name at another reader's while that one is away:
// records for either name would reach the wrong reader.  A pipe of more
// than one name is refused under each; alone again, it is taken.
TEST_F(FifoTest, SendByNameRefusesAPipeOfTwoNames) {
    const std::string second = "/tmp/fifo_test_second_name";
    unlink(second.c_str());
    ASSERT_EQ(link(path_.c_str(), second.c_str()), 0);
    const int32_t word = 7;
    for (const std::string& name : {second, path_}) {
        EXPECT_EQ(fifoNameSend(name.c_str(), 9, 1, &word), -1) << name;
        EXPECT_TRUE(
            testkit::waitForLogLine(logLine(3, "open \"" + name + "\" err:a pipe of 2 names")));
    }
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(unlink(second.c_str()), 0);
    EXPECT_EQ(fifoNameSend(path_.c_str(), 9, 1, &word), 0);
    EXPECT_EQ(drain(), bytesOf({9, 1, 7}));
}

// A writer that comes in while the pipe is made (when its mode is set, before
// it takes its name) either finds no pipe yet or finds it open, its record
// kept; never one that nobody holds open, which drops the record with the
// writer's close.
TEST_F(FifoTest, AWriterFindsThePipeOnlyOnceItIsOpen) {
    const std::string path = "/tmp/fifo_test_appearing";
    unlink(path.c_str());
    writerAt = path.c_str();
    const int fd = fifoCreate(path.c_str(), 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writerAt.load(), nullptr) << "no writer came in while the pipe was made";
    RecordPtr r;
    const int read = fifoRead(fd, &r.msg, 0);
    if (writerResult == 0)
        EXPECT_EQ(read, 0) << "the writer found the pipe, and its record was lost";
    else
        EXPECT_EQ(writerResult, -1);  // the name was not there yet
    fifoClose(fd);
    unlink(path.c_str());
}

// Writer processes, each with four threads, send records of many sizes (some
// above the pipe's atomic size) at once, two threads by name and two on one
// descriptor they share; every record arrives whole.
TEST_F(FifoTest, ConcurrentWritersNeverInterleave) {
    handset::setFifoStallLimits({});
    constexpr int kWriters = 6, kThreads = 4, kRecords = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int shared = open(path_.c_str(), O_RDWR | O_NONBLOCK);
            if (shared < 0) _exit(1);
            auto run = [&](int t) {
                std::vector<int32_t> words(3000);
                for (int seq = 0; seq < kRecords; ++seq) {
                    int n = (seq * 397 + t * 11) % 3000;  // 0 to 11,996 bytes of payload
                    std::fill(words.begin(), words.begin() + n, (w * kThreads + t) << 16 | seq);
                    const int id = w * kThreads + t;
                    int rc;
                    while ((rc = t < 2 ? fifoNameSend(path_.c_str(), id, n, words.data())
                                       : fifoSend(shared, id, n, words.data())) == -2)
                        usleep(1000);
                    if (rc != 0) _exit(1);
                }
            };
            std::vector<std::thread> others;
            for (int t = 1; t < kThreads; ++t) others.emplace_back(run, t);
            run(0);
            for (std::thread& t : others) t.join();
            _exit(0);
        }
        children.push_back(pid);
    }
    std::map<int, int> nextSeq;
    int bad = 0;
    for (int i = 0; i < kWriters * kThreads * kRecords; ++i) {
        RecordPtr r;
        timeval fiveSeconds{5, 0};
        ASSERT_EQ(fifoTimedRead(fd_, &r.msg, 0, &fiveSeconds), 0) << "record " << i;
        const int sender = r.msg->id;
        const int seq = nextSeq[sender]++;
        ASSERT_EQ(r.msg->nwords, ((seq * 397 + (sender % kThreads) * 11) % 3000));
        for (int k = 0; k < r.msg->nwords; ++k) bad += r.msg->data[k] != (sender << 16 | seq);
    }
    EXPECT_EQ(bad, 0);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(drain().empty());
}

}  // namespace
