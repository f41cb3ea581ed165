// The one-second and 100-ms tick threads.  The one-second tick is also the
// watchdog: when the record loop has handled no tick for more than ten of
// them the process logs where it was and aborts.
#include <errno.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

#include "clock.h"
#include "handset/fifo.h"
#include "shell.h"

// Two detached threads, each driven by one Tick, wait while their tick is disabled, sleep one
// period on the gui clock and then post the tick's record to the pipe. The one-second thread is
// also the watchdog: it raises stuckCount every period and aborts once the count passes ten. The
// gui clock is the monotonic clock unless setGuiClock installed another, and every wait here looks
// it up afresh. tickEnable wakes a waiting thread; tickDisable only clears the flag.
std::atomic<int> stuckCount{0};

namespace {

class MonotonicClock final : public GuiClock {
  public:
    int64_t nowUs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
    }
    // The deadline is absolute, so a sleep cut short by a signal resumes toward the same instant:
    // 2,500,000 µs becomes {2 s, 500,000,000 ns}.
    void sleepUntilUs(int64_t deadlineUs) override {
        timespec ts{static_cast<time_t>(deadlineUs / 1000000),
                    static_cast<long>(deadlineUs % 1000000) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};

std::atomic<GuiClock*> currentClock{nullptr};

constexpr int kStuckLimit = 10;

struct Tick {
    std::mutex lock;
    std::condition_variable enabledCv;
    bool enabled;
    const int code;
    const int64_t periodUs;
    const GuiThread thread;
};

// Never destroyed: the tick threads run until the process ends.
Tick& secondTick() {
    // The second tick starts enabled; the tenth tick stays silent until tickEnable(38).
    static Tick* t = new Tick{{}, {}, true, kRecSecondTick, 1000000, kThreadSecondTick};
    return *t;
}
Tick& tenthTick() {
    static Tick* t = new Tick{{}, {}, false, kRecTenthTick, 100000, kThreadTenthTick};
    return *t;
}
Tick* tickOf(int code) {
    if (code == kRecSecondTick) return &secondTick();
    if (code == kRecTenthTick) return &tenthTick();
    return nullptr;
}

void runTick(Tick& t) {
    recordThreadId(t.thread);
    for (;;) {
        {
            std::unique_lock hold(t.lock);
            // The lock is dropped before the sleep, so tickEnable and tickDisable never wait out a
            // period.
            t.enabledCv.wait(hold, [&] { return t.enabled; });
        }
        // Fetched each period, so a clock installed by setGuiClock takes effect from the next
        // sleep.
        GuiClock& clock = guiClock();
        clock.sleepUntilUs(clock.nowUs() + t.periodUs);
        // A tick disabled during the wait stays silent.
        if (tickEnabled(t.code)) postToGui(t.code, 0);
        // Counted even while the tick is disabled: the eleventh increment with no reset in between
        // aborts.
        if (t.code == kRecSecondTick && ++stuckCount > kStuckLimit) {
            syslog(LOG_ERR, "Stuck(%d %d %d)\n", currentRecordCode.load(), progressMark.load(),
                   lastDispatchedCode.load());
            abort();
        }
    }
}

void* onesectr(void*) {
    runTick(secondTick());
    return nullptr;
}
void* onetentr(void*) {
    runTick(tenthTick());
    return nullptr;
}

}  // namespace

GuiClock& guiClock() {
    static MonotonicClock* monotonic = new MonotonicClock;
    GuiClock* c = currentClock.load();
    return c ? *c : *monotonic;
}

void setGuiClock(GuiClock* clock) {
    currentClock.store(clock);
}

void startTickTasks() {
    static std::once_flag started;
    std::call_once(started, [] {
        startThread("onesectr", onesectr);
        startThread("onetentr", onetentr);
    });
}

EvqMsg* waitForGuiRecord() {
    constexpr int64_t kRetryUs = 100000;
    for (;;) {
        EvqMsg* msg = nullptr;
        // Only a zero return with a record counts; no pipe or a failed read means a 100-ms pause
        // and another try.
        if (fifoRead(guiFifo, &msg, 1) == 0 && msg != nullptr) return msg;
        GuiClock& clock = guiClock();
        clock.sleepUntilUs(clock.nowUs() + kRetryUs);
    }
}

void tickEnable(int code) {
    if (Tick* t = tickOf(code)) {
        std::lock_guard hold(t->lock);
        t->enabled = true;
        t->enabledCv.notify_one();
    }
}

// There is no notify: a sleeping thread finishes its period, then posts nothing and waits.
void tickDisable(int code) {
    if (Tick* t = tickOf(code)) {
        std::lock_guard hold(t->lock);
        t->enabled = false;
    }
}

bool tickEnabled(int code) {
    Tick* t = tickOf(code);
    if (!t) return false;
    std::lock_guard hold(t->lock);
    return t->enabled;
}
