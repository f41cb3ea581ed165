// The running gui on the site survey, which its card's timer refreshes each
// second from the WLAN simulator (sixteen access points heard): gui's share
// of one core over 60 s, from its user and system times (goal: below 2%).
// Starts the stand-ins and gui from the stage, as the run tests do.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testkit.h"
#include "tiwlan/sim_wire.h"
#include "tiwlan/ti_adapter.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSimTools = "/usr/libexec/handset-sim/";
// Written by main before wlansim starts, then passed to wlansim as its argument.
constexpr const char* kScenario = "/tmp/survey-bench.scenario";
constexpr auto kMeasured = 60s;

// User plus system time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last ')'; -1 when the file is missing or empty.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    // Skipping ") " leaves the text starting at field 3, so the counter matches the field numbers
    // of /proc/<pid>/stat.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Returns system()'s status; main stops on anything but 0.
int key(const std::string& steps) {
    return std::system((std::string(kSimTools) + "hs-key " + steps).c_str());
}

bool started(const char* path) {
    return testkit::waitUntil([path] { return access(path, F_OK) == 0; });
}

}  // namespace

int main() {
    {
        // Sixteen APs: the bssid's last byte is 16 + i in hex, so 10 through 1f, always two
        // digits; channels cycle 1 to 11.
        std::ofstream scenario(kScenario);
        for (int i = 0; i < 16; ++i)
            scenario << "ap P" << i << "\n bssid 02:00:00:00:02:" << std::hex << 16 + i << std::dec
                     << "\n ssid handset\n channel " << 1 + i % 11 << "\n rssi " << -40 - i << " "
                     << -70 - i << "@30s\n";
    }
    testkit::Child devsim(std::string(kSimTools) + "devsim", {"devsim"});
    testkit::Child evhub(std::string(kSimTools) + "evhub", {"evhub"});
    testkit::Child cfgstore(std::string(kSimTools) + "cfgstore", {"cfgstore"});
    testkit::Child audiod(std::string(kSimTools) + "audiod", {"audiod"});
    testkit::Child sigproc(std::string(kSimTools) + "sigproc", {"sigproc"});
    testkit::Child wlansim(std::string(kSimTools) + "wlansim", {"wlansim", kScenario});
    if (!started("/run/devsim/socket") || !started("/var/tmp/evhubsoc") ||
        !started("/var/cfgstore.sd") || !started("/var/tmp/audevque") ||
        !started("/var/tmp/skcpque") || !started(tiwlan::kSimSocket)) {
        std::fprintf(stderr, "the stand-ins did not start\n");
        return 1;
    }
    TI_HANDLE adapter = TI_AdapterInit("tiwlan0");
    if (adapter == nullptr || TI_SetSSID(adapter, "handset") != 0) {
        std::fprintf(stderr, "no association with the simulator\n");
        return 1;
    }
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    // Keys sent before the idle screen would be lost, so this waits up to 10 s for that log line.
    if (!testkit::waitForLogContaining("sigproc: event 85", 10s)) {
        std::fprintf(stderr, "gui did not reach the idle screen\n");
        return 1;
    }
    for (const char* step : {"DOWN", "7", "5"}) {  // settings, Status, Site Survey
        std::this_thread::sleep_for(500ms);
        if (key(step) != 0) return 1;
    }
    // Lets the survey screen settle so navigation work is not counted.
    std::this_thread::sleep_for(2s);
    const long ticks0 = cpuTicks(gui.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasured);
    const long ticks1 = cpuTicks(gui.pid());
    // Uses the real elapsed time, since the sleep can run longer than 60 s.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Ticks over ticks per second over seconds: 120 ticks at 100 per second over 60 s gives 2.00%.
    const double share = 100.0 * static_cast<double>(ticks1 - ticks0) /
                         static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("gui on the site survey: %.2f%% of a core over %.0f s (goal below 2%%)\n", share,
                seconds);
    TI_AdapterDeinit(adapter);
    gui.stop();
    return 0;
}
