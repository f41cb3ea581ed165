// EAP-FAST against Debian's hostapd: anonymous provisioning leaves a PAC in
// /voice/eap-fast-pacs and ends in EAP-Failure; the next join resumes with
// the PAC and ends in EAP-Success, also for a wlauthd started afresh.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostapd_rig.h"

namespace wlauthd::test {
namespace {

constexpr const char* kPacs = "/voice/eap-fast-pacs";

// hostapd's libssl has no RC4: the stand-in's resumption offer names
// AES128-SHA too.
HostapdOptions fastOptions() {
    setenv("ODSTK_TEST_FAST_AES128_SHA", "1", 1);
    unlink(kPacs);
    HostapdOptions o;
    o.debug = 1;
    return o;
}

TEST(HostapdFast, ProvisionsAPacAndResumesWithIt) {
    HostapdRig rig(fastOptions());
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-FAILURE")) << rig.hostapdOutput();
    struct stat st {};
    EXPECT_EQ(0, stat(kPacs, &st));
    EXPECT_GT(st.st_size, 0);
    const std::string provisioning = rig.hostapdOutput();
    EXPECT_NE(std::string::npos, provisioning.find("EAP-FAST: Anonymous provisioning"));
    EXPECT_NE(std::string::npos, provisioning.find("EAP-FAST: Valid Crypto-Binding TLV received"));
    EXPECT_NE(std::string::npos,
              provisioning.find("PAC-Acknowledgement received - PAC provisioning succeeded"));

    // hostapd ignores the station's EAPOL-Start until it has forgotten it, 5 s
    // after the failure (the stand-in would repeat it after 802.1X's start
    // period, 30 s).
    ASSERT_TRUE(rig.waitForHostapd("EAP: Server state machine removed"));
    ASSERT_TRUE(rig.join());
    ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-SUCCESS")) << rig.hostapdOutput();
    EXPECT_TRUE(rig.waitForHostapd("IEEE 802.1X: authorizing port"));

    // tshark on the access point's side: the provisioning ServerHello picks
    // ADH-AES128-SHA, the resumption's AES128-SHA after a ClientHello with
    // the PAC-Opaque in extension 35; the authority's id in the Starts.
    EXPECT_EQ((std::vector<std::string>{"0x0034", "0x002f"}),
              rig.decode({"tls.handshake.ciphersuite"}, "tls.handshake.type == 2"));
    EXPECT_EQ((std::vector<std::string>{"35"}),
              rig.decode({"tls.handshake.extension.type"}, "tls.handshake.extension.type == 35"));
    EXPECT_EQ((std::vector<std::string>{kAuthorityId, kAuthorityId}),
              rig.decode({"eap.fast.authority_id_data"}, "eap.fast.authority_id_data"));
    EXPECT_EQ((std::vector<std::string>{"3"}), rig.decode({"eap.code"}, "eap.code == 3"));

    // From the file alone.
    ASSERT_TRUE(rig.restartWlauthd());
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return occurrences(rig.hostapdOutput(), "CTRL-EVENT-EAP-SUCCESS") == 2; }, kAuthWait))
        << rig.hostapdOutput();
}

// Without the test-only switch the resumption offers RC4-SHA alone, which
// hostapd's libssl lacks: it fails the handshake (handshake_failure).
TEST(HostapdFast, HostapdRefusesTheRc4OnlyResumption) {
    HostapdOptions options = fastOptions();
    unsetenv("ODSTK_TEST_FAST_AES128_SHA");
    HostapdRig rig(options);
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.waitForHostapd("EAP: Server state machine removed")) << rig.hostapdOutput();
    ASSERT_TRUE(rig.join());
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return occurrences(rig.hostapdOutput(), "CTRL-EVENT-EAP-FAILURE") == 2; }, kAuthWait))
        << rig.hostapdOutput();
    EXPECT_EQ((std::vector<std::string>{"0x0005"}),
              rig.decode({"tls.handshake.ciphersuite"},
                         "tls.handshake.type == 1 && tls.handshake.extension.type == 35"));
    // hostapd ends the method with EAP-Failure without sending its alert.
    const std::string out = rig.hostapdOutput();
    EXPECT_NE(std::string::npos, out.find("local TLS alert: handshake failure")) << out;
    EXPECT_NE(std::string::npos, out.find("no shared cipher")) << out;
}

// A server prime that is not one of the published groups: the handset ends
// the handshake with insufficient_security.
TEST(HostapdFast, ARandomPrimeEndsTheHandshakeWithAlert71) {
    HostapdOptions options = fastOptions();
    const std::string dh = std::string(kDir) + "/random-dh.pem";
    mkdir(kDir, 0700);
    ASSERT_EQ("", testkit::commandOutput("openssl dhparam -dsaparam -out " + dh +
                                         " 2048 2>&1 >/dev/null | grep -i error"));
    options.config = "dh_file=" + dh + "\n";
    HostapdRig rig(options);
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-FAILURE")) << rig.hostapdOutput();
    EXPECT_EQ((std::vector<std::string>{rig.ownAddress() + " 71"}),
              rig.decode({"eth.src", "tls.alert_message.desc"}, "tls.alert_message"));
}

}  // namespace
}  // namespace wlauthd::test
