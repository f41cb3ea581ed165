// The ipmand daemon: start-up, the event handler, interface set-up, the child
// processes it keeps (DHCP clients, web server, interface script) and the
// command queue.
//
// Threads and locks: the main thread (start-up, then the web-server relaunch
// loop and clean-up), the signal thread (SIGCHLD, SIGHUP, SIGCONT, SIGTERM;
// it reaps the children started through spawnChild), the event-hub receive thread (the event
// handler) and the command thread.  `mutex_` guards the pid slots and the stopping flags; it is
// never held across a sleep, a wait or a call into the environment. The other flags are atomics.
// `confMutex_` keeps the SIGHUP re-read of "ipmand.conf" apart from the start-up read (the reader's
// buffers are shared).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "handset/cfgstore.h"
#include "handset/evhub.h"
#include "handset/status.h"
#include "qipc/qipc.h"

namespace ipmand {

inline constexpr const char* kDhcpcPath = "/sbin/dhcpc";
inline constexpr const char* kScriptPath = "/sbin/dhcpClient-script";
inline constexpr const char* kWebdPath = "/sbin/webd";
inline constexpr const char* kTftpPath = "/sbin/tftp";
inline constexpr const char* kPingPath = "/sbin/ping";
inline constexpr const char* kFwrulesPath = "/sbin/fwrules";
inline constexpr const char* kIfconfigPath = "/sbin/ifconfig";
inline constexpr const char* kScriptSearchPath = ".:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin";

inline constexpr int kEventMask = 456;  // USB, configuration/status, WLAN manager, network
inline constexpr int kWebdRelaunches = 3;
inline constexpr uint32_t kStateUnset = 0xFFFF;

// Interface kinds of bringUpInterface; also indexes of kInterfaceNames.
enum Kind { kWlan = 1, kUsb = 2, kEthernet = 3 };
inline constexpr const char* kInterfaceNames[] = {"None", "tiwlan0", "usb0", "eth0", "eth1"};

// Phrases of the status prompts.
enum Phrase {
    kPhraseDuplicateIp = 429,
    kPhraseConfiguringIp = 459,
    kPhraseUsbDown = 5826,
    kPhraseUsbUp = 5827
};

// NetworkConfig status bits.
inline constexpr uint32_t kStatusTimeout = 0x2;
inline constexpr uint32_t kStatusStaticProgrammed = 0x12300000;

// Names of the DHCP state word (0..7), plain and padded to 14 characters.
const char* dhcpStateName(uint32_t state);
const char* dhcpStatePadded(uint32_t state);
// Name of a command number for "ipmand cmd received - %d:%s".
const char* commandName(int32_t type);
// The pid file of a module of SyslogSettings (0..17), "" for another index.
std::string pidFilePath(int module);
// Logs "Status has the following bits set:" and one line per set test.
void logStatusBits(uint32_t bits);

// What the daemon reads from and does to its surroundings; tests override.
class Env {
  public:
    virtual ~Env() = default;
    virtual void applyLogLevel(int level);
    virtual int subscribe(int mask, EvhubCallback callback);
    virtual bool misc(MiscSettings& out);
    virtual bool vcmp(VCMPSettings& out);
    virtual bool syslogSettings(SyslogSettings& out);
    virtual bool status(StatusInfo& out);
    virtual bool selectedProfile(NetworkProfile& out);
    virtual bool usbSettings(USBSettings& out);
    virtual int usbGpio();  // 3: a USB host is connected
    virtual bool readNetworkFile(NetworkConfig& out, const char* interface);
    virtual void writeNetworkFile(const NetworkConfig& record, const char* interface);
    virtual void setNetworkSettings(NetworkConfig& record);
    virtual bool isDuplicate(const char* interface, const char* dotted);
    virtual void sendResetNetwork();
    virtual void postEvent(int eventClass, int32_t code, int32_t interface);
    virtual void statusPrompt(int type, int promptId, int timeout, int priority, int phrase);
    virtual void addStatusMessage(int phrase);
    virtual void networkEventToInit(const char* interface, int up);
    virtual void guiStatusText(const char* text);
    virtual void signalInit();
    // The hardware address as 12 upper-case hexadecimal digits, "" for none.
    virtual std::string hardwareAddress(const char* interface);
    // Sleeps the whole time.
    virtual void sleepSeconds(unsigned seconds);
    // Sleeps until the time is up or wake() is called (also before).
    virtual void nap(unsigned seconds);
    void wake();

  private:
    std::mutex napMutex_;
    std::condition_variable napCv_;
    bool woken_ = false;
};

// A child to start: argument vector and, when given, the whole environment.
struct Spawn {
    const char* path;
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    bool ownEnvironment = false;
    int execFailStatus = 2;
};

class Daemon {
  public:
    explicit Daemon(Env& env) : env_(env) {}
    ~Daemon();

    // Start-up steps 1 to 16; the signal thread and the command thread are
    // started here.
    void start();
    // One pass of the relaunch loop (step 17) after its first sleep.
    void relaunchPass();
    // Steps 17 and 18: loops until SIGTERM, then cleans up.
    void run();
    void cleanup();
    void stopThreads();

