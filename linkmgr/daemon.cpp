// Start-up, options, the state word, profile updates, the disconnect request
// and shutdown.
#include "daemon.h"

#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <shared_mutex>

namespace linkmgr {

namespace {

// The daemon the C callbacks reach.  A callback holds the gate shared while it
// runs, so the daemon can wait out one already on its way in (an adapter
// handler may be queued on the mutex during shutdown) before it goes away.
std::shared_mutex gGate;
Daemon* gDaemon = nullptr;  // guarded by gGate

void hubCallback(EvqMsg* msg) {
    std::shared_lock gate(gGate);
    if (Daemon* d = gDaemon) d->onHubEvent(msg);
}

void driverCallback(const TI_EventData* event) {
    std::shared_lock gate(gGate);
    if (Daemon* d = gDaemon) d->onDriverEvent(event);
}

void reachable(Daemon* d) {
    std::unique_lock gate(gGate);
    gDaemon = d;
}

// Registered in this order, unregistered in the same order.
constexpr uint32_t kDriverEvents[] = {
    EVENT_ASSOCIATED,     EVENT_DISASSOCIATED, EVENT_AUTH_FAILED,      EVENT_AUTH_SUCCESS,
    EVENT_SCAN_COMPLETE,  EVENT_SIGNAL_BARS,   EVENT_ROAMING_COMPLETE, EVENT_TSPEC_ACCEPTED,
    EVENT_TSPEC_REJECTED, EVENT_FIRST_BEACON,
};

TI_EventRecord eventRecord(uint32_t id) {
    return TI_EventRecord{id, {0, 0, 0, 0}, driverCallback};
}

constexpr const char* kUsage[] = {
    "Usage:\n",
    "\t-p [Auto | LongDoze | ShortDoze | Active] - Set the minimum power save level\n",
    "\t-t [on | off] - disable use of time based active requests\n",
    "\t-b [on | off] - disable use of balanced active requests\n",
    "\t-c - Conductive Test mode, use only horizontal antenna no diversity\n",
    "\t-d - Disable DTIM offset functionality\n",
    "\t-u - Enable Sleep No Unicast\n",
};

// "off" 0, "on" 1, anything else leaves the setting.
void onOff(const char* value, int& setting) {
    if (std::strcmp(value, "off") == 0) setting = 0;
    if (std::strcmp(value, "on") == 0) setting = 1;
}

}  // namespace

Env::~Env() {
    stopWatching();
}

int Env::subscribe(int mask, EvhubCallback callback) {
    return subscribeToEventManager(mask, callback);
}

void Env::unsubscribe(int mask) {
    unsubscribeFromEventManager(mask);
}

void Env::watchStopSignal(Daemon& daemon) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    handset::cxx::UniqueFd sig(signalfd(-1, &set, SFD_CLOEXEC));
    wake_.reset(eventfd(0, EFD_CLOEXEC));
    if (sig.get() < 0 || wake_.get() < 0) {
        syslog(LOG_ERR, "cannot watch for SIGTERM: %m");
        return;
    }
    watcher_ = std::thread([&daemon, sig = std::move(sig), wake = wake_.get()] {
        pollfd fds[2] = {{sig.get(), POLLIN, 0}, {wake, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        signalfd_siginfo info{};
        if (fds[0].revents && read(sig.get(), &info, sizeof info) == sizeof info)
            daemon.requestStop(static_cast<int>(info.ssi_signo));
    });
}

void Env::stopWatching() {
    if (!watcher_.joinable()) return;
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    watcher_.join();
    wake_.reset();
}

Daemon::Daemon(Clock& clock, Env& env) : clock_(clock), env_(env) {}

Daemon::~Daemon() {
    std::unique_lock gate(gGate);
    if (gDaemon == this) gDaemon = nullptr;
}

State Daemon::snapshot() {
    std::lock_guard lock(mutex_);
    return s_;
}

int Daemon::check(const char* operation, int result) {
    if (result != 0) syslog(LOG_ERR, "%s returned error %d\n", operation, result);
    return result;
}

int Daemon::run(int argc, char** argv) {
    reachable(this);
    {
        Lock lock(mutex_);
        s_ = State{};
        if (int status = startUp(lock)) {
            lock.unlock();
            reachable(nullptr);
            return status;
        }
        if (parseOptions(argc, argv) != 0) {
            stopThreads(lock);
            undoStartUp(true, false);
        } else {
            mainLoop(lock);
            shutdown(lock);
            stopThreads(lock);
        }
    }
    // Outside the mutex, which a hub callback may be waiting for: the
    // unsubscription ends the hub's receive thread, and the gate waits out an
    // adapter handler still on its way in.  Nothing calls in afterwards.
    env_.unsubscribe(kEventMask);
    reachable(nullptr);
    return 0;
}

int Daemon::startUp(Lock& lock) {
    (void)lock;
    s_.running = 1;
    openlog("linkmgr", LOG_CONS | LOG_NDELAY, 0);
    applyLogLevel();
    if (!readCountryTable(kCountryTablePath, s_.countries)) {
        syslog(LOG_ERR, "country table not found\n");
        undoStartUp(false, false);
        return 1;
    }
    init_wlan_lib();
    adapter_ = TI_AdapterInit(kInterface);
    if (!adapter_) {
        syslog(LOG_ERR, "%s returned error %d\n", "TI_AdapterInit", -1);
        undoStartUp(false, false);
        return 1;
    }
    check("TI_Start", TI_Start(adapter_));
    if (int r = TI_StartSM(adapter_)) {
        check("TI_StartSM", r);
        syslog(LOG_ERR, "TI_StartSM resulted in error %d\n", r);
        undoStartUp(false, false);
        return 1;
    }
    buildRegulatoryMasks();
    for (uint32_t id : kDriverEvents) {
        TI_EventRecord record = eventRecord(id);
        check("TI_RegisterEvent", TI_RegisterEvent(adapter_, &record));
    }
    if (int r = env_.subscribe(kEventMask, hubCallback)) {
        syslog(LOG_ERR, "subscribeToEventManager resulted in error %d\n", r);
        undoStartUp(true, false);
        return 1;
    }
    env_.watchStopSignal(*this);
    radioThread_ = std::thread(&Daemon::radioTimerThread, this);
    establishInitialState();
    return 0;
}

// What a fatal start-up failure or the usage exit leaves behind: nothing of
// ours running, the supplicant told to stop.  The driver is left started.
void Daemon::undoStartUp(bool registered, bool subscribed) {
    s_.running = 0;
    if (subscribed) env_.unsubscribe(kEventMask);
    if (adapter_) {
        if (registered) {
            for (uint32_t id : kDriverEvents) {
                TI_EventRecord record = eventRecord(id);
                TI_UnRegisterEvent(adapter_, &record);
            }
            TI_StopSM(adapter_);
        }
        TI_AdapterDeinit(adapter_);
        adapter_ = nullptr;
    }
    closelog();
}

int Daemon::parseOptions(int argc, char** argv) {
    optind = 0;  // glibc: start afresh
    for (int c; (c = getopt(argc, argv, "p:t:b:cdu")) != -1;) {
        switch (c) {
            case 'p':
                for (int level = 0; level < NUM_POWER_LEVELS; ++level)
                    if (std::strcmp(optarg, kLevelNames[level]) == 0)
                        setClientLevel(CLIENT_CLI, level);
                break;
            case 't':
                onOff(optarg, s_.options.timeBasedActive);
                break;
            case 'b':
                onOff(optarg, s_.options.balancedActive);
                break;
            case 'c':
                s_.options.conductiveTest = 1;
                break;
            case 'd':
                s_.options.dtimOffsetDisabled = 1;
                break;
            case 'u':
                s_.options.sleepNoUnicast = 1;
                break;
            default:
                for (const char* line : kUsage) printf("%s", line);
                fflush(stdout);
                syslog(LOG_ERR, "Command line option not authorized");
                return 1;
        }
    }
    return 0;
}

void Daemon::establishInitialState() {
    getStatusInfo(&s_.status);
    int selected = s_.status.selected_profile;
    s_.currentProfile = selected >= 0 && selected < CFG_NUM_WLAN_PROFILES ? selected : -1;
    // The profiles first: entering a connected state below sets the link up
    // by the current profile (its single-AP flag, its voice power save).
    for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) readProfile(i);
    int32_t state = 0;
    check("TI_GetDriverState", TI_GetDriverState(adapter_, &state));
    if (s_.currentProfile >= 0) {
        syslog(LOG_DEBUG, "Current profile previously chosen %d\n", s_.currentProfile);
        state = 0;
        int r = TI_GetDriverState(adapter_, &state);
        syslog(LOG_DEBUG, "Driver state is %d, result %d\n", state, r);
        if (r == 0 && state == kDriverStateConnected) {
            syslog(LOG_NOTICE, "Driver is connected\n");
            setState(s_.word | LINK_STATE_CONNECTED);
            if (s_.status.activity & 15) {
                syslog(LOG_NOTICE, "Phone is in a call\n");
                setState(s_.word | LINK_STATE_IN_CALL);
            }
        }
    }
    globalWlanChanged();
    rebuildProfileUnion();
    if (s_.word == 0) {
        // Published as entering state 0 does: the stored selection (the
        // defaults' 0 at boot) must not stand, or the first association to
        // that profile would change nothing and tell nobody the link is up.
        s_.currentProfile = -1;
        setSelectedProfileStatus(-1, nullptr, 0);
    }
    wakeMainLoop();
}

void Daemon::applyLogLevel() {
    SyslogSettings settings{};
    // Unreadable settings keep the mask: zeros would silence all but emergencies.
    if (getSyslogSettings(&settings) != 1) return;
    int level = settings.moduleLevels[SYSLOG_MODULE_LINKMGR];
    setlogmask(level >= 31 ? -1 : static_cast<int>((1u << (level + 1)) - 1));
    if (s_.word & LINK_STATE_CONNECTED) {
        uint8_t driverLevel =
            static_cast<uint8_t>(settings.moduleLevels[SYSLOG_MODULE_WLAN_DRIVER]);
        sendDriverParam(DRIVER_PARAM_LOG_LEVEL, &driverLevel, 1);
        syslog(LOG_DEBUG, "Passing syslog level to driver %d\n", driverLevel);
    }
}

void Daemon::setState(int word) {
    s_.word = word;
    enterState();
}

void Daemon::enterState() {
    syslog(LOG_NOTICE, "Entering State %d\n", s_.word);
    if (s_.word == 0) {
        setSelectedProfileStatus(-1, nullptr, 0);
        s_.currentProfile = -1;
        s_.backoffIndex = 0;
        restoreWorldMode();
    } else if (s_.word & LINK_STATE_CONNECTED) {
        connectedSetup();
        check("TI_SetMeasurementEnableDisable", TI_SetMeasurementEnableDisable(adapter_, 0));
        applyLogLevel();
        applyMulticastFilter();
    }
}

int Daemon::disconnectRequest(Lock& lock) {
    if (s_.word == 0) {
        wakeMainLoop();
        return 0;
    }
    syslog(LOG_NOTICE, "Calling TI_Disassociate\n");
    if (int r = check("TI_Disassociate", TI_Disassociate(adapter_))) return r;
    // The second counts from the request, not from the state change it logs.
    const auto deadline = clock_.now() + std::chrono::seconds(1);
    setState(s_.word | LINK_STATE_DISCONNECT_PENDING);
    while (s_.word & LINK_STATE_DISCONNECT_PENDING) {
        if (!clock_.waitUntil(disconnectDone_, lock, deadline)) {
            if (s_.word & LINK_STATE_DISCONNECT_PENDING) {
                setState(0);
                syslog(LOG_ERR, "Timed out waiting for disconnect\n");
            }
            break;
        }
    }
    wakeMainLoop();
    return 0;
}

void Daemon::readProfile(int index) {
    getWlanProfile(&s_.profiles[index], index);
    normaliseBandMode(s_.profiles[index]);
}

void Daemon::rebuildProfileUnion() {
    s_.profileUnion = unionOfProfiles(s_.profiles);
    s_.scanAbort = 1;  // a pass under way scans for what no longer holds
}

void Daemon::globalWlanChanged() {
    getGlobalWlanConfig(&s_.global);
    check("TI_SetReceiveTimeouts", TI_SetReceiveTimeouts(adapter_, 3, 3));
    s_.backoffIndex = 0;
}

// Applies an update of profile i; true when it calls for a disconnect.
bool Daemon::applyProfileUpdate(int index) {
    s_.deferred[index] = 0;
    readProfile(index);
    rebuildProfileUnion();
    return index == s_.currentProfile ||
           (index < s_.currentProfile && s_.profiles[index].profileEnabled) || s_.word == 0;
}

void Daemon::profileUpdate(Lock& lock, int index) {
    if (s_.word & LINK_STATE_IN_CALL) {
        s_.deferred[index] = 1;
        syslog(LOG_INFO, "Deferring update to active profile %d\n", index);
        return;
    }
    if (applyProfileUpdate(index)) disconnectRequest(lock);
}

void Daemon::callModeChange(Lock& lock, int mode) {
    s_.status.activity = mode;
    callStateClient(mode);
    wakeMainLoop();
    if (s_.word & LINK_STATE_IN_CALL) {
        if (mode != 0) {
            syslog(LOG_NOTICE, "Call Mode change(%d)\n", mode);
            enterState();
        } else {
            syslog(LOG_NOTICE, "Call Down\n");
            setState(s_.word & ~LINK_STATE_IN_CALL);
            bool disconnect = false;
            for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) {
                if (!s_.deferred[i]) continue;
                syslog(LOG_INFO, "Deferred, now updating current profile %d.\n", i);
                disconnect |= applyProfileUpdate(i);
            }
            if (disconnect) disconnectRequest(lock);
        }
    } else if ((s_.word & LINK_STATE_CONNECTED) && mode != 0) {
        s_.word |= LINK_STATE_IN_CALL;
        syslog(LOG_NOTICE, "Call Up - mode(%d)\n", mode);
        enterState();  // the log line comes first
    }
    wakeMainLoop();
}

