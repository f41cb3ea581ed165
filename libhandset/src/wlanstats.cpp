// WLAN statistics client: the area and semaphores shared with linkmgr, and
// the requests that other processes post to it through the event hub.
#include "handset/wlanstats.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <syslog.h>

#include <array>
#include <mutex>

#include "handset/evhub.h"

extern "C" {
HANDSET_API int linkmgr_shmid = -1;
HANDSET_API void* linkmgr_stats = reinterpret_cast<void*>(-1);
HANDSET_API int linkmgr_semid = -1;
}

namespace {

void* const kNotAttached = reinterpret_cast<void*>(-1);
std::mutex gInit;  // one set-up at a time; the globals are written only under it

union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// Only the guards are undone at exit: a requester that exits would otherwise
// hand back the ready posts it consumed (and Linux caps a process's pending
// adjustment at 32767), so later requests would read stale statistics.
bool undoOnExit(int n) {
    return n == WLAN_SEM_STATS || n == WLAN_SEM_TX_STATS;
}

int semOp(int n, short op) {
    sembuf b{static_cast<unsigned short>(n), op, static_cast<short>(undoOnExit(n) ? SEM_UNDO : 0)};
    int r;
    // A signal is not an answer: keep waiting for the post.
    do {
        r = semop(linkmgr_semid, &b, 1);
    } while (r < 0 && errno == EINTR);
    return r;
}

int post(std::initializer_list<int32_t> words) {
    std::array<int32_t, 4> w{};
    std::copy(words.begin(), words.end(), w.begin());
    return sendEventToEvhub(EVHUB_EVENT_WLAN_MGR, static_cast<int>(words.size()), w.data(), 0);
}

// Request, wait for linkmgr's post, copy under the guard.
int fetch(int32_t code, int guard, int ready, int offset, int size, void* destination) {
    if (!destination) return EINVAL;
    if (int err = init_wlan_lib()) return err;
    if (int r = post({code})) return r;  // no request reached linkmgr: nothing will answer
    if (wlan_get_semaphore(ready) != 0) return 1;
    if (wlan_get_semaphore(guard) != 0) return 1;  // never give back a guard not taken
    memcpy(destination, static_cast<const char*>(linkmgr_stats) + offset, size);
    return wlan_release_semaphore(guard);
}

}  // namespace

extern "C" int init_wlan_lib(void) {
    std::lock_guard<std::mutex> lock(gInit);
    if (linkmgr_shmid == -1) {
        key_t key = ftok(WLAN_STATS_KEY_PATH, 1);
        int id = key == -1 ? -1 : shmget(key, WLAN_STATS_AREA_SIZE, IPC_CREAT | 0666);
        if (id == -1) {
            int err = errno;
            syslog(LOG_ERR, "libwlan: Failed to allocated shared memory\n");
            return err;
        }
        linkmgr_shmid = id;
    }
    if (linkmgr_stats == kNotAttached) {
        void* addr = shmat(linkmgr_shmid, nullptr, 0);
        if (addr == kNotAttached) {
            int err = errno;
            syslog(LOG_ERR, "libwlan: Error while attaching the Shared memory\n");
            return err;
        }
        linkmgr_stats = addr;
    }
    if (linkmgr_semid == -1) {
        key_t key = ftok(WLAN_STATS_KEY_PATH, 2);
        int id = key == -1 ? -1 : semget(key, WLAN_NUM_SEMS, 0);
        if (id == -1 && key != -1 && errno == ENOENT) {
            id = semget(key, WLAN_NUM_SEMS, IPC_CREAT | IPC_EXCL | 0666);
            if (id != -1) {
                unsigned short initial[WLAN_NUM_SEMS] = {1, 0, 1, 0};
                semun arg{};
                arg.array = initial;
                if (semctl(id, 0, SETALL, arg) == -1) id = -1;
            } else if (errno == EEXIST) {
                id = semget(key, WLAN_NUM_SEMS, 0);  // another process created it just now
            }
        }
        if (id == -1) {
            int err = errno;
            syslog(LOG_ERR, "libwlan: Failed to create semaphores\n");
            return err;
        }
        linkmgr_semid = id;
    }
    return 0;
}

extern "C" int wlan_get_semaphore(int n) {
    syslog(LOG_DEBUG, "libwlan: getting semaphore %d", n);
    if (semOp(n, -1) != 0) {
        syslog(LOG_ERR, "libwlan: get_wlan_semaphore failed %d  %d\n", n, errno);
        return 1;
    }
    syslog(LOG_DEBUG, "libwlan: got semaphore %d", n);
    return 0;
}

extern "C" int wlan_release_semaphore(int n) {
    syslog(LOG_DEBUG, "libwlan: release semaphore %d", n);
    if (semOp(n, 1) != 0) {
        syslog(LOG_ERR, "libwlan: release_semaphore failed: %m\n");
        return 1;
    }
    return 0;
}

extern "C" int WLAN_GetStatistics(void* destination) {
    return fetch(WLAN_REQ_STATISTICS, WLAN_SEM_STATS, WLAN_SEM_STATS_READY, 0, WLAN_STATS_SIZE,
                 destination);
}

extern "C" int WLAN_GetTxStatistics(void* destination) {
    return fetch(WLAN_REQ_TX_STATISTICS, WLAN_SEM_TX_STATS, WLAN_SEM_TX_STATS_READY,
                 WLAN_TX_STATS_OFFSET, WLAN_TX_STATS_SIZE, destination);
}

extern "C" int WLAN_SetPowerMode(int client, int mode) {
    return post({WLAN_REQ_POWER_MODE, client, mode});
}

extern "C" int WLAN_SetRxMulticastAddress(const uint8_t address[6]) {
    if (!address) return -1;
    // Six address bytes in two words, two zero bytes behind them.
    int32_t words[2] = {0, 0};
    memcpy(words, address, 6);
    return post({WLAN_REQ_RX_MULTICAST, words[0], words[1]});
}
