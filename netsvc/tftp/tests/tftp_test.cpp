// The tftp tool in-process against a scripted server on loopback: its
// arguments, the lock-step transfer, misbehaving servers, a full disk, a
// short write and a failed fsync or close, and a silent server in virtual
// time.
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qipc/qipc.h"
#include "script_server.h"
#include "testkit.h"
#include "tftp.h"

namespace {

namespace fs = std::filesystem;
using namespace tftptest;

// Waits last a tenth of their length, so a 4 s time-out takes 0.4 s.
class ShortTime : public tftp::Io {
  public:
    int timeouts = 0;
    // Shrinks each wait to a tenth of its length, then scales the time left back up by ten so the
    // tool still sees its own clock. For example, 4 s becomes 400000 µs; if 150000 µs remain, the
    // tool is handed back {1, 500000}.
    int waitReadable(int fd, timeval* t) override {
        long left = (t->tv_sec * 1000000L + t->tv_usec) / 10;
        timeval scaled{left / 1000000L, left % 1000000L};
        const int ready = Io::waitReadable(fd, &scaled);
        left = (scaled.tv_sec * 1000000L + scaled.tv_usec) * 10;
        *t = {left / 1000000L, left % 1000000L};
        // A zero from select means nothing arrived in the wait, so each such return counts as one
        // time-out.
        if (ready == 0) ++timeouts;
        return ready;
    }
};

// One run of the tool: its exit status and everything it printed on stdout and stderr.
struct Outcome {
    int status;
    std::string out, err;
};

// Puts "tftp" in front as argv[0] and builds a null-terminated argv that points into the strings
// of `args`. `args` is held by value, so these pointers stay valid for the whole call.
Outcome runTftp(tftp::Io& io, std::vector<std::string> args) {
    args.insert(args.begin(), "tftp");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = tftp::tftpMain(static_cast<int>(args.size()), argv.data(), io);
    // printf buffers stdout, so both streams are flushed before the capture ends; otherwise text
    // still in the buffer would be missing from the Outcome.
    fflush(stdout);
    fflush(stderr);
    Outcome run{status, testing::internal::GetCapturedStdout(),
                testing::internal::GetCapturedStderr()};
    return run;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::trunc) << content;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Nothing of a transfer is left beside its destination.
bool nothingStaged(const std::string& dir = "/tmp") {
    // Looks for the ".tftp." prefix that stageBeside gives each staged file, so any leftover
    // staged file, whatever its pid or random part, counts.
    for (const auto& e : fs::directory_iterator(dir))
        if (contains(e.path().filename().string(), ".tftp.")) return false;
    return true;
}

class TftpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests mount, chown and chmod under /tmp, so they run only inside the sandbox.
        ASSERT_TRUE(testkit::inSandbox());
        fs::remove(dst);  // a failed transfer leaves what an earlier one stored
    }
    // gtest builds a new fixture for each test, so `timeouts` starts at zero in every test.
    ShortTime io;
    const std::string dst = "/tmp/received";
};

