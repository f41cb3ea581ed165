// ipmand's surroundings for tests: settings and network files held here,
// every call into libhandset recorded as a line, sleeps in virtual time; and
// recording stand-ins for the programs ipmand starts.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipmand.h"

namespace ipmand::test {

inline int32_t ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return static_cast<int32_t>(a.s_addr);
}

struct FakeEnv : Env {
    void applyLogLevel(int level) override { note("level " + std::to_string(level)); }
    int subscribe(int mask, EvhubCallback) override {
        note("subscribe " + std::to_string(mask));
        return 0;
    }
    bool misc(MiscSettings& out) override { return copy(out, miscSettings); }
    bool vcmp(VCMPSettings& out) override { return copy(out, vcmpSettings); }
    bool syslogSettings(SyslogSettings& out) override { return copy(out, levels); }
    bool status(StatusInfo& out) override { return copy(out, statusInfo); }
    bool selectedProfile(NetworkProfile& out) override { return copy(out, profile); }
    bool usbSettings(USBSettings& out) override { return copy(out, usb); }
    int usbGpio() override { return gpio; }
    bool readNetworkFile(NetworkConfig& out, const char* interface) override {
        std::lock_guard lock(m);
        out = files[interface];
        return true;
    }
    void writeNetworkFile(const NetworkConfig& record, const char* interface) override {
        note(std::string("write ") + interface);
        std::lock_guard lock(m);
        files[interface] = record;
    }
    void setNetworkSettings(NetworkConfig& record) override {
        note("setNetworkSettings " + std::string(ipToText(static_cast<uint32_t>(record.ipAddr))));
    }
    bool isDuplicate(const char* interface, const char* dotted) override {
        note(std::string("arping ") + interface + " " + dotted);
        return duplicate;
    }
    void sendResetNetwork() override { note("reset network"); }
    void postEvent(int cls, int32_t code, int32_t interface) override {
        note("post " + std::to_string(cls) + " " + std::to_string(code) + " " +
             std::to_string(interface));
    }
    void statusPrompt(int type, int id, int timeout, int priority, int phrase) override {
        note("prompt " + std::to_string(type) + " " + std::to_string(id) + " " +
             std::to_string(timeout) + " " + std::to_string(priority) + " " +
             std::to_string(phrase));
    }
    void addStatusMessage(int phrase) override { note("status line " + std::to_string(phrase)); }
    void networkEventToInit(const char* interface, int up) override {
        note(std::string("init ") + interface + " " + std::to_string(up));
    }
    void guiStatusText(const char* text) override { note(std::string("gui ") + text); }
    void signalInit() override { note("SIGCONT"); }
    std::string hardwareAddress(const char*) override { return hw; }
    void sleepSeconds(unsigned s) override {
        note("sleep " + std::to_string(s));
        // Virtual time, with a moment for children to end and be reaped.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void nap(unsigned s) override {
        note("nap " + std::to_string(s));
        if (onNap) onNap(s);
        // When a test runs the relaunch loop: its day-long nap lasts until a
        // wake-up; a shorter one passes in virtual time, taking a wake-up
        // that came before it as a real one would.
        if (longNapsWait) Env::nap(s > 5 ? s : 0);
    }

    void note(const std::string& line) {
        std::lock_guard lock(m);
        calls.push_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m);
        return std::exchange(calls, {});
    }
    template <typename T>
    bool copy(T& out, const T& in) {
        std::lock_guard lock(m);
        out = in;
        return true;
    }

    std::mutex m;
    std::vector<std::string> calls;
    MiscSettings miscSettings{};
    VCMPSettings vcmpSettings{};
    SyslogSettings levels{};
    StatusInfo statusInfo{};
    NetworkProfile profile{};
    USBSettings usb{};
    int gpio = 0;
    bool duplicate = false;
    bool longNapsWait = false;
    // Runs on the napping thread as a nap begins: what happens during it.
    std::function<void(unsigned)> onNap;
    std::string hw = "020000000001";
    std::map<std::string, NetworkConfig> files;
};

// Where the stand-ins below record what they were started with.
inline constexpr const char* kChildrenLog = "/tmp/children.log";
inline constexpr const char* kScriptLog = "/tmp/script.log";
inline constexpr const char* kWebdPids = "/tmp/webd.pids";

inline void writeScript(const std::string& path, const std::string& body) {
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// Replaces the programs ipmand starts (inside the sandbox's throw-away root)
// with recorders.  The DHCP client and the web server stay up until ended;
// the web server adds its pid to kWebdPids and ends at once while
// /tmp/webd.exit exists; the interface script ends with the status in
// /tmp/script.status (0 when missing).
inline void installRecorders() {
    const std::string log = std::string(" >>") + kChildrenLog + "\n";
    // The start line only once the traps are set: a test that saw it may
    // signal at once (a signal before the trap would end the stand-in).
    writeScript(kDhcpcPath, "trap 'echo dhcpc USR1" + log.substr(0, log.size() - 1) +
                                "' USR1\n"
                                "trap 'echo dhcpc USR2" +
                                log.substr(0, log.size() - 1) +
                                "' USR2\n"
                                "echo \"dhcpc $*\"" +
                                log + "while :; do sleep 0.05; done\n");
    writeScript(kWebdPath, "echo webd" + log + "echo $$ >>" + kWebdPids +
                               "\n[ -e /tmp/webd.exit ] && exit 3\nexec sleep 1000\n");
    for (const char* p : {kFwrulesPath, kIfconfigPath, kPingPath, kTftpPath})
        writeScript(p, std::string("echo \"${0##*/} $*\"") + log);
    writeScript(kScriptPath,
                "echo \"$interface $reason ip=${new_ip_address-} mask=${new_subnet_mask-} "
                "routers=${new_routers-none} dns=${new_domain_name_servers-none} "
                "domain=${new_domain_name-none} path=$PATH\" >>" +
                    std::string(kScriptLog) +
                    "\nexit $(cat /tmp/script.status 2>/dev/null || echo 0)\n");
}

}  // namespace ipmand::test
