// The engine's context and connection records behind the facade.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "crypto.h"
#include "record.h"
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

struct SSL_CTX {
    int role = 0;
    std::vector<const SSL_CIPHER*> ciphers;
    Bytes dhP, dhG;
    int dhExponentBits = 0;
    bool fastAes128Sha = false;
};

inline constexpr size_t kFastKeyMaterial = 72;
inline constexpr size_t kMasterSecret = 48;
inline constexpr size_t kMaxHandshakeMessage = 16384;
// Empty application records accepted in a row (a TLS 1.0 CBC sender puts
// one before each write).
inline constexpr int kMaxEmptyRecords = 4;

enum class State {
    kStart,
    // client
    kServerHello,
    kServerKeyExchange,
    kServerHelloDone,
    // server
    kClientHello,
    kClientKeyExchange,
    // both: the peer's ChangeCipherSpec, then its Finished
    kPeerCcs,
    kPeerFinished,
    kDone,
    kFailed,
};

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
    Bytes in;   // raw bytes from rbio not yet taken as records
    Bytes hs;   // handshake bytes not yet whole messages
    Bytes app;  // application data not yet read
    size_t appHead = 0;
    int emptyRecords = 0;
    bool firstRecord = true;

    // outcome
    bool wantRead = false;
    bool closeReceived = false;
    bool closeSent = false;
    int alertSent = -1;
    int alertReceived = -1;
    int reason = 0;
};

// The engine (engine.cpp).
int engineHandshake(SSL* s);
int engineRead(SSL* s, uint8_t* buf, size_t len);
int engineWrite(SSL* s, const uint8_t* buf, size_t len);
void engineShutdown(SSL* s);

}  // namespace wltls
