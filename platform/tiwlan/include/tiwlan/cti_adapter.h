// The adapter library as the security daemon uses it: the platform object
// (print, thread id, thread start) and the driver-mode adapter object, whose
// every operation goes to the driver as one command, never as a datagram.
// Operations return 0 (TI_RESULT_OK) or -1 (TI_RESULT_NOK).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tiwlan/ti_adapter.h"

inline constexpr int32_t TI_RESULT_OK = 0;
inline constexpr int32_t TI_RESULT_NOK = -1;

// Driver codes of the driver-mode operations (the settings the security
// daemon shares with linkmgr are in ti_adapter.h).
enum : uint32_t {
    TIWLAN_CMD_GET_BSSID_LIST = 0x22200c,
    TIWLAN_CMD_GET_BSSID = 0x222004,
    TIWLAN_CMD_GET_SSID = 0x222010,
    TIWLAN_CMD_GET_ASSOCIATION_INFO = 0x222020,
    TIWLAN_CMD_REGISTER_EVENT = 0x22382c,
    TIWLAN_CMD_UNREGISTER_EVENT = 0x223830,
    TIWLAN_CMD_GET_OWN_ADDRESS = 0x223838
};

// A driver event as a registered handler gets it: the event type at byte 0,
// the buffer's length at byte 24 and the buffer from byte 28.
struct TI_IpcEvent {
    uint32_t eventType;
    uint32_t eventId;    // the driver's id of the registration
    uint32_t processId;  // the registering process
    uint32_t reserved[3];
    uint32_t bufferLength;
};
static_assert(sizeof(TI_IpcEvent) == 28);
static_assert(offsetof(TI_IpcEvent, bufferLength) == 24);

inline const uint8_t* TI_IpcEventBuffer(const TI_IpcEvent* event) {
    return reinterpret_cast<const uint8_t*>(event) + sizeof(TI_IpcEvent);
}

// record: the event and its buffer, size bytes in all; runs on the library's
// event thread.
using TI_IpcEventHandler = int32_t (*)(const TI_IpcEvent* record, size_t size);

// The registration of one event type.  The driver sees it as 24 bytes: the
// five words, then the handler as a 32-bit handle of this process (a pointer
// does not fit the driver's word on a 64-bit host).
struct TI_EventRegistration {
    uint32_t eventType;
    uint32_t eventId;       // filled from the driver's answer
    uint32_t processId;     // filled by the library
    uint32_t deliveryType;  // set to 0 by the library
    uint32_t reserved;
    TI_IpcEventHandler handler;
};
inline constexpr size_t TIWLAN_EVENT_REGISTRATION_SIZE = 24;
// The one event type the library keeps to itself: the driver has no
// registration for its own unloading.
inline constexpr uint32_t TIWLAN_EVENT_UNBOUND = 10;

// The configuration channel's receiving end (the security daemon's): one
// datagram of at most SUPP_MAX_DATAGRAM bytes a call, on the library's event
// thread, the thread of the driver events.
using TI_ConfigHandler = int32_t (*)(const uint8_t* buffer, uint32_t length);
// Three words, the handler the second (words of the host's pointer size).
struct TI_ConfigHandlerRecord {
    uintptr_t reserved0;
    TI_ConfigHandler handler;
    uintptr_t reserved2;
};
// Binds SUPP_SERVER_PATH afresh: 0, or -1 after a "--Server: ..." line on
// standard error.
int32_t ipc_SetupConfigSocket();
// Once per process: the event thread, and a reader that hands it each
// datagram sent from SUPP_CLIENT_PATH by root (others are dropped with a
// line on standard error, as are datagrams over the limit).  0 or -1.
int32_t ipc_CreateInterface();
// Keeps the record's handler: 0, or -1 without one.
int32_t ipc_RegisterConfigHandler(const TI_ConfigHandlerRecord* record);
// A datagram handed to the handler as if it had been received (the
// daemon's own stop on a signal).
void ipc_PostConfig(const uint8_t* datagram, size_t length);
// Ends the reader, unbinds the socket and drops the handler: once it
// returns, no datagram is being handled and none will be.
void ipc_CloseConfigSocket();

// The platform object: print, thread id and thread start.  Threads it
// starts are joined when it is destroyed.
class CTI_LibLinux {
  public:
    CTI_LibLinux() = default;
    ~CTI_LibLinux();
    CTI_LibLinux(const CTI_LibLinux&) = delete;
    CTI_LibLinux& operator=(const CTI_LibLinux&) = delete;

    // To standard output, one call one write.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint32_t GetCurrentThreadId() const;
    // TI_RESULT_OK once the thread runs entry(argument).
    int32_t StartThread(void (*entry)(void*), void* argument);

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// The adapter of one interface in driver mode.
class CTI_WLAN_AdapterAPI {
  public:
    explicit CTI_WLAN_AdapterAPI(const char* ifname);
    ~CTI_WLAN_AdapterAPI();
    CTI_WLAN_AdapterAPI(const CTI_WLAN_AdapterAPI&) = delete;
    CTI_WLAN_AdapterAPI& operator=(const CTI_WLAN_AdapterAPI&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }

    // Asks the driver for the type's events (but for type 10) and keeps the
    // handler; the answer's event id goes into the registration.
    int32_t RegisterEvent(TI_EventRegistration* registration);
    // Sends the registration's event id to the driver (but for type 10) and
    // drops the handler.
    int32_t UnRegisterEvent(TI_EventRegistration* registration);

    int32_t GetCurrentAddress(uint8_t mac[6]);
    int32_t GetBSSID(uint8_t bssid[6]);
    // {uint32 length, 32 bytes}.
    int32_t GetCurrentSSID(uint8_t record[TIWLAN_SSID_RECORD_SIZE]);
    // From a zero-terminated text, at most 32 bytes of it.
    int32_t SetSSID(const char* ssid);
    int32_t SetBSSType(uint32_t type);
    int32_t SetAuthenticationMode(uint32_t mode);
    // The driver's values: 0 WEP, 1 disabled, 4 TKIP, 6 AES.
    int32_t SetEncryptionStatus(uint32_t status);
    int32_t AddWEPKey(const void* key); /* TIWLAN_WEP_KEY_SIZE bytes */
    // *buffer: malloc'd, *length bytes, freed by the caller; null on failure.
    int32_t GetAssociationInfo(uint8_t** buffer, uint32_t* length);
    int32_t GetBSSIDList(uint8_t** list, uint32_t* length);
    int32_t SendPacket(const void* frame, uint32_t length);
    // Any other setting: the driver code with these bytes.
    int32_t Set(uint32_t code, const void* data, uint32_t length);
    int32_t SetWord(uint32_t code, uint32_t value) { return Set(code, &value, sizeof value); }

  private:
    int32_t get(uint32_t code, void* out, size_t size);
    int32_t getAllocated(uint32_t code, size_t most, uint8_t** buffer, uint32_t* length);

    TI_HANDLE handle_;
};
