// The whole handset on leap.scenario, with the saved settings beside it: its
// access point's hostapd relays 802.1X to Debian's FreeRADIUS on the network
// side; the handset's profile joins "corp-leap" by LEAP as FreeRADIUS's
// sample user, FreeRADIUS accepts its response, the access point opens its
// port on the supplicant's report of success, and the handset takes its
// lease from dnsmasq.
#include "handset_rig.h"

namespace {

TEST(LeapNetwork, JoinsThroughHostapdAndFreeRadiusAndTakesALease) {
    ASSERT_TRUE(testkit::inSandbox());
    rig::Handset handset("leap");
    EXPECT_TRUE(testkit::waitForLogContaining("serves LEAP", rig::kStep));
    EXPECT_TRUE(
        testkit::waitForLogContaining("wlansim: LEAP's authenticator opened the port", rig::kStep));
    handset.expectNetworkUp();
    const std::string radius = testkit::readFile("/var/log/freeradius.log");
    EXPECT_NE(std::string::npos, radius.find("Login OK: [bob]")) << radius;
    // The password shows in no log.
    std::string logs = radius + testkit::readFile("/var/log/hostapd.log");
    for (const std::string& line : testkit::logLines()) logs += line + "\n";
    EXPECT_EQ(std::string::npos, logs.find("hunter2"));
    EXPECT_EQ(0, handset.linkmgr.stop());
}

}  // namespace
