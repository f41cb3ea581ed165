// PEAPv0 against Debian's hostapd: wlauthd, configured for PEAP by
// datagrams, runs MS-CHAPv2 or GTC inside the tunnel (hostapd's user file
// decides which) and gets EAP-Success.
#include "hostapd_rig.h"

namespace wlauthd::test {
namespace {

TEST(HostapdPeap, InnerMsChapV2OrGtcEndsInEapSuccess) {
    // hostapd takes the first line of a name: the rig's user has MS-CHAPv2
    // first, another user GTC alone.
    struct Case {
        const char* user;
        const char* inner;
        const char* hostapdSays;
    } cases[] = {
        {kUser, "MSCHAPV2",
         "EAP-MSCHAPV2: Received Success Response - authentication completed successfully"},
        {"carol", "GTC", "EAP-GTC: Done - Success"},
    };
    for (const Case& c : cases) {
        HostapdOptions o;
        o.debug = 1;
        o.users = std::string("\"") + c.user + "\" PEAP\n\"" + c.user + "\" " + c.inner + " \"" +
                  kPassword + "\" [2]\n";
        const std::string user = c.user;
        o.configure = [user](TI_HANDLE h) {
            TI_SetEAPType(h, 25);
            TI_SetCredentials(h, user.c_str(), kPassword);
        };
        HostapdRig rig(o);
        ASSERT_TRUE(rig.start()) << c.inner;
        ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-SUCCESS"))
            << c.inner << rig.hostapdOutput() << rig.wlauthdOutput();
        EXPECT_TRUE(rig.waitForHostapd("IEEE 802.1X: authorizing port")) << c.inner;
        EXPECT_TRUE(rig.waitForHostapd(c.hostapdSays)) << c.inner << rig.hostapdOutput();
        // On the wire: PEAP (25) in both directions, the TLS 1.0 records,
        // and EAP-Success last.
        const std::vector<std::string> eap = rig.decode({"eap.code", "eap.type"}, "eap");
        ASSERT_FALSE(eap.empty());
        EXPECT_EQ(eap.back(), "3 -") << c.inner;
        EXPECT_NE(std::find(eap.begin(), eap.end(), "1 25"), eap.end()) << c.inner;
        EXPECT_NE(std::find(eap.begin(), eap.end(), "2 25"), eap.end()) << c.inner;
        EXPECT_EQ((std::vector<std::string>{"0x0301"}),
                  rig.decode({"tls.handshake.version"}, "tls.handshake.type == 2"))
            << c.inner;
    }
}

}  // namespace
}  // namespace wlauthd::test
