// The link manager daemon: start-up, the link state word, the events of the
// event hub and of the driver, the statistics server and shutdown.
//
// Locking: one daemon mutex guards every field of State.  The main thread
// holds it from start-up to shutdown except while it waits on a condition
// variable; the event-hub receive thread, the adapter's event thread, the
// radio-activity timer thread and the stop-signal watcher take it for each
// piece of work (a statistics request lets it go while it waits for the
// area's guard semaphore).  Waits that release it go through the Clock seam.
// The C callbacks reach the daemon through a gate that run() closes, after
// unsubscribing from the hub, before it returns.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bss.h"
#include "clock.h"
#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "regulatory.h"
#include "scan.h"
#include "security.h"
#include "tiwlan/ti_adapter.h"

namespace linkmgr {

enum : int {
    LINK_STATE_CONNECTED = 1,
    LINK_STATE_IN_CALL = 2,
    LINK_STATE_LEAVING_AREA = 4,
    LINK_STATE_DISCONNECT_PENDING = 8
};

inline constexpr int kEventMask =
    EVHUB_EVENT_CONFIG_MGR | EVHUB_EVENT_WLAN_MGR | EVHUB_EVENT_NETWORK;
inline constexpr const char* kInterface = "tiwlan0";
inline constexpr int kDriverStateConnected = 4;

// Driver events.
enum : uint32_t {
    EVENT_ASSOCIATED = 0,
    EVENT_DISASSOCIATED = 1,
    EVENT_AUTH_SUCCESS = 3,
    EVENT_SCAN_COMPLETE = 4,
    EVENT_ROAMING_COMPLETE = 16,
    EVENT_AUTH_FAILED = 17,
    EVENT_SIGNAL_BARS = 20,
    EVENT_TSPEC_ACCEPTED = 21,
    EVENT_TSPEC_REJECTED = 22,
    EVENT_FIRST_BEACON = 23
};

// Power clients and levels (their arbitration is the power-save module's).
enum : int {
    CLIENT_CLI = 0,
    CLIENT_BALANCED = 1,
    CLIENT_CALL_STATE = 2,
    CLIENT_AUTHENTICATION = 3,
    CLIENT_AUTO_SHUTOFF = 4,
    CLIENT_TSPEC = 5,
    NUM_POWER_CLIENTS = 10
};
enum : int { LEVEL_AUTO = 0, LEVEL_VERY_LONG_DOZE = 1, LEVEL_ACTIVE = 4, NUM_POWER_LEVELS = 5 };
extern const char* const kLevelNames[NUM_POWER_LEVELS];

// One row of the call-mode table, indexed by the call mode (the activity
// bits 0..15).
struct CallModeRow {
    uint32_t scanType;    // for the connected state
    uint16_t wakeUp;      // periodic wake-up
    uint16_t policyWord;  // sent with the scan type; 1 selects the beacon-filter base 2000
    uint8_t acPoll;       // 1: poll every 20 ms
    uint8_t forceActive;  // with a voice power-save mode of 3
    uint8_t callStateLevel;
    uint8_t multicastMode;
};
const CallModeRow& callModeRow(int mode);

// Driver-parameter sub-commands (a 56-byte record sent with TI_SetScanPolicy).
enum : uint32_t {
    DRIVER_PARAM_SCAN_TYPE = 0,
    DRIVER_PARAM_IP_ADDRESS = 2,
    DRIVER_PARAM_RESET_SCAN_POLICY = 3,
    DRIVER_PARAM_LOG_LEVEL = 4,
    DRIVER_PARAM_PREFERRED_CHANNELS = 6,
    DRIVER_PARAM_TSPEC = 7
};

struct DriverParamRecord {
    uint32_t subCommand;
    uint8_t data[52];
};
static_assert(sizeof(DriverParamRecord) == TIWLAN_SCAN_POLICY_SIZE);

struct Options {
    int timeBasedActive = 1;
    int balancedActive = 1;
    int conductiveTest = 0;  // nothing reads it
    int dtimOffsetDisabled = 0;
    int sleepNoUnicast = 0;
};

class Daemon;

// What tests replace: the subscription and how SIGTERM reaches the daemon.
class Env {
  public:
    virtual ~Env();
    virtual int subscribe(int mask, EvhubCallback callback);
    virtual void unsubscribe(int mask);
    // From now on SIGTERM (blocked in every thread by main) ends the daemon.
    virtual void watchStopSignal(Daemon& daemon);
    virtual void stopWatching();

