// wlanresp: plays linkmgr's side of the WLAN statistics requests until
// linkmgr exists.  It attaches the statistics area, subscribes to the WLAN
// requests on the event hub and answers each statistics request the way
// linkmgr does: refresh the record under its guard semaphore, give the guard
// back, post the ready semaphore.  The records carry no adapter's counters:
// every int32 word of answer n is n * 1000 + the word's index, so a reader
// can tell answers apart.  Power-mode and multicast requests are logged.
//
//   wlanresp     (inside the sandbox, after evhub)
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>

#include "libhandset.h"

namespace {

std::atomic<int32_t> gAnswers{0};

void fill(int offset, int size) {
    int32_t n = ++gAnswers;
    auto* words = reinterpret_cast<int32_t*>(static_cast<char*>(linkmgr_stats) + offset);
    for (int i = 0; i < size / 4; ++i) words[i] = n * 1000 + i;
}

void answer(int guard, int ready, int offset, int size) {
    if (wlan_get_semaphore(guard) != 0) return;
    fill(offset, size);
    wlan_release_semaphore(guard);
    wlan_release_semaphore(ready);
}

void onRequest(EvqMsg* msg) {
    if (msg->id != EVHUB_EVENT_WLAN_MGR || msg->nwords < 1) return;
    const int32_t* w = msg->data;
    switch (w[0]) {
        case WLAN_REQ_STATISTICS:
            answer(WLAN_SEM_STATS, WLAN_SEM_STATS_READY, 0, WLAN_STATS_SIZE);
            break;
        case WLAN_REQ_TX_STATISTICS:
            answer(WLAN_SEM_TX_STATS, WLAN_SEM_TX_STATS_READY, WLAN_TX_STATS_OFFSET,
                   WLAN_TX_STATS_SIZE);
            break;
        case WLAN_REQ_POWER_MODE:
            if (msg->nwords >= 3) syslog(LOG_INFO, "power mode: client %d mode %d", w[1], w[2]);
            break;
        case WLAN_REQ_RX_MULTICAST:
            if (msg->nwords >= 3) {
                uint8_t mac[8];
                memcpy(mac, &w[1], sizeof mac);
                syslog(LOG_INFO, "receive multicast %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
                       mac[2], mac[3], mac[4], mac[5]);
            }
            break;
        default:
            syslog(LOG_INFO, "request %d not served here", w[0]);
    }
}

}  // namespace

int main() {
    openlog("wlanresp", 0, LOG_DAEMON);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the receive thread starts

    // The area's keys hang off linkmgr's folder, which a bare sandbox lacks.
    mkdir("/voice", 0755);
    mkdir(WLAN_STATS_KEY_PATH, 0755);
    if (int err = init_wlan_lib()) {
        syslog(LOG_ERR, "no statistics area: %s", strerror(err));
        return 1;
    }
    if (subscribeToEventManager(EVHUB_EVENT_WLAN_MGR, onRequest) != 0 || gEvhSocket_fd < 0) {
        syslog(LOG_ERR, "cannot subscribe to the event hub");
        return 1;
    }
    syslog(LOG_INFO, "answering WLAN statistics requests");
    int sig;
    sigwait(&stop, &sig);
    return 0;
}
