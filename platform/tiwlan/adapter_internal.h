// What the operations see of an adapter.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "handset/cxx/unique_fd.h"
#include "tiwlan/driver.h"
#include "tiwlan/ti_adapter.h"

struct TiAdapter {
    std::string ifname;
    std::shared_ptr<tiwlan::Driver> driver;
    std::mutex commandMutex;  // one command or datagram at a time
    bool supplicant = false;  // guarded by commandMutex
    handset::cxx::UniqueFd suppSocket;
    std::map<uint32_t, TI_EventHandler> handlers;  // guarded by the event queue's lock

    static TiAdapter* open(const char* ifname);
    static void close(TiAdapter* adapter);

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
};
