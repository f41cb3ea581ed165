// The handset a scenario's run test starts: the installed linkmgr, wlauthd
// and ipmand among the stand-ins, the WLAN simulator on an installed
// scenario with the saved settings beside it (as ./run-handset --scenario
// does), every module logging up to debug, and Debian's dnsmasq leasing
// addresses on the network side; with the screen, gui and the stand-ins it
// talks to (audiod, sigproc) too, up before linkmgr's first prompt.  Each
// starts once the one before is ready.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "libhandset.h"
#include "testkit.h"
#include "tiwlan/sim_wire.h"

namespace rig {

using namespace std::chrono_literals;
inline const std::string kSim = "/usr/libexec/handset-sim/";
// A whole-handset step on a loaded machine.
constexpr auto kStep = std::chrono::seconds(90);

inline bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The path, once the file `ready` exists (up to a step).
inline std::string after(const char* ready, const std::string& path) {
    if (ready != nullptr) {
        EXPECT_TRUE(testkit::waitUntil([ready] { return exists(ready); }, kStep)) << ready;
    }
    return path;
}

inline std::string debugDefaults() {
    std::string d = testkit::readFile("/etc/cfgstore/defaults.conf");
    d = std::regex_replace(d, std::regex(R"((moduleLevels\.\d+) = \d+)"), "$1 = 7");
    std::ofstream("/tmp/defaults.conf") << d;
    return "/tmp/defaults.conf";
}

enum Screen { kNoScreen, kWithScreen };

// A child started once `ready` exists, or none when `wanted` is false.
inline std::unique_ptr<testkit::Child> startIf(bool wanted, const char* ready,
                                               const std::string& program,
                                               std::vector<std::string> args) {
    if (!wanted) return nullptr;
    return std::make_unique<testkit::Child>(after(ready, program), std::move(args));
}

struct Handset {
    // name: "psk" for psk.scenario and psk.settings.
    explicit Handset(const std::string& name, Screen screen = kNoScreen)
        : name(name), screen(screen) {}
    ~Handset() {
        if (::testing::Test::HasFailure())
            for (const auto& l : testkit::logLines())
                if (l.find("wlansim: 0x") == std::string::npos) std::printf("%s\n", l.c_str());
    }

    std::string name;
    Screen screen;
    std::string defaults = debugDefaults();
    testkit::Child devsim{kSim + "devsim", {"devsim"}};
    testkit::Child evhub{after("/run/devsim/socket", kSim + "evhub"), {"evhub"}};
    testkit::Child wlansim{after(EVHUB_SOCKET_PATH, kSim + "wlansim"),
                           {"wlansim", kSim + name + ".scenario"}};
    testkit::Child cfgstore{after(tiwlan::kSimSocket, kSim + "cfgstore"),
                            {"cfgstore", "-d", defaults, "-s", kSim + name + ".settings"}};
    int runDir = mkdir("/var/run", 0755);
    testkit::Child wlauthd{after("/var/cfgstore.sd", "/usr/sbin/wlauthd"), {"wlauthd"}};
    testkit::Child dnsmasq{
        after("/var/run/echo_server", "/usr/sbin/ip"),
        {"ip", "netns", "exec", "lan", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
         "--user=root", "--interface=tiwlan0peer", "--bind-interfaces", "--port=0",
         "--dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,1h", "--dhcp-leasefile=/tmp/leases"}};
    testkit::Child ipmand{"/usr/sbin/ipmand", {"ipmand"}};
    std::unique_ptr<testkit::Child> audiod =
        startIf(screen == kWithScreen, nullptr, kSim + "audiod", {"audiod"});
    std::unique_ptr<testkit::Child> sigproc =
        startIf(screen == kWithScreen, "/var/tmp/audevque", kSim + "sigproc", {"sigproc"});
    std::unique_ptr<testkit::Child> gui =
        startIf(screen == kWithScreen, "/var/tmp/skcpque", "/usr/sbin/gui", {"gui"});
    // gui asks for its first screen (SK_GUIREFRESH) once it reads its queues.
    bool guiUp = screen != kWithScreen || testkit::waitForLogContaining("sigproc: event 85", kStep);
    testkit::Child linkmgr{"/usr/sbin/linkmgr", {"linkmgr"}};

    // Associated and authenticated, the lease from dnsmasq, the network up.
    void expectNetworkUp() const {
        EXPECT_TRUE(testkit::waitForLogLine("5 linkmgr: Auth Success Event", kStep));
        EXPECT_TRUE(testkit::waitForLogContaining("6 dhcpc: lease 192.0.2.", kStep));
        EXPECT_TRUE(testkit::waitForLogContaining("ipmand: Network is up. inform init", kStep));
    }
};

}  // namespace rig
