/*
 * Builds the records the scan passes hand to the driver, plus helpers that keep no state of their
 * own. Channel selection reads byte masks in which bit 7 selects the broad scan and bit 6 the
 * active scans, and markHeard sets bit 6 for channels a scan heard. The chosen channel numbers go
 * into a ScanRequest. Fetched BSSID entries are ordered by sortByBandMode, and the period
 * functions step caller-owned indexes through fixed tables. The QoS, antenna, classifier and log
 * helpers each build one record or line from their arguments.
 */
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "scan.h"

namespace linkmgr {
namespace {

// Dwell times in the driver's unit and the end condition of a channel.
constexpr uint32_t kActiveDwell = 10000;
constexpr uint32_t kPassiveDwell = 105000;
constexpr uint32_t kPassiveTermination = 48;

constexpr int kUiPeriods[] = {1, 1, 5, 10};
constexpr int kSelector1[] = {1, 1, 30, 60, 90, 120, 180, 240, 300, 360, 420, 595};
constexpr int kSelector2[] = {1, 1, 30, 45, 60, 90, 120, 180, 235};
constexpr int kSelector4[] = {1, 1, 20, 25, 30, 35, 40, 45, 50, 55};
constexpr int kSelector5[] = {1, 1, 20, 25};
constexpr int kSelectorDefault[] = {1, 1, 30, 40, 50, 60, 70, 80, 90, 100, 110, 115};
constexpr int kRoamInCall[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr int kRoamIdle[] = {0, 1, 2, 5, 10};

template <size_t N>
int take(const int (&table)[N], int& index) {
    // Clamping before use makes the last entry repeat once the index runs off the end: kSelector5
    // gives 1, 1, 20, 25, 25, 25 and so on. A negative index starts at the first entry.
    index = std::clamp(index, 0, static_cast<int>(N) - 1);
    return table[index++];
}

constexpr uint8_t kAntennaRecords[3][5] = {
    {0, 2, 0, 2, 1},
    {0, 1, 0, 1, 1},
    {1, 2, 1, 2, 1},
};

bool is5GHz(uint32_t kHz) {
    return kHz >= kFirst5GHzKHz;
}

}  // namespace

ScanRequest makeScanRequest(int band, bool active, const std::string& ssid, int probes,
                            const std::vector<int>& channels, const uint8_t* bssid) {
    ScanRequest r{};
    if (active) {
        // Passive requests keep ssidLength 0 and an all-zero name; an SSID longer than 32 bytes is
        // cut.
        r.ssidLength = static_cast<uint8_t>(std::min<size_t>(ssid.size(), sizeof r.ssid));
        std::memcpy(r.ssid, ssid.data(), r.ssidLength);
    }
    r.scanType = active ? 1 : 0;
    r.band = static_cast<uint32_t>(band);
    r.probes = static_cast<uint8_t>(probes);
    r.rateMask = band == BAND_5 ? 32 : 1;
    // Channels past the sixteenth are dropped, so callers must split longer lists.
    const size_t n = std::min<size_t>(channels.size(), kMaxScanChannels);
    r.channelCount = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
        ScanChannelEntry& c = r.channels[i];
        if (bssid)
            std::memcpy(c.bssid, bssid, 6);
        else
            std::memset(c.bssid, 0xff, 6);
        // Active channels dwell 10000 with no end condition; passive ones dwell 105000 with
        // termination 48 and count 1.
        c.maxDwell = c.minDwell = active ? kActiveDwell : kPassiveDwell;
        c.termination = active ? 0 : kPassiveTermination;
        c.terminationCount = active ? 0 : 1;
        c.txPower = 1;
        c.channel = static_cast<uint8_t>(channels[i]);
    }
    return r;
}

std::vector<int> selectChannels(const uint8_t* a, const uint8_t* b, size_t n, Select mode) {
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = a[i] & b[i];
        bool take = false;
        switch (mode) {
            case Select::Allowed:
                take = v & 0x80;
                break;
            case Select::Active:
                take = v & 0x40;
                break;
            case Select::PassiveOnly:
                take = v != 0 && !(v & 0x40);
                break;
        }
        // Channel numbers are one-based: mask byte i is channel i + 1.
        if (take) out.push_back(static_cast<int>(i) + 1);
    }
    return out;
}

