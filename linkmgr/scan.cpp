// The main loop and its scan passes: polling while connected; while not,
// scans for the access points of the enabled profiles (all of them, or the
// current one while leaving the service area), sorted by band preference
// and signal, each candidate handed in turn to the association attempt.
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "daemon.h"

namespace linkmgr {
namespace {

using namespace std::chrono_literals;

// The enum indexes kPrompts, so the two must keep the same order.
enum Prompt { NETWORK_FOUND, LOCATING, LEAVING, NO_PROFILES, AUTH_FAILED, ASSOC_FAILED };

struct PromptRow {
    const char* log;
    int logLevel;
    int level;
    int id;
    int maskFlag;
    int timeout;
    int option;
    int phrase;  // 0: no text
};

// Only the first row has phrase 0, so NETWORK_FOUND is sent as a message without text; every other
// row sends its phrase number.
constexpr PromptRow kPrompts[] = {
    {"Have a network, stop scanning until later\n", LOG_NOTICE, 2, 0xA0001, 0, 0, 0, 0},
    {"Locating Network", LOG_NOTICE, 2, 0xA0001, 0, -1, 5, 7006},
    {"Leaving Service Area", LOG_NOTICE, 2, 0xA0001, 0, -1, 9, 7007},
    {"Stop scanning, no active profiles\n", LOG_WARNING, 2, 0xA0001, 0, -1, 9, 7008},
    {"Authentication Failed", LOG_WARNING, 5, 0xA0002, 1, 3, 9, 7009},
    {"Failure to associate", LOG_WARNING, 5, 0xA0002, 1, 3, 9, 4980},
};

void prompt(Prompt which) {
    const PromptRow& p = kPrompts[which];
    syslog(p.logLevel, "%s", p.log);
    if (p.phrase)
        SendStatusPromptIdToGui(p.level, p.id, p.maskFlag, p.timeout, p.option, p.phrase);
    else
        SendStatusPromptMsgToGui(p.level, p.id, p.maskFlag, p.timeout, p.option, nullptr);
}

constexpr auto kAcPollInterval = 20ms;
constexpr auto kScanCompleteWait = 5s;
constexpr auto kScanRetryWait = 1s;
constexpr int kScanTries = 3;
constexpr int kRecoveryAfter = 5;  // failed fetches in a row before the forced recovery
constexpr uint32_t kRecoveryParameter[2] = {870, 4};

// The entries of a fetched list; false when there are none.
bool entriesOf(BssidList& list) {
    // A failed allocation is logged and leaves no entries, so the caller gets an empty list
    // instead of the exception.
    try {
        list.entries = bssidEntries(list.buffer.get(), list.size);
    } catch (const std::bad_alloc&) {
        syslog(LOG_ERR, "Unable to allocate bssid array\n");
        list.entries.clear();
    }
    return !list.entries.empty();
}

}  // namespace

// Each turn either stays in the connected phase or runs one scan pass and acts on its result: -1
// means connected (loop again), -2 means no enabled profile (wait for a wake), 0 means rescan at
// once, and a positive value is the seconds to wait unless woken sooner.
void Daemon::mainLoop(Lock& lock) {
    int last = 0;
    while (s_.running) {
        if (s_.word & LINK_STATE_CONNECTED) {
            connectedPhase(lock);
            continue;
        }
        // Once the leaving deadline has passed the flag is dropped, so this same turn scans for
        // all profiles.
        if ((s_.word & LINK_STATE_LEAVING_AREA) && clock_.now() >= s_.leavingDeadline)
            setState(s_.word & ~LINK_STATE_LEAVING_AREA);
        // Three probes per channel on the first pass and after a connection, an abandoned pass or
        // a one-second period; e.g. after a 30 s wait the next pass sends one.
        s_.probes = last <= 1 ? 3 : 1;
        if (s_.word & LINK_STATE_LEAVING_AREA) {
            prompt(LEAVING);
            last = leavingAreaPass(lock);
        } else {
            prompt(LOCATING);
            last = allProfilesPass(lock);
        }
        if (!s_.running) break;
        if (last == -2) {
            prompt(NO_PROFILES);
            waitMain(lock, nullptr);
        } else if (last > 0) {
            syslog(LOG_INFO, "scan period is %ld\n", static_cast<long>(last));
            const Clock::Mono deadline = clock_.now() + std::chrono::seconds(last);
            waitMain(lock, &deadline);
        }
    }
}

// While connected the loop only polls access category 3: every 20 ms when
// the call mode asks for it, else whenever something wakes the loop.
void Daemon::connectedPhase(Lock& lock) {
    // The shared index restarts here, so the next back-off or roaming period after a loss comes
    // from the head of its table.
    s_.backoffIndex = 0;
    prompt(NETWORK_FOUND);
    Clock::Mono deadline = clock_.now();
    while ((s_.word & LINK_STATE_CONNECTED) && s_.running) {
        const int r = PollApPacketFromAC(adapter_, 3);
        syslog(LOG_DEBUG, "PollApPacketFromAC 3 result %d\n", r);
        if (callModeRow(s_.status.activity & 15).acPoll != 1) {
            waitMain(lock, nullptr);
            continue;
        }
        const Clock::Mono now = clock_.now();
        // Each deadline is the previous one plus 20 ms, so polling keeps its rate however long a
        // poll takes; after falling behind it restarts from now instead of catching up in a burst.
        if (deadline < now) deadline = now;
        deadline += kAcPollInterval;
        waitMain(lock, &deadline);
    }
}

// Returns when s_.mainWakes differs from its value at entry, the daemon stops or the deadline
// passes; comparing the counter keeps a spurious return of the wait from ending it early.
void Daemon::waitMain(Lock& lock, const Clock::Mono* deadline) {
    const unsigned wakes = s_.mainWakes;
    while (s_.running && s_.mainWakes == wakes) {
        if (!deadline)
            clock_.wait(mainWake_, lock);
        else if (!clock_.waitUntil(mainWake_, lock, *deadline))
            return;
    }
}

int Daemon::nextBackoff() {
    return backoffPeriod(s_.status.uiActive != 0, s_.global.scanPeriod, s_.uiBackoffIndex,
                         s_.backoffIndex);
}

void Daemon::resetScanPolicy() {
    const uint8_t none = 0;
    sendDriverParam(DRIVER_PARAM_RESET_SCAN_POLICY, &none, 0);
}

std::string Daemon::profileSsid(int p) const {
    const WlanProfile& profile = s_.profiles[p];
    const size_t n = static_cast<size_t>(std::clamp(profile.ssidLength, 0, TIWLAN_MAX_SSID));
    return std::string(profile.ssid, strnlen(profile.ssid, n));
}

void Daemon::checkPass() {
    if (!s_.running || s_.scanAbort) throw PassAbandoned{};
}

int Daemon::allProfilesPass(Lock& lock) {
    if (s_.profileUnion.enabled == 0) return -2;
    restoreWorldMode();
    BssidList lists[CFG_NUM_WLAN_PROFILES];  // freed on every way out
    s_.scanAbort = 0;
    // Taken before scanning so the back-off advances once per pass, whether the pass connects,
    // finds nothing or is abandoned.
    const int period = nextBackoff();
    bool connected = false;
    try {
        // Bit 6 is cleared in this copy so that after the broad scan only channels where something
        // was heard carry it.
        ChannelMasks working = s_.regulatory;
        for (uint8_t& b : working.band24) b &= ~0x40;
        for (uint8_t& b : working.band5) b &= ~0x40;
        resetScanPolicy();
        const ProfileUnion u = s_.profileUnion;
        // The broad scan is passive, for any network, over channels whose regulatory and union
        // bytes both have bit 7.
        if (u.bands & 2)
            scanChannels(lock, BAND_5, false, "", s_.regulatory.band5.data(), u.masks.band5.data(),
                         kChannels5, Select::Allowed);
        if (u.bands & 1)
            scanChannels(lock, BAND_24, false, "", s_.regulatory.band24.data(),
                         u.masks.band24.data(), kChannels24, Select::Allowed);
        BssidList heard;
        if (fetchList(heard) && entriesOf(heard)) {
            for (const BssidEntry& e : heard.entries) logEntry(LOG_DEBUG, e);
            syslog(LOG_DEBUG, "Building Active Channel List...\n");
            for (const BssidEntry& e : heard.entries) markHeard(working, e.frequency());
            heard = {};
            for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) {
                const WlanProfile& p = s_.profiles[i];
                if (!p.profileEnabled) continue;
                resetScanPolicy();
                const std::string ssid = profileSsid(i);
                // agMode 0 skips 5 GHz, agMode 1 skips 2.4 GHz, and other modes scan both; active
                // scans only take heard channels whose profile-map byte also has bit 6.
                if (p.agMode != 0)
                    scanChannels(lock, BAND_5, true, ssid, working.band5.data(), p.channelMap5,
                                 kChannels5, Select::Active);
                if (p.agMode != 1)
                    scanChannels(lock, BAND_24, true, ssid, working.band24.data(), p.channelMap24,
                                 kChannels24, Select::Active);
                // Every enabled profile is scanned before any association is tried; a failed fetch
                // leaves its list empty, so that profile offers no candidate.
                fetchSorted(lists[i], p.agMode);
            }
            for (int i = 0; i < CFG_NUM_WLAN_PROFILES && !connected; ++i) {
                if (!s_.profiles[i].profileEnabled) continue;
                s_.currentProfile = i;
                connected = tryCandidates(lock, i, lists[i]);
            }
        }
    } catch (const PassAbandoned&) {
    }
    s_.scanAbort = 0;
    // currentProfile stays set only when the link came up; it is the profile a later leaving-area
    // pass scans for.
    if (!(s_.word & LINK_STATE_CONNECTED)) s_.currentProfile = -1;
    return connected ? -1 : period;
}

