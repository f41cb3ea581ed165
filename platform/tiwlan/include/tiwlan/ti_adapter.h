/* The WLAN adapter library: operations on the "tiwlan0" adapter, each one
 * driver command (or, in supplicant mode, one configuration datagram to the
 * WLAN security daemon), and the driver's events delivered on the library's
 * own event thread.  Every operation returns 0 when the driver accepted the
 * command, else the driver's result or a positive system error number. */
#ifndef TIWLAN_TI_ADAPTER_H
#define TIWLAN_TI_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TiAdapter* TI_HANDLE;

/* Driver command codes. */
enum {
    TIWLAN_CMD_SET_BSSID = 0x222008,
    TIWLAN_CMD_SET_SSID = 0x222014,
    TIWLAN_CMD_DISASSOCIATE = 0x22201c,
    TIWLAN_CMD_SET_BSS_TYPE = 0x222034,
    TIWLAN_CMD_GET_AUTH_MODE = 0x22203c,
    TIWLAN_CMD_SET_AUTH_MODE = 0x222040,
    TIWLAN_CMD_GET_FULL_BSSID_LIST = 0x22204c,
    TIWLAN_CMD_GET_REG_DOMAIN_24 = 0x222c30,
    TIWLAN_CMD_GET_REG_DOMAIN_5 = 0x222c34,
    TIWLAN_CMD_ENABLE_802_11D = 0x222c38,
    TIWLAN_CMD_ENABLE_802_11H = 0x222c3c,
    TIWLAN_CMD_COUNTRY_IE_24 = 0x222c4c,
    TIWLAN_CMD_COUNTRY_IE_5 = 0x222c54,
    TIWLAN_CMD_DFS_RANGE = 0x222c58,
    TIWLAN_CMD_SET_POWER_MODE = 0x223008,
    TIWLAN_CMD_ANTENNA_DIVERSITY = 0x223028,
    TIWLAN_CMD_PERIODIC_WAKEUP = 0x22304c,
    TIWLAN_CMD_RX_TIMEOUTS = 0x223050,
    TIWLAN_CMD_LISTEN_INTERVAL = 0x223058,
    TIWLAN_CMD_BEACON_FILTER = 0x223060,
    TIWLAN_CMD_SLEEP_NO_UNICAST = 0x223068,
    TIWLAN_CMD_ADD_KEY = 0x223404,
    TIWLAN_CMD_SET_ENCRYPTION = 0x223410,
    TIWLAN_CMD_ADD_KEY_RECORD = 0x223434, /* the supplicant's keys: length word first */
    TIWLAN_CMD_REMOVE_KEY = 0x223438,
    TIWLAN_CMD_SET_PSK = 0x223460,
    TIWLAN_CMD_SET_EAP_TYPE = 0x223464,
    TIWLAN_CMD_SET_USER_NAME = 0x223468,
    TIWLAN_CMD_SET_PASSWORD = 0x22346c,
    TIWLAN_CMD_WVX_ROGUE_AP = 0x223474,
    TIWLAN_CMD_WVX_REPORT_ROGUE_APS = 0x223478,
    TIWLAN_CMD_WVX_FHKM_REQUEST = 0x22347c,
    TIWLAN_CMD_WVX_FHKM_RESULT = 0x223480,
    TIWLAN_CMD_SET_KEY_TYPE = 0x223488,
    TIWLAN_CMD_WVX_CONFIG = 0x22348c,
    TIWLAN_CMD_WVX_NETWORK_EAP = 0x223494,
    TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS = 0x2234a0,
    TIWLAN_CMD_SET_PMKID_MAP = 0x2234a4,
    TIWLAN_CMD_GET_CHANNEL = 0x222024,
    TIWLAN_CMD_GET_STATISTICS = 0x223810,
    TIWLAN_CMD_START = 0x22381c,
    TIWLAN_CMD_GET_DRIVER_STATE = 0x223864,
    TIWLAN_CMD_GET_CONNECTION_STATE = 0x223840,
    TIWLAN_CMD_GET_SIGNAL = 0x223844,
    TIWLAN_CMD_GET_TX_POWER = 0x223848,
    TIWLAN_CMD_GET_VERSIONS = 0x22384c,
    TIWLAN_CMD_GET_TX_STATISTICS = 0x223878,
    TIWLAN_CMD_SEND_PACKET = 0x223444,
    TIWLAN_CMD_GET_PRIMARY_BSSID_INFO = 0x223888,
    TIWLAN_CMD_MULTICAST_FILTER = 0x22388c,
    TIWLAN_CMD_DRIVER_PARAMETER = 0x223c20,
    TIWLAN_CMD_START_SCAN = 0x224004,
    TIWLAN_CMD_STOP_SCAN = 0x224008,
    TIWLAN_CMD_SCAN_POLICY = 0x22400c,
    TIWLAN_CMD_GET_SURVEY = 0x224010,
    TIWLAN_CMD_SET_QOS = 0x224408,
    TIWLAN_CMD_CONFIG_TX_CLASSIFIER = 0x224410,
    TIWLAN_CMD_REMOVE_CLASSIFIER = 0x224414,
    TIWLAN_CMD_GET_AP_QOS = 0x22441c,
    TIWLAN_CMD_POLL_AC = 0x224448,
    TIWLAN_CMD_MEASUREMENT = 0x224a04
};