TEST_F(TftpTest, Arguments) {
    const std::string usageText =
        " \n   TFTP: usage - tftp -s address srcFile dstFile \n"
        "\ttftpAddr = address of tftp server - ex: 10.1.1.1 \n"
        "\tsrcFile  = file to be retrieved - ex: qvpxxx.cnf.xml \n"
        "\tdstFile  = filename in HKF file system - ex: /bin/qvpxxx.cnf.xml \n \n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Status 9 is kUsage and 17 is kNoAddress. With "-x", parseArgs refuses the option before the
    // address line is printed, so nothing is printed at all. With fewer than two arguments after
    // "tftp", the usage text is printed before any parsing.
    const Case cases[] = {
        {{}, 9, usageText, ""},
        {{"-s"}, 9, usageText, ""},
        {{"-x", "127.0.0.1", "src", "/tmp/x"}, 9, "", ""},
        {{"-s", "127.0.0.1", "src"},
         9,
         "TFTP Address=127.0.0.1\n",
         "tftp: destination filename not specified \n"},
        {{"-s127.0.0.1", "src"},
         9,
         "TFTP Address=127.0.0.1\n",
         "tftp: destination filename not specified \n"},
        // Without "-s" the address is empty and cannot resolve.
        {{"src", "/tmp/untouched"}, 17, "TFTP Address=\n", ""},
        {{"-s", "no-such-server.invalid", "src", "/tmp/untouched"},
         17,
         "TFTP Address=no-such-server.invalid\n",
         ""},
    };
    // Both address failures name this file, so its content proves they returned before anything
    // was staged or renamed.
    writeFile("/tmp/untouched", "kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome run = runTftp(io, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // The address is resolved before the destination is touched.
    EXPECT_EQ(testkit::readFile("/tmp/untouched"), "kept");
}

// A full 512-byte block cannot be the last one, so the server has to send an empty block 2 to end
// the transfer.
TEST_F(TftpTest, FileOfWholeBlocksEndsWithAnEmptyBlock) {
    const std::string block(512, 'a');
    ScriptServer server;
    // The script runs in order: await the RRQ, send DATA 1, await ACK 1, send the empty DATA 2,
    // await ACK 2.
    server.await().send(data(1, block)).await().send(data(2, "")).await();
    server.start();
    const Outcome run = runTftp(io, {"-s", "127.0.0.1", "dir/name.cnf", dst});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testkit::readFile(dst), block);
    EXPECT_EQ(server.packets(), (std::vector<Bytes>{rrq("dir/name.cnf"), ack(1), ack(2)}));
    EXPECT_EQ(run.out, "TFTP Address=127.0.0.1\nRequesting dir/name.cnf from 127.0.0.1 \n");
    EXPECT_EQ(io.timeouts, 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 tftp: Finished --> rcvd 512 bytes "));
}

// A destination ending in '/' is a directory, so the file is named after the source's last
// component, "qvp.cnf.xml". The single empty block makes that file zero bytes long.
TEST_F(TftpTest, DirectoryDestinationTakesTheSourcesLastComponent) {
    fs::create_directories("/tmp/downloads");
    ScriptServer server;
    server.await().send(data(1, "")).await();
    server.start();
    const Outcome run = runTftp(io, {"-s", "127.0.0.1", "cfg/qvp.cnf.xml", "/tmp/downloads/"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::exists("/tmp/downloads/qvp.cnf.xml"));
    EXPECT_EQ(fs::file_size("/tmp/downloads/qvp.cnf.xml"), 0u);
}

// When DATA 1 arrives again while block 2 is expected, it is logged as out of sequence and gets no
// reply. Only the shortened 0.4 s time-out resends the last ACK 1, after which the 3-byte DATA 2
// ends the file at 515 bytes.
TEST_F(TftpTest, DuplicateBlockIsNotAcknowledgedAgainUntilTheTimeOut) {
    const std::string block(512, 'b');
    ScriptServer server;
    server.await()
        .send(data(1, block))
        .await()
        .send(data(1, block))  // the server retransmitted
        .await()
        .send(data(2, "end"))
        .await();
    server.start();
    const Outcome run = runTftp(io, {"-s", "127.0.0.1", "f", dst});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testkit::readFile(dst), block + "end");
    EXPECT_EQ(server.packets(), (std::vector<Bytes>{rrq("f"), ack(1), ack(1), ack(2)}));
    // The second ACK 1 is the time-out's retransmission, not an answer.
    EXPECT_EQ(io.timeouts, 1);
    EXPECT_TRUE(contains(run.err, "Error --> out of sequence packet - nextBlk = 2, blkNum = 1 \n"));
    EXPECT_TRUE(contains(run.err, "Timeout --> retransmit the last packet \n"));
    EXPECT_TRUE(
        testkit::waitForLogLine("6 tftp: Out of sequence message recieved: Expecting 2 got 1"));
}

TEST_F(TftpTest, OnlyTheServerAskedMayAnswerFirst) {
    ScriptServer server;
    // The stranger's DATA 1 comes first. It is not written and gets no reply, so the genuine DATA
    // 1 alone fills the file and is the only one acknowledged.
    server.await().sendFromStranger(data(1, "forged")).send(data(1, "genuine")).await();
    server.start();
    const Outcome run = runTftp(io, {"-s", "127.0.0.1", "f", dst});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testkit::readFile(dst), "genuine");
    EXPECT_EQ(server.packets(), (std::vector<Bytes>{rrq("f"), ack(1)}));
    EXPECT_EQ(server.strangerPackets(), 0);
}

