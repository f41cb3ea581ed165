// What the benchmarks against Debian's hostapd share: hostapd's output
// read for counts and its time stamps, and wpa_supplicant's control tool.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "hostapd_rig.h"

namespace benchhostapd {

using namespace std::chrono_literals;
using wlauthd::test::HostapdRig;

// wpa_supplicant's control folder and output.
inline const std::string kWpaDir = std::string(wlauthd::test::kDir) + "/wpa";

using wlauthd::test::occurrences;
using wlauthd::test::waitForCount;

// hostapd ignores a station's EAPOL-Start until it has forgotten it, some
// seconds after its last EAP-Failure.
inline bool stationForgotten(const HostapdRig& rig) {
    return testkit::waitUntil(
        [&] {
            const std::string& out = rig.hostapdOutput();
            return out.find("EAP: Server state machine removed",
                            out.rfind("CTRL-EVENT-EAP-FAILURE")) != std::string::npos;
        },
        20s);
}

// hostapd's durations from the last EAPOL-Start before each EAP-Success to
// that success, in milliseconds, for the successes from the index on.
inline std::vector<double> durations(const std::string& output, size_t fromSuccess) {
    std::vector<double> out;
    double start = -1;
    size_t successes = 0;
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        const double t = std::atof(line.c_str());
        if (line.find("received EAPOL-Start from STA") != std::string::npos) start = t;
        if (line.find("CTRL-EVENT-EAP-SUCCESS") != std::string::npos) {
            if (successes++ >= fromSuccess && start > 0) out.push_back((t - start) * 1000);
            start = -1;
        }
    }
    return out;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline std::string wpaCli(const std::string& command) {
    return testkit::commandOutput("wpa_cli -p " + kWpaDir + " -i tiwlan0 " + command + " 2>&1");
}

}  // namespace benchhostapd
