/* Configuration and status store: the PhoneCfg block that cfgstore creates in
 * SysV shared memory (key ftok("/tmp", 'y'), 8916 bytes; 14 semaphores, key
 * ftok("/tmp", 'x'), semaphore n guarding section type n), the section
 * accessors, and the client side of cfgstore's socket "/var/cfgstore.sd".
 * Getters and setters return 1 for success and 0 for failure unless said
 * otherwise.  Protocol and block frame: docs/cfgstore.md. */
#ifndef HANDSET_CFGSTORE_H
#define HANDSET_CFGSTORE_H

#include "handset/api.h"
#include "handset/settings.h"
#include "handset/status.h"

HANDSET_BEGIN_DECLS

#define CFG_SHM_SIZE 8916
#define CFG_NUM_SEMS 14
#define CFG_KEY_PATH "/tmp"
#define CFG_SHM_KEY_ID 'y'
#define CFG_SEM_KEY_ID 'x'
#define CFGSTORE_SOCKET "/var/cfgstore.sd"
#define CFGSTORE_CLIENT_PREFIX "/var/libcfg"

/* Section types (also the semaphore numbers). */
#define CFG_TYPE_WLAN_PROFILE 0
#define CFG_TYPE_GLOBAL_WLAN 1
#define CFG_TYPE_NETWORK_PROFILE 2
#define CFG_TYPE_VCMP 3
#define CFG_TYPE_MISC 4
#define CFG_TYPE_MODE 5
#define CFG_TYPE_SYSLOG 6
#define CFG_TYPE_UI 7
#define CFG_TYPE_URL 8
#define CFG_TYPE_SECURITY 9
#define CFG_TYPE_STATUS 11
#define CFG_TYPE_USB 12
#define CFG_TYPE_GLOBAL_MODE 13

typedef struct PhoneCfg {
    uint8_t reserved0[4]; /* fixed by cfgstore; never addressed here */
    MiscSettings misc;
    WlanProfile wlanProfiles[CFG_NUM_WLAN_PROFILES];
    GlobalWlanConfig globalWlan;
    NetworkProfile networkProfiles[CFG_NUM_NETWORK_PROFILES];
    USBSettings usb;
    GlobalModeSettings globalMode;
    uint8_t modeBlock[820]; /* per-mode block, fixed by cfgstore */
    SyslogSettings syslog;
    VCMPSettings vcmp;
    UISettings ui;
    URLSettings url;
    SecuritySettings security;
    MfgInfo mfgInfo;
    MfgVar mfgVar;
    StatusInfo status;
    uint8_t reserved8912[4];
} PhoneCfg;

/* cfgstore socket messages: a header {type, payload length in bytes} and the
 * payload; all words 32-bit host order. */
#define CFGSTORE_MSG_EVENT 1
#define CFGSTORE_MSG_NETFILE_EVENT 2
#define CFGSTORE_MSG_EXPORT 3
#define CFGSTORE_MSG_IMPORT 4
#define CFGSTORE_MSG_RESET 5
#define CFGSTORE_MSG_REPLY 7
#define CFGSTORE_MSG_XML_EXPORT 8
#define CFGSTORE_MSG_XML_IMPORT 9

#define CFGSTORE_TEXT_SIZE 128

#define CFG_RESET_FACTORY 0
#define CFG_RESET_NETWORK 1
#define CFG_RESET_USER 2

typedef struct CfgstoreEventPayload {
    int32_t code;
    int32_t hasArg;
    int32_t arg;
    int32_t spare;
} CfgstoreEventPayload;

typedef struct CfgstoreFilePayload {
    char first[CFGSTORE_TEXT_SIZE];  /* second argument of the call */
    char second[CFGSTORE_TEXT_SIZE]; /* first argument of the call */
} CfgstoreFilePayload;

typedef struct CfgstoreMsg {
    int32_t type;
    int32_t length;
    union {
        CfgstoreEventPayload event;
        CfgstoreFilePayload files;
        int32_t resetKind;
        uint8_t bytes[2 * CFGSTORE_TEXT_SIZE];
    } payload;
} CfgstoreMsg;

typedef struct CfgstoreReply {
    int32_t type; /* 7 */
    int32_t length;
    int32_t status;
} CfgstoreReply;

/* Settings-change codes of message type 1 (type 2 carries only 11). */
#define CFG_EVENT_NETWORK_PROFILE 0
#define CFG_EVENT_WLAN_PROFILE 2
#define CFG_EVENT_NETWORK 3
#define CFG_EVENT_VCMP 4
#define CFG_EVENT_MISC 5
#define CFG_EVENT_SYSLOG 7
#define CFG_EVENT_UI 8
#define CFG_EVENT_URL 9
#define CFG_EVENT_SECURITY 10
#define CFG_EVENT_NETWORK_SETTINGS 11
#define CFG_EVENT_USB 13
#define CFG_EVENT_GLOBAL_MODE 25
#define CFG_EVENT_GLOBAL_WLAN 27

/* Block and locks. */
HANDSET_API int initCfg(void);
HANDSET_API int cleanup(void);
HANDSET_API int getCfgToken(int semid, int semnum);
HANDSET_API int releaseCfgToken(int semid, int semnum);
HANDSET_API int cfg_lock(int semnum);
HANDSET_API int cfg_unlock(int semnum);

/* Generic access.  For types 0 and 2 an index above 3 means the selected
 * profile (StatusInfo.selected_profile). */
