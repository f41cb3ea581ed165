// PEAP (MS-CHAPv2 inside) and EAP-TLS authentication against Debian's
// hostapd: wlauthd (through the WLAN simulator) against Debian's
// wpa_supplicant (wired, on tiwlan0) on the same hostapd, the same user,
// password and client certificate.  The time of one authentication is
// hostapd's, from the station's EAPOL-Start to its EAP-Success (its -t time
// stamps); the result is the median of each and their ratio.  wlauthd opens
// the client's key from the store (its password-based encryption) at each
// authentication; wpa_supplicant once at its start.
// sandbox: --tiwlan
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostapd_timing.h"
#include "tiwlan/supp_config.h"

namespace {

using namespace benchhostapd;
using wlauthd::test::HostapdRig;
using wlauthd::test::kDir;
using wlauthd::test::kPassword;
using wlauthd::test::kUser;

constexpr int kRounds = 20;
// The EAP-TLS user: its own name, so that hostapd's first line of a name
// (the rig's user, with MS-CHAPv2 and GTC) leaves PEAP's user alone.
constexpr const char* kTlsUser = "handset";

struct Method {
    const char* name;
    int eapType;
    const char* user;
};
constexpr Method kMethods[] = {{"PEAP", 25, kUser}, {"EAP-TLS", 13, kTlsUser}};

std::string wpaConfig(const Method& m) {
    const std::string conf = kWpaDir + "/wpa-" + std::to_string(m.eapType) + ".conf";
    std::ofstream f(conf);
    f << "ctrl_interface=" << kWpaDir << "\nap_scan=0\nnetwork={\n key_mgmt=IEEE8021X\n"
      << " identity=\"" << m.user << "\"\n openssl_ciphers=\"DEFAULT:@SECLEVEL=0\"\n"
      << " phase1=\"tls_disable_tlsv1_0=0 tls_disable_tlsv1_1=1 tls_disable_tlsv1_2=1"
      << (m.eapType == 25 ? " peapver=0" : "") << "\"\n eapol_flags=0\n";
    if (m.eapType == 25)
        f << " eap=PEAP\n password=\"" << kPassword << "\"\n phase2=\"auth=MSCHAPV2\"\n";
    else
        f << " eap=TLS\n client_cert=\"" << kDir << "/client.pem\"\n private_key=\"" << kDir
          << "/my/client.key\"\n private_key_passwd=\"" << kPassword << "\"\n";
    f << "}\n";
    return conf;
}

}  // namespace

int main() {
    mkdir(kDir, 0700);
    if (auto made = wlauthd::test::makeClientCertificate(kTlsUser); !made) {
        fprintf(stderr, "%s\n", made.message());
        return 1;
    }
    // wlauthd and the toolkit stand-in read the certificate store in "my/".
    if (chdir(kDir) != 0) return 1;
    // One hostapd for both methods; wlauthd is told which method each join
    // uses.
    static const Method* current = &kMethods[0];
    wlauthd::test::HostapdOptions options;
    options.debug = 1;
    options.timestamps = true;
    options.config = std::string("ca_cert=") + kDir + "/clientca.pem\n";
    options.users = std::string("\"") + kUser + "\" PEAP\n\"" + kTlsUser + "\" TLS\n";
    options.configure = [](TI_HANDLE h) {
        TI_SetEAPType(h, current->eapType);
        TI_SetCredentials(h, current->user, kPassword);
        if (current->eapType == 13) {
            static const char kName[] = "client.cer";
            wlauthd::test::sendCertificateDatagram(
                h, SUPP_CFG_CERT_FILE, 0, std::vector<uint8_t>(kName, kName + sizeof kName));
        }
    };
    HostapdRig rig(options);
    if (auto started = rig.start(); !started) {
        fprintf(stderr, "%s\n", started.message());
        return 1;
    }
    std::vector<double> ours[2];
    size_t successes = 0;
    for (int m = 0; m < 2; ++m) {
        current = &kMethods[m];
        const size_t before = successes;
        for (int i = 1; i <= kRounds; ++i) {
            if ((m > 0 || i > 1) && !rig.join()) return 1;
            if (!waitForCount(rig, "CTRL-EVENT-EAP-SUCCESS", ++successes)) {
                fprintf(stderr, "wlauthd: %s round %d did not succeed\n%s", current->name, i,
                        rig.wlauthdOutput().c_str());
                return 1;
            }
        }
        ours[m] = durations(rig.hostapdOutput(), before);
    }
    rig.stopWlauthd();
    // The simulator takes the access point's side down with the station
    // gone: wpa_supplicant needs the wire without it.
    testkit::commandOutput("ip link set dev tiwlan0peer up");
    mkdir(kWpaDir.c_str(), 0700);
    std::vector<double> theirs[2];
    for (int m = 0; m < 2; ++m) {
        const size_t before = occurrences(rig.hostapdOutput(), "CTRL-EVENT-EAP-SUCCESS");
        auto wpa = std::make_unique<testkit::Child>(
            "/usr/sbin/wpa_supplicant",
            std::vector<std::string>{"wpa_supplicant", "-D", "wired", "-i", "tiwlan0", "-c",
                                     wpaConfig(kMethods[m])},
            false, kWpaDir + "/wpa.out");
        for (int i = 1; i <= kRounds; ++i) {
            if (i > 1) wpaCli("reauthenticate");
            if (!waitForCount(rig, "CTRL-EVENT-EAP-SUCCESS", before + size_t(i))) {
                fprintf(stderr, "wpa_supplicant: %s round %d did not succeed\n%s", kMethods[m].name,
                        i, testkit::readFile(kWpaDir + "/wpa.out").c_str());
                return 1;
            }
        }
        theirs[m] = durations(rig.hostapdOutput(), before);
    }
    printf("Authentication, median of %d each (hostapd's time from EAPOL-Start to EAP-Success):\n",
           kRounds);
    for (int m = 0; m < 2; ++m) {
        const double a = median(ours[m]), b = median(theirs[m]);
        printf("  %-8s wlauthd %.2f ms, wpa_supplicant %.2f ms, ratio %.2f\n", kMethods[m].name, a,
               b, b > 0 ? a / b : 0);
    }
    return 0;
}
