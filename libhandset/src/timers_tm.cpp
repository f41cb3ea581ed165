// Application timers of one process.  Running timers sit on a circular list
// whose values are relative to the node before; one interval timer (SIGALRM)
// is armed for the head.  SIGALRM is blocked in every thread and taken by one
// expiry thread, so the expiry work may take the list mutex: it never runs in
// a signal handler.
//
// TM_Process_Protect_Mut guards the running list, its marks, and the armed
// interval with its time stamp (gTMInterval, gTMTimeVal): the expiry thread,
// the arming thread and the callers all read and write them under it.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "handset/timers.h"

extern "C" {
// Head of the circular list of every created timer, linked through each control block's created
// node; it and TM_Total_Timers are changed only under TM_Created_List_Protect_Mut.
HANDSET_API CSC_Node* TM_Created_Timers_List = nullptr;
HANDSET_API uint32_t TM_Total_Timers = 0;
HANDSET_API pthread_mutex_t TM_Created_List_Protect_Mut = PTHREAD_MUTEX_INITIALIZER;
// Head of the running list: the node due first, or null when no timer runs. Each node's remaining
// is its delay after the node before it, so only the head's remaining counts down against the
// armed interval.
HANDSET_API CSC_Node* TM_Active_Timers_List = nullptr;
// The head's remaining as it stood when last measured against the armed interval; TM_Start_Timer
// compares it with TM_Read_Timer to learn how much of the head's delay has passed.
HANDSET_API uint32_t TM_Timer_Start = 0;
// Nonzero while TM_Timer_Expiration works through due timers: TM_Start_Timer then neither rebases
// the head nor rearms, since the expiry pass has already taken the elapsed interval off and arms
// the next one itself.
HANDSET_API int32_t TM_Active_List_Busy = 0;
HANDSET_API pthread_mutex_t TM_Process_Protect_Mut = PTHREAD_MUTEX_INITIALIZER;
// Milliseconds last asked of the interval timer; 0 means nothing is armed, and getRemainingTime
// then reports 0.
HANDSET_API uint32_t gTMInterval = 0;
HANDSET_API KvelTime gTMTimeVal = {0, 0};
HANDSET_API sem_t msq_count;
HANDSET_API pthread_t tm_thread_id;
}

namespace {

// Set by the first TM_Initialize so that the handler, the semaphore and both threads are set up
// once; later calls only reset the lists and block SIGALRM.
std::atomic<bool> gThreadsStarted{false};
// Kernel thread id of the expiry thread, 0 until it has started; until then redirectAlarm drops
// the signal.
std::atomic<pid_t> gExpiryTid{0};

TM_Active_Node* nodeOf(CSC_Node* links) {
    return reinterpret_cast<TM_Active_Node*>(links);  // links is the first member
}
TM_Active_Node* head() {
    return TM_Active_Timers_List ? nodeOf(TM_Active_Timers_List) : nullptr;
}

bool validTimer(const TM_TCB* t) {
    return t != nullptr && t->valid == TM_TIMER_VALID;
}

// Inserts node before at (node becomes at's predecessor).
void linkBefore(CSC_Node* at, CSC_Node* node) {
    node->next = at;
    node->previous = at->previous;
    at->previous->next = node;
    at->previous = node;
}

// A SIGALRM that reaches a thread which did not block it (one started before
// TM_Initialize) is passed on to the expiry thread; tgkill is safe here.
void redirectAlarm(int) {
    // errno is saved and restored because the handler may interrupt code that is about to read it,
    // and syscall can change it.
    const int saved = errno;
    pid_t tid = gExpiryTid.load();
    if (tid > 0) syscall(SYS_tgkill, getpid(), tid, SIGALRM);
    errno = saved;
}

void* expiryThread(void*) {
    // The tid is stored before the first sigwait so redirected signals can reach this thread.
    // SIGALRM is already blocked here, as sigwait needs, because the thread is created after
    // TM_Initialize blocks it and inherits the mask.
    gExpiryTid = static_cast<pid_t>(syscall(SYS_gettid));
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    for (;;) {
        int sig = 0;
        // Each SIGALRM is handled on this thread, outside any signal handler, so
        // TM_Timer_Expiration may lock the process mutex.
        if (sigwait(&alarm, &sig) == 0) TM_Timer_Expiration(sig);
    }
    return nullptr;
}

// Holds TM_Process_Protect_Mut for a scope.
class ProcessLock {
  public:
    ProcessLock() { pthread_mutex_lock(&TM_Process_Protect_Mut); }
    ~ProcessLock() { pthread_mutex_unlock(&TM_Process_Protect_Mut); }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
};

// Starts a timer from a control block: the caller holds the process mutex.
void startTimer(TM_TCB* t, uint32_t ms) {
    t->enabled = 1;
    t->active.tcb = t;
    TM_Start_Timer(&t->active, ms);
}

}  // namespace

