// The association attempt (is the access point still there, WMM power
// save, the security request, the regulatory step, BSSID and SSID to the
// driver, the authentication wait), and what the link needs later: TSPEC
// admission and the RTP transmit classifier.
#include <syslog.h>

#include <cmath>
#include <cstring>

#include "daemon.h"

namespace linkmgr {
namespace {

using namespace std::chrono_literals;

constexpr auto kAuthenticationWait = 6s;
constexpr int kAssociationFailed = 1962;  // two attempts without a connection

bool onDfsChannel(int channel) {
    return channel >= 52 && channel <= 140;
}

// The surplus bandwidth allowance as the driver takes it (13 fraction
// bits); a value the word cannot hold is clamped rather than converted.
uint32_t surplusWord(float allowance) {
    const double v = static_cast<double>(allowance) * 8192.0;
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

}  // namespace

void Daemon::setAntenna(bool band5) {
    int p = s_.currentProfile;
    for (int i = 0; p < 0 && i < CFG_NUM_WLAN_PROFILES; ++i)
        if (s_.profiles[i].profileEnabled) p = i;
    if (p < 0) return;
    const WlanProfile& profile = s_.profiles[p];
    check("TI_SetAntennaDiversityParams",
          TI_SetAntennaDiversityParams(
              adapter_, antennaRecord(band5 ? profile.antenna5 : profile.antenna24)));
}

int Daemon::qosSetup(uint8_t uapsd, uint32_t bandValue) {
    const int p = s_.currentProfile;
    if (p < 0) return -1;
    syslog(LOG_INFO, "Call will be in %s mode with protocol %s\n",
           s_.profiles[p].voicePsp == 3 ? "Active" : "Power Save", uapsd ? "U-APSD" : "PS-Poll");
    int r = 0;
    for (const QosWords& words : qosWords(uapsd != 0, bandValue))
        r = check("TI_SetQosParameters", TI_SetQosParameters(adapter_, words.data()));
    return r;
}

int Daemon::associate(Lock& lock, int p, const BssidEntry& ap, const ApElements& elements) {
    // An earlier candidate's authentication failure must not name this
    // one's failure before its security step.
    s_.authFailure = 0;
    if (s_.word & LINK_STATE_CONNECTED) {
        syslog(LOG_WARNING, "Unexpected found that we are connected\n");
        return 0;
    }
    const uint32_t ssidLength = ap.ssidLength();
    if (ssidLength > TIWLAN_MAX_SSID) {
        syslog(LOG_ERR, "SSID length too long %d\n", static_cast<int>(ssidLength));
        return -1;
    }
    if (ssidLength == 0) {
        syslog(LOG_DEBUG, "Setting to any SSID\n");
    } else if (ap.data()[entry::kSsid] == 0) {
        syslog(LOG_ERR, "SSID Length not 0, but string begins with a 0");
        return -1;
    }
    const bool band5 = ap.frequency() >= kFirst5GHzKHz;
    resetScanPolicy();
    setAntenna(band5);
    const uint8_t* wmm = elements.wmm;
    s_.uapsd = wmm && wmm[6] == 1 && (wmm[8] & 0x80) ? 1 : 0;
    // Every failure but the last attempt's leaves the driver in world mode
    // for the next candidate (a failed attempt has done so itself).
    if (int r = qosSetup(s_.uapsd, band5 ? 5 : 15)) {
        restoreWorldMode();
        return r;
    }
    for (int n = 0;; ++n) {
        const int r = attemptOnce(lock, p, ap, elements, n);
        if (r == 0 || (r == kAssociationFailed && n == 1)) return r;
        if (r != kAssociationFailed) {
            restoreWorldMode();
            return r;
        }
    }
}

// One attempt: 0 connected, kAssociationFailed when not connected after
// the wait, or the result of the step that failed.
int Daemon::attemptOnce(Lock& lock, int p, const BssidEntry& ap, const ApElements& elements,
                        int n) {
    if (int r = finalScan(lock, ap)) {
        syslog(LOG_WARNING, "Lost sight of bssid, cannot connect\n");
        return r;
    }
    s_.authFailure = 0;
    if (int r = wlan_security_request(adapter_, s_.profiles[p], ap, s_.securityStatus)) {
        s_.authFailure = 1;
        return r;
    }
    if (int r = regulatoryStep(ap, elements)) return r;
    if (int r = check("TI_SetBSSID", TI_SetBSSID(adapter_, ap.bssid()))) return r;

    syslog(LOG_DEBUG, "Cranking up the CPU speed for authentication processing\n");
    setDPMPACProvisionStatus(1);
    setClientLevel(CLIENT_AUTHENTICATION, LEVEL_ACTIVE);
    const std::string ssid = profileSsid(p);
    syslog(LOG_NOTICE, "Setting SSID to %s\n", ssid.c_str());
    s_.authEnded = false;
    int r = check("TI_SetSSID", TI_SetSSID(adapter_, ssid.c_str()));
    if (r == 0) {
        const Clock::Mono deadline = clock_.now() + kAuthenticationWait;
        while (s_.running && !(s_.word & LINK_STATE_CONNECTED) && !s_.authEnded)
            if (!clock_.waitUntil(authResult_, lock, deadline)) break;
    }
    // Also after a refused SSID: the power client must not stay Active.
    syslog(LOG_DEBUG, "Cranking down the CPU speed after authentication processing\n");
    setDPMPACProvisionStatus(0);
    setClientLevel(CLIENT_AUTHENTICATION, LEVEL_AUTO);
    if (r != 0) return r;

    if (s_.word & LINK_STATE_CONNECTED) {
        // A profile changed during the wait abandons the pass, but not the
        // link it made: as a success the loop goes straight to its connected
        // phase and the driver gets its roaming channels, rather than the
        // pass's back-off being waited out while connected.
        if (!s_.running) throw PassAbandoned{};
        return 0;
    }
    check("TI_Disassociate", TI_Disassociate(adapter_));
    syslog(LOG_INFO, "Attempt %d failed to connect with ssid %s\n", n, ssid.c_str());
    restoreWorldMode();
    checkPass();
    return kAssociationFailed;
}

int Daemon::finalScan(Lock& lock, const BssidEntry& ap) {
    if (onDfsChannel(frequencyToChannel(ap.frequency()))) {
        if (int r = finalScanOnce(lock, ap, false)) return r;
        resetScanPolicy();
    }
    return finalScanOnce(lock, ap, true);
}

// One channel, filtered to the access point's BSSID: 0 once a list with
// something in it comes back.
int Daemon::finalScanOnce(Lock& lock, const BssidEntry& ap, bool active) {
    const int channel = frequencyToChannel(ap.frequency());
    const int band = ap.frequency() >= kFirst5GHzKHz ? BAND_5 : BAND_24;
    const ScanRequest request = makeScanRequest(band, active, ap.ssid(), 3, {channel}, ap.bssid());
    syslog(LOG_INFO, "Final %s scan in channel %d\n", active ? "active" : "passive", channel);
    int last = -1;
    for (int tries = 0; tries < 3; ++tries) {
        s_.scanCompleted = false;
        if (int r = check("TI_StartScan", TI_StartScan(adapter_, &request))) {
            syslog(LOG_ERR, "Scan resulted in error %d\n", r);
            last = r;
            scanRetryWait(lock);
            continue;
        }
        awaitScanComplete(lock);
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        last = check("TI_GetFullBSSIDList", TI_GetFullBSSIDList(adapter_, &buffer, &length));
        BssidList list;
        list.buffer.reset(buffer);
        list.size = length;
        if (last == 0) list.entries = bssidEntries(buffer, length);
        if (!list.entries.empty()) {
            syslog(LOG_NOTICE, "We have %d bssids\n", static_cast<int>(list.entries.size()));
            for (const BssidEntry& e : list.entries) logEntry(LOG_INFO, e);
            return 0;
        }
        // An empty list is a failed try: the access point was not heard.
        if (last == 0) last = -1;
    }
    return last;
}

void Daemon::applyTspec() {
    const int p = s_.currentProfile;
    if (p < 0) return;
    const WlanProfile& profile = s_.profiles[p];
    setClientLevel(CLIENT_TSPEC, s_.status.tspecMeanRate ? LEVEL_ACTIVE : LEVEL_AUTO);
    const uint32_t words[6] = {6,
                               static_cast<uint32_t>(s_.status.tspecPacketSize),
                               static_cast<uint32_t>(s_.status.tspecMeanRate),
                               static_cast<uint32_t>(profile.minPhyRate),
                               surplusWord(profile.surplusBandwidth),
                               s_.uapsd};
    sendDriverParam(DRIVER_PARAM_TSPEC, words, sizeof words);
}

void Daemon::applyRtpClassifier(int tos) {
    if (tos == s_.rtpClassifier) return;
    if (s_.rtpClassifier) {
        const auto record = classifierRecord(s_.rtpClassifier);
        if (int r = check("TI_RemoveClassifierEntry",
                          TI_RemoveClassifierEntry(adapter_, record.data())))
            syslog(LOG_ERR, "Error %d: Failed to remove %s classifier for DSCP value %d\n", r,
                   "RTP", s_.rtpClassifier);
        else
            syslog(LOG_INFO, "removed %s classifier for DSCP value %d\n", "RTP", s_.rtpClassifier);
    }
    if (tos) {
        const auto record = classifierRecord(tos);
        if (int r = check("TI_ConfigTxClassifier",
                          TI_ConfigTxClassifier(adapter_, record.size(), record.data())))
            syslog(LOG_ERR, "Error %d: Failed to add %s classifier for DSCP value %d\n", r, "RTP",
                   tos);
        else
            syslog(LOG_INFO, "added %s classifier for DSCP value %d\n", "RTP", tos);
    }
    s_.rtpClassifier = tos;
}

}  // namespace linkmgr
