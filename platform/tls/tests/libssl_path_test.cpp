// The facade's libssl path: where a connection runs, the certificate hooks,
// the handshake record and private keys held outside the library, between two
// facade connections and against the openssl command's s_server and
// s_client.  The certificates are made here with `openssl req` and `x509`.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "extkey.h"
#include "openssl_peer.h"
#include "test_pki.h"
#include "tls_test_util.h"

namespace wltls {
namespace {

using tlstest::Pair;

// Fixture for the libssl-path tests. The certificates are created once for the whole suite, not
// once per test.
class LibsslPath : public ::testing::Test {
  protected:
    // Runs once before the first test in the suite. Every test can then load the "rsa", "dsa" and
    // "ec" leaves and the CA from kPkiDir without making them again.
    static void SetUpTestSuite() { makeCertificates(); }
};

// ---- the private-key callbacks: the key file does what a token would ----

struct KeyCalls {
    // The real private key that runKey signs or decrypts with. The test that sets it owns it and
    // frees it with EVP_PKEY_free at its end.
    EVP_PKEY* key = nullptr;
    // Each algorithm the callback was asked for, in call order. Tests compare the whole vector, so
    // an extra or missing call fails the case.
    std::vector<int> algorithms;
    // When set, runKey refuses every request without touching the key. The algorithm is still
    // appended first, so a refused call is still counted.
    bool fail = false;
    // What the long form was given.
    SSL* connection = nullptr;
    // The long form fills digest and messages. The short form fills only messages, and only when
    // its input runs past the digest length.
    Bytes digest, messages;
    // The key pointer the long form was handed. runKeyCase compares it with key using EVP_PKEY_eq.
    const EVP_PKEY* keyParameter = nullptr;
};
// Shared by both callback forms because the long form gets no user argument. Every test resets it
// with KeyCalls{} before installing a callback.
KeyCalls calls;

bool runKey(int algorithm, const uint8_t* in, size_t inLen, uint8_t* out, size_t cap,
            size_t* outLen) {
    calls.algorithms.push_back(algorithm);
    // Refusal is checked after the push_back, so a refusing callback still shows kKeyRsaDecrypt in
    // algorithms, as PremasterFailuresWaitForFinished expects.
    return !calls.fail && keyOperation(calls.key, algorithm, in, inLen, out, cap, outLen);
}

int shortForm(int algorithm, const uint8_t* in, size_t inLen, uint8_t* out, size_t cap,
              size_t* outLen, void* arg) {
    // Every install of shortForm passes &calls as its argument, so a different pointer means the
    // facade passed the wrong one.
    EXPECT_EQ(arg, &calls);
    // The short form of a CertificateVerify carries the messages too: the
    // digest is only the first part.
    const size_t digestLen = algorithm == kKeyRsaSign
                                 ? 36
                                 : (algorithm == kKeyDsa || algorithm == kKeyDsaSha1 ? 20 : inLen);
    // The digest length matches digestOf: kKeyRsaSign gets 16 bytes of MD5 plus 20 of SHA-1, so
    // 36; both DSA algorithms get 20 bytes of SHA-1; any other algorithm, such as kKeyRsaDecrypt,
    // takes the whole input. For example, an RSA sign call with inLen 36+500 stores 500 bytes as
    // messages.
    if (inLen > digestLen) calls.messages.assign(in + digestLen, in + inLen);
    // Only the digest part reaches the key. runKey's true becomes 0 and false becomes 1, which is
    // the result convention both callback forms return.
    return runKey(algorithm, in, std::min(inLen, digestLen), out, cap, outLen) ? 0 : 1;
}

// Stores every argument so runKeyCase can check the connection, the key, the digest and the
// messages after the handshake.
int longForm(SSL* ssl, int algorithm, const EVP_PKEY* key, const uint8_t* data, size_t digestLen,
             const uint8_t* messages, size_t messagesLen, uint8_t* out, size_t cap,
             size_t* outLen) {
    calls.connection = ssl;
    calls.keyParameter = key;
    calls.digest.assign(data, data + digestLen);
    // The facade must pass the messages as the bytes directly following the digest in one buffer.
    EXPECT_EQ(messages, data + digestLen);
    calls.messages.assign(messages, messages + messagesLen);
    return runKey(algorithm, data, digestLen, out, cap, outLen) ? 0 : 1;
}

// MD5 and SHA-1 of the messages (RSA), or SHA-1 alone (DSA).
Bytes digestOf(const Bytes& messages, bool rsa) {
    Bytes out;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n;
    // For RSA the MD5 digest goes first and SHA-1 is appended after it, giving 36 bytes. For DSA
    // only the 20-byte SHA-1 is produced.
    if (rsa) {
        EVP_Digest(messages.data(), messages.size(), md, &n, EVP_md5(), nullptr);
        out.assign(md, md + n);
    }
    EVP_Digest(messages.data(), messages.size(), md, &n, EVP_sha1(), nullptr);
    out.insert(out.end(), md, md + n);
    return out;
}

Bytes recorded(SSL* s) {
    BIO* r = SSL_get_handshake_record(s);
    // Bytes before head are skipped and the copy runs from head to the end. A connection with no
    // record gives an empty vector.
    return r ? Bytes(r->data.begin() + ptrdiff_t(r->head), r->data.end()) : Bytes{};
}

// ---- where connections run ----

TEST_F(LibsslPath, CertificateHandshakeRunsInLibsslAndEapFastInTheEngine) {
    Pair p;
    // Only the server gets a certificate. The client presents none, so this is a plain
    // server-authenticated handshake.
    useCertificate(p.sctx, "rsa");
    p.make();
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(p.client->path, Path::kLibssl);
    EXPECT_EQ(p.server->path, Path::kLibssl);
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(p.client)), "ECDHE-RSA-AES256-SHA");
    // The facade reads libssl's session: both sides hold the same secrets.
    uint8_t cm[48], sm[48], cr[32], sr[32];
    // Both sides must report a full 48-byte master secret, read through the facade from libssl's
    // session.
    ASSERT_EQ(SSL_get_master_key(p.client, cm, 48), 48u);
    ASSERT_EQ(SSL_get_master_key(p.server, sm, 48), 48u);
    EXPECT_EQ(Bytes(cm, cm + 48), Bytes(sm, sm + 48));
    // The client random as each side holds it. The two copies must match.
    SSL_get_client_random(p.server, cr, 32);
    SSL_get_client_random(p.client, sr, 32);
    EXPECT_EQ(Bytes(cr, cr + 32), Bytes(sr, sr + 32));
    // Application data both ways, and close_notify.
    ASSERT_EQ(SSL_write(p.client, "ping", 4), 4);
    // take drains the client's output and give feeds it to the server's input. This is how every
    // message in these tests crosses between the pair.
    Pair::give(p.server, Pair::take(p.client));
    char buf[8];
    ASSERT_EQ(SSL_read(p.server, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // With no record waiting, a read returns -1 and reports want-read rather than a hard error.
    EXPECT_EQ(SSL_read(p.server, buf, sizeof buf), -1);
    EXPECT_EQ(SSL_get_error(p.server, -1), kErrorWantRead);
    // The close_notify makes the server's next read return 0 with kErrorZeroReturn.
    SSL_shutdown(p.client);
    Pair::give(p.server, Pair::take(p.client));
    EXPECT_EQ(SSL_read(p.server, buf, sizeof buf), 0);
    EXPECT_EQ(SSL_get_error(p.server, 0), kErrorZeroReturn);

    // The same server context meets an EAP-FAST client with a PAC: the
    // ClientHello goes to the engine.
    Pair f;
    useCertificate(f.sctx, "rsa");
    f.make();
    f.fast();
    SSL_set_eap_fast_mode(f.server, 0);
    // The client gets both a PAC key and a PAC-Opaque. The server gets only the key.
    const Bytes key(32, 7), opaque(20, 9);
    SSL_set_pac_key(f.client, key.data(), key.size());
    SSL_set_pac_opaque(f.client, opaque.data(), opaque.size());
    SSL_set_pac_key(f.server, key.data(), key.size());
    SSL_do_handshake(f.client);
    const Bytes hello = Pair::take(f.client);
    // A ClientHello cut short waits for the rest before choosing.
    Pair::give(f.server, ByteView(hello).first(hello.size() - 1));
    // Every byte of the ClientHello except the last is given to the server.
    EXPECT_EQ(SSL_do_handshake(f.server), -1);
    EXPECT_EQ(SSL_get_error(f.server, -1), kErrorWantRead);
    // While the ClientHello is incomplete, the server has not chosen a path.
    EXPECT_EQ(f.server->path, Path::kUndecided);
    Pair::give(f.server, ByteView(hello).last(1));
    SSL_do_handshake(f.server);
    // Once the last byte arrives, the ClientHello carrying a PAC goes to the engine, and the
    // client reports the engine path as well.
    EXPECT_EQ(f.server->path, Path::kEngine);
    EXPECT_EQ(f.client->path, Path::kEngine);
}

TEST_F(LibsslPath, MasterSecretAndRandomsSetOnALibsslConnection) {
    Pair p;
    const Bytes sr(32, 1), cr(32, 2), master(48, 3);
    // Server random, then client random, then master secret. A successful set returns 1.
    ASSERT_EQ(SSL_set_master_secret_randoms(p.client, sr.data(), cr.data(), master.data()), 1);
    uint8_t out[48];
    ASSERT_EQ(SSL_get_master_key(p.client, out, sizeof out), 48u);
    EXPECT_EQ(Bytes(out, out + 48), master);
    // The same 48 bytes must come back both through SSL_get_master_key and through
    // libsslMasterKey.
    EXPECT_EQ(libsslMasterKey(p.client, out, sizeof out), 48u);
    EXPECT_EQ(Bytes(out, out + 48), master);
}

// ---- certificate checks ----

TEST_F(LibsslPath, VerifyHooksInTheirOrder) {
    struct Case {
        const char* what;
        // 0 means the callback is not installed. -9 means it is installed and returns 0, which
        // keeps "installed and refusing" separate from "absent".
        int app, hook, post;  // results; 0 means not installed (-9: installed, answers 0)
        const char* order;
        bool accepted;
    } cases[] = {
        {"stock check only", 0, 0, 0, "", true},
        {"hook replaces the stock check", 0, 1, 0, "hook", true},
        {"hook refusing", 0, -9, 0, "hook", false},
        {"application callback wins over the hook", 1, 1, 0, "app", true},
        {"post hook sees a positive result and decides", 0, 1, -9, "hook post", false},
        {"post hook after the stock check", 0, 0, 1, "post", true},
        {"no post hook after a refusal", -9, 0, 1, "app", false},
    };
    // static so the capture-less lambdas below, which become plain function pointers, can still
    // append to it.
    static std::string order;
    // Turns -9 into 0, the value an installed callback returns when it refuses.
    auto answer = [](int v) { return v == -9 ? 0 : v; };
    // static so the addresses handed to the callbacks stay valid for the handshake. The address
    // also tells the hook lambda whether it is running as "hook" or "post".
    static int results[3];
    for (const Case& c : cases) {
        order.clear();
        // Every case fills all three slots. Only the callbacks the case installs will read them.
        results[0] = answer(c.app), results[1] = answer(c.hook), results[2] = answer(c.post);
        Pair p;
        useCertificate(p.sctx, "rsa");
        trustCa(p.cctx);
        SSL_CTX_set_verify(p.cctx, 1);
        // The application callback goes on the context before make(). The two hooks below go on
        // the client connection after make().
        if (c.app)
            SSL_CTX_set_cert_verify_callback(
                p.cctx,
                [](X509_STORE_CTX*, void* a) {
                    order += order.empty() ? "app" : " app";
                    return *static_cast<int*>(a);
                },
                &results[0]);
        p.make();
        auto hook = [](X509_STORE_CTX* store, void* a) {
            EXPECT_NE(X509_STORE_CTX_get0_cert(store), nullptr);
            // One lambda serves as both hooks. It tells them apart only by which results slot it
            // was given.
            const bool post = a == &results[2];
            order += std::string(order.empty() ? "" : " ") + (post ? "post" : "hook");
            return *static_cast<int*>(a);
        };
        if (c.hook) SSL_set_verify_hook(p.client, hook, &results[1]);
        if (c.post) SSL_set_post_verify_hook(p.client, hook, &results[2]);
        // Per the table, the application callback replaces the hook. The post hook runs only after
        // a positive result, whether from the hook or the stock check, and its own answer decides
        // the outcome.
        EXPECT_EQ(p.handshake(), c.accepted) << c.what;
        EXPECT_EQ(order, c.order) << c.what;
        if (!c.accepted) {
            // A refused certificate ends the handshake with kErrorSsl.
            EXPECT_EQ(SSL_get_error(p.client, -1), kErrorSsl) << c.what;
        }
    }
}

// ---- private keys outside the library ----

struct KeyCase {
    const char* what;
    // "rsa" or "dsa". runKeyCase also reads leaf[0] to choose the digest form.
    const char* leaf;        // the key's owner: "rsa" or "dsa"
    bool clientCertificate;  // the callback signs the client's CertificateVerify
    bool longForm;
    // A cipher list given to both contexts. The DHE suites make the server sign a
    // ServerKeyExchange; AES128-SHA makes it decrypt an RSA premaster.
    const char* suites;
    // The exact calls expected, in order.
    std::vector<int> algorithms;
};

void runKeyCase(const KeyCase& c) {
    // Clears what any earlier case recorded, including fail and the long-form fields.
    calls = KeyCalls{};
    calls.key = privateKey(c.leaf);
    Pair p;
    SSL_CTX_set_cipher_list(p.cctx, c.suites);
    SSL_CTX_set_cipher_list(p.sctx, c.suites);  // the default list has no DSS suites
    // The side whose key lives only behind the callback.
    SSL_CTX* external = c.clientCertificate ? p.cctx : p.sctx;
    // For a client certificate, the server keeps its own RSA certificate and key, trusts the CA
    // and asks to verify the client.
    if (c.clientCertificate) {
        useCertificate(p.sctx, "rsa");
        trustCa(p.sctx);
        SSL_CTX_set_verify(p.sctx, 3);
    }
    // The certificate is loaded without its private key. As the "held" case in the next test
    // shows, a present key would keep being used instead.
    useCertificate(external, c.leaf, false);
    // The long form takes no argument pointer and writes straight into calls.
    if (c.longForm)
        ASSERT_EQ(SSL_CTX_set_private_key_callback_ex(external, longForm), 1);
    else
        ASSERT_EQ(SSL_CTX_set_private_key_callback(external, shortForm, &calls), 1);
    p.make();
    EXPECT_TRUE(p.handshake()) << c.what;
    // Each case expects exactly one callback call.
    EXPECT_EQ(calls.algorithms, c.algorithms) << c.what;
    if (c.clientCertificate) {
        // The messages handed over are the handshake so far, and the digest
        // is theirs.
        const Bytes rec = recorded(p.client);
        // The messages handed over must be a prefix of the client's handshake record, starting at
        // a ClientHello (type 1) and stopping just before the CertificateVerify (type 15).
        ASSERT_FALSE(calls.messages.empty()) << c.what;
        EXPECT_EQ(Bytes(rec.begin(), rec.begin() + ptrdiff_t(calls.messages.size())),
                  calls.messages)
            << c.what;
        EXPECT_EQ(calls.messages[0], 1) << c.what;            // from the ClientHello
        EXPECT_EQ(rec[calls.messages.size()], 15) << c.what;  // to the CertificateVerify
        if (c.longForm) {
            EXPECT_EQ(calls.connection, p.client);
            // The digest is recomputed from the recorded messages: MD5 plus SHA-1 for an RSA leaf,
            // SHA-1 alone for DSA.
            EXPECT_EQ(calls.digest, digestOf(calls.messages, c.leaf[0] == 'r')) << c.what;
            // The key handed to the long form must match the real key.
            EXPECT_EQ(EVP_PKEY_eq(calls.keyParameter, calls.key), 1) << c.what;
        }
    }
    // Freed after the Pair, whose contexts were only ever handed the certificate.
    EVP_PKEY_free(calls.key);
}

TEST_F(LibsslPath, PrivateKeyCallbackFormsAndAlgorithms) {
    // DSA signs a ServerKeyExchange as kKeyDsaSha1 but a client CertificateVerify as kKeyDsa.
    const KeyCase cases[] = {
        {"RSA ServerKeyExchange", "rsa", false, false, "DHE-RSA-AES128-SHA", {kKeyRsaSign}},
        {"RSA premaster", "rsa", false, false, "AES128-SHA", {kKeyRsaDecrypt}},
        {"DSA ServerKeyExchange", "dsa", false, false, "DHE-DSS-AES128-SHA", {kKeyDsaSha1}},
        {"RSA premaster, long form only", "rsa", false, true, "AES128-SHA", {kKeyRsaDecrypt}},
        {"RSA CertificateVerify, short form", "rsa", true, false, "AES128-SHA", {kKeyRsaSign}},
        {"RSA CertificateVerify, long form", "rsa", true, true, "AES128-SHA", {kKeyRsaSign}},
        {"DSA CertificateVerify, long form", "dsa", true, true, "AES128-SHA", {kKeyDsa}},
    };
    for (const KeyCase& c : cases) runKeyCase(c);
}

TEST_F(LibsslPath, PrivateKeyCallbackInstallsOnlyForAPublicRsaOrDsaKey) {
    int (*cb)(int, const uint8_t*, size_t, uint8_t*, size_t, size_t*,
              void*) = [](int, const uint8_t*, size_t, uint8_t*, size_t, size_t*, void*) {
        // No case here should reach the callback. Any call fails the test.
        ADD_FAILURE() << "callback used";
        return 1;
    };
    // A key that is neither RSA nor DSA: -1, and the context still needs a key.
    Pair ec;
    useCertificate(ec.sctx, "ec", false);
    // An EC certificate makes the install fail with -1 and leaves keyCallback null, so the
    // handshake below has no key at all.
    EXPECT_EQ(SSL_CTX_set_private_key_callback(ec.sctx, cb, nullptr), -1);
    EXPECT_EQ(ec.sctx->keyCallback, nullptr);
    ec.make();
    EXPECT_FALSE(ec.handshake());
    // No certificate: nothing to stand for.
    Pair none;
    // With no certificate on the context, the install is refused.
    EXPECT_EQ(SSL_CTX_set_private_key_callback(none.sctx, cb, nullptr), -1);
    // A private key present: 1, and the library keeps signing with it.
    Pair held;
    useCertificate(held.sctx, "rsa");
    // With the private key present the install returns 1, but the handshake below succeeds without
    // ever calling cb.
    EXPECT_EQ(SSL_CTX_set_private_key_callback(held.sctx, cb, nullptr), 1);
    // A null long-form callback is refused with -1.
    EXPECT_EQ(SSL_CTX_set_private_key_callback_ex(held.sctx, nullptr), -1);
    held.make();
    EXPECT_TRUE(held.handshake());
}

// A premaster the callback cannot give (refusal, or a corrupted
// ClientKeyExchange) becomes random bytes: the server says nothing until the
// client's Finished, which then fails like any wrong key.  With the own-key
// option the server decrypts with its own key despite a failing callback.
TEST_F(LibsslPath, PremasterFailuresWaitForFinished) {
    struct Case {
        const char* what;
        bool refuse;
        bool corrupt;
        bool ownKey;
        bool accepted;
    } cases[] = {
        {"callback refuses", true, false, false, false},
        {"ClientKeyExchange corrupted", false, true, false, false},
        {"own-key option with a refusing callback", true, false, true, true},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh calls with the real RSA key, set to refuse when the case
        // asks.
        calls = KeyCalls{};
        calls.key = privateKey("rsa");
        calls.fail = c.refuse;
        Pair p;
        SSL_CTX_set_cipher_list(p.cctx, "AES128-SHA");
        // The certificate is loaded without a key, so the premaster can only come through the
        // callback unless the case loads the key below.
        useCertificate(p.sctx, "rsa", false);
        ASSERT_EQ(SSL_CTX_set_private_key_callback(p.sctx, shortForm, &calls), 1);
        // Loading the key and setting kOpOwnKeyDecrypt together make the server decrypt itself, so
        // the refusing callback is never asked.
        if (c.ownKey) {
            ASSERT_EQ(SSL_CTX_use_PrivateKey(p.sctx, calls.key), 1);
            SSL_CTX_set_options(p.sctx, kOpOwnKeyDecrypt);
        }
        p.make();
        // The handshake is stepped by hand so the client's final flight can be held back and
        // split.
        SSL_do_handshake(p.client);
        Pair::give(p.server, Pair::take(p.client));
        SSL_do_handshake(p.server);
        Pair::give(p.client, Pair::take(p.server));
        SSL_do_handshake(p.client);
        Bytes flight = Pair::take(p.client);  // ClientKeyExchange, CCS, Finished
        // A 5-byte record header plus the record length stored big-endian in bytes 3 and 4. For
        // example, bytes 0x01 0x06 give 5 + 262 = 267.
        const size_t ckeLen = 5 + (size_t(flight[3]) << 8 | flight[4]);
        // Flips one bit in the last byte of the ClientKeyExchange record.
        if (c.corrupt) flight[ckeLen - 1] ^= 0x01;
        Pair::give(p.server, ByteView(flight).first(ckeLen));
        // After the ClientKeyExchange alone, the server only waits and has written nothing, so no
        // failure shows before the Finished.
        EXPECT_EQ(SSL_do_handshake(p.server), -1) << c.what;
        EXPECT_EQ(SSL_get_error(p.server, -1), kErrorWantRead) << c.what;
        EXPECT_EQ(BIO_ctrl_pending(p.server->wbio), 0u) << c.what;
        // The rest of the flight: the ChangeCipherSpec and the Finished.
        Pair::give(p.server, ByteView(flight).subspan(ckeLen));
        const int r = SSL_do_handshake(p.server);
        EXPECT_EQ(r == 1, c.accepted) << c.what;
        if (!c.accepted) {
            // TLS alert 20 (bad_record_mac), the same alert a wrong key gives.
            EXPECT_EQ(SSL_get_alert_sent(p.server), 20) << c.what;
        }
        // The decrypt callback is asked once, or never when the own-key option is set.
        EXPECT_EQ(calls.algorithms,
                  c.ownKey ? std::vector<int>{} : std::vector<int>{kKeyRsaDecrypt})
            << c.what;
        // Freed after the Pair, since the own-key case also handed this key to the context with
        // SSL_CTX_use_PrivateKey.
        EVP_PKEY_free(calls.key);
    }
}

// The types of the recorded messages, in order.
std::string recordTypes(SSL* s) {
    // Each handshake message has a 4-byte header: one type byte and a 24-bit length. For example,
    // header 02 00 00 46 adds "2 " and advances 4 + 70 = 74 bytes. The walk stops when fewer than
    // 4 bytes remain.
    const Bytes c = recorded(s);
    std::string types;
    for (size_t at = 0; at + 4 <= c.size();
         at += 4 + (size_t(c[at + 1]) << 16 | size_t(c[at + 2]) << 8 | c[at + 3]))
        types += std::to_string(c[at]) + " ";
    return types;
}

// A client records each handshake from its ClientHello, a server from each
// ClientHello it receives, on either path: the same messages on both sides.
TEST_F(LibsslPath, HandshakeRecord) {
    Pair p;
    useCertificate(p.sctx, "rsa");
    p.make();
    // Before any handshake, a connection has no record yet.
    EXPECT_EQ(SSL_get_handshake_record(p.client), nullptr);
    ASSERT_TRUE(p.handshake());
    EXPECT_EQ(recorded(p.client), recorded(p.server));
    // ClientHello, ServerHello, Certificate, ServerKeyExchange, ServerHelloDone,
    // ClientKeyExchange, Finished, NewSessionTicket, Finished.
    EXPECT_EQ(recordTypes(p.client), "1 2 11 12 14 16 20 4 20 ");

    Pair fast;  // the engine: EAP-FAST provisioning
    fast.fast();
    ASSERT_TRUE(fast.handshake());
    EXPECT_EQ(recorded(fast.client), recorded(fast.server));
    // Provisioning has no Certificate (11) and no NewSessionTicket (4).
    EXPECT_EQ(recordTypes(fast.client), "1 2 12 14 16 20 20 ");
}

// ---- against the openssl command ----

// Runs a facade client against s_server over loopback.
bool clientAgainstSServer(SSL_CTX* cctx, const std::string& serverLeaf, uint16_t port,
                          std::string* output) {
    // The output file is named by port, so each case writes its own.
    const std::string out = "/tmp/s_server." + std::to_string(port);
    // -naccept 1 makes s_server exit after one connection. -Verify 1 makes it demand a client
    // certificate, so the client must send a CertificateVerify.
    OpensslPeer server({"openssl", "s_server", "-tls1", "-Verify", "1", "-cipher",
                        "DEFAULT:@SECLEVEL=0", "-cert", kPkiDir + "/" + serverLeaf + ".pem", "-key",
                        kPkiDir + "/" + serverLeaf + ".key", "-CAfile", kPkiDir + "/ca.pem",
                        "-accept", "127.0.0.1:" + std::to_string(port), "-naccept", "1"},
                       out);
    const int fd = connectTo(port);
    // A failed connect counts as a failed handshake and skips the cleanup below.
    if (fd < 0) return false;
    Link link{fd, SSL_new(cctx)};
    SSL_set_bio(link.s, link.rbio, link.wbio);
    const bool ok = link.handshake();
    if (ok) link.writeText("hello\n");
    // Waits for the line to reach the server's output. The result is not checked here; the caller
    // checks the returned output.
    server.outputHas("hello");
    *output = server.output();
    SSL_free(link.s);
    close(fd);
    return ok;
}

TEST_F(LibsslPath, SServerAcceptsTheCallbacksCertificateVerify) {
    struct Case {
        const char* leaf;
        bool longForm;
        int algorithm;
    } cases[] = {{"rsa", true, kKeyRsaSign}, {"rsa", false, kKeyRsaSign}, {"dsa", true, kKeyDsa}};
    // Each case listens on its own port, starting at 4450.
    uint16_t port = 4450;
    for (const Case& c : cases) {
        calls = KeyCalls{};
        calls.key = privateKey(c.leaf);
        SSL_CTX* cctx = SSL_CTX_new(TLSv1_client_method());
        useCertificate(cctx, c.leaf, false);
        if (c.longForm)
            SSL_CTX_set_private_key_callback_ex(cctx, longForm);
        else
            SSL_CTX_set_private_key_callback(cctx, shortForm, &calls);
        std::string output;
        EXPECT_TRUE(clientAgainstSServer(cctx, "rsa", port++, &output)) << c.leaf << output;
        // s_server prints the subject of the client certificate it accepted. This checks it is the
        // leaf whose key sat behind the callback.
        EXPECT_NE(output.find("CN = " + std::string(c.leaf) + "-leaf"), std::string::npos)
            << output;
        // One CertificateVerify signature, and no other call.
        EXPECT_EQ(calls.algorithms, std::vector<int>{c.algorithm}) << c.leaf;
        SSL_CTX_free(cctx);
        EVP_PKEY_free(calls.key);
    }
}

TEST_F(LibsslPath, SClientAcceptsTheCallbacksServerKeyExchange) {
    struct Case {
        const char* leaf;
        const char* suite;
        int algorithm;
    } cases[] = {{"rsa", "DHE-RSA-AES128-SHA", kKeyRsaSign},
                 {"dsa", "DHE-DSS-AES128-SHA", kKeyDsaSha1}};
    for (const Case& c : cases) {
        calls = KeyCalls{};
        calls.key = privateKey(c.leaf);
        SSL_CTX* sctx = SSL_CTX_new(TLSv1_server_method());
        SSL_CTX_set_cipher_list(sctx, c.suite);
        useCertificate(sctx, c.leaf, false);
        SSL_CTX_set_private_key_callback(sctx, shortForm, &calls);

        // listenOnLoopback binds and writes back the port it got.
        uint16_t port = 0;
        const int listener = listenOnLoopback(&port);
        ASSERT_GE(listener, 0);
        const std::string out = std::string("/tmp/s_client.") + c.leaf;
        OpensslPeer client(
            {"openssl", "s_client", "-tls1", "-cipher", std::string(c.suite) + ":@SECLEVEL=0",
             "-CAfile", kPkiDir + "/ca.pem", "-verify_return_error", "-connect",
             "127.0.0.1:" + std::to_string(port)},
            out);
        pollfd pf{listener, POLLIN, 0};
        // Waits up to 10 seconds for s_client to connect.
        ASSERT_EQ(poll(&pf, 1, 10000), 1);
        const int fd = accept(listener, nullptr, nullptr);
        Link link{fd, SSL_new(sctx)};
        SSL_set_bio(link.s, link.rbio, link.wbio);
        EXPECT_TRUE(link.handshake()) << c.leaf;
        link.writeText("from the server\n");
        EXPECT_TRUE(client.outputHas("from the server")) << client.output();
        // s_client checked the server chain against the CA and fails on any verify error, so this
        // line shows the chain was accepted.
        EXPECT_NE(client.output().find("Verify return code: 0 (ok)"), std::string::npos)
            << client.output();
        // One ServerKeyExchange signature per handshake.
        EXPECT_EQ(calls.algorithms, std::vector<int>{c.algorithm}) << c.leaf;
        SSL_free(link.s);
        close(fd);
        close(listener);
        SSL_CTX_free(sctx);
        EVP_PKEY_free(calls.key);
    }
}

}  // namespace
}  // namespace wltls

