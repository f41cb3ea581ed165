/*
 * Implements the Clock seam against the real clocks: monotonic and wall time, condition-variable
 * waits bounded by either clock, and a timed take of a System V semaphore. Timed waits return
 * false only when the deadline passed; semTake retries after signal interruptions.
 */
#include "clock.h"

#include <errno.h>
#include <sys/sem.h>

namespace linkmgr {

Clock::Mono Clock::now() {
    return std::chrono::steady_clock::now();
}

timespec Clock::wallNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

bool Clock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      Mono deadline) {
    return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
}

bool Clock::waitUntilWall(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          timespec deadline) {
    // The timespec becomes a system_clock point: {5, 250000000} gives 5.25 s after the epoch.
    auto at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(deadline.tv_sec) + std::chrono::nanoseconds(deadline.tv_nsec)));
    return cv.wait_until(lock, at) == std::cv_status::no_timeout;
}

void Clock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock) {
    cv.wait(lock);
}

// The kernel waits in real time, so the deadline is the real clock's, not
// now(): a clock a test moves on must not end the wait before it began.
int Clock::semTake(int semid, int n, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so each retry after EINTR waits only the time still left.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return EAGAIN;
        // Splits what is left: 1500 ms becomes {1, 500000000}.
        timespec t{static_cast<time_t>(left.count() / 1000000000),
                   static_cast<long>(left.count() % 1000000000)};
        sembuf op{static_cast<unsigned short>(n), -1, SEM_UNDO};
        if (semtimedop(semid, &op, 1, &t) == 0) return 0;
        // A time-out of semtimedop arrives here as EAGAIN.
        if (errno != EINTR) return errno;
    }
}

}  // namespace linkmgr
