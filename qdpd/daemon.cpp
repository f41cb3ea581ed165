// qdpd: start-up, the event handler and the announcement loop.
#include "daemon.h"

#include <arpa/inet.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qdp {

// Kept with the daemon; it parses no options, so nothing prints it.
[[maybe_unused]] const char* const kUsage[] = {
    "Usage: qdpd [options]\n\n",
    "  -d         Turns debug output on\n",
    "  -D         Dumps received packets in hex format\n",
    "  -f         Stay in foreground (don't fork)\n",
    "  -k         Keep tty even when forking\n",
    "  -l lev     Sets logging level to lev (default 6)\n",
    "  -m num     Sets max held neighbors (default 1000)\n",
    "  -t sec     Broadcast packets with a holdtime of sec seconds (2-254, default 180)\n",
    "  -b sec     Broadcast a QDP packet every sec seconds (1-253, default 60)\n",
};

// main sets this before start() subscribes, so the event-hub thread can reach the daemon; while it
// is null, events are dropped in qdpdEventHandler.
Daemon* gDaemon = nullptr;
bool gDebug = false;

// A free function is needed because the subscription takes a plain callback, not a member.
void qdpdEventHandler(EvqMsg* event) {
    if (gDaemon) gDaemon->eventHandler(event);
}

// Subscribing comes before the rest of start-up, so the handler may run on the event thread while
// the remaining steps go on. Returns 255 for bad timing settings and 1 when the socket cannot be
// opened.
int Daemon::start() {
    openlog("qdpd", LOG_NDELAY, 0);
    env_.applyLogLevel();
    env_.subscribe(EVHUB_EVENT_CONFIG_MGR | EVHUB_EVENT_NETWORK, qdpdEventHandler);
    int setting = env_.qdpEnabledSetting();
    syslog(LOG_DEBUG, "misc.qdp_enabled=%d", setting);
    // Only a setting of exactly 1 enables QDP; an unreadable setting yields 0 and leaves it off.
    // broadcasting_ follows enabled_, but networkUp_ stays false, so tick() sends nothing until a
    // network-up event.
    enabled_ = setting == 1;
    broadcasting_ = enabled_.load();
    env_.signalInit();

    // The enable flags just read stay: zeroing them would keep a handset
    // with QDP enabled from ever announcing.
    stats_ = {};
    settings_ = Settings{};
    networkUp_ = false;
    address_ = 0;
    syslog(LOG_NOTICE, "Orvex Discovery Protocol daemon %s starting\n", kBannerVersion);
    // With the defaults just set (60 and 180) the check passes. For integers "<= 4" is the same
    // bound as the message's "> 5 - 1".
    if (settings_.broadcastInterval >= settings_.holdTime || settings_.broadcastInterval <= 4) {
        std::fprintf(stderr, "error: broadcast delay must be < holdtime and > %d\n",
                     kMinBroadcastDelay);
        return 255;
    }
    disabledEthBits = 0;

    loadIdentity();
    if (openQdpSocket() != 0) {
        syslog(LOG_CRIT, "QDP socket setup failed, exiting.\n");
        return 1;
    }
    // running becomes true only once the socket is open, so a failed start never marks the daemon
    // as running.
    running = true;
    return 0;
}

void Daemon::loadIdentity() {
    loadVersion_ = env_.loadVersion();
    if (loadVersion_.size() > 63) loadVersion_.resize(63);
    syslog(LOG_INFO, "phone load version=%s", loadVersion_.c_str());
    std::string mac = env_.macDigits(kInterface);
    // The id is "QVP" plus the 12 digits (15 characters), or empty when the MAC could not be read.
    deviceId_ = mac.size() == 12 ? "QVP" + mac : "";
    syslog(LOG_DEBUG, "device id=%s", deviceId_.c_str());
}

Identity Daemon::identity() const {
    // Reads address_ once, so an announcement carries the address current when it is built even if
    // the event thread changes it afterwards.
    return Identity{deviceId_, loadVersion_, address_};
}

void Daemon::tick() {
    // Both flags are needed: broadcasting_ alone is set by enabling, but sending also waits for
    // the network-up event.
    if (broadcasting_ && networkUp_) {
        syslog(LOG_DEBUG, "Sending qdp packet now");
        sendAnnouncement(kInterface);
    }
}

void Daemon::run() {
    for (;;) {
        // The sleep comes first, so the first periodic announcement goes out one interval (60 s by
        // default) after run() starts.
        env_.sleepSeconds(static_cast<unsigned>(settings_.broadcastInterval));
        tick();
    }
}

