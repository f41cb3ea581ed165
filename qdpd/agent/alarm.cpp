// The alarm queue: neighbours and broadcasts in expiry order on a clock of
// seconds modulo 256, driven by the process's interval timer.
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agent.h"

namespace qdp {

// Arms the process-wide real-time interval timer as a one-shot of whole seconds. it_interval stays
// zero, so the timer does not repeat, and a value of 0 disarms it.
void AlarmTimer::set(unsigned seconds) {
    itimerval t{};
    t.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &t, nullptr);
}

// Returns the time left before the armed timer fires, or zero when it is disarmed.
timeval AlarmTimer::remaining() {
    itimerval t{};
    getitimer(ITIMER_REAL, &t);
    return t.it_value;
}

// Derives the current time on the modulo-256 clock by counting back from the time the pending
// alarm is due: alarmTime_ minus the seconds left, rounded to the nearest second. Example: due at
// 10 with 3.7 s left gives 10 - 4 = 6; due at 2 with 5 s left gives 253 after wrapping.
uint8_t Agent::now() {
    timeval left = timer_.remaining();
    long seconds = left.tv_sec + (left.tv_usec > 500000 ? 1 : 0);
    return static_cast<uint8_t>((alarmTime_ - seconds) & 0xff);
}

void Agent::insertAlarm(AlarmEntry* entry) {
    uint8_t t = now();
    // Distances are taken from now so that wrap-around orders correctly. Example: at now 250,
    // expiry 3 is 9 seconds ahead and goes after an entry expiring at 255, which is 5 ahead.
    uint8_t ahead = static_cast<uint8_t>(entry->expiry - t);
    QDP_DEBUG(" New entry expires in %d seconds\n", ahead);
    AlarmEntry* at = head_;
    for (; at; at = at->next) {
        uint8_t other = static_cast<uint8_t>(at->expiry - t);
        QDP_DEBUG(" Current entry expires in %d seconds\n", other);
        // The test is strictly greater, so a new entry goes behind every entry with the same
        // distance and equal expiries keep their arrival order.
        if (other > ahead) break;
    }
    if (at) {
        QDP_DEBUG(" Adding before alarm that expires at %d\n", at->expiry);
        entry->next = at;
        entry->prev = at->prev;
        if (at->prev)
            at->prev->next = entry;
        else
            head_ = entry;
        at->prev = entry;
    } else {
        QDP_DEBUG(" Adding to tail of queue\n");
        entry->prev = tail_;
        entry->next = nullptr;
        if (tail_)
            tail_->next = entry;
        else
            head_ = entry;
        tail_ = entry;
    }
}

// Handles an entry at the head, the tail, the middle, or in no list. The head_/tail_ checks keep
// an entry that is not linked from clearing the ends. Clearing alarmEntry_ tells rearmAlarm that
// the armed timer no longer belongs to a queued entry.
void Agent::unlinkAlarm(AlarmEntry* entry) {
    if (entry->prev)
        entry->prev->next = entry->next;
    else if (head_ == entry)
        head_ = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else if (tail_ == entry)
        tail_ = entry->prev;
    entry->prev = entry->next = nullptr;
    if (alarmEntry_ == entry) alarmEntry_ = nullptr;
}

void Agent::scheduleEntry(AlarmEntry* entry) {
    // The delay is added on the 8-bit clock and wraps: now 250 plus delay 10 expires at 4.
    entry->expiry = static_cast<uint8_t>(now() + entry->delay);
    insertAlarm(entry);
    rearmAlarm();
    QDP_DEBUG("Adding alarm to queue at time %d\n", entry->expiry);
}

void Agent::rearmAlarm() {
    // Entries already due are handled at once, because arming the timer for zero seconds would
    // disarm it instead.
    while (head_ && head_->expiry == now()) {
        alarmTime_ = head_->expiry;
        alarmEntry_ = head_;
        onAlarm();
    }
    // Rearms only when the head differs from the entry the timer is set for, so queuing behind the
    // head leaves the running timer alone.
    if (head_ && (head_ != alarmEntry_ || head_->expiry != alarmTime_)) {
        uint8_t t = now();
        uint8_t until = static_cast<uint8_t>(head_->expiry - t);
        alarmTime_ = head_->expiry;
        alarmEntry_ = head_;
        timer_.set(until);
        QDP_DEBUG("Resetting alarm for time %d, %d seconds from now\n", alarmTime_, until);
    }
}

