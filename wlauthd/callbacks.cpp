// The toolkit's callbacks.  Most types become one driver set operation of a
// fixed code (its result is not looked at); the PAC types go to the PAC
// store; what the daemon does not handle goes back to the toolkit.  Runs
// only on the supplicant thread, inside toolkit calls.
#include "callbacks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "driver_events.h"
#include "manager.h"
#include "pac_store.h"
#include "supplicant.h"
#include "tiwlan/ti_adapter.h"
#include "trace.h"

namespace {

constexpr uint16_t kEthertypeEapol = 0x888E;
constexpr uint16_t kEthertypePreauth = 0x88C7;
constexpr uint32_t kReauthenticationPeriod = 3600;
// Byte counts passed to the driver for the fixed-size records that the toolkit places inline in
// the callback.
constexpr size_t kWepRecord = 44, kRemoveKeyRecord = 14, kRogueAp = 24, kRogueReport = 6,
                 kAuthSuccess = 42;
// An FHKM request carries at most its 26-byte element after an 8-byte head.
constexpr uint32_t kFhkmElementMax = 26, kFhkmHead = 8;
// A PAC is offered at most this many times in a row without a result.
constexpr int32_t kMaxIncompleteAttempts = 2;

// Callback types handled without a named toolkit constant. Each pair of variants shares one
// handler in OnSupplicantEvent.
enum : uint32_t {
    CB_CERTIFICATE = 14,
    CB_PRIVATE_KEY_PASSWORD = 22,
    CB_CERTIFICATE_2 = 30,
    CB_CACHE_PAC = 37,
    CB_FIND_PAC = 38,
    CB_PAC_RESULT = 39,
    CB_CACHE_PAC_2 = 45,
    CB_FIND_PAC_2 = 46,
    CB_PAC_RESULT_2 = 47
};

// Replaced by LoadFallbackKeyPassword. gFallbackLoaded is set when loading starts, so
// FallbackKeyPassword loads at most once, even after a failed load.
OwnedText gFallbackKeyPassword;
bool gFallbackLoaded = false;

// The callback's data words and the bytes the record holds from one of
// them: payloads the toolkit places in the record itself.
struct Callback {
    ODSTK_CB_RECORD* record;
    uintptr_t* data;

