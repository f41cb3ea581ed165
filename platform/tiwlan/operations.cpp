// The adapter operations: each one driver command (or datagram) with the
// bytes the driver takes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "adapter_internal.h"
#include "tiwlan/supp_config.h"

// The survey clamp in TI_GetSurveyList divides by TIWLAN_SURVEY_ENTRY_SIZE, so the struct must be
// exactly that size for a caller walking TI_SurveyEntry records in the same buffer.
static_assert(sizeof(TI_SurveyEntry) == TIWLAN_SURVEY_ENTRY_SIZE);

namespace {

// Sends the value's four bytes in host order through call; a null handle gives EINVAL and nothing
// reaches the driver.
int32_t setWord(TI_HANDLE h, uint32_t code, uint32_t value) {
    return h ? h->call(code, &value, sizeof value) : EINVAL;
}

// A query with no input: the driver's answer lands in out, at most size bytes of it.
int32_t getInto(TI_HANDLE h, uint32_t code, void* out, size_t size) {
    if (!h || !out) return EINVAL;
    return h->call(code, nullptr, 0, out, size);
}

// Like setWord but through configure, the path whose settings go to the supplicant as datagrams
// while supplicant mode is on (the supplicant test shows BSS type, encryption and credentials
// leaving this way), and to the driver otherwise.
int32_t configureWord(TI_HANDLE h, uint32_t code, uint32_t value) {
    return h ? h->configure(code, &value, sizeof value) : EINVAL;
}

// A text with its terminating zero.
int32_t configureText(TI_HANDLE h, uint32_t code, const char* text) {
    if (!h || !text) return EINVAL;
    // The length counts the terminating zero, so "pp" goes as the three bytes p, p, 0.
    return h->configure(code, text, strlen(text) + 1);
}

}  // namespace

