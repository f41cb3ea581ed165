// EAP-TLS against Debian's hostapd: wlauthd, configured by datagrams with
// EAP type 13 and a client certificate named by its file, finds the
// certificate in the toolkit stand-in's store ("my/" in its working
// directory), opens its key with the password of callback 22, and gets
// EAP-Success from hostapd, which checks the chain against its ca_cert.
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
    // Certificate flag 0 (the server's certificate is taken), the file name.
    o.configure = [](TI_HANDLE h) {
        TI_SetEAPType(h, 13);
        static const char kName[] = "client.cer";
        EXPECT_TRUE(sendCertificateDatagram(h, SUPP_CFG_CERT_FILE, 0,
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
}

}  // namespace
}  // namespace wlauthd::test
