// The supplicant toolkit's interface as the security daemon calls it:
// reference-counted context, identity and link objects, the link's calls,
// the callback record, the event class and the millisecond clock.  This is
// the host's stand-in (platform/odstk): it keeps a call log and raises the
// callbacks a test scripts (odstk/script.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Results: negative (bit 31 set) is a failure.
typedef int32_t ODSTK_STATUS;
inline constexpr ODSTK_STATUS ODSTK_STATUS_SUCCESS = 0;
inline constexpr ODSTK_STATUS ODSTK_STATUS_TIMEOUT = 0x102;
inline constexpr ODSTK_STATUS ODSTK_STATUS_FAILURE = static_cast<ODSTK_STATUS>(0xC0000001u);
inline constexpr bool ODSTK_FAILED(ODSTK_STATUS s) {
    return s < 0;
}

inline constexpr uint32_t ODSTK_INFINITE = 0xFFFFFFFFu;

// A context, an identity or a link; one reference when made.
typedef struct OdstkObject* ODSTK_HANDLE;

// {data, length}, as the network record and the callback records carry it.
struct ODSTK_BUFFER {
    uint8_t* pData;
    uint32_t nLength;
};

// The network record (the fields in the toolkit's order; pointers native,
// so nLength is this host's size of it).
struct ODSTK_NETWORK_INFO {
    uint32_t nLength;
    uint32_t nNetworkMode;    // 1 ad hoc, 2 infrastructure
    int32_t nAuthentication;  // 1 open, 2 shared, 3 WPA, 4 WPA2, -1 automatic, 0 not set
    uint32_t b8021X;          // flag
    uint32_t nKeyType;        // 0 none, 1 pre-shared, 2 802.1X
    uint32_t nEncryption;     // 0 none, 1 WEP, 2 TKIP, 3 AES
    uint8_t aOwnMac[6];       // filled on association
    uint8_t aBSSID[6];        // filled on association
    char* pszPassphrase;      // owned by the record, or null
    uint8_t* pSsid;           // owned, or null
    uint32_t nSsidLength;
    ODSTK_BUFFER assocRequestIEs;   // the association request's elements
    ODSTK_BUFFER apIEs;             // the access point's elements from the scan list
    ODSTK_BUFFER assocResponseIEs;  // the association response's elements
    void* pWepKeys;                 // owned copy of 4 x {44-byte key record, uint32 valid}, or null
};
inline constexpr size_t ODSTK_WEP_KEYS_SIZE = 4 * (44 + 4);

// The callback record: words, word 1 the callback type, word 3 the target
// address of a pre-authentication frame, the callback's data from word 4.
// A toolkit buffer in the data is two words {pointer, length}.
inline constexpr size_t ODSTK_CB_WORDS = 16;
inline constexpr size_t ODSTK_CB_DATA = 4;
struct ODSTK_CB_RECORD {
    uintptr_t words[ODSTK_CB_WORDS];
};
inline uintptr_t* ODSTK_CB_DataWords(ODSTK_CB_RECORD* record) {
    return record->words + ODSTK_CB_DATA;
}

// Callback types.
enum : uint32_t {
    ODSTK_CB_LINK_STATE = 1,
    ODSTK_CB_AUTH_STATE = 2,
    ODSTK_CB_SET_WEP = 5,
    ODSTK_CB_ADD_KEY = 6,
    ODSTK_CB_REMOVE_KEY = 7,
    ODSTK_CB_TRANSMIT_EAPOL = 8,
    ODSTK_CB_WVX_ROGUE_AP = 9,
    ODSTK_CB_WVX_REPORT_ROGUE_APS = 10,
    ODSTK_CB_START_AUTHENTICATION = 15,
    ODSTK_CB_CONNECTION_ERROR = 16,
    ODSTK_CB_WVX_NOTIFY_AUTH_SUCCESS = 17,
    ODSTK_CB_WVX_FHKM_REQUEST = 18,
    ODSTK_CB_WVX_FHKM_RESULT = 19,
    ODSTK_CB_SET_PMKID_MAP = 20,
    ODSTK_CB_MEDIA_ROAM = 23,
    ODSTK_CB_TRANSMIT_PREAUTH_EAPOL = 25
};

typedef void (*ODSTK_CALLBACK)(void* context, ODSTK_CB_RECORD* record);
// Level 1 error, 2 warning, 3 normal, 4 detail.
typedef void (*ODSTK_LOG_CALLBACK)(int level, uintptr_t value, const char* text,
                                   const uint8_t* data, uint32_t length);

// Link flags of ODSTK_CONTEXT_CreateLink.
inline constexpr uint32_t ODSTK_LINK_SYNCHRONOUS = 1;

ODSTK_STATUS ODSTK_Initialize();
ODSTK_STATUS ODSTK_Shutdown();
// The count of references left.
uint32_t ODSTK_AddRef(ODSTK_HANDLE object);
uint32_t ODSTK_Release(ODSTK_HANDLE object);
void ODSTK_SetLogCallback(ODSTK_LOG_CALLBACK callback);
void ODSTK_SetLogLevel(int level);

