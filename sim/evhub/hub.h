// The event hub: reads posted records from its pipe and hands each one,
// unchanged, to every connected subscriber; answers registrations.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"

namespace evhub {

using handset::cxx::UniqueFd;

class Hub {
  public:
    Hub(UniqueFd queue, UniqueFd listener)
        : queue_(std::move(queue)), listener_(std::move(listener)) {}

    // Serves until stopFd becomes readable (the signal descriptor).
    void run(int stopFd);

  private:
    struct Client {
        int id = 0;
        UniqueFd fd;
        std::string in;   // bytes received, waiting to form a registration
        std::string out;  // records not yet taken by the socket
        bool dead = false;
    };

    using Clock = std::chrono::steady_clock;

    // A poll time-out in ms: -1 while the listener is polled, else until
    // it is polled again.
    int listenerPause() const;
    void acceptClients();
    void drainQueue();
    void relay(const EvqMsg& msg);
    void readFrom(Client& client);
    void enqueue(Client& client, const void* bytes, std::size_t size);
    void flush(Client& client);
    void dropDead();

    UniqueFd queue_;
    UniqueFd listener_;
    std::vector<std::unique_ptr<Client>> clients_;
    int nextId_ = 1;
    // Out of descriptors, the listener stays readable: it rests until then,
    // and the failure is logged once until an accept works again.
    Clock::time_point listenAgainAt_{};
    bool acceptFailing_ = false;
};

}  // namespace evhub