/* Sizes of the records the operations carry. */
#define TIWLAN_STATISTICS_SIZE 296
#define TIWLAN_TX_STATISTICS_SIZE 464
#define TIWLAN_SCAN_REQUEST_SIZE 456
#define TIWLAN_SCAN_POLICY_SIZE 56
#define TIWLAN_SSID_RECORD_SIZE 36 /* uint32 length (at most 32), 32 SSID bytes */
#define TIWLAN_WEP_KEY_SIZE 44
#define TIWLAN_MAX_SSID 32
#define TIWLAN_SURVEY_ENTRY_SIZE 72
/* The most a BSSID list may hold; a longer answer is cut there. */
#define TIWLAN_MAX_BSSID_LIST 65536

/* Connection states of TI_GetConnectionState. */
enum { TI_CONNECTION_IDLE = 0, TI_CONNECTION_ASSOCIATING = 3, TI_CONNECTION_CONNECTED = 4 };

/* One access point the driver hears (TIWLAN_SURVEY_ENTRY_SIZE bytes). */
typedef struct TI_SurveyEntry {
    uint8_t bssid[6];
    uint8_t channel;
    uint8_t rssi; /* dBm + 256 */
    uint8_t channelUtilisation;
    uint8_t ssidLength; /* at most 32 */
    uint8_t reserved0[2];
    uint8_t ssid[TIWLAN_MAX_SSID];
    uint8_t reserved[28];
} TI_SurveyEntry;

/* One driver event: its id and the bytes the driver sent with it.  The
 * bytes live until the handler returns. */
typedef struct TI_EventData {
    uint32_t id;
    uint32_t length;
    const uint8_t* data;
} TI_EventData;

typedef void (*TI_EventHandler)(const TI_EventData* event);

/* What TI_RegisterEvent and TI_UnRegisterEvent take: the event id, four
 * words that must be zero, and the handler. */
typedef struct TI_EventRecord {
    uint32_t eventId;
    uint32_t reserved[4];
    TI_EventHandler handler;
} TI_EventRecord;

/* The adapter of the named interface, or null.  Released by
 * TI_AdapterDeinit. */
TI_HANDLE TI_AdapterInit(const char* ifname);
int TI_AdapterDeinit(TI_HANDLE h);

int TI_Start(TI_HANDLE h); /* 0x22381c with 1 */
int TI_Stop(TI_HANDLE h);  /* 0x22381c with 0 */
/* Supplicant mode: sends SUPP_CFG_START with the interface name to the
 * security daemon; from then on the security settings and the SSID travel
 * as datagrams.  TI_StopSM sends SUPP_CFG_STOP and switches back. */
int TI_StartSM(TI_HANDLE h);
int TI_StopSM(TI_HANDLE h);
/* One handler per event id; a second registration of an id replaces the
 * handler.  Handlers run on the library's event thread, never inside an
 * operation. */
int TI_RegisterEvent(TI_HANDLE h, const TI_EventRecord* record);
int TI_UnRegisterEvent(TI_HANDLE h, const TI_EventRecord* record);

int TI_GetDriverState(TI_HANDLE h, int32_t* state);
int TI_StartScan(TI_HANDLE h, const void* request); /* TIWLAN_SCAN_REQUEST_SIZE bytes */
int TI_StopScan(TI_HANDLE h);
int TI_SetScanPolicy(TI_HANDLE h, const void* record, uint32_t length);
/* *list: a malloc'd buffer {uint32 count, entries} of *length bytes, which
 * the caller frees; null with length 0 on error. */
int TI_GetFullBSSIDList(TI_HANDLE h, uint8_t** list, uint32_t* length);
/* buffer: a BssidEntry of length bytes whose first word the caller presets
 * to length; the driver fills it. */
int TI_GetPrimaryBSSIDInfo(TI_HANDLE h, void* buffer, uint32_t length);
int TI_SetBSSID(TI_HANDLE h, const uint8_t bssid[6]);
/* A 36-byte record with at most 32 bytes of ssid. */
int TI_SetSSID(TI_HANDLE h, const char* ssid);
int TI_Disassociate(TI_HANDLE h);

