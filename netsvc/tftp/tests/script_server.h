// A scripted TFTP server for the client's tests: it answers a read request
// with whatever the script says (duplicates, runts, errors, packets from a
// stranger) and records every packet the client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tftptest {

using Bytes = std::vector<uint8_t>;

inline Bytes packet(uint16_t opcode, uint16_t number, const std::string& rest = "") {
    Bytes p{static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode),
            static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}
inline Bytes data(uint16_t block, const std::string& bytes) {
    return packet(3, block, bytes);
}
inline Bytes ack(uint16_t block) {
    return packet(4, block);
}
inline Bytes error(uint16_t code, const std::string& text) {
    return packet(5, code, text + std::string(1, '\0'));
}
inline Bytes rrq(const std::string& file) {
    Bytes p{0, 1};
    p.insert(p.end(), file.begin(), file.end());
    const std::string mode("\0octet\0", 7);
    p.insert(p.end(), mode.begin(), mode.end());
    return p;
}

class ScriptServer {
  public:
    // Port 69 and a transfer port on 127.0.0.1, a stranger on 127.0.0.2 and
    // another port of the server's own address.
    ScriptServer() {
        request_ = bound("127.0.0.1", 69);
        transfer_ = bound("127.0.0.1", 0);
        stranger_ = bound("127.0.0.2", 0);
        otherPort_ = bound("127.0.0.1", 0);
    }
    ~ScriptServer() {
        if (thread_.joinable()) thread_.join();
        for (int fd : {request_, transfer_, stranger_, otherPort_}) close(fd);
    }

    // Waits for the client's next packet and records it.  A client's ERROR
    // ends the script.
    ScriptServer& await() { return step({Step::kAwait, {}}); }
    // Sends from the transfer port to wherever the request came from.
    ScriptServer& send(Bytes p) { return step({Step::kSend, std::move(p)}); }
    ScriptServer& sendFromStranger(Bytes p) { return step({Step::kStranger, std::move(p)}); }
    ScriptServer& sendFromOtherPort(Bytes p) { return step({Step::kOtherPort, std::move(p)}); }

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // The client's packets, in order, once the script has ended.
    std::vector<Bytes> packets() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }
    // Packets that reached the stranger or the other port (the client must
    // never answer them).
    int strangerPackets() const { return strangerGot_; }
    // Packets the script has sent so far.
    int sentCount() const { return sent_.load(); }

  private:
    struct Step {
        enum Kind { kAwait, kSend, kStranger, kOtherPort } kind;
        Bytes bytes;
    };
    ScriptServer& step(Step s) {
        steps_.push_back(std::move(s));
        return *this;
    }

    static int bound(const char* address, uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }

    void run() {
        for (const auto& s : steps_) {
            if (s.kind == Step::kAwait) {
                if (!receive()) return;
                if (received_.back().size() >= 2 && received_.back()[1] == 5) return;
            } else {
                const int fd = s.kind == Step::kSend       ? transfer_
                               : s.kind == Step::kStranger ? stranger_
                                                           : otherPort_;
                sendto(fd, s.bytes.data(), s.bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
                ++sent_;
            }
        }
    }

    bool receive() {
        pollfd fds[4] = {{request_, POLLIN, 0},
                         {transfer_, POLLIN, 0},
                         {stranger_, POLLIN, 0},
                         {otherPort_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 4, 10000) <= 0) return false;
            for (int i = 0; i < 4; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t buf[1024];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0,
                                           reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) return false;
                if (i >= 2) {
                    ++strangerGot_;
                    continue;
                }
                client_ = from;
                received_.emplace_back(buf, buf + n);
                return true;
            }
        }
    }

    int request_, transfer_, stranger_, otherPort_;
    sockaddr_in client_{};
    std::vector<Step> steps_;
    std::vector<Bytes> received_;
    int strangerGot_ = 0;
    std::atomic<int> sent_{0};
    std::thread thread_;
};

}  // namespace tftptest