  private:
    std::thread watcher_;
    handset::cxx::UniqueFd wake_;
};

// Everything the daemon mutex guards.
struct State {
    int running = 0;
    int stopSignal = 0;
    int word = 0;  // LINK_STATE_* bits
    int currentProfile = -1;
    WlanProfile profiles[CFG_NUM_WLAN_PROFILES]{};
    int deferred[CFG_NUM_WLAN_PROFILES]{};
    GlobalWlanConfig global{};
    StatusInfo status{};
    Options options;
    std::vector<CountryEntry> countries;
    ProfileUnion profileUnion;
    int scanAbort = 0;
    int backoffIndex = 0;    // shared by the back-off and roaming periods
    int uiBackoffIndex = 0;  // of the back-off periods while the UI is active
    int authFailure = 0;
    int probes = 3;                 // probe requests per channel of the pass's scans
    int listFailures = 0;           // BSSID list fetches failed in a row
    bool scanCompleted = false;     // the scan-complete event since the last scan start
    bool authEnded = false;         // a failure or disassociation ended the authentication wait
    unsigned mainWakes = 0;         // counts the wake-ups of the main loop
    uint8_t uapsd = 0;              // the access point of the attempt offers U-APSD
    int rtpClassifier = 0;          // DSCP value of the installed classifier, 0 none
    Clock::Mono leavingDeadline{};  // monotonic: a clock change must not stretch it
    int clientLevel[NUM_POWER_CLIENTS]{};
    int effectiveLevel = LEVEL_AUTO;
    int balancedCount = 0;
    int beaconInterval = 100;  // of the access point, time units
    int dtimPeriod = 1;
    int proxyArp = 0;
    timespec radioActiveUntil{};  // wall clock: other processes post it
    bool radioRequested = false;  // a deadline came since the timer last looked
    uint8_t multicastAddress[6]{};
    SecurityStatus securityStatus = {0, 0, 0, 5};
    ChannelMasks regulatory;  // the union of every regulatory domain
    ChannelMasks applied;     // in force since the last regulatory step
};

class Daemon {
  public:
    Daemon(Clock& clock, Env& env);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // The whole life of the process: start-up, options, the main loop and
    // shutdown.  The exit status.
    int run(int argc, char** argv);

    void onHubEvent(const EvqMsg* msg);
    void onDriverEvent(const TI_EventData* event);
    // SIGTERM: clears the running flag and wakes every wait.
    void requestStop(int signal);

    // A copy of the state, taken under the mutex (for tests).
    State snapshot();
    // Runs f under the mutex, as an event thread would (for tests).
    template <typename F>
    auto locked(F&& f) {
        std::lock_guard lock(mutex_);
        return f();
    }

    // The regulatory step for a candidate access point (mutex held): 0, or
    // 12806 rejected, 21705 outside the handset's domain, 22306 channel not
    // allowed, -1 no current profile, or the driver's error.
    int regulatoryStep(const BssidEntry& ap, const ApElements& elements);

    // Driver control (mutex held by the caller, or before start-up).
    int sendDriverParam(uint32_t subCommand, const void* data, size_t length);
    int genericDriverParameter(const void* buffer, uint32_t length);
    void dumpApQos();

  private:
    using Lock = std::unique_lock<std::mutex>;

    // Start-up steps 1-13: 0, or the exit status of a fatal failure.
    int startUp(Lock& lock);
    void undoStartUp(bool registered, bool subscribed);
    // Step 14: 0 to go on, or 1 after the usage text.
    int parseOptions(int argc, char** argv);
    void establishInitialState();
    void shutdown(Lock& lock);
    void stopThreads(Lock& lock);

