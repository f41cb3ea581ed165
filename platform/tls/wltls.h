// The TLS facade of the security daemon: contexts, connections and memory
// BIOs in the style of the TLS library the toolkit was written against, with
// the EAP-FAST additions.  Connections run in the daemon's own TLS 1.0 engine
// (anonymous provisioning and PAC resumption); callers move bytes through
// memory BIOs either way.  docs/wltls.md describes the engine.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

namespace wltls {

struct SSL_METHOD;
struct SSL_CTX;
struct SSL;
struct SSL_CIPHER;
struct BIO;
struct BIO_METHOD;

// SSL_get_error results: the values of the TLS library's SSL_ERROR_* codes
// (named apart, since that library defines those names as macros).
enum SslError : int {
    kErrorNone = 0,
    kErrorSsl = 1,
    kErrorWantRead = 2,
    kErrorSyscall = 5,
    kErrorZeroReturn = 6,
    // SPEKE: the handshake needs the own value (SSL_set_speke_base or
    // SSL_set_speke_public), or the server needs the shared secret
    // (SSL_set_speke_secret); then call it again.
    kErrorWantSpekeValue = 257,
    kErrorWantSpekeSecret = 258,
};

// SSL_get_error_reason: a PAC-Opaque arrived but left no PAC-Key.
inline constexpr int kReasonPacKeyMissing = 229;

// Memory BIOs: what is written is read back in order.
const BIO_METHOD* BIO_s_mem();
BIO* BIO_new(const BIO_METHOD* method);
int BIO_free(BIO* bio);
int BIO_write(BIO* bio, const void* data, int len);
// Returns the bytes read, or -1 when the BIO is empty.
int BIO_read(BIO* bio, void* data, int len);
size_t BIO_ctrl_pending(BIO* bio);

const SSL_METHOD* TLSv1_method();
const SSL_METHOD* TLSv1_client_method();
const SSL_METHOD* TLSv1_server_method();

SSL_CTX* SSL_CTX_new(const SSL_METHOD* method);
void SSL_CTX_free(SSL_CTX* ctx);
// Names separated by ':', ',' or spaces; names the engine lacks are skipped.
// 1 when at least one suite was taken, else 0 (the list is then unchanged).
int SSL_CTX_set_cipher_list(SSL_CTX* ctx, const char* list);
// The server's Diffie-Hellman group (big-endian prime and generator); the
// default is the 2048-bit MODP group with generator 2.  1 or 0.
int SSL_CTX_set_tmp_dh_params(SSL_CTX* ctx, const uint8_t* p, size_t pLen, const uint8_t* g,
                              size_t gLen);
// Bits of the Diffie-Hellman private exponents drawn by either role; 0 (the
// default) draws one bit less than the prime has.
void SSL_CTX_set_dh_exponent_size(SSL_CTX* ctx, int bits);
// For tests only: the EAP-FAST resumption offer also names AES128-SHA after
// RC4-SHA, and an EAP-FAST server takes it when RC4-SHA is not offered.  Off
// by default.
void SSL_CTX_set_fast_aes128_sha(SSL_CTX* ctx, int on);

SSL* SSL_new(SSL_CTX* ctx);
void SSL_free(SSL* ssl);
// The connection owns both BIOs from here on (once when they are the same).
void SSL_set_bio(SSL* ssl, BIO* rbio, BIO* wbio);
void SSL_set_connect_state(SSL* ssl);
void SSL_set_accept_state(SSL* ssl);
int SSL_set_ex_data(SSL* ssl, int index, void* data);
void* SSL_get_ex_data(const SSL* ssl, int index);

// 1 when the handshake is done, else <= 0 with SSL_get_error telling why.
int SSL_do_handshake(SSL* ssl);
int SSL_connect(SSL* ssl);
int SSL_accept(SSL* ssl);
int SSL_read(SSL* ssl, void* buf, int len);
int SSL_write(SSL* ssl, const void* buf, int len);
// Sends close_notify: 1 when the peer's has arrived too, else 0.
int SSL_shutdown(SSL* ssl);
int SSL_get_error(const SSL* ssl, int ret);
int SSL_is_init_finished(const SSL* ssl);

const SSL_CIPHER* SSL_get_current_cipher(const SSL* ssl);
const char* SSL_CIPHER_get_name(const SSL_CIPHER* cipher);
uint32_t SSL_CIPHER_get_id(const SSL_CIPHER* cipher);
// Strength bits; the algorithm's bits go to algBits when it is not null.
int SSL_CIPHER_get_bits(const SSL_CIPHER* cipher, int* algBits);
size_t SSL_get_client_random(const SSL* ssl, uint8_t* out, size_t outlen);
size_t SSL_get_server_random(const SSL* ssl, uint8_t* out, size_t outlen);
size_t SSL_get_master_key(const SSL* ssl, uint8_t* out, size_t outlen);
// The alert this side sent or received last (-1 none), and the reason of
// the last failure (0 none).
int SSL_get_alert_sent(const SSL* ssl);
int SSL_get_alert_received(const SSL* ssl);
int SSL_get_error_reason(const SSL* ssl);

// EAP-FAST.
using PacOpaqueCallback = void (*)(SSL* ssl, const uint8_t* pacOpaque, size_t length);
// EAP-FAST mode: fixed suites, the PAC-Key's master secret, the abbreviated
// handshake and 72 bytes of extra key material.
void SSL_set_eap_fast_mode(SSL* ssl, int on);
// Replace the buffer with a copy (length 0 empties it); 1 or 0.
int SSL_set_pac_key(SSL* ssl, const uint8_t* key, size_t length);
int SSL_set_pac_opaque(SSL* ssl, const uint8_t* opaque, size_t length);
// Called by a server with the PAC-Opaque of the ClientHello; it is expected
// to set the PAC-Key.
void SSL_set_pac_opaque_callback(SSL* ssl, PacOpaqueCallback callback);
// Copies min(length, 72) bytes of the EAP-FAST key material; returns them.
size_t SSL_get_fast_key_material(SSL* ssl, uint8_t* out, size_t length);
// Stores both 32-byte randoms and the 48-byte master secret in the
// connection's session; 1 or 0.
int SSL_set_master_secret_randoms(SSL* ssl, const uint8_t* serverRandom,
                                  const uint8_t* clientRandom, const uint8_t* masterSecret);

// SPEKE: suites "SPEKE-RC4-SHA", "SPEKE-DES-CBC-SHA", "SPEKE-DES-CBC3-SHA",
// a password-authenticated Diffie-Hellman exchange in the handshake.
// Groups 1, 2, 5 and 14 (up to 8, in preference order) and modes 0 (the
// identity in clear) and 1 (protected; up to 2): 0, or -1.
int SSL_CTX_add_speke_group(SSL_CTX* ctx, int group);
int SSL_CTX_add_speke_mode(SSL_CTX* ctx, int mode);
// The client's identity to send: 1 or -1.
int SSL_set_speke_identity(SSL* ssl, const uint8_t* identity, size_t length);
// The getters copy into buf: 1, 0 when size is too small (outLen then tells
// the size needed), -1 when there is nothing.
int SSL_get_speke_identity(const SSL* ssl, uint8_t* buf, size_t size, size_t* outLen);
int SSL_get_speke_prime(const SSL* ssl, uint8_t* buf, size_t size, size_t* outLen);
int SSL_get_speke_peer_public(const SSL* ssl, uint8_t* buf, size_t size, size_t* outLen);
int SSL_get_speke_peer_verifier(const SSL* ssl, uint8_t* buf, size_t size, size_t* outLen);
// Bytes of the chosen group's prime, or -1 before a group is chosen.
int SSL_get_speke_prime_size(const SSL* ssl);
// The own value from the password-derived base over the chosen group:
// base^(2q) for a random 192-bit q, which is kept as the exponent.  1 or -1.
int SSL_set_speke_base(SSL* ssl, const uint8_t* base, size_t length);
// The own value as the application computed it (no exponent here: the
// secret then comes through SSL_set_speke_secret).  1, or -1 for none.
int SSL_set_speke_public(SSL* ssl, const uint8_t* value, size_t length);
// The shared secret as the application computed it: the verifier and the
// master secret follow from it.  1 or -1.
int SSL_set_speke_secret(SSL* ssl, const uint8_t* secret, size_t length);
// The verifier: HMAC with `digest`, keyed with the secret, over the value's
// unsigned bytes.  Returns its length, or -1.
int SSL_speke_verifier(const EVP_MD* digest, const BIGNUM* value, const uint8_t* secret,
                       size_t length, uint8_t* out);
// The handshake state (the SPEKE states have the numbers 0x1F00-0x1F0B and
// 0x2F00-0x2F0C).
int SSL_get_state(const SSL* ssl);

// ---- Certificates, their checks and external private keys (libssl path) ----

// The certificate and private key of this side; a chain certificate to send
// after it; the trust anchors (add with X509_STORE_add_cert).  1 or 0.
int SSL_CTX_use_certificate(SSL_CTX* ctx, X509* cert);
int SSL_CTX_use_PrivateKey(SSL_CTX* ctx, EVP_PKEY* key);
int SSL_CTX_add_chain_cert(SSL_CTX* ctx, X509* cert);
X509_STORE* SSL_CTX_get_cert_store(SSL_CTX* ctx);
// The TLS library's verify modes: 0 none, 1 peer, 2 fail without a peer
// certificate.
void SSL_CTX_set_verify(SSL_CTX* ctx, int mode);

// Options; connections take the context's at SSL_new.  kOpOwnKeyDecrypt: a
// server decrypts the RSA premaster with its own private key even with a
// private-key callback installed.
inline constexpr unsigned long kOpOwnKeyDecrypt = 0x00200000;
unsigned long SSL_CTX_set_options(SSL_CTX* ctx, unsigned long options);
unsigned long SSL_set_options(SSL* ssl, unsigned long options);

// Certificate checks: the context's application callback when set, else the
// connection's verify hook, else the stock chain check; a positive result
// then goes to the post-verify hook, whose result stands.  Each returns > 0
// to accept.
using CertVerifyCallback = int (*)(X509_STORE_CTX* store, void* arg);
void SSL_CTX_set_cert_verify_callback(SSL_CTX* ctx, CertVerifyCallback callback, void* arg);
void SSL_set_verify_hook(SSL* ssl, CertVerifyCallback hook, void* arg);
void SSL_set_post_verify_hook(SSL* ssl, CertVerifyCallback hook, void* arg);

// The handshake messages of the current handshake, in order, as a memory
// BIO owned by the connection (null before the first message): a client
// starts it anew at each handshake, a server at each ClientHello.
BIO* SSL_get_handshake_record(SSL* ssl);

// Private-key operations outside the library.  Algorithms: kKeyRsaSign (the
// 36 bytes of MD5 and SHA-1 digests, PKCS #1 type 1 without DigestInfo),
// kKeyRsaDecrypt (the encrypted premaster); DSA signatures over the SHA-1
// digest carry kKeyDsaSha1 for a ServerKeyExchange and kKeyDsa for a
// CertificateVerify, and give the DER signature.  Each returns 0 when outLen
// bytes (at most outCap) were written, else nonzero.
inline constexpr int kKeyRsaDecrypt = 6;
inline constexpr int kKeyDsaSha1 = 64;
inline constexpr int kKeyRsaSign = 114;
inline constexpr int kKeyDsa = 116;
using PrivateKeyCallback = int (*)(int algorithm, const uint8_t* in, size_t inLen, uint8_t* out,
                                   size_t outCap, size_t* outLen, void* arg);
// A client's CertificateVerify hands over the digest (36 bytes RSA, 20 DSA)
// followed by every handshake message recorded so far: data holds both,
// messages points at the second part.  Other operations hand over only their
// input (messagesLen 0).
using PrivateKeyCallbackEx = int (*)(SSL* ssl, int algorithm, const EVP_PKEY* key,
                                     const uint8_t* data, size_t digestLen, const uint8_t* messages,
                                     size_t messagesLen, uint8_t* out, size_t outCap,
                                     size_t* outLen);
// Install the callback (the long form is used when set, for CertificateVerify;
// the short form for the rest).  Without a private key the certificate's
// public key stands in for it (RSA: modulus and exponent; DSA: p, q, g and
// the public value): 1.  With a private key: 1 and nothing changes.  A key
// that is neither RSA nor DSA, or no certificate: -1 and nothing installed.
int SSL_CTX_set_private_key_callback(SSL_CTX* ctx, PrivateKeyCallback callback, void* arg);
int SSL_CTX_set_private_key_callback_ex(SSL_CTX* ctx, PrivateKeyCallbackEx callback);

// The T-PRF of EAP-FAST (HMAC-SHA1); 0 or -1.
int tls_fast_tprf(const uint8_t* key, size_t keyLen, const char* label, const uint8_t* seed,
                  size_t seedLen, uint8_t* out, size_t outLen);

}  // namespace wltls