// Connects only once the script has sent `queued` packets, so they wait on
// the socket from before the connect.
class LateConnect : public ShortTime {
  public:
    // `queued` counts the packets the script must have sent before connect goes ahead.
    LateConnect(const ScriptServer& server, int queued) : server_(server), queued_(queued) {}
    int connect(int fd, const sockaddr_in& to) override {
        // The datagrams are already on the socket's queue when connect runs, so the later connect
        // does not drop them. The tool's own check on the source port must drop the one from the
        // other port.
        testkit::waitUntil([&] { return server_.sentCount() >= queued_; });
        return ShortTime::connect(fd, to);
    }

  private:
    const ScriptServer& server_;
    int queued_;
};

TEST_F(TftpTest, AfterTheFirstAnswerOnlyItsPortIsHeard) {
    ScriptServer server;
    server.await()
        .send(data(1, std::string(512, 'g')))
        .sendFromOtherPort(data(2, "forged"))
        .await()
        .send(data(2, "genuine"))
        .await();
    // Two packets are queued before the connect: DATA 1 and the forged DATA 2 from the other port.
    LateConnect late(server, 2);
    server.start();
    const Outcome run = runTftp(late, {"-s", "127.0.0.1", "f", dst});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testkit::readFile(dst), std::string(512, 'g') + "genuine");
    EXPECT_EQ(server.packets(), (std::vector<Bytes>{rrq("f"), ack(1), ack(2)}));
    EXPECT_EQ(server.strangerPackets(), 0);
}

// The datagram carries only the DATA opcode and one more byte, too short for a block number.
TEST_F(TftpTest, RuntDataEndsWithChecksumError) {
    ScriptServer server;
    server.await().send(Bytes{0, 3, 0}).await();
    server.start();
    const Outcome run = runTftp(io, {"-s", "127.0.0.1", "f", dst});
    EXPECT_EQ(run.status, 14);
    EXPECT_FALSE(fs::exists(dst));
    // The runt is answered with ERROR 0 "Checksum err" and exit status 14. The staged file is
    // removed, so dst is never made.
    EXPECT_EQ(server.packets(), (std::vector<Bytes>{rrq("f"), error(0, "Checksum err")}));
    EXPECT_TRUE(contains(run.err, "Error --> no checksum \n"));
}

TEST_F(TftpTest, ServerErrorSetsTheStatusAndLeavesTheOldFileWhole) {
    struct Case {
        uint16_t code;
        const char* text;
        int status;
    };
    // Codes 1 and 7 exit as code + 1. Codes 0, 8 and 255 all exit as 1, so every server error
    // stays within 1..8.
    const Case cases[] = {
        {1, "File not found", 2}, {0, "Not defined", 1}, {7, "No such user", 8},
        {8, "Private code", 1},   {255, "Wraps", 1},  // never code + 1: 256 exits as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The old file is rewritten for each case, so every run can show that a server error
        // leaves it untouched.
        writeFile(dst, "existed before");
        ScriptServer server;
        // The script ends after the ERROR. The tool sends nothing more, so the RRQ is the only
        // packet recorded.
        server.await().send(error(c.code, c.text));
        server.start();
        const Outcome run = runTftp(io, {"-s", "127.0.0.1", "f", dst});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(testkit::readFile(dst), "existed before");
        EXPECT_TRUE(nothingStaged());
        EXPECT_EQ(run.err, std::string("Error --> ") + c.text + " \n");
        EXPECT_EQ(server.packets(), std::vector<Bytes>{rrq("f")});
    }
}

