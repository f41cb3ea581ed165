#include "eap_tls.h"

#include <dirent.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>

#include <array>
#include <mutex>
#include <optional>

#include "crypto.h"
#include "eap_tls_frame.h"
#include "log.h"
#include "wltls.h"

namespace odstk::eap::tls {
namespace {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { kEapRequest = 1, kEapResponse = 2 };
constexpr uint8_t kResultTlv = 3, kResultSuccess = 1, kResultFailure = 2;
constexpr size_t kKeyLength = 64;  // MSK and EMSK each
constexpr int kVerifyPeer = 1;

// ---- the certificate store ----
//
// The stand-in's store is two folders beside the daemon's working directory:
// "my/" holds the client certificates (DER or PEM), each with its private key
// in PEM under the same name ending in ".key" instead ("my/alice.cer",
// "my/alice.key"), found by the SHA-1 of the certificate's DER bytes; "root/"
// holds the trust anchors of the stock server-certificate check.

constexpr char kMyStore[] = "my", kRootStore[] = "root";

X509* readCertificate(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    if (b == nullptr) return nullptr;
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    if (x == nullptr) {
        ERR_clear_error();
        BIO_reset(b);
        x = d2i_X509_bio(b, nullptr);
    }
    BIO_free(b);
    ERR_clear_error();
    return x;
}

template <typename F>
void eachFile(const char* folder, F f) {
    DIR* d = opendir(folder);
    if (d == nullptr) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') f(std::string(folder) + "/" + e->d_name);
    closedir(d);
}

// The certificate whose DER bytes hash to sha1, and the path of its key.
X509* findCertificate(const uint8_t sha1[20], std::string* keyPath) {
    X509* found = nullptr;
    eachFile(kMyStore, [&](const std::string& path) {
        if (found != nullptr || path.size() < 4 || path.ends_with(".key")) return;
        X509* x = readCertificate(path);
        uint8_t md[20];
        unsigned int n = 0;
        if (x != nullptr && X509_digest(x, EVP_sha1(), md, &n) && n == 20 &&
            memcmp(md, sha1, 20) == 0) {
            found = x;
            const size_t dot = path.find_last_of('.');
            *keyPath = (dot > strlen(kMyStore) ? path.substr(0, dot) : path) + ".key";
            return;
        }
        X509_free(x);
    });
    return found;
}

int passwordFrom(char* buf, int size, int, void* password) {
    const auto* text = static_cast<const std::string*>(password);
    if (text->size() > size_t(size)) return -1;
    memcpy(buf, text->data(), text->size());
    return int(text->size());
}

// The private-key password through callback 22 (a toolkit-owned copy in
// data word 5, wiped once read).
std::string privateKeyPassword(const Host& host) {
    ODSTK_CB_RECORD r{};
    r.words[1] = kCbPrivateKeyPassword;
    if (host.callback) host.callback(r);
    auto* text = reinterpret_cast<char*>(ODSTK_CB_DataWords(&r)[5]);
    if (text == nullptr) return {};
    std::string out(text);
    OPENSSL_cleanse(text, out.size());
    releaseCopy(text);
    return out;
}

EVP_PKEY* readKey(const std::string& path, std::string& password) {
    BIO* b = BIO_new_file(path.c_str(), "r");
    if (b == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, passwordFrom, &password);
    BIO_free(b);
    ERR_clear_error();
    return key;
}

// ---- the prepared context, kept from one conversation to the next ----
//
// Making a context (libssl's included) and opening the client key (its
// password-based encryption) cost more than the rest of a method's start,
// and the next authentication meets the same server with the same
// certificate.  The context a conversation used is kept when it ends, with
// the key it signed with, under a digest of everything it was made from: the
// method, the certificate asked for and the bytes of every file of both store
// folders; a client key also under a digest of its password.  A start whose
// digests are the same takes them over; any change makes them afresh.

using Digest = std::array<uint8_t, 32>;

struct Prepared {
    Digest inputs{}, password{};
    wltls::SSL_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
};

std::mutex gPreparedMutex;
std::optional<Prepared> gPrepared;

void release(Prepared& p) {
    wltls::SSL_CTX_free(p.ctx);
    EVP_PKEY_free(p.key);
    p.ctx = nullptr;
    p.key = nullptr;
}

// The kept context when it was made from these inputs, else none (and the
// kept one goes: it will not serve again before a change back).
std::optional<Prepared> takePrepared(const Digest& inputs) {
    std::lock_guard lock(gPreparedMutex);
    std::optional<Prepared> p;
    if (gPrepared && gPrepared->inputs == inputs) p.swap(gPrepared);
    if (gPrepared) release(*gPrepared);
    gPrepared.reset();
    return p;
}

void keepPrepared(Prepared p) {
    std::lock_guard lock(gPreparedMutex);
    if (gPrepared) release(*gPrepared);
    gPrepared = p;
}

class Digester {
  public:
    Digester() : md_(EVP_MD_CTX_new()) {
        ok_ = md_ != nullptr && EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) == 1;
    }
    ~Digester() { EVP_MD_CTX_free(md_); }
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    // Each piece with its length first, so that no two lists of pieces
    // digest alike.
    void add(const void* data, size_t n) {
        const uint64_t length = n;
        ok_ = ok_ && EVP_DigestUpdate(md_, &length, sizeof length) == 1 &&
              (n == 0 || EVP_DigestUpdate(md_, data, n) == 1);
    }
    void add(const std::string& text) { add(text.data(), text.size()); }
    // Every file of the folder, in the order it lists them: name and bytes.
    void addFolder(const char* folder) {
        eachFile(folder, [this](const std::string& path) {
            add(path);
            Bytes bytes;
            BIO* b = BIO_new_file(path.c_str(), "rb");
            uint8_t buf[4096];
            for (int n; b != nullptr && (n = BIO_read(b, buf, sizeof buf)) > 0;)
                bytes.insert(bytes.end(), buf, buf + n);
            BIO_free(b);
            ERR_clear_error();
            add(bytes.data(), bytes.size());
            OPENSSL_cleanse(bytes.data(), bytes.size());
        });
    }
    // The digest; none when a step failed.
    std::optional<Digest> done() {
        Digest d{};
        unsigned int n = 0;
        if (!ok_ || EVP_DigestFinal_ex(md_, d.data(), &n) != 1 || n != d.size())
            return std::nullopt;
        return d;
    }

