// The adapter handle, the event thread and the supplicant-mode sender.
#include "adapter_internal.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "tiwlan/supp_config.h"

namespace tiwlan {
namespace {

// One event thread per process serves every adapter.  Its state is never
// destroyed: a handler may still be running when the process exits.  It
// sleeps in a poll over its wake-up descriptor and the descriptors of the
// back ends whose events it reads itself.
struct EventQueue {
    struct Pending {
        TiAdapter* adapter;  // null: a configuration datagram
        uint32_t id;
        Bytes data;
    };
    TI_ConfigHandler configHandler = nullptr;
    // Datagrams that came before their handler was registered.
    std::deque<Bytes> heldConfig;
    std::mutex mutex;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::condition_variable idle;
    std::deque<Pending> pending;
    std::set<TiAdapter*> live;  // adapters whose events are still delivered
    // The back ends whose event descriptor the thread polls.
    struct Polled {
        std::shared_ptr<Driver> driver;
        int fd;
    };
    std::vector<Polled> polled;
    bool busy = false;
    bool inConfig = false;  // a configuration handler is running
    bool started = false;
};

thread_local bool tOnEventThread = false;

EventQueue& queue() {
    static EventQueue* q = new EventQueue;
    return *q;
}

// After something was queued or the polled set changed, with the lock
// released.  The thread itself looks at the queue before it sleeps again.
void wakeEventThread() {
    if (tOnEventThread) return;
    const uint64_t one = 1;
    ssize_t n;
    do n = write(queue().wakeFd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

// Sleeps (the lock released meanwhile) until it is woken or a polled back
// end's descriptor is readable, whose events are then read into the queue.
void waitForEvents(EventQueue& q, std::unique_lock<std::mutex>& lock) {
    std::vector<pollfd> fds{{q.wakeFd, POLLIN, 0}};
    std::vector<std::shared_ptr<Driver>> drivers;
    for (const EventQueue::Polled& p : q.polled) {
        fds.push_back({p.fd, POLLIN, 0});
        drivers.push_back(p.driver);
    }
    lock.unlock();
    const int ready = poll(fds.data(), fds.size(), -1);
    if (ready > 0 && fds[0].revents != 0) {
        uint64_t count;
        while (read(q.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    std::vector<const Driver*> finished;
    for (size_t i = 1; ready > 0 && i < fds.size(); ++i)
        if (fds[i].revents != 0 && !drivers[i - 1]->readEvents())
            finished.push_back(drivers[i - 1].get());
    lock.lock();
    // A back end whose other side has gone is polled no more.
    std::erase_if(q.polled, [&](const EventQueue::Polled& p) {
        return std::find(finished.begin(), finished.end(), p.driver.get()) != finished.end();
    });
}

// The driver's event record: the head, then the buffer.
void deliverIpc(const TiAdapter::IpcRegistration& reg, uint32_t type, const Bytes& buffer) {
    std::vector<uint32_t> words((sizeof(TI_IpcEvent) + buffer.size() + 3) / 4);
    auto* record = reinterpret_cast<TI_IpcEvent*>(words.data());
    *record = TI_IpcEvent{type,
                          reg.eventId,
                          static_cast<uint32_t>(getpid()),
                          {},
                          static_cast<uint32_t>(buffer.size())};
    if (!buffer.empty())
        memcpy(reinterpret_cast<uint8_t*>(record) + sizeof *record, buffer.data(), buffer.size());
    reg.handler(record, sizeof *record + buffer.size());
}

void eventThread() {
    tOnEventThread = true;
    EventQueue& q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        if (q.pending.empty()) {
            waitForEvents(q, lock);
            continue;
        }
        EventQueue::Pending ev = std::move(q.pending.front());
        q.pending.pop_front();
        TI_EventHandler handler = nullptr;
        std::optional<TiAdapter::IpcRegistration> ipc;
        if (!ev.adapter) {
            if (TI_ConfigHandler config = q.configHandler) {
                q.busy = q.inConfig = true;
                lock.unlock();
                config(ev.data.data(), static_cast<uint32_t>(ev.data.size()));
                lock.lock();
                q.busy = q.inConfig = false;
                q.idle.notify_all();
            }
        } else if (q.live.count(ev.adapter)) {
            auto it = ev.adapter->handlers.find(ev.id);
            if (it != ev.adapter->handlers.end()) handler = it->second;
            auto reg = ev.adapter->ipcHandlers.find(ev.id);
            if (reg != ev.adapter->ipcHandlers.end()) ipc = reg->second;
        }
        if (handler || ipc) {
            // The handler takes its own locks; ours must not be held then.
            q.busy = true;
            lock.unlock();
            if (handler) {
                TI_EventData data{ev.id, static_cast<uint32_t>(ev.data.size()), ev.data.data()};
                handler(&data);
            }
            if (ipc) deliverIpc(*ipc, ev.id, ev.data);
            lock.lock();
            q.busy = false;
        }
        if (q.pending.empty()) q.idle.notify_all();
    }
}

std::mutex gDriverMutex;
std::shared_ptr<Driver> gNextDriver;

}  // namespace

void useDriver(std::shared_ptr<Driver> driver) {
    std::lock_guard lock(gDriverMutex);
    gNextDriver = std::move(driver);
}

void drainEvents() {
    EventQueue& q = queue();
    std::unique_lock lock(q.mutex);
    q.idle.wait(lock, [&] { return q.pending.empty() && !q.busy; });
}

void startEventThread() {
    EventQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (!q.started) {
        std::thread(eventThread).detach();
        q.started = true;
    }
}

void setConfigHandler(TI_ConfigHandler handler) {
    EventQueue& q = queue();
    {
        std::unique_lock lock(q.mutex);
        q.configHandler = handler;
        if (!handler) {
            q.heldConfig.clear();
            // The handler's owner may free what it uses once this returns.
            if (!tOnEventThread) q.idle.wait(lock, [&] { return !q.inConfig; });
            return;
        }
        for (Bytes& datagram : q.heldConfig) q.pending.push_back({nullptr, 0, std::move(datagram)});
        q.heldConfig.clear();
    }
    wakeEventThread();
}

void queueConfig(Bytes datagram) {
    EventQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (!q.configHandler) {
            q.heldConfig.push_back(std::move(datagram));
            return;
        }
        q.pending.push_back({nullptr, 0, std::move(datagram)});
    }
    wakeEventThread();
}

bool eventsIdle() {
    EventQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.pending.empty() && !q.busy;
}

}  // namespace tiwlan

using namespace tiwlan;

Reply TiAdapter::exchange(uint32_t code, const void* in, size_t inLen, size_t outSize) {
    Bytes input;
    if (inLen)
        input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLen);
    std::lock_guard lock(commandMutex);
    return driver->command(code, input, outSize);
}

int32_t TiAdapter::call(uint32_t code, const void* in, size_t inLen, void* out, size_t outLen) {
    Reply reply = exchange(code, in, inLen, outLen);
    // A refused command leaves the caller's buffer as it was.
    if (out && outLen && reply.result == 0) {
        size_t n = std::min(outLen, reply.out.size());
        if (n) memcpy(out, reply.out.data(), n);
        memset(static_cast<uint8_t*>(out) + n, 0, outLen - n);
    }
    return reply.result;
}

int32_t TiAdapter::configure(uint32_t code, const void* payload, size_t length) {
    {
        std::lock_guard lock(commandMutex);
        if (supplicant) return sendDatagram(code, payload, length);
    }
    return call(code, payload, length);
}

int32_t TiAdapter::sendDatagram(uint32_t code, const void* payload, size_t length) {
    if (length + 4 > SUPP_MAX_DATAGRAM) return EMSGSIZE;
    uint8_t buf[SUPP_MAX_DATAGRAM];
    memcpy(buf, &code, 4);
    if (length) memcpy(buf + 4, payload, length);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    strncpy(to.sun_path, SUPP_SERVER_PATH, sizeof to.sun_path - 1);
    ssize_t n;
    do {
        n = sendto(suppSocket.get(), buf, length + 4, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? errno : 0;
}

// Binds the client end, readable and writable by this user only: the
// security daemon trusts what comes from this path.
int32_t TiAdapter::openSupplicantSocket() {
    handset::cxx::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return errno;
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    strncpy(me.sun_path, SUPP_CLIENT_PATH, sizeof me.sun_path - 1);
    unlink(SUPP_CLIENT_PATH);
    // On Linux the socket's own mode becomes the file's at bind: no moment
    // with a wider mode.
    fchmod(fd.get(), 0600);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return errno;
    if (chmod(SUPP_CLIENT_PATH, 0600) != 0) {
        int err = errno;
        unlink(SUPP_CLIENT_PATH);
        return err;
    }
    suppSocket = std::move(fd);
    return 0;
}

void TiAdapter::closeSupplicantSocket() {
    if (suppSocket.get() < 0) return;
    suppSocket.reset();
    unlink(SUPP_CLIENT_PATH);
}

void TiAdapter::queueEvent(uint32_t id, Bytes data) {
    EventQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.pending.push_back({this, id, std::move(data)});
    }
    wakeEventThread();
}

TiAdapter* TiAdapter::open(const char* ifname) {
    std::shared_ptr<Driver> driver;
    {
        std::lock_guard lock(gDriverMutex);
        driver = gNextDriver ? gNextDriver : defaultDriver();
    }
    if (!driver) return nullptr;
    auto* a = new TiAdapter;
    a->ifname = ifname;
    a->driver = std::move(driver);
    EventQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.live.insert(a);
    }
    startEventThread();
    auto sink = [a](uint32_t id, Bytes data) { a->queueEvent(id, std::move(data)); };
    // The event thread reads the back end's events itself where it can: no
    // thread of the back end's own between the driver and the handlers.
    if (const int fd = a->driver->attachPolled(sink); fd >= 0) {
        {
            std::lock_guard lock(q.mutex);
            std::erase_if(q.polled,
                          [a](const EventQueue::Polled& p) { return p.driver == a->driver; });
            q.polled.push_back({a->driver, fd});
        }
        wakeEventThread();
    } else {
        a->driver->attach(sink);
    }
    return a;
}

void TiAdapter::close(TiAdapter* a) {
    a->driver->detach();
    {
        EventQueue& q = queue();
        std::lock_guard lock(q.mutex);
        q.live.erase(a);
        std::erase_if(q.pending, [a](const EventQueue::Pending& p) { return p.adapter == a; });
        std::erase_if(q.polled, [a](const EventQueue::Polled& p) { return p.driver == a->driver; });
        if (q.pending.empty()) q.idle.notify_all();
    }
    // So that the thread lets go of the back end now.
    wakeEventThread();
    a->closeSupplicantSocket();
    delete a;
}

void TiAdapter::setIpcHandler(uint32_t type, TI_IpcEventHandler handler, uint32_t eventId) {
    EventQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (handler)
        ipcHandlers[type] = {handler, eventId};
    else
        ipcHandlers.erase(type);
}

void TiAdapter::setHandler(uint32_t id, TI_EventHandler handler) {
    EventQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (handler)
        handlers[id] = handler;
    else
        handlers.erase(id);
}
