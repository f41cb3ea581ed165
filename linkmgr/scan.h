// The pieces of scanning and association that hold no state: the scan
// request record, channel selection, the BSSID list owner, the sort orders,
// the back-off and roaming periods, and the QoS, antenna and classifier
// records the driver takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bss.h"
#include "tiwlan/ti_adapter.h"

namespace linkmgr {

enum : int { BAND_24 = 0, BAND_5 = 1 };
inline constexpr uint32_t kFirst5GHzKHz = 5000000;
inline constexpr int kMaxScanChannels = 16;
inline constexpr int kMaxPreferredChannels = 51;

// One channel of a scan request.
struct ScanChannelEntry {
    uint8_t bssid[6];  // filter: FF:FF:FF:FF:FF:FF for any
    uint8_t zero6[2];
    uint32_t maxDwell;
    uint32_t minDwell;
    uint32_t termination;
    uint8_t terminationCount;
    uint8_t txPower;
    uint8_t channel;
    uint8_t zero23;
};
static_assert(sizeof(ScanChannelEntry) == 24);
static_assert(offsetof(ScanChannelEntry, maxDwell) == 8);
static_assert(offsetof(ScanChannelEntry, minDwell) == 12);
static_assert(offsetof(ScanChannelEntry, termination) == 16);
static_assert(offsetof(ScanChannelEntry, terminationCount) == 20);
static_assert(offsetof(ScanChannelEntry, txPower) == 21);
static_assert(offsetof(ScanChannelEntry, channel) == 22);

// What TI_StartScan takes (little-endian, unnamed bytes zero).
struct ScanRequest {
    uint8_t ssidLength;  // 0 for passive scans
    char ssid[32];
    uint8_t zero33[3];
    uint32_t scanType;  // 0 passive, 1 active
    uint32_t band;      // BAND_24 or BAND_5
    uint8_t probes;     // probe requests per channel
    uint8_t zero45[3];
    uint32_t rateMask;  // of the probe requests
    uint8_t zero52[16];
    uint8_t channelCount;
    uint8_t zero69[3];
    ScanChannelEntry channels[kMaxScanChannels];
};
static_assert(sizeof(ScanRequest) == TIWLAN_SCAN_REQUEST_SIZE);
static_assert(offsetof(ScanRequest, ssid) == 1);
static_assert(offsetof(ScanRequest, scanType) == 36);
static_assert(offsetof(ScanRequest, band) == 40);
static_assert(offsetof(ScanRequest, probes) == 44);
static_assert(offsetof(ScanRequest, rateMask) == 48);
static_assert(offsetof(ScanRequest, channelCount) == 68);
static_assert(offsetof(ScanRequest, channels) == 72);

// A request for the given channels (at most 16 are taken); bssid null scans
// for any access point.  An active request carries the SSID (cut to 32).
ScanRequest makeScanRequest(int band, bool active, const std::string& ssid, int probes,
                            const std::vector<int>& channels, const uint8_t* bssid = nullptr);

// Channel selection over the byte-wise AND v of two masks.
enum class Select {
    Allowed = 0,      // bit 7 of v set
    Active = 1,       // bit 6 of v set
    PassiveOnly = 2,  // v non-zero and bit 6 clear
};
// The selected channel numbers, in channel order.
std::vector<int> selectChannels(const uint8_t* a, const uint8_t* b, size_t n, Select mode);

// Sets bit 6 of the channel at this frequency; a frequency without a
// channel of the masks marks nothing.
void markHeard(ChannelMasks& masks, uint32_t kHz);

// A BSSID list as the driver gave it (freed with free()) and its entries.
struct BssidList {
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> buffer;
    size_t size = 0;
    std::vector<BssidEntry> entries;
};

// Sorts by the order of the profile's band mode (0 and 2: 2.4 GHz first;
// 1 and 3: 5 GHz first; 4: signal only), then the stronger first.
void sortByBandMode(std::vector<BssidEntry>& entries, int bandMode);

// The next back-off period of an all-profiles pass in seconds: the UI
// table when the UI is active (its own index), else the selector's table
// (the shared index; the UI index starts again).  Each index is clamped to
// its table's last entry, used, then incremented.
int backoffPeriod(bool uiActive, int selector, int& uiIndex, int& index);
// The next roaming period of a leaving-area pass (the shared index).
int roamingPeriod(bool inCall, int& index);

// The four TI_SetQosParameters records: voice, video, best effort,
// background.
using QosWords = std::array<uint32_t, 7>;
std::array<QosWords, 4> qosWords(bool uapsd, uint32_t bandValue);

// The antenna record of a profile's antenna setting; an unknown setting
// takes that of setting 0.
const uint8_t* antennaRecord(int setting);

// The transmit classifier record of a DSCP value.
std::array<uint8_t, 12> classifierRecord(int dscp);

// "bssid 02:00:00:00:01:01 rssi=-45 chan=1 handset" (SSID at most 32 bytes).
void logEntry(int priority, const BssidEntry& e);

}  // namespace linkmgr

namespace linkmgr {
// Thrown after a wait of a scan pass when the pass is to be abandoned (the
// profiles changed or the daemon stops); the pass catches it.
struct PassAbandoned {};
}  // namespace linkmgr