extern "C" {

TI_HANDLE TI_AdapterInit(const char* ifname) {
    // A null name yields a null handle, which every operation below answers with EINVAL.
    return ifname ? TiAdapter::open(ifname) : nullptr;
}

int TI_AdapterDeinit(TI_HANDLE h) {
    if (!h) return EINVAL;
    TiAdapter::close(h);
    return 0;
}

int TI_Start(TI_HANDLE h) {
    // Start and stop are one command told apart by its word: 1 starts, 0 stops.
    return setWord(h, TIWLAN_CMD_START, 1);
}
int TI_Stop(TI_HANDLE h) {
    return setWord(h, TIWLAN_CMD_START, 0);
}

int TI_StartSM(TI_HANDLE h) {
    if (!h) return EINVAL;
    // Under commandMutex so two callers cannot both open the socket or both send the start
    // datagram.
    std::lock_guard lock(h->commandMutex);
    // Already on: nothing is sent again and the call succeeds.
    if (h->supplicant) return 0;
    if (h->suppSocket.get() < 0) {
        if (int32_t err = h->openSupplicantSocket()) return err;
    }
    // The interface name goes with its zero; the flag is set only after this send succeeds, so
    // with no listener the mode stays off and settings keep going to the driver.
    if (int32_t err = h->sendDatagram(SUPP_CFG_START, h->ifname.c_str(), h->ifname.size() + 1))
        return err;
    h->supplicant = true;
    return 0;
}

int TI_StopSM(TI_HANDLE h) {
    if (!h) return EINVAL;
    std::lock_guard lock(h->commandMutex);
    if (!h->supplicant) return 0;
    // The flag and the socket are dropped even when the stop datagram fails; that failure is still
    // what is returned.
    int32_t err = h->sendDatagram(SUPP_CFG_STOP, nullptr, 0);
    h->supplicant = false;
    h->closeSupplicantSocket();
    return err;
}

int TI_RegisterEvent(TI_HANDLE h, const TI_EventRecord* record) {
    // A null handler is refused here; unregistering below stores null for the id instead.
    if (!h || !record || !record->handler) return EINVAL;
    h->setHandler(record->eventId, record->handler);
    return 0;
}

int TI_UnRegisterEvent(TI_HANDLE h, const TI_EventRecord* record) {
    if (!h || !record) return EINVAL;
    h->setHandler(record->eventId, nullptr);
    return 0;
}

int TI_GetDriverState(TI_HANDLE h, int32_t* state) {
    return getInto(h, TIWLAN_CMD_GET_DRIVER_STATE, state, sizeof *state);
}

int TI_StartScan(TI_HANDLE h, const void* request) {
    if (!h || !request) return EINVAL;
    // Exactly TIWLAN_SCAN_REQUEST_SIZE bytes are read from request, so the caller's buffer must be
    // at least that long.
    return h->call(TIWLAN_CMD_START_SCAN, request, TIWLAN_SCAN_REQUEST_SIZE);
}

int TI_StopScan(TI_HANDLE h) {
    return h ? h->call(TIWLAN_CMD_STOP_SCAN, nullptr, 0) : EINVAL;
}

int TI_SetScanPolicy(TI_HANDLE h, const void* record, uint32_t length) {
    if (!h || !record) return EINVAL;
    // length is passed as given; only the pointer is checked.
    return h->call(TIWLAN_CMD_SCAN_POLICY, record, length);
}

int TI_GetFullBSSIDList(TI_HANDLE h, uint8_t** list, uint32_t* length) {
    // The outputs are cleared first, so every failure after the argument check leaves a null list
    // and a zero length.
    if (!h || !list || !length) return EINVAL;
    *list = nullptr;
    *length = 0;
    tiwlan::Reply reply;
    {
        std::lock_guard lock(h->commandMutex);
        // Goes to the driver directly under commandMutex rather than through call, so the reply's
        // own length decides how much is copied; the lock is released before the copy.
        reply = h->driver->command(TIWLAN_CMD_GET_FULL_BSSID_LIST, {}, TIWLAN_MAX_BSSID_LIST);
    }
    if (reply.result != 0) return reply.result;
    // Capped at the size asked for, in case the reply is longer.
    size_t n = std::min<size_t>(reply.out.size(), TIWLAN_MAX_BSSID_LIST);
    // An empty reply still gets a one-byte block, so a success always hands back a pointer the
    // caller releases with free.
    auto* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (!buf) return ENOMEM;
    if (n) memcpy(buf, reply.out.data(), n);
    *list = buf;
    *length = static_cast<uint32_t>(n);
    return 0;
}

int TI_GetPrimaryBSSIDInfo(TI_HANDLE h, void* buffer, uint32_t length) {
    if (!h || !buffer) return EINVAL;
    // One buffer is both input and output: the caller presets its length word (the test presets
    // 431) and the driver's answer is written over it.
    return h->call(TIWLAN_CMD_GET_PRIMARY_BSSID_INFO, buffer, length, buffer, length);
}

int TI_SetBSSID(TI_HANDLE h, const uint8_t bssid[6]) {
    if (!h || !bssid) return EINVAL;
    return h->call(TIWLAN_CMD_SET_BSSID, bssid, 6);
}

int TI_SetSSID(TI_HANDLE h, const char* ssid) {
    if (!h || !ssid) return EINVAL;
    uint8_t record[TIWLAN_SSID_RECORD_SIZE] = {};
    // Cut at TIWLAN_MAX_SSID: a 40-character name goes as length 32 and its first 32 characters.
    uint32_t length = static_cast<uint32_t>(strnlen(ssid, TIWLAN_MAX_SSID));
    // The record is a length word in host order, then the name, then zeros up to
    // TIWLAN_SSID_RECORD_SIZE; "handset" gives the word 7, the seven letters and zero padding.
    memcpy(record, &length, 4);
    memcpy(record + 4, ssid, length);
    return h->configure(TIWLAN_CMD_SET_SSID, record, sizeof record);
}

int TI_Disassociate(TI_HANDLE h) {
    return h ? h->call(TIWLAN_CMD_DISASSOCIATE, nullptr, 0) : EINVAL;
}

int TI_SetBSSType(TI_HANDLE h, uint32_t type) {
    return configureWord(h, TIWLAN_CMD_SET_BSS_TYPE, type);
}

int TI_SetAuthenticationMode(TI_HANDLE h, uint32_t mode) {
    return configureWord(h, TIWLAN_CMD_SET_AUTH_MODE, mode);
}

int TI_GetAuthenticationMode(TI_HANDLE h, int32_t* mode) {
    return getInto(h, TIWLAN_CMD_GET_AUTH_MODE, mode, sizeof *mode);
}

int TI_SetEAPType(TI_HANDLE h, int32_t type) {
    // Checked before the handle, so type 0 is refused even with a null handle.
    if (type == 0) return EINVAL;  // no EAP method has type 0
    return configureWord(h, TIWLAN_CMD_SET_EAP_TYPE, static_cast<uint32_t>(type));
}

int TI_SetEncryptionType(TI_HANDLE h, uint32_t type) {
    // The driver's (and the security daemon's) own numbering.
    static constexpr uint32_t kDriverValue[] = {1, 0, 4, 6};
    // Types 0 to 3 are renumbered, 0 to 1, 1 to 0, 2 to 4 and 3 to 6; larger values pass through
    // unchanged, so 5 goes as 5.
    uint32_t value = type < 4 ? kDriverValue[type] : type;
    return configureWord(h, TIWLAN_CMD_SET_ENCRYPTION, value);
}

int TI_SetKeyType(TI_HANDLE h, uint32_t type) {
    return configureWord(h, TIWLAN_CMD_SET_KEY_TYPE, type);
}

int TI_AddKey(TI_HANDLE h, const void* key) {
    if (!h || !key) return EINVAL;
    // Exactly TIWLAN_WEP_KEY_SIZE bytes are read from key.
    return h->configure(TIWLAN_CMD_ADD_KEY, key, TIWLAN_WEP_KEY_SIZE);
}

int TI_WVX_SetConfiguration(TI_HANDLE h, uint32_t value) {
    return configureWord(h, TIWLAN_CMD_WVX_CONFIG, value);
}

int TI_WVX_SetNetworkEAP(TI_HANDLE h, uint32_t value) {
    return configureWord(h, TIWLAN_CMD_WVX_NETWORK_EAP, value);
}

int TI_SetPSK(TI_HANDLE h, const char* passPhrase) {
    return configureText(h, TIWLAN_CMD_SET_PSK, passPhrase);
}

int TI_SetCredentials(TI_HANDLE h, const char* userName, const char* password) {
    // The handle itself is checked inside configureText.
    if (!userName || !password) return EINVAL;
    // The password is sent only after the user name is accepted; a failure there returns without
    // sending it.
    if (int32_t err = configureText(h, TIWLAN_CMD_SET_USER_NAME, userName)) return err;
    return configureText(h, TIWLAN_CMD_SET_PASSWORD, password);
}

int TI_SetQosParameters(TI_HANDLE h, const uint32_t words[7]) {
    if (!h || !words) return EINVAL;
    // Seven words in, nothing read back; the AP query below uses its six-word buffer for both
    // directions.
    return h->call(TIWLAN_CMD_SET_QOS, words, 7 * sizeof(uint32_t));
}

int TI_GetAPQosParameters(TI_HANDLE h, int32_t words[6]) {
    if (!h || !words) return EINVAL;
    return h->call(TIWLAN_CMD_GET_AP_QOS, words, 6 * sizeof(int32_t), words, 6 * sizeof(int32_t));
}

int PollApPacketFromAC(TI_HANDLE h, uint32_t accessCategory) {
    return setWord(h, TIWLAN_CMD_POLL_AC, accessCategory);
}

int TI_ConfigTxClassifier(TI_HANDLE h, uint32_t length, const void* record) {
    if (!h || !record) return EINVAL;
    return h->call(TIWLAN_CMD_CONFIG_TX_CLASSIFIER, record, length);
}

int TI_RemoveClassifierEntry(TI_HANDLE h, const void* record) {
    if (!h || !record) return EINVAL;
    // Always 12 bytes, the same size the classifier record has in the test.
    return h->call(TIWLAN_CMD_REMOVE_CLASSIFIER, record, 12);
}

int TI_SetPowerMode(TI_HANDLE h, uint32_t mode) {
    return setWord(h, TIWLAN_CMD_SET_POWER_MODE, mode);
}

int TI_SetPeriodicWakeupTimeout(TI_HANDLE h, uint32_t value) {
    return setWord(h, TIWLAN_CMD_PERIODIC_WAKEUP, value);
}

int TI_SetListenInterval(TI_HANDLE h, uint8_t interval, uint8_t dtimOffset) {
    if (!h) return EINVAL;
    // Two single bytes, interval first, then the DTIM offset.
    const uint8_t record[2] = {interval, dtimOffset};
    return h->call(TIWLAN_CMD_LISTEN_INTERVAL, record, sizeof record);
}

int TI_SetBeaconFilter(TI_HANDLE h, uint32_t value) {
    return setWord(h, TIWLAN_CMD_BEACON_FILTER, value);
}

int TI_SetSleepNoUnicast(TI_HANDLE h, uint32_t flag) {
    return setWord(h, TIWLAN_CMD_SLEEP_NO_UNICAST, flag);
}

int TI_SetReceiveTimeouts(TI_HANDLE h, uint16_t first, uint16_t second) {
    if (!h) return EINVAL;
    // Two 16-bit values in host order; on a little-endian host 3 and 3 go as 03 00 03 00.
    const uint16_t record[2] = {first, second};
    return h->call(TIWLAN_CMD_RX_TIMEOUTS, record, sizeof record);
}

int TI_SetMulticastFilter(TI_HANDLE h, const uint8_t record[12]) {
    if (!h || !record) return EINVAL;
    return h->call(TIWLAN_CMD_MULTICAST_FILTER, record, 12);
}

int TI_SetAntennaDiversityParams(TI_HANDLE h, const uint8_t record[5]) {
    if (!h || !record) return EINVAL;
    return h->call(TIWLAN_CMD_ANTENNA_DIVERSITY, record, 5);
}

int TI_SetMeasurementEnableDisable(TI_HANDLE h, uint32_t enable) {
    return setWord(h, TIWLAN_CMD_MEASUREMENT, enable);
}

int TI_GetRegDomain24(TI_HANDLE h, uint8_t* domain) {
    return getInto(h, TIWLAN_CMD_GET_REG_DOMAIN_24, domain, 1);
}

int TI_GetRegDomain5(TI_HANDLE h, uint8_t* domain) {
    return getInto(h, TIWLAN_CMD_GET_REG_DOMAIN_5, domain, 1);
}

int TI_EnableDisable_802_11d(TI_HANDLE h, uint32_t enable) {
    return setWord(h, TIWLAN_CMD_ENABLE_802_11D, enable);
}

int TI_EnableDisable_802_11h(TI_HANDLE h, uint32_t enable) {
    return setWord(h, TIWLAN_CMD_ENABLE_802_11H, enable);
}

int TI_Set_countryIeFor2_4_Ghz(TI_HANDLE h, const void* element, uint32_t length) {
    if (!h || !element) return EINVAL;
    return h->call(TIWLAN_CMD_COUNTRY_IE_24, element, length);
}

int TI_Set_countryIeFor5_Ghz(TI_HANDLE h, const void* element, uint32_t length) {
    if (!h || !element) return EINVAL;
    return h->call(TIWLAN_CMD_COUNTRY_IE_5, element, length);
}

int TI_SetDFSRange(TI_HANDLE h, uint32_t range) {
    return setWord(h, TIWLAN_CMD_DFS_RANGE, range);
}

int TI_GetConnectionState(TI_HANDLE h, int32_t* state) {
    return getInto(h, TIWLAN_CMD_GET_CONNECTION_STATE, state, sizeof *state);
}

int TI_GetCurrentSSID(TI_HANDLE h, void* record) {
    return getInto(h, TIWLAN_CMD_GET_SSID, record, TIWLAN_SSID_RECORD_SIZE);
}

int TI_GetBSSID(TI_HANDLE h, uint8_t bssid[6]) {
    return getInto(h, TIWLAN_CMD_GET_BSSID, bssid, 6);
}

int TI_GetCurrentChannel(TI_HANDLE h, int32_t* channel) {
    return getInto(h, TIWLAN_CMD_GET_CHANNEL, channel, sizeof *channel);
}

int TI_GetRSSI(TI_HANDLE h, int32_t* rssi, int32_t* channelUtilisation) {
    // Checked before the handle so neither output is ever null when written; both change only when
    // the query succeeds.
    if (!rssi || !channelUtilisation) return EINVAL;
    int32_t words[2] = {};
    int32_t r = getInto(h, TIWLAN_CMD_GET_SIGNAL, words, sizeof words);
    if (r == 0) {
        *rssi = words[0];
        *channelUtilisation = words[1];
    }
    return r;
}

int TI_GetTxPowerDbm(TI_HANDLE h, int8_t* dbm) {
    return getInto(h, TIWLAN_CMD_GET_TX_POWER, dbm, 1);
}

int TI_GetFirmwareVersion(TI_HANDLE h, uint8_t driver[4], uint8_t firmware[4]) {
    if (!driver || !firmware) return EINVAL;
    // Eight bytes come back: the first four go to driver and the next four to firmware, copied
    // only on success.
    uint8_t record[8] = {};
    int32_t r = getInto(h, TIWLAN_CMD_GET_VERSIONS, record, sizeof record);
    if (r == 0) {
        memcpy(driver, record, 4);
        memcpy(firmware, record + 4, 4);
    }
    return r;
}

int TI_GetSurveyList(TI_HANDLE h, void* buffer, uint32_t size) {
    // Fewer than four bytes cannot hold the count word.
    if (!buffer || size < 4) return EINVAL;
    int32_t r = getInto(h, TIWLAN_CMD_GET_SURVEY, buffer, size);
    if (r != 0) return r;
    // The count never promises more entries than the buffer took.
    uint32_t count;
    memcpy(&count, buffer, 4);
    // Example: with size = 4 + 2 entries + 10 bytes and a count of 5 from the driver, (size - 4) /
    // entry size is 2, so 2 is written back over the count.
    count = std::min<uint32_t>(count, (size - 4) / TIWLAN_SURVEY_ENTRY_SIZE);
    memcpy(buffer, &count, 4);
    return 0;
}

int TI_GetStatistics(TI_HANDLE h, void* out) {
    return getInto(h, TIWLAN_CMD_GET_STATISTICS, out, TIWLAN_STATISTICS_SIZE);
}

int TI_GetTxStatistics(TI_HANDLE h, void* out) {
    return getInto(h, TIWLAN_CMD_GET_TX_STATISTICS, out, TIWLAN_TX_STATISTICS_SIZE);
}

int TI_SendPacket(TI_HANDLE h, const void* frame, uint32_t length) {
    if (!h || !frame) return EINVAL;
    // length is not checked; the recorder logs only the frame's size, never its bytes.
    return h->call(TIWLAN_CMD_SEND_PACKET, frame, length);
}

int TI_SetDriverParameter(TI_HANDLE h, const void* buffer, uint32_t length) {
    if (!h || !buffer) return EINVAL;
    return h->call(TIWLAN_CMD_DRIVER_PARAMETER, buffer, length);
}

}  // extern "C"
