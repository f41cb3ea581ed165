// WLAN security configuration: the profile's security settings and the
// access point's ciphers made into an authentication record, pushed through
// the adapter (in supplicant mode: datagrams to the security daemon), and
// the security status after authentication.
#pragma once

#include <cstdint>

#include "bss.h"
#include "handset/settings.h"
#include "tiwlan/ti_adapter.h"

namespace linkmgr {

enum : int32_t {
    WLAN_SECURITY_MODE_OPEN_WITHOUT_WEP = 0,
    WLAN_SECURITY_MODE_OPEN_WITH_WEP = 1,
    WLAN_SECURITY_MODE_SHARED_WITH_WEP = 2,
    WLAN_SECURITY_MODE_LEAP = 3,
    WLAN_SECURITY_MODE_EAP_FAST = 4,
    WLAN_SECURITY_MODE_AKM = 5
};

// Cipher list bits (from the access point's RSN and WPA elements).
enum : uint32_t {
    CIPHER_GROUP_MASK = 0x0f,
    CIPHER_WEP40 = 0x20,
    CIPHER_WEP104 = 0x40,
    CIPHER_TKIP = 0x80,
    CIPHER_AES = 0x100,
    AKM_WPA_8021X = 0x01u << 24,
    AKM_WPA_PSK = 0x02u << 24,
    AKM_RSN_8021X = 0x04u << 24,
    AKM_RSN_PSK = 0x08u << 24,
    AKM_WPA_FHKM = 0x10u << 24,
    AKM_RSN_FHKM = 0x20u << 24
};

struct WepKeyRecord {
    uint32_t length;     // 44
    uint32_t KeyIndex;   // key number; bit 31 marks the transmit key
    uint32_t KeyLength;  // 13, 5 or 0
    uint8_t material[32];
};
static_assert(sizeof(WepKeyRecord) == TIWLAN_WEP_KEY_SIZE);

struct AuthRecord {
    int32_t authMode;
    int32_t eapType;
    int32_t keyType;
    int32_t encryptType;
    WepKeyRecord wepKey[4];
    int32_t wvxConfig;
    int32_t wvxNetworkEap;
    char userName[64];
    char password[64];
    char passPhrase[65];
    int32_t staticKeyStyle;
};

// {security mode, encryptType, wvxConfig, authentication mode}: kept after
// each request, completed after authentication.
using SecurityStatus = int32_t[4];

// 0, or the first error (-1 for a profile that does not fit the access point).
int wlan_security_request(TI_HANDLE adapter, const WlanProfile& profile, const BssidEntry& entry,
                          SecurityStatus& status);
// The cipher list of the access point's RSN and WPA elements.
uint32_t wlan_security_get_ie_ciphers(const BssidEntry& entry);
// Completes the status with the driver's authentication mode and copies it out.
void wlan_security_get_status(TI_HANDLE adapter, SecurityStatus& status, int32_t out[4]);

}  // namespace linkmgr