int TI_SetBSSType(TI_HANDLE h, uint32_t type);
int TI_SetAuthenticationMode(TI_HANDLE h, uint32_t mode);
int TI_GetAuthenticationMode(TI_HANDLE h, int32_t* mode);
/* Type 0 is refused without sending anything. */
int TI_SetEAPType(TI_HANDLE h, int32_t type);
/* 0 none, 1 WEP, 2 TKIP, 3 AES; sent as the driver's 1, 0, 4, 6. */
int TI_SetEncryptionType(TI_HANDLE h, uint32_t type);
int TI_SetKeyType(TI_HANDLE h, uint32_t type);
int TI_AddKey(TI_HANDLE h, const void* key); /* TIWLAN_WEP_KEY_SIZE bytes */
int TI_WVX_SetConfiguration(TI_HANDLE h, uint32_t value);
int TI_WVX_SetNetworkEAP(TI_HANDLE h, uint32_t value);
int TI_SetPSK(TI_HANDLE h, const char* passPhrase);
int TI_SetCredentials(TI_HANDLE h, const char* userName, const char* password);

int TI_SetQosParameters(TI_HANDLE h, const uint32_t words[7]);
/* words: {access category, then five values the driver fills}. */
int TI_GetAPQosParameters(TI_HANDLE h, int32_t words[6]);
int PollApPacketFromAC(TI_HANDLE h, uint32_t accessCategory);
int TI_ConfigTxClassifier(TI_HANDLE h, uint32_t length, const void* record);
int TI_RemoveClassifierEntry(TI_HANDLE h, const void* record); /* 12 bytes */

int TI_SetPowerMode(TI_HANDLE h, uint32_t mode);
int TI_SetPeriodicWakeupTimeout(TI_HANDLE h, uint32_t value);
int TI_SetListenInterval(TI_HANDLE h, uint8_t interval, uint8_t dtimOffset);
int TI_SetBeaconFilter(TI_HANDLE h, uint32_t value);
int TI_SetSleepNoUnicast(TI_HANDLE h, uint32_t flag);
int TI_SetReceiveTimeouts(TI_HANDLE h, uint16_t first, uint16_t second);
int TI_SetMulticastFilter(TI_HANDLE h, const uint8_t record[12]);
int TI_SetAntennaDiversityParams(TI_HANDLE h, const uint8_t record[5]);
int TI_SetMeasurementEnableDisable(TI_HANDLE h, uint32_t enable);

int TI_GetRegDomain24(TI_HANDLE h, uint8_t* domain);
int TI_GetRegDomain5(TI_HANDLE h, uint8_t* domain);
int TI_EnableDisable_802_11d(TI_HANDLE h, uint32_t enable);
int TI_EnableDisable_802_11h(TI_HANDLE h, uint32_t enable);
int TI_Set_countryIeFor2_4_Ghz(TI_HANDLE h, const void* element, uint32_t length);
int TI_Set_countryIeFor5_Ghz(TI_HANDLE h, const void* element, uint32_t length);
/* Lowest channel in the low 16 bits, highest in the high 16 bits. */
int TI_SetDFSRange(TI_HANDLE h, uint32_t range);

/* What the information and status pages read.  The connection state is
 * one of TI_CONNECTION_*; the SSID, BSSID, channel and signal are the
 * associated access point's, ENOTCONN without one. */
int TI_GetConnectionState(TI_HANDLE h, int32_t* state);
/* record: TIWLAN_SSID_RECORD_SIZE bytes. */
int TI_GetCurrentSSID(TI_HANDLE h, void* record);
int TI_GetBSSID(TI_HANDLE h, uint8_t bssid[6]);
int TI_GetCurrentChannel(TI_HANDLE h, int32_t* channel);
/* RSSI in dBm and the channel utilisation the access point reports (0-255). */
int TI_GetRSSI(TI_HANDLE h, int32_t* rssi, int32_t* channelUtilisation);
int TI_GetTxPowerDbm(TI_HANDLE h, int8_t* dbm);
int TI_GetFirmwareVersion(TI_HANDLE h, uint8_t driver[4], uint8_t firmware[4]);
/* buffer: size bytes, filled with {uint32 count, count TI_SurveyEntry}, as
 * many entries as fit: the access points the driver hears. */
int TI_GetSurveyList(TI_HANDLE h, void* buffer, uint32_t size);

int TI_GetStatistics(TI_HANDLE h, void* out);   /* TIWLAN_STATISTICS_SIZE bytes */
int TI_GetTxStatistics(TI_HANDLE h, void* out); /* TIWLAN_TX_STATISTICS_SIZE bytes */
/* Sends one Ethernet frame (destination, source, ethertype, body) on the
 * associated link: the security daemon's EAPOL path. */
int TI_SendPacket(TI_HANDLE h, const void* frame, uint32_t length);
/* The generic driver parameter: the caller's buffer as it stands. */
int TI_SetDriverParameter(TI_HANDLE h, const void* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* TIWLAN_TI_ADAPTER_H */
