// Event-hub subscriptions: the process's one connection to the hub, its
// receive thread and the class mask.
//
// Locks: gOpMutex serialises subscribe and unsubscribe and is held while a
// receive thread is joined.  gStateMutex guards the fields of the live Link
// (stopping, ended, orphaned) and the socket's close, so the receive thread
// ending on its own and an unsubscribe shutting it down agree on who closes
// the descriptor; it is never held while joining.  The class mask is read by
// the receive thread without a lock (atomically).
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "evhub_internal.h"

extern "C" {
HANDSET_API int gEvhSocket_fd = -1;
HANDSET_API int gEvhFlag = 0;
HANDSET_API pthread_t gEvhThread_id;
}

namespace handset::evhub {
namespace {

struct Link {
    int fd;
    EvhubCallback callback;
    pthread_t thread{};
    bool stopping = false;  // an unsubscribe shut the socket; it closes it
    bool ended = false;     // the connection failed; the thread closed it
    bool orphaned = false;  // unsubscribed from the callback: nobody joins
};

std::mutex gOpMutex;
std::mutex gStateMutex;
Link* gLink = nullptr;  // guarded by gOpMutex

void receiveLoop(int fd, EvhubCallback callback) {
    for (;;) {
        EvqMsg* msg = nullptr;
        if (recvRecord(fd, &msg) != 0) return;
        if ((msg->id & classMask().load()) != 0 && callback != nullptr) callback(msg);
        evqMsgFree(msg);
    }
}

void* linkThread(void* arg) {
    auto* link = static_cast<Link*>(arg);
    receiveLoop(link->fd, link->callback);
    bool orphaned = false;
    {
        std::lock_guard lock(gStateMutex);
        if (!link->stopping) {
            // The hub went away: nothing reconnects by itself.
            close(link->fd);
            socketFd().store(-1);
            classMask().store(0);
            link->ended = true;
        }
        orphaned = link->orphaned;
    }
    if (orphaned) {
        close(link->fd);
        pthread_detach(pthread_self());
        delete link;
    }
    return nullptr;
}

// A receive thread that ended on its own is joined before the next
// connection replaces it.  Called with gOpMutex held.
void reapEndedLink() {
    if (gLink == nullptr) return;
    bool ended;
    {
        std::lock_guard lock(gStateMutex);
        ended = gLink->ended;
    }
    if (!ended) return;
    pthread_join(gLink->thread, nullptr);
    delete gLink;
    gLink = nullptr;
}

int subscribe(int mask, EvhubCallback callback, bool withAck) {
    mask &= EVHUB_EVENT_ALL;
    if (mask == 0) return -3;
    std::lock_guard op(gOpMutex);
    reapEndedLink();
    if (gLink != nullptr) {
        classMask().fetch_or(mask);
        return 0;
    }
    int rc = withAck ? connectsockwack() : connectsock();
    if (rc == -1) return -1;
    if (rc != 0) {
        // Hub unreachable: keep the classes; the next subscription retries.
        classMask().fetch_or(mask);
        return 0;
    }
    int fd = socketFd().load();
    // The mask is in place before the thread can see its first event.
    int before = classMask().fetch_or(mask);
    auto* link = new (std::nothrow) Link{fd, callback};
    if (link == nullptr || pthread_create(&link->thread, nullptr, linkThread, link) != 0) {
        delete link;
        close(fd);
        socketFd().store(-1);
        classMask().store(before);
        return -4;
    }
    gEvhThread_id = link->thread;
    gLink = link;
    return 0;
}

int unsubscribe(int mask) {
    mask &= EVHUB_EVENT_ALL;
    if (mask == 0) return -3;
    std::lock_guard op(gOpMutex);
    int before = classMask().fetch_and(~mask);
    if ((before & mask) == 0) return -3;
    if ((before & ~mask) != 0 || gLink == nullptr) return 0;

    Link* link = gLink;
    gLink = nullptr;
    bool fromCallback = pthread_equal(pthread_self(), link->thread) != 0;
    bool ended;
    {
        std::lock_guard lock(gStateMutex);
        ended = link->ended;
        if (!ended) {
            link->stopping = true;
            link->orphaned = fromCallback;
            // Wakes the receive thread out of recv with end of connection.
            shutdown(link->fd, SHUT_RDWR);
            socketFd().store(-1);
        }
    }
    // Called on the receive thread itself: it ends when the callback
    // returns and closes its socket then.
    if (fromCallback) return 0;
    if (pthread_join(link->thread, nullptr) != 0) return -6;  // link and fd stay with the thread
    int rc = 0;
    if (!ended && close(link->fd) != 0) rc = -5;
    delete link;
    return rc;
}

}  // namespace
}  // namespace handset::evhub

using namespace handset::evhub;

extern "C" int subscribeToEventManager(int mask, EvhubCallback callback) {
    return subscribe(mask, callback, false);
}

extern "C" int subscribeToEventManagerWithAck(int mask, EvhubCallback callback, int /*ignored*/) {
    return subscribe(mask, callback, true);
}

extern "C" int unsubscribeFromEventManager(int mask) {
    return unsubscribe(mask);
}

extern "C" void msgHandler(EvhubCallback callback) {
    int fd = socketFd().load();
    receiveLoop(fd, callback);
    std::lock_guard lock(gStateMutex);
    if (socketFd().compare_exchange_strong(fd, -1)) close(fd);
    classMask().store(0);
}