    uintptr_t word(size_t i) const { return data[i]; }
    const char* text(size_t i) const { return reinterpret_cast<const char*>(data[i]); }
    // Points into the data words themselves, for payloads stored inline rather than behind a
    // pointer.
    const uint8_t* inlineBytes(size_t i) const {
        return reinterpret_cast<const uint8_t*>(data + i);
    }
    // Counts the bytes from data word i to the end of the record's words, (ODSTK_CB_WORDS -
    // ODSTK_CB_DATA - i) words.
    size_t inlineRoom(size_t i) const {
        return (ODSTK_CB_WORDS - ODSTK_CB_DATA - i) * sizeof(uintptr_t);
    }
    // A record in the callback from data word i whose first u32 is its
    // length; 0 when that length runs past the callback.
    uint32_t sizedRecord(size_t i) const {
        uint32_t length;
        memcpy(&length, inlineBytes(i), sizeof length);
        // A length of 0 or one too long both yield 0, and the callers then skip the driver call.
        return length <= inlineRoom(i) ? length : 0;
    }
    // Data words i and i + 1: a toolkit buffer.
    const uint8_t* buffer(size_t i) const { return reinterpret_cast<const uint8_t*>(data[i]); }
    uint32_t bufferLength(size_t i) const {
        // A null pointer word gives length 0, whatever the next word holds.
        return data[i] ? static_cast<uint32_t>(data[i + 1]) : 0;
    }
};

void driverSet(uint32_t code, const void* bytes, size_t length) {
    // Does nothing while there is no adapter. The driver's result is dropped.
    if (g_pAdapter) g_pAdapter->Set(code, bytes, static_cast<uint32_t>(length));
}

const char* linkStateText(uintptr_t state) {
    static constexpr const char* kTexts[] = {nullptr,
                                             "idle",
                                             "authenticating",
                                             "key wait",
                                             "open/authenticated",
                                             "unauthenticated key wait",
                                             "open/unauthenticated",
                                             "open/timeout",
                                             "open/FHKM handoff"};
    // State 0 and states past the table both give "unknown", so the null first entry is never
    // returned.
    return state >= 1 && state < std::size(kTexts) ? kTexts[state] : "unknown";
}

const char* authStateText(uintptr_t state) {
    static constexpr const char* kTexts[] = {
        "unknown",    "logoff",   "disconnected",   "authentication failed",
        "connecting", "acquired", "authenticating", "authenticated"};
    return state < std::size(kTexts) ? kTexts[state] : "unknown";
}

const char* authResultText(uintptr_t result) {
    static constexpr struct {
        uint32_t code;
        const char* text;
    } kTexts[] = {{0x1000, "success"},
                  {0x2000, "general failure"},
                  {0x3000, "timeout"},
                  {0x4000, "incomplete"},
                  {0x5000, "parse failure"},
                  {0x6000, "no credentials"},
                  {0x7000, "internal failure"},
                  {0x8000, "protocol failure"},
                  {0x9000, "client reject"},
                  {0xA000, "server reject"},
                  {0xB000, "TLS failure"},
                  {0xC000, "no certificate"},
                  {0xD000, "no agreed method"},
                  {0xF000, "error changing password"},
                  {0x10000, "restricted logon hours"},
                  {0x11000, "no permission"},
                  {0x12000, "account disabled"}};
    // Only bits 12 to 23 are compared. For example, 0x3005 gives 0x3000, "timeout".
    const uint32_t code = static_cast<uint32_t>(result) & 0xFFF000;
    for (const auto& t : kTexts)
        if (t.code == code) return t.text;
    return "unknown";
}

void authState(const Callback& cb) {
    const uintptr_t state = cb.word(1);
    TraceTisMgr("Auth state = %s\n", authStateText(state));
    // State 5 ("acquired") may carry an identity request text in word 6. States 3 and 7 (failure
    // and success) carry the result code in word 3.
    if (state == 5 && cb.text(6)) TraceTisMgr("Identity request message = %s\n", cb.text(6));
    if (state == 3 || state == 7) {
        TraceTisMgr("Auth result = %s\n", authResultText(cb.word(3)));
        if (cb.text(5)) TraceTisMgr("Authentication type = %s\n", cb.text(5));
        if (cb.text(7)) TraceTisMgr("Notification message = %s\n", cb.text(7));
    }
}

void startAuthentication() {
    TraceTisMgr("ODSTK_CB_START_AUTHENTICATION \n");
    // The current identity is the critical section's; hold a reference
    // while the link takes it.
    ODSTK_HANDLE identity = HoldCurrentIdentity();
    ODSTK_LINK_SetIdentity(g_hLink, identity);
    ODSTK_LINK_SetPeriod(g_hLink, kReauthenticationPeriod);
    // Released only when a reference was taken, after the link has been given the identity.
    if (identity) ODSTK_Release(identity);
}

void findPac(const Callback& cb) {
    PACDATA* pac = FindCachedPac(cb.text(0), cb.buffer(2), cb.bufferLength(2));
    // A PAC is offered only while it has no recorded result and its count is 0, 1 or 2. Each offer
    // raises the count, and pacResult resets it.
    if (pac && pac->nAuthResult == 0 && pac->nIncompleteAttempts <= kMaxIncompleteAttempts) {
        ODSTK_SetBuffer(cb.data + 4, pac->pPac, pac->nPacLength);
        ++pac->nIncompleteAttempts;
    }
    *reinterpret_cast<uint8_t*>(cb.data + 6) = 1;
}

void pacResult(const Callback& cb) {
    if (PACDATA* pac = FindCachedPac(cb.text(1), cb.buffer(3), cb.bufferLength(3))) {
        // A nonzero result stored here stops findPac from offering this PAC again.
        pac->nAuthResult = static_cast<int32_t>(cb.word(0));
        pac->nIncompleteAttempts = 0;
    }
}

}  // namespace