void Daemon::sendAnnouncement(const char* interface) {
    int ifindex = link_.interfaceIndex(interface);
    // With no index nothing is built or sent and no counter changes; lookUpIndex has already
    // logged why.
    if (ifindex < 0) return;
    QDP_DEBUG("fillTLV():enter");
    std::vector<uint8_t> packet = buildAnnouncement(identity());
    // Subtracts the 4-byte header, so the count logged covers the TLVs only.
    syslog(LOG_DEBUG, "Size of the packet=%d", static_cast<int>(packet.size() - kHeaderBytes));
    if (link_.send(ifindex, packet.data(), packet.size()) < 0) {
        syslog(LOG_ERR, "Error sending v2 packet: %s\n", strerror(errno));
    } else {
        // The increment is atomic because both the main loop and the event thread's link-up burst
        // send, and only sends that succeed are counted.
        __atomic_add_fetch(&stats_.packetsSent, 1, __ATOMIC_RELAXED);
    }
    syslog(LOG_DEBUG, "Finished sending on interface %s, ifindex %d\n", interface, ifindex);
}

void Daemon::eventHandler(const EvqMsg* event) {
    QDP_DEBUG("%d:eventHandler()", static_cast<int>(getpid()));
    // A missing event or one without words gives code -1, which matches neither branch and is
    // logged as unknown.
    int code = event && event->nwords >= 1 ? event->data[0] : -1;
    if (event && event->id == EVHUB_EVENT_CONFIG_MGR && code >= 0) {
        onConfigEvent(code);
    } else if (event && event->id == EVHUB_EVENT_NETWORK && code >= 0) {
        onNetworkEvent(code, event->nwords >= 2 ? event->data[1] : 0);
    } else {
        syslog(LOG_DEBUG, "Unknown event received");
    }
    QDP_DEBUG("eventHandler() done");
}

void Daemon::onConfigEvent(int code) {
    switch (code) {
        case CONFIG_NETWORK_EVENT:
            syslog(LOG_INFO, "User configured network settings. Requesting init to restart");
            break;
        case CONFIG_STATUS_SELECTED_PROFILE_EVENT:
            if (!enabled_) break;
            // An unreadable status also reads as -1 and is treated as link down, which stops
            // tick() from sending until the next network-up event.
            if (env_.selectedProfile() == -1) {
                syslog(LOG_INFO, "link down event received from wlan manager");
                networkUp_ = false;
                broadcasting_ = false;
            } else {
                syslog(LOG_INFO, "Wireless link is up. Initiating qdp linkup broadcast");
                // Three announcements one second apart, sent whatever the broadcasting_ and
                // networkUp_ flags say; this runs on the event thread and holds it for about two
                // seconds.
                for (int i = 0; i < 3; ++i) {
                    if (i) env_.sleepSeconds(1);
                    sendAnnouncement(kInterface);
                }
            }
            break;
        case CONFIG_MISC_EVENT: {
            QDP_DEBUG("eventHandler(EVHUB_EVENT_CONFIG_MGR:CONFIG_MISC_EVENT)");
            bool now = env_.qdpEnabledSetting() == 1;
            // Only changes act: a setting that matches the current state does nothing. Enabling
            // sets broadcasting_ but not networkUp_, so tick() sends only after the network is
            // reported up.
            if (enabled_ && !now) {
                enabled_ = false;
                syslog(LOG_INFO, "disabling qdp broadcasts");
                broadcasting_ = false;
                syslog(LOG_INFO, "qdpd_stop(): done");
            } else if (!enabled_ && now) {
                enabled_ = true;
                syslog(LOG_INFO, "enabling qdp broadcasts");
                broadcasting_ = true;
                syslog(LOG_INFO, "qdpd_start(): done");
            }
            break;
        }
        case CONFIG_SYSLOG_EVENT:
            env_.applyLogLevel();
            break;
        default:
            break;
    }
}

void Daemon::onNetworkEvent(int code, int interface) {
    // Only interface 1 counts as the link coming up; any other network event falls to the else
    // branch.
    if (code == NETWORK_EVENT_UP && interface == 1) {
        syslog(LOG_INFO, "network is up. Sending qdp at regular intervals");
        uint32_t address = env_.wlanAddress();
        // The address is stored even while QDP is disabled, so announcements made after enabling
        // carry it.
        address_ = address;
        in_addr a{};
        a.s_addr = address;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a, text, sizeof(text));
        syslog(LOG_DEBUG, "ip=%s", text);
        if (enabled_) {
            broadcasting_ = true;
            networkUp_ = true;
        }
    } else if (enabled_) {
        broadcasting_ = false;
    }
}

}  // namespace qdp