// Scans for the current profile's network only, after the driver lost it:
// first passively where active scanning is not allowed, then actively where
// something was heard or active scanning is allowed.
int Daemon::leavingAreaPass(Lock& lock) {
    const int p = s_.currentProfile;
    if (p < 0) return 30;
    s_.scanAbort = 0;
    int result = 0;
    try {
        // Bit 6 is kept here, so channels whose applied and profile bytes share it stay in the
        // active scans even if nothing is heard on them.
        ChannelMasks working = s_.applied;
        resetScanPolicy();
        const WlanProfile& profile = s_.profiles[p];
        // PassiveOnly takes channels whose combined byte is non-zero without bit 6; the active
        // scans below skip these unless something is heard on them here.
        if (profile.agMode != 0)
            scanChannels(lock, BAND_5, false, "", s_.applied.band5.data(), profile.channelMap5,
                         kChannels5, Select::PassiveOnly);
        if (profile.agMode != 1)
            scanChannels(lock, BAND_24, false, "", s_.applied.band24.data(), profile.channelMap24,
                         kChannels24, Select::PassiveOnly);
        {
            BssidList heard;
            if (fetchList(heard) && entriesOf(heard)) {
                for (const BssidEntry& e : heard.entries) logEntry(LOG_DEBUG, e);
                syslog(LOG_DEBUG, "Building Active Channel List...\n");
                for (const BssidEntry& e : heard.entries) markHeard(working, e.frequency());
            }
        }
        const std::string ssid = profileSsid(p);
        if (profile.agMode != 0)
            scanChannels(lock, BAND_5, true, ssid, working.band5.data(), profile.channelMap5,
                         kChannels5, Select::Active);
        if (profile.agMode != 1)
            scanChannels(lock, BAND_24, true, ssid, working.band24.data(), profile.channelMap24,
                         kChannels24, Select::Active);
        BssidList list;
        fetchSorted(list, profile.agMode);
        // The roaming table is the in-call one while the low four activity bits are non-zero.
        result = tryCandidates(lock, p, list)
                     ? -1
                     : roamingPeriod((s_.status.activity & 15) != 0, s_.backoffIndex);
    } catch (const PassAbandoned&) {
        // An abandoned pass returns 0, so the main loop starts the next pass at once, with three
        // probes.
        result = 0;
    }
    s_.scanAbort = 0;
    return result;
}

