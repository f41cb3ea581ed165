// suppresp: the receiving side of the configuration datagrams until the WLAN
// security daemon exists.  Binds SUPP_SERVER_PATH, takes datagrams only from
// SUPP_CLIENT_PATH sent by uid 0 (the kernel's credentials, SO_PASSCRED), and
// logs each one decoded, with secrets as "<hidden text>".  With the WLAN
// simulator running, the SSID datagram hands the collected settings to it,
// which completes the association or refuses it.
//
//   suppresp     (inside the sandbox)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "collect.h"
#include "decode.h"
#include "handset/cxx/peer.h"
#include "handset/cxx/unique_fd.h"
#include "sim/stop_signals.h"
#include "tiwlan/sim_wire.h"
#include "tiwlan/supp_config.h"

namespace {

handset::cxx::UniqueFd bindServer() {
    handset::cxx::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fd;
    int on = 1;
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    std::strncpy(me.sun_path, SUPP_SERVER_PATH, sizeof me.sun_path - 1);
    unlink(SUPP_SERVER_PATH);
    if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&me), sizeof me) != 0)
        fd.reset();
    return fd;
}

// The simulator, connected at the first datagram that finds it running.
class Joiner {
  public:
    void take(const uint8_t* datagram, size_t length) {
        if (!collector_) {
            auto sim = tiwlan::connectSimulator();
            if (!sim) return;
            collector_.emplace(std::move(sim));
        }
        if (auto result = collector_->take(datagram, length))
            syslog(LOG_INFO, "join -> %d", static_cast<int>(*result));
    }

  private:
    std::optional<suppresp::Collector> collector_;
};

void receiveOne(int fd, Joiner& joiner) {
    uint8_t buf[SUPP_MAX_DATAGRAM];
    const auto d = handset::cxx::recvLocalDatagram(fd, buf, sizeof buf, 0);
    if (d.size < 0) return;
    if (d.uid != 0 || d.path != SUPP_CLIENT_PATH) {
        syslog(LOG_WARNING, "dropped a datagram from \"%s\" uid %d", d.path.c_str(),
               static_cast<int>(d.uid));
        return;
    }
    syslog(LOG_INFO, "%s", suppresp::decode(buf, static_cast<size_t>(d.size)).c_str());
    joiner.take(buf, static_cast<size_t>(d.size));
}

}  // namespace

int main() {
    openlog("suppresp", 0, LOG_DAEMON);
    handset::cxx::UniqueFd stop = sim::stopSignalFd();
    handset::cxx::UniqueFd fd = bindServer();
    if (fd.get() < 0) {
        syslog(LOG_ERR, "cannot bind %s: %m", SUPP_SERVER_PATH);
        return 1;
    }
    syslog(LOG_INFO, "receiving configuration datagrams");
    Joiner joiner;
    for (;;) {
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        if (fds[0].revents) receiveOne(fd.get(), joiner);
    }
    unlink(SUPP_SERVER_PATH);
    return 0;
}