  private:
    EVP_MD_CTX* md_;
    bool ok_ = false;
};

}  // namespace

struct Peer::Conversation {
    explicit Conversation(uint8_t type) : type(type) {}
    ~Conversation() { drop(); }

    void drop();
    bool prepare(const Host& host, std::string& log);
    Step start(const Host& host);
    Step message(const Host& host, const Bytes& in);
    Step send(std::string log);
    Step fail(std::string log);
    Step tunnel(const Host& host, std::string log);
    bool clientCertificate(const Host& host, std::string& log, std::string* asked);

    const uint8_t type;
    TlsFrame frame{0};
    wltls::SSL_CTX* ctx = nullptr;
    wltls::SSL* ssl = nullptr;
    wltls::BIO *in = nullptr, *out = nullptr;  // owned by ssl
    EVP_PKEY* key = nullptr;                   // the client certificate's, held here
    std::optional<Digest> inputs;              // what ctx and key were made from
    Digest password{};                         // the digest of key's password
    const Host* host = nullptr;                // during a request
    bool finished = false;                     // the handshake is done
    bool failed = false;
    InnerMethods inner;
};

namespace {

const char* name(uint8_t type) {
    return type == kPeap ? "PEAP" : "EAP-TLS";
}

// The server certificate: the stock check against the trust anchors, then
// the host's decision (callback 14 or 30).
int serverCertificate(X509_STORE_CTX* store, void* arg) {
    auto* c = static_cast<Peer::Conversation*>(arg);
    const int stock = X509_verify_cert(store);
    ODSTK_CB_RECORD r{};
    r.words[1] = c->type == kPeap ? kCbServerCertificatePeap : kCbServerCertificateTls;
    ODSTK_CB_DataWords(&r)[1] = stock > 0 ? 0 : uintptr_t(X509_STORE_CTX_get_error(store));
    if (c->host != nullptr && c->host->callback) c->host->callback(r);
    if (ODSTK_CB_DataWords(&r)[1] != 0) return 0;
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// The store's key signs the CertificateVerify: the digest is what it signs
// (RSA: the 36 bytes as they are; DSA: the SHA-1 digest).
int signWithStoreKey(wltls::SSL* ssl, int algorithm, const EVP_PKEY*, const uint8_t* data,
                     size_t digestLen, const uint8_t*, size_t, uint8_t* out, size_t cap,
                     size_t* outLen) {
    auto* c = static_cast<Peer::Conversation*>(wltls::SSL_get_ex_data(ssl, 0));
    if (c == nullptr || c->key == nullptr ||
        (algorithm != wltls::kKeyRsaSign && algorithm != wltls::kKeyDsa))
        return 1;
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(c->key, nullptr);
    size_t n = cap;
    const bool ok = pc != nullptr && EVP_PKEY_sign_init(pc) > 0 &&
                    (algorithm != wltls::kKeyRsaSign ||
                     EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) > 0) &&
                    EVP_PKEY_sign(pc, out, &n, data, digestLen) > 0;
    EVP_PKEY_CTX_free(pc);
    ERR_clear_error();
    *outLen = n;
    return ok ? 0 : 1;
}

}  // namespace

