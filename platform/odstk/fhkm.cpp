// FHKM fast handoff: the base key from the first full handshake, the request
// element sent at reassociation, and the checks of the response that brings
// the new pairwise and group keys.
#include "odstk/fhkm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <algorithm>

#include "log.h"

namespace odstk {

namespace {

// The AKM suite whose presence as the first AKM of our own element sets negotiated in
// FhkmSetOwnElements.
constexpr Suite kFhkmAkm{{0x00, 0x40, 0x96}, 0};
constexpr uint32_t kAllKeys = 0xFFFFFFFF;
// The pairwise and group indexes are OR'd with the key-id bytes of the response (r[10] and r[11])
// in checkResponse.
constexpr uint32_t kPairwiseKeyIndex = 0xE0000000;
constexpr uint32_t kGroupKeyIndex = 0x20000000;

// krk is the first 16 bytes of the base key; btk starts 16 bytes in and is passed to prf with a
// length of 32.
const uint8_t* krk(const FhkmContext& c) {
    return c.baseKey;
}
const uint8_t* btk(const FhkmContext& c) {
    return c.baseKey + 16;
}
// The same slice of the base key derived by FhkmComputePtk; FhkmKeysInstalled copies newBaseKey
// over baseKey.
const uint8_t* newBtk(const FhkmContext& c) {
    return c.newBaseKey + 16;
}

// Little-endian: 1 is appended as 01 00 00 00.
void appendLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Low word first; reads the group key's 8-byte receive counter at offset 12 of the response.
uint64_t le64(const uint8_t* p) {
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

void append(Bytes& out, const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
}

// The first 8 bytes of HMAC-MD5 over data: the MIC of both FHKM elements.
void micMd5(const uint8_t* key, size_t keyLength, const Bytes& data, uint8_t mic[8]) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_md5(), key, int(keyLength), data.data(), data.size(), digest, &length);
    memcpy(mic, digest, 8);
    OPENSSL_cleanse(digest, sizeof digest);
}

// Unsigned bytewise order; on a tie the first is the minimum.
void appendOrdered(Bytes& out, const uint8_t* a, const uint8_t* b, size_t n) {
    bool aFirst = memcmp(a, b, n) <= 0;
    append(out, aFirst ? a : b, n);
    append(out, aFirst ? b : a, n);
}

// Only the type field reaches installKey; the three leading bytes of the suite are dropped.
uint32_t suiteValue(Suite s) {
    return s.type;
}

// Checks the response element r and installs keys when every check passes. Offsets used: RN at
// 6..9, key ids at 10 and 11, group counter at 12..19, group key length (little-endian) at 20..21,
// MIC at 22..29, wrapped group key from kFhkmResponseMin. Each failure logs and returns false; the
// caller sets the state.
bool checkResponse(FhkmContext& c, const Bytes& r) {
    const size_t m = r.size();
    toolkitLog(kLogDetail, "FHKM Reassociation Response IE:\n", r.data(), uint32_t(m));
    auto fail = [](const char* text) {
        toolkitLog(kLogError, text);
        return false;
    };
    if (m < kFhkmResponseMin) return fail("FHKM response element too short\n");
    // In kFhkmNone, FhkmStart did not advance rn, so the RN is taken from the request element we
    // sent, at bytes 14..17 as FhkmStart lays it out; an empty one fails without a log line.
    if (c.state == kFhkmNone) {
        const Bytes& request = c.ownElements.fhkm;
        if (request.empty()) return false;
        // Anything of 25 bytes or less cannot hold that layout up to the end of its 8-byte MIC at
        // 18.
        if (request.size() <= 25) return fail("FHKM Reassociation Request not valid\n");
        c.rn = le32(request.data() + 14);
    } else if (c.state == kFhkmBaseKeyReady) {
        return fail("FHKM Reassociation Response not expected\n");
    }
    // The request's MIC covered savedOwnElement, so the element now in use must be byte-for-byte
    // the same.
    if (c.ownElement() != c.savedOwnElement)
        return fail("FHKM failure due to supplicant IE mismatch\n");
    const size_t groupKeyLength = r[20] | size_t(r[21]) << 8;
    // Guards the memcpy and MIC input below, which read groupKeyLength bytes from
    // kFhkmResponseMin.
    if (m < groupKeyLength + kFhkmResponseMin)
        return fail("FHKM Reassociation Response not long enough for group key\n");
    // A length the driver's key record cannot hold would reach it unchecked.
    if (groupKeyLength == 0 || groupKeyLength > 32)
        return fail("FHKM Reassociation Response contains invalid group key length\n");
    // The RN echoed at 6..9 must be nonzero and equal our own.
    const uint32_t rn = le32(r.data() + 6);
    if (rn == 0 || rn != c.rn) return fail("FHKM Reassociation Response contains invalid RN\n");

    // The PTK is PRF(btk, no label, RN little-endian || authenticator address) at 64 bytes: 0..15
    // key the MIC, 16..31 go into the group key's unwrap key, and 32 on is the pairwise key.
    Bytes seed;
    appendLe32(seed, rn);
    append(seed, c.authenticator, 6);
    SecretBytes ptk;
    Bytes derived = prf(btk(c), 16 + 16, nullptr, seed, 64);
    ptk.assign(derived.data(), derived.size());
    OPENSSL_cleanse(derived.data(), derived.size());

    // MIC input: station address, the AP's element, response bytes 6..21, then the wrapped group
    // key.
    Bytes micData;
    append(micData, c.station, 6);
    micData.insert(micData.end(), c.apElement().begin(), c.apElement().end());
    append(micData, r.data() + 6, 16);
    append(micData, r.data() + kFhkmResponseMin, groupKeyLength);
    uint8_t mic[8];
    micMd5(ptk.data(), 16, micData, mic);
    // Compared in constant time so the time taken does not depend on how many MIC bytes match.
    if (CRYPTO_memcmp(mic, r.data() + 22, 8) != 0)
        return fail("FHKM Reassociation Response contains invalid MIC)\n");
    // The pairwise key is read from ptk+32, and only 32 bytes follow it in the 64-byte PTK.
    if (c.pairwiseKeyLength > 32) {
        toolkitLogf(kLogError, "FHKM software failure (invalid saved key length - %d)\n",
                    int(c.pairwiseKeyLength));
        return false;
    }

    // FhkmAuthIndication later requires at least 32 bytes here before it sends a key request.
    c.installedPtk = ptk;
    toolkitLog(kLogNormal, "FHKM Result: fast handoff successful\n");
    c.host->fhkmResult(0, 2);

    // The unwrap key is RN little-endian then PTK bytes 16..31, 20 bytes in all (rn 2 starts it
    // with 02 00 00 00); RC4 with the first 256 keystream bytes dropped turns the wrapped key into
    // the plain one in place.
    uint8_t wrapKey[20];
    for (int i = 0; i < 4; ++i) wrapKey[i] = uint8_t(rn >> (8 * i));
    memcpy(wrapKey + 4, ptk.data() + 16, 16);
    uint8_t groupKey[32];
    memcpy(groupKey, r.data() + kFhkmResponseMin, groupKeyLength);
    rc4Drop256(wrapKey, sizeof wrapKey, groupKey, groupKeyLength);

    const Bytes& own = c.ownElement();
    // The pairwise key goes in with counter 0, the group key with the 8-byte counter from offset
    // 12.
    c.host->installKey(suiteValue(firstPairwiseSuite(own, c.rsn)), ptk.data() + 32,
                       c.pairwiseKeyLength, r[10] | kPairwiseKeyIndex, c.authenticator, 0);
    c.host->installKey(suiteValue(groupSuite(own, c.rsn)), groupKey, uint32_t(groupKeyLength),
                       r[11] | kGroupKeyIndex, c.authenticator, le64(r.data() + 12));
    OPENSSL_cleanse(wrapKey, sizeof wrapKey);
    OPENSSL_cleanse(groupKey, sizeof groupKey);
    return true;
}

}  // namespace

