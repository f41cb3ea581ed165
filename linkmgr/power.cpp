// Power save: the ten power clients and the level they settle on, the
// call-mode table, the driver's power settings derived from the level and
// the access point's beacon timing, the radio-activity timer, the multicast
// filter and the connected-state set-up.
#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "daemon.h"

namespace linkmgr {
namespace {

// Names for log lines, indexed by client number as setClientLevel uses them.
constexpr const char* kClientNames[NUM_POWER_CLIENTS] = {
    "LINKMGR CLI", "Balanced",        "CallState",   "Authentication", "AutoShutoff",
    "TSPEC",       "Firmware Update", "Config TFTP", "VCMP",           "Webd",
};

// Indexed by the scan type sent to the driver; connectedSetup guards values of 3 and above.
constexpr const char* kScanTypeNames[] = {"Normal Active Scan", "AC-Triggered Scan",
                                          "NO SCAN (Single AP Mode)"};

// The two fixed addresses the multicast filter can carry: the all-ones broadcast address and the
// IPv4 all-hosts group.
constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t kAllHosts[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

}  // namespace

// Levels are in rising order. setClientLevel takes the numeric maximum, so Active (4) wins over
// every doze level and Auto (0) yields to any of them.
const char* const kLevelNames[NUM_POWER_LEVELS] = {"Auto", "VeryLongDoze", "LongDoze", "ShortDoze",
                                                   "Active"};

// Only the low four bits of the mode pick the row, so mode 17 gives row 1.
const CallModeRow& callModeRow(int mode) {
    static constexpr CallModeRow kRows[16] = {
        {0, 200, 0, 0, 0, 1, 0}, {0, 10, 0, 0, 0, 2, 2},  {1, 10, 1, 0, 0, 1, 2},
        {1, 10, 1, 0, 0, 1, 2},  {0, 200, 0, 0, 1, 2, 1}, {0, 200, 0, 0, 1, 2, 1},
        {1, 10, 1, 0, 1, 2, 1},  {1, 10, 1, 0, 1, 1, 2},  {0, 200, 0, 0, 0, 1, 2},
        {0, 200, 0, 0, 0, 1, 2}, {0, 200, 0, 0, 0, 1, 2}, {0, 200, 0, 0, 0, 1, 2},
        {0, 200, 0, 0, 0, 1, 2}, {1, 10, 1, 1, 1, 1, 2},  {0, 200, 0, 0, 0, 1, 2},
        {1, 10, 1, 1, 1, 1, 2},
    };
    return kRows[mode & 15];
}

// Records one client's request and recomputes the effective level as the highest request over all
// clients; the driver is reprogrammed only when that maximum changes. Example: Balanced at Active
// (4) with the rest at Auto gives 4. When Balanced returns to Auto while CallState still asks for
// ShortDoze (3), the level falls to 3. client and level index arrays directly, so both must be in
// range.
void Daemon::setClientLevel(int client, int level) {
    int& asked = s_.clientLevel[client];
    if (asked == level) return;
    syslog(LOG_NOTICE, "%s Client change request power mode from %s to %s", kClientNames[client],
           kLevelNames[asked], kLevelNames[level]);
    asked = level;
    int highest = *std::max_element(std::begin(s_.clientLevel), std::end(s_.clientLevel));
    if (highest == s_.effectiveLevel) {
        syslog(LOG_NOTICE, "Power profile is currently at %s\n", kLevelNames[highest]);
        return;
    }
    syslog(LOG_NOTICE, "Power profile is changing from %s to %s\n", kLevelNames[s_.effectiveLevel],
           kLevelNames[highest]);
    s_.effectiveLevel = highest;
    applyPowerProfile();
}

void Daemon::applyPowerProfile() {
    // The driver power mode for each level, indexed by effectiveLevel.
    static constexpr uint32_t kDriverMode[NUM_POWER_LEVELS] = {0, 3, 3, 2, 1};
    const CallModeRow& row = callModeRow(s_.status.activity);
    unsigned listen = 1, offset = 0, sleepNoUnicast = 0;
    // In 64 bits: an access point's interval times its period can pass 32 bits,
    // and a product wrapped to 0 would divide by zero below.
    const uint64_t beaconTimes = static_cast<uint64_t>(std::max(s_.beaconInterval, 1)) *
                                 static_cast<uint64_t>(std::max(s_.dtimPeriod, 1));
    // Listen interval, DTIM offset and sleep-without-unicast are used only when the access point
    // does proxy ARP and the call mode's multicast mode is not 1.
    if (s_.proxyArp && row.multicastMode != 1) {
        if (!s_.options.dtimOffsetDisabled && s_.dtimPeriod > 1) offset = 1;
        if (s_.options.sleepNoUnicast) sleepNoUnicast = 1;
        // Only at VeryLongDoze does the radio listen every 800 / (interval × period) beacons.
        // Example: interval 100 and period 2 give 800 / 200 = 4.
        if (s_.effectiveLevel == 1) listen = static_cast<uint8_t>(800 / beaconTimes);
    }
    if (listen == 0) listen = 1;  // a long beacon period: still every beacon, never divide by 0
    const unsigned base = row.policyWord == 1 ? 2000 : 8000;
    // The beacon filter is 2000 or 8000 divided by the beacons in one listen span, capped at 30.
    // Example: base 8000 with interval 100, period 2 and listen 4 gives 8000 / 800 = 10. Base 8000
    // with interval 100, period 1 and listen 1 gives 80, capped to 30.
    unsigned filter = static_cast<uint16_t>(base / (beaconTimes * listen));
    filter = std::min(filter, 30u);
    syslog(LOG_NOTICE, "Beacon Filter:%d  Listen Interval:%d  Offset:%d", filter, listen, offset);
    check("TI_SetBeaconFilter", TI_SetBeaconFilter(adapter_, filter));
    check("TI_SetPowerMode", TI_SetPowerMode(adapter_, kDriverMode[s_.effectiveLevel]));
    check("TI_SetListenInterval", TI_SetListenInterval(adapter_, static_cast<uint8_t>(listen),
                                                       static_cast<uint8_t>(offset)));
    check("TI_SetSleepNoUnicast", TI_SetSleepNoUnicast(adapter_, sleepNoUnicast));
}

// Counts nested raise and lower requests. Only the first raise sets the Balanced client Active,
// and only the lower that brings the count to zero or below sets it back to Auto. A lower without
// a matching raise drives the count negative, and that is logged.
void Daemon::balancedRequest(bool raise) {
    if (raise) {
        if (s_.balancedCount == 0) setClientLevel(CLIENT_BALANCED, LEVEL_ACTIVE);
        ++s_.balancedCount;
        return;
    }
    if (--s_.balancedCount > 0) return;
    setClientLevel(CLIENT_BALANCED, LEVEL_AUTO);
    if (s_.balancedCount < 0) syslog(LOG_WARNING, "Active count negative %d\n", s_.balancedCount);
}

// The CallState client's wish for call mode m.
void Daemon::callStateClient(int mode) {
    const int p = s_.currentProfile;
    const CallModeRow& row = callModeRow(mode);
    // Active is forced only when a profile is selected, its voicePsp is 3 and the mode's row asks
    // for it; otherwise the row's own level is used.
    const bool forceActive = p >= 0 && s_.profiles[p].voicePsp == 3 && row.forceActive == 1;
    setClientLevel(CLIENT_CALL_STATE,
                   forceActive ? static_cast<int>(LEVEL_ACTIVE) : row.callStateLevel);
}

void Daemon::radioActiveUntil(timespec deadline) {
    // The deadline is stored before the flag is set and the timer is notified, so the timer thread
    // sees it when it wakes.
    s_.radioActiveUntil = deadline;
    s_.radioRequested = true;
    radio_.notify_all();
}

bool Daemon::radioDeadlinePassed() {
    timespec now = clock_.wallNow();
    const timespec& d = s_.radioActiveUntil;
    // A deadline equal to the current wall time counts as passed.
    return now.tv_sec > d.tv_sec || (now.tv_sec == d.tv_sec && now.tv_nsec >= d.tv_nsec);
}

// Runs for the daemon's life. The auto-shutoff client is Auto while idle and Active from a request
// until its deadline passes, then Auto again. A stop ends every wait through running.
void Daemon::radioTimerThread() {
    Lock lock(mutex_);
    while (s_.running) {
        setClientLevel(CLIENT_AUTO_SHUTOFF, LEVEL_AUTO);
        while (s_.running && !s_.radioRequested) clock_.wait(radio_, lock);
        if (!s_.running) break;
        setClientLevel(CLIENT_AUTO_SHUTOFF, LEVEL_ACTIVE);
        // A later deadline given meanwhile extends the wait.
        while (s_.running && !radioDeadlinePassed()) {
            // Clearing the flag each round lets a request that arrives during the wait be seen.
            // The deadline is re-read every round, so an earlier deadline given meanwhile ends the
            // Active span at that time.
            s_.radioRequested = false;
            clock_.waitUntilWall(radio_, lock, s_.radioActiveUntil);
        }
        // Cleared again so a request already covered by this span does not start a second one.
        s_.radioRequested = false;
    }
}

void Daemon::connectedSetup() {
    const int mode = s_.status.activity & 15;
    const CallModeRow& row = callModeRow(mode);
    const int p = s_.currentProfile;
    // A single-AP profile forces scan type 2, whatever the call mode.
    const uint32_t scanType = p >= 0 && s_.profiles[p].singleAp ? 2 : row.scanType;
    syslog(LOG_INFO, "Scan type is %s\n",
           scanType < 3 ? kScanTypeNames[scanType] : "Unknown Scan Type");
    // The driver takes the row's policy word and the scan type as two words.
    const uint32_t words[2] = {row.policyWord, scanType};
    sendDriverParam(DRIVER_PARAM_SCAN_TYPE, words, sizeof words);
    check("TI_SetPeriodicWakeupTimeout", TI_SetPeriodicWakeupTimeout(adapter_, row.wakeUp));
}

void Daemon::applyMulticastFilter() {
    // The record holds two six-byte addresses. Modes other than 0 and 1 leave it all zero, as does
    // mode 0 when sleep-without-unicast and proxy ARP are both on.
    uint8_t record[12] = {};
    switch (callModeRow(s_.status.activity).multicastMode) {
        case 0:
            if (!(s_.options.sleepNoUnicast && s_.proxyArp)) {
                std::memcpy(record, kBroadcast, 6);
                std::memcpy(record + 6, kBroadcast, 6);
            }
            break;
        case 1:
            std::memcpy(record, s_.multicastAddress, 6);
            std::memcpy(record + 6, kAllHosts, 6);
            break;
    }
    check("TI_SetMulticastFilter", TI_SetMulticastFilter(adapter_, record));
}

void Daemon::setMulticastAddress(const uint8_t a[6]) {
    syslog(LOG_NOTICE, "Received multicast address %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", a[0], a[1],
           a[2], a[3], a[4], a[5]);
    // Stored so that later filter updates, after call-mode or proxy-ARP changes, reuse it.
    std::memcpy(s_.multicastAddress, a, sizeof s_.multicastAddress);
    applyMulticastFilter();
}

void Daemon::refreshAccessPoint() {
    // The first four bytes of the buffer carry the buffer's own size, in host order, for the
    // driver.
    constexpr uint32_t kSize = 431;
    uint8_t buffer[kSize] = {};
    std::memcpy(buffer, &kSize, 4);
    const int r = TI_GetPrimaryBSSIDInfo(adapter_, buffer, kSize);
    BssidEntry entry(buffer, kSize);
    // A failed query, or an element area of 2 bytes or fewer, is logged and leaves the stored
    // timing untouched.
    if (r != 0 || entry.elementLength() <= 2) {
        syslog(LOG_ERR, "TI_GetPrimaryBSSIDInfo error %d, ie length %d\n", r,
               static_cast<int>(entry.elementLength()));
        return;
    }
    ApElements el;
    parseElements(entry, el);
    // What the air says is not trusted to divide by: 0 counts as the usual value.
    int beaconInterval = static_cast<int>(entry.beaconInterval());
    if (beaconInterval <= 0) beaconInterval = 100;
    int dtimPeriod = 2;
    unsigned dtimStatus = 0;
    if (el.tim) {
        // The DTIM period is byte 3 of the TIM element, with 0 read as 1; without a TIM element
        // the period defaults to 2.
        dtimPeriod = el.tim[3] ? el.tim[3] : 1;
        // Example: interval 100 and period 2 give 100 × 2 × 1024 / 1000 = 204; the result is
        // clamped to INT_MAX.
        const uint64_t us = static_cast<uint64_t>(beaconInterval) *
                            static_cast<uint64_t>(dtimPeriod) * 1024u / 1000u;
        dtimStatus = static_cast<unsigned>(std::min<uint64_t>(us, INT_MAX));
    }
    setDTIMPeriodStatus(static_cast<int>(dtimStatus));
    int proxyArp = 0;
    if (el.apName) {
        setAPNameStatus(apNameText(el.apName).c_str());
        // Proxy ARP is bit 6 of byte 10 of the access point's name element; without that element
        // it is 0.
        proxyArp = (el.apName[10] >> 6) & 1;
    } else {
        setAPNameStatus("Non-WVX compliant AP");
    }
    const bool proxyChanged = proxyArp != s_.proxyArp;
    // Nothing is reprogrammed unless interval, period or proxy ARP changed. Of the three, the
    // multicast filter depends only on proxy ARP, so it is re-sent only when that changed.
    if (beaconInterval == s_.beaconInterval && dtimPeriod == s_.dtimPeriod && !proxyChanged) return;
    s_.beaconInterval = beaconInterval;
    s_.dtimPeriod = dtimPeriod;
    s_.proxyArp = proxyArp;
    syslog(LOG_NOTICE, "Beacon Interval:%d  DTIM Period:%d  ProxyARP:%d", beaconInterval,
           dtimPeriod, proxyArp);
    applyPowerProfile();
    if (proxyChanged) applyMulticastFilter();
}

}  // namespace linkmgr
