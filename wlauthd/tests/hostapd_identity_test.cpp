// wlauthd meets Debian's hostapd through the WLAN simulator: it joins,
// says who it is ("anonymous" for EAP-FAST) and hostapd starts EAP-FAST,
// naming its authority.
#include "hostapd_rig.h"

namespace wlauthd::test {
namespace {

TEST(Hostapd, AnswersTheIdentityRequestAndHostapdStartsEapFast) {
    HostapdRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-PROPOSED-METHOD vendor=0 method=43"))
        << rig.hostapdOutput();
    const std::string own = rig.ownAddress();
    EXPECT_NE(std::string::npos, rig.hostapdOutput().find("CTRL-EVENT-EAP-STARTED " + own));

    // source destination EAPOL type, EAP code, type, identity, A-ID; the
    // first four frames (EAP-FAST goes on from the Start).
    const std::string ap = kBssid;
    std::vector<std::string> frames =
        rig.decode({"eth.src", "eth.dst", "eapol.type", "eap.code", "eap.type", "eap.identity",
                    "eap.fast.authority_id_data"});
    frames.resize(std::min<size_t>(frames.size(), 4));
    EXPECT_EQ((std::vector<std::string>{
                  own + " " + ap + " 1 - - - -",
                  ap + " " + own + " 0 1 1 - -",
                  own + " " + ap + " 0 2 1 anonymous -",
                  ap + " " + own + " 0 1 43 - " + kAuthorityId,
              }),
              frames)
        << rig.wlauthdOutput();
}

}  // namespace
}  // namespace wlauthd::test
