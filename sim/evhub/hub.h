// The event hub: reads posted records from its pipe and hands each one,
// unchanged, to every connected subscriber; answers registrations.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "libhandset.h"

namespace evhub {

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

class Hub {
  public:
    Hub(Fd queue, Fd listener) : queue_(std::move(queue)), listener_(std::move(listener)) {}

    // Serves until stopFd becomes readable (the signal descriptor).
    void run(int stopFd);

  private:
    struct Client {
        int id = 0;
        Fd fd;
        std::string in;   // bytes received, waiting to form a registration
        std::string out;  // records not yet taken by the socket
        bool dead = false;
    };

    void acceptClients();
    void drainQueue();
    void relay(const EvqMsg& msg);
    void readFrom(Client& client);
    void enqueue(Client& client, const void* bytes, std::size_t size);
    void flush(Client& client);
    void dropDead();

    Fd queue_;
    Fd listener_;
    std::vector<std::unique_ptr<Client>> clients_;
    int nextId_ = 1;
};

}  // namespace evhub
