// The TLS engine's costs against libcrypto and libssl in the same run:
//   records: 16 KB written and read through an established engine pair
//     (RC4-SHA, AES128-SHA) against the bare EVP cipher plus HMAC-SHA1 on the
//     same bytes, both ways; the target ratio is near 1.
//   SPEKE: one SPEKE handshake (group 14, mode 0) against one anonymous
//     Diffie-Hellman handshake in the same 2048-bit group, both in the engine.
//   resumption: one EAP-FAST abbreviated handshake (AES128-SHA, the PAC's
//     master secret) between engines against the same between two libssl
//     connections (session ticket extension and session-secret callback).
//   client key: one handshake with a client certificate (AES128-SHA, RSA
//     2048) on the facade's libssl path whose CertificateVerify is signed
//     through the long-form private-key callback, against the same with the
//     key held by libssl.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "conn.h"
#include "wltls.h"

namespace {

// One PAC key for every side: the client sets it directly, the server's opaque callback installs
// it, and pacSecret derives the libssl master secret from it, so both ends agree.
const uint8_t kPacKey[32] = {11, 22, 33};
// Sent by the client; the engine server's callback ignores its bytes, and on the libssl path it
// travels as the session ticket extension.
const uint8_t kPacOpaque[16] = {0, 2, 0, 12, 1, 2, 3};
// 16384 bytes, the largest plaintext a single TLS record carries.
constexpr size_t kRecord = 16384;

// The contexts come from the member initializers before the constructor body runs; both
// connections use memory BIOs and EAP-FAST mode, and handshake() reads aes_, which the constructor
// sets last.
struct EnginePair {
    wltls::SSL_CTX* cctx = wltls::SSL_CTX_new(wltls::TLSv1_client_method());
    wltls::SSL_CTX* sctx = wltls::SSL_CTX_new(wltls::TLSv1_server_method());
    wltls::SSL* c;
    wltls::SSL* s;

