// 802.11 information elements as the toolkit's key handler reads them: the
// RSN and WPA elements, the FHKM element and the WARP vendor elements, each
// kept whole (id and length included) when its length covers what is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace odstk {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kIeRsn = 48;
inline constexpr uint8_t kIeVendor = 221;
inline constexpr uint8_t kIeFhkm = 156;
inline constexpr uint8_t kOuiFhkm[3] = {0x00, 0x40, 0x96};
inline constexpr uint8_t kOuiWarp[3] = {0x00, 0xC0, 0xB9};
inline constexpr uint8_t kOuiAce[3] = {0x00, 0x0B, 0x85};
inline constexpr uint8_t kAceApDetailsType = 250;
inline constexpr uint8_t kWarpUpdateType = 5;
// ACE_AP_DETAILS carries the mobility group identifier at offsets 7-14,
// the WARP Update element the lifetime at 22-25.
inline constexpr size_t kAceApDetailsMin = 15;
inline constexpr size_t kWarpUpdateMin = 26;
inline constexpr size_t kWarpTypes = 12;  // types 1 to 11

// A cipher or key-management suite: OUI and type.
struct Suite {
    uint8_t oui[3];
    uint8_t type;
    bool operator==(const Suite&) const = default;
};

struct IeSet {
    Bytes rsn;               // id 48
    Bytes wpa;               // id 221, 00-50-F2 type 1
    Bytes fhkm;              // id 156, 00-40-96 type 0
    Bytes warp[kWarpTypes];  // id 221, 00-C0-B9, by type
    Bytes aceApDetails;      // id 221, 00-0B-85 type 250, at least 15 bytes

    // Stops at the first element that runs past the end.
    void parse(const uint8_t* data, size_t length);
    void clear() { *this = IeSet{}; }
};

// The suites of an RSN (rsn true) or WPA element, defaults where the element
// ends before them: RSN 00-0F-AC, WPA 00-50-F2, type 0 in both.
Suite groupSuite(const Bytes& element, bool rsn);
Suite firstPairwiseSuite(const Bytes& element, bool rsn);
Suite firstAkmSuite(const Bytes& element, bool rsn);

}  // namespace odstk
