// Driver events into flags and ring messages for the supplicant thread, and
// EAPOL frames out to the driver.
#include "driver_events.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "supplicant.h"
#include "trace.h"

namespace {

// The process's registrar: made by the thread's start-up, freed when it ends.
EventRegistrar* gRegistrar = nullptr;

// Event buffers longer than this are dropped, even when the delivered size would hold them.
constexpr size_t kMaxEventBuffer = 4096;
// Destination MAC (6 bytes), source MAC (6), then a two-byte big-endian ethertype; received EAPOL
// frames are split here and transmitted ones are built with it.
constexpr size_t kEthernetHeader = 14;

// In this order.
constexpr uint32_t kEventTypes[] = {IPC_EVENT_ASSOCIATED,     IPC_EVENT_DISASSOCIATED,
                                    IPC_EVENT_MEDIA_SPECIFIC, IPC_EVENT_FHKM_START,
                                    IPC_EVENT_EAPOL,          IPC_EVENT_UNNAMED_9,
                                    IPC_EVENT_UNBOUND,        IPC_EVENT_PREAUTH_EAPOL};

}  // namespace

// Worked growth: the first call finds no array and allocates the initial capacity of 16; the
// seventeenth finds count 16 equal to capacity and moves the records into an array of 32.
int32_t RegistrarAdd(EventRegistrar& r, CTI_WLAN_AdapterAPI& adapter, uint32_t type,
                     TI_IpcEventHandler handler) {
    if (!r.records || r.count == r.capacity) {
        const uint32_t capacity = r.records ? r.capacity + r.step : r.capacity;
        auto* grown = new (std::nothrow) TI_EventRegistration[capacity];
        if (!grown) return -1;
        if (r.records) std::copy(r.records, r.records + r.count, grown);
        delete[] r.records;
        r.records = grown;
        r.capacity = capacity;
    }
    // The record is written into the next free slot before registration, but the count only moves
    // past it once the adapter accepts, so a refused slot is reused by the next add.
    TI_EventRegistration& record = r.records[r.count];
    record = TI_EventRegistration{type, 0, 0, 0, 0, handler};
    if (adapter.RegisterEvent(&record) != TI_RESULT_OK) return -1;
    ++r.count;
    return 0;
}

// A refusal returns at once with the count unchanged, so records before it have already been
// unregistered yet are still counted.
int32_t RegistrarRemoveAll(EventRegistrar& r, CTI_WLAN_AdapterAPI& adapter) {
    for (uint32_t i = 0; i < r.count; ++i)
        if (adapter.UnRegisterEvent(&r.records[i]) != TI_RESULT_OK) return -1;
    r.count = 0;
    return 0;
}

void RegistrarFree(EventRegistrar& r) {
    delete[] r.records;
    r.records = nullptr;
    r.count = 0;
}

// Any earlier registrar is freed without being unregistered. A missing adapter counts as a
// refusal, and on failure the registrar stays for ForgetDriverEvents or UnregisterDriverEvents.
uint32_t RegisterDriverEvents() {
    ForgetDriverEvents();
    gRegistrar = new EventRegistrar;
    for (uint32_t type : kEventTypes)
        if (!g_pAdapter || RegistrarAdd(*gRegistrar, *g_pAdapter, type, DriverEventHandler) != 0)
            return kRegistrationFailed;
    return 0;
}

int32_t UnregisterDriverEvents() {
    if (!gRegistrar) return -1;
    // Without an adapter nothing is unregistered and -1 is returned, but the registrar is still
    // freed.
    int32_t result = g_pAdapter ? RegistrarRemoveAll(*gRegistrar, *g_pAdapter) : -1;
    ForgetDriverEvents();
    return result;
}

void ForgetDriverEvents() {
    if (!gRegistrar) return;
    RegistrarFree(*gRegistrar);
    delete gRegistrar;
    gRegistrar = nullptr;
}