    explicit EnginePair(bool aes) {
        wltls::SSL_CTX_set_fast_aes128_sha(cctx, 1);
        wltls::SSL_CTX_set_fast_aes128_sha(sctx, 1);
        c = make(cctx);
        s = make(sctx);
        wltls::SSL_set_pac_key(c, kPacKey, sizeof kPacKey);
        wltls::SSL_set_pac_opaque(c, kPacOpaque, sizeof kPacOpaque);
        // The server ignores the opaque's bytes and installs kPacKey whenever one arrives.
        wltls::SSL_set_pac_opaque_callback(s, [](wltls::SSL* x, const uint8_t*, size_t) {
            wltls::SSL_set_pac_key(x, kPacKey, sizeof kPacKey);
        });
        aes_ = aes;
    }
    ~EnginePair() {
        wltls::SSL_free(c);
        wltls::SSL_free(s);
        wltls::SSL_CTX_free(cctx);
        wltls::SSL_CTX_free(sctx);
    }
    static wltls::SSL* make(wltls::SSL_CTX* ctx) {
        wltls::SSL* x = wltls::SSL_new(ctx);
        wltls::SSL_set_bio(x, wltls::BIO_new(wltls::BIO_s_mem()),
                           wltls::BIO_new(wltls::BIO_s_mem()));
        wltls::SSL_set_eap_fast_mode(x, 1);
        return x;
    }
    // A connection of the context with memory BIOs, not in EAP-FAST mode.
    static wltls::SSL* plain(wltls::SSL_CTX* ctx) {
        wltls::SSL* x = wltls::SSL_new(ctx);
        wltls::SSL_set_bio(x, wltls::BIO_new(wltls::BIO_s_mem()),
                           wltls::BIO_new(wltls::BIO_s_mem()));
        return x;
    }
    // Appends the unread part of from's write buffer, from head on, to to's read buffer and
    // empties the write buffer; with 100 bytes and head 20, 80 bytes move.
    static void move(wltls::SSL* from, wltls::SSL* to) {
        wltls::BIO* w = from->wbio;
        to->rbio->data.insert(to->rbio->data.end(), w->data.begin() + long(w->head), w->data.end());
        w->data.clear();
        w->head = 0;
    }
    // One abbreviated round: client hello, server reply, client finish, server finish, moving
    // bytes between steps; true only when both finishing calls return 1.
    bool handshake() {
        wltls::SSL_do_handshake(c);
        // Index 4 + 2 + 32 + 1 + 2 + 1 = 42 is the second byte of the first suite; the transcript
        // starts at the message header, so the same index reaches the same byte there.
        if (aes_) {
            // Rewrite the offer to AES128-SHA alone (the suite bytes of the
            // record: header 5, message header 4, version 2, random 32,
            // empty session id 1, suites length 2).
            // The client's transcript is changed alike, so Finished agrees.
            for (uint8_t* hello : {c->wbio->data.data() + 5, c->transcript.data()})
                hello[4 + 2 + 32 + 1 + 2 + 1] = 0x2F;
        }
        move(c, s);
        wltls::SSL_do_handshake(s);
        move(s, c);
        const int rc = wltls::SSL_do_handshake(c);
        move(c, s);
        return rc == 1 && wltls::SSL_do_handshake(s) == 1;
    }
    bool aes_ = false;
};

void BM_EngineRecords(benchmark::State& state) {
    // Arg 1 makes the pair rewrite the offer to AES128-SHA; arg 0 keeps the offer as made.
    EnginePair p(state.range(0) == 1);
    if (!p.handshake()) return state.SkipWithError("handshake");
    std::vector<uint8_t> data(kRecord, 0x5A), back(kRecord);
    // Each pass sends one 16384-byte write from client to server and reads it back, so one
    // direction is measured.
    for (auto _ : state) {
        wltls::SSL_write(p.c, data.data(), int(data.size()));
        EnginePair::move(p.c, p.s);
        if (wltls::SSL_read(p.s, back.data(), int(back.size())) != int(kRecord))
            return state.SkipWithError("read");
    }
    // Only plaintext bytes count, 16384 per pass, as in BM_EvpRecords.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}
BENCHMARK(BM_EngineRecords)->Arg(0)->Arg(1);

// The same bytes through the bare primitives: MAC and encrypt, decrypt and
// MAC.
void BM_EvpRecords(benchmark::State& state) {
    const bool aes = state.range(0) == 1;
    // The cipher objects come from wltls::cryptoLib(), chosen by the same argument as in
    // BM_EngineRecords.
    const EVP_CIPHER* cipher = aes ? wltls::cryptoLib().aes128cbc : wltls::cryptoLib().rc4;
    uint8_t key[16] = {1}, iv[16] = {2}, macKey[20] = {3}, mac[20];
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(enc, cipher, key, iv, 1, nullptr);
    EVP_CipherInit_ex2(dec, cipher, key, iv, 0, nullptr);
    // Padding is off, so the AES length must be a whole number of 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    // AES: 16384 + 20 MAC bytes = 16404, rounded up to the next multiple of 16, 16416; RC4 needs
    // no blocks, so 16404.
    const size_t len = aes ? kRecord + 32 : kRecord + 20;
    std::vector<uint8_t> buf(len, 0x5A);
    unsigned macLen = 0;
    int n = 0;
    for (auto _ : state) {
        // Both contexts keep their state across passes and advance in step, so decryption restores
        // the buffer and every pass works on the same plaintext.
        HMAC(EVP_sha1(), macKey, 20, buf.data(), kRecord, mac, &macLen);
        EVP_CipherUpdate(enc, buf.data(), &n, buf.data(), int(len));
        EVP_CipherUpdate(dec, buf.data(), &n, buf.data(), int(len));
        HMAC(EVP_sha1(), macKey, 20, buf.data(), kRecord, mac, &macLen);
        benchmark::DoNotOptimize(mac);
    }
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}
BENCHMARK(BM_EvpRecords)->Arg(0)->Arg(1);

// Runs a handshake between two connections until both are done; frees
// neither.
bool handshakeOf(wltls::SSL* c, wltls::SSL* s) {
    // Handed to any connection that stops to ask for a SPEKE value.
    static const uint8_t base[32] = {42, 1, 2, 3};
    // At most 8 rounds; each round runs the client, then the server, and moves what each wrote to
    // its peer right away.
    for (int i = 0; i < 8 && !(wltls::SSL_is_init_finished(c) && wltls::SSL_is_init_finished(s));
         ++i) {
        for (wltls::SSL* x : {c, s}) {
            const int r = wltls::SSL_do_handshake(x);
            // A want-SPEKE-value stop is answered with base, and the step is retried once in the
            // same turn.
            if (r < 0 && wltls::SSL_get_error(x, r) == wltls::kErrorWantSpekeValue) {
                wltls::SSL_set_speke_base(x, base, sizeof base);
                wltls::SSL_do_handshake(x);
            }
            EnginePair::move(x, x == c ? s : c);
        }
    }
    return wltls::SSL_is_init_finished(c) && wltls::SSL_is_init_finished(s);
}

// Runs a handshake between two fresh engine connections of the contexts:
// SPEKE when they name its suites, else anonymous Diffie-Hellman (EAP-FAST
// provisioning: the engine runs no other non-SPEKE handshake).
bool engineHandshake(wltls::SSL_CTX* cctx, wltls::SSL_CTX* sctx, bool anonymous) {
    wltls::SSL* c = EnginePair::make(cctx);
    wltls::SSL* s = EnginePair::make(sctx);
    // make set EAP-FAST mode 1; this turns it off for SPEKE and leaves it on for the anonymous
    // handshake.
    wltls::SSL_set_eap_fast_mode(c, anonymous);
    wltls::SSL_set_eap_fast_mode(s, anonymous);
    const bool done = handshakeOf(c, s);
    wltls::SSL_free(c);
    wltls::SSL_free(s);
    return done;
}

void BM_SpekeHandshake(benchmark::State& state) {
    // Contexts are made once; each pass builds and frees only the two connections.
    wltls::SSL_CTX* cctx = wltls::SSL_CTX_new(wltls::TLSv1_client_method());
    wltls::SSL_CTX* sctx = wltls::SSL_CTX_new(wltls::TLSv1_server_method());
    for (wltls::SSL_CTX* ctx : {cctx, sctx}) {
        // Both sides offer only SPEKE-RC4-SHA with group 14 and mode 0, so they must agree on
        // these.
        wltls::SSL_CTX_set_cipher_list(ctx, "SPEKE-RC4-SHA");
        wltls::SSL_CTX_add_speke_group(ctx, 14);
        wltls::SSL_CTX_add_speke_mode(ctx, 0);
    }
    for (auto _ : state)
        if (!engineHandshake(cctx, sctx, false)) state.SkipWithError("SPEKE handshake");
    wltls::SSL_CTX_free(cctx);
    wltls::SSL_CTX_free(sctx);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SpekeHandshake);

void BM_AdhHandshake(benchmark::State& state) {
    // Default contexts: with EAP-FAST mode on, engineHandshake runs anonymous Diffie-Hellman.
    wltls::SSL_CTX* cctx = wltls::SSL_CTX_new(wltls::TLSv1_client_method());
    wltls::SSL_CTX* sctx = wltls::SSL_CTX_new(wltls::TLSv1_server_method());
    for (auto _ : state)
        if (!engineHandshake(cctx, sctx, true)) state.SkipWithError("ADH handshake");
    wltls::SSL_CTX_free(cctx);
    wltls::SSL_CTX_free(sctx);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AdhHandshake);

void BM_EngineResumption(benchmark::State& state) {
    // Each pass builds a whole EnginePair, contexts included, and runs one handshake with the
    // AES128-SHA rewrite; the libssl side makes its contexts once.
    for (auto _ : state) {
        EnginePair p(true);
        if (!p.handshake()) return state.SkipWithError("handshake");
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EngineResumption);

// libssl's side of a PAC resumption: ticket extension, session-secret
// callback, AES128-SHA.
int pacSecret(::SSL* s, void* secret, int* len, STACK_OF(SSL_CIPHER) * peer,
              const ::SSL_CIPHER** cipher, void*) {
    // The seed is server random then client random, 64 bytes, from which T-PRF over the PAC key
    // makes the 48-byte master secret; when the peer's suites are given, 0x002F (AES128-SHA) is
    // chosen, and returning 1 accepts the secret.
    uint8_t seed[64];
    ::SSL_get_server_random(s, seed, 32);
    ::SSL_get_client_random(s, seed + 32, 32);
    wltls::tls_fast_tprf(kPacKey, sizeof kPacKey, "PAC to master secret label hash", seed, 64,
                         static_cast<uint8_t*>(secret), 48);
    *len = 48;
    if (peer != nullptr) {
        const unsigned char id[2] = {0x00, 0x2F};
        *cipher = ::SSL_CIPHER_find(s, id);
    }
    return 1;
}

::SSL_CTX* libsslCtx(bool server) {
    ::SSL_CTX* ctx = ::SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    ::SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    ::SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
    ::SSL_CTX_set_cipher_list(ctx, "AES128-SHA:@SECLEVEL=0");
    ::SSL_CTX_set_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT | (server ? SSL_OP_NO_TICKET : 0));
    // Both ends are held to TLS 1.0 and AES128-SHA; SECLEVEL=0 lets libssl accept them, and only
    // the server sets SSL_OP_NO_TICKET.
    return ctx;
}

::SSL* libssl(::SSL_CTX* ctx, bool server) {
    ::SSL* s = ::SSL_new(ctx);
    ::SSL_set_bio(s, ::BIO_new(::BIO_s_mem()), ::BIO_new(::BIO_s_mem()));
    ::SSL_set_session_secret_cb(s, pacSecret, nullptr);
    // Both ends get pacSecret; only the client sends kPacOpaque, as its session ticket extension.
    if (server) {
        ::SSL_set_accept_state(s);
    } else {
        ::SSL_set_session_ticket_ext(s, const_cast<uint8_t*>(kPacOpaque), sizeof kPacOpaque);
        ::SSL_set_connect_state(s);
    }
    return s;
}

// Drains from's write BIO in chunks of up to 4096 bytes into to's read BIO until a read yields
// nothing.
void pump(::SSL* from, ::SSL* to) {
    char buf[4096];
    int n;
    while ((n = ::BIO_read(::SSL_get_wbio(from), buf, sizeof buf)) > 0)
        ::BIO_write(::SSL_get_rbio(to), buf, n);
}

void BM_LibsslResumption(benchmark::State& state) {
    ::SSL_CTX* cctx = libsslCtx(false);
    ::SSL_CTX* sctx = libsslCtx(true);
    for (auto _ : state) {
        ::SSL* c = libssl(cctx, false);
        ::SSL* s = libssl(sctx, true);
        int rc = 0, rs = 0;
        // At most four rounds of client step, pump, server step, pump; the loop stops once both
        // calls return 1.
        for (int i = 0; i < 4 && !(rc == 1 && rs == 1); ++i) {
            rc = ::SSL_do_handshake(c);
            pump(c, s);
            rs = ::SSL_do_handshake(s);
            pump(s, c);
        }
        if (rc != 1 || rs != 1) state.SkipWithError("libssl handshake");
        ::SSL_free(c);
        ::SSL_free(s);
    }
    ::SSL_CTX_free(cctx);
    ::SSL_CTX_free(sctx);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LibsslResumption);

// An RSA 2048 key and a self-signed certificate for it, made once.
struct ClientKey {
    // The key is generated in the member initializer; the constructor makes a version-3
    // certificate (value 2), serial 1, valid for 86400 seconds from now, with subject and issuer
    // both CN=bench, signed with SHA-256.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ClientKey() {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509_sign(cert, key, EVP_sha256());
    }
};
const ClientKey& clientKey() {
    // Built on the first call and kept; clientKeyHandshake calls this before its loop, so key
    // generation is not timed.
    static const ClientKey k;
    return k;
}

// Signs digestLen bytes of data with PKCS#1 padding using the held key; n starts at cap, the
// buffer size, and comes back as the signature length. Returns 0 on success, 1 on failure.
int signWithHeldKey(wltls::SSL*, int, const EVP_PKEY*, const uint8_t* data, size_t digestLen,
                    const uint8_t*, size_t, uint8_t* out, size_t cap, size_t* outLen) {
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(clientKey().key, nullptr);
    size_t n = cap;
    const bool ok = EVP_PKEY_sign_init(pc) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_sign(pc, out, &n, data, digestLen) > 0;
    EVP_PKEY_CTX_free(pc);
    *outLen = n;
    return ok ? 0 : 1;
}

// Client and server on the libssl path, the server asking for the client's
// certificate; the client's key through the callback or held.
void clientKeyHandshake(benchmark::State& state, bool callback) {
    // The client offers only AES128-SHA; the server sends the self-signed certificate, asks for
    // the client's, and its verify callback accepts every chain, so the shared certificate passes.
    const ClientKey& k = clientKey();
    wltls::SSL_CTX* cctx = wltls::SSL_CTX_new(wltls::TLSv1_client_method());
    wltls::SSL_CTX* sctx = wltls::SSL_CTX_new(wltls::TLSv1_server_method());
    wltls::SSL_CTX_set_cipher_list(cctx, "AES128-SHA");
    wltls::SSL_CTX_use_certificate(sctx, k.cert);
    wltls::SSL_CTX_use_PrivateKey(sctx, k.key);
    wltls::SSL_CTX_set_verify(sctx, 1);
    wltls::SSL_CTX_set_cert_verify_callback(
        sctx, [](X509_STORE_CTX*, void*) { return 1; }, nullptr);
    wltls::SSL_CTX_use_certificate(cctx, k.cert);
    if (callback)
        wltls::SSL_CTX_set_private_key_callback_ex(cctx, signWithHeldKey);
    else
        wltls::SSL_CTX_use_PrivateKey(cctx, k.key);
    for (auto _ : state) {
        // plain connections stay out of EAP-FAST mode, so the handshake takes the certificate
        // path.
        wltls::SSL* c = EnginePair::plain(cctx);
        wltls::SSL* s = EnginePair::plain(sctx);
        if (!handshakeOf(c, s)) state.SkipWithError("client key handshake");
        wltls::SSL_free(c);
        wltls::SSL_free(s);
    }
    wltls::SSL_CTX_free(cctx);
    wltls::SSL_CTX_free(sctx);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_ClientKeyByCallback(benchmark::State& state) {
    clientKeyHandshake(state, true);
}
BENCHMARK(BM_ClientKeyByCallback);
void BM_ClientKeyHeld(benchmark::State& state) {
    clientKeyHandshake(state, false);
}
BENCHMARK(BM_ClientKeyHeld);

class RateReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps bytes_per_second or items_per_second by name; items is checked second, so it wins if a
    // run has both.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            for (const char* name : {"bytes_per_second", "items_per_second"}) {
                auto it = run.counters.find(name);
                if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

// These benchmarks do not use real time, so names carry no "/real_time"; a missing rate prints
// 0.000, and 0.950 means the engine runs at 95% of its baseline.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    auto ratio = [&](const char* a, const char* b) {
        const double x = r.rates[a], y = r.rates[b];
        std::printf("  %-28s %8.3f\n", a, y > 0 ? x / y : 0.0);
    };
    std::printf("\nEngine against the bare primitives (records) and libssl (handshakes):\n");
    std::printf("  %-28s %8s\n", "", "ratio");
    ratio("BM_EngineRecords/0", "BM_EvpRecords/0");
    ratio("BM_EngineRecords/1", "BM_EvpRecords/1");
    ratio("BM_EngineResumption", "BM_LibsslResumption");
    ratio("BM_SpekeHandshake", "BM_AdhHandshake");
    ratio("BM_ClientKeyByCallback", "BM_ClientKeyHeld");
    benchmark::Shutdown();
    return 0;
}
