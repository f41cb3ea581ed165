// Internals of the event-hub client shared by its two source files and the
// unit tests.
#pragma once

#include <atomic>
#include <chrono>

#include "handset/evhub.h"

namespace handset::evhub {

// The exported state keeps its C types for the ABI; inside, every access goes
// through these, since the receive thread and subscribers share it.
inline std::atomic_ref<int> socketFd() noexcept {
    return std::atomic_ref<int>(gEvhSocket_fd);
}
inline std::atomic_ref<int> classMask() noexcept {
    return std::atomic_ref<int>(gEvhFlag);
}

// Receives one record from fd: 8 header bytes, then the payload, each read
// until complete.  Result as msgRecv.
int recvRecord(int fd, EvqMsg** msg) noexcept;

// The registration handshake sleeps up to 142 s in all; tests replace the
// sleep to run it in virtual time.  Returns the sleep it replaces.
using SleepFn = void (*)(unsigned seconds);
SleepFn setSleepFunction(SleepFn fn) noexcept;

// How long a connect waits for room in the hub's backlog (2 s); tests
// shorten it.  A wait of 0 or less restores it.  Returns the one replaced.
std::chrono::milliseconds setConnectWait(std::chrono::milliseconds wait) noexcept;

// How long each receive of the registration handshake waits for the hub's
// answer (5 s); tests shorten it.  As setConnectWait.
std::chrono::milliseconds setAnswerWait(std::chrono::milliseconds wait) noexcept;

}  // namespace handset::evhub
