// Fuzz target of what the driver reports of access points: the input (after
// a byte that picks the band mode) is a BSSID list {count, entries} as the
// driver hands it over.  Its entries are read, their elements walked (the
// access point's name, its Country element), logged, sorted for the profile's
// band mode, and each goes through the running daemon's regulatory step as a
// candidate.  The daemon's own scan passes read the same list from the
// recording driver.
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bss.h"
#include "linkmgr_daemon.h"
#include "regulatory.h"
#include "scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::LinkmgrWorld& world = fuzz::linkmgrWorld();
    const int bandMode = data[0] % 6;
    const std::vector<uint8_t> list(data + 1, data + size);  // exactly its size
    world.driver->setDefault(TIWLAN_CMD_GET_FULL_BSSID_LIST, {0, list});

    std::vector<linkmgr::BssidEntry> entries = linkmgr::bssidEntries(list.data(), list.size());
    for (const linkmgr::BssidEntry& e : entries) {
        if (e.data() < list.data() ||
            e.data() + linkmgr::entry::kElements > list.data() + list.size())
            __builtin_trap();
        linkmgr::ApElements elements;
        linkmgr::parseElements(e, elements);
        if (elements.apName != nullptr) linkmgr::apNameText(elements.apName);
        if (elements.country != nullptr) {
            linkmgr::logCountryElement(elements.country);
            linkmgr::Mask5 mask{};
            linkmgr::fillFromCountryElement(elements.country, mask.data(), mask.size(), 4);
        }
        linkmgr::logEntry(LOG_DEBUG, e);
        linkmgr::frequencyToChannel(e.frequency());
        world.daemon.locked([&] { return world.daemon.regulatoryStep(e, elements); });
    }
    linkmgr::sortByBandMode(entries, bandMode);
    world.driver->clearCommands();
    return 0;
}
