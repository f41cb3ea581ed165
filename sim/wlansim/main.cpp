// wlansim: the WLAN simulator process.  Loads a scenario, serves the adapter
// libraries of every program on /run/wlansim/socket (docs/wlansim.md), takes
// script lines there too, and plays the network side of tiwlan0: the peer
// end is up, with the access point's BSSID, only while associated, and
// EAPOL frames pass between tiwlan0 and the driver's events.  An enterprise
// access point's authenticator (hostapd) runs as long as the simulator.
//
//   wlansim [SCENARIO]   (inside the sandbox; default: the installed one,
//                         or $WLANSIM_SCENARIO)
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "authenticator.h"
#include "handset/cxx/unique_fd.h"
#include "netside.h"
#include "sim/listen_socket.h"
#include "sim/stop_signals.h"
#include "tiwlan/sim_wire.h"
#include "world.h"

namespace {

using handset::cxx::UniqueFd;
using tiwlan::Bytes;

constexpr const char* kDefaultScenario = "/usr/libexec/handset-sim/wlansim.scenario";

// The scenario's times count from the simulator's start.
int64_t steadyMs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

UniqueFd listenOn(const char* path) {
    mkdir("/run/wlansim", 0755);
    return sim::listenUnix(path, SOCK_SEQPACKET, 16);
}

void sendAll(int fd, const Bytes& packet) {
    ssize_t n;
    do n = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
}

// {kind, word, body}, or {kind, body} without the word (script answers).
Bytes packet(uint32_t kind, std::optional<uint32_t> word, const std::string_view& body) {
    size_t head = word ? 8 : 4;
    Bytes p(head + body.size());
    std::memcpy(p.data(), &kind, 4);
    if (word) std::memcpy(p.data() + 4, &*word, 4);
    if (!body.empty()) std::memcpy(p.data() + head, body.data(), body.size());
    return p;
}

Bytes packet(uint32_t kind, uint32_t word, const Bytes& body) {
    return packet(kind, word,
                  std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

class Server {
  public:
    explicit Server(wlansim::World& world) : world_(world) {
        world_.attach([this](uint32_t id, Bytes data) {
            Bytes p = packet(tiwlan::kEvent, id, data);
            for (const Client& c : clients_)
                if (c.events) sendAll(c.fd.get(), p);
        });
    }

    void accept(int listener) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients_.push_back({UniqueFd(fd), true});
    }

    // One packet of client i: false when the client has gone.
    bool serve(size_t i) {
        int fd = clients_[i].fd.get();
        ssize_t n = recv(fd, buf_.data(), buf_.size(), 0);
        if (n < 0 && errno == EINTR) return true;
        if (n < 4) return false;
        uint32_t kind;
        std::memcpy(&kind, buf_.data(), 4);
        if (kind == tiwlan::kCommand && n >= 12) {
            uint32_t code, outSize;
            std::memcpy(&code, buf_.data() + 4, 4);
            std::memcpy(&outSize, buf_.data() + 8, 4);
            tiwlan::Reply r =
                world_.command(code, Bytes(buf_.begin() + 12, buf_.begin() + n), outSize);
            sendAll(fd, packet(tiwlan::kReply, static_cast<uint32_t>(r.result), r.out));
        } else if (kind == tiwlan::kScript) {
            std::string answer = world_.script(std::string(buf_.begin() + 4, buf_.begin() + n));
            sendAll(fd, packet(kind, std::nullopt, answer));
        } else if (kind == tiwlan::kNoEvents) {
            clients_[i].events = false;  // an adapter's commands: its events come on another
        }
        return true;
    }

    struct Client {
        UniqueFd fd;
        bool events;  // driver events go to it
    };
    std::vector<Client>& clients() { return clients_; }

  private:
    wlansim::World& world_;
    std::vector<Client> clients_;
    Bytes buf_ = Bytes(tiwlan::kSimMaxPacket);
};

}  // namespace

int main(int argc, char** argv) {
    steadyMs();  // time 0 of the scenario
    openlog("wlansim", 0, LOG_DAEMON);
    const char* env = getenv("WLANSIM_SCENARIO");
    std::string path = argc > 1 ? argv[1] : env && *env ? env : kDefaultScenario;
    std::ifstream in(path);
    if (!in) {
        syslog(LOG_ERR, "cannot read scenario %s", path.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    wlansim::Scenario scenario;
    try {
        scenario = wlansim::parseScenario(text.str());
    } catch (const wlansim::ParseError& e) {
        syslog(LOG_ERR, "%s: %s", path.c_str(), e.what());
        return 1;
    }

    std::optional<wlansim::Mac> enterprise;  // the BSSID of the one with hostapd
    bool relayed = false;                    // its hostapd relays to FreeRADIUS
    for (const wlansim::AccessPoint& ap : scenario.aps)
        if (ap.hostapd) enterprise = ap.bssid, relayed = ap.radius;

    UniqueFd stop = sim::stopSignalFd();
    wlansim::World world(std::move(scenario), steadyMs);
    // The world's log lines go out once a pass has sent its answers and
    // events: a command's reply or a frame's event waits on no syslog.
    std::vector<std::string> lines;
    world.onLog([&lines](const std::string& line) { lines.push_back(line); });
    auto flushLog = [&lines] {
        for (const std::string& line : lines) syslog(LOG_INFO, "%s", line.c_str());
        lines.clear();
    };
    wlansim::NetSide net("tiwlan0", "tiwlan0peer");
    net.connect(world);
    Server server(world);
    UniqueFd listener = listenOn(tiwlan::kSimSocket);
    flushLog();
    if (listener.get() < 0) {
        syslog(LOG_ERR, "cannot listen on %s: %m", tiwlan::kSimSocket);
        return 1;
    }
    syslog(LOG_INFO, "radio world of %s", path.c_str());
    // The enterprise access point's authenticator, on the address it sends from.
    std::optional<wlansim::Authenticator> authenticator;
    if (enterprise) {
        net.setPeerAddress(*enterprise);
        authenticator.emplace("tiwlan0peer", relayed);
    }
    for (;;) {
        std::vector<pollfd> fds{
            {stop.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}, {net.frames(), POLLIN, 0}};
        for (const auto& c : server.clients()) fds.push_back({c.fd.get(), POLLIN, 0});
        // The world moves on its own (signal, roaming): look every 20 ms.
        poll(fds.data(), fds.size(), 20);
        if (fds[0].revents) break;
        if (fds[1].revents) server.accept(listener.get());
        if (fds[2].revents) net.receive(world);
        for (size_t i = fds.size(); i-- > 3;)
            if (fds[i].revents && !server.serve(i - 3))
                server.clients().erase(server.clients().begin() + static_cast<long>(i - 3));
        world.advance();
        net.flush();
        flushLog();
    }
    flushLog();
    unlink(tiwlan::kSimSocket);
    return 0;
}