bool LoadFallbackKeyPassword(const char* path) {
    // Starts from the built-in password. A missing file keeps it and returns true.
    gFallbackLoaded = true;
    gFallbackKeyPassword.assign("plum");
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    struct stat st;
    char text[256] = {};
    // The file is opened without following a symbolic link. It must be a regular file owned by
    // root with no group or other permission bits, or nothing is read and false is returned.
    const bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                    (st.st_mode & 077) == 0;
    const ssize_t n = ok ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    if (n < 0) {
        printf("wlauthd: %s is not a root-only file: the built-in private-key password stays\n",
               path);
        return false;
    }
    // Cuts at the first CR or LF. "abc\n" read as 4 bytes becomes "abc". The buffer is zeroed and
    // read at most 255 bytes, so it stays terminated.
    text[std::min<size_t>(strcspn(text, "\r\n"), size_t(n))] = 0;
    // An empty first line keeps the built-in password. The buffer is wiped either way.
    if (text[0]) gFallbackKeyPassword.assign(text);
    explicit_bzero(text, sizeof text);
    return true;
}

const char* FallbackKeyPassword() {
    if (!gFallbackLoaded) LoadFallbackKeyPassword();
    return gFallbackKeyPassword.get();
}

void OnSupplicantEvent(void*, ODSTK_CB_RECORD* record) {
    if (!record) return;
    const Callback cb{record, ODSTK_CB_DataWords(record)};
    // The callback type is words[1] of the record. Data words come from ODSTK_CB_DataWords.
    switch (static_cast<uint32_t>(record->words[1])) {
        case ODSTK_CB_LINK_STATE:
            TraceTisMgr("Link state: %s\n", linkStateText(cb.word(0)));
            break;
        case ODSTK_CB_AUTH_STATE:
            authState(cb);
            break;
        // Types 3 and 4 are accepted and ignored rather than passed to the toolkit's default
        // handling.
        case 3:
        case 4:
            break;
        case ODSTK_CB_SET_WEP:
            TraceTisMgr("From Suppl: ODSTK_CB_SET_WEP\n");
            driverSet(TIWLAN_CMD_ADD_KEY, cb.inlineBytes(0), kWepRecord);
            break;
        case ODSTK_CB_ADD_KEY:
            TraceTisMgr("From Suppl: ODSTK_CB_ADD_KEY\n");
            if (const uint32_t n = cb.sizedRecord(2))
                driverSet(TIWLAN_CMD_ADD_KEY_RECORD, cb.inlineBytes(2), n);
            break;
        case ODSTK_CB_REMOVE_KEY:
            TraceTisMgr("From Suppl: ODSTK_CB_REMOVE_KEY\n");
            driverSet(TIWLAN_CMD_REMOVE_KEY, cb.inlineBytes(0), kRemoveKeyRecord);
            break;
        case ODSTK_CB_TRANSMIT_EAPOL:
            // EAPOL frame from the own MAC to the current BSSID, with the buffer in word 0 and its
            // length in word 1.
            EALNIC_TransmitEapolPacket(g_aOwnMac, g_aBSSID, kEthertypeEapol, cb.buffer(0),
                                       static_cast<uint32_t>(cb.word(1)));
            break;
        case ODSTK_CB_WVX_ROGUE_AP:
            TraceTisMgr("ODSTK_CB_WVX_ROGUE_AP (Detected)\n");
            driverSet(TIWLAN_CMD_WVX_ROGUE_AP, cb.inlineBytes(1), kRogueAp);
            break;
        case ODSTK_CB_WVX_REPORT_ROGUE_APS:
            TraceTisMgr("ODSTK_CB_WVX_REPORT_ROGUE_APS\n");
            driverSet(TIWLAN_CMD_WVX_REPORT_ROGUE_APS, cb.inlineBytes(1), kRogueReport);
            break;
        case CB_CERTIFICATE:
        case CB_CERTIFICATE_2:
            // With flag 1, the toolkit's default handling decides. Otherwise data word 1 is
            // zeroed.
            if (LastCertificateFlag() == 1)
                ODSTK_DefaultCallback(record);
            else
                cb.data[1] = 0;
            break;
        case ODSTK_CB_START_AUTHENTICATION:
            startAuthentication();
            break;
        case ODSTK_CB_CONNECTION_ERROR:
            TraceTisMgr("ODSTK_CB_CONNECTION_ERROR SetEvent(g_hEvent) - Currently ignoring\n");
            break;
        case ODSTK_CB_WVX_NOTIFY_AUTH_SUCCESS:
            TraceTisMgr("ODSTK_CB_WVX_NOTIFY_AUTH_SUCCESS\n");
            driverSet(TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS, cb.inlineBytes(1), kAuthSuccess);
            break;
        case ODSTK_CB_WVX_FHKM_REQUEST:
            TraceTisMgr("ODSTK_CB_WVX_FHKM_REQUEST\n");
            // Requires a buffer and an element of at most 26 bytes. The driver gets the element
            // plus the 8-byte head, so at most 34 bytes.
            if (cb.word(0) && cb.word(1) <= kFhkmElementMax)
                driverSet(TIWLAN_CMD_WVX_FHKM_REQUEST, cb.buffer(0), cb.word(1) + kFhkmHead);
            break;
        case ODSTK_CB_WVX_FHKM_RESULT: {
            TraceTisMgr("ODSTK_CB_WVX_FHKM_RESULT\n");
            // Narrowed to 32 bits, so the driver receives four bytes regardless of the word size.
            const uint32_t value = static_cast<uint32_t>(cb.word(0));
            driverSet(TIWLAN_CMD_WVX_FHKM_RESULT, &value, sizeof value);
            break;
        }
        case ODSTK_CB_SET_PMKID_MAP:
            TraceTisMgr("ODSTK_CB_SET_PMKID_MAP \n");
            if (const uint32_t n = cb.sizedRecord(0))
                driverSet(TIWLAN_CMD_SET_PMKID_MAP, cb.inlineBytes(0), n);
            break;
        case CB_PRIVATE_KEY_PASSWORD: {
            // The stored password copy is used if one exists. Otherwise the fallback is duplicated
            // with ODSTK_StrDup, and the pointer is placed in data word 5.
            char* copy = CopyPrivateKeyPassword();
            if (!copy) copy = ODSTK_StrDup(FallbackKeyPassword());
            cb.data[5] = reinterpret_cast<uintptr_t>(copy);
            break;
        }
        case ODSTK_CB_MEDIA_ROAM:
            TraceTisMgr("From Suppl: ODSTK_CB_MEDIA_ROAM\n");
            TraceTisMgr("Roaming: will suppress media disconnect until timeout\n");
            break;
        case ODSTK_CB_TRANSMIT_PREAUTH_EAPOL:
            // Pre-authentication frames go to the address pointed to by words[3] of the record,
            // not to the current BSSID.
            EALNIC_TransmitEapolPacket(
                g_aOwnMac, reinterpret_cast<const uint8_t*>(record->words[3]), kEthertypePreauth,
                cb.buffer(0), static_cast<uint32_t>(cb.word(1)));
            break;
        case CB_CACHE_PAC:
        case CB_CACHE_PAC_2:
            // Data words 2 and 4 each hold a pointer and a length, and word 6 holds the value
            // stored with the PAC.
            CachePac(cb.text(0), cb.buffer(2), cb.bufferLength(2), cb.buffer(4), cb.bufferLength(4),
                     static_cast<int32_t>(cb.word(6)));
            break;
        case CB_FIND_PAC:
        case CB_FIND_PAC_2:
            findPac(cb);
            break;
        case CB_PAC_RESULT:
        case CB_PAC_RESULT_2:
            pacResult(cb);
            break;
        default:
            // Types not handled above go back to the toolkit's default handling.
            ODSTK_DefaultCallback(record);
            break;
    }
}
