// The receive loop: lock-step DATA/ACK, retransmission of the last packet
// on a time-out, and the endings that remove the file being written.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "tftp.h"

namespace tftp {
namespace {

// Reads a big-endian 16-bit value: the bytes {0x02, 0x01} give 0x0201, which is 513.
uint16_t word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Appends the high byte first, so word() reads back the same value.
void putWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xff));
}

// Receives one file with lock-step DATA/ACK. last_ holds the last packet sent, so a time-out can
// resend it unchanged. Each handler returns -1 to keep going, or else the transfer's final status.
class Transfer {
  public:
    Transfer(Io& io, const TransferSetup& s)
        : io_(io), s_(s), server_(s.server), socket_(s.socket), file_(s.file) {}
    int run();

  private:
    void sendFirst();
    void retransmit();
    void sendAck(uint16_t block);
    void sendError(const char* text);
    // A whole datagram; -1 to keep waiting, else the transfer's status.
    int onDatagram(const uint8_t* p, size_t n);
    int onData(const uint8_t* p, size_t n);
    int onError(const uint8_t* p, size_t n);
    int writeBlock(uint16_t block, const uint8_t* data, size_t len);
    // Syncs and closes the complete file: -1 when both succeeded, else the
    // write failure's status.
    int closeFile();
    // Closes the file and removes it; `logged` also logs a failure.
    void removeDst(bool logged);
    int failTransfer(int status, const char* text);

    Io& io_;
    // Held by reference, so the setup must outlive the Transfer.
    const TransferSetup& s_;
    // Starts as the address the request goes to; it becomes the first reply's address, which
    // carries the port the server chose.
    sockaddr_in server_;
    // Set by the first reply from the server's address. Until then the socket is unconnected, so
    // sends need an explicit address.
    bool answered_ = false;
    uint16_t nextBlock_ = 1;
    // Set back to full by each sendAck and lowered by each retransmit; once it reaches 0, the next
    // time-out ends the transfer.
    int retriesLeft_ = kRetransmissions;
    std::vector<uint8_t> last_;
    long received_ = 0;
    int outOfSequence_ = 0;
    handset::cxx::UniqueFd socket_;
    handset::cxx::UniqueFd file_;
};

// The read request is the RRQ opcode word, the source name, a zero, then "octet" and its zero.
void Transfer::sendFirst() {
    last_.clear();
    putWord(last_, kRrq);
    last_.insert(last_.end(), s_.srcFile.begin(), s_.srcFile.end());
    last_.push_back(0);
    static constexpr char kMode[] = "octet";
    last_.insert(last_.end(), kMode, kMode + sizeof kMode);  // with its zero
    printf("Requesting %s from %s \n", s_.srcFile.c_str(), s_.address.c_str());
    // A failed send is only logged; the time-out path in run() resends last_.
    if (io_.sendTo(socket_.get(), last_.data(), last_.size(), server_) < 0)
        syslog(LOG_ERR, "sendto(): failed: %m");
}

void Transfer::retransmit() {
    if (!answered_) {
        if (io_.sendTo(socket_.get(), last_.data(), last_.size(), server_) < 0)
            syslog(LOG_WARNING, "tftpTmrExp():sendto(): failed: %m");
    } else if (io_.send(socket_.get(), last_.data(), last_.size()) < 0) {
        syslog(LOG_WARNING, "tftpTmrExp():send(): failed: %m");
    }
    syslog(LOG_DEBUG, "Timeout --> retransmit the last packet \n");
    fprintf(stderr, "Timeout --> retransmit the last packet \n");
    // Counts every resend, including a failed one.
    --retriesLeft_;
}

// Only an accepted block gets an ACK, and it restores the full retry count for the wait on the
// next block.
void Transfer::sendAck(uint16_t block) {
    syslog(LOG_DEBUG, "Sending ack for block number=%d", block);
    last_.clear();
    putWord(last_, kAck);
    putWord(last_, block);
    retriesLeft_ = kRetransmissions;
    if (io_.send(socket_.get(), last_.data(), last_.size()) < 0)
        syslog(LOG_WARNING, "tftpSendAck():send(): failed: %m");
}

// Error code 0, then the text with its terminating zero.
void Transfer::sendError(const char* text) {
    last_.clear();
    putWord(last_, kError);
    putWord(last_, 0);
    last_.insert(last_.end(), text, text + std::strlen(text) + 1);
    if (io_.send(socket_.get(), last_.data(), last_.size()) < 0)
        syslog(LOG_WARNING, "tftpSenErr():send(): failed: %m");
}

