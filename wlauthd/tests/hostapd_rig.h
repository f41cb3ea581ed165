// wlauthd against Debian's hostapd: one set-up every such test shares.
//
// In a sandbox with tiwlan0 (handset_add_test ... SANDBOX_ARGS --tiwlan), a
// test makes a HostapdRig and calls start(); it then waits on hostapd's
// output and reads the frames on tiwlan0peer as tshark decodes them:
//
//     wlauthd::test::HostapdRig rig;
//     ASSERT_TRUE(rig.start());
//     ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-PROPOSED-METHOD vendor=0 method=43"));
//     auto frames = rig.decode({"eth.src", "eap.type"});
//
// start() brings up, in this order:
//   1. wlansim with one access point "AP1" (kBssid, SSID "handset",
//      `security open`, an RSN element for 802.1X): it takes any
//      credentials, so what happens on the wire is hostapd's alone;
//   2. tiwlan0peer (wlansim keeps it down until the association) with the
//      access point's BSSID as its address, and the capture on it;
//   3. hostapd on tiwlan0peer with the shared configuration below, before
//      the association: hostapd sends from the address the interface had
//      when it started, and wlauthd takes EAPOL only from the BSSID;
//   4. the installed wlauthd, configured as linkmgr configures it: this
//      process is linkmgr's side, the adapter library in supplicant mode
//      (TI_StartSM), the datagrams of an EAP-FAST profile for an RSN AES
//      802.1X access point (user kUser, password kPassword), what
//      HostapdOptions::configure adds, then the SSID.
// The join follows; the toolkit stand-in sends EAPOL-Start at port up.
// Everything started ends with the rig, each by its pid.
//
// The shared hostapd configuration (kDir/hostapd.conf) is the one
// sim/wlansim/hostapd-setup writes for the simulator's enterprise access
// point: driver=wired, ieee8021x=1, eap_server=1; the user file has
// "anonymous" for EAP-FAST and kUser with MSCHAPV2,GTC in phase 2;
// EAP-FAST's PAC-Opaque key, A-ID (kAuthorityId), A-ID-Info
// (kAuthorityInfo), provisioning 3 (anonymous and authenticated); TLS 1.0
// allowed, ciphers DEFAULT:@SECLEVEL=0; the DH group of 2,048 bits (RFC 3526
// group 14); a server certificate and key made by openssl at start
// (kDir/server.pem, kDir/server.key, also given as the CA certificate).
// HostapdOptions adds lines to the configuration and to the user file (a
// later line of the same name wins in hostapd).
//
// With HostapdOptions::radius, hostapd is a RADIUS client of Debian's
// FreeRADIUS, started before it in this namespace with the configuration
// sim/wlansim/radius-setup writes into kRadiusDir (LEAP; the user kUser with
// kPassword), its output in kRadiusOutput.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testkit.h"
#include "tiwlan/ti_adapter.h"

namespace wlauthd::test {

// Where the rig writes: configuration, user file, keys, outputs, capture.
inline constexpr const char* kDir = "/tmp/hostapd";
inline constexpr const char* kHostapdOutput = "/tmp/hostapd/hostapd.out";
inline constexpr const char* kWlauthdOutput = "/tmp/hostapd/wlauthd.out";
inline constexpr const char* kCapture = "/tmp/hostapd/tiwlan0peer.pcap";
inline constexpr const char* kRadiusDir = "/tmp/hostapd/radius";
inline constexpr const char* kRadiusOutput = "/tmp/hostapd/freeradius.out";

inline constexpr const char* kBssid = "02:00:00:00:01:01";
inline constexpr const char* kSsid = "handset";
// The user, the password and hostapd's EAP-FAST authority (the A-ID as
// tshark shows it, and its text) that hostapd-setup writes.
inline constexpr const char* kUser = "bob";
inline constexpr const char* kPassword = "hunter2";
inline constexpr const char* kAuthorityId = "00112233445566778899aabbccddeeff";
inline constexpr const char* kAuthorityInfo = "handset test authenticator";

// How long the rig's waits last unless a test says otherwise: an
// authentication is seconds of TLS work for the sanitizer build of wlauthd,
// which a loaded 2-core machine stretches several times over, and hostapd
// forgets a failed station only 5 s after the failure.  A passing wait
// returns at once.
inline constexpr std::chrono::milliseconds kAuthWait = std::chrono::seconds(60);

struct HostapdOptions {
    std::string config;       // more lines for hostapd.conf
    std::string users;        // more lines for the user file
    int debug = 0;            // hostapd's -d count; 0: its events only
    bool timestamps = false;  // hostapd's -t: each debug line starts "seconds.micros: "
    // The profile linkmgr sends: its security mode (4: EAP-FAST, 3: LEAP)
    // and password.
    int securityMode = 4;
    std::string password = kPassword;
    // hostapd relays to FreeRADIUS (above) in place of its own EAP server.
    bool radius = false;
    // Called with linkmgr's adapter after the profile's datagrams, before
    // the SSID: more configuration datagrams (certificates, say).
    std::function<void(TI_HANDLE)> configure;
};

// A CA for the handset's certificates (kDir/clientca.pem, for hostapd's
// ca_cert) and a certificate it signed for the user, RSA 2048: in the
// toolkit stand-in's store as kDir/my/client.cer (DER) with kDir/my/client.key
// (PEM, encrypted with kPassword), and as kDir/client.pem.
::testing::AssertionResult makeClientCertificate(const std::string& user);

// One configuration datagram from linkmgr's adapter, for codes the adapter
// library has no call for (SUPP_CFG_CERT_HASH, SUPP_CFG_CERT_FILE): the flag
// byte, three bytes, then the data.  True when it went out.
bool sendCertificateDatagram(TI_HANDLE adapter, uint32_t code, uint8_t flag,
                             const std::vector<uint8_t>& data);

class HostapdRig {
  public:
    explicit HostapdRig(HostapdOptions options = {});
    ~HostapdRig();
    HostapdRig(const HostapdRig&) = delete;
    HostapdRig& operator=(const HostapdRig&) = delete;