// HMAC-SHA1 over label, zero byte, data, counter byte, for counter 0, 1, 2 and on, with the
// outputs joined and cut to outLength: 64 bytes takes four rounds (80 bytes) cut to 64. With no
// label or an empty one, neither the label nor its zero byte is included.
Bytes prf(const uint8_t* key, size_t keyLength, const char* label, const Bytes& data,
          size_t outLength) {
    static const uint8_t kNoKey = 0;  // an empty key may come without storage
    if (!key) key = &kNoKey, keyLength = 0;
    Bytes input;
    if (label && *label) {
        input.assign(label, label + strlen(label));
        input.push_back(0);
    }
    input.insert(input.end(), data.begin(), data.end());
    // Only this last byte changes between rounds.
    input.push_back(0);  // the counter
    Bytes out;
    out.reserve(outLength + 20);
    uint8_t digest[EVP_MAX_MD_SIZE];
    for (uint8_t counter = 0; out.size() < outLength; ++counter) {
        input.back() = counter;
        unsigned length = 0;
        HMAC(EVP_sha1(), key, int(keyLength), input.data(), input.size(), digest, &length);
        out.insert(out.end(), digest, digest + length);
    }
    OPENSSL_cleanse(digest, sizeof digest);
    OPENSSL_cleanse(input.data(), input.size());
    out.resize(outLength);
    return out;
}

