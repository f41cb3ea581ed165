// The supplicant thread, its state and the SUPP_* operations.
#include "supplicant.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "associate.h"
#include "callbacks.h"
#include "driver_events.h"
#include "trace.h"

// Set by SUPP_Terminate; the thread loop checks it after each wait.
std::atomic<uint32_t> g_bTerminate{0};
// Starts locked: AddEAPOLmsg drops messages until an associated event clears it, and
// disassociation, unbinding and termination set it again.
std::atomic<uint32_t> g_bMessageQueueLocked{1};
// Raised when an associated event arrives while the link is already associated; drained together
// with the other flags.
std::atomic<uint32_t> g_bEventReassociated{0};
// While set, EAPOL frames are not passed to the link; the associated state clears it after
// comparing the BSSID.
std::atomic<uint32_t> g_bEventRoaming{0};
ODSTK_EVENT* g_hEvent = nullptr;
// The last BSSID read from the driver; EAPOL frames from any other authenticator address are
// dropped.
uint8_t g_aBSSID[6];
uint8_t g_aOwnMac[6];
ODSTK_HANDLE g_hLink = nullptr;
ODSTK_HANDLE g_hIdentity = nullptr;
CTI_WLAN_AdapterAPI* g_pAdapter = nullptr;

namespace {

// The machine's state, the link status and the flags (atomic: the event
// handler sets some, tests read them).
std::atomic<int> gState{STATE_NONE};
// The driver's link as last seen by the thread, set only while draining the flags; step reads it.
std::atomic<int> gLinkStatus{LINK_UNBOUND};
std::atomic<uint32_t> gEventUnbound{0}, gEventDisassociated{0}, gEventAssociated{0};
std::atomic<uint32_t> gReauthenticateRequest{0}, gFlushRequest{0};
// While zero, EAPOL frames and reauthentication requests are ignored.
std::atomic<uint32_t> gPortOpen{0}, gReassociatedWhileAssociated{0};
// Raised when a new network record is taken; the waiting and associated states then disassociate
// to apply it.
std::atomic<uint32_t> gNetworkChanged{0};

// Under the critical section.
ODSTK_NETWORK_INFO* gPending = nullptr;
// Tells a pending null record (take the link down) from nothing pending.
bool gPendingSet = false;
// Indexes are free-running counters masked with kRingSlots - 1, so the difference of the two
// counters is the fill even after they wrap; the masking needs kRingSlots to be a power of two.
DriverMessage* gRing[kRingSlots];
uint32_t gRingWrite = 0, gRingRead = 0;

// The thread's own.
ODSTK_NETWORK_INFO* gCurrent = nullptr;
uint8_t gDriverSsid[TIWLAN_SSID_RECORD_SIZE];  // u32 length, 32 bytes
// The current record's IE buffers point into these vectors, so they must stay unchanged while the
// link uses that record.
ElementBlobs gBlobs;
ODSTK_HANDLE gContext = nullptr;

ODSTK_EVENT* gCriticalSection = nullptr;
ODSTK_EVENT* gThreadExit = nullptr;
ODSTK_EVENT* gServicesLock = nullptr;
// Decides whether SUPP_Terminate waits for gThreadExit.
bool gThreadStarted = false;
// ODSTK_Shutdown runs once per start, whether the thread or SUPP_Terminate gets there first.
bool gShutdownDone = false;
ODSTK_STATUS gShutdownResult = ODSTK_STATUS_SUCCESS;

// Bytes no network uses as its SSID: setting them makes the driver leave.
constexpr uint8_t kDummySsid[32] = {0x05, 0x15, 0x0D, 0x11, 0x1E};

constexpr uint32_t kReauthenticationPeriod = 3600;

// memcpy avoids an unaligned read; the byte order is the host's.
uint32_t u32At(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Both callers run this after the link has been released or never created.
void freeBlobs() {
    gBlobs = {};
}

void setBuffer(ODSTK_BUFFER& b, std::vector<uint8_t>& blob) {
    // An empty blob gives a null pointer with length 0.
    b.pData = blob.empty() ? nullptr : blob.data();
    b.nLength = static_cast<uint32_t>(blob.size());
}

// The current record completed with what the driver says of the network.
void fillRecord() {
    if (!gCurrent) return;
    memcpy(gCurrent->aOwnMac, g_aOwnMac, 6);
    memcpy(gCurrent->aBSSID, g_aBSSID, 6);
    setBuffer(gCurrent->assocRequestIEs, gBlobs.request);
    setBuffer(gCurrent->apIEs, gBlobs.ap);
    setBuffer(gCurrent->assocResponseIEs, gBlobs.response);
}

void readNetwork() {
    // The SSID record is a 32-bit length followed by the bytes.
    g_pAdapter->GetBSSID(g_aBSSID);
    g_pAdapter->GetCurrentSSID(gDriverSsid);
}

// The shared step sequences of the machine: true to go on in the new state.
bool unbind() {
    // On failure the state falls back to NONE and the unbound flag is raised again so the next
    // drain retries; the disassociated flag is cleared so that retry is an unbind.
    if (ODSTK_FAILED(ODSTK_LINK_PortDown(g_hLink))) {
        gEventDisassociated = 0;
        gPortOpen = 0;
        gEventUnbound = 1;  // the next loop pass tries again
        gState = STATE_NONE;
        return false;
    }
    gPortOpen = 0;
    gState = STATE_UNBOUND;
    return true;
}

// The change flag is consumed first, so the new record is applied once, by the association that
// follows.
bool disassociate() {
    gNetworkChanged = 0;
    gPortOpen = 0;
    // Either failure returns to UNBOUND with the disassociated flag raised, so the next drain runs
    // the machine again from UNBOUND.
    if (g_pAdapter->SetSSID(reinterpret_cast<const char*>(kDummySsid)) != TI_RESULT_OK ||
        ODSTK_FAILED(ODSTK_LINK_PortDown(g_hLink))) {
        gEventDisassociated = 1;
        gState = STATE_UNBOUND;
        return false;
    }
    // DISASSOCIATING then waits for the driver to report it has left before calling Associate.
    gState = STATE_DISASSOCIATING;
    return true;
}

bool associated() {
    // BSSID and SSID are read first, so the IEs and the record describe the access point just
    // joined.
    readNetwork();
    if (gCurrent) {
        GetIEs(*g_pAdapter, gCurrent->nNetworkMode, g_aBSSID, gDriverSsid, gBlobs);
        fillRecord();
        // No SSID given with the network: the one the driver joined.
        uint32_t length = std::min<uint32_t>(u32At(gDriverSsid), TIWLAN_MAX_SSID);
        if (gCurrent->nSsidLength == 0 && length) {
            free(gCurrent->pSsid);
            gCurrent->pSsid = static_cast<uint8_t*>(malloc(length));
            if (gCurrent->pSsid) {
                memcpy(gCurrent->pSsid, gDriverSsid + 4, length);
                gCurrent->nSsidLength = length;
            }
        }
    }
    // A null gCurrent is handed to the link as it is, and the port still opens.
    ODSTK_LINK_SetNetworkInfo(g_hLink, gCurrent);
    ODSTK_LINK_PortUp(g_hLink);
    gPortOpen = 1;
    // Cleared so the associated state does not run this again on its next step.
    gReassociatedWhileAssociated = 0;
    gState = STATE_ASSOCIATED;
    return true;
}

// The driver moved to another access point while associated.
void reauthenticateAfterRoaming() {
    if (gCurrent) {
        GetIEs(*g_pAdapter, gCurrent->nNetworkMode, g_aBSSID, gDriverSsid, gBlobs);
        fillRecord();
    }
    // linkmgr re-sends its configuration at every association attempt: the
    // event thread may drop the current identity meanwhile.
    ODSTK_HANDLE identity = HoldCurrentIdentity();
    ODSTK_LINK_SetIdentity(g_hLink, identity);
    // The reference taken by HoldCurrentIdentity is dropped once the link has been handed the
    // handle.
    if (identity) ODSTK_Release(identity);
    ODSTK_LINK_SetPeriod(g_hLink, kReauthenticationPeriod);
    ODSTK_LINK_SetNetworkInfo(g_hLink, gCurrent);
    ODSTK_LINK_PortUp(g_hLink);
}

// One state's step: true to go on with the (maybe new) state.
bool step() {
    // The link status is read once, so one step acts on a single view of it.
    const int link = gLinkStatus;
    switch (gState.load()) {
        case STATE_UNBOUND:
            if (link == LINK_UNBOUND) {
                gEventDisassociated = 1;  // the next loop pass continues
                return false;
            }
            // The own address read here is what the EAPOL filter compares against.
            if (g_pAdapter->GetCurrentAddress(g_aOwnMac) != TI_RESULT_OK) {
                gEventDisassociated = 1;
                gPortOpen = 0;
                return false;
            }
            return disassociate();
        case STATE_DISASSOCIATING:
            if (link == LINK_UNBOUND) return unbind();
            if (link == LINK_ASSOCIATED) return false;  // waits for the driver to leave
            gPortOpen = 0;
            // Without a network record the machine stays here until one arrives.
            if (!gCurrent) return false;
            // A failed association is retried through the disassociated flag at the next drain.
            if (Associate(*g_pAdapter, g_hLink, *gCurrent) == -1) {
                gEventDisassociated = 1;
                return false;
            }
            gPortOpen = 0;
            gState = STATE_WAIT_ASSOCIATED;
            return true;
        case STATE_WAIT_ASSOCIATED:
            if (link == LINK_UNBOUND) return unbind();
            // A new record while waiting or associated restarts at disassociation.
            if (gNetworkChanged) return disassociate();
            if (link != LINK_ASSOCIATED) return false;
            return associated();
        case STATE_ASSOCIATED:
            if (link == LINK_UNBOUND) return unbind();
            if (gNetworkChanged) return disassociate();
            if (link != LINK_ASSOCIATED) {
                // Losing the association takes the port down and goes back to waiting; a failed
                // port-down is retried through the flag.
                if (ODSTK_FAILED(ODSTK_LINK_PortDown(g_hLink))) {
                    gEventDisassociated = 1;
                    return false;
                }
                gPortOpen = 0;
                gState = STATE_WAIT_ASSOCIATED;
                return true;
            }
            // A reassociation while associated runs the associated steps again, refreshing BSSID,
            // IEs and the open port.
            if (gReassociatedWhileAssociated) return associated();
            if (g_bEventRoaming) {
                g_bEventRoaming = 0;
                uint8_t before[6];
                memcpy(before, g_aBSSID, 6);
                readNetwork();
                // Only a changed BSSID re-keys the link; the same access point just clears the
                // roaming flag.
                if (memcmp(before, g_aBSSID, 6) != 0) reauthenticateAfterRoaming();
            }
            return false;
        default:
            // STATE_NONE and any unknown state go through unbind, which on success continues in
            // UNBOUND.
            return unbind();
    }
}

// Messages are single malloc blocks with their data inline, allocated by AddEAPOLmsg.
void freeMessage(DriverMessage* m) {
    free(m);
}

// One message from the ring, by type.
void handleMessage(DriverMessage* m) {
    const uint8_t* data = m->data();
    switch (m->type) {
        case IPC_EVENT_FHKM_START:
            // FHKM payloads of 13 bytes or fewer are ignored.
            if (m->length > 13) ODSTK_LINK_FhkmStart(g_hLink, data);
            break;
        case IPC_EVENT_MEDIA_SPECIFIC: {
            if (m->length < 4) break;
            // The first 4 bytes are a status type in host order: 0 is a media indication and 2 a
            // PMKID candidate list; other types are dropped.
            const uint32_t statusType = u32At(data);
            const uint8_t* body = data + 4;
            const uint32_t size = m->length - 4;
            if (statusType == 0) {
                ODSTK_LINK_MediaIndication(g_hLink, body, size);
            } else if (statusType == 2) {
                if (size < 8) {
                    TraceTisMgr(
                        "!!! StatusType_PMKID_CandidateList event: "
                        "size<offsetof(andidateList[0])\n");
                } else if (size < 8 + 10 * uint64_t(u32At(body + 4))) {
                    TraceTisMgr("!!! StatusType_PMKID_CandidateList event: nSize < nStructSize\n");
                } else {
                    ODSTK_LINK_PmkidCandidates(g_hLink, body);
                }
            }
            break;
        }
        case IPC_EVENT_EAPOL:
            // EAPOL frames pass only with the port open, no roaming pending, and both addresses
            // equal to the current BSSID and own address.
            if (gPortOpen && !g_bEventRoaming && memcmp(m->authenticatorMac, g_aBSSID, 6) == 0 &&
                memcmp(m->clientMac, g_aOwnMac, 6) == 0)
                ODSTK_LINK_ReceiveEapol(g_hLink, data, m->length);
            break;
        case IPC_EVENT_PREAUTH_EAPOL:
            // Pre-authentication frames need only the client address to match; the authenticator
            // address is passed along.
            if (memcmp(m->clientMac, g_aOwnMac, 6) == 0)
                ODSTK_LINK_ReceivePreauthEapol(g_hLink, m->authenticatorMac, data, m->length);
            break;
        default:
            break;
    }
}

// Takes the flags and messages until the ring is empty.
void drainFlagsAndRing() {
    // Flags and one message are taken together under the critical section and handled outside it;
    // the loop repeats until a pass finds no message, so flags raised meanwhile are picked up on
    // later passes.
    for (;;) {
        EnterCriticalSection();
        // exchange(0) reads and clears each flag in one step.
        const bool unbound = gEventUnbound.exchange(0);
        const bool disassociated = gEventDisassociated.exchange(0);
        const bool associatedEvent = gEventAssociated.exchange(0);
        const bool reauthenticate = gReauthenticateRequest.exchange(0);
        const bool reassociated = g_bEventReassociated.exchange(0);
        const bool flush = gFlushRequest.exchange(0);
        DriverMessage* message = TakeEAPOLmsg();
        LeaveCriticalSection();

        if (flush) ODSTK_LINK_FlushCachedSAs(g_hLink);
        // Within one pass the order is flush, unbound, disassociated, associated, so an unbound
        // followed by an associated event leaves the status associated; the unbound step runs
        // under the services lock.
        if (unbound) {
            gLinkStatus = LINK_UNBOUND;
            ODSTK_EVENT_Wait(gServicesLock, ODSTK_INFINITE);
            StMach();
            ODSTK_EVENT_Signal(gServicesLock);
        }
        if (disassociated) {
            gLinkStatus = LINK_DISASSOCIATED;
            StMach();
        }
        if (associatedEvent) {
            // A reassociation only counts alongside an associated event; it marks roaming and,
            // when already associated, asks for the associated steps again.
            if (reassociated) {
                g_bEventRoaming = 1;
                if (gLinkStatus == LINK_ASSOCIATED) gReassociatedWhileAssociated = 1;
            }
            gLinkStatus = LINK_ASSOCIATED;
            StMach();
        }
        // A reauthentication request that arrives with the port closed is dropped, not kept.
        if (reauthenticate && gPortOpen) ODSTK_LINK_Reauthenticate(g_hLink);
        if (!message) return;
        handleMessage(message);
        freeMessage(message);
    }
}

// Each event is created once and reused across restarts; the reset leaves the critical section
// held until the new thread leaves it.
ODSTK_EVENT* makeEvent(ODSTK_EVENT*& event) {
    if (!event) event = ODSTK_EVENT_Create();
    ODSTK_EVENT_Reset(event);
    return event;
}

// The first caller records the result that SUPP_Terminate returns.
void shutdownOnce() {
    if (gShutdownDone) return;
    gShutdownDone = true;
    gShutdownResult = ODSTK_Shutdown();
}

}  // namespace

// Runs steps until one returns false, so a chain of state changes completes in one call.
void StMach() {
    while (step()) {
    }
}

// The critical section is an event used as a lock: Wait takes it and Signal hands it back.
void EnterCriticalSection() {
    ODSTK_EVENT_Wait(gCriticalSection, ODSTK_INFINITE);
}

void LeaveCriticalSection() {
    ODSTK_EVENT_Signal(gCriticalSection);
}

ODSTK_EVENT* ServicesLock() {
    return gServicesLock;
}

// Messages queued before this association are dropped and the ring is unlocked; the reassociated
// flag is raised only when the thread last saw the link associated.
void SetAssociatedEvent() {
    gEventAssociated = 1;
    if (gLinkStatus == LINK_ASSOCIATED) g_bEventReassociated = 1;
    FlushEAPOLmsgs();
    g_bMessageQueueLocked = 0;
}

void SetDisassociatedEvent() {
    gEventDisassociated = 1;
    // A disassociation cancels a pending associated event.
    gEventAssociated = 0;
    FlushEAPOLmsgs();
    g_bMessageQueueLocked = 1;
}

void SetUnboundEvent() {
    gEventUnbound = 1;
    // An unbind cancels both pending association events.
    gEventDisassociated = 0;
    gEventAssociated = 0;
    FlushEAPOLmsgs();
    g_bMessageQueueLocked = 1;
}

void AddEAPOLmsg(uint32_t type, const uint8_t* clientMac, const uint8_t* authenticatorMac,
                 const uint8_t* data, uint32_t length) {
    if (g_bMessageQueueLocked) {
        TraceTisMgr("AddEAPOLmsg: g_bMessageQueueLocked -> return!\n");
        return;
    }
    // With kRingSlots messages waiting the next one is dropped; unsigned subtraction keeps the
    // test right after the counters wrap.
    if (gRingWrite - gRingRead > kRingSlots - 1) return;  // full: the new one is dropped
    auto* m = static_cast<DriverMessage*>(malloc(sizeof(DriverMessage) + length));
    if (!m) return;
    m->type = type;
    // A missing address is stored as six zero bytes.
    memset(m->clientMac, 0, 6);
    memset(m->authenticatorMac, 0, 6);
    if (clientMac) memcpy(m->clientMac, clientMac, 6);
    if (authenticatorMac) memcpy(m->authenticatorMac, authenticatorMac, 6);
    m->length = length;
    if (length) memcpy(m->data(), data, length);
    // The slot is filled before the write counter moves.
    gRing[gRingWrite & (kRingSlots - 1)] = m;
    ++gRingWrite;
}

// Returns null when empty; the caller owns the message and frees it.
DriverMessage* TakeEAPOLmsg() {
    if (gRingRead == gRingWrite) return nullptr;
    return gRing[gRingRead++ & (kRingSlots - 1)];
}

void FlushEAPOLmsgs() {
    while (DriverMessage* m = TakeEAPOLmsg()) freeMessage(m);
}

// A null record is accepted and ignored.
void FreeNetworkInfo(ODSTK_NETWORK_INFO* info) {
    if (!info) return;
    // The pass phrase and the keys leave no copy behind.
    if (info->pszPassphrase) explicit_bzero(info->pszPassphrase, strlen(info->pszPassphrase));
    if (info->pWepKeys) explicit_bzero(info->pWepKeys, ODSTK_WEP_KEYS_SIZE);
    free(info->pszPassphrase);
    free(info->pSsid);
    free(info->pWepKeys);
    delete info;
}

// Replaces any record not yet taken, so only the latest counts; null is a valid record meaning no
// network.
void SetNextNetworkInfo(ODSTK_NETWORK_INFO* info) {
    EnterCriticalSection();
    FreeNetworkInfo(gPending);
    gPending = info;
    gPendingSet = true;
    LeaveCriticalSection();
}

// Taking a record raises the change flag, so the machine disassociates and then joins the new
// network or, for null, stays down.
bool UpdateNetworkInfo() {
    EnterCriticalSection();
    const bool took = gPendingSet;
    if (took) {
        FreeNetworkInfo(gCurrent);
        gCurrent = gPending;
        gPending = nullptr;
        gPendingSet = false;
        gNetworkChanged = 1;
    }
    LeaveCriticalSection();
    return took;
}

// Keeps its own reference to the new identity and drops the old one; null clears it.
void SUPP_SetIdentity(ODSTK_HANDLE identity) {
    if (!gCriticalSection) return;  // before the first start: nobody to take it
    EnterCriticalSection();
    if (g_hIdentity) ODSTK_Release(g_hIdentity);
    g_hIdentity = identity;
    if (identity) ODSTK_AddRef(identity);
    LeaveCriticalSection();
}

// The returned handle carries a reference the caller must release.
ODSTK_HANDLE HoldCurrentIdentity() {
    if (!gCriticalSection) return nullptr;
    EnterCriticalSection();
    ODSTK_HANDLE identity = g_hIdentity;
    if (identity) ODSTK_AddRef(identity);
    LeaveCriticalSection();
    return identity;
}

// Builds a record with its own copies of keys, pass phrase and capped SSID; a failed allocation
// leaves that field null. The record is handed to the thread, which is then woken.
void SUPP_SetNetworkInfo(uint32_t mode, int32_t authentication, uint32_t is8021X, uint32_t keyType,
                         uint32_t encryption, const char* passphrase, const void* wepKeys,
                         const uint8_t* ssid, uint32_t ssidLength) {
    if (!gCriticalSection) return;
    // Value-initialized, so every field not set below is null or zero.
    auto* info = new ODSTK_NETWORK_INFO{};
    info->nLength = sizeof *info;
    info->nNetworkMode = mode;
    info->nAuthentication = authentication;
    info->b8021X = is8021X;
    info->nKeyType = keyType;
    info->nEncryption = encryption;
    if (wepKeys) {
        info->pWepKeys = malloc(ODSTK_WEP_KEYS_SIZE);
        if (info->pWepKeys)
            memcpy(info->pWepKeys, wepKeys, ODSTK_WEP_KEYS_SIZE);
        else
            TraceTisMgr("SUPP_SetNetworkInfo : ERROR Can't allocate memory\n");
    }
    if (passphrase) info->pszPassphrase = strdup(passphrase);
    ssidLength = std::min<uint32_t>(ssidLength, TIWLAN_MAX_SSID);
    if (ssid && ssidLength) {
        info->pSsid = static_cast<uint8_t*>(malloc(ssidLength));
        if (info->pSsid) {
            memcpy(info->pSsid, ssid, ssidLength);
            info->nSsidLength = ssidLength;
        }
    }
    SetNextNetworkInfo(info);
    ODSTK_EVENT_Signal(g_hEvent);
}

void SUPP_FlushCachedSecurityAssociations() {
    if (!gCriticalSection) return;
    EnterCriticalSection();
    gFlushRequest = 1;
    LeaveCriticalSection();
    ODSTK_EVENT_Signal(g_hEvent);
}

void SUPP_Reauthenticate() {
    if (!gCriticalSection) return;
    EnterCriticalSection();
    gReauthenticateRequest = 1;
    LeaveCriticalSection();
    ODSTK_EVENT_Signal(g_hEvent);
}

void SUPP_Down() {
    if (!gCriticalSection) return;
    // A pending null record makes the thread free the current one and disassociate, staying down
    // with no network.
    SetNextNetworkInfo(nullptr);
    ODSTK_EVENT_Signal(g_hEvent);
}

// Before the thread starts: nothing of an earlier run carries over.
void ResetStateMachine() {
    // Also drops a pending record left by an earlier run.
    gState = STATE_NONE;
    gLinkStatus = LINK_UNBOUND;
    for (auto* flag : {&gEventUnbound, &gEventDisassociated, &gEventAssociated,
                       &g_bEventReassociated, &gReauthenticateRequest, &gFlushRequest, &gPortOpen,
                       &g_bEventRoaming, &gReassociatedWhileAssociated, &gNetworkChanged})
        *flag = 0;
    FreeNetworkInfo(gPending);
    gPending = nullptr;
    gPendingSet = false;
}

ODSTK_HANDLE SupplicantContext() {
    return gContext;
}

int CurrentSuppState() {
    return gState;
}

int LinkStatus() {
    return gLinkStatus;
}

bool PortOpen() {
    return gPortOpen;
}

void SupplicantThread(void*) {
    // Both locks were left held by SUPP_Initialize, so callers on the event thread wait until the
    // thread is running.
    LeaveCriticalSection();
    ODSTK_EVENT_Signal(gServicesLock);
    LibLinux()->Print("************ Supplicant thread started...\n");
    if (RegisterDriverEvents() != 0) {
        TraceTisMgr("Initialize - FAILED\n");
        ODSTK_EVENT_Signal(gThreadExit);
        return;
    }
    // The link is created in this thread and driven by the Process call in the loop below.
    ODSTK_CONTEXT_CreateLink(gContext, ODSTK_LINK_SYNCHRONOUS, &g_hLink);
    ODSTK_LINK_SetCallback(g_hLink, OnSupplicantEvent, nullptr);
    ODSTK_LINK_Start(g_hLink);
    do {
        // Each pass applies a new record, drains flags and messages, runs the machine, lets the
        // link process, and waits for a signal or the link's timeout.
        if (UpdateNetworkInfo()) StMach();
        drainFlagsAndRing();
        StMach();
        uint32_t waitMs = ODSTK_INFINITE;
        ODSTK_STATUS status = ODSTK_LINK_Process(g_hLink, &waitMs);
        if (ODSTK_FAILED(status)) {
            TraceTisMgr("ODSTK_LINK_Process returned an error - %d. nMsWait = %d\n", status,
                        static_cast<int>(waitMs));
            waitMs = ODSTK_INFINITE;
        }
        ODSTK_EVENT_Wait(g_hEvent, waitMs);
    } while (!g_bTerminate);

    TraceTisMgr("Exit from loop of State Machine\n");
    // With no pending or current record and the change flag raised, StMach disassociates and the
    // port goes down.
    SetNextNetworkInfo(nullptr);
    FreeNetworkInfo(gCurrent);
    gCurrent = nullptr;
    gNetworkChanged = 1;
    StMach();  // takes the link down
    ODSTK_Release(g_hLink);
    g_hLink = nullptr;
    // The identity is released under the lock because the event thread may be setting it.
    EnterCriticalSection();
    ODSTK_Release(g_hIdentity);
    g_hIdentity = nullptr;
    LeaveCriticalSection();
    freeBlobs();
    ODSTK_Release(gContext);
    gContext = nullptr;
    shutdownOnce();
    UnregisterDriverEvents();
    ODSTK_EVENT_Signal(gThreadExit);
}

int SUPP_Initialize(const char* ifname) {
    g_bTerminate = 0;
    gShutdownDone = false;
    // Returns 1 once the thread is started and 0 otherwise; a failed toolkit start returns before
    // anything else is touched.
    if (ODSTK_Initialize() != ODSTK_STATUS_SUCCESS) return 0;
    ODSTK_CreateContext(&gContext);
    ODSTK_CONTEXT_Prepare(gContext);
    // The adapter is rebuilt for the given interface at each start.
    delete g_pAdapter;
    g_pAdapter = new CTI_WLAN_AdapterAPI(ifname);
    makeEvent(gCriticalSection);
    makeEvent(g_hEvent);
    makeEvent(gThreadExit);
    makeEvent(gServicesLock);
    // The ring stays locked until the first association.
    g_bMessageQueueLocked = 1;
    gThreadStarted = CreateLibLinux().StartThread(SupplicantThread, nullptr) == TI_RESULT_OK;
    if (!gThreadStarted) {
        // Nobody will hand out the critical section: free it, so that the
        // next datagram does not wait on it for good, and undo the start.
        LibLinux()->Print("************ Supplicant thread cannot start\n");
        LeaveCriticalSection();
        ODSTK_Release(gContext);
        gContext = nullptr;
        shutdownOnce();
        return 0;
    }
    return 1;
}

ODSTK_STATUS SUPP_Terminate() {
    g_bTerminate = 1;
    g_bMessageQueueLocked = 1;
    ODSTK_EVENT_Signal(g_hEvent);
    // Waits only for a thread that was started; the releases below then cover what remains.
    if (gThreadStarted) ODSTK_EVENT_Wait(gThreadExit, ODSTK_INFINITE);
    gThreadStarted = false;
    // What a thread that never got going still holds.
    freeBlobs();
    if (gContext) ODSTK_Release(gContext);
    gContext = nullptr;
    // An identity may have been set with no running thread to release it.
    if (g_hIdentity) ODSTK_Release(g_hIdentity);
    g_hIdentity = nullptr;
    shutdownOnce();
    ForgetDriverEvents();
    return gShutdownResult;
}

void ReleaseAdapter() {
    // Deleting a null adapter is a no-op, so a second call does nothing.
    delete g_pAdapter;
    g_pAdapter = nullptr;
}
