// The adapter library's back end over the WLAN simulator's socket: commands
// wait for their reply; events arrive on a reader thread, which only queues
// them for the adapter's event thread.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "handset/cxx/unique_fd.h"
#include "tiwlan/sim_wire.h"

namespace tiwlan {
namespace {

using handset::cxx::UniqueFd;

UniqueFd connectTo(const char* path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, path, sizeof to.sun_path - 1);
    if (fd.get() >= 0 && connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        fd.reset();
    return fd;
}

bool sendCommand(int fd, uint32_t code, uint32_t outSize, const Bytes& body) {
    const uint32_t head[3] = {kCommand, code, outSize};
    Bytes p(sizeof head + body.size());
    std::memcpy(p.data(), head, sizeof head);
    if (!body.empty()) std::memcpy(p.data() + sizeof head, body.data(), body.size());
    ssize_t n;
    do n = send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(p.size());
}

class SimClient : public Driver {
  public:
    explicit SimClient(UniqueFd fd) : fd_(std::move(fd)) {
        // Ends when the descriptor is shut down (destructor) or the
        // simulator goes.
        reader_ = std::thread([this] { read(); });
    }
    ~SimClient() override {
        shutdown(fd_.get(), SHUT_RDWR);
        reader_.join();
    }

    Reply command(uint32_t code, const Bytes& in, size_t outSize) override {
        std::lock_guard one(commandMutex_);
        std::unique_lock lock(mutex_);
        reply_.reset();
        if (closed_ || !sendCommand(fd_.get(), code, static_cast<uint32_t>(outSize), in))
            return {EIO, {}};
        replied_.wait(lock, [&] { return reply_ || closed_; });
        if (!reply_) return {EIO, {}};
        return std::move(*reply_);
    }
    void attach(EventSink sink) override {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    void detach() override {
        std::lock_guard lock(mutex_);
        sink_ = nullptr;
    }

  private:
    void read() {
        Bytes buf(kSimMaxPacket);
        for (;;) {
            ssize_t n = recv(fd_.get(), buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n < 8) {
                closed_ = true;
                replied_.notify_all();
                return;
            }
            uint32_t kind, word;
            std::memcpy(&kind, buf.data(), 4);
            std::memcpy(&word, buf.data() + 4, 4);
            Bytes body(buf.begin() + 8, buf.begin() + n);
            if (kind == kReply) {
                reply_ = Reply{static_cast<int32_t>(word), std::move(body)};
                replied_.notify_all();
            } else if (kind == kEvent && sink_) {
                sink_(word, std::move(body));
            }
        }
    }

    UniqueFd fd_;
    std::thread reader_;
    std::mutex commandMutex_;  // one command in flight
    std::mutex mutex_;
    std::condition_variable replied_;
    std::optional<Reply> reply_;
    bool closed_ = false;
    EventSink sink_;
};

}  // namespace

std::shared_ptr<Driver> connectSimulator(const char* path) {
    UniqueFd fd = connectTo(path);
    if (fd.get() < 0) return nullptr;
    return std::make_shared<SimClient>(std::move(fd));
}

int32_t simulatorCommand(uint32_t code, const Bytes& in, const char* path) {
    UniqueFd fd = connectTo(path);
    if (fd.get() < 0 || !sendCommand(fd.get(), code, 0, in)) return EIO;
    // Events go to every connection: skip them.
    Bytes answer(kSimMaxPacket);
    for (;;) {
        ssize_t n = recv(fd.get(), answer.data(), answer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 8) return EIO;
        uint32_t kind, result;
        std::memcpy(&kind, answer.data(), 4);
        std::memcpy(&result, answer.data() + 4, 4);
        if (kind == kReply) return static_cast<int32_t>(result);
    }
}

std::string simulatorScript(const std::string& line, const char* path) {
    UniqueFd fd = connectTo(path);
    if (fd.get() < 0) return std::string("no simulator at ") + path;
    const uint32_t kind = kScript;
    Bytes p(4 + line.size());
    std::memcpy(p.data(), &kind, 4);
    if (!line.empty()) std::memcpy(p.data() + 4, line.data(), line.size());
    if (send(fd.get(), p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size()))
        return "cannot send";
    // Events go to every connection: skip them.
    Bytes answer(kSimMaxPacket);
    for (;;) {
        ssize_t n = recv(fd.get(), answer.data(), answer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 4) return "no answer";
        uint32_t got;
        std::memcpy(&got, answer.data(), 4);
        if (got == kScript) return std::string(answer.begin() + 4, answer.begin() + n);
    }
}

}  // namespace tiwlan
