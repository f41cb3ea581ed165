// The supplicant thread: the association state machine, the ring of driver
// messages, and the SUPP_* operations through which the other threads reach
// it.
//
// Locks: the critical section (a toolkit event used as a lock) guards the
// event and request flags, the pending network record, the current identity
// and the ring; the driver-event handler holds it for a whole update, the
// thread only while it takes the flags and one message.  The services lock
// serialises the thread's handling of an unbound driver with
// StopSupplicantServices.  Everything else (the state, the current record,
// the toolkit link and the blobs) belongs to the thread.  Flags shared
// between threads are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "odstk/odstk.h"
#include "tiwlan/cti_adapter.h"

enum SupplicantState : int {
    STATE_NONE = 0,
    STATE_UNBOUND = 1,
    STATE_DISASSOCIATING = 3,
    STATE_WAIT_ASSOCIATED = 4,
    STATE_ASSOCIATED = 5
};

// The link status as the driver reported it last.
enum : int { LINK_UNBOUND = 0, LINK_DISASSOCIATED = 1, LINK_ASSOCIATED = 2 };

// A driver message in the ring: one heap block, the data after the head.
struct DriverMessage {
    uint32_t type;         // 6 FHKM start, 7 media specific, 8 EAPOL, 11 pre-authentication EAPOL
    uint8_t clientMac[6];  // the received frame's destination
    uint8_t authenticatorMac[6];  // its source
    uint32_t length;
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
inline constexpr unsigned kRingSlots = 16;

// Driver event types.
enum : uint32_t {
    IPC_EVENT_ASSOCIATED = 0,
    IPC_EVENT_DISASSOCIATED = 1,
    IPC_EVENT_FHKM_START = 6,
    IPC_EVENT_MEDIA_SPECIFIC = 7,
    IPC_EVENT_EAPOL = 8,
    IPC_EVENT_UNNAMED_9 = 9,
    IPC_EVENT_UNBOUND = 10,
    IPC_EVENT_PREAUTH_EAPOL = 11
};

// Shared with main: set by SUPP_Terminate, cleared by SUPP_Initialize.
extern std::atomic<uint32_t> g_bTerminate;
// Set while EAPOL traffic must not be queued (the driver is not associated).
extern std::atomic<uint32_t> g_bMessageQueueLocked;
extern std::atomic<uint32_t> g_bEventReassociated;
extern std::atomic<uint32_t> g_bEventRoaming;
extern ODSTK_EVENT* g_hEvent;  // wakes the supplicant thread
// The associated access point and the handset's own address (thread's).
extern uint8_t g_aBSSID[6];
extern uint8_t g_aOwnMac[6];
// The toolkit's link and the current identity.
extern ODSTK_HANDLE g_hLink;
extern ODSTK_HANDLE g_hIdentity;
// The driver-mode adapter object, made by SUPP_Initialize.
extern CTI_WLAN_AdapterAPI* g_pAdapter;

int SUPP_Initialize(const char* ifname);
ODSTK_STATUS SUPP_Terminate();
void SUPP_SetIdentity(ODSTK_HANDLE identity);
// The current identity with a reference of the caller's (released with
// ODSTK_Release), taken under the critical section; null when none.
ODSTK_HANDLE HoldCurrentIdentity();
// wepKeys: ODSTK_WEP_KEYS_SIZE bytes or null.
void SUPP_SetNetworkInfo(uint32_t mode, int32_t authentication, uint32_t is8021X, uint32_t keyType,
                         uint32_t encryption, const char* passphrase, const void* wepKeys,
                         const uint8_t* ssid, uint32_t ssidLength);
void SUPP_FlushCachedSecurityAssociations();
void SUPP_Reauthenticate();
void SUPP_Down();
void SetNextNetworkInfo(ODSTK_NETWORK_INFO* info);
bool UpdateNetworkInfo();
void FreeNetworkInfo(ODSTK_NETWORK_INFO* info);

// The toolkit context SUPP_Initialize made (null before).
ODSTK_HANDLE SupplicantContext();

// State none, link status unbound, every event and request flag cleared.
void ResetStateMachine();
// Drops the adapter object (after SUPP_Terminate).
void ReleaseAdapter();
int CurrentSuppState();
int LinkStatus();
bool PortOpen();

void SupplicantThread(void* unused);
void StMach();

// Ring of driver messages; the caller holds the critical section.
void AddEAPOLmsg(uint32_t type, const uint8_t* clientMac, const uint8_t* authenticatorMac,
                 const uint8_t* data, uint32_t length);
DriverMessage* TakeEAPOLmsg();  // the oldest, or null; freed with free()
void FlushEAPOLmsgs();
// The critical section and the services lock, for the event handler and
// StopSupplicantServices.
void EnterCriticalSection();
void LeaveCriticalSection();
ODSTK_EVENT* ServicesLock();

// Set by the driver-event handler under the critical section.
void SetAssociatedEvent();
void SetDisassociatedEvent();
void SetUnboundEvent();