void markHeard(ChannelMasks& masks, uint32_t kHz) {
    const int channel = frequencyToChannel(kHz);
    if (is5GHz(kHz)) {
        // Out-of-range channels are ignored, so no write lands past a mask.
        if (channel >= 1 && channel <= kChannels5) masks.band5[channel - 1] |= 0x40;
    } else if (channel >= 1 && channel <= kChannels24) {
        masks.band24[channel - 1] |= 0x40;
    }
}

namespace {

// 0 for the band the order puts first, 1 for the other.
uint64_t bandRank(int bandMode, uint32_t kHz) {
    switch (bandMode) {
        case 0:
        case 2:
            return is5GHz(kHz) ? 1 : 0;
        case 1:
        case 3:
            // For this order the first 5 GHz frequency still counts as 2.4 GHz.
            return kHz > kFirst5GHzKHz ? 0 : 1;
        default:
            return 0;
    }
}

}  // namespace

void sortByBandMode(std::vector<BssidEntry>& entries, int bandMode) {
    // One key an entry, sorted as plain numbers: band rank (bit 63), then the
    // stronger first (32 bits), then the place in the list (31 bits), which
    // keeps equal entries in their order.
    constexpr int kPlaceBits = 31;
    const size_t n = entries.size();
    if (n < 2) return;
    std::vector<uint64_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
        const BssidEntry& e = entries[i];
        const auto weaker = static_cast<uint64_t>(int64_t{INT32_MAX} - e.rssi());
        // e.g. rssi -45 gives weaker 2147483692 and rssi -70 gives 2147483717, so within one band
        // rank -45 sorts first. weaker fits in 32 bits for any 32-bit rssi, filling bits 31 to 62.
        keys[i] = bandRank(bandMode, e.frequency()) << 63 | weaker << kPlaceBits | i;
    }
    std::sort(keys.begin(), keys.end());
    std::vector<BssidEntry> sorted;
    sorted.reserve(n);
    // The low 31 bits give back the entry's place in the unsorted list.
    for (uint64_t k : keys) sorted.push_back(entries[k & ((uint64_t{1} << kPlaceBits) - 1)]);
    entries.swap(sorted);
}

int backoffPeriod(bool uiActive, int selector, int& uiIndex, int& index) {
    if (uiActive) return take(kUiPeriods, uiIndex);
    uiIndex = 0;
    // The selector picks a table. Values above 5 are a fixed period in seconds and leave the index
    // alone, while 3 and any value below 1 use the default table.
    switch (selector) {
        case 1:
            return take(kSelector1, index);
        case 2:
            return take(kSelector2, index);
        case 4:
            return take(kSelector4, index);
        case 5:
            return take(kSelector5, index);
        default:
            if (selector > 5) return selector;
            return take(kSelectorDefault, index);
    }
}

int roamingPeriod(bool inCall, int& index) {
    return inCall ? take(kRoamInCall, index) : take(kRoamIdle, index);
}

std::array<QosWords, 4> qosWords(bool uapsd, uint32_t bandValue) {
    const uint32_t f = uapsd ? 1 : 0;
    // The first word runs from 3 down to 0; only the first row ignores bandValue and carries the
    // inverted uapsd flag in its sixth word.
    return {{
        {3, 60, 6, 6, 15, uapsd ? 0u : 1u, f},
        {2, 400, 10, 10, bandValue, 0, f},
        {1, 400, 10, 10, bandValue, 0, f},
        {0, 400, 10, 10, bandValue, 0, f},
    }};
}

const uint8_t* antennaRecord(int setting) {
    return kAntennaRecords[setting >= 0 && setting <= 2 ? setting : 0];
}

std::array<uint8_t, 12> classifierRecord(int dscp) {
    std::array<uint8_t, 12> r{};
    // Only byte 0 (the DSCP, cut to 8 bits) and byte 8 (6) are set; the rest stay zero.
    r[0] = static_cast<uint8_t>(dscp);
    r[8] = 6;
    return r;
}

void logEntry(int priority, const BssidEntry& e) {
    if (!logsAt(priority)) return;  // the line's SSID copy and channel cost more than the check
    const uint8_t* b = e.bssid();
    syslog(priority, "bssid %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X rssi=%d chan=%d %s\n", b[0], b[1],
           b[2], b[3], b[4], b[5], e.rssi(), frequencyToChannel(e.frequency()), e.ssid().c_str());
}

}  // namespace linkmgr