    void applyLogLevel();
    void setState(int word);
    void enterState();
    int disconnectRequest(Lock& lock);
    void profileUpdate(Lock& lock, int index);
    bool applyProfileUpdate(int index);
    void readProfile(int index);
    void rebuildProfileUnion();
    void globalWlanChanged();
    void callModeChange(Lock& lock, int mode);
    void wakeMainLoop() {
        ++s_.mainWakes;
        mainWake_.notify_all();
    }

    void onConfigEvent(Lock& lock, const EvqMsg* msg);
    void onWlanRequest(Lock& lock, const EvqMsg* msg);
    void onNetworkEvent(const EvqMsg* msg);
    void onDisassociated();
    void onAuthSuccess();

    // Statistics server and driver control.
    void serveStatistics(Lock& lock, int guard, int ready, size_t offset, bool transmit);
    int check(const char* operation, int result);

    // Power save (power.cpp).
    void setClientLevel(int client, int level);
    void applyPowerProfile();
    void balancedRequest(bool raise);
    void callStateClient(int mode);
    void radioActiveUntil(timespec deadline);
    bool radioDeadlinePassed();
    void radioTimerThread();
    void connectedSetup();
    void applyMulticastFilter();
    void setMulticastAddress(const uint8_t address[6]);
    void refreshAccessPoint();

    // Regulatory domains (regulatory_step.cpp).
    void buildRegulatoryMasks();
    void restoreWorldMode();
    void handsetDomains(int& d24, int& d5);
    int phoneDomain(const BssidEntry& ap, int d24, int d5);
    template <size_t N>
    int phoneBand(std::array<uint8_t, N>& applied, const std::array<uint8_t, N>& row,
                  const uint8_t (&map)[N], bool apInBand, int channel, const char* country);
    int worldMode(const BssidEntry& ap, const ApElements& el, int d24, int d5, int index);
    int setCountryElement(bool band5, const CountryElement& element);

    // Scanning and BSS choice (scan.cpp).
    void mainLoop(Lock& lock);
    void connectedPhase(Lock& lock);
    // Waits until the deadline (none: untimed), a wake-up of the main loop
    // or the daemon's stop.
    void waitMain(Lock& lock, const Clock::Mono* deadline);
    int allProfilesPass(Lock& lock);
    int leavingAreaPass(Lock& lock);
    void scanChannels(Lock& lock, int band, bool active, const std::string& ssid, const uint8_t* a,
                      const uint8_t* b, size_t n, Select mode);
    void runScan(Lock& lock, const ScanRequest& request);
    // Waits up to 5 s for the scan-complete event, else stops the scan.
    void awaitScanComplete(Lock& lock);
    // 1 s on the scan-retry condition.
    void scanRetryWait(Lock& lock);
    // After every wait of a pass: throws PassAbandoned when the profiles
    // changed or the daemon stops.
    void checkPass();
    // The list with its failure count and recovery; false when it is
    // missing or empty.
    bool fetchList(BssidList& list);
    bool fetchSorted(BssidList& list, int bandMode);
    // The candidates of profile p in turn; true once connected.
    bool tryCandidates(Lock& lock, int p, const BssidList& list);
    void resetScanPolicy();
    int nextBackoff();
    std::string profileSsid(int p) const;

    // Association and roaming (associate.cpp).
    int associate(Lock& lock, int p, const BssidEntry& ap, const ApElements& elements);
    int attemptOnce(Lock& lock, int p, const BssidEntry& ap, const ApElements& elements, int n);
    int finalScan(Lock& lock, const BssidEntry& ap);
    int finalScanOnce(Lock& lock, const BssidEntry& ap, bool active);
    int qosSetup(uint8_t uapsd, uint32_t bandValue);
    void setAntenna(bool band5);
    void applyRtpClassifier(int tos);
    void applyTspec();

    Clock& clock_;
    Env& env_;
    TI_HANDLE adapter_ = nullptr;
    std::thread radioThread_;

    std::mutex mutex_;
    std::condition_variable mainWake_;
    std::condition_variable scanComplete_;
    std::condition_variable authResult_;
    std::condition_variable disconnectDone_;
    std::condition_variable scanRetry_;
    std::condition_variable radio_;
    State s_;
};

}  // namespace linkmgr
