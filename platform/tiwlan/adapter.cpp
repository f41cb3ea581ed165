// The adapter handle, the event thread and the supplicant-mode sender.
#include "adapter_internal.h"

#include <errno.h>
#include <string.h>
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
// destroyed: a handler may still be running when the process exits.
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
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Pending> pending;
    std::set<TiAdapter*> live;  // adapters whose events are still delivered
    bool busy = false;
    bool started = false;
};

EventQueue& queue() {
    static EventQueue* q = new EventQueue;
    return *q;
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
    EventQueue& q = queue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.wake.wait(lock, [&] { return !q.pending.empty(); });
        EventQueue::Pending ev = std::move(q.pending.front());
        q.pending.pop_front();
        TI_EventHandler handler = nullptr;
        std::optional<TiAdapter::IpcRegistration> ipc;
        if (!ev.adapter) {
            if (TI_ConfigHandler config = q.configHandler) {
                q.busy = true;
                lock.unlock();
                config(ev.data.data(), static_cast<uint32_t>(ev.data.size()));
                lock.lock();
                q.busy = false;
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
    std::lock_guard lock(q.mutex);
    q.configHandler = handler;
    if (!handler) {
        q.heldConfig.clear();
        return;
    }
    for (Bytes& datagram : q.heldConfig) q.pending.push_back({nullptr, 0, std::move(datagram)});
    q.heldConfig.clear();
    q.wake.notify_one();
}

void queueConfig(Bytes datagram) {
    EventQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (!q.configHandler) {
        q.heldConfig.push_back(std::move(datagram));
        return;
    }
    q.pending.push_back({nullptr, 0, std::move(datagram)});
    q.wake.notify_one();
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
    std::lock_guard lock(q.mutex);
    q.pending.push_back({this, id, std::move(data)});
    q.wake.notify_one();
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
    a->driver->attach([a](uint32_t id, Bytes data) { a->queueEvent(id, std::move(data)); });
    return a;
}

void TiAdapter::close(TiAdapter* a) {
    a->driver->detach();
    {
        EventQueue& q = queue();
        std::lock_guard lock(q.mutex);
        q.live.erase(a);
        std::erase_if(q.pending, [a](const EventQueue::Pending& p) { return p.adapter == a; });
        if (q.pending.empty()) q.idle.notify_all();
    }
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
