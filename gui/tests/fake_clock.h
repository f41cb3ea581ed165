// A virtual monotonic clock for the gui's clock seam: sleepers wait until a
// test advances the time past their deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ui/clock.h"

class FakeClock final : public GuiClock {
  public:
    explicit FakeClock(int64_t startUs = 0) : now_(startUs) {}
    int64_t nowUs() override {
        std::lock_guard hold(lock_);
        return now_;
    }
    void sleepUntilUs(int64_t deadlineUs) override {
        std::unique_lock hold(lock_);
        ++sleepers_;
        ++sleeps_;
        lastDeadline_ = deadlineUs;
        changed_.notify_all();
        changed_.wait(hold, [&] { return now_ >= deadlineUs; });
        --sleepers_;
        changed_.notify_all();
    }
    void advance(int64_t us) {
        std::lock_guard hold(lock_);
        now_ += us;
        changed_.notify_all();
    }
    void set(int64_t us) {
        std::lock_guard hold(lock_);
        now_ = us;
        changed_.notify_all();
    }
    // True once n threads sleep on this clock (real-time limit: 60 s).
    bool waitForSleepers(int n) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return sleepers_ >= n; });
    }
    // True once sleepUntilUs has been called n times in all.
    bool waitForSleeps(long n) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return sleeps_ >= n; });
    }
    long sleeps() {
        std::lock_guard hold(lock_);
        return sleeps_;
    }
    int64_t lastDeadline() {
        std::lock_guard hold(lock_);
        return lastDeadline_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t now_;
    int sleepers_ = 0;
    long sleeps_ = 0;
    int64_t lastDeadline_ = -1;
};