// Pops every entry due at alarmTime_. Broadcast entries are freed here, while neighbours go
// through removeNeighbour, which also drops them from the cache. Both branches unlink the head, so
// the loop advances.
void Agent::onAlarm() {
    QDP_DEBUG("Received alarm, time: %d\n", alarmTime_);
    bool broadcast = false, periodic = false;
    while (head_ && head_->expiry == alarmTime_) {
        AlarmEntry* e = head_;
        QDP_DEBUG("Removing one queue entry\n");
        // Kinds at or above kKindOneShot are broadcasts; lower kinds are cached neighbours.
        if (e->kind >= kKindOneShot) {
            broadcast = true;
            periodic = periodic || e->kind == kKindPeriodic;
            unlinkAlarm(e);
            freeEntry(e);
        } else {
            removeNeighbour(e);
        }
    }
    alarmEntry_ = nullptr;
    // Several broadcasts due together send a single announcement, and a new periodic entry is
    // queued only if at least one of them was periodic.
    if (broadcast) broadcastNow(periodic);
    // Also after a one-shot broadcast, which schedules nothing new: without
    // it the entries left would never be aged.
    rearmAlarm();
}

// Sends an announcement and, when asked, queues the next periodic entry broadcastInterval seconds
// ahead, with the interval cut to 8 bits.
void Agent::broadcastNow(bool newPeriodic) {
    QDP_DEBUG("Broadcasting...\n");
    daemon_.sendAnnouncement(kInterface);
    if (!newPeriodic) return;
    AlarmEntry* e = new (std::nothrow) AlarmEntry{};
    if (!e) {
        syslog(LOG_CRIT, "Out of memory allocating broadcast entry\n");
        return;
    }
    e->kind = kKindPeriodic;
    e->delay = static_cast<uint8_t>(daemon_.settings().broadcastInterval);
    scheduleEntry(e);
}

// Queues the first periodic broadcast one second from now. broadcastNow then queues each following
// one.
void Agent::scheduleBroadcast() {
    AlarmEntry* e = new (std::nothrow) AlarmEntry{};
    if (!e) {
        syslog(LOG_CRIT, "Out of memory allocating alarm entry\n");
        return;
    }
    e->kind = kKindPeriodic;
    e->delay = 1;
    scheduleEntry(e);
}

// Queues two one-shot announcements, one and two seconds ahead. The interface name is truncated
// and stays zero-terminated because the entry starts zeroed. If memory runs out on the second
// allocation, the first entry stays queued.
void Agent::scheduleTriggeredBroadcasts(const char* interface) {
    for (uint8_t delay : {uint8_t{1}, uint8_t{2}}) {
        AlarmEntry* e = new (std::nothrow) AlarmEntry{};
        if (!e) {
            syslog(LOG_CRIT, "Out of memory allocating alarm entry\n");
            return;
        }
        e->kind = kKindOneShot;
        e->delay = delay;
        std::strncpy(e->interface, interface, sizeof(e->interface) - 1);
        scheduleEntry(e);
    }
}

void Agent::removePeriodicBroadcasts() {
    for (AlarmEntry* e = head_; e;) {
        // The next pointer is saved before the entry is freed.
        AlarmEntry* next = e->next;
        if (e->kind == kKindPeriodic) {
            unlinkAlarm(e);
            freeEntry(e);
        }
        e = next;
    }
}

void Agent::qdpd_start() {
    daemon_.setAddress(daemon_.env().wlanAddress());
    // The socket is opened only if the link is not already open, and a failure ends the process.
    if (!daemon_.link().isOpen() && daemon_.openQdpSocket() != 0) {
        syslog(LOG_CRIT, "QDP socket setup failed, exiting.\n");
        std::exit(1);
    }
    scheduleBroadcast();
    daemon_.running = true;
}

// Empties the queue the same way onAlarm does, then disarms the timer and closes the link.
void Agent::qdpdStop() {
    daemon_.running = false;
    while (head_) {
        AlarmEntry* e = head_;
        if (e->kind < kKindOneShot) {
            removeNeighbour(e);
        } else {
            unlinkAlarm(e);
            freeEntry(e);
        }
    }
    timer_.set(0);
    daemon_.link().close();
}

}  // namespace qdp