    void eventHandler(const EvqMsg* event);
    void handleCommand(IpmandCmdMsg& msg);
    // Receives and handles commands until exitRequested.
    void commandLoop();

    int bringUpInterface(int kind);
    void configureWlanStatic(const NetworkProfile& profile);
    void configureUsbStatic(const USBSettings& settings);
    bool configureInterface(const NetworkConfig& record, const char* interface);
    bool run_script(const NetworkConfig* record, const char* interface);
    bool deconfigureInterface(const char* interface);
    bool checkDuplicateAddress(const char* interface);
    void postNetworkEvent(int code, int interface);
    void promptAndRecord(int phrase);
    void applyFirewallRules();
    void writeToConsole();
    // Starts the web server unless one runs; cancels a pending relaunch.
    void launchWebd();
    void sighupModule(int module);

    // The signal thread's handlers (tests call them directly).
    void cathchild(pid_t pid, int status);
    void catchhup();
    void requestExit();
    // Signal 28's handler: only logs.  Nothing installs it, so the signal
    // keeps its default action.
    void catchipcfg();

    enum Slot { kWlanDhcp, kUsbDhcp, kEthDhcp, kWebd, kSlots };

    // Children: started with every signal unblocked; a failed exec ends the
    // child with spawn.execFailStatus and is logged by the caller from
    // *execErrno.  With `awaited`, the exit status is kept for waitChild;
    // with a slot, the pid is stored there before the child can be reaped.
    pid_t spawnChild(const Spawn& spawn, bool awaited, int* execErrno, Slot slot = kSlots);
    // The wait status of an awaited child once the signal thread reaped it
    // (at clean-up, of any child); -1 with errno ECHILD when the child is
    // gone unseen (reaped by another wait of the process).
    int waitChild(pid_t pid);
    // Reaps every child of spawnChild that ended; called by the signal
    // thread on SIGCHLD.
    void reapChildren();

    // Slots and flags, for the signal thread, the commands and tests.
    pid_t pid(Slot s);
    void setPid(Slot s, pid_t p);
    bool stopping(Slot s);
    // Stops the child in the slot (SIGTERM every 2 s until it ended).
    void terminateProcess(Slot s);

    Env& env() { return env_; }
    std::atomic<bool> exitRequested{false};
    std::atomic<bool> usbUp{false};
    std::atomic<bool> servicesGoingDown{false};
    std::atomic<bool> netUpPending{false};
    std::atomic<bool> netUpTold{false};
    std::atomic<bool> webdRelaunchWanted{false};
    std::atomic<int> webdRelaunchesLeft{kWebdRelaunches};
    std::atomic<bool> webAccess{false};
    std::atomic<int> dscpValue{24};
    std::atomic<int> uninterestedEvents{0};

    // Written by commands 4 and the static set-up, read by commands 2 and 5.
    NetworkConfig wlanConfig() const;
    NetworkConfig usbConfig() const;
    void setWlanConfig(const NetworkConfig& c);

    // Blocks SIGCHLD, SIGHUP, SIGCONT and SIGTERM in the calling thread
    // (threads started later inherit it) and starts the signal thread.
    void startSignalThread();

  private:
    void signalLoop();
    // The web server's start, under webdStartMutex_.
    void startWebd();
    void startDhcpClient(int kind);
    void restartWlanDhcp(const char* reason);
    bool runScriptEnv(const std::vector<std::string>& envp);
    int runAndWait(const Spawn& spawn);
    bool readWebAccess();

    void onUsbEvent(int code);
    void onConfigEvent(int code);
    void onNetworkEvent(int code);
    void onProfileChange();
    void onVcmpChange();
    void onSyslogChange();

    void cmdSignal(const IpmandCmdMsg& m);
    void cmdTftp(const IpmandCmdMsg& m);
    void cmdDhcpGet(const IpmandCmdMsg& m);
    void cmdPing(const IpmandCmdMsg& m);
    void cmdTosSet(const IpmandCmdMsg& m);
    void cmdQdp(IpmandCmdMsg& m, size_t length, bool portConfig);

    Env& env_;
    mutable std::mutex mutex_;
    pid_t pids_[kSlots] = {};
    bool stopping_[kSlots] = {};
    NetworkConfig wlanConfig_{};
    NetworkConfig usbConfig_{};

    std::mutex dhcpStartMutex_;  // a client's start: the slot's check and the spawn
    std::mutex webdStartMutex_;  // the web server's start: the relaunch flag, the slot, the spawn

    std::mutex childMutex_;
    std::condition_variable childCv_;
    std::unordered_set<pid_t> spawned_;  // started by spawnChild, not reaped yet
    std::unordered_set<pid_t> awaited_;
    std::unordered_map<pid_t, int> ended_;

    std::mutex confMutex_;
    char savedAdminPassword_[64] = {};
    uint16_t savedLevels_[SYSLOG_NUM_MODULES] = {};
    NetworkProfile savedProfile_{};
    std::mutex profileMutex_;

    std::atomic<bool> stopSignals_{false};
    std::thread signalThread_;
    std::thread commandThread_;
    std::atomic<int> commandQueue_{-1};
};

// The daemon the event-hub callback reaches.
extern Daemon* gDaemon;
void ipmandEventHandler(EvqMsg* event);

}  // namespace ipmand
