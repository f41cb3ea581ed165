// What the operations see of an adapter.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "handset/cxx/unique_fd.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/driver.h"
#include "tiwlan/ti_adapter.h"

namespace tiwlan {
// The library's one event thread, which also hands the configuration
// datagrams to their handler.
void startEventThread();
// A null handler drops what is queued and waits for a running handler to
// return (but on the event thread itself).
void setConfigHandler(TI_ConfigHandler handler);
void queueConfig(Bytes datagram);
}  // namespace tiwlan

struct TiAdapter {
    std::string ifname;
    std::shared_ptr<tiwlan::Driver> driver;
    std::mutex commandMutex;  // one command or datagram at a time
    bool supplicant = false;  // guarded by commandMutex
    handset::cxx::UniqueFd suppSocket;
    std::map<uint32_t, TI_EventHandler> handlers;  // guarded by the event queue's lock
    // The driver-mode registrations, by event type (same lock).
    struct IpcRegistration {
        TI_IpcEventHandler handler;
        uint32_t eventId;
    };
    std::map<uint32_t, IpcRegistration> ipcHandlers;
    uint32_t lastHandle = 0;  // guarded by commandMutex

    static TiAdapter* open(const char* ifname);
    static void close(TiAdapter* adapter);

    // One driver command as the driver answered it.
    tiwlan::Reply exchange(uint32_t code, const void* in, size_t inLen, size_t outSize);
    // One driver command; out is padded with zeros or cut to outLen.
    int32_t call(uint32_t code, const void* in, size_t inLen, void* out = nullptr,
                 size_t outLen = 0);
    // A security setting: a datagram in supplicant mode, else a command.
    int32_t configure(uint32_t code, const void* payload, size_t length);
    // Sends {code, payload}: 0 or the system error number.
    int32_t sendDatagram(uint32_t code, const void* payload, size_t length);
    int32_t openSupplicantSocket();
    void closeSupplicantSocket();
    void queueEvent(uint32_t id, tiwlan::Bytes data);
    void setHandler(uint32_t id, TI_EventHandler handler);
    void setIpcHandler(uint32_t type, TI_IpcEventHandler handler, uint32_t eventId);
};