// A premaster sent to an external RSA key under 384 bits: 48 bytes come
// back (random ones, with no connection), read within the key's room.
TEST(ExternalKey, APremasterForAKeyUnder384Bits) {
    BIGNUM* n = BN_new();
    // Bits 319 and 0 give an odd 320-bit modulus, 40 bytes long, which is under 384 bits.
    BN_set_bit(n, 319);
    BN_set_bit(n, 0);
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_uint(b, OSSL_PKEY_PARAM_RSA_E, 65537);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* small = nullptr;
    ASSERT_EQ(1, EVP_PKEY_fromdata_init(pc));
    // A public-only RSA key built from n and e.
    ASSERT_EQ(1, EVP_PKEY_fromdata(pc, &small, EVP_PKEY_PUBLIC_KEY, params));
    X509* cert = X509_new();
    X509_set_pubkey(cert, small);
    // A key for the certificate's public key that must be driven through externalKeyLibCtx.
    EVP_PKEY* external = wltls::externalKeyFor(cert);
    ASSERT_NE(nullptr, external);
    EVP_PKEY_CTX* dc = EVP_PKEY_CTX_new_from_pkey(wltls::externalKeyLibCtx(), external, nullptr);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(dc));
    // 40 bytes, the same length as the modulus.
    const std::vector<uint8_t> in(40, 0x5A);
    uint8_t out[48];
    // outLen goes in as the room, 48, and comes back as the length written.
    size_t outLen = sizeof out;
    EXPECT_EQ(1, EVP_PKEY_decrypt(dc, out, &outLen, in.data(), in.size()));
    EXPECT_EQ(48u, outLen);
    EVP_PKEY_CTX_free(dc);
    EVP_PKEY_free(external);
    X509_free(cert);
    EVP_PKEY_free(small);
    EVP_PKEY_CTX_free(pc);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    BN_free(n);
}
