// The supplicant thread on the recording driver and the toolkit stand-in:
// the test posts driver events and reads what reached the driver and the
// toolkit once the thread has settled (it waits on its wake event and no
// driver event is queued or being handled).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_events.h"
#include "odstk/script.h"
#include "supplicant.h"
#include "tiwlan/recorder.h"
#include "trace.h"

namespace wlauthd::test {

using tiwlan::Bytes;

inline const Bytes kOwn{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kAp1{0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
inline const Bytes kAp2{0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
inline const Bytes kAp3{0x00, 0x11, 0x22, 0x33, 0x44, 0x03};

inline std::mutex gTraceMutex;
inline std::vector<std::string> gTrace;
inline void onTrace(const char* line) {
    std::lock_guard lock(gTraceMutex);
    gTrace.emplace_back(line);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes ssidRecord(const std::string& ssid) {
    Bytes r = tiwlan::words({static_cast<uint32_t>(ssid.size())});
    r.insert(r.end(), ssid.begin(), ssid.end());
    r.resize(TIWLAN_SSID_RECORD_SIZE);
    return r;
}

// An Ethernet frame.
inline Bytes frame(const Bytes& to, const Bytes& from, uint16_t type, const Bytes& body) {
    return cat({to, from, {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)}, body});
}

// A scan-list entry (BssidEntry) with elements after the 12 fixed bytes.
inline Bytes scanEntry(const Bytes& bssid, const std::string& ssid, const Bytes& elements) {
    Bytes e(130 + elements.size(), 0);
    std::copy_n(bssid.begin(), std::min<size_t>(bssid.size(), 6), e.begin() + 4);
    uint32_t n = static_cast<uint32_t>(ssid.size());
    std::memcpy(e.data() + 14, &n, 4);
    std::memcpy(e.data() + 18, ssid.data(), ssid.size());
    uint32_t ies = static_cast<uint32_t>(12 + elements.size());
    std::memcpy(e.data() + 114, &ies, 4);
    std::copy(elements.begin(), elements.end(), e.begin() + 130);
    uint32_t size = static_cast<uint32_t>(e.size());
    std::memcpy(e.data(), &size, 4);
    return e;
}

inline Bytes scanList(std::initializer_list<Bytes> entries) {
    Bytes out = tiwlan::words({static_cast<uint32_t>(entries.size())});
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

// An association-information record: the 44-byte fixed part, then both
// element lists.
inline Bytes assocInfo(const Bytes& request, const Bytes& response) {
    Bytes r(44, 0);
    auto put = [&](size_t at, size_t v) {
        uint32_t w = static_cast<uint32_t>(v);
        std::memcpy(r.data() + at, &w, 4);
    };
    put(0, 44);
    put(18, request.size());
    put(22, 44);
    put(36, response.size());
    put(40, 44 + request.size());
    return cat({r, request, response});
}

inline const Bytes kRequestIEs{0x00, 0x07, 'h', 'a', 'n', 'd', 's', 'e', 't', 0x01, 0x01, 0x82};
inline const Bytes kResponseIEs{0x01, 0x01, 0x82};
inline const Bytes kApIEs{0x00, 0x07, 'h', 'a', 'n', 'd', 's', 'e', 't', 0x03, 0x01, 0x01};

// A driver command as the tests compare it: setting words as numbers, an
// SSID record as its text (hex when not printable), a WEP key by its slot.
inline std::string show(const tiwlan::Recorder::Command& c) {
    char head[16];
    snprintf(head, sizeof head, "0x%x", c.code);
    std::string s = head;
    if (c.code == TIWLAN_CMD_SET_SSID && c.in.size() == TIWLAN_SSID_RECORD_SIZE) {
        uint32_t n;
        std::memcpy(&n, c.in.data(), 4);
        std::string text(c.in.begin() + 4, c.in.begin() + 4 + std::min<uint32_t>(n, 32));
        bool printable = std::all_of(text.begin(), text.end(), [](char ch) { return isprint(ch); });
        return s + " " + (printable ? text : tiwlan::toHex(Bytes(text.begin(), text.end())));
    }
    if (c.code == TIWLAN_CMD_ADD_KEY && c.in.size() == TIWLAN_WEP_KEY_SIZE)
        return s + " slot " + std::to_string(c.in[4]);
    if (c.in.size() == 4) {
        uint32_t v;
        std::memcpy(&v, c.in.data(), 4);
        return s + " " + std::to_string(v);
    }
    return c.in.empty() ? s : s + " " + tiwlan::toHex(c.in);
}

// The driver reads the supplicant thread makes on every association.
inline bool isRead(uint32_t code) {
    switch (code) {
        case TIWLAN_CMD_GET_OWN_ADDRESS:
        case TIWLAN_CMD_GET_BSSID:
        case TIWLAN_CMD_GET_SSID:
        case TIWLAN_CMD_GET_ASSOCIATION_INFO:
        case TIWLAN_CMD_GET_BSSID_LIST:
            return true;
        default:
            return false;
    }
}

// Until the supplicant thread waits on its wake event and no driver event
// is queued or handled.
inline void settleThread() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        tiwlan::drainEvents();
        if (odstk::idleWaiters() == 1 && tiwlan::eventsIdle()) return;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the thread never settles";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The lines of the toolkit's call log that start with prefix.
inline std::vector<std::string> callsOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : odstk::callLog())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

class SupplicantTest : public ::testing::Test {
  protected:
    void SetUp() override {
        prepare();
        start();
    }
    // The driver's answers and the trace, before anything starts.
    void prepare() {
        recorder = std::make_shared<tiwlan::Recorder>();
        recorder->setDefault(TIWLAN_CMD_GET_OWN_ADDRESS, {0, kOwn});
        recorder->setDefault(TIWLAN_CMD_GET_BSSID, {0, kAp1});
        recorder->setDefault(TIWLAN_CMD_GET_SSID, {0, ssidRecord("handset")});
        recorder->setDefault(TIWLAN_CMD_GET_ASSOCIATION_INFO,
                             {0, assocInfo(kRequestIEs, kResponseIEs)});
        recorder->setDefault(TIWLAN_CMD_GET_BSSID_LIST,
                             {0, scanList({scanEntry(kAp2, "handset", {0xdd}),
                                           scanEntry(kAp1, "handset", kApIEs)})});
        tiwlan::useDriver(recorder);
        {
            std::lock_guard lock(gTraceMutex);
            gTrace.clear();
        }
        SetTraceHook(onTrace);
        odstk::resetScript();
        CreateLibLinux();
    }
    void TearDown() override {
        if (running) stop();
        DestroyLibLinux();
        tiwlan::useDriver(nullptr);
        SetTraceHook(nullptr);
        EXPECT_EQ(0, odstk::liveObjects());
    }

    // The thread started and settled; what it did at its start is
    // forgotten unless keep.
    void start(bool keep = false) {
        ResetStateMachine();
        ASSERT_EQ(1, SUPP_Initialize("tiwlan0"));
        running = true;
        settle();
        if (keep) return;
        sets();
        calls();
    }
    ODSTK_STATUS stop() {
        ODSTK_STATUS s = SUPP_Terminate();
        tiwlan::drainEvents();
        ReleaseAdapter();
        running = false;
        return s;
    }

    void settle() { settleThread(); }
    void post(uint32_t type, Bytes data = {}) {
        recorder->postEvent(type, std::move(data));
        settle();
    }

    // The driver commands since the last look, without the reads.
    std::vector<std::string> sets() {
        std::vector<std::string> out;
        for (const auto& c : recorder->commands())
            if (!isRead(c.code)) out.push_back(show(c));
        recorder->clearCommands();
        return out;
    }
    // The toolkit calls since the last look, without the thread's Process.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const std::string& line : odstk::callLog())
            if (line != "ODSTK_LINK_Process") out.push_back(line);
        odstk::clearCallLog();
        return out;
    }

  public:
    static bool traced(const std::string& text) {
        std::lock_guard lock(gTraceMutex);
        return std::any_of(gTrace.begin(), gTrace.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    void network(uint32_t mode, int32_t authentication, uint32_t keyType, uint32_t encryption,
                 const std::string& ssid = "handset", const void* wepKeys = nullptr) {
        SUPP_SetNetworkInfo(mode, authentication, keyType == 2, keyType, encryption,
                            "correct horse", wepKeys, reinterpret_cast<const uint8_t*>(ssid.data()),
                            static_cast<uint32_t>(ssid.size()));
        settle();
    }
    // An open network joined: the port is up.
    void joined() {
        network(2, 1, 1, 0);
        post(IPC_EVENT_ASSOCIATED);
        ASSERT_EQ(STATE_ASSOCIATED, CurrentSuppState());
        ASSERT_TRUE(PortOpen());
        sets();
        calls();
    }

    std::shared_ptr<tiwlan::Recorder> recorder;
    bool running = false;
};

}  // namespace wlauthd::test
