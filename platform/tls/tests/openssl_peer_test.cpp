// The engine against the openssl command's TLS 1.0 peers over loopback:
// anonymous provisioning as client against `openssl s_server` and as server
// for `openssl s_client`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openssl_peer.h"

namespace wltls {
namespace {

std::string dhParams(const std::string& group) {
    const std::string file = "/tmp/" + group + ".pem";
    const std::string cmd = "openssl genpkey -genparam -algorithm DH -pkeyopt group:" + group +
                            " -out " + file + " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return file;
}

TEST(OpensslPeer, EngineClientProvisionsAgainstSServer) {
    struct Case {
        const char* group;
        int alert;  // the engine's, -1 none
    } cases[] = {
        {"modp_2048", -1}, {"ffdhe2048", 71},  // a 2048-bit prime, but not the published MODP one
    };
    uint16_t port = 4433;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        OpensslPeer server({"openssl", "s_server", "-tls1", "-nocert", "-cipher",
                            "ADH-AES128-SHA:@SECLEVEL=0", "-dhparam", dhParams(c.group), "-accept",
                            "127.0.0.1:" + std::to_string(port), "-naccept", "1"},
                           "/tmp/s_server.out");
        const int fd = connectTo(port++);
        ASSERT_GE(fd, 0);
        SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
        Link link{fd, SSL_new(ctx)};
        SSL_set_bio(link.s, link.rbio, link.wbio);
        SSL_set_eap_fast_mode(link.s, 1);
        const bool done = link.handshake();
        EXPECT_EQ(SSL_get_alert_sent(link.s), c.alert);
        if (c.alert < 0) {
            ASSERT_TRUE(done) << server.output();
            EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(link.s)), "ADH-AES128-SHA");
            link.writeText("ping from the handset\n");
            EXPECT_TRUE(server.outputHas("ping from the handset")) << server.output();
            server.send("pong from s_server\n");
            EXPECT_EQ(link.readText(19), "pong from s_server\n");
        } else {
            EXPECT_FALSE(done);
            EXPECT_TRUE(server.outputHas("insufficient security")) << server.output();
        }
        SSL_free(link.s);
        SSL_CTX_free(ctx);
        close(fd);
    }
}

TEST(OpensslPeer, SClientProvisionsAgainstTheEngineServer) {
    uint16_t port = 0;
    const int listener = listenOnLoopback(&port);
    ASSERT_GE(listener, 0);

    // s_client sends an empty session ticket extension (type 35): it carries
    // no PAC-Opaque, so the server provisions.  It also wants the peer to
    // know secure renegotiation, which the engine (refusing renegotiation)
    // does not announce.
    OpensslPeer client({"openssl", "s_client", "-tls1", "-cipher", "ADH-AES128-SHA:@SECLEVEL=0",
                        "-legacy_server_connect", "-connect", "127.0.0.1:" + std::to_string(port)},
                       "/tmp/s_client.out");
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const int fd = accept(listener, nullptr, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLSv1_server_method());
    Link link{fd, SSL_new(ctx)};
    SSL_set_bio(link.s, link.rbio, link.wbio);
    SSL_set_eap_fast_mode(link.s, 1);
    ASSERT_TRUE(link.handshake()) << client.output();
    EXPECT_TRUE(client.outputHas("Cipher is ADH-AES128-SHA")) << client.output();
    client.send("ping from s_client\n");
    EXPECT_EQ(link.readText(19), "ping from s_client\n");
    link.writeText("pong from the handset\n");
    EXPECT_TRUE(client.outputHas("pong from the handset")) << client.output();
    SSL_free(link.s);
    SSL_CTX_free(ctx);
    close(fd);
    close(listener);
}

}  // namespace
}  // namespace wltls
