// Fuzz target of wlauthd's configuration datagrams: the input is a series of
// datagrams as linkmgr sends them, each after a byte that, with its top bit
// clear, puts one of the known codes in place of the datagram's first four
// bytes (so the fuzzer reaches each handler).  The first byte of the input
// says whether the supplicant manager is started first, on a recording
// driver; the datagrams may start and stop it again.  Each input ends with
// the manager stopped and the settings reset, the trace hook set so that
// traced texts are formatted.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "manager.h"
#include "odstk/script.h"
#include "pieces.h"
#include "supplicant.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"
#include "toolkit_log.h"
#include "trace.h"

namespace {

constexpr uint32_t kCodes[] = {
    SUPP_CFG_SSID,      SUPP_CFG_NETWORK_MODE,  SUPP_CFG_AUTH_MODE,
    SUPP_CFG_WEP_KEY,   SUPP_CFG_ENCRYPTION,    SUPP_CFG_START,
    SUPP_CFG_STOP,      SUPP_CFG_PASSPHRASE,    SUPP_CFG_EAP_TYPE,
    SUPP_CFG_USER_NAME, SUPP_CFG_PASSWORD,      SUPP_CFG_CERT_HASH,
    SUPP_CFG_KEY_TYPE,  SUPP_CFG_WVX_CONFIG,    SUPP_CFG_WVX_NETWORK_EAP,
    SUPP_CFG_CERT_FILE, SUPP_CFG_DRIVER_OPTION,
};

// The supplicant thread traces too.
std::atomic<size_t> traced{0};
void onTrace(const char* line) {
    traced += std::strlen(line);
}

std::shared_ptr<tiwlan::Recorder> driver() {
    auto recorder = std::make_shared<tiwlan::Recorder>();
    const tiwlan::Bytes own{0x02, 0, 0, 0, 0, 0x01}, ap{0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
    tiwlan::Bytes ssid = tiwlan::words({7});
    ssid.insert(ssid.end(), {'h', 'a', 'n', 'd', 's', 'e', 't'});
    ssid.resize(TIWLAN_SSID_RECORD_SIZE);
    recorder->setDefault(TIWLAN_CMD_GET_OWN_ADDRESS, {0, own});
    recorder->setDefault(TIWLAN_CMD_GET_BSSID, {0, ap});
    recorder->setDefault(TIWLAN_CMD_GET_SSID, {0, ssid});
    return recorder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<tiwlan::Recorder> recorder = driver();
    tiwlan::useDriver(recorder);
    SetTraceHook(onTrace);
    odstk::resetScript();
    ResetSettings(true);
    g_bTerminate = 0;

    fuzz::Pieces input(data, size);
    if (input.byte() & 1) {
        static const char start[] = "\x58\x34\x22\x00tiwlan0";
        OnConfigMessage(reinterpret_cast<const uint8_t*>(start), sizeof start);
    }
    std::span<const uint8_t> piece;
    for (int count = 0; count < 32; ++count) {
        const uint8_t how = input.byte();
        if (!input.next(piece, 512)) break;
        // A datagram of exactly its size, so a read past it is caught.
        std::vector<uint8_t> datagram(piece.begin(), piece.end());
        if (!(how & 0x80) && datagram.size() >= 4) {
            const uint32_t code = kCodes[how % std::size(kCodes)];
            std::memcpy(datagram.data(), &code, 4);
        }
        const int result = OnConfigMessage(datagram.empty() ? nullptr : datagram.data(),
                                           static_cast<uint32_t>(datagram.size()));
        if (result != 0 && result != -1) __builtin_trap();
        tiwlan::drainEvents();
    }
    if (ManagerStarted()) TerminateTIS_Manager();
    tiwlan::drainEvents();
    DestroyLibLinux();
    ResetSettings(true);
    recorder->clearCommands();
    odstk::clearCallLog();
    tiwlan::useDriver(nullptr);
    SetTraceHook(nullptr);
    if (odstk::liveObjects() != 0) __builtin_trap();
    return 0;
}