    // Everything up to the SSID given to wlauthd; fails with what did not
    // come up.
    ::testing::AssertionResult start();
    // The profile's datagrams and the SSID again: a new join, as linkmgr
    // makes it.
    ::testing::AssertionResult join();
    // wlauthd ended (by its pid) and started afresh, then a join.
    ::testing::AssertionResult restartWlauthd();
    // wlauthd ended (by its pid); the access point keeps the station.
    void stopWlauthd();

    // True once hostapd's output holds text.
    bool waitForHostapd(const std::string& text,
                        std::chrono::milliseconds timeout = kAuthWait) const;
    // True once wlauthd's output file holds text.
    bool waitForWlauthd(const std::string& text,
                        std::chrono::milliseconds timeout = kAuthWait) const;
    // hostapd's output so far: each call reads only what was added since
    // the last (benchmarks poll it every few milliseconds, and hostapd's
    // debug output grows to megabytes).
    const std::string& hostapdOutput() const;
    std::string radiusOutput() const;
    std::string wlauthdOutput() const;

    // The frames on tiwlan0peer so far, written to kCapture and decoded by
    // tshark: one line a frame that matches the display filter, the fields
    // separated by blanks (an empty field shows as "-").
    std::vector<std::string> decode(const std::vector<std::string>& fields,
                                    const std::string& filter = "eapol");

    // tiwlan0's address, "xx:xx:xx:xx:xx:xx".
    static std::string ownAddress();
    // linkmgr's adapter (for more datagrams or driver reads).
    TI_HANDLE adapter() const { return adapter_; }

  private:
    ::testing::AssertionResult writeConfiguration() const;
    ::testing::AssertionResult startWlauthd();
    void drainCapture();

    HostapdOptions options_;
    std::unique_ptr<testkit::Child> wlansim_, radius_, hostapd_, wlauthd_;
    TI_HANDLE adapter_ = nullptr;
    int capture_ = -1;
    std::vector<std::vector<uint8_t>> frames_;
    mutable std::string hostapdOutput_;
};

// How often what stands in text.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// True once hostapd's output holds what n times.
// Counted as the output grows: a look goes only over what came since the
// last (the output reaches megabytes, looked at every few milliseconds).
inline bool waitForCount(const HostapdRig& rig, const std::string& what, size_t n,
                         std::chrono::milliseconds timeout = kAuthWait) {
    size_t seen = 0, from = 0;
    return testkit::waitUntil(
        [&] {
            const std::string& out = rig.hostapdOutput();
            if (out.size() < from) seen = from = 0;  // a new file
            for (size_t at; (at = out.find(what, from)) != std::string::npos; from = at + 1) ++seen;
            // A match that the next output may complete begins past here.
            if (out.size() >= what.size()) from = std::max(from, out.size() - what.size() + 1);
            return seen >= n;
        },
        timeout);
}

}  // namespace wlauthd::test
