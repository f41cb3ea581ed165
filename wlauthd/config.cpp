// The configuration datagrams: one code and its payload each, dispatched to
// the manager's setters.  Payloads are read only inside the datagram.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "manager.h"
#include "supplicant.h"
#include "tiwlan/supp_config.h"
#include "toolkit_log.h"
#include "trace.h"

namespace {

// A zero-terminated text inside the payload, or null.
const char* textIn(const uint8_t* payload, size_t size) {
    return size && memchr(payload, 0, size) ? reinterpret_cast<const char*>(payload) : nullptr;
}

// Codes whose payload is one number.
using WordSetter = int (*)(const uint8_t*);
struct WordCode {
    uint32_t code;
    WordSetter set;
};
constexpr WordCode kWordCodes[] = {
    {SUPP_CFG_NETWORK_MODE, SetNetworkMode},
    {SUPP_CFG_AUTH_MODE, SetAuthMode},
    {SUPP_CFG_ENCRYPTION, SetEncryption},
    {SUPP_CFG_KEY_TYPE, SetKeyType},
    {SUPP_CFG_EAP_TYPE, SetEAPType},
    {SUPP_CFG_WVX_CONFIG, SetWvxConfig},
    {SUPP_CFG_WVX_NETWORK_EAP, SetWvxNetworkEap},
    {SUPP_CFG_DRIVER_OPTION, SetDriverOption},
};

// Codes whose payload is a text; none clears it.
using TextSetter = int (*)(const char*);
struct TextCode {
    uint32_t code;
    TextSetter set;
};
constexpr TextCode kTextCodes[] = {
    {SUPP_CFG_PASSPHRASE, SetPassphrase},
    {SUPP_CFG_USER_NAME, SetUserName},
    {SUPP_CFG_PASSWORD, SetPassword},
};

// Set only when the stop's clean-up is over: the terminate flag is set at its
// start, while the supplicant thread still winds down.
std::atomic<bool> gStopComplete{false};

constexpr size_t kSsidPayload = 36, kWepPayload = 44, kHashPayload = 24;

int certificateFile(const uint8_t* payload, size_t size) {
    const char* name = size > 4 ? textIn(payload + 4, size - 4) : nullptr;
    if (!name) return -1;
    uint8_t hash[20];
    if (GetMyCertificate(hash, name)) SetCertificateHash(hash, payload[0]);
    return 0;
}

}  // namespace

int OnConfigMessage(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length == 0 || length < 4) return -1;
    uint32_t code;
    memcpy(&code, buffer, 4);
    const uint8_t* payload = length > 4 ? buffer + 4 : nullptr;
    const size_t size = length - 4;

    for (const WordCode& c : kWordCodes)
        if (c.code == code) {
            if (size < 4) return -1;
            c.set(payload);
            return 0;
        }
    for (const TextCode& c : kTextCodes)
        if (c.code == code) {
            const char* text = payload ? textIn(payload, size) : nullptr;
            if (payload && !text) return -1;  // no zero byte inside the datagram
            if (code == SUPP_CFG_PASSWORD && (!text || !text[0])) DiscardPrivateKeyPassword();
            c.set(text);
            return 0;
        }
    switch (code) {
        case SUPP_CFG_SSID: {
            uint32_t ssidLength = 0;
            if (size >= kSsidPayload) memcpy(&ssidLength, payload, 4);
            if (size < kSsidPayload || ssidLength > TIWLAN_MAX_SSID) return -1;
            SetSSID(Settings(), payload);
            return 0;
        }
        case SUPP_CFG_WEP_KEY:
            if (!payload) return 0;  // the setter refuses nothing, as for an absent text
            if (size < kWepPayload) return -1;
            SetWepKey(payload);
            return 0;
        case SUPP_CFG_CERT_HASH:
            if (size < kHashPayload) return -1;
            SetCertificateHash(payload + 4, payload[0]);
            return 0;
        case SUPP_CFG_CERT_FILE:
            return certificateFile(payload, size);
        case SUPP_CFG_START: {
            const char* ifname = payload ? textIn(payload, size) : nullptr;
            if (!ifname) return -1;
            InitTIS_Manager(ifname);
            return 0;
        }
        case SUPP_CFG_STOP:
            // Not started: nothing to wait for, the daemon just ends.
            if (ManagerStarted())
                TerminateTIS_Manager();
            else
                g_bTerminate = 1;
            gStopComplete = true;
            return 0;
        default:
            return -1;
    }
}

bool StopComplete() {
    return gStopComplete;
}

void OnToolkitLog(int level, uintptr_t, const char* text, const uint8_t* data, uint32_t length) {
    static constexpr const char* kTags[] = {"[???]", "[ERR]", "[WRN]", "[NRM]", "[DTL]"};
    const char* tag = level >= 1 && level <= 4 ? kTags[level] : kTags[0];
    if (text) {
        char line[128];
        snprintf(line, sizeof line, "(%s %s)\n", tag, text);
        TraceTisMgr("%s", line);
    }
    if (length) TraceHexDump(data, length);
}