void Daemon::scanChannels(Lock& lock, int band, bool active, const std::string& ssid,
                          const uint8_t* a, const uint8_t* b, size_t n, Select mode) {
    if (band != BAND_24 && band != BAND_5) {
        syslog(LOG_ERR, "Unsupported radioBand value=%d\n", band);
        return;
    }
    setAntenna(band == BAND_5);
    const std::vector<int> selected = selectChannels(a, b, n, mode);
    size_t at = 0;
    do {
        // Requests hold at most kMaxScanChannels channels: e.g. 20 selected channels make one
        // request of 16, then one of 4, each awaited before the next.
        const size_t take = std::min<size_t>(selected.size() - at, kMaxScanChannels);
        const std::vector<int> channels(selected.begin() + static_cast<long>(at),
                                        selected.begin() + static_cast<long>(at + take));
        at += take;
        std::string line = std::string(active ? "active" : "passive") + " scanning " +
                           (active && !ssid.empty() ? ssid : "<any>") + " in the " +
                           (band == BAND_5 ? "5" : "2.4") + "Ghz channels";
        if (channels.empty()) {
            syslog(LOG_NOTICE, "%s NO CHANNELS FOUND - aborting scan...", line.c_str());
            return;
        }
        for (int c : channels) line += " " + std::to_string(c);
        syslog(LOG_NOTICE, "%s", line.c_str());
        runScan(lock, makeScanRequest(band, active, ssid, s_.probes, channels));
    } while (at < selected.size());
}

