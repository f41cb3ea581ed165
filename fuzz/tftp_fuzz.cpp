// Fuzz target of the TFTP client's transfer loop: the input is the series of
// datagrams the server side sends, each with a flag byte (bit 0: a time-out
// comes first; bit 1: it comes from another port; bit 2: from another
// address; bit 3: the file takes only part of the write).  The socket calls go
// through a fake seam; the destination is a real file in /tmp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pieces.h"
#include "tftp.h"

namespace {

constexpr const char* kDst = "/tmp/tftp-fuzz.dst";

class FakeIo : public tftp::Io {
  public:
    explicit FakeIo(fuzz::Pieces& input) : input_(input) { advance(); }

    int waitReadable(int, timeval*) override {
        if (!more_) return 0;
        if (flags_ & 1) {
            flags_ &= ~1;
            return 0;
        }
        return 1;
    }
    ssize_t sendTo(int, const void*, size_t len, const sockaddr_in&) override {
        return static_cast<ssize_t>(len);
    }
    ssize_t send(int, const void*, size_t len) override { return static_cast<ssize_t>(len); }
    int connect(int, const sockaddr_in&) override { return 0; }
    ssize_t receiveFrom(int, void* buf, size_t len, sockaddr_in* from) override {
        const size_t n = std::min(len, piece_.size());
        std::memcpy(buf, piece_.data(), n);
        from->sin_family = AF_INET;
        from->sin_port = htons(flags_ & 2 ? 1070 : 1069);
        from->sin_addr.s_addr = htonl(flags_ & 4 ? 0xC0000202 : 0xC0000201);
        shortWrite_ = flags_ & 8;
        advance();
        return static_cast<ssize_t>(n);
    }
    ssize_t write(int fd, const void* data, size_t len) override {
        if (shortWrite_ && len > 1) len /= 2;
        return Io::write(fd, data, len);
    }

  private:
    void advance() {
        flags_ = input_.byte();
        more_ = input_.next(piece_, tftp::kMaxPacket + 16);
    }

    fuzz::Pieces& input_;
    std::span<const uint8_t> piece_;
    uint8_t flags_ = 0;
    bool more_ = false;
    bool shortWrite_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Pieces input(data, size);
    FakeIo io(input);
    tftp::TransferSetup setup{};
    setup.program = "tftp";
    setup.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setup.file = open(kDst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (setup.socket < 0 || setup.file < 0) __builtin_trap();
    setup.dstFile = kDst;
    setup.srcFile = "SEPDEFAULT.cnf.xml";
    setup.address = "192.0.2.1";
    setup.server.sin_family = AF_INET;
    setup.server.sin_port = htons(tftp::kServerPort);
    setup.server.sin_addr.s_addr = htonl(0xC0000201);
    const int status = tftp::runTransfer(io, setup);
    if (status < 0 || status > 255) __builtin_trap();
    return 0;
}
