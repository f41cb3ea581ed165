/*
 * Turns a toolkit network record into the driver's mode, authentication, encryption, WEP keys and
 * SSID, and copies information-element blobs out of driver-allocated buffers. Associate maps the
 * record's values through driverAuthentication and driverEncryption, adjusts them for ad hoc mode
 * and for combinations the driver takes differently, then sets them on the adapter with the SSID
 * last. GetIEs clears the blobs, reads the association record in mode 2 only, and then searches
 * the scan list. Each driver buffer is read through fixed offsets, bounds-checked against the size
 * the adapter reported, and freed here on every path.
 */
#include "associate.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "trace.h"

namespace {

// Reads four bytes in host order through memcpy, so p need not be aligned.
uint32_t u32At(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Driver authentication modes and encryption states.
constexpr uint32_t kOpen = 0, kShared = 1, kAutomatic = 2, kWpa = 3, kWpaPsk = 4, kWpaNone = 5,
                   kWpa2 = 6, kWpa2Psk = 7;
constexpr uint32_t kWep = 0, kDisabled = 1, kTkip = 4, kAes = 6;

// Association-information record: the fixed part, then the elements.
constexpr size_t kAssocFixed = 44, kAssocRequestLength = 18, kAssocRequestOffset = 22,
                 kAssocResponseLength = 36, kAssocResponseOffset = 40;
// Scan-list entry (BssidEntry).
constexpr size_t kEntryBssid = 4, kEntrySsidLength = 14, kEntrySsid = 18, kEntryIesLength = 114,
                 kEntryFixed = 118, kEntryFixedFields = 12, kEntryIes = 130;

// Values 1 and unknown values give open, and -1 gives automatic. Values 3 and 4 become the
// pre-shared variant when nKeyType is 1, and that variant is WPA-None in ad hoc mode. For example,
// nAuthentication 4 with nKeyType 1 in infrastructure mode gives kWpa2Psk.
uint32_t driverAuthentication(const ODSTK_NETWORK_INFO& r, bool adHoc) {
    const bool preShared = r.nKeyType == 1;
    switch (r.nAuthentication) {
        case 1:
            return kOpen;
        case 2:
            return kShared;
        case 3:
            return preShared ? (adHoc ? kWpaNone : kWpaPsk) : kWpa;
        case 4:
            return preShared ? (adHoc ? kWpaNone : kWpa2Psk) : kWpa2;
        case -1:
            return kAutomatic;
        default:
            return kOpen;
    }
}

// Key type 0 disables encryption whatever nEncryption holds. Unmatched encryption values also give
// kDisabled.
uint32_t driverEncryption(const ODSTK_NETWORK_INFO& r) {
    if (r.nKeyType == 0) {
        TraceTisMgr("# ODSTK_KEY_TYPE_NONE\n");
        return kDisabled;
    }
    switch (r.nEncryption) {
        case 1:
            TraceTisMgr("# ODSTK_ENCRYPTION_TYPE_WEP\n");
            return kWep;
        case 2:
            TraceTisMgr("# ODSTK_ENCRYPTION_TYPE_TKIP\n");
            return kTkip;
        case 3:
            TraceTisMgr("# ODSTK_ENCRYPTION_TYPE_AES\n");
            return kAes;
        default:
            return kDisabled;
    }
}

void copyRange(std::vector<uint8_t>& to, const uint8_t* from, size_t length) {
    to.assign(from, from + length);
}

void associationElements(CTI_WLAN_AdapterAPI& adapter, ElementBlobs& blobs, bool& ok) {
    uint8_t* info = nullptr;
    uint32_t size = 0;
    // ok is false when the call fails, returns no buffer, or returns fewer than the 44 fixed
    // bytes. The buffer is freed in that case too.
    ok = adapter.GetAssociationInfo(&info, &size) == TI_RESULT_OK && info && size >= kAssocFixed;
    if (!ok) {
        TraceTisMgr("GetIEs: GetAssociationInfo is FAILED!!!\n");
        free(info);
        return;
    }
    // Widened to 64 bits, so the sums below cannot wrap even with four-gigabyte field values.
    const uint64_t recordLength = u32At(info);
    const uint64_t requestLength = u32At(info + kAssocRequestLength);
    const uint64_t requestOffset = u32At(info + kAssocRequestOffset);
    const uint64_t responseLength = u32At(info + kAssocResponseLength);
    const uint64_t responseOffset = u32At(info + kAssocResponseOffset);
    // Each blob is copied only from inside what the driver handed over.
    if (requestLength && recordLength + requestLength >= requestLength + kAssocFixed &&
        requestOffset + requestLength <= size)
        copyRange(blobs.request, info + requestOffset, requestLength);
    const uint64_t total = recordLength + requestLength + responseLength;
    // The response is copied only when it fits both inside the lengths the record itself declares
    // and inside the buffer the driver returned.
    if (responseLength && total > kAssocFixed - 1 && total >= responseOffset + responseLength &&
        responseOffset + responseLength <= size)
        copyRange(blobs.response, info + responseOffset, responseLength);
    free(info);
}

void accessPointElements(CTI_WLAN_AdapterAPI& adapter, const uint8_t bssid[6],
                         const uint8_t driverSsid[TIWLAN_SSID_RECORD_SIZE], ElementBlobs& blobs) {
    uint8_t* list = nullptr;
    uint32_t size = 0;
    if (adapter.GetBSSIDList(&list, &size) != TI_RESULT_OK || !list || size < 4) {
        TraceTisMgr("ERROR 1 with get OID_802_11_BSSID_LIST!!!!\n");
        free(list);
        return;
    }
    const uint32_t count = u32At(list);
    if (count == 0) TraceTisMgr("ERROR 2  nNumberOfItems == 0 !!!\n");
    // Clamped, so the memcmp below never reads past the 32 SSID bytes of driverSsid.
    const uint32_t ssidLength = std::min<uint32_t>(u32At(driverSsid), TIWLAN_MAX_SSID);
    size_t at = 4;
    // at + 4 <= size keeps each entry's length field inside the list.
    for (uint32_t i = 0; i < count && at + 4 <= size; ++i) {
        const uint8_t* e = list + at;
        const uint32_t length = u32At(e);
        // A short entry or one past the list ends the walk.
        if (length < kEntryFixed || length > size - at) break;
        at += length;
        // An entry of exactly the fixed size carries no elements and cannot match.
        if (length == kEntryFixed) continue;
        const uint32_t iesLength = u32At(e + kEntryIesLength);
        // The match needs the BSSID, the SSID length and bytes, and elements that lie inside the
        // entry. For iesLength 40, length must be at least 158, and 28 bytes are copied from
        // offset 130, past the 12 fixed-field bytes.
        if (memcmp(e + kEntryBssid, bssid, 6) == 0 && u32At(e + kEntrySsidLength) == ssidLength &&
            memcmp(e + kEntrySsid, driverSsid + 4, ssidLength) == 0 &&
            iesLength > kEntryFixedFields && length >= uint64_t(iesLength) + kEntryFixed) {
            copyRange(blobs.ap, e + kEntryIes, iesLength - kEntryFixedFields);
            break;
        }
    }
    free(list);
}

}  // namespace

int Associate(CTI_WLAN_AdapterAPI& adapter, ODSTK_HANDLE link, const ODSTK_NETWORK_INFO& r) {
    // Ad hoc mode turns shared authentication into open and every WPA or WPA2 variant into
    // WPA-None.
    const bool adHoc = r.nNetworkMode == 1;
    uint32_t authentication = driverAuthentication(r, adHoc);
    uint32_t encryption = driverEncryption(r);
    if (adHoc) {
        if (authentication == kShared)
            authentication = kOpen;
        else if (authentication == kWpa || authentication == kWpaPsk || authentication == kWpa2 ||
                 authentication == kWpa2Psk)
            authentication = kWpaNone;
    }
    // Encryption is then made to fit the authentication. Open turns TKIP or AES into WEP. Shared
    // or automatic uses WEP whenever nEncryption is nonzero, even after key type 0 disabled it.
    // Every other mode turns disabled or WEP into AES, so WPA with key type 0 is sent with AES.
    switch (authentication) {
        case kOpen:
            if (encryption == kTkip || encryption == kAes) encryption = kWep;
            break;
        case kShared:
        case kAutomatic:
            if (r.nEncryption != 0) encryption = kWep;
            break;
        default:
            if (encryption == kDisabled || encryption == kWep) encryption = kAes;
    }
    // One byte longer than the longest SSID and zero-filled, so the copy stays terminated for the
    // trace and for SetSSID.
    char ssid[TIWLAN_MAX_SSID + 1] = {};
    if (r.pSsid) memcpy(ssid, r.pSsid, std::min<uint32_t>(r.nSsidLength, TIWLAN_MAX_SSID));
    // Pass-phrase modes give the pass phrase and SSID to the toolkit link before the driver is
    // configured.
    if (authentication == kWpaPsk || authentication == kWpaNone || authentication == kWpa2Psk)
        ODSTK_LINK_SetPassphrase(link, r.pszPassphrase, r.pSsid, r.nSsidLength);
    TraceTisMgr("Associate ssid(%s)\n", ssid);
    adapter.SetBSSType(adHoc ? 0 : 1);
    adapter.SetAuthenticationMode(authentication);
    adapter.SetEncryptionStatus(encryption);
    // Four key slots, each holding the key bytes followed by a u32. A slot goes to the driver only
    // when that u32 is nonzero.
    if (const auto* keys = static_cast<const uint8_t*>(r.pWepKeys)) {
        constexpr size_t kSlot = TIWLAN_WEP_KEY_SIZE + 4;
        for (size_t slot = 0; slot < 4; ++slot)
            if (u32At(keys + slot * kSlot + TIWLAN_WEP_KEY_SIZE))
                adapter.AddWEPKey(keys + slot * kSlot);
    }
    // The SSID is set after every other setting, and only its result is returned.
    return adapter.SetSSID(ssid);
}

void GetIEs(CTI_WLAN_AdapterAPI& adapter, uint32_t networkMode, const uint8_t bssid[6],
            const uint8_t driverSsid[TIWLAN_SSID_RECORD_SIZE], ElementBlobs& blobs) {
    // Cleared first, so blobs left empty by a failed or skipped step do not keep elements from an
    // earlier call.
    blobs = {};
    if (networkMode == 2) {
        bool ok;
        associationElements(adapter, blobs, ok);
        // A failed association read also skips the scan-list search, leaving all three blobs
        // empty.
        if (!ok) return;
    }
    accessPointElements(adapter, bssid, driverSsid, blobs);
}