void Daemon::runScan(Lock& lock, const ScanRequest& request) {
    for (int tries = 0; tries < kScanTries; ++tries) {
        // Cleared before each start so that a completion left from an earlier scan is not taken
        // for this one.
        s_.scanCompleted = false;
        if (int r = check("TI_StartScan", TI_StartScan(adapter_, &request))) {
            syslog(LOG_ERR, "Scan resulted in error %d\n", r);
            scanRetryWait(lock);
            continue;
        }
        // Only a failed start is retried; a started scan is awaited once. If all three starts
        // fail, the function returns with no scan done.
        awaitScanComplete(lock);
        return;
    }
}

void Daemon::awaitScanComplete(Lock& lock) {
    const Clock::Mono deadline = clock_.now() + kScanCompleteWait;
    while (s_.running && !s_.scanCompleted)
        if (!clock_.waitUntil(scanComplete_, lock, deadline)) break;
    // A timed-out scan is stopped, and the pass goes on with whatever the driver gathered.
    if (s_.running && !s_.scanCompleted) check("TI_StopScan", TI_StopScan(adapter_));
    checkPass();
}

void Daemon::scanRetryWait(Lock& lock) {
    const Clock::Mono deadline = clock_.now() + kScanRetryWait;
    while (s_.running && clock_.waitUntil(scanRetry_, lock, deadline)) {
    }
    checkPass();
}

bool Daemon::fetchList(BssidList& list) {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    const int r = check("TI_GetFullBSSIDList", TI_GetFullBSSIDList(adapter_, &buffer, &length));
    // The list owns the buffer at once, even when the call failed, so it is freed on every path.
    list.buffer.reset(buffer);
    list.size = length;
    list.entries.clear();
    uint32_t count = 0;
    if (r == 0 && !buffer) {
        syslog(LOG_NOTICE, "NULL bssidList returned\n");
    } else if (r == 0) {
        // The first four bytes hold the entry count; a shorter buffer counts as empty.
        if (length >= 4) std::memcpy(&count, buffer, 4);
        if (count == 0) syslog(LOG_NOTICE, "Empty bssidList returned\n");
    }
    if (r == 0 && count > 0) {
        s_.listFailures = 0;
        return true;
    }
    // The counter stops at kRecoveryAfter + 1. Failures one to five raise it to 5, and the sixth
    // in a row forces recovery and raises it to 6. Later failures leave it there, so recovery
    // happens once until a success resets the run.
    if (s_.listFailures == kRecoveryAfter) {
        syslog(LOG_INFO, "Forcing TNET Recovery\n");
        genericDriverParameter(kRecoveryParameter, sizeof kRecoveryParameter);
    }
    if (s_.listFailures <= kRecoveryAfter) ++s_.listFailures;
    return false;
}

bool Daemon::fetchSorted(BssidList& list, int bandMode) {
    // Callers ignore the result; on failure the list has no entries, so tryCandidates finds no
    // candidate.
    if (!fetchList(list)) return false;
    syslog(LOG_DEBUG, "Sorting BSSID List...\n");
    if (!entriesOf(list)) return false;
    sortByBandMode(list.entries, bandMode);
    for (const BssidEntry& e : list.entries) logEntry(LOG_DEBUG, e);
    return true;
}

bool Daemon::tryCandidates(Lock& lock, int p, const BssidList& list) {
    // Candidates go in sorted order; each failed one shows the authentication or association
    // prompt, chosen by s_.authFailure, before the next is tried.
    for (const BssidEntry& e : list.entries) {
        logEntry(LOG_NOTICE, e);
        ApElements elements;
        parseElements(e, elements);
        if (associate(lock, p, e, elements) == 0) {
            // The driver roams among these channels first.
            uint8_t channels[kMaxPreferredChannels + 1] = {};
            size_t n = 0;
            for (const BssidEntry& x : list.entries) {
                if (n == kMaxPreferredChannels) break;
                channels[n++] = static_cast<uint8_t>(frequencyToChannel(x.frequency()));
            }
            sendDriverParam(DRIVER_PARAM_PREFERRED_CHANNELS, channels, n + 1);
            return true;
        }
        prompt(s_.authFailure ? AUTH_FAILED : ASSOC_FAILED);
    }
    return false;
}

}  // namespace linkmgr
