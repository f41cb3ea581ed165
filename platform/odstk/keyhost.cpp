// The key handler's host side: FHKM fed from the link's calls, and its
// callbacks raised as the records the daemon forwards to the driver.
#include "keyhost.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stddef.h>
#include <string.h>

#include "log.h"

namespace odstk {

namespace {

// The driver's key record, inline in callback 6 from data word 2.
struct KeyRecord {
    uint32_t length;  // up to the end of the key
    uint32_t keyIndex;
    uint32_t keyLength;
    uint8_t bssid[6];
    uint8_t pad[6];  // the counter keeps its natural alignment, as on the handset
    uint64_t rsc;
    uint8_t key[32];
};
static_assert(offsetof(KeyRecord, rsc) == 24 && offsetof(KeyRecord, key) == 32);
static_assert(sizeof(KeyRecord) == 64);
static_assert(sizeof(KeyRecord) <= (ODSTK_CB_WORDS - ODSTK_CB_DATA - 2) * sizeof(uintptr_t));

// An FHKM request as the driver takes it: a head, then the element.
struct FhkmRequestRecord {
    uint32_t flag;
    uint32_t length;
    uint8_t element[kFhkmRequestLength];
};

constexpr uint16_t kEtherEapolKey = 3;
constexpr size_t kEapolKeyFrame = 4 + 95;
constexpr size_t kMicOffset = 4 + 77;
constexpr uint8_t kDescriptorWpa = 254;  // the wire's value for the WPA handler's 1

ODSTK_CB_RECORD record(uint32_t type) {
    ODSTK_CB_RECORD r{};
    r.words[1] = type;
    return r;
}

void putBe(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace

SecretBytes pskFromPassphrase(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength) {
    SecretBytes psk(32);
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase, int(strlen(passphrase)), ssid, int(ssidLength), 4096, 32,
                               psk.data()) != 1)
        psk.wipe();
    return psk;
}

void LinkKeys::associate(const ODSTK_NETWORK_INFO& info) {
    IeSet own;
    own.parse(info.assocRequestIEs.pData, info.assocRequestIEs.nLength);
    const bool rsn = !own.rsn.empty() || own.wpa.empty();
    if (rsn != fhkm_->rsn) fhkm_ = std::make_unique<FhkmContext>(rsn, this);
    FhkmContext& c = *fhkm_;
    FhkmReset(c);
    memcpy(c.station, info.aOwnMac, 6);
    memcpy(c.authenticator, info.aBSSID, 6);
    if (!psk_.empty()) c.pmk = psk_;
    FhkmSetOwnElements(c, info.assocRequestIEs.pData, info.assocRequestIEs.nLength);
    FhkmSetApElements(c, info.apIEs.pData, info.apIEs.nLength);
    if (info.assocResponseIEs.nLength)
        FhkmReassociationResponse(c, info.assocResponseIEs.pData, info.assocResponseIEs.nLength);
}

void LinkKeys::setPassphrase(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength) {
    psk_.wipe();
    if (passphrase && (ssid || !ssidLength)) psk_ = pskFromPassphrase(passphrase, ssid, ssidLength);
}

void LinkKeys::fhkmStart(const uint8_t* data) {
    FhkmStart(*fhkm_, data, data + 8);
}

void LinkKeys::mediaIndication(const uint8_t* data, uint32_t length) {
    if (length < 16) return;
    uint32_t flags;
    memcpy(&flags, data + 12, 4);
    FhkmAuthIndication(*fhkm_, flags, data + 4);
}

void LinkKeys::installKey(uint32_t cipher, const uint8_t* key, uint32_t keyLength,
                          uint32_t keyIndex, const uint8_t peer[6], uint64_t rsc) {
    if (keyLength > sizeof KeyRecord{}.key) return;  // no driver record holds it
    KeyRecord k{};
    k.length = uint32_t(offsetof(KeyRecord, key)) + keyLength;
    k.keyIndex = keyIndex;
    k.keyLength = keyLength;
    memcpy(k.bssid, peer, 6);
    k.rsc = rsc;
    memcpy(k.key, key, keyLength);
    ODSTK_CB_RECORD r = record(ODSTK_CB_ADD_KEY);
    ODSTK_CB_DataWords(&r)[0] = cipher;
    memcpy(ODSTK_CB_DataWords(&r) + 2, &k, sizeof k);
    OPENSSL_cleanse(&k, sizeof k);
    raise_(r);
    OPENSSL_cleanse(&r, sizeof r);
}

void LinkKeys::fhkmRequest(uint32_t flag, const uint8_t* element, uint32_t length) {
    FhkmRequestRecord request{flag, length, {}};
    if (length > sizeof request.element) return;
    if (length) memcpy(request.element, element, length);
    ODSTK_CB_RECORD r = record(ODSTK_CB_WVX_FHKM_REQUEST);
    ODSTK_CB_DataWords(&r)[0] = reinterpret_cast<uintptr_t>(&request);
    ODSTK_CB_DataWords(&r)[1] = length;
    raise_(r);
}

void LinkKeys::fhkmResult(uint32_t result, uint32_t code) {
    ODSTK_CB_RECORD r = record(ODSTK_CB_WVX_FHKM_RESULT);
    ODSTK_CB_DataWords(&r)[0] = result;
    ODSTK_CB_DataWords(&r)[1] = code;
    raise_(r);
}

void LinkKeys::handshakeFailure(uint32_t code, uint32_t flag) {
    ODSTK_CB_RECORD r = record(ODSTK_CB_CONNECTION_ERROR);
    ODSTK_CB_DataWords(&r)[0] = code;
    ODSTK_CB_DataWords(&r)[1] = flag;
    raise_(r);
}

void LinkKeys::reauthenticate(const uint8_t*) {
    // A new authentication starts as the first one did.
    ODSTK_CB_RECORD r = record(ODSTK_CB_START_AUTHENTICATION);
    raise_(r);
}

void LinkKeys::sendEapolKey(uint32_t descriptor, uint16_t keyInfo, uint64_t replayCounter) {
    const FhkmContext& c = *fhkm_;
    uint8_t frame[kEapolKeyFrame] = {};
    frame[0] = 1;  // 802.1X version
    frame[1] = kEtherEapolKey;
    putBe(frame + 2, kEapolKeyFrame - 4, 2);
    frame[4] = descriptor == 1 ? kDescriptorWpa : uint8_t(descriptor);
    putBe(frame + 5, keyInfo, 2);
    putBe(frame + 9, replayCounter, 8);
    // The MIC over the whole frame with the KCK: HMAC-MD5 for key
    // descriptor version 1, HMAC-SHA1 cut to 16 bytes for version 2.
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC((keyInfo & 7) == 2 ? EVP_sha1() : EVP_md5(), c.installedPtk.data(), 16, frame,
         sizeof frame, digest, &n);
    memcpy(frame + kMicOffset, digest, 16);
    OPENSSL_cleanse(digest, sizeof digest);
    ODSTK_CB_RECORD r = record(ODSTK_CB_TRANSMIT_EAPOL);
    ODSTK_CB_DataWords(&r)[0] = reinterpret_cast<uintptr_t>(frame);
    ODSTK_CB_DataWords(&r)[1] = sizeof frame;
    raise_(r);
}

}  // namespace odstk
