// The adapter library's back end: one primitive {driver code, input bytes}
// -> {result, output bytes}, and driver events handed to the adapter, which
// delivers them on its own event thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tiwlan {

using Bytes = std::vector<uint8_t>;

struct Reply {
    int32_t result = 0;  // 0: the driver accepted the command
    Bytes out;           // what the driver wrote back (the adapter pads or cuts it)
};

// Queues one event for the adapter's event thread.
using EventSink = std::function<void(uint32_t id, Bytes data)>;

class Driver {
  public:
    virtual ~Driver() = default;
    // One command.  outSize is what the caller can take (0 for commands
    // without output; TIWLAN_MAX_BSSID_LIST for the BSSID list).  Never
    // calls the sink from inside: events it causes are queued.
    virtual Reply command(uint32_t code, const Bytes& in, size_t outSize) = 0;
    // Called when an adapter opens on this driver; the sink lives as long
    // as the adapter.
    virtual void attach(EventSink sink) = 0;
    virtual void detach() = 0;
    // In place of attach: a back end whose events come on a descriptor lets
    // the adapter's event thread read them itself, one hand-over fewer per
    // event.  The descriptor, or -1 when the back end does not (then attach).
    virtual int attachPolled(EventSink) { return -1; }
    // Called by that thread when the descriptor is readable: hands what it
    // reads to the sink; false once the descriptor has nothing more to give
    // (the other side has gone).
    virtual bool readEvents() { return false; }
};

// The driver the next TI_AdapterInit opens.  Tests put their recorder here;
// without one the host's default back end is made (driver.cpp).
void useDriver(std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> defaultDriver();

// Waits until every queued event has been handed to its handler and no
// handler runs.  Must not be called while holding a lock a handler takes.
void drainEvents();
// True when no event is queued and no handler runs (does not wait).
bool eventsIdle();

// The next count calls of CTI_LibLinux::StartThread fail, as they do when
// the system has no thread to give (for tests).
void failThreadStarts(int count);

}  // namespace tiwlan
