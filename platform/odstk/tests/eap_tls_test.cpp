// PEAPv0's inner packets as the stand-in answers them: requests without
// their EAP header, the Extensions request whole, the Result TLV answered
// with success only after an inner method succeeded; and EAP-TLS's client
// certificate and key from the store across conversations, against libssl.
// (Whole conversations run against hostapd in wlauthd's hostapd tests.)
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "../eap_tls.h"

namespace odstk::eap::tls {
namespace {

using Bytes = std::vector<uint8_t>;

// Vectors sized once: growing small ones trips the optimiser's bounds
// warnings.
Bytes joined(const Bytes& head, const Bytes& tail) {
    Bytes b(head.size() + tail.size());
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(tail.begin(), tail.end(), b.begin() + ptrdiff_t(head.size()));
    return b;
}

// An inner packet as PEAPv0 carries it, a type byte then the text with no EAP header; text(1,
// "bob") is {1, 'b', 'o', 'b'}.
Bytes text(uint8_t type, const std::string& s) {
    return joined({type}, Bytes(s.begin(), s.end()));
}

// An Extensions request: code 1, id 9, its TLVs.
Bytes extensions(const Bytes& tlvs) {
    // The length counts five header bytes (code, id, two length bytes, type) plus the TLVs, so a
    // Result gives 11. Only the low length byte is set, so the TLVs must stay under 251 bytes.
    return joined({1, 9, 0, uint8_t(5 + tlvs.size()), kExtensions}, tlvs);
}

// Result TLV: type 3 with the 0x80 bit, value length 2, value 1 for success and 2 for failure.
const Bytes kResultSuccess{0x80, 0x03, 0, 2, 0, 1};
const Bytes kResultFailure{0x80, 0x03, 0, 2, 0, 2};
// The whole EAP Response owed to extensions(): code 2, the request's id 9, length 11, and the
// peer's own Result.
const Bytes kAnswerSuccess{2, 9, 0, 11, kExtensions, 0x80, 0x03, 0, 2, 0, 1};
const Bytes kAnswerFailure{2, 9, 0, 11, kExtensions, 0x80, 0x03, 0, 2, 0, 2};

TEST(PeapInner, RequestsAndTheResult) {
    std::vector<uint32_t> gtcOnly{kGtc};
    // Sixty bytes: a four-byte TLV header of type 12 and length 56, plus 56 zero value bytes.
    Bytes crypto(60, 0);
    crypto[1] = 12;  // a Crypto-Binding TLV beside the Result: left unanswered
    crypto[3] = 56;
    const Bytes withBinding = joined(kResultSuccess, crypto);
    struct Step {
        Bytes request;
        Bytes response;
        bool failed;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> methods;
        std::vector<Step> steps;
        bool done;
    } cases[] = {
        {"identity, GTC, Result success",
         {},
         {{{1}, text(1, "bob"), false},
          {text(kGtc, "Password"), text(kGtc, "hunter2"), false},
          {extensions(kResultSuccess), kAnswerSuccess, false}},
         true},
        {"MS-CHAPv2 refused for GTC, then GTC, Result beside a Crypto-Binding",
         gtcOnly,
         {{{kMsChapV2, 1, 1, 0, 26, 16}, {3, kGtc}, false},
          {text(kGtc, "Password"), text(kGtc, "hunter2"), false},
          {extensions(withBinding), kAnswerSuccess, false}},
         true},
        {"Result success before any inner method succeeded",
         {},
         {{extensions(kResultSuccess), kAnswerFailure, true}},
         false},
        {"the server's Result failure",
         {},
         {{text(kGtc, "Password"), text(kGtc, "hunter2"), false},
          {extensions(kResultFailure), kAnswerFailure, true}},
         false},
        {"a TLV past its end", {}, {{extensions({0x80, 0x03, 0, 9, 0, 1}), {}, true}}, false},
        {"no Result", {}, {{extensions(crypto), {}, true}}, false},
    };
    // A fresh InnerMethods per case. Whether an inner method has succeeded carries across its
    // steps and decides whether a Result success is echoed or answered with failure.
    for (const Case& c : cases) {
        InnerMethods inner;
        // An empty method list still answers GTC, as the first case shows; gtcOnly makes it Nak
        // MS-CHAPv2 with {3, kGtc}.
        Host host{"bob", "hunter2", c.methods, nullptr, nullptr};
        for (const Step& s : c.steps) {
            Inner r = inner.request(host, s.request.data(), s.request.size());
            EXPECT_EQ(r.response, s.response) << c.what << r.log;
            EXPECT_EQ(r.failed, s.failed) << c.what << r.log;
        }
        EXPECT_EQ(inner.done(), c.done) << c.what;
    }
}

// ---- EAP-TLS with the store's certificate ----

struct Made {
    EVP_PKEY* key;
    X509* cert;
};

// Self-signed, with issuer set to its own subject; version 2 is X.509 v3, valid for 86400 seconds.
// The 1024-bit key passes only because converse lowers the security level to 0. The caller frees
// both key and certificate.
Made certificate(const char* name) {
    Made m{EVP_RSA_gen(1024), X509_new()};
    X509_set_version(m.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(m.cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(m.cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(m.cert), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(m.cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(m.cert, X509_get_subject_name(m.cert));
    X509_set_pubkey(m.cert, m.key);
    X509_sign(m.cert, m.key, EVP_sha256());
    return m;
}

// The certificate as my/NAME.cer (DER) and its key as my/NAME.key, under
// the password; the SHA-1 of the DER bytes, as the identity names it.
std::array<uint8_t, 20> store(const Made& m, const std::string& name, const std::string& password) {
    // The path is relative, so the store lands in the directory the test moved into. mkdir failing
    // on an existing my is ignored, so a later call overwrites the files.
    mkdir("my", 0700);
    BIO* c = BIO_new_file(("my/" + name + ".cer").c_str(), "wb");
    i2d_X509_bio(c, m.cert);
    BIO_free(c);
    BIO* k = BIO_new_file(("my/" + name + ".key").c_str(), "w");
    // Encrypted PKCS#8 PEM under AES-128-CBC, so reading it back needs this password; storing
    // again under another password replaces the file.
    PEM_write_bio_PKCS8PrivateKey(k, m.key, EVP_aes_128_cbc(), password.data(),
                                  int(password.size()), nullptr, nullptr);
    BIO_free(k);
    std::array<uint8_t, 20> sha1{};
    unsigned int n = 0;
    X509_digest(m.cert, EVP_sha1(), sha1.data(), &n);
    return sha1;
}

// One EAP-TLS conversation against a libssl server that asks for a client
// certificate and checks its CertificateVerify: true when both ends finish.
// The server keeps the client's certificate in *seen.
bool converse(Peer& peer, const Host& host, const Made& server, X509** seen, std::string* log) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Security level 0 admits the 1024-bit keys, and both bounds pin TLS 1.0. The verify callback
    // accepts any chain, but FAIL_IF_NO_PEER_CERT still fails a handshake without a client
    // certificate.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_use_certificate(ctx, server.cert);
    SSL_CTX_use_PrivateKey(ctx, server.key);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
    Bytes request{0x20};  // the S flag
    bool done = false;
    // Each round feeds the peer's bytes past its flags byte to the server. Everything the server
    // wrote becomes the next request, flags 0 then the whole flight, with no L or M. A missing or
    // empty response ends the loop early.
    for (int round = 0; round < 4; ++round) {
        Peer::Step step = peer.request(host, request.data(), request.size());
        *log += step.log + ";";
        if (!step.respond || step.typeData.empty()) break;
        if (step.typeData.size() > 1)
            BIO_write(in, step.typeData.data() + 1, int(step.typeData.size() - 1));
        done = SSL_do_handshake(ssl) == 1;
        request.assign(1, 0);
        char buf[4096];
        for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;)
            request.insert(request.end(), buf, buf + n);
        if (done && step.log.find("handshake done") != std::string::npos) break;
    }
    *seen = SSL_get1_peer_certificate(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return done && log->find("handshake done") != std::string::npos;
}

TEST(EapTls, StoreKeyFollowsItsFileAndPassword) {
    char dir[] = "/tmp/eaptlsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(0, chdir(dir));
    const Made server = certificate("server"), alice = certificate("alice"),
               bob = certificate("bob");
    std::array<uint8_t, 20> aliceHash = store(alice, "alice", "one");
    std::string password;
    int asked = 0;
    // Counts each password request and hands back a heap copy of the current password in data word
    // 5.
    auto callback = [&](ODSTK_CB_RECORD& r) {
        if (r.words[1] == kCbServerCertificateTls) ODSTK_CB_DataWords(&r)[1] = 0;
        if (r.words[1] == kCbPrivateKeyPassword) {
            ++asked;
            ODSTK_CB_DataWords(&r)[5] = reinterpret_cast<uintptr_t>(ODSTK_StrDup(password.c_str()));
        }
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const std::array<uint8_t, 20>* hash;
        bool finishes;
        X509* as;  // the certificate the server sees
        int asks;  // for the password: at each start that finds the certificate
    };
    std::array<uint8_t, 20> bobHash{};
    // The cases build on each other. The wrong password fails against the key stored under one,
    // re-storing under two makes two right, and bob is stored under two while two is still set.
    // asks is 0 only when the certificate is gone.
    const Case cases[] = {
        {"the store's key", [&] { password = "one"; }, &aliceHash, true, alice.cert, 1},
        {"again, unchanged", [] {}, &aliceHash, true, alice.cert, 1},
        {"a wrong password", [&] { password = "two"; }, &aliceHash, false, nullptr, 1},
        {"the key under the new password", [&] { store(alice, "alice", "two"); }, &aliceHash, true,
         alice.cert, 1},
        {"a certificate gone from the store",
         [&] {
             unlink("my/alice.cer");
             unlink("my/alice.key");
         },
         &aliceHash, false, nullptr, 0},
        {"another certificate", [&] { bobHash = store(bob, "bob", "two"); }, &bobHash, true,
         bob.cert, 1},
    };
    for (const Case& c : cases) {
        // change runs before the Host is built, so bobHash is filled when c.hash is read. Each
        // case gets a new Peer, so only the files carry over.
        c.change();
        Peer peer(kEapTls);
        const Host host{"", "", {}, c.hash->data(), callback};
        X509* seen = nullptr;
        std::string log;
        EXPECT_EQ(converse(peer, host, server, &seen, &log), c.finishes) << c.what << ": " << log;
        // The certificate is checked only where one is expected, and asked is reset so each count
        // covers one conversation.
        if (c.as != nullptr) {
            EXPECT_TRUE(seen != nullptr && X509_cmp(seen, c.as) == 0) << c.what;
        }
        X509_free(seen);
        EXPECT_EQ(asked, c.asks) << c.what;
        asked = 0;
    }
    for (const Made* m : {&server, &alice, &bob}) {
        EVP_PKEY_free(m->key);
        X509_free(m->cert);
    }
}

}  // namespace
}  // namespace odstk::eap::tls
