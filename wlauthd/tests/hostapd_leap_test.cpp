// LEAP through Debian's hostapd relaying to FreeRADIUS: wlauthd, given a
// LEAP profile, gets EAP-Success and an authorized port with the right
// password and EAP-Failure with a wrong one, and tshark reads LEAP's fields
// on the wire.
#include "hostapd_rig.h"

namespace wlauthd::test {
namespace {

TEST(HostapdLeap, TheRightPasswordSucceedsAWrongOneFails) {
    struct Case {
        const char* password;
        const char* hostapdSays;
        const char* radiusSays;
        std::vector<std::string> onTheWire;  // source, code, type, count, name
    } cases[] = {
        {kPassword,
         "CTRL-EVENT-EAP-SUCCESS",
         "Login OK: [bob]",
         // The peer's own challenge follows the EAP-Success; hostapd relays
         // only responses, so no answer comes.
         {"ap 1 17 8 bob", "own 2 17 24 bob", "ap 3 - - -", "own 1 17 8 bob"}},
        {"hunter3",
         "CTRL-EVENT-EAP-FAILURE",
         "Login incorrect",
         {"ap 1 17 8 bob", "own 2 17 24 bob", "ap 4 - - -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        HostapdOptions o;
        o.debug = 1;
        o.radius = true;
        o.securityMode = 3;
        o.password = c.password;
        HostapdRig rig(o);
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(rig.waitForHostapd(c.hostapdSays))
            << rig.hostapdOutput() << rig.radiusOutput() << rig.wlauthdOutput();
        EXPECT_TRUE(testkit::waitUntil(
            [&] { return rig.radiusOutput().find(c.radiusSays) != std::string::npos; }, kAuthWait))
            << rig.radiusOutput();
        if (c.password == kPassword) {
            EXPECT_TRUE(rig.waitForHostapd("IEEE 802.1X: authorizing port"));
            // The station's LEAP challenge to the authenticator leaves last.
            ASSERT_TRUE(testkit::waitUntil(
                [&] {
                    return rig.decode({"eap.code"}, "eap.code == 1 && eap.leap.ap_challenge")
                               .size() == 1;
                },
                kAuthWait));
        }
        const std::string own = HostapdRig::ownAddress();
        std::vector<std::string> wire;
        for (std::string line :
             rig.decode({"eth.src", "eap.code", "eap.type", "eap.leap.count", "eap.leap.name"},
                        "eap.code != 2 || eap.type == 17")) {
            const size_t blank = line.find(' ');
            const std::string source = line.substr(0, blank);
            wire.push_back((source == own      ? "own"
                            : source == kBssid ? "ap"
                                               : source) +
                           line.substr(blank));
        }
        // The identity exchange comes first.
        ASSERT_GE(wire.size(), 1u);
        EXPECT_EQ("ap 1 1 - -", wire.front());
        EXPECT_EQ(c.onTheWire, std::vector<std::string>(wire.begin() + 1, wire.end()));
        // The password shows in no output.
        for (const std::string& out : {rig.wlauthdOutput(), rig.hostapdOutput()})
            EXPECT_EQ(std::string::npos, out.find(c.password));
    }
}

}  // namespace
}  // namespace wlauthd::test
