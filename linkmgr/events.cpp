// The event-hub events (classes 64, 128 and 256) and the driver events.
#include <syslog.h>

#include <cstring>

#include "daemon.h"

namespace linkmgr {
namespace {

// The word at index i of an event record {code, value, extras..., init
// flag}, when the record holds it before its init flag.
bool word(const EvqMsg* msg, int i, int32_t& out) {
    // The last word is the init flag, so index i can be read only while i+1 < nwords. Example:
    // with nwords 3 ({code, value, flag}), word 1 is read and word 2 is refused.
    if (i + 1 >= msg->nwords) return false;
    out = msg->data[i];
    return true;
}

// A payload of at least four bytes is read as a 4-byte integer in host order; a shorter one gives
// its first byte, and an empty one gives 0.
int32_t eventInt(const TI_EventData* event) {
    int32_t v = 0;
    if (event->length >= 4)
        std::memcpy(&v, event->data, 4);
    else if (event->length >= 1)
        v = event->data[0];
    return v;
}

}  // namespace

// Messages with no words are dropped before locking, since every handler reads data[0]. The mutex
// is then held for the whole dispatch, and once adapter_ is null nothing is handled.
void Daemon::onHubEvent(const EvqMsg* msg) {
    if (!msg || msg->nwords < 1) return;
    Lock lock(mutex_);
    if (!adapter_) return;  // shut down
    switch (msg->id) {
        case EVHUB_EVENT_CONFIG_MGR:
            onConfigEvent(lock, msg);
            break;
        case EVHUB_EVENT_WLAN_MGR:
            onWlanRequest(lock, msg);
            break;
        case EVHUB_EVENT_NETWORK:
            onNetworkEvent(msg);
            break;
    }
}

void Daemon::onConfigEvent(Lock& lock, const EvqMsg* msg) {
    int32_t value = 0, first = 0, second = 0;
    switch (msg->data[0]) {
        case CONFIG_WLAN_PROFILE_EVENT:
            // A missing word, or a profile index outside 0..CFG_NUM_WLAN_PROFILES-1, is ignored.
            if (!word(msg, 1, value) || value < 0 || value >= CFG_NUM_WLAN_PROFILES) return;
            syslog(LOG_NOTICE, "WLAN Profile %d update event\n", value);
            profileUpdate(lock, value);
            break;
        case CONFIG_SYSLOG_EVENT:
            applyLogLevel();
            break;
        case CONFIG_STATUS_ACTIVITY_EVENT: {
            StatusInfo status{};
            // Only a real change of activity goes on to callModeChange; a repeated activity or a
            // failed status read does nothing.
            if (getStatusInfo(&status) == 1 && status.activity != s_.status.activity)
                callModeChange(lock, status.activity);
            break;
        }
        case CONFIG_STATUS_UI_ACTIVE_EVENT: {
            StatusInfo status{};
            if (getStatusInfo(&status) != 1) return;
            s_.status.uiActive = status.uiActive;
            syslog(LOG_INFO, "User Interface is %s\n", status.uiActive ? "active" : "inactive");
            // While not connected, an active UI wakes the main loop; when the state word is wholly
            // zero, the current profile is first reset to -1.
            if (status.uiActive && !(s_.word & LINK_STATE_CONNECTED)) {
                if (s_.word == 0) s_.currentProfile = -1;
                wakeMainLoop();
            }
            break;
        }
        case CONFIG_STATUS_TOS_EVENT: {
            StatusInfo status{};
            if (getStatusInfo(&status) == 1) applyRtpClassifier(status.tosValue);
            break;
        }
        case CONFIG_GLOBAL_WLAN_EVENT:
            globalWlanChanged();
            break;
        case CONFIG_STATUS_TSPEC_EVENT:
            // Packet size and mean rate sit in words 2 and 3, and word 1 is not read. Both must be
            // present or the event is dropped.
            if (!word(msg, 2, first) || !word(msg, 3, second)) return;
            s_.status.tspecPacketSize = first;
            s_.status.tspecMeanRate = second;
            syslog(LOG_NOTICE, "Received CONFIG_STATUS_TSPEC_EVENT mean rate = %d packet_size = %d",
                   second, first);
            applyTspec();
            break;
        case CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT:
            // Honoured only when time-based activity is enabled. Words 2 and 3 become the seconds
            // and nanoseconds of the wall-clock deadline handed to the radio timer.
            if (!s_.options.timeBasedActive || !word(msg, 2, first) || !word(msg, 3, second))
                return;
            syslog(LOG_INFO, "Make TNET Active until %ld %ld\n", static_cast<long>(first),
                   static_cast<long>(second));
            radioActiveUntil(timespec{first, second});
            break;
    }
}

void Daemon::onWlanRequest(Lock& lock, const EvqMsg* msg) {
    switch (msg->data[0]) {
        case WLAN_REQ_TNET_ACTIVE:
        case WLAN_REQ_TNET_INACTIVE: {
            // Ignored unless balanced activity is enabled; raises and lowers are counted in
            // balancedRequest.
            if (!s_.options.balancedActive) return;
            const bool raise = msg->data[0] == WLAN_REQ_TNET_ACTIVE;
            syslog(LOG_NOTICE, raise ? "Received event to make TNET Active\n"
                                     : "Received event to make TNET NOT Active\n");
            balancedRequest(raise);
            break;
        }
        case WLAN_REQ_STATISTICS:
            syslog(LOG_INFO, "Received event to get Statistics\n");
            serveStatistics(lock, WLAN_SEM_STATS, WLAN_SEM_STATS_READY, 0, false);
            break;
        case WLAN_REQ_TX_STATISTICS:
            syslog(LOG_INFO, "Received event to get Tx Statistics\n");
            serveStatistics(lock, WLAN_SEM_TX_STATS, WLAN_SEM_TX_STATS_READY, WLAN_TX_STATS_OFFSET,
                            true);
            break;
        case WLAN_REQ_POWER_MODE: {
            syslog(LOG_INFO, "Received event to change external client power mode\n");
            int32_t client = -1, level = -1;
            // Absent words leave client and level at -1, which fails the range check and is
            // logged, so setClientLevel gets only in-range indices from here.
            bool whole = word(msg, 1, client) && word(msg, 2, level);
            if (whole && client >= 0 && client < NUM_POWER_CLIENTS && level >= 0 &&
                level < NUM_POWER_LEVELS)
                setClientLevel(client, level);
            else
                syslog(LOG_ERR, "External parameters are wrong,client = %d, power mode = %d\n",
                       client, level);
            break;
        }
        case WLAN_REQ_RX_MULTICAST: {
            // Two words carry the six address bytes in their in-memory order; the last two bytes
            // of the second word are not used.
            int32_t words[2];
            if (!word(msg, 1, words[0]) || !word(msg, 2, words[1])) return;
            uint8_t address[6];
            std::memcpy(address, words, sizeof address);
            setMulticastAddress(address);
            break;
        }
    }
}

void Daemon::onNetworkEvent(const EvqMsg* msg) {
    int32_t interface = 0;
    // Only an up event for interface 1 passes the address on; other interfaces and event codes are
    // ignored.
    if (msg->data[0] != NETWORK_EVENT_UP || !word(msg, 1, interface) || interface != 1) return;
    NetworkConfig config{};
    if (getNetworkSettings(&config) != 0) return;  // no address to pass on
    uint8_t address[4];
    // The bytes are taken in the in-memory order of ipAddr and sent to the driver in that order.
    std::memcpy(address, &config.ipAddr, sizeof address);
    syslog(LOG_INFO, "IP Address is %u.%u.%u.%u\n", address[0], address[1], address[2], address[3]);
    sendDriverParam(DRIVER_PARAM_IP_ADDRESS, address, sizeof address);
}

void Daemon::onDriverEvent(const TI_EventData* event) {
    // The same locking and shut-down rule as onHubEvent applies here.
    Lock lock(mutex_);
    if (!adapter_) return;  // shut down
    switch (event->id) {
        case EVENT_ASSOCIATED:
            syslog(LOG_INFO, "assoc_complete_event_callback\n");
            // Association pins the authentication client at Active; the roaming-complete event
            // below returns it to Auto.
            setDPMPACProvisionStatus(1);
            setClientLevel(CLIENT_AUTHENTICATION, LEVEL_ACTIVE);
            break;
        case EVENT_DISASSOCIATED:
            onDisassociated();
            break;
        case EVENT_AUTH_FAILED:
            syslog(LOG_NOTICE, "Auth Fail Event\n");
            // authEnded lets a waiter on authResult_ stop, and authFailure tells it why.
            s_.authFailure = 1;
            s_.authEnded = true;
            authResult_.notify_all();
            break;
        case EVENT_AUTH_SUCCESS:
            onAuthSuccess();
            break;
        case EVENT_SCAN_COMPLETE:
            syslog(LOG_DEBUG, "Scan Complete Event\n");
            // The flag is set before notifying, so a waiter that checks it after waking sees the
            // completion.
            s_.scanCompleted = true;
            scanComplete_.notify_all();
            break;
        case EVENT_SIGNAL_BARS: {
            // A signal report also re-reads the access point's beacon timing through
            // refreshAccessPoint.
            int bars = eventInt(event);
            syslog(LOG_DEBUG, "rssi callback, Bars = %d\n", bars);
            GUI_setSigStrength(bars);
            refreshAccessPoint();
            break;
        }
        case EVENT_ROAMING_COMPLETE:
            syslog(LOG_NOTICE, "Roaming completed\n");
            setDPMPACProvisionStatus(0);
            setClientLevel(CLIENT_AUTHENTICATION, LEVEL_AUTO);
            break;
        case EVENT_TSPEC_ACCEPTED:
            syslog(LOG_NOTICE, "TSPEC Accept call\n");
            // Both TSPEC results release the TSPEC client to Auto and post a response: 1 for
            // accepted, 0 for rejected.
            PostTspecResponse(1, 0);
            setClientLevel(CLIENT_TSPEC, LEVEL_AUTO);
            break;
        case EVENT_TSPEC_REJECTED:
            syslog(LOG_NOTICE, "TSPEC Reject call\n");
            setClientLevel(CLIENT_TSPEC, LEVEL_AUTO);
            PostTspecResponse(0, 0);
            break;
        case EVENT_FIRST_BEACON:
            syslog(LOG_INFO, "First Beacon Received\n");
            refreshAccessPoint();
            break;
    }
}

// There are three paths. While not connected, it only ends any wait for authentication. With a
// disconnect pending, it clears the state and signals the waiter. Otherwise the link becomes
// leaving-area, the back-off index is reset, a deadline is set 90 seconds on and the main loop is
// woken. In the last two cases world mode is restored first.
void Daemon::onDisassociated() {
    syslog(LOG_NOTICE, "Disassociated Event\n");
    GUI_setSigStrength(255);
    if (!(s_.word & LINK_STATE_CONNECTED)) {
        s_.authEnded = true;  // an attempt in progress stops waiting
        authResult_.notify_all();
        return;
    }
    restoreWorldMode();
    if (s_.word & LINK_STATE_DISCONNECT_PENDING) {
        setState(0);
        disconnectDone_.notify_all();
        return;
    }
    // Clears connected and sets leaving-area in one assignment, keeping every other bit.
    s_.word = (s_.word & ~LINK_STATE_CONNECTED) | LINK_STATE_LEAVING_AREA;
    s_.backoffIndex = 0;
    s_.leavingDeadline = clock_.now() + std::chrono::seconds(90);
    enterState();
    wakeMainLoop();
}

void Daemon::onAuthSuccess() {
    // A repeated success while already connected is ignored, so the security status is read and
    // the state entered once per connection.
    if (s_.word & LINK_STATE_CONNECTED) return;
    syslog(LOG_NOTICE, "Auth Success Event\n");
    s_.word = (s_.word | LINK_STATE_CONNECTED) & ~LINK_STATE_LEAVING_AREA;
    authResult_.notify_all();
    int32_t words[4];
    wlan_security_get_status(adapter_, s_.securityStatus, words);
    setSelectedProfileStatus(s_.currentProfile, words, 4);
    enterState();
}

}  // namespace linkmgr
