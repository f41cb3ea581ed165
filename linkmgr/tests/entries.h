// BssidEntry records as the driver reports them, built for tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bss.h"

namespace linkmgr::test {

using EntryBytes = std::vector<uint8_t>;

// Fixed fields, 12 beacon bytes, then the elements.
inline EntryBytes entryBytes(const EntryBytes& elements, uint32_t frequency = 2437000,
                             int32_t rssi = -60, const std::string& ssid = "handset",
                             uint32_t beaconInterval = 100, uint8_t capability1 = 0) {
    // Zero-filled up to the end of the fixed-field block, so every field not set below reads as
    // zero.
    EntryBytes e(entry::kElements + entry::kFixedFields, 0);
    // Writes a 32-bit value at byte offset `at` in host byte order.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&e[at], &v, 4); };
    const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 1};
    std::memcpy(&e[entry::kBssid], bssid, 6);
    e[entry::kCapability] = 0x11;
    e[entry::kCapability + 1] = capability1;
    put(entry::kSsidLength, static_cast<uint32_t>(ssid.size()));
    // At most 32 SSID bytes are copied, while the length field above keeps the full size.
    std::memcpy(&e[entry::kSsid], ssid.data(), std::min<size_t>(ssid.size(), 32));
    put(entry::kRssi, static_cast<uint32_t>(rssi));
    put(entry::kBeaconInterval, beaconInterval);
    put(entry::kFrequency, frequency);
    // The beacon interval is repeated inside the fixed-field block, low byte first: 100 gives
    // 0x64, 0x00.
    e[entry::kElements + 8] = static_cast<uint8_t>(beaconInterval);
    e[entry::kElements + 9] = static_cast<uint8_t>(beaconInterval >> 8);
    const size_t fixed = e.size();
    e.resize(fixed + elements.size());
    // The guard skips memcpy when there are no elements.
    if (!elements.empty()) std::memcpy(&e[fixed], elements.data(), elements.size());
    // Counts the fixed fields plus the elements: 5 element bytes give kFixedFields + 5.
    put(entry::kElementLength, static_cast<uint32_t>(entry::kFixedFields + elements.size()));
    // Written last, once the record has its final size.
    put(entry::kLength, static_cast<uint32_t>(e.size()));
    return e;
}

// Joins records end to end, in list order, into one buffer.
inline EntryBytes cat(std::initializer_list<EntryBytes> parts) {
    EntryBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace linkmgr::test