extern "C" {

// An empty list takes node as its head, linked to itself. Otherwise node goes right after the
// head, so the head stays put: on list A, adding B gives A,B and then C gives A,C,B.
HANDSET_API void CSC_Place_On_List(CSC_Node** list, CSC_Node* node) {
    if (list == nullptr || node == nullptr) return;
    if (*list == nullptr) {
        node->next = node->previous = node;
        *list = node;
        return;
    }
    linkBefore((*list)->next, node);
}

HANDSET_API void CSC_Remove_From_List(CSC_Node** list, CSC_Node* node) {
    if (list == nullptr || node == nullptr || *list == nullptr) return;
    if (node->next == node) {
        *list = nullptr;
    } else {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        // When the head is removed, the node before it becomes the head.
        if (*list == node) *list = node->previous;
    }
    node->next = node->previous = nullptr;
}

HANDSET_API void TM_System_Protect(void) {
    pthread_mutex_lock(&TM_Process_Protect_Mut);
}
HANDSET_API void TM_System_Unprotect(void) {
    pthread_mutex_unlock(&TM_Process_Protect_Mut);
}

HANDSET_API void setGSetITimer(void) {
    KvelTime now{};
    lib_getSystemClock(&now);
    gTMTimeVal = now;
}

// Whole milliseconds left of the armed interval, measured from gTMTimeVal. Elapsed time uses the
// seconds and the microseconds cut to milliseconds: armed at 10 s 400 us, now 10 s 250900 us,
// interval 500 gives 500 - (0*1000 + 250 - 0) = 250. A clock behind the stamp, or an interval
// already run out, gives 0.
HANDSET_API uint32_t getRemainingTime(void) {
    const uint32_t interval = gTMInterval;
    if (interval == 0) return 0;
    KvelTime now{};
    lib_getSystemClock(&now);
    const KvelTime armed = gTMTimeVal;
    int64_t elapsedUs = (static_cast<int64_t>(now.seconds) - armed.seconds) * 1000000 +
                        (now.microseconds - armed.microseconds);
    if (elapsedUs < 0) return 0;
    int64_t left = static_cast<int64_t>(interval) -
                   ((static_cast<int64_t>(now.seconds) - armed.seconds) * 1000 +
                    (now.microseconds / 1000 - armed.microseconds / 1000));
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

HANDSET_API uint32_t TM_Read_Timer(void) {
    return getRemainingTime();
}

// Records the interval and its start and wakes TM_MSQ_Read, which calls setitimer once it gets the
// mutex; callers hold the mutex, so the timer is set only after they let go.
HANDSET_API void TM_Enable_Timer(uint32_t ms) {
    gTMInterval = ms;
    setGSetITimer();
    sem_post(&msq_count);
}

HANDSET_API void TM_Adjust_Timer(uint32_t ms) {
    // Rearms only when the new head is due before the armed interval would end.
    if (ms < getRemainingTime()) TM_Enable_Timer(ms);
}

// Arming thread: each post arms a one-shot ITIMER_REAL with the latest gTMInterval, and a value of
// 0 disarms it. The stamp is taken again after setitimer, so elapsed time counts from the actual
// arming.
HANDSET_API void* TM_MSQ_Read(void*) {
    for (;;) {
        if (sem_wait(&msq_count) != 0) continue;
        ProcessLock hold;
        const uint32_t ms = gTMInterval;
        itimerval one{};
        one.it_value.tv_sec = ms / 1000;
        one.it_value.tv_usec = (ms % 1000) * 1000;
        setitimer(ITIMER_REAL, &one, nullptr);
        setGSetITimer();
    }
    return nullptr;
}

HANDSET_API void TM_Start_Timer(TM_Active_Node* node, uint32_t ms) {
    CSC_Node* n = &node->links;
    node->remaining = ms;
    TM_Active_Node* first = head();
    if (first == nullptr) {
        n->next = n->previous = n;
        TM_Active_Timers_List = n;
        TM_Timer_Start = ms;
        if (ms != 0) TM_Enable_Timer(ms);
        return;
    }
    // Brings the head up to date before inserting. With head remaining 500, TM_Timer_Start 500 and
    // 300 left to run, 200 have passed, so the head becomes 300 and TM_Timer_Start 300.
    if (!TM_Active_List_Busy) {
        const uint32_t left = TM_Read_Timer();
        const uint32_t elapsed = TM_Timer_Start > left ? TM_Timer_Start - left : 0;
        first->remaining = first->remaining > elapsed ? first->remaining - elapsed : 0;
        TM_Timer_Start = left;
    }
    uint32_t time = ms;
    CSC_Node* at = TM_Active_Timers_List;
    bool placed = false;
    // Takes each delay off time until a node lies further out. With deltas 300,200 and ms 400: 300
    // is not above 400, so time becomes 100; 200 is, so it becomes 100 and the node goes before it
    // with 100, giving 300,100,100, due at 300, 400 and 500.
    do {
        TM_Active_Node* p = nodeOf(at);
        if (p->remaining > time) {
            p->remaining -= time;
            linkBefore(at, n);
            if (at == TM_Active_Timers_List) TM_Active_Timers_List = n;
            placed = true;
            break;
        }
        time -= p->remaining;
        at = at->next;
    } while (at != TM_Active_Timers_List);
    // No node lies further out: the node goes at the end, just before the head, with what is left
    // of time.
    if (!placed) linkBefore(TM_Active_Timers_List, n);  // at the end
    node->remaining = time;
    // A head due no later than before is armed through TM_Adjust_Timer; a head due now (0) is left
    // for the expiry pass.
    if (!TM_Active_List_Busy && head()->remaining <= TM_Timer_Start) {
        TM_Timer_Start = head()->remaining;
        if (TM_Timer_Start != 0) TM_Adjust_Timer(TM_Timer_Start);
    }
}

HANDSET_API void TM_Stop_Timer(TM_Active_Node* node) {
    CSC_Node* n = &node->links;
    // A node not running, or an empty list, is left as it is; the armed interval is not changed in
    // either case.
    if (TM_Active_Timers_List == nullptr || n->next == nullptr) return;
    if (n->next == n) {
        TM_Active_Timers_List = nullptr;
    } else {
        // The successor takes over the removed delay so that later timers stay due at the same
        // time; when the successor is the head, the removed node was the last and nothing follows
        // it.
        if (n->next != TM_Active_Timers_List) nodeOf(n->next)->remaining += node->remaining;
        n->previous->next = n->next;
        n->next->previous = n->previous;
        if (TM_Active_Timers_List == n) TM_Active_Timers_List = n->next;
    }
    n->next = n->previous = nullptr;
}

HANDSET_API void TM_Timer_Expiration(int) {
    // First pass: the armed interval has run, so it comes off the head's delay, and Busy holds
    // back rebasing and rearming by timers started meanwhile.
    TM_System_Protect();
    setGSetITimer();
    TM_Active_List_Busy = 1;
    if (TM_Active_Node* first = head())
        first->remaining = first->remaining > gTMInterval ? first->remaining - gTMInterval : 0;
    TM_System_Unprotect();

    for (;;) {
        // Each due head is taken in its own critical section; nodes after it with a delay of 0 are
        // due too and are taken on the following rounds.
        TM_System_Protect();
        TM_Active_Node* due = head();
        if (due == nullptr || due->remaining != 0) {
            TM_System_Unprotect();
            break;
        }
        TM_TCB* t = due->tcb;
        t->enabled = 0;
        ++t->expirations;
        TM_Expiration_Routine routine = t->routine;
        const int32_t id = t->id;
        TM_Stop_Timer(due);
        // A periodic timer is restarted before the mutex is released, so outside the mutex its
        // enabled flag is never seen false.
        if (t->rescheduleTime != 0) startTimer(t, t->rescheduleTime);
        TM_System_Unprotect();
        // The routine runs without the mutex, so it may call the timer functions itself; its
        // routine and id were copied while the mutex was held.
        if (routine != nullptr) routine(id);
    }

    TM_System_Protect();
    // Last pass: rearms for the new head, or clears the interval when nothing runs.
    setGSetITimer();
    TM_Active_List_Busy = 0;
    if (TM_Active_Node* first = head()) {
        // A routine may have started a timer that is due at once.
        TM_Timer_Start = std::max<uint32_t>(first->remaining, 1);
        TM_Enable_Timer(TM_Timer_Start);
    } else {
        gTMInterval = 0;
    }
    TM_System_Unprotect();
}

HANDSET_API int TM_Initialize(void) {
    pthread_mutex_lock(&TM_Created_List_Protect_Mut);
    TM_Created_Timers_List = nullptr;
    TM_Total_Timers = 0;
    pthread_mutex_unlock(&TM_Created_List_Protect_Mut);
    TM_System_Protect();
    TM_Active_Timers_List = nullptr;
    TM_Timer_Start = 0;
    TM_Active_List_Busy = 0;
    gTMInterval = 0;
    setGSetITimer();
    TM_System_Unprotect();

    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // Blocked in the calling thread on every call, and before the threads are made so that they
    // inherit the mask.
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    if (gThreadsStarted.exchange(true)) return 0;

    struct sigaction sa {};
    sa.sa_handler = redirectAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    sem_init(&msq_count, 0, 0);
    pthread_t expiry;
    if (pthread_create(&expiry, nullptr, expiryThread, nullptr) != 0 ||
        pthread_create(&tm_thread_id, nullptr, TM_MSQ_Read, nullptr) != 0) {
        syslog(LOG_ERR, "TM_Initialize: cannot start the timer threads\n");
        return -1;
    }
    pthread_detach(expiry);
    pthread_detach(tm_thread_id);
    return 0;
}

// Fills the block, adds it to the created list and, when enable is 1, starts it for initialMs;
// rescheduleMs 0 makes it one-shot. Checks run in order (block, routine, enable, time), and an
// error leaves the block unchanged.
HANDSET_API int TM_Create_Timer(TM_TCB* t, const char* name, TM_Expiration_Routine routine,
                                int32_t id, uint32_t initialMs, uint32_t rescheduleMs, int enable) {
    if (t == nullptr) return TM_INVALID_TIMER;
    if (routine == nullptr) return TM_INVALID_FUNCTION;
    if (enable != 0 && enable != 1) return TM_INVALID_ENABLE;
    if (initialMs == 0) return TM_INVALID_TIME;
    memset(t->name, 0, sizeof t->name);
    // A longer name is cut one byte short of the field, which the memset leaves NUL-terminated.
    if (name != nullptr) strncpy(t->name, name, sizeof t->name - 1);
    t->routine = routine;
    t->id = id;
    t->enabled = 0;
    t->expirations = 0;
    t->initialTime = initialMs;
    t->rescheduleTime = rescheduleMs;
    // Null links mark the running node as off the list, which TM_Stop_Timer checks.
    t->active = TM_Active_Node{{nullptr, nullptr}, 0, t};
    t->valid = TM_TIMER_VALID;
    pthread_mutex_lock(&TM_Created_List_Protect_Mut);
    CSC_Place_On_List(&TM_Created_Timers_List, &t->created);
    ++TM_Total_Timers;
    pthread_mutex_unlock(&TM_Created_List_Protect_Mut);
    if (enable == 1) {
        TM_System_Protect();
        startTimer(t, initialMs);
        TM_System_Unprotect();
    }
    return 0;
}

HANDSET_API int TM_Control_Timer(TM_TCB* t, int enable) {
    if (t == nullptr) return TM_INVALID_TIMER;
    ProcessLock hold;
    if (!validTimer(t)) return TM_INVALID_TIMER;
    if (enable != 0 && enable != 1) return TM_INVALID_ENABLE;
    // Enabling a running timer, or disabling a stopped one, does nothing and returns 0.
    if (enable == 1 && !t->enabled) {
        // A one-shot timer enabled again runs its initial time once more:
        // a time of 0 would never be armed.
        const bool again = t->expirations > 0 && t->rescheduleTime != 0;
        startTimer(t, again ? t->rescheduleTime : t->initialTime);
    } else if (enable == 0 && t->enabled) {
        t->enabled = 0;
        TM_Stop_Timer(&t->active);
    }
    return 0;
}

HANDSET_API int TM_Delete_Timer(TM_TCB* t) {
    if (t == nullptr) return TM_INVALID_TIMER;
    {
        // The expiry thread clears and sets enabled again inside one critical
        // section when it reschedules: only under the mutex is the flag true.
        ProcessLock hold;
        if (!validTimer(t)) return TM_INVALID_TIMER;
        if (t->enabled) return TM_NOT_DISABLED;
        // Cleared under the mutex, so TM_Control_Timer and TM_Reset_Timer see the timer as invalid
        // from here on.
        t->valid = 0;
    }
    pthread_mutex_lock(&TM_Created_List_Protect_Mut);
    CSC_Remove_From_List(&TM_Created_Timers_List, &t->created);
    --TM_Total_Timers;
    pthread_mutex_unlock(&TM_Created_List_Protect_Mut);
    return 0;
}

// Only a disabled timer can be reset; name and id stay, and the expiration count starts again from
// 0.
HANDSET_API int TM_Reset_Timer(TM_TCB* t, TM_Expiration_Routine routine, uint32_t initialMs,
                               uint32_t rescheduleMs, int enable) {
    if (t == nullptr) return TM_INVALID_TIMER;
    ProcessLock hold;
    if (!validTimer(t)) return TM_INVALID_TIMER;
    if (t->enabled) return TM_NOT_DISABLED;
    if (routine == nullptr) return TM_INVALID_FUNCTION;
    if (enable != 0 && enable != 1) return TM_INVALID_ENABLE;
    if (initialMs == 0) return TM_INVALID_TIME;
    t->routine = routine;
    t->initialTime = initialMs;
    t->rescheduleTime = rescheduleMs;
    t->expirations = 0;
    if (enable == 1) startTimer(t, initialMs);
    return 0;
}

HANDSET_API void TM_Remove(void) {
    pthread_kill(tm_thread_id, SIGKILL);
}

}  // extern "C"
