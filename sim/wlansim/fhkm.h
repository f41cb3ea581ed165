// The access point's side of FHKM fast handoff: the base key a first-time
// handshake leaves with the mobility domain, the check of a station's
// reassociation request element, and the reassociation response element
// that hands it fresh pairwise and group keys without a 4-way handshake.
#pragma once

#include <array>
#include <string>

#include "eapolkey.h"

namespace wlansim {

constexpr size_t kFhkmBaseKeyLength = 48;  // KRK 0-15, BTK 16-47
constexpr size_t kFhkmRequestLength = 26;  // id, length, OUI, type, timestamp, RN, MIC
constexpr size_t kFhkmResponseHead = 30;   // the response element before its group key

// PRF(PMK, "Fast-Roam Generate Base Key", AA, SPA, SNonce, ANonce; 48 bytes).
Bytes fhkmBaseKey(const Bytes& pmk, const Bytes& aa, const Bytes& spa, const Bytes& sNonce,
                  const Bytes& aNonce);
// PRF(BTK, no label, RN as 4 bytes little-endian, AA; 64 bytes): RN 1 for the
// first-time handshake, the request's RN for a fast handoff.
Bytes fhkmPtk(const Bytes& baseKey, uint32_t rn, const Bytes& aa);

// What a mobility domain keeps of a station after a first-time handshake.
struct FhkmStation {
    Bytes baseKey;
    Bytes element;    // the station's RSN or WPA element of that association
    uint32_t rn = 1;  // the last request number taken
};

// A station's request element for the access point bssid, given the
// timestamp of the FHKM start: its RN when the element is whole, names this
// timestamp, carries an RN above the last one taken and the MIC under the
// KRK (first 8 bytes of HMAC-MD5 over SPA, BSSID, the saved element, the
// timestamp and the RN); else 0, and why in `why`.
uint32_t fhkmCheckRequest(const FhkmStation& station, const Bytes& spa, const Bytes& bssid,
                          const Bytes& request, const std::array<uint8_t, 8>& timestamp,
                          std::string& why);

// The reassociation response element of a fast handoff under ptk: RN, the
// key ids, the group key's receive counter, the group key RC4-encrypted
// (key: RN little-endian, PTK bytes 16-31; 256 bytes of key stream dropped),
// and the MIC under PTK bytes 0-15 (first 8 bytes of HMAC-MD5 over SPA, the
// access point's RSN or WPA element, element bytes 6-21 and the encrypted
// group key).
Bytes fhkmResponse(const Bytes& ptk, uint32_t rn, const Bytes& spa, const Bytes& apElement,
                   uint8_t pairwiseKeyId, const GroupKey& gtk, uint64_t rsc);

}  // namespace wlansim