// Written out: the library keeps RC4 only in its legacy provider.
void rc4(const uint8_t* key, size_t keyLength, size_t drop, uint8_t* data, size_t length) {
    // Key scheduling cycles through the key bytes; the stream is XORed in, so the same call both
    // wraps and unwraps, and drop discards that many keystream bytes first.
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 255;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    auto next = [&] {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        return s[(s[i] + s[j]) & 255];
    };
    for (size_t n = 0; n < drop; ++n) next();
    for (size_t n = 0; n < length; ++n) data[n] ^= next();
    OPENSSL_cleanse(s, sizeof s);
}

void rc4Drop256(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length) {
    rc4(key, keyLength, 256, data, length);
}

// Both destruction and assign wipe the old contents before the buffer is released or reused.
SecretBytes::~SecretBytes() {
    wipe();
}

void SecretBytes::wipe() {
    if (!empty()) OPENSSL_cleanse(data(), size());
    clear();
}

void SecretBytes::assign(const uint8_t* p, size_t n) {
    wipe();
    Bytes::assign(p, p + n);
}

FhkmContext::~FhkmContext() {
    OPENSSL_cleanse(baseKey, sizeof baseKey);
    OPENSSL_cleanse(newBaseKey, sizeof newBaseKey);
    OPENSSL_cleanse(sNonce, sizeof sNonce);
}

// Clears what belongs to one association but keeps baseKey, savedOwnElement, rn and
// pairwiseKeyLength. Moving kFhkmBaseKeyReady to kFhkmNone sends a later FhkmStart down the
// first-time path until FhkmKeysInstalled runs again; kFhkmRequestSent is left as it is.
void FhkmReset(FhkmContext& c) {
    c.pmk.wipe();
    c.haveSNonce = false;
    c.ptk.wipe();
    c.installedPtk.wipe();
    c.keyInfo = 0;
    c.replayCounter = 0;
    c.negotiated = false;
    c.haveApElements = false;
    c.apElements.clear();
    c.ownElements.clear();
    if (c.state == kFhkmBaseKeyReady) c.state = kFhkmNone;
}

void FhkmSetApElements(FhkmContext& c, const uint8_t* elements, uint32_t length) {
    // Empty or null input keeps the AP elements already held.
    if (length == 0 || !elements) return;
    c.apElements.clear();
    c.apElements.parse(elements, length);
    c.haveApElements = true;
}

void FhkmSetOwnElements(FhkmContext& c, const uint8_t* elements, uint32_t length) {
    c.ownElements.clear();
    c.ownElements.parse(elements, length);
    c.negotiated = firstAkmSuite(c.ownElement(), c.rsn) == kFhkmAkm;
}

