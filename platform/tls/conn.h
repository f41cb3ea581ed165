// The engine's context and connection records behind the facade.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "crypto.h"
#include "record.h"
#include "speke.h"
#include "suites.h"
#include "wltls.h"

namespace wltls {

struct BIO {
    Bytes data;
    size_t head = 0;  // bytes before it were read
};

struct SSL_METHOD {
    int role;  // 0 either, 1 client, 2 server
};

// Where a connection runs: the engine (EAP-FAST, SPEKE) or libssl.
enum class Path : uint8_t { kUndecided, kEngine, kLibssl };

struct SSL_CTX {
    int role = 0;
    // libssl's context, in the library context of the external-key provider
    // (extkey.h); certificates and keys live there.
    ::SSL_CTX* lib = nullptr;
    X509* certificate = nullptr;  // the own one, for the external key
    bool privateKey = false;      // a private key was given
    EVP_PKEY* ownKey = nullptr;   // given after an external key was installed
    CertVerifyCallback appVerify = nullptr;
    void* appVerifyArg = nullptr;
    PrivateKeyCallback keyCallback = nullptr;
    void* keyCallbackArg = nullptr;
    PrivateKeyCallbackEx keyCallbackEx = nullptr;
    unsigned long options = 0;
    std::vector<const SSL_CIPHER*> ciphers;
    Bytes dhP, dhG;
    int dhExponentBits = 0;
    bool fastAes128Sha = false;
    std::vector<uint8_t> spekeGroups;  // in preference order
    std::vector<uint8_t> spekeModes;
};

inline constexpr size_t kFastKeyMaterial = 72;
inline constexpr size_t kMasterSecret = 48;
inline constexpr size_t kMaxHandshakeMessage = 16384;
// Empty application records accepted in a row (a TLS 1.0 CBC sender puts
// one before each write).
inline constexpr int kMaxEmptyRecords = 4;

// The handshake's states.  The SPEKE states carry the numbers of the TLS
// layer's state machine (each stands for its A/B pair).
enum class State {
    kStart = 0,
    // client
    kServerHello = 1,
    kServerKeyExchange = 2,
    kServerHelloDone = 3,
    // server
    kClientHello = 4,
    kClientKeyExchange = 5,
    // both: the peer's ChangeCipherSpec, then its Finished
    kPeerCcs = 6,
    kPeerFinished = 7,
    kDone = 8,
    kFailed = 9,
    // SPEKE client
    kSpekeReadParams = 0x1F00,    // message 128
    kSpekeSendIdentity = 0x1F02,  // 129, once the own value is set
    kSpekeSendValue = 0x1F04,     // 130
    kSpekeReadValue = 0x1F06,     // 131
    kSpekeSendVerifier = 0x1F08,  // 132
    kSpekeReadNext = 0x1F0A,      // 133, or the server's ChangeCipherSpec
    // SPEKE server
    kSpekeSendParams = 0x2F00,       // 128
    kSpekeReadIdentity = 0x2F02,     // 129
    kSpekeReadClientValue = 0x2F04,  // 130
    kSpekeSendServerValue = 0x2F06,  // 131, once the own value is set
    kSpekeReadVerifier = 0x2F08,     // 132
    kSpekeCheckVerifier = 0x2F0A,    // once the secret is computed
    kSpekeAskVerifier = 0x2F0B,      // 133
};

// The SPEKE exchange of one connection.
struct Speke {
    Bytes identity;  // the client's, sent or received
    bool hasIdentity = false;
    int group = -1;
    int mode = -1;
    Bn prime;           // of the chosen group
    Bn base;            // the password-derived base
    SecretBn exponent;  // q; the own value is base^(2q)
    Bn ownValue;
    int ownState = 0;     // 0 none, 1 set, -1 rejected
    int secretState = 0;  // 0 not computed, 1 computed, -1 failed
    Bn peerValue;
    // mode 1's identity protection
    Bn idPrime, idGenerator, idPublic, idPeerPublic;
    SecretBn idExponent;
    Bytes ownVerifier, peerVerifier;
};

// SSL_get_error codes of a SPEKE handshake waiting for the application.
inline constexpr int kWantSpekeValue = 257;
inline constexpr int kWantSpekeSecret = 258;

struct SSL {
    SSL_CTX* ctx = nullptr;
    bool server = false;
    BIO* rbio = nullptr;
    BIO* wbio = nullptr;
    std::map<int, void*> exData;

