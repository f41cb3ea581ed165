/*
 * Reads what the driver reports about access points without reading outside its buffers.
 * bssidEntries splits a {count, entries} buffer into BssidEntry views. parseElements walks one
 * entry's elements and keeps pointers to a few of them, and apNameText reads the text of one of
 * those. Views and pointers point into the caller's buffer, so they are only good while it lives.
 * frequencyToChannel and unionOfProfiles serve the channel masks.
 */
#include "bss.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

#include "regulatory.h"

namespace linkmgr {

uint32_t BssidEntry::u32(size_t at) const {
    uint32_t v = 0;
    // A field running past size_ reads as 0; for example, with size_ 100 the element length at 114
    // is 0.
    if (at + 4 <= size_) std::memcpy(&v, p_ + at, 4);
    return v;
}

std::string BssidEntry::ssid() const {
    // 18 + 32 = 50 bytes stays inside any entry that passes fits() (118 bytes).
    uint32_t n = std::min<uint32_t>(ssidLength(), 32);
    return std::string(reinterpret_cast<const char*>(p_ + entry::kSsid), n);
}

size_t BssidEntry::elementBytes() const {
    // An entry of exactly 118 bytes has no room, so it has 0 element bytes, whatever the length
    // field says.
    size_t room = size_ > entry::kElements ? size_ - entry::kElements : 0;
    return std::min<size_t>(elementLength(), room);
}

std::vector<BssidEntry> bssidEntries(const uint8_t* list, size_t size) {
    std::vector<BssidEntry> out;
    if (!list || size < 4) return out;
    uint32_t count;
    std::memcpy(&count, list, 4);
    // The reserve is capped by how many minimal 118-byte entries the buffer could hold, so a huge
    // count cannot force a large allocation.
    out.reserve(std::min<size_t>(count, (size - 4) / entry::kElements));
    size_t at = 4;
    for (uint32_t i = 0; i < count && at + 4 <= size; ++i) {
        uint32_t length;
        std::memcpy(&length, list + at, 4);
        // Requiring at least 118 bytes also guarantees that at advances, so a zero length cannot
        // loop for ever.
        if (!BssidEntry::fits(length) || length > size - at) break;
        out.emplace_back(list + at, length);
        at += length;
    }
    return out;
}

void parseElements(const BssidEntry& e, ApElements& out, std::vector<int>* ids) {
    out = {};
    // setlogmask(0) only reads the mask.
    const int mask = setlogmask(0);
    const bool debug = mask & LOG_MASK(LOG_DEBUG), info = mask & LOG_MASK(LOG_INFO);
    const long area = static_cast<long>(e.elementBytes());
    const uint8_t* p = e.elements();
    // The driver's length may be anything: subtracted in 64 bits, not in an int
    // that the largest lengths overflow.
    if (debug)
        syslog(LOG_DEBUG, "Length of IEs is %d\n",
               static_cast<int>(static_cast<int64_t>(e.elementLength()) - 15));
    // The walk starts after the 12 fixed beacon bytes. An element is kept only if its whole body
    // lies in the area; for example, with area 20, at 12 and len 10, the end is 24, so it is
    // skipped, and at becomes 24, which ends the loop.
    for (long at = entry::kFixedFields; at < area - 3;) {
        const uint8_t id = p[at];
        const uint8_t len = p[at + 1];
        const uint8_t* el = p + at;
        if (debug) syslog(LOG_DEBUG, "IE %d present\n", id);
        if (ids) ids->push_back(id);
        if (at + 2 + len <= area) {
            switch (id) {
                case 5:
                    out.tim = el;
                    break;
                case 7:
                    out.country = el;
                    if (debug) logCountryElement(el);
                    break;
                case 133:
                    if (len > 27) out.apName = el;
                    break;
                case 221:
                    if ((len == 24 || len == 7) && el[2] == 0x00 && el[3] == 0x50 &&
                        el[4] == 0xf2 && el[5] == 2 && el[6] <= 1 && el[7] == 1) {
                        out.wmm = el;
                        if (info)
                            syslog(LOG_INFO, "found wmm IE and U-APSD is %s\n",
                                   (el[8] & 0x80) ? "enabled" : "disabled");
                    }
                    break;
            }
        }
        at += 2 + len;
    }
}

std::string apNameText(const uint8_t* element) {
    if (!element || element[1] <= 10) return "";
    const char* text = reinterpret_cast<const char*>(element + 12);
    // With a length of 30 there are 20 bytes, 12 through 31; strnlen stops earlier at a zero byte.
    size_t room = element[1] - 10u;  // element bytes 12 .. 2 + length - 1
    return std::string(text, strnlen(text, room));
}

int frequencyToChannel(uint32_t kHz) {
    // 5180000 gives (180000 / 5000) = 36; on 2.4 GHz, 2437000 gives 25000 / 5000 + 1 = 6.
    if (kHz >= 5000000) return static_cast<int>((kHz - 5000000) / 5000);
    if (kHz == 2484000) return 14;
    if (kHz >= 2412000 && kHz <= 2472000 && (kHz - 2412000) % 5000 == 0)
        return static_cast<int>((kHz - 2412000) / 5000 + 1);
    syslog(LOG_ERR, "Unable to convert freq %d to channel\n", static_cast<int>(kHz));
    return 0;
}

void normaliseBandMode(WlanProfile& profile) {
    if (profile.agMode > 4) profile.agMode = 0;
}

ProfileUnion unionOfProfiles(const WlanProfile (&profiles)[CFG_NUM_WLAN_PROFILES]) {
    ProfileUnion u;
    for (const WlanProfile& p : profiles) {
        if (!p.profileEnabled) continue;
        ++u.enabled;
        // agMode 1 adds only the 5 GHz maps, agMode 0 only the 2.4 GHz maps, and any other value
        // adds both.
        if (p.agMode != 1) {
            u.bands |= 1;
            for (int i = 0; i < kChannels24; ++i) u.masks.band24[i] |= p.channelMap24[i];
        }
        if (p.agMode != 0) {
            u.bands |= 2;
            for (int i = 0; i < kChannels5; ++i) u.masks.band5[i] |= p.channelMap5[i];
        }
    }
    return u;
}

}  // namespace linkmgr
