// The security daemon's side of the adapter library: the platform object and
// the driver-mode adapter object.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "adapter_internal.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/driver.h"

// Blocks until every thread StartThread started has returned from its entry.
CTI_LibLinux::~CTI_LibLinux() {
    for (std::thread& t : threads_) t.join();
}

void CTI_LibLinux::Print(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length it wanted: a 1500-character line gives n = 1500 and is cut
    // to 1023 bytes below.
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A negative n is an encoding error; nothing is written.
    if (n < 0) return;
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
    fwrite(line, 1, length, stdout);
    fflush(stdout);
}

uint32_t CTI_LibLinux::GetCurrentThreadId() const {
    // The kernel's thread id, cut to 32 bits.
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

namespace {
// How many coming StartThread calls still fail; atomic because starts may race.
std::atomic<int> gThreadStartsToFail{0};
}  // namespace

void tiwlan::failThreadStarts(int count) {
    gThreadStartsToFail = count;
}

int32_t CTI_LibLinux::StartThread(void (*entry)(void*), void* argument) {
    if (!entry) return TI_RESULT_NOK;
    // On a lost race compare_exchange_weak reloads left and retries, so each success takes exactly
    // one from the count: with count 2 the first two starts fail and the third runs.
    for (int left = gThreadStartsToFail; left > 0;)
        if (gThreadStartsToFail.compare_exchange_weak(left, left - 1)) return TI_RESULT_NOK;
    std::lock_guard lock(mutex_);
    try {
        // std::thread throws system_error when no thread can be made.
        threads_.emplace_back(entry, argument);
    } catch (const std::system_error&) {
        return TI_RESULT_NOK;
    }
    return TI_RESULT_OK;
}

namespace {

// Folds a driver result or error number into OK or NOK.
int32_t okOrNot(int32_t driverResult) {
    return driverResult == 0 ? TI_RESULT_OK : TI_RESULT_NOK;
}

// The largest association-information record the driver hands out.
constexpr size_t kMaxAssociationInfo = 4096;

}  // namespace

// handle_ is null when TI_AdapterInit fails, and every operation then answers NOK.
CTI_WLAN_AdapterAPI::CTI_WLAN_AdapterAPI(const char* ifname) : handle_(TI_AdapterInit(ifname)) {}

CTI_WLAN_AdapterAPI::~CTI_WLAN_AdapterAPI() {
    if (handle_) TI_AdapterDeinit(handle_);
}

int32_t CTI_WLAN_AdapterAPI::RegisterEvent(TI_EventRegistration* r) {
    if (!handle_ || !r || !r->handler) return TI_RESULT_NOK;
    // Overwrites whatever the caller left in these two fields.
    r->processId = static_cast<uint32_t>(getpid());
    r->deliveryType = 0;
    // Type 10 goes nowhere near the driver, and eventId keeps the caller's value.
    if (r->eventType != TIWLAN_EVENT_UNBOUND) {
        uint32_t handle;
        {
            std::lock_guard lock(handle_->commandMutex);
            // Handles count up from 1 under commandMutex and stand in the sixth word for the
            // handler pointer, making the 24-byte record.
            handle = ++handle_->lastHandle;
        }
        const uint32_t wire[6] = {r->eventType, 0, r->processId, 0, r->reserved, handle};
        tiwlan::Reply reply =
            handle_->exchange(TIWLAN_CMD_REGISTER_EVENT, wire, sizeof wire, sizeof wire);
        if (reply.result != 0) return TI_RESULT_NOK;
        uint32_t id = 0;
        // The event id is the answer's second word, bytes 4 to 7; an answer under 8 bytes leaves
        // it 0.
        if (reply.out.size() >= 8) memcpy(&id, reply.out.data() + 4, 4);
        r->eventId = id;
    }
    // Kept by event type; a second registration of a type replaces the handler.
    handle_->setIpcHandler(r->eventType, r->handler, r->eventId);
    return TI_RESULT_OK;
}

int32_t CTI_WLAN_AdapterAPI::UnRegisterEvent(TI_EventRegistration* r) {
    if (!handle_ || !r) return TI_RESULT_NOK;
    // If the driver refuses, the handler stays registered.
    if (r->eventType != TIWLAN_EVENT_UNBOUND &&
        handle_->call(TIWLAN_CMD_UNREGISTER_EVENT, &r->eventId, sizeof r->eventId) != 0)
        return TI_RESULT_NOK;
    handle_->setIpcHandler(r->eventType, nullptr, 0);
    return TI_RESULT_OK;
}

int32_t CTI_WLAN_AdapterAPI::get(uint32_t code, void* out, size_t size) {
    if (!handle_ || !out) return TI_RESULT_NOK;
    return okOrNot(handle_->call(code, nullptr, 0, out, size));
}

int32_t CTI_WLAN_AdapterAPI::getAllocated(uint32_t code, size_t most, uint8_t** buffer,
                                          uint32_t* length) {
    // Both outputs are cleared before any other failure can return, so a NOK leaves null and 0.
    if (!buffer || !length) return TI_RESULT_NOK;
    *buffer = nullptr;
    *length = 0;
    if (!handle_) return TI_RESULT_NOK;
    tiwlan::Reply reply = handle_->exchange(code, nullptr, 0, most);
    if (reply.result != 0) return TI_RESULT_NOK;
    // An answer longer than most is cut there.
    size_t n = std::min(reply.out.size(), most);
    // An empty answer still gets a 1-byte allocation, so a success always hands the caller a
    // pointer to free, with length 0.
    auto* copy = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (!copy) return TI_RESULT_NOK;
    if (n) memcpy(copy, reply.out.data(), n);
    *buffer = copy;
    *length = static_cast<uint32_t>(n);
    return TI_RESULT_OK;
}

int32_t CTI_WLAN_AdapterAPI::GetCurrentAddress(uint8_t mac[6]) {
    return get(TIWLAN_CMD_GET_OWN_ADDRESS, mac, 6);
}

int32_t CTI_WLAN_AdapterAPI::GetBSSID(uint8_t bssid[6]) {
    return get(TIWLAN_CMD_GET_BSSID, bssid, 6);
}

int32_t CTI_WLAN_AdapterAPI::GetCurrentSSID(uint8_t record[TIWLAN_SSID_RECORD_SIZE]) {
    return get(TIWLAN_CMD_GET_SSID, record, TIWLAN_SSID_RECORD_SIZE);
}

int32_t CTI_WLAN_AdapterAPI::SetSSID(const char* ssid) {
    return handle_ ? okOrNot(TI_SetSSID(handle_, ssid)) : TI_RESULT_NOK;
}

int32_t CTI_WLAN_AdapterAPI::SetBSSType(uint32_t type) {
    return SetWord(TIWLAN_CMD_SET_BSS_TYPE, type);
}

int32_t CTI_WLAN_AdapterAPI::SetAuthenticationMode(uint32_t mode) {
    return SetWord(TIWLAN_CMD_SET_AUTH_MODE, mode);
}

int32_t CTI_WLAN_AdapterAPI::SetEncryptionStatus(uint32_t status) {
    return SetWord(TIWLAN_CMD_SET_ENCRYPTION, status);
}

int32_t CTI_WLAN_AdapterAPI::AddWEPKey(const void* key) {
    return key ? Set(TIWLAN_CMD_ADD_KEY, key, TIWLAN_WEP_KEY_SIZE) : TI_RESULT_NOK;
}

int32_t CTI_WLAN_AdapterAPI::GetAssociationInfo(uint8_t** buffer, uint32_t* length) {
    return getAllocated(TIWLAN_CMD_GET_ASSOCIATION_INFO, kMaxAssociationInfo, buffer, length);
}

int32_t CTI_WLAN_AdapterAPI::GetBSSIDList(uint8_t** list, uint32_t* length) {
    return getAllocated(TIWLAN_CMD_GET_BSSID_LIST, TIWLAN_MAX_BSSID_LIST, list, length);
}

int32_t CTI_WLAN_AdapterAPI::SendPacket(const void* frame, uint32_t length) {
    return handle_ ? okOrNot(TI_SendPacket(handle_, frame, length)) : TI_RESULT_NOK;
}

int32_t CTI_WLAN_AdapterAPI::Set(uint32_t code, const void* data, uint32_t length) {
    // Null data is allowed only with length 0.
    if (!handle_ || (!data && length)) return TI_RESULT_NOK;
    return okOrNot(handle_->call(code, data, length));
}
