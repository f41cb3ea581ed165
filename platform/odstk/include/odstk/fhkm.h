// FHKM fast handoff inside the toolkit's RSN/WPA key handler: after one full
// 802.1X authentication and 4-way handshake, a reassociation alone yields
// fresh pairwise and group keys.  All of it runs on the supplicant thread,
// inside the toolkit's calls; nothing here locks.
#pragma once

#include <cstdint>

#include "odstk/ies.h"

namespace odstk {

// The IEEE 802.11i pseudo-random function over HMAC-SHA1; an empty label
// hashes only the data and the counter byte.
Bytes prf(const uint8_t* key, size_t keyLength, const char* label, const Bytes& data,
          size_t outLength);

// RC4 in place, the first drop bytes of key stream discarded.
void rc4(const uint8_t* key, size_t keyLength, size_t drop, uint8_t* data, size_t length);
// RC4 with the first 256 bytes of key stream dropped (the FHKM group key and
// WPA's key data), in place.
void rc4Drop256(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length);

// What the key handler calls back; the toolkit turns these into the
// callbacks the daemon forwards to the driver.
class KeyHost {
  public:
    virtual ~KeyHost() = default;
    virtual void installKey(uint32_t cipher, const uint8_t* key, uint32_t keyLength,
                            uint32_t keyIndex, const uint8_t peer[6], uint64_t rsc) = 0;
    // flag 1 with the 26-byte request element, flag 0 with none.
    virtual void fhkmRequest(uint32_t flag, const uint8_t* element, uint32_t length) = 0;
    // 0 success (code 2), 1 failure (code 1).
    virtual void fhkmResult(uint32_t result, uint32_t code) = 0;
    virtual void handshakeFailure(uint32_t code, uint32_t flag) = 0;
    virtual void reauthenticate(const uint8_t* data) = 0;
    virtual void sendEapolKey(uint32_t descriptor, uint16_t keyInfo, uint64_t replayCounter) = 0;
};

enum FhkmState : int { kFhkmNone = 0, kFhkmRequestSent = 1, kFhkmBaseKeyReady = 2 };

inline constexpr size_t kFhkmRequestLength = 26;
inline constexpr size_t kFhkmResponseMin = 30;
inline constexpr size_t kFhkmBaseKeyLength = 48;  // KRK 0-15, BTK 16-47

// Key buffers are cleansed when they are replaced or the context goes.
class SecretBytes : public Bytes {
  public:
    using Bytes::Bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes();
    void wipe();
    void assign(const uint8_t* data, size_t length);
};

struct FhkmContext {
    FhkmContext(bool rsn, KeyHost* host) : rsn(rsn), host(host) {}
    ~FhkmContext();

    bool rsn;
    KeyHost* host;
    SecretBytes pmk;
    uint8_t authenticator[6] = {};
    uint8_t station[6] = {};
    uint8_t aNonce[32] = {};
    uint8_t sNonce[32] = {};
    bool haveSNonce = false;
    SecretBytes ptk;  // under construction
    SecretBytes installedPtk;
    uint16_t keyInfo = 0;
    uint64_t replayCounter = 0;
    bool negotiated = false;
    bool haveApElements = false;
    IeSet apElements;
    IeSet ownElements;
    int state = kFhkmNone;
    uint32_t rn = 0;
    Bytes savedOwnElement;
    uint8_t baseKey[kFhkmBaseKeyLength] = {};
    // The base key of the handshake under way: it replaces baseKey only
    // once that handshake's keys are installed, so an unsigned message 1
    // cannot spoil the base key of the association in use.
    uint8_t newBaseKey[kFhkmBaseKeyLength] = {};
    uint32_t pairwiseKeyLength = 0;

    // The own RSN or WPA element, as this handler works with.
    const Bytes& ownElement() const { return rsn ? ownElements.rsn : ownElements.wpa; }
    const Bytes& apElement() const { return rsn ? apElements.rsn : apElements.wpa; }
};

void FhkmReset(FhkmContext& c);
void FhkmSetApElements(FhkmContext& c, const uint8_t* elements, uint32_t length);
void FhkmSetOwnElements(FhkmContext& c, const uint8_t* elements, uint32_t length);
void FhkmComputePtk(FhkmContext& c, const uint8_t aNonce[32], uint32_t pairwiseKeyLength);
void FhkmKeysInstalled(FhkmContext& c, uint16_t keyInfo, uint32_t pairwiseKeyLength);
void FhkmStart(FhkmContext& c, const uint8_t timestamp[8], const uint8_t bssid[6]);
// 1 when a response element was handled, 0 when not.
int FhkmReassociationResponse(FhkmContext& c, const uint8_t* elements, uint32_t length);
void FhkmAuthIndication(FhkmContext& c, uint32_t flags, const uint8_t* data);
void FhkmClearState(FhkmContext& c);

}  // namespace odstk
