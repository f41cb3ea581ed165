// Fuzz target of the events the link manager takes: the input is what the
// driver answers about the access point in use (its BSSID entry, read on
// signal and beacon events), then a series of records, each a driver event {id, data} handed over
// through the adapter's event thread to the daemon's handler, or (when the id byte's top bit is
// set) an event-hub record {class, words} handed to the hub handler as the
// receive thread does.  The running daemon keeps its state from one record to
// the next, and its main loop reacts (scan passes over an empty list, in
// virtual time).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "handset/fifo.h"
#include "linkmgr_daemon.h"
#include "pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LinkmgrWorld& world = fuzz::linkmgrWorld();
    fuzz::Pieces input(data, size);
    std::span<const uint8_t> piece;
    input.next(piece, 512);
    world.driver->setDefault(TIWLAN_CMD_GET_PRIMARY_BSSID_INFO,
                             {0, tiwlan::Bytes(piece.begin(), piece.end())});
    while (true) {
        const uint8_t id = input.byte();
        if (!input.next(piece, 256)) break;
        if (id & 0x80) {
            // {class, count, words...}: the class from the id byte's low bits.
            const int32_t classes[] = {EVHUB_EVENT_CONFIG_MGR, EVHUB_EVENT_WLAN_MGR,
                                       EVHUB_EVENT_NETWORK, 1 << (id & 15)};
            std::vector<int32_t> words(2 + (piece.size() + 3) / 4, 0);
            words[0] = classes[(id >> 4) & 3];
            words[1] = static_cast<int32_t>(words.size() - 2);
            if (!piece.empty()) std::memcpy(&words[2], piece.data(), piece.size());
            world.daemon.onHubEvent(reinterpret_cast<const EvqMsg*>(words.data()));
        } else {
            world.driver->postEvent(id, tiwlan::Bytes(piece.begin(), piece.end()));
            tiwlan::drainEvents();
        }
    }
    world.driver->clearCommands();
    return 0;
}