    State state = State::kStart;
    std::vector<const SSL_CIPHER*> ciphers;  // the client's offer
    const SSL_CIPHER* suite = nullptr;
    std::array<uint8_t, 32> clientRandom{};
    std::array<uint8_t, 32> serverRandom{};
    Bytes sessionId;
    Bytes master;
    Bytes transcript;  // handshake messages, for Finished

    // EAP-FAST
    bool eapFast = false;
    Bytes pacKey;
    Bytes pacOpaque;
    PacOpaqueCallback pacCallback = nullptr;
    std::array<uint8_t, kFastKeyMaterial> fastKeyMaterial{};
    bool abbreviated = false;

    // Diffie-Hellman
    Bn dhP, dhG, peerY;
    SecretBn dhX;

    // records
    RecordCipher readCipher, writeCipher;
    Bytes keyBlock;
    Bytes in;  // raw bytes from rbio; those from inHead on are not yet taken
    size_t inHead = 0;
    Bytes hs;   // handshake bytes not yet whole messages
    Bytes app;  // application data not yet read
    size_t appHead = 0;
    int emptyRecords = 0;
    bool firstRecord = true;

    Speke speke;
    int rwstate = 0;

    // libssl
    Path path = Path::kUndecided;
    ::SSL* lib = nullptr;
    ::BIO* libIn = nullptr;   // what came from rbio
    ::BIO* libOut = nullptr;  // what goes to wbio
    int libError = 0;         // SSL_get_error of the last libssl call
    SSL_CIPHER libCipher{};   // the suite libssl runs, in the facade's form
    CertVerifyCallback verifyHook = nullptr, postVerifyHook = nullptr;
    void* verifyHookArg = nullptr;
    void* postVerifyHookArg = nullptr;
    BIO* record = nullptr;      // the handshake messages of this handshake
    unsigned long options = 0;  // kWantSpekeValue or kWantSpekeSecret while waiting

    // outcome
    bool wantRead = false;
    bool closeReceived = false;
    bool closeSent = false;
    int alertSent = -1;
    int alertReceived = -1;
    int reason = 0;
};

// The libssl path (libssl.cpp): the context's and connection's libssl halves,
// and the calls of a connection that runs there.
bool libsslContextNew(SSL_CTX* ctx);
void libsslContextFree(SSL_CTX* ctx);
bool libsslNew(SSL* s);
void libsslFree(SSL* s);
// Decides where a connection runs at its first handshake call: 1 when
// decided, -1 when a server still waits for the whole ClientHello.
int choosePath(SSL* s);
int libsslHandshake(SSL* s);
int libsslRead(SSL* s, uint8_t* buf, size_t len);
int libsslWrite(SSL* s, const uint8_t* buf, size_t len);
void libsslShutdown(SSL* s);
bool libsslCipherList(SSL_CTX* ctx, const char* list);
size_t libsslRandom(const SSL* s, bool server, uint8_t* out, size_t outlen);
size_t libsslMasterKey(const SSL* s, uint8_t* out, size_t outlen);
bool libsslSetMaster(SSL* s, const uint8_t* master);

// The engine (engine.cpp).
int engineHandshake(SSL* s);
int engineRead(SSL* s, uint8_t* buf, size_t len);
int engineWrite(SSL* s, const uint8_t* buf, size_t len);
void engineShutdown(SSL* s);
// SPEKE's application calls: 1, or -1.
int spekeSetBase(SSL* s, ByteView base);
int spekeSetSecret(SSL* s, ByteView secret);

}  // namespace wltls
