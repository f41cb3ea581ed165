// The adapter library's back end over the WLAN simulator's socket: commands
// go on a connection that takes no events, their caller reading the reply
// itself; events come on a second connection, read by the adapter's event
// thread (or, for a user without one, by a reader thread of this driver).
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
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

bool sendAll(int fd, const Bytes& p) {
    ssize_t n;
    do n = send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(p.size());
}

bool sendCommand(int fd, uint32_t code, uint32_t outSize, const Bytes& body) {
    const uint32_t head[3] = {kCommand, code, outSize};
    Bytes p(sizeof head + body.size());
    std::memcpy(p.data(), head, sizeof head);
    if (!body.empty()) std::memcpy(p.data() + sizeof head, body.data(), body.size());
    return sendAll(fd, p);
}

// The reply on a connection: {result, output}, or none when the connection
// ends.  Events (a connection not yet known to want none) are passed over.
std::optional<Reply> readReply(int fd, Bytes& buf) {
    for (;;) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 8) return std::nullopt;
        uint32_t kind, word;
        std::memcpy(&kind, buf.data(), 4);
        std::memcpy(&word, buf.data() + 4, 4);
        if (kind == kReply)
            return Reply{static_cast<int32_t>(word), Bytes(buf.begin() + 8, buf.begin() + n)};
    }
}

class SimClient : public Driver {
  public:
    SimClient(std::string path, UniqueFd commands)
        : path_(std::move(path)), commands_(std::move(commands)) {}
    ~SimClient() override {
        if (reader_.joinable()) {
            shutdown(events_.get(), SHUT_RDWR);
            reader_.join();
        }
    }

    Reply command(uint32_t code, const Bytes& in, size_t outSize) override {
        std::lock_guard one(commandMutex_);  // one command in flight
        if (!sendCommand(commands_.get(), code, static_cast<uint32_t>(outSize), in))
            return {EIO, {}};
        std::optional<Reply> reply = readReply(commands_.get(), replyBuffer_);
        if (!reply) return {EIO, {}};
        return std::move(*reply);
    }
    void attach(EventSink sink) override {
        // Ends when the descriptor is shut down (destructor) or the
        // simulator goes.
        if (attachPolled(std::move(sink)) >= 0 && !reader_.joinable())
            reader_ = std::thread([this] {
                while (readEvents()) {
                }
            });
    }
    // The events' connection is made for the first sink: a user that
    // never takes events (suppresp) leaves none unread at the simulator.
    int attachPolled(EventSink sink) override {
        std::lock_guard lock(sinkMutex_);
        if (events_.get() < 0) events_ = connectTo(path_.c_str());
        sink_ = std::move(sink);
        return events_.get();
    }
    void detach() override {
        std::lock_guard lock(sinkMutex_);
        sink_ = nullptr;
    }
    // One packet of the event connection (a blocking read: it is called
    // when the descriptor is readable, or by the reader thread).
    bool readEvents() override {
        ssize_t n;
        do n = recv(events_.get(), eventBuffer_.data(), eventBuffer_.size(), 0);
        while (n < 0 && errno == EINTR);
        if (n < 8) return false;
        uint32_t kind, word;
        std::memcpy(&kind, eventBuffer_.data(), 4);
        std::memcpy(&word, eventBuffer_.data() + 4, 4);
        // Under the lock: once detach returns, the sink is called no more.
        std::lock_guard lock(sinkMutex_);
        if (kind == kEvent && sink_)
            sink_(word, Bytes(eventBuffer_.begin() + 8, eventBuffer_.begin() + n));
        return true;
    }

  private:
    const std::string path_;
    UniqueFd commands_, events_;
    std::mutex commandMutex_;
    Bytes replyBuffer_ = Bytes(kSimMaxPacket);  // guarded by commandMutex_
    std::mutex sinkMutex_;
    EventSink sink_;
    Bytes eventBuffer_ = Bytes(kSimMaxPacket);  // one reader at a time
    std::thread reader_;
};

}  // namespace

std::shared_ptr<Driver> connectSimulator(const char* path) {
    UniqueFd commands = connectTo(path);
    if (commands.get() < 0) return nullptr;
    const uint32_t quiet = kNoEvents;
    if (!sendAll(commands.get(), Bytes(reinterpret_cast<const uint8_t*>(&quiet),
                                       reinterpret_cast<const uint8_t*>(&quiet) + 4)))
        return nullptr;
    return std::make_shared<SimClient>(path, std::move(commands));
}

int32_t simulatorCommand(uint32_t code, const Bytes& in, const char* path) {
    UniqueFd fd = connectTo(path);
    if (fd.get() < 0 || !sendCommand(fd.get(), code, 0, in)) return EIO;
    Bytes answer(kSimMaxPacket);
    const std::optional<Reply> reply = readReply(fd.get(), answer);
    return reply ? reply->result : EIO;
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