// The PTK is 32 bytes plus the larger of 32 and pairwiseKeyLength: 16 gives 64, 48 gives 80. The
// SNonce drawn here is reused until FhkmKeysInstalled or an auth indication clears haveSNonce.
void FhkmComputePtk(FhkmContext& c, const uint8_t aNonce[32], uint32_t pairwiseKeyLength) {
    toolkitLogSecret(kLogDetail, "PMK:\n", uint32_t(c.pmk.size()));
    memcpy(c.aNonce, aNonce, 32);
    if (!c.haveSNonce) {
        drawNonce(c.sNonce);
        c.haveSNonce = true;
    }
    const size_t ptkLength = 32 + std::max<size_t>(32, pairwiseKeyLength);
    Bytes data;
    Bytes derived;
    // Under FHKM the PMK yields a new base key over both addresses and both nonces; the PTK then
    // comes from its btk with RN 1 and the authenticator address, the same seed form checkResponse
    // uses.
    if (c.negotiated) {
        append(data, c.authenticator, 6);
        append(data, c.station, 6);
        append(data, c.sNonce, 32);
        append(data, c.aNonce, 32);
        Bytes base = prf(c.pmk.data(), c.pmk.size(), "Fast-Roam Generate Base Key", data,
                         kFhkmBaseKeyLength);
        memcpy(c.newBaseKey, base.data(), kFhkmBaseKeyLength);
        OPENSSL_cleanse(base.data(), base.size());
        data.clear();
        appendLe32(data, 1);
        append(data, c.authenticator, 6);
        derived = prf(newBtk(c), 32, nullptr, data, ptkLength);
        toolkitLog(kLogDetail, "Using FHKM for first-time PTK calculation\n");
    } else {
        // Otherwise the usual expansion, with each pair put in bytewise order: smaller address,
        // larger address, smaller nonce, larger nonce.
        appendOrdered(data, c.authenticator, c.station, 6);
        appendOrdered(data, c.aNonce, c.sNonce, 32);
        derived = prf(c.pmk.data(), c.pmk.size(), "Pairwise key expansion", data, ptkLength);
    }
    c.ptk.assign(derived.data(), derived.size());
    OPENSSL_cleanse(derived.data(), derived.size());
    toolkitLogSecret(kLogDetail, "PTK:\n", uint32_t(c.ptk.size()));
}

// Under FHKM, commits the new base key, saves our element and the pairwise key length that
// checkResponse will need, moves to kFhkmBaseKeyReady and installs krk; rn becomes 1, so the first
// FhkmStart sends RN 2.
void FhkmKeysInstalled(FhkmContext& c, uint16_t keyInfo, uint32_t pairwiseKeyLength) {
    c.installedPtk = c.ptk;
    c.keyInfo = keyInfo;
    if (c.negotiated) {
        memcpy(c.baseKey, c.newBaseKey, kFhkmBaseKeyLength);
        c.savedOwnElement = c.ownElement();
        c.pairwiseKeyLength = pairwiseKeyLength;
        c.state = kFhkmBaseKeyReady;
        c.host->installKey(0, krk(c), 16, kAllKeys, c.authenticator, 0);
    }
    // The next handshake draws a fresh SNonce, and the pending PTK and base key are wiped.
    c.haveSNonce = false;
    c.ptk.wipe();
    OPENSSL_cleanse(c.newBaseKey, sizeof c.newBaseKey);
    if (c.negotiated) c.rn = 1;
}