// asked: the password when it was asked for already.
bool Peer::Conversation::clientCertificate(const Host& h, std::string& log, std::string* asked) {
    if (h.certificateHash == nullptr) {
        log += " no client certificate";
        return true;  // the server decides whether it needs one
    }
    std::string keyPath;
    X509* cert = findCertificate(h.certificateHash, &keyPath);
    if (cert == nullptr) {
        log += " client certificate not in the store";
        return false;
    }
    std::string secret = asked ? *asked : privateKeyPassword(h);
    Digester d;
    d.add(secret);
    if (const std::optional<Digest> digest = d.done()) password = *digest;
    key = readKey(keyPath, secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    const bool ok = key != nullptr && wltls::SSL_CTX_use_certificate(ctx, cert) == 1 &&
                    X509_check_private_key(cert, key) == 1 &&
                    wltls::SSL_CTX_set_private_key_callback_ex(ctx, signWithStoreKey) == 1;
    ERR_clear_error();
    X509_free(cert);
    log += ok ? " client certificate" : " client certificate's key unusable";
    return ok;
}

// The connection's own pieces go; the context and key are kept for the next
// conversation when they were made whole.
void Peer::Conversation::drop() {
    wltls::SSL_free(ssl);
    ssl = nullptr;
    if (inputs && ctx != nullptr) {
        keepPrepared({*inputs, password, ctx, key});
    } else {
        wltls::SSL_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
    ctx = nullptr;
    key = nullptr;
    inputs.reset();
}

// The context with the trust anchors and, for EAP-TLS, the client
// certificate and its key: the kept one when nothing it was made from has
// changed, else made afresh.
bool Peer::Conversation::prepare(const Host& h, std::string& log) {
    const bool withCertificate = type == kEapTls && h.certificateHash != nullptr;
    Digester d;
    d.add(&type, 1);
    if (withCertificate) d.add(h.certificateHash, 20);
    if (type == kEapTls) d.addFolder(kMyStore);
    d.addFolder(kRootStore);
    const std::optional<Digest> made = d.done();
    std::optional<std::string> asked;
    if (made) {
        if (std::optional<Prepared> kept = takePrepared(*made)) {
            bool same = true;
            if (withCertificate) {
                // The password is asked for as when the key is opened.
                asked = privateKeyPassword(h);
                Digester pd;
                pd.add(*asked);
                const std::optional<Digest> digest = pd.done();
                same = digest && *digest == kept->password;
            }
            if (same) {
                if (asked) OPENSSL_cleanse(asked->data(), asked->size());
                ctx = kept->ctx;
                key = kept->key;
                password = kept->password;
                inputs = made;
                log += withCertificate   ? " client certificate"
                       : type == kEapTls ? " no client certificate"
                                         : "";
                return true;
            }
            release(*kept);
        }
    }
    ctx = wltls::SSL_CTX_new(wltls::TLSv1_client_method());
    if (ctx == nullptr) return false;
    const bool certified = type != kEapTls || clientCertificate(h, log, asked ? &*asked : nullptr);
    if (asked) OPENSSL_cleanse(asked->data(), asked->size());
    if (!certified) return false;
    wltls::SSL_CTX_set_verify(ctx, kVerifyPeer);
    eachFile(kRootStore, [this](const std::string& path) {
        if (X509* x = readCertificate(path)) {
            X509_STORE_add_cert(wltls::SSL_CTX_get_cert_store(ctx), x);
            X509_free(x);
        }
    });
    inputs = made;
    return true;
}

Peer::Step Peer::Conversation::start(const Host& h) {
    drop();  // an authenticator may restart the method any number of times
    finished = failed = false;
    inner = InnerMethods{};
    std::string log = std::string(name(type)) + " start";
    if (!prepare(h, log)) {
        if (ctx == nullptr) return fail(log + " failed");
        return fail(log);
    }
    ssl = wltls::SSL_new(ctx);
    in = wltls::BIO_new(wltls::BIO_s_mem());
    out = wltls::BIO_new(wltls::BIO_s_mem());
    wltls::SSL_set_bio(ssl, in, out);
    wltls::SSL_set_ex_data(ssl, 0, this);
    wltls::SSL_set_verify_hook(ssl, serverCertificate, this);
    wltls::SSL_set_connect_state(ssl);
    wltls::SSL_do_handshake(ssl);
    return send(log);
}

Peer::Step Peer::Conversation::send(std::string log) {
    Bytes tls(wltls::BIO_ctrl_pending(out));
    if (!tls.empty()) wltls::BIO_read(out, tls.data(), int(tls.size()));
    Step s{true, tls.empty() ? frame.ack() : frame.send(tls), std::move(log)};
    wltls::cleanse(tls);
    return s;
}

Peer::Step Peer::Conversation::fail(std::string log) {
    failed = true;
    // An alert the library wrote still goes to the server.
    if (out != nullptr && wltls::BIO_ctrl_pending(out) > 0)
        return send(std::move(log) + ", alert sent");
    return {false, {}, std::move(log)};
}

Peer::Step Peer::Conversation::message(const Host& h, const Bytes& tls) {
    if (ssl == nullptr || failed) return fail(std::string(name(type)) + " message out of turn");
    if (!tls.empty()) wltls::BIO_write(in, tls.data(), int(tls.size()));
    if (!finished) {
        const int r = wltls::SSL_do_handshake(ssl);
        if (r != 1) {
            if (wltls::SSL_get_error(ssl, r) == wltls::kErrorWantRead)
                return send(std::string(name(type)) + " handshake");
            return fail(std::string(name(type)) + " handshake failed");
        }
        finished = true;
        const std::string done = std::string(name(type)) + " handshake done " +
                                 wltls::SSL_CIPHER_get_name(wltls::SSL_get_current_cipher(ssl));
        if (type == kEapTls || wltls::BIO_ctrl_pending(in) == 0) return send(done);
        return tunnel(h, done);
    }
    if (type == kEapTls) return send("EAP-TLS ack");
    return tunnel(h, "PEAP");
}

// PEAPv0's phase 2: each decrypted request to the inner methods, each
// response encrypted back.
Peer::Step Peer::Conversation::tunnel(const Host& h, std::string log) {
    Bytes plain;
    uint8_t buf[2048];
    for (int n; (n = wltls::SSL_read(ssl, buf, sizeof buf)) > 0;)
        plain.insert(plain.end(), buf, buf + n);
    OPENSSL_cleanse(buf, sizeof buf);
    if (wltls::SSL_get_error(ssl, -1) == wltls::kErrorSsl) {
        wltls::cleanse(plain);
        return fail(log + " tunnel broken");
    }
    if (plain.empty()) return send(log);
    Inner answer = inner.request(h, plain.data(), plain.size());
    wltls::cleanse(plain);
    log += answer.log;
    if (answer.failed) return fail(log);
    if (!answer.response.empty()) {
        wltls::SSL_write(ssl, answer.response.data(), int(answer.response.size()));
        wltls::cleanse(answer.response);
    }
    return send(log);
}

Peer::Peer(uint8_t type) : c_(std::make_unique<Conversation>(type)) {}
Peer::~Peer() = default;

uint8_t Peer::type() const {
    return c_->type;
}

Peer::Step Peer::request(const Host& host, const uint8_t* typeData, size_t length) {
    c_->host = &host;
    TlsFrame::In in = c_->frame.receive(typeData, length);
    Step s;
    switch (in.kind) {
        case TlsFrame::kFail:
            s = c_->fail(std::string(name(c_->type)) + " framing failed");
            break;
        case TlsFrame::kReply:
            s = {true, std::move(in.data), ""};
            break;
        case TlsFrame::kStart:
            // PEAP: version 0 whatever the server offers.
            c_->frame.setVersion(0);
            s = c_->start(host);
            break;
        case TlsFrame::kMessage:
            s = c_->message(host, in.data);
            break;
    }
    c_->host = nullptr;
    return s;
}

std::string Peer::success(SecretBytes& msk, SecretBytes& emsk) {
    Conversation& c = *c_;
    if (!c.finished || c.failed || (c.type == kPeap && !c.inner.done()))
        return std::string("EAP-Success, ") + name(c.type) + " unfinished";
    // MSK, then EMSK: the TLS PRF over the master secret with "client EAP
    // encryption" and the client's random, then the server's (RFC 5216).
    uint8_t master[48], randoms[64];
    SecretBytes keys(2 * kKeyLength);
    const bool ok = wltls::SSL_get_master_key(c.ssl, master, sizeof master) == sizeof master &&
                    wltls::SSL_get_client_random(c.ssl, randoms, 32) == 32 &&
                    wltls::SSL_get_server_random(c.ssl, randoms + 32, 32) == 32 &&
                    wltls::tls1Prf({master, sizeof master}, "client EAP encryption",
                                   {randoms, sizeof randoms}, keys.data(), keys.size());
    OPENSSL_cleanse(master, sizeof master);
    if (!ok) return std::string("EAP-Success, ") + name(c.type) + " keys failed";
    msk.assign(keys.data(), kKeyLength);
    emsk.assign(keys.data() + kKeyLength, kKeyLength);
    return std::string("EAP-Success, ") + name(c.type) + " keys";
}

// ---- PEAPv0's inner methods ----

Inner InnerMethods::request(const Host& host, const uint8_t* data, size_t length) {
    if (length == 0) return {{}, " empty inner request", true};
    // An Extensions request comes whole, with its EAP header: its Result TLV
    // is answered in kind, success only when the inner method succeeded.  A
    // Crypto-Binding TLV beside it is optional and left unanswered: the keys
    // stay those of the TLS tunnel.
    if (length >= 5 && data[0] == kEapRequest && size_t(data[2] << 8 | data[3]) == length &&
        data[4] == kExtensions) {
        int result = -1;
        for (size_t at = 5; at < length;) {
            if (length - at < 4) return {{}, " inner Extensions malformed", true};
            const uint16_t tlvType = uint16_t(data[at] << 8 | data[at + 1]) & 0x3FFF;
            const size_t n = size_t(data[at + 2] << 8 | data[at + 3]);
            if (n > length - at - 4) return {{}, " inner Extensions malformed", true};
            if (tlvType == kResultTlv && n == 2) result = data[at + 4] << 8 | data[at + 5];
            at += 4 + n;
        }
        if (result < 0) return {{}, " inner Extensions without a Result", true};
        const bool ok = result == kResultSuccess && method_.succeeded();
        done_ = ok;
        Bytes r{kEapResponse,
                data[1],
                0,
                11,
                kExtensions,
                0x80,
                kResultTlv,
                0,
                2,
                0,
                uint8_t(ok ? kResultSuccess : kResultFailure)};
        return {std::move(r), ok ? " Result success" : " Result failure", !ok};
    }
    // Any other comes as type and data only: the outer header stands for
    // the inner one, and the response goes without its header too.
    Bytes packet(4 + length);  // sized once, for the optimiser's bounds checks
    packet[0] = kEapRequest;
    packet[2] = uint8_t((4 + length) >> 8);
    packet[3] = uint8_t(4 + length);
    memcpy(packet.data() + 4, data, length);
    Inner out;
    // An empty list allows both inner methods.
    const inner::Credentials c{host.user, host.password,
                               host.innerMethods.empty() ? nullptr : &host.innerMethods};
    Bytes r = method_.answer(c, packet.data(), packet.size(), out.log);
    wltls::cleanse(packet);
    if (r.size() < 5) return {{}, out.log + " inner method failed", true};
    out.response.assign(r.begin() + 4, r.end());
    wltls::cleanse(r);
    return out;
}

}  // namespace odstk::eap::tls