TEST_F(TftpTest, FullDiskEndsWithWriteError) {
    fs::create_directories("/tmp/full");
    // A 16 KiB tmpfs holds 16384 bytes. The script offers 40 × 512 = 20480, so some write must
    // fail with ENOSPC before the script runs out.
    ASSERT_EQ(mount("tmpfs", "/tmp/full", "tmpfs", 0, "size=16k"), 0);
    const std::string block(512, 'd');
    ScriptServer server;
    server.await();
    // Each block waits for its ACK before the next is sent, keeping the transfer in lock step.
    for (uint16_t b = 1; b <= 40; ++b) server.send(data(b, block)).await();
    server.start();
    const Outcome run = runTftp(io, {"-s", "127.0.0.1", "f", "/tmp/full/f"});
    // The packets are read and the tmpfs unmounted before the ASSERT below, because a failing
    // ASSERT returns and would leave the mount behind.
    const auto packets = server.packets();
    umount("/tmp/full");
    EXPECT_EQ(run.status, 15);
    EXPECT_FALSE(fs::exists("/tmp/full/f"));
    ASSERT_FALSE(packets.empty());
    // The block where the tmpfs fills is not fixed, so only the last packet is compared.
    EXPECT_EQ(packets.back(), error(0, "Write Error"));
    EXPECT_TRUE(contains(run.err, "tftp: write failed : No space left on device \n"));
    EXPECT_TRUE(testkit::waitForLogLine("3 tftp: write(): failed: No space left on device"));
}

// The file takes half of what it is given.
class ShortWrite : public ShortTime {
  public:
    ssize_t write(int fd, const void* d, size_t len) override {
        // A length above 1 is halved, for example 100 to 50 and then 50 to 25. A length of 0 or 1
        // passes through whole.
        return Io::write(fd, d, len > 1 ? len / 2 : len);
    }
};

TEST_F(TftpTest, ShortWriteEndsWithWriteError) {
    ShortWrite shortWrite;
    ScriptServer server;
    // Two awaits follow DATA 1: one for ACK 1 and one for the ERROR the short write brings.
    server.await().send(data(1, std::string(100, 'w'))).await().await();
    server.start();
    const Outcome run = runTftp(shortWrite, {"-s", "127.0.0.1", "f", dst});
    EXPECT_EQ(run.status, 15);
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_TRUE(nothingStaged());
    EXPECT_EQ(server.packets(), (std::vector<Bytes>{rrq("f"), ack(1), error(0, "Write Error")}));
    // The two messages show that the tool writes the remaining 50 bytes once more, and that this
    // attempt also comes up short (25) before it gives up.
    EXPECT_EQ(run.err,
              "Error --> incomplete write - block num 1, expected 100, returned 50\n"
              "Error --> incomplete write - block num 1, expected 50, returned 25\n");
}

// The download's fsync fails, or its close once it has closed it (as a close
// that could not write the data back does); both with EIO.
class FailingEnd : public ShortTime {
  public:
    // With `atClose` false, fsync fails. With it true, fsync is real and close reports the
    // failure.
    explicit FailingEnd(bool atClose) : atClose_(atClose) {}
    int sync(int fd) override {
        if (atClose_) return Io::sync(fd);
        errno = EIO;
        return -1;
    }
    int close(int fd) override {
        // The descriptor is really closed first, so the failing variant still frees it.
        const int closed = Io::close(fd);
        // A close that really failed keeps its own result and errno.
        if (!atClose_ || closed != 0) return closed;
        errno = EIO;
        return -1;
    }

  private:
    bool atClose_;
};

// The last block acknowledged, the file not on disk: a failed write, and the
// old file stays.
TEST_F(TftpTest, FailedSyncOrCloseEndsWithWriteErrorAndTheOldFileWhole) {
    for (bool atClose : {false, true}) {
        const char* call = atClose ? "close" : "fsync";
        SCOPED_TRACE(call);
        writeFile(dst, "existed before");
        FailingEnd failing(atClose);
        ScriptServer server;
        // The 3-byte block is the last one, so ACK 1 goes out before fsync and close fail, and the
        // ERROR follows it.
        server.await().send(data(1, "new")).await().await();
        server.start();
        const Outcome run = runTftp(failing, {"-s", "127.0.0.1", "f", dst});
        EXPECT_EQ(run.status, 15);
        EXPECT_EQ(testkit::readFile(dst), "existed before");
        EXPECT_TRUE(nothingStaged());
        EXPECT_EQ(server.packets(),
                  (std::vector<Bytes>{rrq("f"), ack(1), error(0, "Write Error")}));
        EXPECT_EQ(run.err, "tftp: write failed : Input/output error \n");
        // The log line names the call that failed, "fsync" or "close".
        EXPECT_TRUE(testkit::waitForLogLine(std::string("3 tftp: ") + call +
                                            "(): failed: Input/output error"));
    }
}

