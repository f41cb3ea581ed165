// Interface set-up: DHCP clients, the static set-up through the interface
// script, the duplicate-address check, and the small helpers around them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "ipmand.h"
#include "ipmand_conf.h"

namespace ipmand {

namespace {

// Brings interfaces up and down through child processes: a DHCP client per interface, or, for a
// static set-up, the interface script run with a NetworkConfig record passed in its environment.
// bringUpInterface chooses static or DHCP from the stored settings. The static paths build a
// record and run the script through configureInterface and run_script, then tell init or prompt
// the user. Each script run is an awaited spawnChild whose environment entries are capped at 255
// characters.
constexpr size_t kEnvEntryMax = 255;
// The script child's exit status when exec fails; a script that exits with 127 itself therefore
// also counts as failed.
constexpr int kScriptExecFailed = 127;

std::string dotted(int32_t word) {
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(word);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string entry(const char* name, const std::string& value) {
    std::string e = std::string(name) + "=" + value;
    if (e.size() > kEnvEntryMax) e.resize(kEnvEntryMax);
    return e;
}

// The first word, then each further non-zero word until the first zero,
// joined by spaces.
std::string addressList(int32_t first, const int32_t* more, size_t count) {
    std::string list = dotted(first);
    for (size_t i = 0; i < count && more[i] != 0; ++i) list += " " + dotted(more[i]);
    return list;
}

std::vector<std::string> scriptEnvironment(const NetworkConfig* record, const char* interface) {
    std::vector<std::string> env = {entry("PATH", kScriptSearchPath),
                                    entry("interface", interface)};
    if (!record) {
        env.push_back(entry("reason", "INIT"));
        return env;
    }
    env.push_back(entry("reason", dhcpStateName(static_cast<uint32_t>(record->dhcpState))));
    env.push_back(entry("new_ip_address", dotted(record->ipAddr)));
    env.push_back(entry(
        "new_domain_name",
        std::string(record->domainName, strnlen(record->domainName, sizeof record->domainName))));
    env.push_back(entry("new_subnet_mask", dotted(record->subnetMask)));
    // Routers (up to 5) and DNS servers (up to 8) appear only when the first one is set.
    if (record->router != 0)
        env.push_back(entry("new_routers", addressList(record->router, record->routers2to5, 4)));
    if (record->dnsServers[0] != 0)
        env.push_back(entry("new_domain_name_servers",
                            addressList(record->dnsServers[0], record->dnsServers + 1, 7)));
    return env;
}

// A script that was killed, or that could not be started, failed.
bool scriptSucceeded(int status) {
    if (status == -1) return false;
    if (WIFSIGNALED(status)) return false;
    // Any normal exit other than 127 succeeds, non-zero codes included, and so does a stopped
    // child.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == kScriptExecFailed);
}

}  // namespace

// WLAN and USB use the static set-up when their settings ask for it; any other case gets a DHCP
// client. The WLAN profile is saved so the duplicate-address check sees the one in use. Always
// returns 0.
int Daemon::bringUpInterface(int kind) {
    if (kind == kWlan) {
        NetworkProfile profile{};
        env_.selectedProfile(profile);
        {
            std::lock_guard lock(profileMutex_);
            savedProfile_ = profile;
        }
        if (profile.useStatic == 1) {
            syslog(LOG_INFO, "Configuring wireless interface with static configuration");
            configureWlanStatic(profile);
            return 0;
        }
    } else if (kind == kUsb) {
        USBSettings usb{};
        env_.usbSettings(usb);
        if (usb.useStatic == 1) {
            if (const pid_t p = pid(kUsbDhcp); p > 1) kill(p, SIGTERM);
            syslog(LOG_INFO, "configure.. usb");
            configureUsbStatic(usb);
            return 0;
        }
    }
    startDhcpClient(kind);
    return 0;
}

void Daemon::startDhcpClient(int kind) {
    // The command and event threads both start clients: the slot's check and
    // the start are one step, or both would start one and orphan the first.
    std::lock_guard start(dhcpStartMutex_);
    // Any kind other than kWlan and kUsb uses the Ethernet slot.
    const Slot slot = kind == kWlan ? kWlanDhcp : kind == kUsb ? kUsbDhcp : kEthDhcp;
    // A second client for the interface would be orphaned: stop the first.
    if (pid(slot) != 0) terminateProcess(slot);

    const char* interface = kInterfaceNames[kind];
    const std::string hw = env_.hardwareAddress(interface);
    if (hw.empty()) return;  // no client without a hardware address

    Spawn spawn{kDhcpcPath, {kDhcpcPath, interface}, {}, false, 2};
    if (kind == kWlan) env_.statusPrompt(1, 0, -1, 5, kPhraseConfiguringIp);
    if (kind == kEthernet) {
        spawn.argv = {kDhcpcPath, hw, "3860", interface};
        if (ipmandConf.dhcpNoWait) spawn.argv.push_back("nowait");
    }
    int err = 0;
    // Logs only when a child was created and reported an exec error through err; errno is set from
    // it so that %m prints it.
    if (spawnChild(spawn, false, &err, slot) <= 0 || err == 0) return;
    errno = err;
    if (kind == kWlan)
        syslog(LOG_WARNING, "dhcp fork failed while launching dhcp for wlan: %m \n");
    else if (kind == kUsb)
        syslog(LOG_WARNING, "dhcp fork failed while launching dhcp for usb0: %m \n");
    else
        syslog(LOG_WARNING, "dhcp fork failed while launching dhcp for ethernet: %m \n");
}

// Profile gateways 0 to 4 become router and routers2to5, and the domain name leaves the zeroed
// last byte as its terminator. setWlanConfig runs before the script, so commands see the record
// even when the set-up fails; only a successful run is followed by setNetworkSettings and UP.
void Daemon::configureWlanStatic(const NetworkProfile& p) {
    syslog(LOG_INFO, "configuring wlan interface static information");
    NetworkConfig r{};
    r.dhcpState = 0;
    r.statusBits = static_cast<int32_t>(kStatusStaticProgrammed);
    if (p.useAlternateTftp == 1)
        r.statusBits |= NETWORK_CONFIG_ALT_TFTP;
    else
        syslog(LOG_WARNING, "Static network settings:  Alternate tftp servers not specified!!");
    r.ipAddr = p.ipAddr;
    r.subnetMask = p.subnetMask;
    r.router = p.gateways[0];
    for (int i = 0; i < 4; ++i) r.routers2to5[i] = p.gateways[i + 1];
    for (int i = 0; i < 2; ++i) r.altTftpServers[i] = p.tftpServers[i];
    for (int i = 0; i < 8; ++i) r.dnsServers[i] = p.dnsServers[i];
    std::memcpy(r.domainName, p.domainName, strnlen(p.domainName, sizeof r.domainName - 1));
    setWlanConfig(r);
    syslog(LOG_INFO, "configuring wlan interface with static information");
    if (!configureInterface(r, kInterfaceNames[kWlan])) return;
    env_.setNetworkSettings(r);
    postNetworkEvent(NETWORK_EVENT_UP, kWlan);
    syslog(LOG_INFO, "Network is up. informing init...");
}

// The network file is written whatever the script's result, and checkDuplicateAddress reads it
// back, so a clashing address is deconfigured again.
void Daemon::configureUsbStatic(const USBSettings& s) {
    NetworkConfig r{};
    r.dhcpState = 4;
    r.ipAddr = s.ipAddr;
    r.subnetMask = s.subnetMask;
    r.router = s.gateways[0];
    const char* usb = kInterfaceNames[kUsb];
    configureInterface(r, usb);
    env_.writeNetworkFile(r, usb);
    if (checkDuplicateAddress(usb)) deconfigureInterface(usb);
}

// The INIT run's result is ignored; only the run with the record decides success.
bool Daemon::configureInterface(const NetworkConfig& record, const char* interface) {
    run_script(nullptr, interface);
    syslog(LOG_DEBUG, "run_script(...)");
    if (!run_script(&record, interface)) {
        syslog(LOG_INFO, "failed to configure %s interface", interface);
        return false;
    }
    if (std::strcmp(interface, kInterfaceNames[kWlan]) == 0) {
        env_.networkEventToInit(interface, 1);
        syslog(LOG_INFO, "Sending network up event.");
    } else {
        promptAndRecord(kPhraseUsbUp);
        syslog(LOG_INFO, "Usb interface is configured");
    }
    return true;
}

bool Daemon::run_script(const NetworkConfig* record, const char* interface) {
    try {
        const std::vector<std::string> envp = scriptEnvironment(record, interface);
        syslog(LOG_INFO, record ? "run_script(dhcpInfo)\n" : "run_script(INIT)\n");
        for (const auto& e : envp) syslog(LOG_INFO, "%s", e.c_str());
        return runScriptEnv(envp);
    } catch (const std::bad_alloc&) {
        // No memory for the script's environment: this run fails, the
        // daemon goes on.
        syslog(LOG_ERR, "run_script:Calloc failed\n");
        return false;
    }
}

// The script gets envp as its whole environment and is awaited, so waitChild can return its exit
// status.
bool Daemon::runScriptEnv(const std::vector<std::string>& envp) {
    syslog(LOG_INFO, "child:launching the script\n");
    const pid_t p =
        spawnChild({kScriptPath, {kScriptPath}, envp, true, kScriptExecFailed}, true, nullptr);
    if (p < 0) {
        syslog(LOG_INFO, "run_script() done pid=%d", p);
        return false;
    }
    syslog(LOG_INFO, "parent:waiting for script to finish");
    int status = waitChild(p);
    // Saved before the syslog calls can change it.
    const int waitError = errno;
    syslog(LOG_INFO, "parent:still waiting..");
    syslog(LOG_INFO, "parent:wait done");
    if (status == -1) {
        // Reaped by another wait: the script ran, its status is lost.
        errno = waitError;
        syslog(LOG_INFO, "wait: %m");
        status = 0;
    }
    return scriptSucceeded(status);
}

bool Daemon::deconfigureInterface(const char* interface) {
    const std::vector<std::string> envp = {entry("PATH", kScriptSearchPath),
                                           entry("interface", interface), "reason=DECONFIGURE"};
    syslog(LOG_DEBUG, "deconfigure(%s)", interface);
    for (const auto& e : envp) {
        syslog(LOG_INFO, "%s", e.c_str());
        std::printf("%s\n", e.c_str());
    }
    // Flushed before the fork, so the child does not inherit a copy of the unwritten lines.
    std::fflush(stdout);
    return runScriptEnv(envp);
}

bool Daemon::checkDuplicateAddress(const char* interface) {
    NetworkConfig c{};
    env_.readNetworkFile(c, interface);
    // An interface with no address in its network file cannot clash.
    if (c.ipAddr == 0) return false;
    const std::string address = dotted(c.ipAddr);
    if (!env_.isDuplicate(interface, address.c_str())) return false;
    syslog(LOG_ERR, "Duplicate IP detected on interface=%s, ip=%s", interface, address.c_str());
    promptAndRecord(kPhraseDuplicateIp);
    return true;
}

void Daemon::postNetworkEvent(int code, int interface) {
    env_.postEvent(EVHUB_EVENT_NETWORK, code, interface);
}

void Daemon::promptAndRecord(int phrase) {
    env_.statusPrompt(5, 0x90001, 3, 0, phrase);
    env_.addStatusMessage(phrase);
}

void Daemon::applyFirewallRules() {
    syslog(LOG_DEBUG, "Configuring iptables");
    // An argument vector, not a shell line: nothing in the value can become
    // a command, and the wait is for exactly this child.
    runAndWait({kFwrulesPath, {kFwrulesPath, std::to_string(dscpValue.load())}, {}, false, 127});
}

void Daemon::writeToConsole() {
    // O_NONBLOCK keeps a stalled console from blocking the caller, and O_NOCTTY keeps it from
    // becoming the controlling terminal; UniqueFd closes it on return.
    handset::cxx::UniqueFd console(open("/dev/console", O_WRONLY | O_NONBLOCK | O_NOCTTY));
    if (console.get() < 0) {
        syslog(LOG_ERR, "writeToConsole(): Failed to open console");
        return;
    }
    static constexpr char kText[] = "Status   .........Wireless interface is up\n";
    handset::cxx::writeFull(console.get(), kText, sizeof kText - 1);
}

}  // namespace ipmand
