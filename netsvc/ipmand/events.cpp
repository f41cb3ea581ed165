// The event handler: USB plug events, settings and status changes, and the
// network handshake with init.  Runs on the event-hub receive thread.
#include <signal.h>
#include <syslog.h>

#include <cstring>

#include "handset/initclient.h"
#include "ipmand.h"

namespace ipmand {

// Turns event-hub messages into interface and child-process actions: ipmandEventHandler forwards
// each message to the daemon in gDaemon, and eventHandler splits it by class. USB plug codes bring
// the usb interface up or down and start or stop the web server and the usb DHCP client.
// Configuration events reconfigure the WLAN, the web server, the firewall and the log levels.
// onNetworkEvent keeps the up/down exchange with init consistent through servicesGoingDown,
// netUpPending and netUpTold, and many handlers post network events to the hub for it.
Daemon* gDaemon = nullptr;

void ipmandEventHandler(EvqMsg* event) {
    if (gDaemon && event) gDaemon->eventHandler(event);
}

void Daemon::eventHandler(const EvqMsg* event) {
    // The first data word is the event code; a message with no data words gets -1.
    const int32_t code = event->nwords > 0 ? event->data[0] : -1;
    switch (event->id) {
        case EVHUB_EVENT_USB:
            onUsbEvent(code);
            break;
        case EVHUB_EVENT_CONFIG_MGR:
            onConfigEvent(code);
            break;
        case EVHUB_EVENT_NETWORK:
            // The second word names the interface; a network event for any other interface, or one
            // without that word, is ignored.
            if (event->nwords > 1 && event->data[1] == kWlan) onNetworkEvent(code);
            break;
        default:
            syslog(LOG_DEBUG, "total uninterested events rcvd=%d", ++uninterestedEvents);
            break;
    }
}

bool Daemon::readWebAccess() {
    VCMPSettings v{};
    env_.vcmp(v);
    // Only the values 0 and 2 count as web access on; the result is also stored in webAccess,
    // which onVcmpChange compares against.
    const bool on = v.webAccess == 0 || v.webAccess == 2;
    webAccess = on;
    return on;
}

void Daemon::onUsbEvent(int code) {
    // Code 2 is a plug-in and code 3 an unplug; each acts only when it changes usbUp, so a
    // repeated plug-in or unplug does nothing.
    if (code == 2 && !usbUp) {
        syslog(LOG_INFO, "usb slave connection detected. Configuring usb interface...");
        // These sleeps run on the receive thread, so every other event waits about 6 s behind a
        // plug-in.
        env_.sleepSeconds(5);
        bringUpInterface(kUsb);
        env_.sleepSeconds(1);
        usbUp = true;
        if (!readWebAccess() && pid(kWebd) == 0) {
            syslog(LOG_INFO,
                   "web access disabled but usb connection on,  launching webd for usb...");
            launchWebd();
        }
    } else if (code == 3 && usbUp) {
        syslog(LOG_INFO, "usb slave disconnect detected. Bringing down usb interface...");
        deconfigureInterface(kInterfaceNames[kUsb]);
        env_.sleepSeconds(1);
        promptAndRecord(kPhraseUsbDown);
        usbUp = false;
        if (!readWebAccess() && pid(kWebd) != 0) {
            syslog(LOG_INFO,
                   "web access is disabled. usb is disconnected. terminating webd listening on "
                   "usb...");
            terminateProcess(kWebd);
        }
        if (pid(kUsbDhcp) != 0) {
            syslog(LOG_INFO, "usb is disconnected. terminating dhcp client on usb...");
            terminateProcess(kUsbDhcp);
        }
    }
}

// The stopping flag is set under mutex_, and the lock is dropped before terminateProcess and the 4
// s sleep, because mutex_ is never held across a sleep or a wait. bringUpInterface then re-reads
// the profile, so a profile that became static gets the static set-up instead of a new client.
void Daemon::restartWlanDhcp(const char* reason) {
    {
        std::lock_guard lock(mutex_);
        stopping_[kWlanDhcp] = true;
    }
    syslog(LOG_INFO, "%s", reason);
    terminateProcess(kWlanDhcp);
    env_.sleepSeconds(4);
    bringUpInterface(kWlan);
}

void Daemon::onConfigEvent(int code) {
    switch (code) {
        case CONFIG_NETWORK_EVENT:
            onProfileChange();
            break;
        case CONFIG_VCMP_EVENT:
            onVcmpChange();
            break;
        case CONFIG_MISC_EVENT: {
            MiscSettings m{};
            env_.misc(m);
            // The password is cut to 63 bytes and zero-padded to 64, so the whole-buffer memcmp
            // compares exactly what is saved; an unchanged password ends the case without a
            // signal.
            char now[sizeof savedAdminPassword_] = {};
            std::memcpy(now, m.adminPassword, strnlen(m.adminPassword, sizeof now - 1));
            if (std::memcmp(now, savedAdminPassword_, sizeof now) == 0) break;
            std::memcpy(savedAdminPassword_, now, sizeof now);
            // Requiring a pid above 1 keeps kill from reaching the process group (0) or init (1).
            if (const pid_t w = pid(kWebd); w > 1) {
                syslog(LOG_DEBUG, "admin password changed. Sending sighup to webd");
                kill(w, SIGHUP);
            }
            break;
        }
        case CONFIG_SYSLOG_EVENT:
            onSyslogChange();
            break;
        case CONFIG_NETWORK_RESET_EVENT:
            // The flag stays set from a DOWN handled in onNetworkEvent until init reports services
            // down; a reset inside that window is dropped, not queued.
            if (servicesGoingDown) {
                syslog(LOG_INFO,
                       "network reset already in progress..ignoring another reset request..");
                break;
            }
            syslog(LOG_INFO, "processing network reset.");
            postNetworkEvent(NETWORK_EVENT_DOWN, kWlan);
            if (pid(kWlanDhcp) != 0)
                restartWlanDhcp("terminating dhcp client");
            else
                bringUpInterface(kWlan);
            break;
        case CONFIG_USB_EVENT:
            if (!usbUp) {
                syslog(LOG_INFO, "User changed usb settings...however usb is not up ");
                break;
            }
            syslog(LOG_INFO, "User changed usb settings... ");
            bringUpInterface(kUsb);
            // With web access off, the web server serves only USB and may hold the old usb
            // address, so it is stopped, given 4 s, and started again.
            if (!readWebAccess() && pid(kWebd) != 0) {
                syslog(LOG_INFO,
                       "web server is running just for usb access, restart it, lest usb ip "
                       "changed");
                terminateProcess(kWebd);
                env_.sleepSeconds(4);
                launchWebd();
            }
            break;
        case CONFIG_STATUS_SELECTED_PROFILE_EVENT: {
            StatusInfo s{};
            // Preset so that a status read which leaves the field unset counts as no profile.
            s.selected_profile = -1;
            env_.status(s);
            if (s.selected_profile == -1) {
                syslog(LOG_INFO, "wlan connectivity lost. no profile associated");
                postNetworkEvent(NETWORK_EVENT_DOWN, kWlan);
                if (pid(kWlanDhcp) != 0) {
                    syslog(LOG_DEBUG, "killing dhcpClient");
                    terminateProcess(kWlanDhcp);
                }
            } else {
                syslog(LOG_INFO, "wlan connectivity established. selected profile index=%d",
                       s.selected_profile);
                writeToConsole();
                bringUpInterface(kWlan);
            }
            break;
        }
        case CONFIG_STATUS_PRESERVE_SYSLOG_EVENT: {
            StatusInfo s{};
            env_.status(s);
            syslog(LOG_INFO, "Preserve syslog feature turned %s", s.preserveSyslog ? "on" : "off");
            sighupModule(SYSLOG_MODULE_SYSLOGD);
            break;
        }
        default:
            break;
    }
}

// Init is told the network is down first, since every branch below can change the WLAN address;
// the static set-up and the last branch post UP again themselves.
void Daemon::onProfileChange() {
    syslog(LOG_INFO, "network profile changed. sending network down to init");
    postNetworkEvent(NETWORK_EVENT_DOWN, kWlan);

    NetworkProfile now{};
    env_.selectedProfile(now);
    bool altTftpSwitchedOff = false;
    {
        std::lock_guard lock(profileMutex_);
        // Only a switch of useAlternateTftp from 1 to 0 is noted, against the profile saved last
        // (bringUpInterface writes it too); the new profile is saved either way.
        if (savedProfile_.useAlternateTftp == 1 && now.useAlternateTftp == 0) {
            syslog(LOG_DEBUG, "no alternate tftp on this profile.");
            altTftpSwitchedOff = true;
        }
        savedProfile_ = now;
    }

    // Read once, so the branch is chosen by whether a client ran before any branch acts; DHCP with
    // a running client and no alternate-TFTP switch-off reaches the last branch.
    const bool clientRuns = pid(kWlanDhcp) != 0;
    if (now.useStatic == 1) {
        if (clientRuns) {
            {
                std::lock_guard lock(mutex_);
                stopping_[kWlanDhcp] = true;
            }
            syslog(LOG_INFO, "changed from dhcp ip configuration to static ip configuration");
            terminateProcess(kWlanDhcp);
        }
        syslog(LOG_INFO, "Configuring wireless interface with static configuration");
        configureWlanStatic(now);
    } else if (!clientRuns) {
        syslog(LOG_INFO, "changed from static ip configuration to dhcp ip configuration");
        bringUpInterface(kWlan);
    } else if (altTftpSwitchedOff) {
        restartWlanDhcp("changed from alternate tftp yes to no. Need to restart dhcp");
    } else {
        // The client keeps running: the WLAN network file is pushed back through
        // setNetworkSettings, and after 4 s UP is posted to balance the DOWN above.
        syslog(LOG_DEBUG, "alternate tftp might have been changed");
        NetworkConfig file{};
        env_.readNetworkFile(file, kInterfaceNames[kWlan]);
        env_.setNetworkSettings(file);
        env_.sleepSeconds(4);
        syslog(LOG_INFO, "network is up. informing init...");
        postNetworkEvent(NETWORK_EVENT_UP, kWlan);
    }
}

void Daemon::onVcmpChange() {
    VCMPSettings v{};
    env_.vcmp(v);
    const bool now = v.webAccess == 0 || v.webAccess == 2;
    bool stopped = false;
    if (const pid_t w = pid(kWebd); now != webAccess && w != 0) {
        syslog(LOG_DEBUG, "web access flag changed from %s to %s ..terminating webd[pid=%d]..",
               webAccess ? "yes" : "no", now ? "yes" : "no", w);
        terminateProcess(kWebd);
        stopped = true;
    }
    if (pid(kWebd) == 0 && (now || usbUp)) {
        if (stopped) env_.sleepSeconds(4);
        webAccess = now;
        syslog(LOG_DEBUG, "web access flag %s .. launching webd", now ? "yes" : "no");
        launchWebd();
    }
    // Drops the low two bits and keeps eight: a dscpConfig of 96 gives 24, dscpValue's initial
    // value, so no rules are reapplied.
    const int tos = (v.dscpConfig >> 2) & 0xFF;
    if (tos != dscpValue) {
        dscpValue = tos;
        syslog(LOG_DEBUG, "TOS changed.. configuring iptables");
        applyFirewallRules();
    }
}

// syslogd is always signalled; every other module is signalled only when its level differs from
// savedLevels_, which starts zeroed and is replaced only after all comparisons.
void Daemon::onSyslogChange() {
    SyslogSettings s{};
    env_.syslogSettings(s);
    const uint16_t* now = s.moduleLevels;
    sighupModule(SYSLOG_MODULE_SYSLOGD);
    if (const pid_t w = pid(kWebd);
        w > 1 && now[SYSLOG_MODULE_WEBD] != savedLevels_[SYSLOG_MODULE_WEBD]) {
        syslog(LOG_DEBUG, "syslog level changed for webd... sending sighup to webd");
        kill(w, SIGHUP);
    }
    if (const pid_t d = pid(kWlanDhcp);
        d > 1 && now[SYSLOG_MODULE_DHCP] != savedLevels_[SYSLOG_MODULE_DHCP]) {
        syslog(LOG_DEBUG, "syslog level changed for dhcp... sending sighup to dhcp");
        kill(d, SIGHUP);
    }
    if (now[SYSLOG_MODULE_CFGFETCH] != savedLevels_[SYSLOG_MODULE_CFGFETCH]) {
        syslog(LOG_DEBUG, "syslog level changed for cfgfetch... sending sighup to cfgfetch");
        sighupModule(SYSLOG_MODULE_CFGFETCH);
    }
    if (now[SYSLOG_MODULE_SECURITY] != savedLevels_[SYSLOG_MODULE_SECURITY]) {
        syslog(LOG_DEBUG,
               "syslog level changed for security subsystem.. sending sighup to security "
               "subsystem");
        sighupModule(SYSLOG_MODULE_SECURITY);
    }
    std::memcpy(savedLevels_, now, sizeof savedLevels_);
    const int level = savedLevels_[SYSLOG_MODULE_IPMAND];
    syslog(LOG_DEBUG, "Setting my trace level to %d\n", level);
    env_.applyLogLevel(level);
}

// UP and DOWN reach init only when they change what init was last told, and an UP that arrives
// while init is still bringing services down waits in netUpPending. Example: UP, DOWN, UP,
// SERVICES_DOWN reaches init as up, down, and then up only on the last event.
void Daemon::onNetworkEvent(int code) {
    switch (code) {
        case NETWORK_EVENT_UP:
            if (servicesGoingDown) {
                syslog(LOG_DEBUG, "waiting for init to bring down network services..");
                netUpPending = true;
                break;
            }
            env_.networkEventToInit(kInterfaceNames[kWlan], 1);
            netUpPending = false;
            netUpTold = true;
            break;
        case NETWORK_EVENT_DOWN:
            // Several handlers post DOWN; only the first after an UP reaches init.
            if (!netUpTold) {
                syslog(LOG_DEBUG, "network is already down. ignoring ..");
                break;
            }
            netUpTold = false;
            if (!servicesGoingDown) {
                servicesGoingDown = true;
                syslog(LOG_DEBUG, "tell init to bring down network services");
                env_.networkEventToInit(kInterfaceNames[kWlan], 0);
            }
            break;
        case NETWORK_EVENT_SERVICES_DOWN:
            syslog(LOG_DEBUG, "init brought down all the network dependent services");
            servicesGoingDown = false;
            if (netUpPending) {
                syslog(LOG_DEBUG, "network up pending.. bringing up network services up");
                netUpPending = false;
                env_.networkEventToInit(kInterfaceNames[kWlan], 1);
                netUpTold = true;
            }
            break;
        case NETWORK_EVENT_CHECK_DUPLICATE_IP: {
            if (servicesGoingDown) {
                syslog(LOG_DEBUG,
                       "init is in the process of bringing down the network services. ignoring "
                       "duplicate ip check");
                break;
            }
            // checkDuplicateAddress has already prompted the user. A static address cannot be
            // changed here, so the network is only posted down, while with DHCP a network reset is
            // requested.
            if (!checkDuplicateAddress(kInterfaceNames[kWlan])) break;
            bool isStatic;
            {
                std::lock_guard lock(profileMutex_);
                isStatic = savedProfile_.useStatic == 1;
            }
            if (isStatic) {
                syslog(LOG_ERR,
                       "Duplicate IP detected. Static IP configured on this phone is in use. User "
                       "needs to change the settings");
                postNetworkEvent(NETWORK_EVENT_DOWN, kWlan);
            } else {
                syslog(LOG_ERR, "Duplicate IP detected. Resetting the network");
                env_.sendResetNetwork();
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace ipmand