// file_ is closed before the unlink, so every exit through here releases the descriptor. stderr
// always gets the message; syslog gets it only when `logged` is set.
void Transfer::removeDst(bool logged) {
    file_.reset();
    if (unlinkat(s_.dir, s_.dstFile.c_str(), 0) == 0) return;
    // Saved because syslog's %m and the calls before strerror may change errno.
    const int err = errno;
    if (logged) syslog(LOG_WARNING, "unlink failed : %m \n");
    fprintf(stderr, "%s: unlink failed : %s \n", s_.program, strerror(err));
}

// The partial file is removed before the server is told, and the given status is returned as is.
int Transfer::failTransfer(int status, const char* text) {
    removeDst(false);
    sendError(text);
    return status;
}

// -1 means the block is fully written; a zero-length final block writes nothing.
int Transfer::writeBlock(uint16_t block, const uint8_t* data, size_t len) {
    if (len == 0) return -1;
    const ssize_t n = io_.write(file_.get(), data, len);
    if (n < 0) {
        const int err = errno;
        syslog(LOG_ERR, "write(): failed: %m");
        fprintf(stderr, "%s: write failed : %s \n", s_.program, strerror(err));
        return failTransfer(kWriteFailed, "Write Error");
    }
    if (static_cast<size_t>(n) == len) return -1;
    // A short write: try the rest once, then give up in any case.
    static constexpr const char* kIncomplete =
        "Error --> incomplete write - block num %d, expected %d, returned %d\n";
    syslog(LOG_ERR, kIncomplete, block, static_cast<int>(len), static_cast<int>(n));
    fprintf(stderr, kIncomplete, block, static_cast<int>(len), static_cast<int>(n));
    // With len 512 and n 300, the second write tries the last 212 bytes from data + 300.
    const size_t rest = len - static_cast<size_t>(n);
    const ssize_t m = io_.write(file_.get(), data + n, rest);
    if (m < 0) {
        const int err = errno;
        syslog(LOG_ERR, "write() failed : %m \n");
        fprintf(stderr, "%s: write failed : %s \n", s_.program, strerror(err));
    } else if (static_cast<size_t>(m) != rest) {
        syslog(LOG_ERR, kIncomplete, block, static_cast<int>(rest), static_cast<int>(m));
        fprintf(stderr, kIncomplete, block, static_cast<int>(rest), static_cast<int>(m));
    }
    // Even a second write that completes ends the transfer, because the block was split.
    return failTransfer(kWriteFailed, "Write Error");
}

// The caller renames the file over the destination, and a rename can reach
// the medium before the data: a file not known to be on disk is not complete.
int Transfer::closeFile() {
    const char* call = nullptr;
    // On a failed fsync, file_ still owns the descriptor and removeDst closes it. release() hands
    // the descriptor to close so the UniqueFd cannot close it a second time.
    if (io_.sync(file_.get()) != 0)
        call = "fsync";
    else if (io_.close(file_.release()) != 0)
        call = "close";
    else
        return -1;
    const int err = errno;
    syslog(LOG_ERR, "%s(): failed: %m", call);
    fprintf(stderr, "%s: write failed : %s \n", s_.program, strerror(err));
    return failTransfer(kWriteFailed, "Write Error");
}

int Transfer::onData(const uint8_t* p, size_t n) {
    const uint16_t block = word(p + 2);  // zero-filled behind a runt
    syslog(LOG_INFO, "Received Data Block Number=%d", block);
    // A runt has no block number to check: it ends the transfer whatever
    // its first bytes say.
    if (n < 4) {
        syslog(LOG_ERR, "Error --> no checksum \n");
        fprintf(stderr, "Error --> no checksum \n");
        return failTransfer(kNoChecksum, "Checksum err");
    }
    // A wrong block number, including a resent copy of the last block, gets no ACK. The transfer
    // waits on, and a time-out resends the last ACK.
    if (block != nextBlock_) {
        ++outOfSequence_;
        syslog(LOG_INFO, "Out of sequence message recieved: Expecting %d got %d\n", nextBlock_,
               block);
        fprintf(stderr, "Error --> out of sequence packet - nextBlk = %d, blkNum = %d \n",
                nextBlock_, block);
        return -1;
    }
    // The ACK goes out before the write. If the write fails, failTransfer then sends an error
    // packet.
    sendAck(block);
    const size_t len = n - 4;
    // Logs progress every 1024 blocks: block 1024 reports 524288 bytes.
    if (block % 1024 == 0) {
        syslog(LOG_INFO, "%d bytes received \n", 512 * block);
        printf("%s: %d bytes received \n", s_.program, 512 * block);
    }
    if (const int status = writeBlock(block, p + 4, len); status >= 0) return status;
    // A full block means more follow. A shorter one, including an empty one, is the last.
    if (len == kBlockSize) {
        ++nextBlock_;
        received_ += kBlockSize;
        return -1;
    }
    // The file must be on disk before success is reported; the socket is closed only after that.
    if (const int status = closeFile(); status >= 0) return status;
    socket_.reset();
    received_ += static_cast<long>(len);
    syslog(LOG_INFO, "Finished --> rcvd %ld bytes \n", received_);
    return kDone;
}

