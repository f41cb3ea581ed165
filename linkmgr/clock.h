// The clock seam: every wait of the daemon goes through it, so tests run the
// 1 s, 6 s and 90 s waits in virtual time.
#pragma once

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace linkmgr {

class Clock {
  public:
    using Mono = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;

    // Monotonic time: deadlines a wall-clock change must not stretch.
    virtual Mono now();
    // Wall-clock time, for the deadlines other processes post.
    virtual timespec wallNow();
    // Waits on cv (lock held) until notified or the deadline passes: false
    // once the deadline has passed.  A true result may be spurious: callers
    // check what they wait for and wait again.
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           Mono deadline);
    virtual bool waitUntilWall(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               timespec deadline);
    virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock);
    // Takes semaphore n of the System V set (undone at exit), waiting at
    // most timeout: 0, or the system error number (EAGAIN on time-out).
    virtual int semTake(int semid, int n, std::chrono::milliseconds timeout);
};

}  // namespace linkmgr
