// The authentication record of one association attempt and the security
// status.  Log lines carry "\n<function>:<line>: " and go out in 90-byte
// pieces; passwords, pass phrases and key material are never logged.
#include "security.h"

#include <stdarg.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace linkmgr {
namespace {

// Writes one log record at LOG_INFO. The "\n<function>:<line>: " prefix and the formatted text
// share a 512-byte buffer, so anything past 511 characters is cut off. The result goes to syslog
// in pieces of at most 90 characters, each with its own leading newline: a 200-character text goes
// out as 90, 90 and 20.
__attribute__((format(printf, 3, 4))) void secLog(const char* function, int line,
                                                  const char* format, ...) {
    char text[512];
    // n is the prefix's length; the formatted text is written right after it, into the rest of the
    // buffer.
    int n = std::snprintf(text, sizeof text, "\n%s:%d: ", function, line);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    va_end(args);
    const size_t length = std::strlen(text);
    // at steps by 90, so the last piece holds the remainder of 1 to 90 characters.
    for (size_t at = 0; at < length; at += 90) {
        char piece[91];
        const size_t k = std::min<size_t>(90, length - at);
        std::memcpy(piece, text + at, k);
        piece[k] = 0;
        syslog(LOG_INFO, "\n%s", piece);
    }
}

// Works only where a kFunction is in scope. The helpers below declare the name of the public
// function that calls them, so their lines appear under that caller's name.
#define SEC_LOG(...) secLog(kFunction, __LINE__, __VA_ARGS__)

// Indexed by the security mode, 0 to 5, in the order of the mode enum. wlan_security_request
// indexes it directly only after it has rejected modes outside that range.
constexpr const char* kModeNames[] = {
    "WLAN_SECURITY_MODE_OPEN_WITHOUT_WEP", "WLAN_SECURITY_MODE_OPEN_WITH_WEP",
    "WLAN_SECURITY_MODE_SHARED_WITH_WEP",  "WLAN_SECURITY_MODE_LEAP",
    "WLAN_SECURITY_MODE_EAP_FAST",         "WLAN_SECURITY_MODE_AKM",
};
constexpr const char* kAuthModeNames[] = {
    "os802_11AuthModeOpen", "os802_11AuthModeShared",  "os802_11AuthModeAutoSwitch",
    "os802_11AuthModeWPA",  "os802_11AuthModeWPAPSK",  "os802_11AuthModeWPANone",
    "os802_11AuthModeWPA2", "os802_11AuthModeWPA2PSK",
};
// Indexed by AuthRecord::encryptType: 0 none, 1 WEP, 2 TKIP, 3 AES, the values that
// wlan_security_set_encrypt_cipher assigns.
constexpr const char* kEncryptNames[] = {"OS_ENCRYPTION_TYPE_NONE", "OS_ENCRYPTION_TYPE_WEP",
                                         "OS_ENCRYPTION_TYPE_TKIP", "OS_ENCRYPTION_TYPE_AES"};

// Gives unknown for a negative value or one at or past the table's end, so status words from
// anywhere can be logged.
template <size_t N>
const char* nameOf(const char* const (&names)[N], int32_t value, const char* unknown) {
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : unknown;
}

// Names the three single-bit values and 7, their union, which enableFhkm sets. Any other value,
// including a combination such as 3, is reported as unknown.
const char* wvxName(int32_t value) {
    switch (value) {
        case 1:
            return "OS_WVX_CONFIGURATION_ENABLE_VKIP";
        case 2:
            return "OS_WVX_CONFIGURATION_ENABLE_ROGUE_AP";
        case 4:
            return "OS_WVX_CONFIGURATION_ENABLE_FHKM";
        case 7:
            return "OS_WVX_CONFIGURATION_ENABLE_ALL";
    }
    return "wvxConfig Unknown";
}

// These identifiers are compared with the top 24 bits of a suite value read by suiteAt.
constexpr uint32_t kOuiRsn = 0x000FAC;
constexpr uint32_t kOuiWpa = 0x0050F2;
constexpr uint32_t kOuiMaker = 0x004096;

// Reads a 4-byte suite big-endian, so the three identifier bytes land in bits 31..8 and the suite
// type in the low byte. For example, bytes 00 0F AC 04 give 0x000FAC04.
uint32_t suiteAt(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// One cipher suite type and the two ways it enters a cipher list. groupCode is a small number for
// the low CIPHER_GROUP_MASK bits; pairwiseFlag is a CIPHER_ bit that can be ORed with the others.
struct CipherName {
    uint32_t type;
    uint32_t groupCode;
    uint32_t pairwiseFlag;
    const char* name;
};
// The cipher suite types of the RSN and WPA organisations.
constexpr CipherName kCiphers[] = {
    {1, 1, CIPHER_WEP40, "WEP40"},
    {2, 3, CIPHER_TKIP, "TKIP"},
    {4, 4, CIPHER_AES, "AES"},
    {5, 2, CIPHER_WEP104, "WEP104"},
};

// Matches only when the suite's identifier equals oui. 0x000FAC04 with kOuiRsn gives AES; the same
// value with kOuiWpa gives nullptr, as does a type not in the table, such as 3.
const CipherName* cipher(uint32_t suite, uint32_t oui) {
    if (suite >> 8 != oui) return nullptr;
    for (const auto& c : kCiphers)
        if (c.type == (suite & 0xff)) return &c;
    return nullptr;
}

// A count of 4-byte suites at p, cut to what the element holds up to end.
int suiteCount(const uint8_t* p, const uint8_t* end) {
    // With fewer than 2 bytes there is no count field. The caller still steps past where the count
    // would be, so any later call also finds nothing.
    if (end - p < 2) return 0;
    // The count is little-endian, unlike the suites. A count of 3 with 10 bytes from the count to
    // the element's end is cut to (10 - 2) / 4 = 2 suites.
    const int count = p[0] | p[1] << 8;
    return std::min<int>(count, static_cast<int>((end - p - 2) / 4));
}

// Parses an RSN element (id 48). The group suite becomes a group code, each pairwise suite a
// CIPHER_ bit and each key-management suite an AKM_RSN_ bit, all ORed into one list. Suites it
// does not know are only logged.
uint32_t rsnCiphers(const uint8_t* el) {
    static constexpr const char* kFunction = "wlan_security_get_ie_ciphers";
    // el[1] is the body length, so end is one past the body, measured from the id byte.
    const uint8_t* end = el + 2 + el[1];
    uint32_t list = 0;
    SEC_LOG("element_id == DOT11_RSN_ELEMENT_ID = %X", el[0]);
    // Skips the id, the length and the 2-byte version field.
    const uint8_t* p = el + 4;
    // A body too short to hold the group suite yields an empty list.
    if (end - p < 4) return list;
    const uint32_t group = suiteAt(p);
    if (const CipherName* c = cipher(group, kOuiRsn)) {
        SEC_LOG("mc_suite == DOT11_RSNIE_ENCRYPTION_%s = %lX", c->name,
                static_cast<unsigned long>(group));
        list |= c->groupCode;
    } else {
        SEC_LOG("\nUnsupported multicast cipher suite in RSNIE %lX",
                static_cast<unsigned long>(group));
    }
    p += 4;
    // After the count is stepped over, p points at the first pairwise suite, and the loop reads
    // only the n whole suites that fit before end.
    int n = suiteCount(p, end);
    p += 2;
    for (int i = 0; i < n; ++i, p += 4) {
        const uint32_t suite = suiteAt(p);
        if (const CipherName* c = cipher(suite, kOuiRsn)) {
            SEC_LOG("uc_suite == DOT11_RSNIE_ENCRYPTION_%s = %lX", c->name,
                    static_cast<unsigned long>(suite));
            list |= c->pairwiseFlag;
        } else {
            SEC_LOG("\nUnsupported unicast cipher suite in RSNIE: %lX",
                    static_cast<unsigned long>(suite));
        }
    }
    n = suiteCount(p, end);
    p += 2;
    for (int i = 0; i < n; ++i, p += 4) {
        const uint32_t suite = suiteAt(p);
        // Key-management suites are matched as whole 32-bit values, identifier and type together.
        if (suite == (kOuiMaker << 8 | 0)) {
            SEC_LOG("akm_suite == DOT11_KEY_MGMT_FHKM = %lX", static_cast<unsigned long>(suite));
            list |= AKM_RSN_FHKM;
        } else if (suite == (kOuiRsn << 8 | 2)) {
            SEC_LOG("akm_suite == DOT11_KEY_MGMT_RSNIE_PSK = %lX",
                    static_cast<unsigned long>(suite));
            list |= AKM_RSN_PSK;
        } else if (suite == (kOuiRsn << 8 | 1)) {
            SEC_LOG("akm_suite == DOT11_KEY_MGMT_RSNIE_DOT1X = %lX",
                    static_cast<unsigned long>(suite));
            list |= AKM_RSN_8021X;
        } else {
            SEC_LOG("\nUnsupported AKM suite (%lX) in RSNIE for ",
                    static_cast<unsigned long>(suite));
        }
    }
    return list;
}

// Parses the WPA vendor element the same way as rsnCiphers, with two differences. Standard suites
// carry the WPA identifier, and a second table handles group suites under kOuiMaker.
// Key-management suites set AKM_WPA_ bits, and three different suites all map to AKM_WPA_8021X.
uint32_t wpaCiphers(const uint8_t* el) {
    static constexpr const char* kFunction = "wlan_security_get_ie_ciphers";
    const uint8_t* end = el + 2 + el[1];
    uint32_t list = 0;
    SEC_LOG("element_id == SSNIE = %X", el[0]);
    // Skips the id, the length, the 4-byte identifier and type that mark the element, and the
    // 2-byte version.
    const uint8_t* p = el + 8;
    if (end - p < 4) return list;
    const uint32_t group = suiteAt(p);
    // Group suites under kOuiMaker, by type, with group codes 5 to 7 that follow the shared
    // table's codes 1 to 4.
    static constexpr struct {
        uint32_t type, code;
        const char* name;
    } kMakerGroups[] = {{0, 6, "VKIP_ONLY"}, {1, 5, "VKIP_AND_MMH"}, {2, 7, "MMH_ONLY"}};
    // known stays false both for an unmatched identifier and for a kOuiMaker type outside
    // kMakerGroups, so either case is logged as unknown.
    bool known = false;
    if (const CipherName* c = cipher(group, kOuiWpa)) {
        SEC_LOG("ssn_mc_suite == DOT11_SSN_ENCRYPTION_%s = %lX", c->name,
                static_cast<unsigned long>(group));
        list |= c->groupCode;
        known = true;
    } else if (group >> 8 == kOuiMaker) {
        for (const auto& g : kMakerGroups) {
            if (g.type != (group & 0xff)) continue;
            SEC_LOG("ssn_mc_suite == DOT11_ORVEX_%s = %lX", g.name,
                    static_cast<unsigned long>(group));
            list |= g.code;
            known = true;
        }
    }
    if (!known)
        SEC_LOG("Unknown multicast cipher suite in SSNIE: %lX", static_cast<unsigned long>(group));
    p += 4;
    int n = suiteCount(p, end);
    // The raw count is logged before suiteCount cuts it, so a logged count larger than the number
    // of suites read points to a short element.
    if (end - p >= 2) SEC_LOG("Unicast suite count = %X", p[0] | p[1] << 8);
    p += 2;
    for (int i = 0; i < n; ++i, p += 4) {
        const uint32_t suite = suiteAt(p);
        if (const CipherName* c = cipher(suite, kOuiWpa)) {
            SEC_LOG("ssnie == DOT11_SSN_ENCRYPTION_%s = %lX", c->name,
                    static_cast<unsigned long>(suite));
            list |= c->pairwiseFlag;
        } else {
            SEC_LOG("Unsupported unicast suite in SSNIE: %lX", static_cast<unsigned long>(suite));
        }
    }
    n = suiteCount(p, end);
    if (end - p >= 2)
        SEC_LOG("AKM suite count = %lX", static_cast<unsigned long>(p[0] | p[1] << 8));
    p += 2;
    for (int i = 0; i < n; ++i, p += 4) {
        const uint32_t suite = suiteAt(p);
        if (suite == (kOuiMaker << 8 | 0)) {
            SEC_LOG("ssnie == DOT11_KEY_MGMT_FHKM = %lX", static_cast<unsigned long>(suite));
            list |= AKM_WPA_FHKM;
        } else if (suite == (kOuiWpa << 8 | 1)) {
            SEC_LOG("ssnie == DOT11_KEY_MGMT_SSN = %lX", static_cast<unsigned long>(suite));
            list |= AKM_WPA_8021X;
        } else if (suite == (kOuiMaker << 8 | 0xff)) {
            SEC_LOG("ssnie == DOT11_KEY_MGMT_LEAP = %lX", static_cast<unsigned long>(suite));
            list |= AKM_WPA_8021X;
        } else if (suite == (kOuiMaker << 8 | 0xfe)) {
            SEC_LOG("ssnie == DOT11_KEY_MGMT_DOT1X_2001 = %lX", static_cast<unsigned long>(suite));
            list |= AKM_WPA_8021X;
        } else if (suite == (kOuiWpa << 8 | 2)) {
            SEC_LOG("ssnie == DOT11_KEY_MGMT_SSN_PSK = %lX", static_cast<unsigned long>(suite));
            list |= AKM_WPA_PSK;
        } else {
            SEC_LOG("Unsupported AKM suite in SSNIE: %lX", static_cast<unsigned long>(suite));
        }
    }
    return list;
}

// Picks one unicast encryption type from the pairwise bits, strongest first: AES gives 3, TKIP 2,
// and either WEP size 1. The group codes in the low bits are ignored; 0x180 (TKIP and AES) gives
// 3. If none of the four bits is set, encryptType keeps its previous value and "NONE" is logged.
void wlan_security_set_encrypt_cipher(AuthRecord& r, uint32_t list) {
    static constexpr const char* kFunction = "wlan_security_set_encrypt_cipher";
    const char* name = "NONE";
    if (list & CIPHER_AES) {
        r.encryptType = 3;
        name = "OS_ENCRYPTION_TYPE_AES";
    } else if (list & CIPHER_TKIP) {
        r.encryptType = 2;
        name = "OS_ENCRYPTION_TYPE_TKIP";
    } else if (list & CIPHER_WEP104) {
        r.encryptType = 1;
        name = "OS_ENCRYPTION_TYPE_WEP - 104";
    } else if (list & CIPHER_WEP40) {
        r.encryptType = 1;
        name = "OS_ENCRYPTION_TYPE_WEP - 40";
    }
    SEC_LOG("Setting the unicast cipher = %s", name);
}

// Any character that is not a hex digit counts as 0, so "G1" becomes 0x01.
int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The four key records; true when some key has material.
bool buildKeys(AuthRecord& r, const WlanProfile& profile) {
    static constexpr const char* kFunction = "wlan_security_request";
    bool found = false;
    // All four slots are filled, empty ones included. A slot without text keeps all-zero material,
    // which wlan_security_set_config then skips.
    for (int i = 0; i < 4; ++i) {
        SEC_LOG("wepKey index = %d", i);
        WepKeyRecord& k = r.wepKey[i];
        const WepKey& key = profile.wepKeys[i];
        k.length = sizeof k;
        // Bit 31 marks the slot equal to profile.txkey; txkey 2 gives KeyIndex values 0, 1,
        // 0x80000002 and 3.
        k.KeyIndex = static_cast<uint32_t>(i) | (i == profile.txkey ? 0x80000000u : 0);
        // A 128-bit profile key is 13 bytes of material and a 40-bit key is 5. Any other keyLength
        // gives 0, so nothing is copied or converted for that slot.
        k.KeyLength = key.keyLength == 128 ? 13 : key.keyLength == 40 ? 5 : 0;
        // The key text ends at its first zero: what lies past it (a longer
        // key's leftovers) is not key, so a shorter text leaves the rest 0.
        const size_t text =
            strnlen(reinterpret_cast<const char*>(key.keyMaterial), sizeof key.keyMaterial);
        auto nibble = [&](size_t at) {
            return at < text ? hexNibble(static_cast<char>(key.keyMaterial[at])) : 0;
        };
        // With bit 0 of staticKeyStyle set, the text itself is the key, copied byte for byte up to
        // KeyLength. With it clear, the text is hex, two digits per byte: a 40-bit "0A1B2C3D4E"
        // becomes 0x0A 0x1B 0x2C 0x3D 0x4E.
        if (profile.staticKeyStyle & 1) {
            std::memcpy(k.material, key.keyMaterial, std::min<size_t>(k.KeyLength, text));
        } else {
            // Digits past the text's end count as 0. A 9-digit text for a 5-byte key ends with its
            // last digit as a high nibble, so 'E' gives 0xE0.
            for (uint32_t b = 0; b < k.KeyLength; ++b)
                k.material[b] = static_cast<uint8_t>(nibble(2 * b) << 4 | nibble(2 * b + 1));
        }
        // All 32 bytes are scanned, not just KeyLength of them; wlan_security_request starts r
        // zeroed, so bytes past KeyLength are 0 anyway.
        for (uint8_t byte : k.material) found |= byte != 0;
    }
    return found;
}

// Uses the same test as buildKeys, applied to one slot: the slot counts only if some byte of its
// material is non-zero.
bool hasMaterial(const WepKeyRecord& k) {
    return std::any_of(std::begin(k.material), std::end(k.material),
                       [](uint8_t b) { return b != 0; });
}

// Sets every configuration bit at once; callers adjust authMode themselves.
void enableFhkm(AuthRecord& r) {
    static constexpr const char* kFunction = "wlan_security_request";
    SEC_LOG("OS_WVX_CONFIGURATION_ENABLE_FHKM");
    r.wvxConfig = 7;
    SEC_LOG("FHKM mode enabled");
}

// LEAP and EAP-FAST: 802.1X over the strongest cipher the access point
// offers (AES only for EAP-FAST), else WEP; FHKM when it offers that too.
void eapRecord(AuthRecord& r, int32_t eapType, bool aes, uint32_t list) {
    static constexpr const char* kFunction = "wlan_security_request";
    r.eapType = eapType;
    // keyType 1 and wvxNetworkEap 1 mark an 802.1X record; wlan_security_request passes eapType 17
    // for LEAP and 43 for EAP-FAST.
    r.keyType = 1;
    r.wvxNetworkEap = 1;
    if (aes && (list & CIPHER_AES)) {
        SEC_LOG("DOT11_SSIDL_CAP_UC_CIPHER_BIT_CCMP enabled");
        wlan_security_set_encrypt_cipher(r, list);
        // authMode 6 is WPA2 in kAuthModeNames; the TKIP branch below uses 3, WPA.
        r.authMode = 6;
    } else if (list & CIPHER_TKIP) {
        SEC_LOG("DOT11_SSIDL_CAP_UC_CIPHER_BIT_TKIP enabled");
        wlan_security_set_encrypt_cipher(r, list);
        r.authMode = 3;
    } else {
        // If AES was not taken and TKIP is not offered, the record falls back to WEP with open
        // authentication, whether or not the list holds a WEP bit.
        SEC_LOG("OS_ENCRYPTION_TYPE_WEP enabled");
        r.encryptType = 1;
        r.authMode = 0;
    }
    // FHKM is enabled only outside WPA2. It then forces authMode 3, which turns a WEP fallback
    // record into a WPA one while its encryptType stays 1.
    if ((list & AKM_WPA_FHKM) && r.authMode != 6) {
        enableFhkm(r);
        r.authMode = 3;
    }
}

// The password and pass phrase are logged as placeholder text. Only the two WEP modes log the key
// index and length, and the key material itself is never logged.
void wlan_security_dump_auth_record(const AuthRecord& r, int32_t mode) {
    static constexpr const char* kFunction = "wlan_security_dump_auth_record";
    SEC_LOG("Dumping auth_record....");
    SEC_LOG("authMode =  %d", r.authMode);
    SEC_LOG("eapType =  %d", r.eapType);
    SEC_LOG("keyType =  %d", r.keyType);
    SEC_LOG("encryptType = %d", r.encryptType);
    SEC_LOG("wvxConfig = %d", r.wvxConfig);
    SEC_LOG("wvxNetworkEap = %d", r.wvxNetworkEap);
    SEC_LOG("UserName = %s", r.userName);
    SEC_LOG("Password = %s", "<hidden text>");
    SEC_LOG("WPA_PSK passPhrase: %s", "<hidden text>");
    if (mode != WLAN_SECURITY_MODE_OPEN_WITH_WEP && mode != WLAN_SECURITY_MODE_SHARED_WITH_WEP)
        return;
    for (int i = 0; i < 4; ++i) {
        SEC_LOG("wepKey[%d].KeyIndex = %x", i, r.wepKey[i].KeyIndex);
        if (r.wepKey[i].KeyIndex & 0x80000000u) SEC_LOG("txKey index = %d", i);
        SEC_LOG("wepKey[%d].KeyLength = %d", i, r.wepKey[i].KeyLength);
    }
}

// Sends the record to the adapter in a fixed order: BSS type, authentication mode, EAP type,
// encryption, key type, then the mode's keys or credentials. The first failing call ends it with
// that call's error, except TI_SetEAPType, whose failure is only logged. A return of 0 means no
// checked call failed.
int wlan_security_set_config(TI_HANDLE h, const AuthRecord& r, int32_t mode) {
    static constexpr const char* kFunction = "wlan_security_set_config";
    // Logs the common failure line after the call-specific one and passes the error code through
    // unchanged.
    auto failed = [](int err) {
        SEC_LOG("Setting WLAN config failed");
        return err;
    };
    if (int err = TI_SetBSSType(h, 1)) {
        SEC_LOG("TI_SetBSSType failed");
        return failed(err);
    }
    if (int err = TI_SetAuthenticationMode(h, static_cast<uint32_t>(r.authMode))) {
        SEC_LOG("TI_SetAuthenticationMode failed");
        return failed(err);
    }
    // The open and WEP modes also reach this call, with eapType -1.
    if (TI_SetEAPType(h, r.eapType) != 0) SEC_LOG("TI_SetEAPType failed");
    if (int err = TI_SetEncryptionType(h, static_cast<uint32_t>(r.encryptType))) {
        SEC_LOG("TI_SetEncryptionType failed");
        return failed(err);
    }
    if (int err = TI_SetKeyType(h, static_cast<uint32_t>(r.keyType))) {
        SEC_LOG("TI_SetKeyType failed");
        return failed(err);
    }
    // The WEP modes add each slot that has material, in slot order, and stop at the first refused
    // key. Mode 0 sends nothing beyond the key type.
    if (mode == WLAN_SECURITY_MODE_OPEN_WITH_WEP || mode == WLAN_SECURITY_MODE_SHARED_WITH_WEP) {
        for (int i = 0; i < 4; ++i) {
            if (!hasMaterial(r.wepKey[i])) continue;
            if (int err = TI_AddKey(h, &r.wepKey[i])) {
                SEC_LOG("TI_AddKey %d failed = %d", i, err);
                return failed(err);
            }
        }
    } else if (mode >= WLAN_SECURITY_MODE_LEAP) {
        if (int err = TI_WVX_SetConfiguration(h, static_cast<uint32_t>(r.wvxConfig))) {
            SEC_LOG("TI_WVX_SetConfiguration failed");
            return failed(err);
        }
        if (int err = TI_WVX_SetNetworkEAP(h, static_cast<uint32_t>(r.wvxNetworkEap))) {
            SEC_LOG("TI_WVX_SetNetworkEAP failed");
            return failed(err);
        }
        if (r.authMode == 7 || r.authMode == 4) {
            if (int err = TI_SetPSK(h, r.passPhrase)) {
                SEC_LOG("TI_SetPSK failed");
                return failed(err);
            }
        } else if (int err = TI_SetCredentials(h, r.userName, r.password)) {
            SEC_LOG("TI_SetCredentials failed");
            return failed(err);
        }
    }
    return 0;
}

// A text of the profile, at most max characters, terminated.
template <size_t N, size_t M>
void copyText(char (&to)[N], const char (&from)[M], size_t max) {
    // The length is bounded by both max and the source array, so a source without a zero stops at
    // max characters. max must be below N to leave room for the terminator, as with 63 for the
    // 64-byte names and 64 for the 65-byte pass phrase.
    const size_t n = strnlen(from, std::min(max, M));
    std::memcpy(to, from, n);
    to[n] = 0;
}

}  // namespace

// Walks the information elements after the fixed fields and ORs together what each RSN element and
// each WPA vendor element yields, so an access point advertising both gets both sets of bits. All
// other elements are skipped.
uint32_t wlan_security_get_ie_ciphers(const BssidEntry& entry) {
    static constexpr const char* kFunction = "wlan_security_get_ie_ciphers";
    uint32_t list = 0;
    const long area = static_cast<long>(entry.elementBytes());
    const uint8_t* p = entry.elements();
    // Each step moves past the 2-byte header and the body; at < area - 3 guarantees the header and
    // the first body bytes exist before they are read.
    for (long at = entry::kFixedFields; at < area - 3; at += 2 + p[at + 1]) {
        const uint8_t* el = p + at;
        // An element whose declared length runs past the area ends the walk, so no element after
        // it is read either.
        if (at + 2 + el[1] > area) break;  // runs past the area: not read
        // A vendor element (221) counts as WPA only if it has at least 4 body bytes holding the
        // kOuiWpa identifier and type 1. The length test, together with the overrun check above,
        // keeps el[2] to el[5] inside the element.
        const bool wpa = el[0] == 221 && el[1] >= 4 && el[2] == 0x00 && el[3] == 0x50 &&
                         el[4] == 0xf2 && el[5] == 1;
        if (el[0] != 48 && !wpa) continue;
        list |= el[0] == 48 ? rsnCiphers(el) : wpaCiphers(el);
        SEC_LOG("Cipher list found = %lX", static_cast<unsigned long>(list));
    }
    return list;
}

// Builds the record from the profile, adding the access point's ciphers for LEAP, EAP-FAST and
// AKM. It fills status and then hands the record to wlan_security_set_config, returning that
// function's result. If the privacy bit disagrees with the mode, or the mode is out of range, it
// returns -1 without touching status or the adapter.
int wlan_security_request(TI_HANDLE h, const WlanProfile& profile, const BssidEntry& entry,
                          SecurityStatus& status) {
    static constexpr const char* kFunction = "wlan_security_request";
    SEC_LOG("\nProcessing WLAN security request");
    // Zero-initialised, so any field a mode leaves alone stays 0, such as wvxConfig when FHKM is
    // off.
    AuthRecord r{};
    char ssid[33] = {};
    std::memcpy(ssid, profile.ssid, strnlen(profile.ssid, sizeof profile.ssid));
    SEC_LOG("SSID = %s", ssid);
    copyText(r.userName, profile.userName, 63);
    copyText(r.password, profile.password, 63);
    copyText(r.passPhrase, profile.passPhrase, 64);
    r.staticKeyStyle = profile.staticKeyStyle;

    const int32_t mode = profile.securityMode;
    // Bit 0x10 of the first capability byte is the privacy bit: mode 0 requires it clear, and
    // modes 1 to 5 require it set.
    const bool privacy = entry.capability(0) & 0x10;
    if (mode == WLAN_SECURITY_MODE_OPEN_WITHOUT_WEP && privacy) {
        SEC_LOG("AP has encryption enabled unexpectedly !");
        return -1;
    }
    if (mode >= 1 && mode <= 5 && !privacy) {
        SEC_LOG("AP does not have encryption enabled as expected !");
        return -1;
    }
    // A mode outside 0 to 5 fails neither privacy test above, so it always ends here, before
    // kModeNames is indexed.
    if (mode >= 6 || mode < 0) {
        SEC_LOG("Unexpected WLAN security mode = %d", mode);
        return -1;
    }
    SEC_LOG("%s", kModeNames[mode]);
    uint32_t list = 0;
    switch (mode) {
        case WLAN_SECURITY_MODE_OPEN_WITHOUT_WEP:
            r.eapType = -1;
            r.encryptType = 0;
            r.authMode = 0;
            break;
        case WLAN_SECURITY_MODE_OPEN_WITH_WEP:
        case WLAN_SECURITY_MODE_SHARED_WITH_WEP: {
            const bool shared = mode == WLAN_SECURITY_MODE_SHARED_WITH_WEP;
            r.eapType = -1;
            // Only the shared mode fixes encryptType before the keys are built. Open WEP takes it
            // from buildKeys' result, so an open profile with no key material ends with
            // encryptType 0.
            r.authMode = shared ? 1 : 0;
            r.keyType = 0;
            if (shared) {
                r.encryptType = 1;
                r.wvxNetworkEap = 0;
            }
            SEC_LOG("profile.txkey = %d", profile.txkey);
            SEC_LOG("profile.staticKeyStyle = %ld", static_cast<long>(profile.staticKeyStyle));
            const bool found = buildKeys(r, profile);
            if (!shared) {
                r.encryptType = found ? 1 : 0;
                SEC_LOG(found ? "key_material_found = TRUE, enabling WEP encryption"
                              : "key_material_found = FALSE, not enabling WEP encryption");
            }
            break;
        }
        case WLAN_SECURITY_MODE_LEAP:
            list = wlan_security_get_ie_ciphers(entry);
            eapRecord(r, 17, false, list);
            break;
        case WLAN_SECURITY_MODE_EAP_FAST:
            list = wlan_security_get_ie_ciphers(entry);
            eapRecord(r, 43, true, list);
            break;
        // The encryption type comes from the pairwise bits and the authentication settings from
        // the AKM bits, checking 802.1X before PSK and RSN before WPA.
        case WLAN_SECURITY_MODE_AKM: {
            list = wlan_security_get_ie_ciphers(entry);
            wlan_security_set_encrypt_cipher(r, list);
            SEC_LOG("profile.staticKeyStyle = %ld", static_cast<long>(profile.staticKeyStyle));
            const char* derived = "";
            if (list & AKM_RSN_8021X) {
                derived = "os802_11AuthModeWPA2";
                r.authMode = 6;
                r.keyType = 1;
                r.eapType = 17;
                r.wvxNetworkEap = 1;
            } else if (list & AKM_WPA_8021X) {
                derived = "os802_11AuthModeWPA";
                r.authMode = 3;
                r.keyType = 1;
                r.eapType = 17;
                r.wvxNetworkEap = 1;
            } else if (list & AKM_RSN_PSK) {
                derived = "os802_11AuthModeWPA2PSK";
                r.authMode = 7;
                r.eapType = -1;
                r.keyType = 0;
                r.wvxNetworkEap = 0;
            } else if (list & AKM_WPA_PSK) {
                derived = "os802_11AuthModeWPAPSK";
                r.authMode = 4;
                r.eapType = -1;
                r.keyType = 0;
                r.wvxNetworkEap = 0;
            }
            // list >> 24 keeps only the AKM bits. An access point offering RSN PSK and WPA PSK
            // logs A and is set up as WPA2PSK.
            SEC_LOG("Deriving the AKM mode from: %lX = %s", static_cast<unsigned long>(list >> 24),
                    derived);
            // FHKM is added to any record except WPA2 802.1X, and a PSK record keeps its PSK mode.
            // If no AKM bit matched, authMode is still 0, and the record becomes WPA with EAP type
            // 43.
            if ((list & AKM_WPA_FHKM) && r.authMode != 6) {
                enableFhkm(r);
                if (r.authMode == 0) {
                    r.authMode = 3;
                    r.eapType = 43;
                    r.wvxNetworkEap = 1;
                    r.keyType = 1;
                }
            }
            SEC_LOG("Setting the AKM auth record completed");
            break;
        }
    }
    // status[3] starts as 5, which kAuthModeNames names WPANone; wlan_security_get_status replaces
    // it later from the driver's mode.
    status[0] = mode;
    status[1] = r.encryptType;
    status[2] = r.wvxConfig;
    status[3] = 5;
    wlan_security_dump_auth_record(r, mode);
    SEC_LOG("Setting the Supplicant parameters");
    const int result = wlan_security_set_config(h, r, mode);
    SEC_LOG("WLAN security request result = %d", result);
    return result;
}

// Logs the stored status, fills its fourth word from the driver's current authentication mode,
// then copies all four words to out.
void wlan_security_get_status(TI_HANDLE h, SecurityStatus& status, int32_t out[4]) {
    static constexpr const char* kFunction = "wlan_security_get_status";
    SEC_LOG("Active profile status:");
    SEC_LOG("%s", nameOf(kModeNames, status[0], "wlan_security_mode Unknown"));
    SEC_LOG("%s", nameOf(kEncryptNames, status[1], "encryptType Unknown"));
    SEC_LOG("%s", wvxName(status[2]));
    // Reset to 5 on every call, so a failed driver read, or a mode other than 3, 4, 6 or 7, leaves
    // 5.
    status[3] = 5;
    int32_t mode = 0;
    if (TI_GetAuthenticationMode(h, &mode) != 0) {
        SEC_LOG("TI_GetAuthenticationMode failed");
    } else {
        SEC_LOG("TI_GetAuthenticationMode = %s", nameOf(kAuthModeNames, mode, "Unknown"));
        // PSK modes are always taken. The 802.1X modes 3 and 6 are taken only when encryptType is
        // not 1, so a record that ended with WEP encryption keeps 5.
        if (mode == 4 || mode == 7) {
            status[3] = mode;
        } else if (mode == 3 || mode == 6) {
            if (status[1] == 1)
                SEC_LOG(" changed to os802_11AuthModeWPANone");
            else
                status[3] = mode;
        }
    }
    SEC_LOG("auth_status->authMode = %s", nameOf(kAuthModeNames, status[3], "Unknown"));
    std::copy(status, status + 4, out);
}

}  // namespace linkmgr
