// EAP-TLS against Debian's hostapd: wlauthd, configured by datagrams with
// EAP type 13 and a client certificate named by its file, finds the
// certificate in the toolkit stand-in's store ("my/" in its working
// directory), opens its key with the password of callback 22, and gets
// EAP-Success from hostapd, which checks the chain against its ca_cert.
#include <sys/stat.h>
#include <unistd.h>

#include "hostapd_rig.h"
#include "tiwlan/supp_config.h"

namespace wlauthd::test {
namespace {

TEST(HostapdEapTls, ClientCertificateFromTheStoreEndsInEapSuccess) {
    mkdir(kDir, 0700);
    ASSERT_TRUE(makeClientCertificate(kUser));
    // wlauthd and the stand-in read "my/" in the working directory.
    ASSERT_EQ(0, chdir(kDir));
    HostapdOptions o;
    o.debug = 1;
    o.config = std::string("ca_cert=") + kDir + "/clientca.pem\n";
    o.users = std::string("\"") + kUser + "\" TLS\n";
    // The certificate flag, then the file name.  Flag 0: wlauthd takes the
    // server's certificate (callback 14 answers 0); flag 1: the toolkit's
    // own check decides, against the trust anchors in "root/".
    static uint8_t flag = 0;
    o.configure = [](TI_HANDLE h) {
        TI_SetEAPType(h, 13);
        static const char kName[] = "client.cer";
        EXPECT_TRUE(sendCertificateDatagram(h, SUPP_CFG_CERT_FILE, flag,
                                            std::vector<uint8_t>(kName, kName + sizeof kName)));
    };
    HostapdRig rig(o);
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-SUCCESS"))
        << rig.hostapdOutput() << rig.wlauthdOutput();
    EXPECT_TRUE(rig.waitForHostapd("IEEE 802.1X: authorizing port"));
    EXPECT_TRUE(rig.waitForWlauthd("GetMyCertificate: File hash: "));
    // On the wire: EAP-TLS (13), the handset's Certificate (11) and
    // CertificateVerify (15) in the clear, and EAP-Success last.
    const std::vector<std::string> eap = rig.decode({"eap.code", "eap.type"}, "eap");
    ASSERT_FALSE(eap.empty());
    EXPECT_EQ(eap.back(), "3 -");
    EXPECT_NE(std::find(eap.begin(), eap.end(), "2 13"), eap.end());
    const std::vector<std::string> own =
        rig.decode({"tls.handshake.type"}, "tls.handshake.type == 15");
    EXPECT_EQ(own.size(), 1u);
    // The password never reaches the output.
    EXPECT_EQ(rig.wlauthdOutput().find(kPassword), std::string::npos);

    // Flag 1 with hostapd's certificate among the trust anchors: taken.
    flag = 1;
    mkdir("root", 0700);
    ASSERT_EQ(0, link("server.pem", "root/server.pem"));
    ASSERT_TRUE(rig.join());
    ASSERT_TRUE(waitForCount(rig, "CTRL-EVENT-EAP-SUCCESS", 2)) << rig.hostapdOutput();
    // Without it: refused with an alert, and hostapd fails the station.
    ASSERT_EQ(0, unlink("root/server.pem"));
    ASSERT_TRUE(rig.join());
    EXPECT_TRUE(rig.waitForHostapd("CTRL-EVENT-EAP-FAILURE")) << rig.hostapdOutput();
    EXPECT_EQ((std::vector<std::string>{"48"}),
              rig.decode({"tls.alert_message.desc"}, "tls.alert_message"));
}

}  // namespace
}  // namespace wlauthd::test