// Toolkit-owned copies, freed by the toolkit.
char* ODSTK_StrDup(const char* text);
// buffer: the two words {pointer, length} of a callback record.
ODSTK_STATUS ODSTK_SetBuffer(uintptr_t buffer[2], const void* data, uint32_t length);
// The toolkit's own handling of a callback.
void ODSTK_DefaultCallback(ODSTK_CB_RECORD* record);

ODSTK_STATUS ODSTK_CreateContext(ODSTK_HANDLE* context);
ODSTK_STATUS ODSTK_CONTEXT_Prepare(ODSTK_HANDLE context);
ODSTK_STATUS ODSTK_CONTEXT_CreateLink(ODSTK_HANDLE context, uint32_t flags, ODSTK_HANDLE* link);
ODSTK_STATUS ODSTK_CONTEXT_CreateIdentity(ODSTK_HANDLE context, ODSTK_HANDLE* identity);

ODSTK_STATUS ODSTK_IDENTITY_SetUserName(ODSTK_HANDLE identity, const char* name);
// Null marks the password absent.
ODSTK_STATUS ODSTK_IDENTITY_SetPassword(ODSTK_HANDLE identity, const char* password);
ODSTK_STATUS ODSTK_IDENTITY_SetOuterIdentity(ODSTK_HANDLE identity, const char* outer);
// Method type 0: the outer methods; 21, 25, 43: the inner ones of TTLS,
// PEAP and EAP-FAST.
ODSTK_STATUS ODSTK_IDENTITY_SetMethods(ODSTK_HANDLE identity, uint32_t methodType,
                                       const uint32_t* methods, uint32_t count);
ODSTK_STATUS ODSTK_IDENTITY_SetMethodOption(ODSTK_HANDLE identity, uint32_t methodType,
                                            uint32_t value);
ODSTK_STATUS ODSTK_IDENTITY_SetCertificateHash(ODSTK_HANDLE identity, const uint8_t hash[20]);
ODSTK_STATUS ODSTK_IDENTITY_Commit(ODSTK_HANDLE identity);

ODSTK_STATUS ODSTK_LINK_SetCallback(ODSTK_HANDLE link, ODSTK_CALLBACK callback, void* context);
ODSTK_STATUS ODSTK_LINK_Start(ODSTK_HANDLE link);
ODSTK_STATUS ODSTK_LINK_PortDown(ODSTK_HANDLE link);
ODSTK_STATUS ODSTK_LINK_PortUp(ODSTK_HANDLE link);
// The toolkit keeps its own copy of the record and its blobs.
ODSTK_STATUS ODSTK_LINK_SetNetworkInfo(ODSTK_HANDLE link, const ODSTK_NETWORK_INFO* info);
ODSTK_STATUS ODSTK_LINK_SetIdentity(ODSTK_HANDLE link, ODSTK_HANDLE identity);
ODSTK_STATUS ODSTK_LINK_SetPeriod(ODSTK_HANDLE link, uint32_t period);
ODSTK_STATUS ODSTK_LINK_SetPassphrase(ODSTK_HANDLE link, const char* passphrase,
                                      const uint8_t* ssid, uint32_t ssidLength);
ODSTK_STATUS ODSTK_LINK_Reauthenticate(ODSTK_HANDLE link);
ODSTK_STATUS ODSTK_LINK_FlushCachedSAs(ODSTK_HANDLE link);
ODSTK_STATUS ODSTK_LINK_ReceiveEapol(ODSTK_HANDLE link, const uint8_t* data, uint32_t length);
ODSTK_STATUS ODSTK_LINK_ReceivePreauthEapol(ODSTK_HANDLE link, const uint8_t source[6],
                                            const uint8_t* data, uint32_t length);
// data: the driver's 8-byte timestamp and 6-byte BSSID.
ODSTK_STATUS ODSTK_LINK_FhkmStart(ODSTK_HANDLE link, const uint8_t* data);
ODSTK_STATUS ODSTK_LINK_MediaIndication(ODSTK_HANDLE link, const uint8_t* data, uint32_t length);
// list: uint32 version, uint32 count, count x {6-byte BSSID, uint32 flags}.
ODSTK_STATUS ODSTK_LINK_PmkidCandidates(ODSTK_HANDLE link, const uint8_t* list);
// *waitMs: how long the caller may sleep before the next call.
ODSTK_STATUS ODSTK_LINK_Process(ODSTK_HANDLE link, uint32_t* waitMs);

// The event class: auto-reset events, made non-signalled; a signal before
// the wait is kept.  Wait: ODSTK_STATUS_SUCCESS or ODSTK_STATUS_TIMEOUT.
typedef struct OdstkEvent ODSTK_EVENT;
ODSTK_EVENT* ODSTK_EVENT_Create();
void ODSTK_EVENT_Destroy(ODSTK_EVENT* event);
void ODSTK_EVENT_Signal(ODSTK_EVENT* event);
void ODSTK_EVENT_Reset(ODSTK_EVENT* event);
ODSTK_STATUS ODSTK_EVENT_Wait(ODSTK_EVENT* event, uint32_t timeoutMs);

// Milliseconds on the toolkit's clock.
long ODSTK_GetTickCount();
