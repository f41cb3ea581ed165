// The toolkit's event class and clock on the clock seam.  All events share
// one lock, so what a test asks of them (is a thread waiting on an event
// nobody signalled?) is answered exactly.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "odstk/script.h"

struct OdstkEvent {
    bool signalled = false;
};

namespace odstk {
namespace {

class SteadyClock : public Clock {
  public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t deadlineMs) override {
        if (deadlineMs == kForever)
            cv.wait(lock);
        else
            cv.wait_until(
                lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
    }
};

SteadyClock gSteady;
std::atomic<Clock*> gClock{&gSteady};

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const OdstkEvent*> blocked;  // one entry per waiting thread
};

Events& events() {
    static Events* e = new Events;  // outlives every thread that may wait
    return *e;
}

}  // namespace

Clock& clock() {
    return *gClock.load();
}

void setClock(Clock* c) {
    gClock = c ? c : &gSteady;
}

int idleWaiters() {
    Events& e = events();
    std::lock_guard lock(e.mutex);
    return static_cast<int>(
        std::count_if(e.blocked.begin(), e.blocked.end(), [](auto* ev) { return !ev->signalled; }));
}

}  // namespace odstk

using odstk::events;

ODSTK_EVENT* ODSTK_EVENT_Create() {
    return new (std::nothrow) OdstkEvent;
}

void ODSTK_EVENT_Destroy(ODSTK_EVENT* event) {
    std::lock_guard lock(events().mutex);
    delete event;
}

void ODSTK_EVENT_Signal(ODSTK_EVENT* event) {
    if (!event) return;
    auto& e = events();
    {
        std::lock_guard lock(e.mutex);
        event->signalled = true;
    }
    // After the lock: a waiter woken under it would only block on it again,
    // a second sleep and wake-up on every hand-over to the supplicant thread.
    e.changed.notify_all();
}

void ODSTK_EVENT_Reset(ODSTK_EVENT* event) {
    if (!event) return;
    std::lock_guard lock(events().mutex);
    event->signalled = false;
}

ODSTK_STATUS ODSTK_EVENT_Wait(ODSTK_EVENT* event, uint32_t timeoutMs) {
    if (!event) return ODSTK_STATUS_FAILURE;
    auto& e = events();
    odstk::Clock& clock = odstk::clock();
    std::unique_lock lock(e.mutex);
    const int64_t deadline =
        timeoutMs == ODSTK_INFINITE ? odstk::Clock::kForever : clock.nowMs() + timeoutMs;
    while (!event->signalled) {
        if (deadline != odstk::Clock::kForever && clock.nowMs() >= deadline)
            return ODSTK_STATUS_TIMEOUT;
        e.blocked.push_back(event);
        clock.waitUntil(e.changed, lock, deadline);
        e.blocked.erase(std::find(e.blocked.begin(), e.blocked.end(), event));
    }
    event->signalled = false;
    return ODSTK_STATUS_SUCCESS;
}

long ODSTK_GetTickCount() {
    return static_cast<long>(odstk::clock().nowMs());
}