HANDSET_API int getCfgData(void* dst, int index, int type);
HANDSET_API int setCfgData(const void* src, int type);

HANDSET_API int getWlanProfile(WlanProfile* dst, int index);
HANDSET_API int getSelectedWlanProfile(WlanProfile* dst);
HANDSET_API int getNetworkProfile(NetworkProfile* dst, int index);
HANDSET_API int getSelectedNetworkProfile(NetworkProfile* dst);
HANDSET_API int getVCMPSettings(VCMPSettings* dst);
HANDSET_API int getMiscSettings(MiscSettings* dst);
HANDSET_API int getSyslogSettings(SyslogSettings* dst);
HANDSET_API int getUISettings(UISettings* dst);
HANDSET_API int getURLSettings(URLSettings* dst);
HANDSET_API int getSecuritySettings(SecuritySettings* dst);
HANDSET_API int getGlobalWlanConfig(GlobalWlanConfig* dst);
HANDSET_API int getStatusInfo(StatusInfo* dst);
HANDSET_API int getUSBSettings(USBSettings* dst);
HANDSET_API int getGlobalModeSettings(GlobalModeSettings* dst);
/* The "tiwlan0" network file: 0 or -1. */
HANDSET_API int getNetworkSettings(NetworkConfig* dst);
HANDSET_API int getMfgInfo(MfgInfo* dst);
HANDSET_API int getMfgVar(MfgVar* dst);
/* 1 copied, 0 element absent or unknown bit, -1 block not attachable. */
HANDSET_API int getMfgInfoElem(int elementBit, void* dst);

HANDSET_API int setVCMPSettings(const VCMPSettings* src);
HANDSET_API int setMiscSettings(const MiscSettings* src);
HANDSET_API int setSyslogSettings(const SyslogSettings* src);
HANDSET_API int setUISettings(const UISettings* src);
HANDSET_API int setURLSettings(const URLSettings* src);
HANDSET_API int setSecuritySettings(const SecuritySettings* src);
HANDSET_API int setUSBSettings(const USBSettings* src);
HANDSET_API int setGlobalModeSettings(const GlobalModeSettings* src);
HANDSET_API int setGlobalWlanConfig(const GlobalWlanConfig* src);
HANDSET_API int setWlanProfile(const WlanProfile* src, int index);
HANDSET_API int setNetworkProfile(const NetworkProfile* src, int index);
HANDSET_API int setSelectedWlanProfile(const WlanProfile* src);
HANDSET_API int setSelectedNetworkProfile(const NetworkProfile* src);

/* cfgstore socket. */
HANDSET_API int connect_cfgstore(void);
/* 0 sent (and a reply of another type than 7), the reply's status, or -1. */
HANDSET_API int send_message(const CfgstoreMsg* msg, int waitReply);
HANDSET_API int send_event_cfgstore(int type, int code);
HANDSET_API int send_event_cfgstore2(int type, int code, int arg);
HANDSET_API int sendResetFactoryMessage(int kind);
HANDSET_API int setFactoryDefaults(void);
HANDSET_API int setNetworkConfigDefaults(void);
HANDSET_API int setUserConfigDefaults(void);
HANDSET_API int exportPhoneConfig(const char* first, const char* second);
HANDSET_API int importPhoneConfig(const char* first, const char* second);
HANDSET_API int exportXMLPhoneConfig(const char* text);
HANDSET_API int importXMLPhoneConfig(const char* text);

HANDSET_END_DECLS

#ifdef __cplusplus
HANDSET_CFG_SIZE(PhoneCfg, CFG_SHM_SIZE);
HANDSET_CFG_AT(PhoneCfg, misc, 4);
HANDSET_CFG_AT(PhoneCfg, wlanProfiles, 112);
HANDSET_CFG_AT(PhoneCfg, globalWlan, 3008);
HANDSET_CFG_AT(PhoneCfg, networkProfiles, 3016);
HANDSET_CFG_AT(PhoneCfg, usb, 3592);
HANDSET_CFG_AT(PhoneCfg, globalMode, 3656);
HANDSET_CFG_AT(PhoneCfg, modeBlock, 3924);
HANDSET_CFG_AT(PhoneCfg, syslog, 4744);
HANDSET_CFG_AT(PhoneCfg, vcmp, 4860);
HANDSET_CFG_AT(PhoneCfg, ui, 5992);
HANDSET_CFG_AT(PhoneCfg, url, 6232);
HANDSET_CFG_AT(PhoneCfg, security, 8296);
HANDSET_CFG_AT(PhoneCfg, mfgInfo, 8448);
HANDSET_CFG_AT(PhoneCfg, mfgVar, 8604);
HANDSET_CFG_AT(PhoneCfg, status, 8660);

HANDSET_CFG_SIZE(CfgstoreEventPayload, 16);
HANDSET_CFG_SIZE(CfgstoreFilePayload, 256);
HANDSET_CFG_SIZE(CfgstoreMsg, 264);
HANDSET_CFG_AT(CfgstoreMsg, length, 4);
HANDSET_CFG_AT(CfgstoreMsg, payload, 8);
HANDSET_CFG_SIZE(CfgstoreReply, 12);
HANDSET_CFG_AT(CfgstoreReply, status, 8);
#endif /* __cplusplus */

#endif /* HANDSET_CFGSTORE_H */
