// Information elements: which ones the key handler keeps, and the suites it
// reads from the RSN and WPA elements.
#include <string.h>

#include "odstk/ies.h"

namespace odstk {

namespace {

constexpr uint8_t kOuiWpa[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t kOuiRsn[3] = {0x00, 0x0F, 0xAC};

bool vendor(const uint8_t* e, size_t size, const uint8_t oui[3]) {
    return size >= 6 && memcmp(e + 2, oui, 3) == 0;
}

// The suite at offset, or the default when the element ends before it.
Suite suiteAt(const Bytes& e, size_t offset, bool rsn) {
    if (e.size() < offset + 4) {
        const uint8_t* oui = rsn ? kOuiRsn : kOuiWpa;
        return Suite{{oui[0], oui[1], oui[2]}, 0};
    }
    return Suite{{e[offset], e[offset + 1], e[offset + 2]}, e[offset + 3]};
}

size_t u16At(const Bytes& e, size_t offset) {
    return e.size() < offset + 2 ? 0 : e[offset] | size_t(e[offset + 1]) << 8;
}

// RSN: id, length, version (2), group suite; WPA: id, length, OUI and type,
// version (2), group suite.
size_t groupOffset(bool rsn) {
    return rsn ? 4 : 8;
}

}  // namespace

void IeSet::parse(const uint8_t* data, size_t length) {
    size_t at = 0;
    while (data && at + 2 <= length) {
        const uint8_t* e = data + at;
        size_t size = 2 + size_t(e[1]);
        if (at + size > length) break;
        Bytes whole(e, e + size);
        if (e[0] == kIeRsn) {
            rsn = std::move(whole);
        } else if (e[0] == kIeFhkm && vendor(e, size, kOuiFhkm) && e[5] == 0) {
            fhkm = std::move(whole);
        } else if (e[0] == kIeVendor && vendor(e, size, kOuiWpa) && e[5] == 1) {
            wpa = std::move(whole);
        } else if (e[0] == kIeVendor && vendor(e, size, kOuiWarp) && e[5] >= 1 &&
                   e[5] < kWarpTypes) {
            warp[e[5]] = std::move(whole);
        } else if (e[0] == kIeVendor && vendor(e, size, kOuiAce) && e[5] == kAceApDetailsType &&
                   size >= kAceApDetailsMin) {
            aceApDetails = std::move(whole);
        }
        at += size;
    }
}

Suite groupSuite(const Bytes& element, bool rsn) {
    return suiteAt(element, groupOffset(rsn), rsn);
}

Suite firstPairwiseSuite(const Bytes& element, bool rsn) {
    size_t countAt = groupOffset(rsn) + 4;
    if (u16At(element, countAt) == 0) return suiteAt(Bytes{}, 0, rsn);
    return suiteAt(element, countAt + 2, rsn);
}

Suite firstAkmSuite(const Bytes& element, bool rsn) {
    size_t pairwiseAt = groupOffset(rsn) + 4;
    size_t countAt = pairwiseAt + 2 + 4 * u16At(element, pairwiseAt);
    if (u16At(element, countAt) == 0) return suiteAt(Bytes{}, 0, rsn);
    return suiteAt(element, countAt + 2, rsn);
}

}  // namespace odstk
