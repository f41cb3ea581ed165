// The whole handset on fhkm.scenario, with the saved settings beside it:
// the installed linkmgr, wlauthd and ipmand among the stand-ins, Debian's
// dnsmasq on the network side.  The profile joins "office" by a 4-way
// handshake with FHKM chosen (the key request key the authenticator's),
// takes its lease and brings the network up; when the first access point
// fades the driver roams by FHKM: the second access point answers the
// handset's request in its reassociation response, the keys the handset
// installs from it are the authenticator's, no 4-way handshake runs there
// and the link is not lost; a group rekey then runs under those keys.
#include <regex>
#include <string>

#include "handset_rig.h"

namespace {

using rig::kStep;

TEST(FhkmNetwork, JoinsThenRoamsWithoutA4WayHandshake) {
    ASSERT_TRUE(testkit::inSandbox());
    rig::Handset handset("fhkm");

    const std::regex authorised(R"(wlansim: (OFFICE\d) authorised the station)");
    std::string first;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            for (const std::string& l : testkit::logLines()) {
                std::smatch m;
                if (std::regex_search(l, m, authorised)) first = m[1];
            }
            return !first.empty();
        },
        kStep));
    const std::string second = first == "OFFICE1" ? "OFFICE2" : "OFFICE1";
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + first + ": the station's FHKM key request key is the authenticator's",
        kStep));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + first + ": the station's pairwise key is the authenticator's", kStep));
    handset.expectNetworkUp();

    const int disassociations = testkit::countLogContaining("linkmgr: Disassociated Event");
    EXPECT_EQ("", tiwlan::simulatorScript("rssi " + second + " -50"));
    EXPECT_EQ("", tiwlan::simulatorScript("rssi " + first + " -88"));
    EXPECT_TRUE(testkit::waitForLogContaining("wlansim: FHKM start for " + second, kStep));
    EXPECT_TRUE(testkit::waitForLogContaining("roaming from " + first + " to " + second, kStep));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + second + " answers the FHKM reassociation request (RN 2)", kStep));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + second + ": the station's pairwise key is the authenticator's", kStep));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + second + ": fast handoff done, the station is authorised", kStep));
    EXPECT_TRUE(testkit::waitForLogContaining("5 linkmgr: Roaming completed", kStep));

    // A rekey on the second access point: its group key handshake runs
    // under the keys of the FHKM response, once the group key the response
    // carried is in.
    EXPECT_TRUE(
        testkit::waitForLogContaining("wlansim: " + second + ": the station's group key", kStep));
    EXPECT_EQ("", tiwlan::simulatorScript("rekey " + second));
    EXPECT_TRUE(testkit::waitForLogContaining(
        "wlansim: " + second + " takes group key handshake message 2/2", kStep));

    EXPECT_EQ(0, testkit::countLogContaining(second + " sends 4-way handshake message 1/4"));
    EXPECT_EQ(0, testkit::countLogContaining("differs from the authenticator's"));
    EXPECT_EQ(0, testkit::countLogContaining("refuses the FHKM request"));
    EXPECT_EQ(disassociations, testkit::countLogContaining("linkmgr: Disassociated Event"));
    EXPECT_EQ(0, handset.linkmgr.stop());
}

}  // namespace
