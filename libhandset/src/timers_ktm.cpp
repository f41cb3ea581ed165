// Timers kept by the DSP driver.  The driver's records carry 32-bit words, so
// the timer record and the callback travel as handles into tables of this
// process; an expiry whose handle is no longer live is dropped.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "handset/timers.h"
#include "platform_ioctl.h"

extern "C" {
// KTM_Init sets this and KTM_exit resets it to -1. Every driver request goes through it.
HANDSET_API int dspTimerFd = -1;
// -1 means no queue yet, and KTM_AddTimer waits while it is -1. It is written with release and
// read with acquire through queue().
HANDSET_API int dspTimerQue = -1;
HANDSET_API int32_t ktm_threadId = 0;
HANDSET_API pthread_t threadDspTimer;
}

namespace {

constexpr int kThreadNice = -25;

struct Handles {
    // Guards both tables, so the timer thread and callers adding timers can look up handles at the
    // same time.
    std::mutex mutex;
    // nextRecord only grows, so handles are never reused and a stale handle from an expiry cannot
    // name a later timer.
    std::map<int32_t, KTM_Timer*> records;
    // Callbacks are never removed, so a callback handle stays valid for the life of the process.
    std::vector<KTM_Callback> callbacks;  // handle = index + 1
    int32_t nextRecord = 1;
};

Handles& handles() {
    static Handles* h = new Handles;  // lives as long as the timer thread may use it
    return *h;
}

// A timer already in the table keeps its handle; the search is linear in the number of live
// timers.
int32_t recordHandle(KTM_Timer* timer) {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    for (const auto& [handle, record] : h.records)
        if (record == timer) return handle;
    int32_t handle = h.nextRecord++;
    h.records[handle] = timer;
    return handle;
}

void dropRecord(KTM_Timer* timer) {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    for (auto it = h.records.begin(); it != h.records.end(); ++it)
        if (it->second == timer) {
            h.records.erase(it);
            return;
        }
}

int32_t callbackHandle(KTM_Callback callback) {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    // Example: registering f and then g gives handles 1 and 2; registering f again returns 1.
    for (size_t i = 0; i < h.callbacks.size(); ++i)
        if (h.callbacks[i] == callback) return static_cast<int32_t>(i + 1);
    h.callbacks.push_back(callback);
    return static_cast<int32_t>(h.callbacks.size());
}

KTM_Callback callbackOf(int32_t handle) {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    // Handle 0, negatives and values past the table give null, and KTM_WaitTimer then drops the
    // expiry.
    if (handle < 1 || static_cast<size_t>(handle) > h.callbacks.size()) return nullptr;
    return h.callbacks[static_cast<size_t>(handle) - 1];
}

KTM_Timer* recordOf(int32_t handle) {
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    auto it = h.records.find(handle);
    return it != h.records.end() ? it->second : nullptr;
}

int queue() {
    return __atomic_load_n(&dspTimerQue, __ATOMIC_ACQUIRE);
}

int request(unsigned long code, void* arg) {
    return handset::platformIoctl(dspTimerFd, code, arg);
}

}  // namespace

