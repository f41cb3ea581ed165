// Fuzz target of cfgfetch's request datagrams: after a byte that says how the
// download tool ends (/bin/true or /bin/false in its place), the input is the
// datagram (at most one record) and the sender's socket path, handled by the
// daemon as its socket loop would.  Its surroundings are fixed: one TFTP
// server in the network file and no certd (its requests fail after their
// waits, in virtual time).
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "certd/sec_clock.h"
#include "cfgfetch.h"
#include "pieces.h"

namespace {

class VirtualClock : public certd::SecClock {
  public:
    int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override { now_ += ms; }

  private:
    int64_t now_ = 1'000'000;
};

struct QuietEnv : cfgfetch::Env {
    bool syslogSettings(SyslogSettings& out) override {
        out = SyslogSettings{};
        return true;
    }
    void applyLogLevel(int) override {}
    bool readNetworkFile(NetworkConfig& out) override {
        out = NetworkConfig{};
        out.tftpServers[0] = static_cast<int32_t>(0x010200C0);  // 192.0.2.1
        return true;
    }
    bool status(StatusInfo& out) override {
        out = StatusInfo{};
        out.loadServer = static_cast<int32_t>(0x020200C0);
        return true;
    }
    void armAlarm(unsigned) override {}
    int resolve(const char*, uint32_t& address) override {
        address = 0;
        return -1;
    }
    void sleepSeconds(unsigned) override {}
    void addStatusMessage(int, const char*) override {}
    void notAuthorizedPrompt(const char*) override {}
    void signalInit() override {}
    const char* toolPath() override { return tool; }
    const char* tool = "/bin/false";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietEnv env;
    static cfgfetch::Daemon& daemon = []() -> cfgfetch::Daemon& {
        static VirtualClock clock;
        certd::setSecClock(&clock);
        auto* d = new cfgfetch::Daemon(env);
        // The signal thread reaps the tool.
        if (!d->startSignals()) __builtin_trap();
        return *d;
    }();

    fuzz::Pieces input(data, size);
    env.tool = input.byte() & 1 ? "/bin/true" : "/bin/false";
    std::span<const uint8_t> datagram, sender;
    input.next(datagram, sizeof(CfgfetchReq) + 16);
    input.next(sender, sizeof(sockaddr_un::sun_path) + 8);
    cfgfetch::Request req;
    req.length = static_cast<ssize_t>(datagram.size());
    if (!datagram.empty())
        std::memcpy(&req.rec, datagram.data(), std::min(datagram.size(), sizeof req.rec));
    req.from.sun_family = AF_UNIX;
    const size_t pathBytes = std::min(sender.size(), sizeof req.from.sun_path);
    if (pathBytes > 0) std::memcpy(req.from.sun_path, sender.data(), pathBytes);
    req.fromLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathBytes);
    daemon.handle(req);
    return 0;
}
