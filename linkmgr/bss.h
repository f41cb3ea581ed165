// What the driver reports of access points, and the channel masks: the
// BssidEntry record and BSSID lists (read bounded by their buffer), the
// elements the daemon keeps of an entry, frequency to channel, and the union
// of the enabled profiles' channel maps.
#pragma once

#include <syslog.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "handset/settings.h"

namespace linkmgr {

// One byte per channel: bit 7 allowed, bit 6 active scanning allowed (or an
// access point heard there), bits 0-4 the maximum transmit power in dBm.
// Index = channel number - 1.
inline constexpr int kChannels24 = 14;
inline constexpr int kChannels5 = 180;
using Mask24 = std::array<uint8_t, kChannels24>;
using Mask5 = std::array<uint8_t, kChannels5>;

struct ChannelMasks {
    Mask24 band24{};
    Mask5 band5{};
};

// Offsets in a BssidEntry (little-endian).
namespace entry {
inline constexpr size_t kLength = 0;
inline constexpr size_t kBssid = 4;
inline constexpr size_t kCapability = 10;
inline constexpr size_t kSsidLength = 14;
inline constexpr size_t kSsid = 18;
inline constexpr size_t kRssi = 54;
inline constexpr size_t kBeaconInterval = 66;
inline constexpr size_t kFrequency = 74;
inline constexpr size_t kElementLength = 114;
inline constexpr size_t kElements = 118;  // 12 fixed beacon bytes, then elements
inline constexpr size_t kFixedFields = 12;
}  // namespace entry

// One entry, read only inside the bytes it was given.
class BssidEntry {
  public:
    BssidEntry(const uint8_t* bytes, size_t size) : p_(bytes), size_(size) {}
    // Big enough for the fixed fields up to the element area.
    static bool fits(size_t size) { return size >= entry::kElements; }

    uint32_t length() const { return u32(entry::kLength); }
    const uint8_t* bssid() const { return p_ + entry::kBssid; }
    uint8_t capability(int i) const { return p_[entry::kCapability + i]; }
    uint32_t ssidLength() const { return u32(entry::kSsidLength); }
    // At most 32 bytes, whatever the length field says.
    std::string ssid() const;
    int32_t rssi() const { return static_cast<int32_t>(u32(entry::kRssi)); }
    uint32_t beaconInterval() const { return u32(entry::kBeaconInterval); }
    uint32_t frequency() const { return u32(entry::kFrequency); }
    // The element area's length as the entry gives it, and as far as the
    // entry's bytes really reach.
    uint32_t elementLength() const { return u32(entry::kElementLength); }
    size_t elementBytes() const;
    const uint8_t* elements() const { return p_ + entry::kElements; }
    const uint8_t* data() const { return p_; }

  private:
    uint32_t u32(size_t at) const;
    const uint8_t* p_;
    size_t size_;
};

// The entries of a list {uint32 count, entries}: as many as the count says
// and the buffer holds; an entry whose length is too short for its fixed
// fields or runs past the buffer ends the list.
std::vector<BssidEntry> bssidEntries(const uint8_t* list, size_t size);

// Pointers to elements of one entry (each at its id byte), null when absent.
struct ApElements {
    const uint8_t* country = nullptr;  // id 7
    const uint8_t* wmm = nullptr;      // id 221, the WMM information or parameter element
    const uint8_t* tim = nullptr;      // id 5
    const uint8_t* apName = nullptr;   // id 133, longer than 27 bytes
};

// Walks the elements of an entry, logging each id, and keeps those above;
// `ids`, when given, receives the ids walked, in order.
void parseElements(const BssidEntry& e, ApElements& out, std::vector<int>* ids = nullptr);

// Whether the log mask passes lines of `priority`: a walk checks once and
// skips building the lines the mask would drop.
inline bool logsAt(int priority) {
    return (setlogmask(0) & LOG_MASK(priority)) != 0;
}

// The access point's name from its id-133 element (text at element byte 12,
// ended by the element or a zero byte).
std::string apNameText(const uint8_t* element);

// Channel of a frequency in kHz; 0 (logged) for a 2.4 GHz frequency not in
// the table.
int frequencyToChannel(uint32_t kHz);

// The band mode of a profile as the daemon uses it: a value above 4 is 0.
void normaliseBandMode(WlanProfile& profile);

// The union of the enabled profiles' channel maps, with the band flags
// (bit 0 some profile uses 2.4 GHz, bit 1 some uses 5 GHz) and the number of
// enabled profiles.
struct ProfileUnion {
    ChannelMasks masks;
    int bands = 0;
    int enabled = 0;
};
ProfileUnion unionOfProfiles(const WlanProfile (&profiles)[CFG_NUM_WLAN_PROFILES]);

}  // namespace linkmgr
