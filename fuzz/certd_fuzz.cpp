// Fuzz target of the certd request client's reply side: a stand-in server
// socket at certd's path queues up to four replies from the input, then one
// operation (chosen by the input) sends its request and takes them.  Unless
// the input says otherwise, each reply carries the request's type and id, so
// it gets past the match into the operation's reading of the payload; a
// refusal follows them.  Waits run in virtual time.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../certd_reqApi/sec_req_internal.h"
#include "certd/sec_clock.h"
#include "certd/sec_req_fauth.h"
#include "certd/sec_req_ops.h"
#include "pieces.h"

namespace {

class VirtualClock : public certd::SecClock {
  public:
    int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override { now_ += ms; }

  private:
    int64_t now_ = 1'000'000;
};

constexpr const char* kFile = "/tmp/certd-fuzz-file";

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

// The server's socket, bound once for the process.
int server() {
    static const int fd = [] {
        static VirtualClock clock;
        certd::setSecClock(&clock);
        secLog_setProgName("fuzz");
        unlink(certd::kServerSockPath);
        const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_un a = address(certd::kServerSockPath);
        if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) __builtin_trap();
        return s;
    }();
    return fd;
}

struct Operation {
    int type;
    int (*run)();
};

int verify() {
    if (FILE* f = std::fopen(kFile, "w")) {
        std::fputs("signed", f);
        std::fclose(f);
    }
    return secReq_Auth_N_Decr(kFile, "SEPDEFAULT.cnf.xml", 1);
}

const Operation kOperations[] = {
    {SEC_REQ_CTL_UPDATE,
     [] {
         int tftpErr = 0;
         return secReq_CTLupdate(&tftpErr);
     }},
    {SEC_REQ_CTL_DELETE, [] { return secReq_CTLdelete(); }},
    {SEC_REQ_LOOKUP_SRVR, [] { return secReq_LookupSrvr("192.0.2.1", SEC_SRVR_TFTP); }},
    {SEC_REQ_CTL_ITEM,
     [] {
         CtlItem item{};
         return secReq_getCTLItem(1, &item);
     }},
    {SEC_REQ_CTL_INFO,
     [] {
         CtlInfo info{};
         return secReq_getCTLInfo(&info);
     }},
    {SEC_REQ_CERT_INFO,
     [] {
         CertInfo info{};
         return secReq_getCertInfo(SEC_CERT_LSC, &info);
     }},
    {SEC_REQ_CAPF_CLEAR, [] { return secReq_clearCapf(); }},
    {SEC_REQ_CAPF_SET,
     [] {
         CapfServer info{};
         return secReq_setCapf(&info);
     }},
    {SEC_REQ_CAPF_GET,
     [] {
         CapfServer info{};
         return secReq_getCapf(0, &info);
     }},
    {SEC_REQ_CAPF_START, [] { return secReq_initiateCapf(CAPF_AUTH_DEFAULT, 1, "1234"); }},
    {SEC_REQ_CAPF_CANCEL, [] { return secReq_cancelCapf(); }},
    {SEC_REQ_CAPF_STATUS,
     [] {
         CapfStatus status{};
         const int r = secReq_getCapfStatus(&status);
         secCapfStatusText(status.status);
         secCapfEndReasonName(status.reason);
         return r;
     }},
    {SEC_REQ_VERIFY_FILE, verify},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = server();
    fuzz::Pieces input(data, size);
    const Operation& op = kOperations[input.byte() % std::size(kOperations)];
    const uint8_t keepHeaders = input.byte();  // bit n: reply n as given

    if (secReq_initClient() != 0) __builtin_trap();
    certd::detail::setSequence(0);
    const uint32_t reqId = certd::detail::makeRequestId(static_cast<uint32_t>(getpid()), 1);
    const sockaddr_un client =
        address(std::string(certd::kClientSockPrefix) + "_" + secLog_clientName());
    std::span<const uint8_t> piece;
    for (int n = 0; n < 4 && input.next(piece, certd::kMaxDatagram + 16); ++n) {
        std::vector<uint8_t> reply(piece.begin(), piece.end());
        if (!(keepHeaders >> n & 1) && reply.size() >= 8) {
            reply[0] = static_cast<uint8_t>(op.type);
            std::memcpy(&reply[4], &reqId, sizeof reqId);
        }
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               sizeof client);
    }
    // Last, a refusal with the request's id, as certd would answer: the
    // operations that wait without a time limit end even when no reply of
    // the input matched.
    SecRepHdr refusal{};
    refusal.reqType = static_cast<uint8_t>(op.type);
    refusal.reqId = reqId;
    refusal.status = SEC_ST_FAILED;
    sendto(fd, &refusal, sizeof refusal, 0, reinterpret_cast<const sockaddr*>(&client),
           sizeof client);
    op.run();

    // Nothing is left for the next input: the request taken, the client closed
    // with whatever replies it did not read.
    uint8_t request[certd::kMaxDatagram];
    while (recv(fd, request, sizeof request, 0) > 0) {
    }
    secReq_closeClient();
    return 0;
}
