// EAP-FAST resumption against Debian's hostapd: wlauthd (through the WLAN
// simulator) against Debian's wpa_supplicant (wired, on tiwlan0) on the same
// hostapd, each with a PAC it was provisioned first and GTC inside.  The
// time of one resumption is hostapd's, from the station's EAPOL-Start to its
// EAP-Success (its -t time stamps), so the join that precedes wlauthd's is
// not counted; the result is the median of each and their ratio.
// sandbox: --tiwlan
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostapd_timing.h"

namespace {

using namespace benchhostapd;

constexpr int kRounds = 20;

}  // namespace

int main() {
    setenv("ODSTK_TEST_FAST_AES128_SHA", "1", 1);
    unlink("/voice/eap-fast-pacs");
    wlauthd::test::HostapdOptions options;
    options.debug = 1;
    options.timestamps = true;
    HostapdRig rig(options);
    if (auto started = rig.start(); !started) {
        fprintf(stderr, "%s\n", started.message());
        return 1;
    }
    // Provisioning, then hostapd forgets the station; then the rounds.
    if (!waitForCount(rig, "CTRL-EVENT-EAP-FAILURE", 1) || !stationForgotten(rig)) {
        fprintf(stderr, "wlauthd: no provisioning\n%s", rig.hostapdOutput().c_str());
        return 1;
    }
    for (int i = 1; i <= kRounds; ++i) {
        if (!rig.join() || !waitForCount(rig, "CTRL-EVENT-EAP-SUCCESS", size_t(i))) {
            fprintf(stderr, "wlauthd: round %d did not succeed\n", i);
            return 1;
        }
    }
    const std::vector<double> ours = durations(rig.hostapdOutput(), 0);
    rig.stopWlauthd();
    // The simulator takes the access point's side down with the station
    // gone: wpa_supplicant needs the wire without it.
    testkit::commandOutput("ip link set dev tiwlan0peer up");

    // wpa_supplicant on the same link: anonymous provisioning (EAP-MSCHAPv2),
    // then resumptions with GTC alone, as the handset's profile has it.
    mkdir(kWpaDir.c_str(), 0700);
    auto config = [](const char* inner) {
        const std::string conf = kWpaDir + "/wpa-" + inner + ".conf";
        std::ofstream(conf) << "ctrl_interface=" << kWpaDir << "\nap_scan=0\nnetwork={\n"
                            << " key_mgmt=IEEE8021X\n eap=FAST\n identity=\""
                            << wlauthd::test::kUser
                            << "\"\n anonymous_identity=\"anonymous\"\n password=\""
                            << wlauthd::test::kPassword
                            << "\"\n phase1=\"fast_provisioning=1 tls_disable_tlsv1_0=0\"\n"
                            << " phase2=\"auth=" << inner << "\"\n pac_file=\"" << kWpaDir
                            << "/pacs\"\n openssl_ciphers=\"DEFAULT:@SECLEVEL=0\"\n"
                            << " eapol_flags=0\n}\n";
        return std::vector<std::string>{"wpa_supplicant", "-D", "wired", "-i",
                                        "tiwlan0",        "-c", conf};
    };
    const size_t failures = occurrences(rig.hostapdOutput(), "CTRL-EVENT-EAP-FAILURE");
    auto wpa = std::make_unique<testkit::Child>("/usr/sbin/wpa_supplicant", config("MSCHAPV2"),
                                                false, kWpaDir + "/wpa.out");
    const bool forgotten =
        waitForCount(rig, "CTRL-EVENT-EAP-FAILURE", failures + 1) && stationForgotten(rig);
    if (!forgotten) {
        fprintf(stderr, "wpa_supplicant: no provisioning\n%s", rig.hostapdOutput().c_str());
        return 1;
    }
    // Started again with the PAC and GTC alone (its start sends EAPOL-Start;
    // after a failure it would hold off), then asked to authenticate again.
    wpa.reset();
    const size_t before = occurrences(rig.hostapdOutput(), "CTRL-EVENT-EAP-SUCCESS");
    wpa = std::make_unique<testkit::Child>("/usr/sbin/wpa_supplicant", config("GTC"), false,
                                           kWpaDir + "/wpa.out");
    for (int i = 1; i <= kRounds; ++i) {
        if (i > 1) wpaCli("reauthenticate");
        if (!waitForCount(rig, "CTRL-EVENT-EAP-SUCCESS", before + size_t(i))) {
            fprintf(stderr, "wpa_supplicant: round %d did not succeed\n%s", i,
                    testkit::readFile(kWpaDir + "/wpa.out").c_str());
            return 1;
        }
    }
    const std::vector<double> theirs = durations(rig.hostapdOutput(), before);
    const double a = median(ours), b = median(theirs);
    printf(
        "EAP-FAST resumption, median of %zu and %zu (hostapd's time from EAPOL-Start to "
        "EAP-Success):\n  wlauthd %.2f ms, wpa_supplicant %.2f ms, ratio %.2f\n",
        ours.size(), theirs.size(), a, b, b > 0 ? a / b : 0);
    return 0;
}
