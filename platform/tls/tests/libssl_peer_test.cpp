// PAC resumption between the engine and Debian's libssl in the same process,
// both roles.  libssl lacks RC4, so both sides run with the test-only
// AES128-SHA switch; libssl takes the PAC-Opaque as a session ticket and is
// given the PAC's master secret through its session-secret callback, as
// EAP-FAST peers built on it do.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

#include "tls_test_util.h"
#include "wltls.h"

namespace {

using tlstest::unhex;

// The same 32-byte PAC key on both sides. The T-PRF below turns it into the master secret.
const wltls::Bytes kPacKey =
    unhex("0B97390F37517809811EFD9C6E65942B632CE953893808BA360B037CD185E414");
// Sent by the client as the PAC-Opaque. The libssl server receives it through takeTicket.
const wltls::Bytes kPacOpaque = unhex("0002001C00112233445566778899AABBCCDDEEFF0011223344556677");

// The PAC's master secret from libssl's randoms.
int pacSecret(::SSL* s, void* secret, int* secretLen, STACK_OF(SSL_CIPHER) * peerCiphers,
              const ::SSL_CIPHER** cipher, void*) {
    // 64 bytes of seed: the server random first, then the client random.
    uint8_t seed[64];
    ::SSL_get_server_random(s, seed, 32);
    ::SSL_get_client_random(s, seed + 32, 32);
    // Derives the 48-byte master secret with the T-PRF from the PAC key. A nonzero result returns
    // 0 to libssl, which fails the handshake.
    if (wltls::tls_fast_tprf(kPacKey.data(), kPacKey.size(), "PAC to master secret label hash",
                             seed, sizeof seed, static_cast<uint8_t*>(secret), 48) != 0)
        return 0;
    *secretLen = 48;
    // A server without a certificate must name the suite itself.
    if (peerCiphers != nullptr) {
        // 0x00 0x2F is the TLS suite id for AES128-SHA.
        const unsigned char id[2] = {0x00, 0x2F};
        *cipher = ::SSL_CIPHER_find(s, id);
    }
    return 1;
}

// Cleared by the test that checks it, before the handshake starts.
std::string seenOpaque;
int takeTicket(::SSL*, const unsigned char* data, int len, void*) {
    // Keeps a copy of the ticket extension bytes, of any length, for comparison after the
    // handshake.
    seenOpaque.assign(reinterpret_cast<const char*>(data), size_t(len));
    return 1;
}

struct LibsslSide {
    ::SSL_CTX* ctx;
    ::SSL* ssl;
    ::BIO* in = ::BIO_new(::BIO_s_mem());
    ::BIO* out = ::BIO_new(::BIO_s_mem());

    // Pins libssl to TLS 1.0 and AES128-SHA, the suite the engine's switch enables. The server
    // also turns off issuing tickets. The client sends kPacOpaque as its session-ticket extension.
    explicit LibsslSide(bool server) {
        ctx = ::SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        ::SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        ::SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
        ::SSL_CTX_set_cipher_list(ctx, "AES128-SHA:@SECLEVEL=0");
        // The engine refuses renegotiation and does not announce it.
        ::SSL_CTX_set_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT | (server ? SSL_OP_NO_TICKET : 0));
        ssl = ::SSL_new(ctx);
        ::SSL_set_bio(ssl, in, out);
        ::SSL_set_session_secret_cb(ssl, pacSecret, nullptr);
        if (server) {
            ::SSL_set_session_ticket_ext_cb(ssl, takeTicket, nullptr);
            ::SSL_set_accept_state(ssl);
        } else {
            ::SSL_set_session_ticket_ext(ssl, const_cast<uint8_t*>(kPacOpaque.data()),
                                         int(kPacOpaque.size()));
            ::SSL_set_connect_state(ssl);
        }
    }
    ~LibsslSide() {
        ::SSL_free(ssl);
        ::SSL_CTX_free(ctx);
    }
};

struct EngineSide {
    wltls::SSL_CTX* ctx;
    wltls::SSL* ssl;