// Association, disassociation and unbind become flags, while the other known types are queued as
// ring messages under the critical section. g_hEvent is signalled after every accepted record,
// including dropped EAPOL and unknown types, so the supplicant thread wakes and looks at its
// state.
int32_t DriverEventHandler(const TI_IpcEvent* record, size_t size) {
    if (!record) {
        TraceTisMgr("DriverEventHandler - invalid data\n");
        return -1;
    }
    // The buffer must lie inside what was delivered.
    const uint32_t length = size >= sizeof *record ? record->bufferLength : 0;
    // Size is checked before the claimed length: for a record of header size plus 100 that claims
    // 200 buffer bytes, 200 > 100 and the event is dropped.
    if (size < sizeof *record || length > size - sizeof *record || length > kMaxEventBuffer) {
        TraceTisMgr("DriverEventHandler: event %u of %zu bytes claims %u buffer bytes -> dropped\n",
                    record->eventType, size, record->bufferLength);
        return -1;
    }
    const uint8_t* buffer = TI_IpcEventBuffer(record);
    EnterCriticalSection();
    switch (record->eventType) {
        case IPC_EVENT_ASSOCIATED:
            SetAssociatedEvent();
            break;
        case IPC_EVENT_DISASSOCIATED:
            SetDisassociatedEvent();
            break;
        case IPC_EVENT_UNBOUND:
            SetUnboundEvent();
            break;
        case IPC_EVENT_FHKM_START:
        case IPC_EVENT_MEDIA_SPECIFIC:
            AddEAPOLmsg(record->eventType, nullptr, nullptr, buffer, length);
            break;
        case IPC_EVENT_EAPOL:
            // A frame of exactly 14 bytes has a header but no EAPOL body.
            if (length <= kEthernetHeader) {
                TraceTisMgr(
                    "DriverEventHandler: IPC_EVENT_EAPOL : packet is not contains a MAC info -> "
                    "break\n");
            } else if (buffer[12] != 0x88 || buffer[13] != 0x8E) {
                TraceTisMgr("DriverEventHandler: IPC_EVENT_EAPOL : it is not EAPOL -> break\n");
            } else {
                // The queued message carries the destination MAC (offset 0), the source MAC
                // (offset 6) and the body after the header; 0x88 0x8E is the EAPOL ethertype
                // 0x888E.
                AddEAPOLmsg(IPC_EVENT_EAPOL, buffer, buffer + 6, buffer + kEthernetHeader,
                            length - kEthernetHeader);
            }
            break;
        case IPC_EVENT_PREAUTH_EAPOL:
            // Pre-authentication frames are checked for length only, not for their ethertype.
            if (length > kEthernetHeader)
                AddEAPOLmsg(IPC_EVENT_PREAUTH_EAPOL, buffer, buffer + 6, buffer + kEthernetHeader,
                            length - kEthernetHeader);
            break;
        default:
            TraceTisMgr("DriverEventHandler: 1 Status Unknown\n");
            break;
    }
    LeaveCriticalSection();
    ODSTK_EVENT_Signal(g_hEvent);
    return 0;
}

// Builds a header-prefixed copy in a heap buffer, with the ethertype written high byte first
// (0x888E gives 0x88, 0x8E), and frees it once SendPacket returns. A null body is accepted only
// with length 0.
uint32_t EALNIC_TransmitEapolPacket(const uint8_t* sourceMac, const uint8_t* destinationMac,
                                    uint16_t ethertype, const uint8_t* body, uint32_t length) {
    if (!sourceMac || !destinationMac || (!body && length) || !g_pAdapter) {
        TraceTisMgr("EALNIC_TransmitEapolPacket ODSTK_STATUS_FAILURE!!!!\n");
        return kTransmitFailed;
    }
    const size_t size = size_t(length) + kEthernetHeader;
    auto* frame = static_cast<uint8_t*>(malloc(size));
    if (!frame) return kTransmitFailed;
    memcpy(frame, destinationMac, 6);
    memcpy(frame + 6, sourceMac, 6);
    frame[12] = static_cast<uint8_t>(ethertype >> 8);
    frame[13] = static_cast<uint8_t>(ethertype);
    if (length) memcpy(frame + kEthernetHeader, body, length);
    const int32_t sent = g_pAdapter->SendPacket(frame, static_cast<uint32_t>(size));
    free(frame);
    return sent == TI_RESULT_OK ? 0 : kTransmitFailed;
}
