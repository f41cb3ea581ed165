// Start-up, the web-server relaunch loop and the clean-up at SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "handset/initclient.h"
#include "ipmand.h"
#include "ipmand_conf.h"

namespace ipmand {

namespace {

int exitStatus(int waitStatus) {
    return waitStatus >= 0 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 0;
}

}  // namespace

Daemon::~Daemon() {
    stopThreads();
}

void Daemon::start() {
    MiscSettings misc{};
    env_.misc(misc);
    std::memcpy(savedAdminPassword_, misc.adminPassword,
                strnlen(misc.adminPassword, sizeof savedAdminPassword_ - 1));
    VCMPSettings vcmp{};
    env_.vcmp(vcmp);
    dscpValue = (vcmp.dscpConfig >> 2) & 0xFF;

    openlog("ipmand", LOG_NDELAY, 0);
    SyslogSettings levels{};
    env_.syslogSettings(levels);
    std::memcpy(savedLevels_, levels.moduleLevels, sizeof savedLevels_);
    syslog(LOG_DEBUG, "Setting my trace level to %d\n", savedLevels_[SYSLOG_MODULE_IPMAND]);
    env_.applyLogLevel(savedLevels_[SYSLOG_MODULE_IPMAND]);

    // Before any other thread exists (the event-hub receive thread comes
    // with the subscription): every thread then leaves the four signals to
    // the signal thread.
    startSignalThread();
    env_.subscribe(kEventMask, ipmandEventHandler);
    syslog(LOG_DEBUG, "pid = %d \n", getpid());
    {
        std::lock_guard lock(confMutex_);
        ipmandInit();
    }
    {
        std::lock_guard lock(mutex_);
        wlanConfig_.dhcpState = static_cast<int32_t>(kStateUnset);
    }
    commandThread_ = std::thread([this] { commandLoop(); });
    syslog(LOG_INFO, "successfully came up. Informing init to continue");
    env_.signalInit();
    applyFirewallRules();

    StatusInfo status{};
    status.selected_profile = -1;
    env_.status(status);
    if (status.selected_profile != -1) {
        syslog(LOG_DEBUG, "wlan profile is already selected.. ");
        bringUpInterface(kWlan);
    }
    if (env_.usbGpio() == 3) {
        syslog(LOG_DEBUG, "usb already plugged.. configuring usb");
        bringUpInterface(kUsb);
        usbUp = true;
    } else {
        syslog(LOG_DEBUG, "usb not plugged in.!");
    }
    const bool web = readWebAccess();
    if (usbUp || web) {
        syslog(LOG_INFO, web ? "web access is enabled.. launching webd"
                             : "web access is disabled. usb connection detected. launching webd "
                               "to listen on usb");
        launchWebd();
    }
}

void Daemon::relaunchPass() {
    // Under the start lock: a server started meanwhile by an event cleared
    // the flag, and the slot was emptied when the server ended.
    std::lock_guard start(webdStartMutex_);
    if (!webdRelaunchWanted || webdRelaunchesLeft <= 0) return;
    // Web access or USB may have gone during the pause: the server is wanted
    // by the same rule as when either toggles, else it would run unwanted.
    if (!readWebAccess() && !usbUp) {
        syslog(LOG_INFO, "webd ended, but neither web access nor usb wants it. not relaunching");
        webdRelaunchWanted = false;
        return;
    }
    syslog(LOG_CRIT, "Relaunching webd after abnormal termination");
    if (--webdRelaunchesLeft == 0)
        syslog(LOG_CRIT, "Relaunched webd for %d times so far. Giving up", kWebdRelaunches);
    webdRelaunchWanted = false;
    startWebd();
}

void Daemon::run() {
    while (!exitRequested) {
        env_.nap(5);
        if (exitRequested) break;
        relaunchPass();
        if (!exitRequested) env_.nap(86400);
    }
    cleanup();
}

void Daemon::cleanup() {
    syslog(LOG_CRIT, "SIGTERM received. cleaning up...");
    runAndWait({kIfconfigPath, {kIfconfigPath, "tiwlan0", "down"}, {}, false, 127});

    if (const pid_t w = pid(kWebd); w > 1) {
        kill(w, SIGKILL);
        const int status = waitChild(w);
        syslog(LOG_INFO, "pid=%d, webd=%d status=%d", status == -1 ? -1 : w, w, exitStatus(status));
    }
    if (const pid_t d = pid(kWlanDhcp); d > 1) {
        syslog(LOG_INFO, "sending SIGTERM to wlan_dhcp %d \n", d);
        kill(d, SIGTERM);
        const int status = waitChild(d);
        syslog(LOG_INFO, "pid=%d, wlan dhcp pid=%d status=%d", status == -1 ? -1 : d, d,
               exitStatus(status));
    }
    if (const pid_t u = pid(kUsbDhcp); u > 1) {
        kill(u, SIGTERM);
        const int status = waitChild(u);
        syslog(LOG_INFO, "pid=%d, wlan dhcp pid=%d status=%d", status == -1 ? -1 : u, u,
               exitStatus(status));
    }
    if (usbUp) {
        syslog(LOG_DEBUG, "brining down usb0");
        runAndWait({kIfconfigPath, {kIfconfigPath, "usb0", "down"}, {}, false, 127});
    }
    for (int q : {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE})
        destroyIPCID("destroyMessageQues", q);
    syslog(LOG_CRIT, "finished cleanup before exiting");
}

}  // namespace ipmand
