// The qdpd daemon: start-up, the event handler and the announcement loop.
// Two threads touch it: the main loop and the event-hub receive thread; the
// flags are atomics read by the main loop after each sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "handset/evhub.h"
#include "link.h"
#include "packet.h"

namespace qdp {

inline constexpr const char* kInterface = "tiwlan0";
inline constexpr const char* kBannerVersion = "1.0";
inline constexpr int kMinBroadcastDelay = 5;

// The agent's settings (fixed defaults: the daemon parses no options).
struct Settings {
    int logLevel = 7;
    int maxNeighbours = 1000;
    int broadcastInterval = 60;  // seconds
    int holdTime = 180;          // seconds
    int controlPort = 7999;
};

struct Statistics {
    uint32_t badVersionOrHeader = 0;
    uint32_t checksumFailures = 0;
    uint32_t tlvErrors = 0;
    uint32_t outOfMemory = 0;
    uint32_t version1Cached = 0;
    uint32_t version2Cached = 0;
    uint32_t packetsSent = 0;
};

// What the daemon reads from and does to its surroundings; tests override.
class Env {
  public:
    virtual ~Env() = default;
    // Module 11's level of SyslogSettings applied as the log mask.
    virtual void applyLogLevel();
    virtual int subscribe(int mask, EvhubCallback callback);
    // MiscSettings.qdp_enabled == 1; -1 when the settings cannot be read.
    virtual int qdpEnabledSetting();
    // StatusInfo.selected_profile; -1 (none) when it cannot be read.
    virtual int selectedProfile();
    // Address word of the WLAN network file; 0 when it cannot be read.
    virtual uint32_t wlanAddress();
    virtual std::string loadVersion();
    // The MAC address of the interface as 12 upper-case digits, or "".
    virtual std::string macDigits(const char* interface);
    virtual void signalInit();
    // Sleeps the whole time: a signal does not shorten it.
    virtual void sleepSeconds(unsigned seconds);
};

class Daemon {
  public:
    Daemon(Env& env, Link& link) : env_(env), link_(link) {}

    // Steps 1 to 7 of start-up: 0, or the exit status (1 or 255).
    int start();
    // One round of the main loop after its sleep.
    void tick();
    [[noreturn]] void run();

    // Creates the QDP socket on the link: 0, or -1 (failures logged).
    int openQdpSocket() { return link_.open(); }
    void sendAnnouncement(const char* interface);
    void eventHandler(const EvqMsg* event);

    Identity identity() const;
    void setAddress(uint32_t address) { address_ = address; }
    Link& link() { return link_; }
    Env& env() { return env_; }
    bool enabled() const { return enabled_; }
    bool broadcasting() const { return broadcasting_; }
    bool networkUp() const { return networkUp_; }
    const Statistics& statistics() const { return stats_; }
    Settings& settings() { return settings_; }
    // Bits of disabled "eth<n>" interfaces (the receive side's state).
    uint32_t disabledEthBits = 0;
    std::atomic<bool> running{false};

  private:
    void loadIdentity();
    void onConfigEvent(int code);
    void onNetworkEvent(int code, int interface);

    Env& env_;
    Link& link_;
    Settings settings_;
    Statistics stats_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> broadcasting_{false};
    std::atomic<bool> networkUp_{false};
    std::atomic<uint32_t> address_{0};
    std::string deviceId_;
    std::string loadVersion_;
};

// The daemon the event-hub callback reaches.
extern Daemon* gDaemon;
void qdpdEventHandler(EvqMsg* event);

// Debug lines exist but nothing in this system switches them on.
extern bool gDebug;
#define QDP_DEBUG(...)                                     \
    do {                                                   \
        if (::qdp::gDebug) syslog(LOG_DEBUG, __VA_ARGS__); \
    } while (0)

}  // namespace qdp
