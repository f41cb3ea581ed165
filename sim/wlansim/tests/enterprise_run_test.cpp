// The whole handset on enterprise.scenario, with the saved settings beside
// it: its access point's authenticator is Debian's hostapd on the network
// side; the handset's profile joins "corp" by EAP-FAST as hostapd's sample
// user (the first join provisions a PAC and is refused, as anonymous
// provisioning is; a later one resumes with it), the access point opens
// its port on the supplicant's report of success, and the handset takes
// its lease from dnsmasq.
#include <stdlib.h>

#include "handset_rig.h"

namespace {

TEST(EnterpriseNetwork, JoinsThroughHostapdAndTakesALease) {
    ASSERT_TRUE(testkit::inSandbox());
    // hostapd has no RC4 suite, the only one the toolkit stand-in's EAP-FAST
    // resumption offers: against it the stand-in offers AES128-SHA too (as
    // ./run-handset has it for this scenario).
    setenv("ODSTK_TEST_FAST_AES128_SHA", "1", 1);
    rig::Handset handset("enterprise");
    EXPECT_TRUE(
        testkit::waitForLogContaining("wlansim: ENT's authenticator opened the port", rig::kStep));
    handset.expectNetworkUp();
    EXPECT_EQ(0, handset.linkmgr.stop());
}

}  // namespace
