// The facade's libssl path: every connection that is neither EAP-FAST nor
// SPEKE runs in libssl, at TLS 1.0, behind the same memory BIOs.  The bytes
// move between the facade's BIOs and libssl's own around each call.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "conn.h"
#include "extkey.h"
#include "hello.h"

namespace wltls {
namespace {

// Runs every connection the facade does not give to its own engine through an OpenSSL SSL object,
// copying bytes between the facade's BIOs and a pair of libssl memory BIOs around each call.
// choosePath decides the path once per connection; a server first peeks at the client's first
// ClientHello without consuming it. On the libssl path each call goes through pump(), which feeds
// input, runs the call, drains output and updates the facade's state, error and cipher. Callbacks
// installed at creation find the facade through the SSL's app data to verify certificates, record
// handshake messages and note alerts.
constexpr uint8_t kHandshake = 22;
constexpr uint8_t kClientHelloType = 1;

// Returns the facade pointer that libsslNew stores as app data; every callback reaches facade
// state through it.
SSL* facadeOf(const ::SSL* lib) {
    return static_cast<SSL*>(SSL_get_app_data(lib));
}

// The certificate check in the order the toolkit expects: the context's
// application callback, else the connection's hook, else the stock chain
// check; a positive result goes through the post-verify hook.
int verifyChain(X509_STORE_CTX* store, void*) {
    // libssl keeps its SSL in the store's ex data at the standard index; without it, or without a
    // facade behind it, verification fails with 0.
    auto* lib = static_cast<::SSL*>(
        X509_STORE_CTX_get_ex_data(store, ::SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL* s = lib ? facadeOf(lib) : nullptr;
    if (s == nullptr) return 0;
    int r;
    // Only one of the three checks runs: a context callback hides the connection hook, and either
    // one hides the stock check.
    if (s->ctx->appVerify != nullptr)
        r = s->ctx->appVerify(store, s->ctx->appVerifyArg);
    else if (s->verifyHook != nullptr)
        r = s->verifyHook(store, s->verifyHookArg);
    else
        r = X509_verify_cert(store);
    // The post-verify hook sees only chains already accepted, and its result replaces the verdict,
    // so it can refuse a chain but never rescue a failed one.
    if (r > 0 && s->postVerifyHook != nullptr) r = s->postVerifyHook(store, s->postVerifyHookArg);
    return r;
}

// Every handshake message goes into the recording BIO, as the Finished
// digests see them (HelloRequest is not part of them).  A client starts the
// record at its ClientHello, a server at each ClientHello it receives.
void recordMessage(int writeP, int, int contentType, const void* buf, size_t len, ::SSL* lib,
                   void*) {
    // Skips other content types and anything shorter than the 4-byte handshake header (type and
    // 24-bit length).
    if (contentType != kHandshake || len < 4) return;
    SSL* s = facadeOf(lib);
    const auto* p = static_cast<const uint8_t*>(buf);
    // Type 0 is HelloRequest, kept out of the record.
    if (s == nullptr || p[0] == 0) return;
    // writeP is nonzero for a message this side sends, so this picks a ClientHello sent by a
    // client or received by a server. The record BIO is then replaced, dropping the earlier
    // handshake; if the new BIO cannot be made, record stays null and later messages are not
    // recorded.
    if (p[0] == kClientHelloType && (writeP != 0) != s->server) {
        BIO_free(s->record);
        s->record = BIO_new(BIO_s_mem());
    }
    if (s->record != nullptr) BIO_write(s->record, p, int(len));
}

void noteAlert(const ::SSL* lib, int where, int ret) {
    SSL* s = facadeOf(lib);
    // Only alert events are kept; ret carries the alert description in its low byte, stored as
    // sent or received by the write flag.
    if (s == nullptr || !(where & SSL_CB_ALERT)) return;
    if (where & SSL_CB_WRITE)
        s->alertSent = ret & 0xFF;
    else
        s->alertReceived = ret & 0xFF;
}

// Moves what the facade's read BIO holds into libssl.
void feed(SSL* s) {
    if (s->rbio == nullptr) return;
    const size_t have = BIO_ctrl_pending(s->rbio);
    if (have == 0) return;
    // Everything pending is copied at once through a temporary buffer, which is wiped after being
    // written into libssl.
    Bytes b(have);
    BIO_read(s->rbio, b.data(), int(have));
    ::BIO_write(s->libIn, b.data(), int(b.size()));
    cleanse(b);
}

// Moves what libssl wrote into the facade's write BIO.
void drain(SSL* s) {
    uint8_t buf[4096];
    // Reads until libssl's output BIO is empty; with no write BIO the bytes are still taken out
    // and dropped.
    for (int n; (n = ::BIO_read(s->libOut, buf, sizeof buf)) > 0;)
        if (s->wbio != nullptr) BIO_write(s->wbio, buf, n);
    OPENSSL_cleanse(buf, sizeof buf);
}

// One libssl call with the bytes moved around it; its result and error are
// kept for SSL_get_error.
template <typename Call>
int pump(SSL* s, Call call) {
    // Input goes in before the call so libssl sees every byte the facade has received.
    feed(s);
    ExternalKeyScope scope(s);
    // The error queue is cleared before the call so SSL_get_error judges only this call, and again
    // after so no entry is left for the caller.
    ERR_clear_error();
    const int r = call();
    s->libError = r > 0 ? SSL_ERROR_NONE : ::SSL_get_error(s->lib, r);
    ERR_clear_error();
    // Output is drained even after a failure, so anything libssl wrote, an alert included, reaches
    // the write BIO.
    drain(s);
    // SSL and SYSCALL errors mark the connection failed; a WANT result leaves the state as the
    // caller set it.
    if (s->libError == SSL_ERROR_SSL || s->libError == SSL_ERROR_SYSCALL) {
        s->state = State::kFailed;
    } else if (::SSL_is_init_finished(s->lib)) {
        // Once the handshake is finished, the negotiated cipher is copied into libCipher on every
        // call and suite points at that copy.
        s->state = State::kDone;
        if (const ::SSL_CIPHER* c = ::SSL_get_current_cipher(s->lib)) {
            s->libCipher.name = ::SSL_CIPHER_get_name(c);
            s->libCipher.id = ::SSL_CIPHER_get_id(c);
            int alg = 0;
            // SSL_CIPHER_get_bits returns the secret bits and stores the algorithm's bits through
            // alg; both are narrowed to 16 bits.
            s->libCipher.bits = uint16_t(::SSL_CIPHER_get_bits(c, &alg));
            s->libCipher.algBits = uint16_t(alg);
            s->suite = &s->libCipher;
        }
    }
    return r;
}

// The first handshake message in the bytes not yet read, when it is whole:
// 1 and its body; 0 when more bytes are needed; -1 when the bytes are not a
// handshake message this path can read (libssl then answers them).
int peekFirstMessage(const BIO* in, Bytes* message) {
    // Looks at the facade BIO's unread bytes from head onward without moving head, so they stay
    // for whichever path then reads them.
    ByteView b(in->data.data() + in->head, in->data.size() - in->head);
    Bytes hs;
    while (true) {
        // Handshake bytes are gathered across records until the first message is whole: a header
        // 01 00 01 2c announces 300 body bytes, so 304 in all.
        if (hs.size() >= 4) {
            const size_t len = size_t(hs[1]) << 16 | size_t(hs[2]) << 8 | hs[3];
            // A message longer than kMaxHandshakeMessage is left to libssl instead of being
            // gathered.
            if (len > kMaxHandshakeMessage) return -1;
            if (hs.size() >= 4 + len) {
                // Only a ClientHello body is returned; any other first message goes to libssl.
                if (hs[0] != kClientHelloType) return -1;
                message->assign(hs.begin() + 4, hs.begin() + 4 + ptrdiff_t(len));
                return 1;
            }
        }
        // A record header is type, version and a 16-bit length: 16 03 01 00 2e needs 5 + 46 = 51
        // bytes before its fragment is taken.
        if (b.size() < 5) return 0;
        // A non-handshake record ahead of the message, such as an alert, gives -1.
        if (b[0] != kHandshake) return -1;
        const size_t len = size_t(b[3]) << 8 | b[4];
        if (b.size() < 5 + len) return 0;
        hs.insert(hs.end(), b.begin() + 5, b.begin() + 5 + ptrdiff_t(len));
        b = b.subspan(5 + len);
    }
}

// The engine answers a ClientHello with a PAC-Opaque, or one offering a SPEKE
// suite the context offers too.
bool forTheEngine(const SSL* s, ByteView body) {
    ClientHello hello;
    // An unparseable hello goes to libssl, which answers it.
    if (!parseClientHello(body, &hello)) return false;
    // A PAC-Opaque present at all sends the hello to the engine, whatever suites it lists.
    if (hello.pacOpaque.has_value()) return true;
    for (uint16_t wire : hello.suites) {
        // A suite counts only when it is known, uses SPEKE key exchange and is in this
        // connection's list; unknown wire values are passed over.
        const SSL_CIPHER* c = findCipher(wire);
        if (c != nullptr && c->kx == KeyExchange::kSpeke &&
            std::find(s->ciphers.begin(), s->ciphers.end(), c) != s->ciphers.end())
            return true;
    }
    return false;
}

// The client-side test: with no peer hello yet, any SPEKE suite in its own list sends the client
// to the engine.
bool offersSpeke(const SSL* s) {
    return std::any_of(s->ciphers.begin(), s->ciphers.end(),
                       [](const SSL_CIPHER* c) { return c->kx == KeyExchange::kSpeke; });
}

}  // namespace

bool libsslContextNew(SSL_CTX* ctx) {
    // Role 1 selects a client method, role 2 a server method, any other value the method that can
    // act as either.
    const ::SSL_METHOD* method = ctx->role == 1   ? ::TLS_client_method()
                                 : ctx->role == 2 ? ::TLS_server_method()
                                                  : ::TLS_method();
    ctx->lib = ::SSL_CTX_new_ex(externalKeyLibCtx(), nullptr, method);
    if (ctx->lib == nullptr) return false;
    // TLS 1.0 only, which OpenSSL 3 offers at security level 0 alone.
    ::SSL_CTX_set_security_level(ctx->lib, 0);
    // Both protocol bounds pin TLS 1.0, and @SECLEVEL=0 in the list keeps level 0, since a cipher
    // string can set its own level. On any failure the context is freed and ctx->lib reset to
    // null.
    if (!::SSL_CTX_set_min_proto_version(ctx->lib, TLS1_VERSION) ||
        !::SSL_CTX_set_max_proto_version(ctx->lib, TLS1_VERSION) ||
        !::SSL_CTX_set_cipher_list(ctx->lib, "DEFAULT:@SECLEVEL=0")) {
        ::SSL_CTX_free(ctx->lib);
        ctx->lib = nullptr;
        return false;
    }
    ::SSL_CTX_set_dh_auto(ctx->lib, 1);
    ::SSL_CTX_set_cert_verify_callback(ctx->lib, verifyChain, nullptr);
    return true;
}

// Drops the references taken by SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey; each free
// accepts null.
void libsslContextFree(SSL_CTX* ctx) {
    ::SSL_CTX_free(ctx->lib);
    X509_free(ctx->certificate);
    EVP_PKEY_free(ctx->ownKey);
}

bool libsslCipherList(SSL_CTX* ctx, const char* list) {
    // Every list gets the level appended, so the level stays 0 whatever string the caller passes:
    // "RC4-SHA" becomes "RC4-SHA:@SECLEVEL=0".
    const std::string withLevel = std::string(list) + ":@SECLEVEL=0";
    const bool ok = ::SSL_CTX_set_cipher_list(ctx->lib, withLevel.c_str()) == 1;
    // A rejected list leaves nothing in the error queue; failure shows only in the result.
    ERR_clear_error();
    return ok;
}

bool libsslNew(SSL* s) {
    s->lib = ::SSL_new(s->ctx->lib);
    s->libIn = ::BIO_new(::BIO_s_mem());
    s->libOut = ::BIO_new(::BIO_s_mem());
    // If any of the three allocations failed, all are released (each free takes null) and the
    // fields reset, so libsslFree finds nothing left to free.
    if (s->lib == nullptr || s->libIn == nullptr || s->libOut == nullptr) {
        ::SSL_free(s->lib);
        ::BIO_free(s->libIn);
        ::BIO_free(s->libOut);
        s->lib = nullptr;
        s->libIn = s->libOut = nullptr;
        return false;
    }
    // An empty read BIO asks for more instead of ending the stream.
    BIO_set_mem_eof_return(s->libIn, -1);
    ::SSL_set_bio(s->lib, s->libIn, s->libOut);
    // By this point SSL_set_bio has handed both BIOs to the SSL, which frees them with itself;
    // libIn and libOut stay as borrowed pointers for feed and drain.
    SSL_set_app_data(s->lib, s);
    ::SSL_set_msg_callback(s->lib, recordMessage);
    ::SSL_set_info_callback(s->lib, noteAlert);
    return true;
}

void libsslFree(SSL* s) {
    ::SSL_free(s->lib);  // and both of its BIOs
    // The handshake record belongs to the facade, not to libssl, so it is freed separately.
    BIO_free(s->record);
}

int choosePath(SSL* s) {
    // The path is decided only once; later calls return 1 at once.
    if (s->path != Path::kUndecided) return 1;
    // EAP-FAST, or a connection without a libssl object, always takes the engine.
    if (s->eapFast || s->lib == nullptr) {
        s->path = Path::kEngine;
    } else if (!s->server) {
        s->path = offersSpeke(s) ? Path::kEngine : Path::kLibssl;
    } else {
        Bytes body;
        // A server decides from the client's first ClientHello; with no read BIO this counts as
        // needing more bytes.
        const int r = s->rbio ? peekFirstMessage(s->rbio, &body) : 0;
        // While the hello is incomplete, wantRead is set and -1 returned with nothing consumed, so
        // the caller retries once more input arrives.
        if (r == 0) {
            s->wantRead = true;
            return -1;
        }
        // A -1 from the peek, or a hello the engine does not take, sends the connection to libssl.
        s->path = r > 0 && forTheEngine(s, body) ? Path::kEngine : Path::kLibssl;
    }
    // Only the libssl path sets a role on the SSL object.
    if (s->path == Path::kLibssl) {
        if (s->server)
            ::SSL_set_accept_state(s->lib);
        else
            ::SSL_set_connect_state(s->lib);
    }
    return 1;
}

int libsslHandshake(SSL* s) {
    s->wantRead = false;
    // A failed connection stays failed; no further libssl call is made.
    if (s->state == State::kFailed) return -1;
    // A client's first handshake call drops any leftover record; recordMessage then starts a new
    // one at the ClientHello it sends.
    if (!s->server && s->state == State::kStart) {
        // A client records each handshake afresh.
        BIO_free(s->record);
        s->record = nullptr;
    }
    s->state = State::kServerHello;  // running; pump() tells done or failed
    const int r = pump(s, [s] { return ::SSL_do_handshake(s->lib); });
    // wantRead is set only for WANT_READ; WANT_WRITE and every other result leave it false.
    s->wantRead = s->libError == SSL_ERROR_WANT_READ;
    return r;
}

int libsslRead(SSL* s, uint8_t* buf, size_t len) {
    // SSL_read takes an int length, so larger requests are clamped to INT32_MAX.
    const int r =
        pump(s, [&] { return ::SSL_read(s->lib, buf, int(std::min<size_t>(len, INT32_MAX))); });
    s->wantRead = s->libError == SSL_ERROR_WANT_READ;
    // A close is seen either from this call's ZERO_RETURN or from libssl's shutdown flags, which
    // may have been set earlier.
    s->closeReceived = s->libError == SSL_ERROR_ZERO_RETURN ||
                       (::SSL_get_shutdown(s->lib) & SSL_RECEIVED_SHUTDOWN) != 0;
    // The result is the byte count, 0 once the peer has closed, else -1 with libError telling why.
    return r > 0 ? r : (s->closeReceived ? 0 : -1);
}

int libsslWrite(SSL* s, const uint8_t* buf, size_t len) {
    const int r =
        pump(s, [&] { return ::SSL_write(s->lib, buf, int(std::min<size_t>(len, INT32_MAX))); });
    s->wantRead = s->libError == SSL_ERROR_WANT_READ;
    // Any result of 0 or less becomes -1; libError and wantRead tell the caller whether to retry.
    return r > 0 ? r : -1;
}

void libsslShutdown(SSL* s) {
    // A failed connection sends no close_notify.
    if (s->state == State::kFailed) return;
    pump(s, [s] { return ::SSL_shutdown(s->lib); });
    // closeSent is set whatever SSL_shutdown returned; closeReceived tells whether the peer's
    // close_notify has arrived so far.
    s->closeSent = true;
    s->closeReceived = (::SSL_get_shutdown(s->lib) & SSL_RECEIVED_SHUTDOWN) != 0;
}

size_t libsslRandom(const SSL* s, bool server, uint8_t* out, size_t outlen) {
    return server ? ::SSL_get_server_random(s->lib, out, outlen)
                  : ::SSL_get_client_random(s->lib, out, outlen);
}

size_t libsslMasterKey(const SSL* s, uint8_t* out, size_t outlen) {
    const SSL_SESSION* session = ::SSL_get_session(s->lib);
    // 0 while libssl has no session.
    return session ? ::SSL_SESSION_get_master_key(session, out, outlen) : 0;
}

bool libsslSetMaster(SSL* s, const uint8_t* master) {
    // SSL_get1_session adds a reference, which the free below drops.
    SSL_SESSION* session = ::SSL_get1_session(s->lib);
    if (session == nullptr) {
        // Without a session, one is made at TLS 1.0 and attached; SSL_set_session takes its own
        // reference, so the single free below leaves the session alive in the SSL.
        session = ::SSL_SESSION_new();
        if (session == nullptr || !::SSL_SESSION_set_protocol_version(session, TLS1_VERSION) ||
            !::SSL_set_session(s->lib, session)) {
            ::SSL_SESSION_free(session);
            return false;
        }
    }
    // Exactly kMasterSecret bytes are read from master.
    const bool ok = ::SSL_SESSION_set1_master_key(session, master, kMasterSecret) == 1;
    ::SSL_SESSION_free(session);
    return ok;
}

// ---- the facade's certificate functions ----

int SSL_CTX_use_certificate(SSL_CTX* ctx, X509* cert) {
    // libssl must accept the certificate first; only then does the facade keep its own reference,
    // in place of any earlier one.
    if (ctx == nullptr || cert == nullptr || ::SSL_CTX_use_certificate(ctx->lib, cert) != 1)
        return 0;
    X509_up_ref(cert);
    X509_free(ctx->certificate);
    ctx->certificate = cert;
    return 1;
}

int SSL_CTX_use_PrivateKey(SSL_CTX* ctx, EVP_PKEY* key) {
    if (ctx == nullptr || key == nullptr) return 0;
    // With a key callback set, the key never reaches libssl: it must match the certificate already
    // set and is held as ownKey. A mismatch, or no certificate yet, returns 0 with the error queue
    // cleared.
    if (ctx->keyCallback != nullptr || ctx->keyCallbackEx != nullptr) {
        // The external key stays; this one serves kOpOwnKeyDecrypt only.
        if (ctx->certificate == nullptr || X509_check_private_key(ctx->certificate, key) != 1) {
            ERR_clear_error();
            return 0;
        }
        EVP_PKEY_up_ref(key);
        EVP_PKEY_free(ctx->ownKey);
        ctx->ownKey = key;
        return 1;
    }
    // Without a callback the key goes into libssl, and privateKey then keeps later key callbacks
    // from being stored, though their setters still return 1.
    if (::SSL_CTX_use_PrivateKey(ctx->lib, key) != 1) {
        ERR_clear_error();
        return 0;
    }
    ctx->privateKey = true;
    return 1;
}

int SSL_CTX_add_chain_cert(SSL_CTX* ctx, X509* cert) {
    // add1 takes libssl's own reference; the caller keeps its own.
    return ctx && cert && ::SSL_CTX_add1_chain_cert(ctx->lib, cert) == 1 ? 1 : 0;
}

X509_STORE* SSL_CTX_get_cert_store(SSL_CTX* ctx) {
    return ctx ? ::SSL_CTX_get_cert_store(ctx->lib) : nullptr;
}

void SSL_CTX_set_verify(SSL_CTX* ctx, int mode) {
    // Only the two low mode bits (verify the peer, fail without a peer certificate) pass to
    // libssl; the checking itself still runs in verifyChain.
    if (ctx != nullptr) ::SSL_CTX_set_verify(ctx->lib, mode & 3, nullptr);
}

unsigned long SSL_CTX_set_options(SSL_CTX* ctx, unsigned long options) {
    if (ctx == nullptr) return 0;
    // Options accumulate in the facade alone and are not passed to libssl here; the result is the
    // whole set after the OR.
    return ctx->options |= options;
}

unsigned long SSL_set_options(SSL* s, unsigned long options) {
    if (s == nullptr) return 0;
    return s->options |= options;
}

void SSL_CTX_set_cert_verify_callback(SSL_CTX* ctx, CertVerifyCallback callback, void* arg) {
    if (ctx == nullptr) return;
    // Once set, this callback takes precedence in verifyChain over every connection's own hook.
    ctx->appVerify = callback;
    ctx->appVerifyArg = arg;
}

void SSL_set_verify_hook(SSL* s, CertVerifyCallback hook, void* arg) {
    if (s == nullptr) return;
    s->verifyHook = hook;
    s->verifyHookArg = arg;
}

void SSL_set_post_verify_hook(SSL* s, CertVerifyCallback hook, void* arg) {
    if (s == nullptr) return;
    s->postVerifyHook = hook;
    s->postVerifyHookArg = arg;
}

BIO* SSL_get_handshake_record(SSL* s) {
    // The record stays null until a ClientHello is recorded and is replaced at each new one;
    // libsslFree frees it.
    return s ? s->record : nullptr;
}

namespace {

int installKeyCallback(SSL_CTX* ctx) {
    // With a key already loaded into libssl, 1 is returned and nothing is loaded.
    if (ctx->privateKey) return 1;
    // The external key is looked up from the certificate, so the certificate must be set first.
    if (ctx->certificate == nullptr) return -1;
    EVP_PKEY* key = externalKeyFor(ctx->certificate);
    if (key == nullptr) return -1;
    // libssl takes its own reference, so the local one is dropped whether or not loading worked.
    const bool ok = ::SSL_CTX_use_PrivateKey(ctx->lib, key) == 1;
    EVP_PKEY_free(key);
    ERR_clear_error();
    return ok ? 1 : -1;
}

}  // namespace

int SSL_CTX_set_private_key_callback(SSL_CTX* ctx, PrivateKeyCallback callback, void* arg) {
    if (ctx == nullptr || callback == nullptr) return -1;
    // A second callback skips loading the key and only replaces the stored callback; the first one
    // loads the external key into libssl.
    const bool had = ctx->keyCallback != nullptr || ctx->keyCallbackEx != nullptr;
    const int r = had ? 1 : installKeyCallback(ctx);
    // With a real private key loaded, r is 1 but the callback is not stored.
    if (r == 1 && !ctx->privateKey) {
        ctx->keyCallback = callback;
        ctx->keyCallbackArg = arg;
    }
    return r;
}

int SSL_CTX_set_private_key_callback_ex(SSL_CTX* ctx, PrivateKeyCallbackEx callback) {
    if (ctx == nullptr || callback == nullptr) return -1;
    const bool had = ctx->keyCallback != nullptr || ctx->keyCallbackEx != nullptr;
    const int r = had ? 1 : installKeyCallback(ctx);
    // The same rules as the plain setter; the plain and extended callbacks can both end up stored.
    if (r == 1 && !ctx->privateKey) ctx->keyCallbackEx = callback;
    return r;
}

}  // namespace wltls