extern "C" {

HANDSET_API int KTM_AddTimerQue(void) {
    int32_t words[4] = {};
    // The driver's return value is published as the queue id whatever it is, and this call always
    // returns 0.
    int q = request(KTM_REQ_ADD_QUEUE, words);
    __atomic_store_n(&dspTimerQue, q, __ATOMIC_RELEASE);
    syslog(LOG_INFO, "KTM_AddTimerQue ...%x \n", static_cast<unsigned>(q));
    return 0;
}

HANDSET_API int KTM_DelTimerQue(void) {
    int32_t words[1] = {queue()};
    request(KTM_REQ_DEL_QUEUE, words);
    syslog(LOG_INFO, "KTM_DelTimerQue ...%x \n", static_cast<unsigned>(words[0]));
    // Setting -1 makes later KTM_AddTimer calls wait for a new queue.
    __atomic_store_n(&dspTimerQue, -1, __ATOMIC_RELEASE);
    return 0;
}

HANDSET_API int KTM_WaitTimer(void) {
    // {queue id -> callback, callback argument, timer id, record, event mask}
    int32_t w[5] = {queue(), 0, 0, 0, 0};
    const int q = w[0];
    // The driver fills w in place: w[0] holds the callback handle, w[1] its argument, w[2] the
    // timer id and w[3] the record handle.
    int rc = request(KTM_REQ_WAIT, w);
    if (rc < 0) {
        // A driver that refuses the wait would otherwise be asked again at
        // once, forever, by a real-time thread.
        usleep(100000);
        return -1;
    }
    if (w[4] & KTM_EVENT_HANGUP) {
        syslog(LOG_NOTICE, "KTM exit at signal POLLHUP\n");
        exit(1);
    }
    // A return value other than this queue id is not handled as an expiry.
    if (rc != q) {
        syslog(LOG_WARNING, "KTM timedout: unsolistic timer id %x cbFunc: %x\n",
               static_cast<unsigned>(w[2]), static_cast<unsigned>(w[0]));
        return -1;
    }
    KTM_Timer* record = recordOf(w[3]);
    KTM_Callback callback = callbackOf(w[0]);
    if (record != nullptr && record->trace)
        syslog(LOG_DEBUG, "KTM timedout: -%.*s- id %x cbFunc: %x\n", KTM_NAME_LEN, record->name,
               static_cast<unsigned>(w[2]), static_cast<unsigned>(w[0]));
    // The expiry is dropped if KTM_DelTimer removed the record or the callback handle is unknown.
    // Otherwise the callback's result is returned.
    if (record == nullptr || callback == nullptr) return -1;
    return callback(w[1]);
}

HANDSET_API void* KTMTimerThread(void*) {
    // setpriority with PRIO_PROCESS is applied to this thread id, so the id must be taken on the
    // thread itself.
    ktm_threadId = static_cast<int32_t>(syscall(SYS_gettid));
    // The queue is created on the timer thread, so dspTimerQue is set only once this thread runs.
    KTM_AddTimerQue();
    setpriority(PRIO_PROCESS, static_cast<id_t>(ktm_threadId), kThreadNice);
    syslog(LOG_INFO, "KTM thread running, pid=%d, priority %d\n\r", ktm_threadId,
           getpriority(PRIO_PROCESS, static_cast<id_t>(ktm_threadId)));
    for (;;) KTM_WaitTimer();
    return nullptr;
}

HANDSET_API int KTM_Init(void) {
    dspTimerFd = open(handset::platformPath(KTM_DEVICE), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (dspTimerFd >= 0) fcntl(dspTimerFd, F_SETFL, fcntl(dspTimerFd, F_GETFL) | O_ASYNC);
    syslog(LOG_INFO, "KTM_init() dspTimerFd: %d", dspTimerFd);
    if (dspTimerFd < 0) return -1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    // Lowest SCHED_FIFO priority. If pthread_create returns EPERM, the code below retries with the
    // inherited policy.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
    int rc = pthread_create(&threadDspTimer, &attr, KTMTimerThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == EPERM) {
        // No real-time privilege: the expiries still have to be delivered.
        syslog(LOG_WARNING,
               "KTM_Init: first-in-first-out policy refused, timer thread runs "
               "with the inherited policy\n");
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&threadDspTimer, &attr, KTMTimerThread, nullptr);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        // Without the thread no expiry is ever delivered.
        syslog(LOG_ERR, "Failed to create dsptimerthread, errno %d\n\r", rc);
        return -1;
    }
    // Pauses 3 ms after starting the thread; KTM_AddTimer still waits on its own until the queue
    // id is set.
    usleep(3000);
    return 0;
}

HANDSET_API int KTM_AddTimer(KTM_Timer* timer, const char* name, int32_t a, int32_t b,
                             KTM_Callback callback, int32_t callbackArg, int trace) {
    if (name == nullptr) name = "";
    if (callback == nullptr || timer == nullptr) {
        syslog(LOG_WARNING, "addTimer: %s exit - no callback function defined\n", name);
        return -1;
    }
    // Polls every 3 ms, logging each time, while no queue id has been published.
    while (queue() == -1) {
        syslog(LOG_INFO, "addTimer waits KTM_Init() to complete\n");
        usleep(3000);
    }
    memset(timer->name, 0, sizeof timer->name);
    strncpy(timer->name, name, sizeof timer->name - 1);
    // Both handles are taken before the request because the driver hands them back at expiry.
    const int32_t cb = callbackHandle(callback);
    const int32_t record = recordHandle(timer);
    // {record -> timer id, queue id, callback, a, b, callback argument}
    int32_t w[6] = {record, queue(), cb, a, b, callbackArg};
    int rc = request(KTM_REQ_ADD_TIMER, w);
    if (rc < 0) {
        // A refused request removes this timer's record handle; the callback stays registered.
        dropRecord(timer);
        return rc;
    }
    // The driver returns the timer id in w[0]; trace is set only after the request succeeded.
    timer->timerId = w[0];
    timer->trace = trace != 0;
    syslog(LOG_INFO, "addTimer to dsp driver qid %x cbFunction %x \n",
           static_cast<unsigned>(queue()), static_cast<unsigned>(cb));
    syslog(LOG_INFO, "addTimer -%s- to dsp driver, timer_id: %x \n", timer->name,
           static_cast<unsigned>(timer->timerId));
    return rc;
}

HANDSET_API int KTM_DelTimer(KTM_Timer* timer) {
    if (timer == nullptr) return -1;
    // The driver takes the timer id itself, not a pointer to it.
    int rc =
        request(KTM_REQ_DEL_TIMER, reinterpret_cast<void*>(static_cast<intptr_t>(timer->timerId)));
    syslog(LOG_INFO, "delTimer to dsp driver, timer_id: %x: %.*s\n",
           static_cast<unsigned>(timer->timerId), KTM_NAME_LEN, timer->name);
    // The record is dropped even if the request failed, so any later expiry for this timer is
    // ignored.
    dropRecord(timer);
    return rc;
}

HANDSET_API int KTM_SetTimer(KTM_Timer* timer, int32_t oneShotMs, int32_t periodMs, int enable) {
    if (timer == nullptr) return -1;
    // Only the low bit of enable is sent: 2 disables the timer, 3 enables it.
    int32_t w[4] = {timer->timerId, oneShotMs, periodMs, enable & 1};
    int rc = request(KTM_REQ_SET_TIMER, w);
    if (timer->trace)
        syslog(LOG_DEBUG, "KTM_SetTimer: timer_id: %x -%.*s- oneshot_time:%d %d en %d\n",
               static_cast<unsigned>(timer->timerId), KTM_NAME_LEN, timer->name, oneShotMs,
               periodMs, enable);
    return rc;
}

HANDSET_API int KTM_exit(void) {
    // The queue is removed first, then the thread is signalled and the device closed. dspTimerFd
    // reads -1 afterwards.
    KTM_DelTimerQue();
    pthread_kill(threadDspTimer, SIGKILL);
    close(dspTimerFd);
    dspTimerFd = -1;
    return 0;
}

}  // extern "C"
