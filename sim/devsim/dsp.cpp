/*
 * Simulates the DSP's timer driver. Queues are added and deleted by number, timers are bound to a
 * queue and armed with a first delay and a period, and tick() appends each expired timer's id to
 * its queue. A wait takes the oldest id and rewrites its words with that timer's callback,
 * argument, id, record and event bits; with nothing queued it reports not ready, so the caller
 * parks it and retries through take(). A deleted queue, or every queue after hangUp(), answers
 * waits at once with the hang-up event.
 */
#include "dsp.h"

#include <errno.h>

#include <algorithm>

#include "devices.h"

namespace devsim {
namespace {

enum : unsigned long {
    kAddTimer = 10,
    kDelTimer = 11,
    kSetTimer = 12,
    kWait = 13,
    kAddQueue = 15,
    kDelQueue = 16,
};
constexpr int32_t kEventIn = 1;       // POLLIN: a timer expired
constexpr int32_t kEventHangUp = 16;  // POLLHUP

Answer refuse(int error) {
    return Answer{-1, error, {}};
}

}  // namespace

Answer Dsp::request(unsigned long request, std::vector<int32_t>& w, bool& parked) {
    parked = false;
    // Minimum word counts: add timer 6 (record, queue, callback, two values, argument), set timer
    // and add queue 4, wait 5, the rest 1.
    const size_t need = request == kAddTimer                           ? 6
                        : request == kSetTimer || request == kAddQueue ? 4
                        : request == kWait                             ? 5
                                                                       : 1;
    if (w.size() < need) return refuse(EFAULT);
    switch (request) {
        case kAddQueue:
            // operator[] creates the empty list; the new queue number is the result, not written
            // into the words.
            queues_[nextQueue_];
            return Answer{nextQueue_++, 0, {}};
        case kDelQueue:
            if (queues_.erase(w[0]) == 0) return refuse(EINVAL);
            // A deleted queue is marked closed so later waits on it get the hang-up answer instead
            // of EINVAL, and its timers are dropped so tick() never recreates it.
            closed_.insert(w[0]);
            std::erase_if(timers_, [&](const auto& t) { return t.second.queue == w[0]; });
            return {};
        case kAddTimer: {
            if (!queues_.count(w[1])) return refuse(EINVAL);
            const int32_t id = nextTimer_++;
            Timer& t = timers_[id];
            t = Timer{};
            t.record = w[0];
            t.queue = w[1];
            t.callback = w[2];
            t.a = w[3];
            t.b = w[4];
            t.arg = w[5];
            w[0] = id;
            return {};
        }
        case kDelTimer:
            return timers_.erase(w[0]) ? Answer{} : refuse(EINVAL);
        case kSetTimer: {
            auto it = timers_.find(w[0]);
            if (it == timers_.end() || w[1] < 0 || w[2] < 0) return refuse(EINVAL);
            Timer& t = it->second;
            // The first delay is w[1], or the period w[2] when w[1] is 0; the timer is armed only
            // if bit 0 of w[3] is set and that delay is above 0. E.g. {id, 0, 50, 1} fires every
            // 50 ms from now, {id, 0, 0, 1} stays unarmed.
            const int32_t first = w[1] > 0 ? w[1] : w[2];
            t.period = w[2];
            t.armed = (w[3] & 1) != 0 && first > 0;
            t.due = Clock::now() + std::chrono::milliseconds(first);
            return {};
        }
        case kWait: {
            bool ready = false;
            Answer a = wait(w, ready);
            parked = !ready;
            return a;
        }
        default:
            return refuse(ENOTTY);
    }
}

Answer Dsp::wait(std::vector<int32_t>& w, bool& ready) {
    const int32_t q = w[0];
    ready = true;
    // Checked before the existence test, so a closed queue answers hang-up rather than EINVAL; the
    // result is the queue number.
    if (hungUp_ || closed_.count(q)) {
        w = {0, 0, 0, 0, kEventHangUp};
        return Answer{q, 0, {}};
    }
    auto queue = queues_.find(q);
    if (queue == queues_.end()) return refuse(EINVAL);
    while (!queue->second.empty()) {
        const int32_t id = queue->second.front();
        queue->second.pop_front();
        auto t = timers_.find(id);
        if (t == timers_.end()) continue;  // deleted after it expired
        w = {t->second.callback, t->second.arg, id, t->second.record, kEventIn};
        return Answer{q, 0, {}};
    }
    // Not ready: the words are unchanged and the caller must park the request.
    ready = false;
    return {};
}

int Dsp::tick() {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& [id, t] : timers_) {
        if (!t.armed) continue;
        if (t.due <= now) {
            queues_[t.queue].push_back(id);
            if (t.period > 0)
                t.due = std::max(t.due + std::chrono::milliseconds(t.period), now);
            else
                t.armed = false;
        }
        if (t.armed) next = std::min(next, t.due);
    }
    if (next == Clock::time_point::max()) return -1;
    // Rounded up so the caller never wakes early: a due time 2.3 ms away gives 3; a past one gives
    // 0, none armed gives -1.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<int64_t>(ms, 0));
}

// Retries a parked wait; true once it has an answer in a.
bool Dsp::take(std::vector<int32_t>& w, Answer& a) {
    bool ready = false;
    a = wait(w, ready);
    return ready;
}

}  // namespace devsim