void Daemon::requestStop(int signal) {
    std::lock_guard lock(mutex_);
    s_.running = 0;
    s_.stopSignal = signal;
    mainWake_.notify_all();
    scanComplete_.notify_all();
    authResult_.notify_all();
    scanRetry_.notify_all();
    radio_.notify_all();
}

void Daemon::shutdown(Lock& lock) {
    syslog(LOG_ERR, "Terminating due to signal %d\n", s_.stopSignal);
    check("TI_StopScan", TI_StopScan(adapter_));
    for (uint32_t id : kDriverEvents) {
        TI_EventRecord record = eventRecord(id);
        check("TI_UnRegisterEvent", TI_UnRegisterEvent(adapter_, &record));
    }
    disconnectRequest(lock);
    check("TI_Stop", TI_Stop(adapter_));
    check("TI_StopSM", TI_StopSM(adapter_));
    check("TI_AdapterDeinit", TI_AdapterDeinit(adapter_));
    adapter_ = nullptr;  // a handler still waiting for the mutex finds no adapter
    closelog();
}

// The radio-activity timer thread and the stop-signal watcher end outside
// the mutex, which they need to finish.
void Daemon::stopThreads(Lock& lock) {
    s_.running = 0;
    radio_.notify_all();
    lock.unlock();
    env_.stopWatching();
    if (radioThread_.joinable()) radioThread_.join();
    lock.lock();
}

}  // namespace linkmgr