    explicit EngineSide(bool server) {
        ctx = wltls::SSL_CTX_new(server ? wltls::TLSv1_server_method()
                                        : wltls::TLSv1_client_method());
        // Lets the engine use AES128-SHA for EAP-FAST, since libssl has no RC4.
        wltls::SSL_CTX_set_fast_aes128_sha(ctx, 1);
        ssl = wltls::SSL_new(ctx);
        wltls::SSL_set_bio(ssl, wltls::BIO_new(wltls::BIO_s_mem()),
                           wltls::BIO_new(wltls::BIO_s_mem()));
        wltls::SSL_set_eap_fast_mode(ssl, 1);
        if (server) {
            // The engine server gets the PAC key only once a PAC-Opaque arrives.
            wltls::SSL_set_pac_opaque_callback(ssl, [](wltls::SSL* s, const uint8_t*, size_t) {
                wltls::SSL_set_pac_key(s, kPacKey.data(), kPacKey.size());
            });
        } else {
            wltls::SSL_set_pac_key(ssl, kPacKey.data(), kPacKey.size());
            wltls::SSL_set_pac_opaque(ssl, kPacOpaque.data(), kPacOpaque.size());
        }
    }
    ~EngineSide() {
        wltls::SSL_free(ssl);
        wltls::SSL_CTX_free(ctx);
    }
};

// Moves what each side wrote to the other until both are done.
bool run(EngineSide& e, LibsslSide& l) {
    // 1 means a side's handshake is done. At most 8 rounds run, so a stalled exchange ends as a
    // failure.
    int engine = 0, libssl = 0;
    for (int round = 0; round < 8 && !(engine == 1 && libssl == 1); ++round) {
        // Each round the engine steps first, its output goes to libssl, libssl steps, and libssl's
        // output is returned to the engine.
        engine = wltls::SSL_do_handshake(e.ssl);
        wltls::Bytes bytes = tlstest::Pair::take(e.ssl);
        ::BIO_write(l.in, bytes.data(), int(bytes.size()));
        libssl = ::SSL_do_handshake(l.ssl);
        char buf[8192];
        int n;
        while ((n = ::BIO_read(l.out, buf, sizeof buf)) > 0) wltls::BIO_write(e.ssl->rbio, buf, n);
        // Only a hard error stops early. Want-read on either side just leads to another round.
        if (engine < 0 && wltls::SSL_get_error(e.ssl, engine) == wltls::kErrorSsl) return false;
        if (libssl < 0 && ::SSL_get_error(l.ssl, libssl) == SSL_ERROR_SSL) {
            ERR_print_errors_fp(stderr);
            return false;
        }
    }
    // Both sides must have finished within the round limit.
    return engine == 1 && libssl == 1;
}

void exchange(EngineSide& e, LibsslSide& l) {
    // Each direction carries exactly one record, which is moved across and read back in full.
    ASSERT_EQ(::SSL_write(l.ssl, "from libssl", 11), 11);
    char buf[64];
    int n;
    while ((n = ::BIO_read(l.out, buf, sizeof buf)) > 0) wltls::BIO_write(e.ssl->rbio, buf, n);
    ASSERT_EQ(wltls::SSL_read(e.ssl, buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), "from libssl");
    ASSERT_EQ(wltls::SSL_write(e.ssl, "from the engine", 15), 15);
    wltls::Bytes bytes = tlstest::Pair::take(e.ssl);
    ::BIO_write(l.in, bytes.data(), int(bytes.size()));
    ASSERT_EQ(::SSL_read(l.ssl, buf, sizeof buf), 15);
    EXPECT_EQ(std::string(buf, 15), "from the engine");
}

TEST(LibsslPeer, EngineClientResumesWithLibsslServer) {
    EngineSide e(false);
    LibsslSide l(true);
    seenOpaque.clear();
    ASSERT_TRUE(run(e, l));
    // The libssl server must have received the PAC-Opaque unchanged as its ticket, and it reports
    // the session as resumed.
    EXPECT_EQ(seenOpaque, std::string(kPacOpaque.begin(), kPacOpaque.end()));
    EXPECT_TRUE(::SSL_session_reused(l.ssl));
    EXPECT_STREQ(wltls::SSL_CIPHER_get_name(wltls::SSL_get_current_cipher(e.ssl)), "AES128-SHA");
    exchange(e, l);
}

TEST(LibsslPeer, LibsslClientResumesWithEngineServer) {
    EngineSide e(true);
    LibsslSide l(false);
    ASSERT_TRUE(run(e, l));
    // libssl as the client also reports resumption, under the suite set by pacSecret.
    EXPECT_TRUE(::SSL_session_reused(l.ssl));
    EXPECT_STREQ(::SSL_get_cipher_name(l.ssl), "AES128-SHA");
    exchange(e, l);
}

}  // namespace