int Transfer::onError(const uint8_t* p, size_t n) {
    // With no code word the code is 0. The text after it ends in a zero because run() zeroes one
    // byte past the received length.
    const int code = n >= 4 ? word(p + 2) : 0;
    const char* text = n > 4 ? reinterpret_cast<const char*>(p + 4) : "";
    socket_.reset();
    removeDst(true);
    syslog(LOG_ERR, "Error --> %s \n", text);
    fprintf(stderr, "Error --> %s \n", text);
    // Codes above 7 are not the protocol's; code + 1 could even wrap to 0
    // and report success.
    return code <= 7 ? code + 1 : 1;
}

// Datagrams under 2 bytes and unknown opcodes are ignored; the wait goes on.
int Transfer::onDatagram(const uint8_t* p, size_t n) {
    if (n < 2) return -1;
    switch (word(p)) {
        case kData:
            return onData(p, n);
        case kError:
            return onError(p, n);
        default:
            return -1;
    }
}

int Transfer::run() {
    sendFirst();
    // receiveWithin may shorten wait to the time left. wait is set back to full only on a time-out
    // or when a new block is accepted, so stray or out-of-sequence datagrams do not move the
    // deadline.
    timeval wait{kWaitSeconds, 0};
    uint8_t buf[kMaxPacket + 1];  // one more: a server's text always ends in a zero
    for (;;) {
        syslog(LOG_DEBUG, "waiting on select(toval.tv_sec=%ld)", static_cast<long>(wait.tv_sec));
        // The zeroing is what makes runts read as zeros and server text end in a zero.
        std::memset(buf, 0, sizeof buf);
        sockaddr_in from{};
        const ssize_t n = io_.receiveWithin(socket_.get(), buf, kMaxPacket, &from, &wait);
        // Saved before syslog, which may change errno.
        const int err = errno;
        syslog(LOG_DEBUG, "select()=>%d", n == kWaitFailed ? -1 : n == kReceiveTimedOut ? 0 : 1);
        if (n == kWaitFailed) {
            errno = err;
            syslog(LOG_ERR, "select(): failed : %m \n");
            fprintf(stderr, "%s: select error : %s \n", s_.program, strerror(err));
            return kLocalFailure;
        }
        // Each time-out resends last_ until retriesLeft_ is used up. The next time-out then
        // removes the partial file and returns kNoAnswer.
        if (n == kReceiveTimedOut) {
            wait = {kWaitSeconds, 0};
            if (retriesLeft_ > 0) {
                retransmit();
                continue;
            }
            removeDst(true);
            return kNoAnswer;
        }
        // Any other receive failure ends the transfer with kLocalFailure.
        if (n < 0) {
            errno = err;
            syslog(LOG_ERR, "recvfrom() failed: %m \n");
            return kLocalFailure;
        }
        syslog(LOG_DEBUG, "revfrom()=>got %d bytes", static_cast<int>(n));
        if (!answered_) {
            // Only the server asked may answer; its port becomes the transfer's.
            if (from.sin_addr.s_addr != server_.sin_addr.s_addr) continue;
            answered_ = true;
            server_ = from;
            // A failed connect is only logged; later packets are still filtered by address and
            // port below.
            if (io_.connect(socket_.get(), server_) != 0) syslog(LOG_ERR, "connect() failed: %m");
        } else if (from.sin_addr.s_addr != server_.sin_addr.s_addr ||
                   from.sin_port != server_.sin_port) {
            continue;  // queued before the connect, from another sender
        }
        const uint16_t before = nextBlock_;
        const int status = onDatagram(buf, static_cast<size_t>(n));
        // A status of 0 or more is final; -1 keeps the loop going.
        if (status >= 0) return status;
        if (nextBlock_ != before) wait = {kWaitSeconds, 0};
    }
}

}  // namespace

// Builds a Transfer for one request and returns the status run() ends with.
int runTransfer(Io& io, const TransferSetup& setup) {
    Transfer transfer(io, setup);
    return transfer.run();
}

}  // namespace tftp