// Another user's file appears at the destination (in sticky /tmp) while the
// data is written.
class PlantingDuringWrite : public ShortTime {
  public:
    // `plant` arms a single replacement of the name `at`, done at the first write.
    PlantingDuringWrite(std::string at, bool plant) : at_(std::move(at)), plant_(plant) {}
    ssize_t write(int fd, const void* data, size_t len) override {
        if (plant_) {
            plant_ = false;
            // Removing the name first makes writeFile create a new file, so a different inode now
            // stands at the name.
            fs::remove(at_);
            writeFile(at_, "planted");
            // The planted file is owned by the other user and writable by all.
            chown(at_.c_str(), testkit::kOtherUser, testkit::kOtherGroup);
            chmod(at_.c_str(), 0666);
        }
        return Io::write(fd, data, len);
    }

  private:
    std::string at_;
    bool plant_;
};

// Only the file judged before the transfer lends its owner and mode, never a
// set-id bit: a name made or swapped in since gives nobody the download, which
// stays the tool's.
TEST_F(TftpTest, OwnerAndModeComeOnlyFromTheFileJudged) {
    // The owner id doubles as the group id (see the chown below). A zero mode means dst does not
    // exist before the run.
    struct Case {
        const char* name;
        uid_t owner;  // of the file there before; none when mode is 0
        mode_t mode;
        bool plant;
        uid_t placedOwner;
        mode_t placedMode;
    } cases[] = {
        {"root's private file", 0, 0600, false, 0, 0600},
        // As another user's hard link to root's set-id program in /tmp.
        {"root's set-user-id program", 0, 04755, false, 0, 0755},
        {"root's set-group-id program", 0, 02755, false, 0, 0755},
        {"another user's file", testkit::kOtherUser, 0640, false, testkit::kOtherUser, 0640},
        {"made during the transfer", 0, 0, true, 0, 0644},
        {"swapped during the transfer", testkit::kOtherUser, 0640, true, 0, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, so cases with mode 0 really begin without a destination.
        fs::remove(dst);
        if (c.mode) {
            writeFile(dst, "old");
            ASSERT_EQ(0, chown(dst.c_str(), c.owner, c.owner));
            ASSERT_EQ(0, chmod(dst.c_str(), c.mode));
        }
        PlantingDuringWrite planting(dst, c.plant);
        ScriptServer server;
        server.await().send(data(1, "new")).await();
        server.start();
        // A fixed umask of 022 makes a new file's mode 0644 & ~022 = 0644. The caller's umask is
        // restored right after the run.
        const mode_t mask = umask(022);
        const Outcome run = runTftp(planting, {"-s", "127.0.0.1", "f", dst});
        umask(mask);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(testkit::readFile(dst), "new");
        struct stat st {};
        // lstat looks at the name itself, so dst must be a regular file and not a link.
        ASSERT_EQ(0, lstat(dst.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.placedOwner);
        EXPECT_EQ(st.st_gid, c.placedOwner);
        // Masking with 07777 keeps the set-id bits in the comparison, so 04755 must come out as
        // 0755.
        EXPECT_EQ(st.st_mode & 07777, c.placedMode);
        EXPECT_TRUE(nothingStaged());
    }
}

// Virtual time: every wait times out at once; the sends go out for real.
class SilentServer : public tftp::Io {
  public:
    // `waited` sums the seconds each wait asked for; `requests` counts every datagram sent.
    long waited = 0;
    int requests = 0;
    int waitReadable(int, timeval* t) override {
        // Zeroing `t` reports each wait as fully used, so no real time passes.
        waited += t->tv_sec;
        *t = {0, 0};
        return 0;
    }
    ssize_t sendTo(int fd, const void* d, size_t len, const sockaddr_in& to) override {
        ++requests;
        return Io::sendTo(fd, d, len, to);
    }
};

TEST_F(TftpTest, SilentServerGivesUpAfterFiveRetransmissions) {
    SilentServer silent;
    writeFile(dst, "existed before");
    const Outcome run = runTftp(silent, {"-s", "127.0.0.1", "f", dst});
    EXPECT_EQ(run.status, 11);
    // Six waits of kWaitSeconds (4 s) each make 24. There are six sends, the RRQ and five
    // retransmissions, but only five time-out messages, because the sixth time-out ends the run
    // with status 11 instead of resending.
    EXPECT_EQ(silent.waited, 24);
    EXPECT_EQ(silent.requests, 6);
    EXPECT_EQ(testkit::readFile(dst), "existed before");
    EXPECT_TRUE(nothingStaged());
    std::string timeouts;
    for (int i = 0; i < 5; ++i) timeouts += "Timeout --> retransmit the last packet \n";
    EXPECT_EQ(run.err, timeouts);
    EXPECT_TRUE(testkit::waitForLogLine("7 tftp: Timeout --> retransmit the last packet "));
}

// The tool's receive waits under the socket's receive time-out and leaves
// the time left as select would; nothing left polls (a zero receive
// time-out would wait for ever).
TEST(TftpSocketIo, ReceiveWithinKeepsSelectsTimeLeft) {
    // rx is bound to loopback port 0 so the kernel picks a free port; getsockname reads that port
    // back into `at` for tx to send to.
    const int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len), 0);
    tftp::SocketIo io;
    char buf[16];
    sockaddr_in from{};
    auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };

    // With no time given and nothing queued, the receive times out at once.
    timeval wait{0, 0};
    EXPECT_EQ(io.receiveWithin(rx, buf, sizeof buf, &from, &wait), tftp::kReceiveTimedOut);
    wait = {0, 100000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(io.receiveWithin(rx, buf, sizeof buf, &from, &wait), tftp::kReceiveTimedOut);
    // The 100 ms wait must really pass; 90 ms leaves room for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(micros(wait), 0);

    // A queued datagram is received under either wait, including a zero wait. The time left then
    // stays at or below what was given and within one second of it, so a zero wait comes back as
    // zero.
    for (timeval given : {timeval{2, 0}, timeval{0, 0}}) {
        ASSERT_EQ(sendto(tx, "abc", 3, 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 3);
        // Waits until loopback has queued the datagram, so the zero-wait case does not race its
        // delivery.
        ASSERT_TRUE(testkit::waitUntil([&] {
            int queued = 0;
            return ioctl(rx, FIONREAD, &queued) == 0 && queued > 0;
        }));
        wait = given;
        EXPECT_EQ(io.receiveWithin(rx, buf, sizeof buf, &from, &wait), 3);
        EXPECT_LE(micros(wait), micros(given));
        EXPECT_GT(micros(wait), micros(given) - 1000000);
    }
    close(rx);
    close(tx);
}

TEST(TftpUnusedPaths, StatusReplyCarriesTheRequesterAndTheStatus) {
    // Before the queue exists, the reply fails and gives ENOENT.
    EXPECT_EQ(tftp::tftpStatusResponse(777, 11), ENOENT);
    int queue = -1;
    ASSERT_EQ(createIPCID("test", IPMAND_MESSAGE_QUE, &queue), 0);
    ASSERT_EQ(tftp::tftpStatusResponse(777, 11), 0);
    IpmandCmdMsg reply{};
    // The reply is read without blocking, so a missing message fails the test at once instead of
    // hanging.
    ASSERT_EQ(msgrcv(queue, &reply, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT),
              static_cast<ssize_t>(IPMAND_CMD_TEXT_LEN));
    EXPECT_EQ(reply.mtype, 777);
    EXPECT_EQ(reply.type, IPMAND_CMD_TFTPRSP);
    EXPECT_EQ(reply.data[0], 11);
    destroyIPCID("test", IPMAND_MESSAGE_QUE);
}

TEST(TftpUnusedPaths, TosLineSetsTheSocketsTosByte) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    char tos[] = "tos", value[] = "184", bad[] = "0x10";
    char* good[] = {tos, value, nullptr};
    char* wrong[] = {tos, bad, nullptr};
    // The value must be decimal, so "0x10" is refused.
    EXPECT_FALSE(tftp::tftpTosConfigLine(wrong, fd));
    ASSERT_TRUE(tftp::tftpTosConfigLine(good, fd));
    int got = 0;
    socklen_t len = sizeof got;
    getsockopt(fd, IPPROTO_IP, IP_TOS, &got, &len);
    // The option is read back from the socket to show 184 was really set.
    EXPECT_EQ(got, 184);
    close(fd);
}

}  // namespace
