// tftp: fetches one file from a TFTP server (RFC 1350 read request, octet
// mode, 512-byte blocks) and reports the outcome in its exit status.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tftp {

inline constexpr uint16_t kServerPort = 69;
inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kMaxPacket = 4 + kBlockSize;
inline constexpr int kRetransmissions = 5;
inline constexpr time_t kWaitSeconds = 4;
inline constexpr unsigned long kFileSizeLimit = 8388608;  // larger files fail the write
inline constexpr size_t kAddressMax = 63;

enum Opcode : uint16_t { kRrq = 1, kData = 3, kAck = 4, kError = 5 };

// Exit statuses besides 1..8 (a server error) and the error number of a
// failed socket().
enum Status : int {
    kDone = 0,
    kUsage = 9,
    kLocalFailure = 10,  // dstFile, waiting, receiving or the owner change
    kNoAnswer = 11,
    kNoChecksum = 14,
    kWriteFailed = 15,
    kNoAddress = 17,
};

// What Io::receiveWithin gives besides a datagram's size, or -1 when the
// receive failed.
inline constexpr ssize_t kReceiveTimedOut = -2;  // nothing came in the time
inline constexpr ssize_t kWaitFailed = -3;       // the wait failed (errno)

// The system calls of a transfer, one virtual method each, so a test can
// change one of them (a short write, a failed fsync, a wait in shortened or
// virtual time) and keep the rest real.
class Io {
  public:
    virtual ~Io() = default;
    // select() on one descriptor for reading; `timeout` then holds the time
    // left, as Linux leaves it.
    virtual int waitReadable(int fd, timeval* timeout);
    virtual ssize_t sendTo(int fd, const void* data, size_t len, const sockaddr_in& to);
    virtual ssize_t send(int fd, const void* data, size_t len);
    virtual ssize_t receiveFrom(int fd, void* buf, size_t len, sockaddr_in* from);
    virtual int connect(int fd, const sockaddr_in& to);
    virtual ssize_t write(int fd, const void* data, size_t len);
    // fsync() and close() of the file written.
    virtual int sync(int fd);
    virtual int close(int fd);
    // Waits at most `timeout` for a datagram (leaving the time left there)
    // and receives it: waitReadable, then receiveFrom.
    virtual ssize_t receiveWithin(int fd, void* buf, size_t len, sockaddr_in* from,
                                  timeval* timeout);
};

// The tool's own: the receive waits by itself, under the socket's receive
// time-out, so a block costs one system call less than select and recvfrom.
class SocketIo final : public Io {
  public:
    ssize_t receiveWithin(int fd, void* buf, size_t len, sockaddr_in* from,
                          timeval* timeout) override;

  private:
    timeval armed_{0, 0};  // the socket's receive time-out; none at first
};

// The receive side of one transfer, from the read request to its end.
struct TransferSetup {
    const char* program;  // argv[0], for the messages
    int socket;           // owned from here on
    int file;             // owned from here on
    std::string dstFile;  // the file written, in `dir`: removed by a failed transfer
    std::string srcFile;
    std::string address;  // as given, for the messages
    sockaddr_in server;   // port 69 until the first answer
    int dir = AT_FDCWD;   // the directory that holds dstFile (not owned)
};
int runTransfer(Io& io, const TransferSetup& setup);

// The whole tool: arguments, start-up, transfer, end.  Result: the exit status.
int tftpMain(int argc, char** argv, Io& io);

// The status reply to a requester (IPMAND_CMD_TFTPRSP on
// IPMAND_MESSAGE_QUE).  It replaces the exit status only when
// tftpRequesterPid is set, and no argument sets it: the exit status stays
// the result callers rely on.  0, or the error of opening or sending.
int tftpStatusResponse(long requester, int status);
extern long tftpRequesterPid;

// A configuration line {"tos", decimal value} sets the socket's TOS byte.
// True when the line was such a line and the option was set.  No path of
// the tool reads a configuration file.
bool tftpTosConfigLine(char** fields, int socket);

}  // namespace tftp
