/*
 * Computes FHKM keys and elements: a 48-byte base key from the PMK, both addresses and both
 * nonces, and a 64-byte PTK from its bytes 16-47 and a request number. It also checks a station's
 * 26-byte request element and builds a response carrying the group key RC4-encrypted. Both
 * elements are authenticated by an 8-byte HMAC-MD5 MIC keyed by a key's first 16 bytes: the base
 * key for requests, the PTK for responses.
 */
#include "fhkm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace wlansim {
namespace {

void appendLe(Bytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Bytes mic8(const uint8_t* key, const Bytes& data) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // The key is read as 16 bytes, and only the first 8 output bytes are kept; the full output is
    // wiped afterwards.
    HMAC(EVP_md5(), key, 16, data.data(), data.size(), out, &n);
    Bytes mic(out, out + 8);
    OPENSSL_cleanse(out, sizeof out);
    return mic;
}

}  // namespace

Bytes fhkmBaseKey(const Bytes& pmk, const Bytes& aa, const Bytes& spa, const Bytes& sNonce,
                  const Bytes& aNonce) {
    Bytes data = aa;
    for (const Bytes* b : {&spa, &sNonce, &aNonce}) data.insert(data.end(), b->begin(), b->end());
    return prf(pmk, "Fast-Roam Generate Base Key", data, kFhkmBaseKeyLength);
}

Bytes fhkmPtk(const Bytes& baseKey, uint32_t rn, const Bytes& aa) {
    Bytes data;
    appendLe(data, rn, 4);
    data.insert(data.end(), aa.begin(), aa.end());
    // baseKey must hold 48 bytes.
    const Bytes btk(baseKey.begin() + 16, baseKey.begin() + kFhkmBaseKeyLength);
    return prf(btk, "", data, 64);
}

uint32_t fhkmCheckRequest(const FhkmStation& station, const Bytes& spa, const Bytes& bssid,
                          const Bytes& request, const std::array<uint8_t, 8>& timestamp,
                          std::string& why) {
    const Bytes kHead{156, kFhkmRequestLength - 2, 0x00, 0x40, 0x96, 0x00};
    if (request.size() != kFhkmRequestLength ||
        !std::equal(kHead.begin(), kHead.end(), request.begin())) {
        why = "not an FHKM request element";
        return 0;
    }
    if (!std::equal(timestamp.begin(), timestamp.end(), request.begin() + 6)) {
        why = "not the timestamp of the FHKM start";
        return 0;
    }
    const uint32_t rn = le32(&request[14]);
    // The RN must rise strictly, so a repeated request fails; a passing RN is at least 1, which
    // lets 0 mean failure.
    if (rn <= station.rn) {
        why = "RN " + std::to_string(rn) + " not above " + std::to_string(station.rn);
        return 0;
    }
    Bytes data = spa;
    data.insert(data.end(), bssid.begin(), bssid.end());
    data.insert(data.end(), station.element.begin(), station.element.end());
    // Request bytes 6-17 are the timestamp and RN, and the MIC at bytes 18-25 covers them.
    data.insert(data.end(), request.begin() + 6, request.begin() + 18);
    const Bytes mic = mic8(station.baseKey.data(), data);
    if (CRYPTO_memcmp(mic.data(), &request[18], 8) != 0) {
        why = "MIC failure";
        return 0;
    }
    return rn;
}

Bytes fhkmResponse(const Bytes& ptk, uint32_t rn, const Bytes& spa, const Bytes& apElement,
                   uint8_t pairwiseKeyId, const GroupKey& gtk, uint64_t rsc) {
    const size_t l = gtk.key.size();
    // The length byte is 28 plus the group key length: a 16-byte key gives 44.
    Bytes r{156, static_cast<uint8_t>(kFhkmResponseHead - 2 + l), 0x00, 0x40, 0x96, 0x00};
    appendLe(r, rn, 4);
    r.push_back(pairwiseKeyId);
    r.push_back(gtk.id);
    appendLe(r, rsc, 8);
    appendLe(r, l, 2);
    // Bytes 22-29 stay zero until the MIC is written over them.
    r.resize(kFhkmResponseHead);  // the MIC's place
    Bytes key;
    appendLe(key, rn, 4);
    // The RC4 key is 20 bytes, so ptk must hold at least 32.
    key.insert(key.end(), ptk.begin() + 16, ptk.begin() + 32);
    Bytes encrypted = gtk.key;
    rc4Drop256(key, encrypted.data(), encrypted.size());
    OPENSSL_cleanse(key.data(), key.size());
    r.insert(r.end(), encrypted.begin(), encrypted.end());
    Bytes data = spa;
    data.insert(data.end(), apElement.begin(), apElement.end());
    data.insert(data.end(), r.begin() + 6, r.begin() + 22);
    data.insert(data.end(), encrypted.begin(), encrypted.end());
    const Bytes mic = mic8(ptk.data(), data);
    std::copy(mic.begin(), mic.end(), r.begin() + 22);
    return r;
}

}  // namespace wlansim