// Without a ready base key, reports a first-time association with no element. Otherwise the
// request is a 6-byte header, the timestamp at 6, RN little-endian at 14, and a MIC keyed with krk
// at 18 over station, BSSID, saved own element and bytes 6..17.
void FhkmStart(FhkmContext& c, const uint8_t t[8], const uint8_t a[6]) {
    toolkitLogf(kLogDetail,
                "Received FHKM Start (ts=%02X%02X%02X%02X%02X%02X%02X%02X, "
                "bssid=%02X%02X%02X%02X%02X%02X)\n",
                t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], a[0], a[1], a[2], a[3], a[4], a[5]);
    if (c.state != kFhkmBaseKeyReady) {
        toolkitLog(kLogNormal, "FHKM Request: first-time association\n");
        c.state = kFhkmNone;
        c.host->fhkmRequest(0, nullptr, 0);
        return;
    }
    ++c.rn;
    uint8_t request[kFhkmRequestLength] = {kIeFhkm, kFhkmRequestLength - 2, 0x00, 0x40, 0x96, 0};
    memcpy(request + 6, t, 8);
    for (int i = 0; i < 4; ++i) request[14 + i] = uint8_t(c.rn >> (8 * i));
    Bytes micData;
    append(micData, c.station, 6);
    append(micData, a, 6);
    micData.insert(micData.end(), c.savedOwnElement.begin(), c.savedOwnElement.end());
    append(micData, request + 6, 12);
    micMd5(krk(c), 16, micData, request + 18);
    toolkitLog(kLogNormal, "FHKM Request: fast handoff\n");
    c.state = kFhkmRequestSent;
    c.host->fhkmRequest(1, request, sizeof request);
}

// Returns 1 only when checkResponse passes. When FHKM is not negotiated or the element is absent,
// the state drops to kFhkmNone; a failed check is reported as a handoff result when a request was
// sent and as a handshake failure otherwise.
int FhkmReassociationResponse(FhkmContext& c, const uint8_t* elements, uint32_t length) {
    if (!c.negotiated) {
        c.state = kFhkmNone;
        return 0;
    }
    IeSet response;
    response.parse(elements, length);
    if (response.fhkm.empty()) {
        if (c.state == kFhkmRequestSent)
            toolkitLog(kLogWarning, "FHKM response element not found\n");
        c.state = kFhkmNone;
        return 0;
    }
    if (checkResponse(c, response.fhkm)) {
        c.state = kFhkmBaseKeyReady;
        return 1;
    }
    if (c.state == kFhkmRequestSent) {
        toolkitLog(kLogError, "FHKM Result: fast handoff failed\n");
        c.host->fhkmResult(1, 1);
    } else {
        c.host->handshakeFailure(6, 1);
    }
    c.state = kFhkmNone;
    return 0;
}

void FhkmAuthIndication(FhkmContext& c, uint32_t f, const uint8_t* data) {
    static const uint8_t kNone[6] = {};
    const uint8_t* a = data ? data : kNone;
    toolkitLogf(kLogNormal,
                "Received auth indication, flags = %08X, authenticator address: "
                "%02X%02X%02X%02X%02X%02X\n",
                f, a[0], a[1], a[2], a[3], a[4], a[5]);
    // A reauthentication request takes precedence over every other flag.
    if (f & 1) {
        toolkitLog(kLogNormal, "Reauthenticate request\n");
        c.host->reauthenticate(data);
        return;
    }
    // Without an installed PTK no key request is sent.
    if (c.installedPtk.size() < 32) return;
    uint16_t keyInfo = c.keyInfo | 0x900;
    // Group error is checked before pairwise error, and both before key update.
    if (f & 8) {
        toolkitLog(kLogNormal, "Group key error\n");
        keyInfo |= 0x600;
    } else if (f & 4) {
        toolkitLog(kLogNormal, "Pairwise key error\n");
        keyInfo |= 0x608;
    } else if (f & 2) {
        toolkitLog(kLogNormal, "Key update\n");
        keyInfo |= 0x008;
    } else {
        toolkitLog(kLogError, "Unknown RSN auth request\n");
        return;
    }
    // Clearing haveSNonce makes the handshake this request starts draw a fresh SNonce; the replay
    // counter is taken and then incremented.
    c.haveSNonce = false;
    toolkitLog(kLogDetail, "Issuing EAPOL-Key request\n");
    c.host->sendEapolKey(c.rsn ? 2 : 1, keyInfo, c.replayCounter++);
}

// Only the state changes; keys, rn and the saved element stay.
void FhkmClearState(FhkmContext& c) {
    c.state = kFhkmNone;
}

}  // namespace odstk
