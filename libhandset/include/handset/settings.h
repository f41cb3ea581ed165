/* Settings sections of the configuration store and their validators.
 *
 * The layouts are a shared-memory and file format fixed with cfgstore: every
 * byte position matters.  Words are little-endian; IPv4 addresses are int32
 * words holding the address in network byte order; texts are zero-terminated
 * inside their fixed fields (a text that fills its field has no zero byte, so
 * readers bound every text by its field).  See docs/cfgstore.md. */
#ifndef HANDSET_SETTINGS_H
#define HANDSET_SETTINGS_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

#define CFG_NUM_WLAN_PROFILES 4
#define CFG_NUM_NETWORK_PROFILES 4

typedef struct MiscSettings {
    /* greetingMsg fills bytes 0 to 14 and welcomeMsg 15 to 24, with no padding between them. A
       15-character greeting leaves no zero byte, so a reader must stop at the end of the field. */
    char greetingMsg[15];
    char welcomeMsg[10];
    /* These three bytes move languageChoice to byte 28, a 4-byte boundary. Removing them would
       shift every later field of MiscSettings. */
    uint8_t spare25[3];
    int32_t languageChoice;
    int32_t qdp_enabled;
    /* The password takes bytes 36 to 99, so mwiEnabled lands at 100 and the section ends at 108. */
    char adminPassword[64];
    int32_t mwiEnabled;
    int32_t networkLedEnabled;
} MiscSettings;

typedef struct WepKey {
    int32_t word0;
    int32_t word1;
    int32_t keyLength; /* bits: 40 or 128 */
    /* The three int32 words take bytes 0 to 11, so the key bytes start at 12 and each key is 44
       bytes. The profile's four keys therefore span 4 x 44 = 176 bytes. */
    uint8_t keyMaterial[32];
} WepKey;

typedef struct WlanProfile {
    char profileName[64];
    int32_t profileEnabled;
    int32_t linkState[2]; /* linkmgr's own state words */
    int32_t agMode;
    int32_t antenna5;
    int32_t antenna24;
    int32_t ssidLength;
    /* The SSID bytes sit at 92 to 123, with their length held apart in ssidLength at 88. 92 + 32 =
       124 is where singleAp begins. */
    char ssid[32];
    int32_t singleAp;
    int32_t voicePsp;
    int32_t minPhyRate;
    /* A 4-byte float at 136, between the int32 fields at 132 and 140. A wider type here would move
       every later offset of the profile. */
    float surplusBandwidth;
    int32_t linkWord140;
    int32_t securityMode;
    /* The three 64-byte texts run back to back from 148 to 339, which puts linkWord340 at 340. */
    char userName[64];
    char password[64];
    char passPhrase[64];
    int32_t linkWord340;
    int32_t staticKeyStyle;
    int32_t txkey;
    /* wepKeys spans 352 to 527. channelMap24 then takes 528 to 541 and channelMap5 takes 542 to
       721. */
    WepKey wepKeys[4];
    uint8_t channelMap24[14];
    uint8_t channelMap5[180];
    /* Two spare bytes bring the profile from 722 to 724 bytes, a multiple of 4. */
    uint8_t spare722[2];
} WlanProfile;

typedef struct GlobalWlanConfig {
    int32_t scanPeriod;
    /* Two single bytes at 4 and 5 follow the 4-byte scanPeriod, and spare6 pads the section to 8
       bytes. */
    uint8_t regDomain24;
    uint8_t regDomain5;
    uint8_t spare6[2];
} GlobalWlanConfig;

typedef struct NetworkProfile {
    int32_t useStatic; /* 1 static addressing, 0 DHCP */
    int32_t useAlternateTftp;
    int32_t modifiable;
    int32_t ipAddr;
    int32_t subnetMask;
    /* The five gateways take 20 to 39, the two TFTP servers 40 to 47 and the eight DNS servers 48
       to 79, all such address words. domainName starts at 80 and the section ends at 144. */
    int32_t gateways[5];
    int32_t tftpServers[2];
    int32_t dnsServers[8];
    char domainName[64];
} NetworkProfile;

typedef struct USBSettings {
    /* Its 64 bytes are 4 + 4 + 4 + 20 + 32: the flag, the address, the mask, five gateways and
       eight DNS words. */
    int32_t useStatic;
    int32_t ipAddr;
    int32_t subnetMask;
    int32_t gateways[5];
    int32_t dnsServers[8];
} USBSettings;

typedef struct GlobalModeSettings {
    uint16_t speakerVolume;
    uint16_t handsetVolume;
    uint16_t headsetVolume;
    uint16_t dockSpeakerVolume;
    uint16_t dockRingVolume;
    uint16_t dockRingType;
    uint16_t lcdBrightness;
    uint16_t screenSaverTimeout;
    uint16_t autoKeypadLockTimeout;
    /* Nine uint16 fields fill bytes 0 to 17. These two bytes put anyKeyAnswer on its word boundary
       at 20. */
    uint8_t spare18[2];
    int32_t anyKeyAnswer;
    /* Seven 32-byte texts run from 24 to 247. Any one of them without a zero must be bounded by
       its 32 bytes. */
    char ringTypes[7][32];
    uint16_t ringVolume;
    uint16_t keypadTone;
    uint16_t alertPattern;
    uint16_t vibrateMode;
    uint16_t silentMode;
    /* The five uint16 fields take 248 to 257. This padding brings ledIndicatorOff to 260. */
    uint8_t spare258[2];
    int32_t ledIndicatorOff;
    uint8_t ringOutput; /* 0 speaker, 1 headset, 2 both */
    /* ringOutput sits alone at 264, and the three spare bytes complete the 268-byte section. */
    uint8_t spare265[3];
} GlobalModeSettings;

#define SYSLOG_NUM_MODULES 17

typedef struct SyslogSettings {
    uint16_t fileSize;
    uint16_t numFiles;
    uint16_t destination;
    uint16_t debugTimer;
    int32_t remoteAddr;
    uint16_t word12;
    uint16_t kernelLevel;
    uint16_t kernelConsoleLevel;
    /* Seventeen 2-byte levels run from 18 to 51 and end on a word boundary, so logFilePath follows
       at 52 with no padding. Changing SYSLOG_NUM_MODULES moves logFilePath and changes the section
       size. */
    uint16_t moduleLevels[SYSLOG_NUM_MODULES];
    char logFilePath[64];
} SyslogSettings;

typedef struct VCMPSettings {
    /* Five 128-byte names fill 0 to 639. Entry n of serverAddrs, serverPorts and serverPriorities
       sits at 640 + 4n, 660 + 4n and 680 + 4n. */
    char serverNames[5][128];
    int32_t serverAddrs[5];
    int32_t serverPorts[5];
    int32_t serverPriorities[5];
    /* fbrsName takes 700 to 827, so fbrsAddr falls at 828. */
    char fbrsName[128];
    int32_t fbrsAddr;
    int32_t fbrsPort;
    int32_t fbrsOption;
    int32_t mlppDomainId;
    char mlppIndicationStatus[64];
    char preemption[64];
    int32_t connMonDuration;
    int32_t dscpDevice;
    int32_t dscpConfig;
    int32_t dscpServices;
    char loadInformation[64];
    int32_t garpEnabled;
    int32_t webAccess;
    int32_t flag1060;
    /* text1064 ends at 1127, and adminPasswordTagExists at 1128 closes the 1132-byte section. */
    char text1064[64];
    int32_t adminPasswordTagExists;
} VCMPSettings;

typedef struct UISettings {
    int32_t backlightOn;
    int32_t brightness;
    int32_t settingsAccess;
    int32_t disableSpeaker;
    int32_t disableSpeakerAndHeadset;
    /* The locale texts are odd-sized and unpadded. langCode begins at 20 + 33 = 53, and the
       following texts begin at 59, 92, 125 and 158, the last ending at byte 190. */
    char userLocaleName[33];
    char langCode[6];
    char userLocaleVersion[33];
    char userLocaleCharSet[33];
    char networkLocaleName[33];
    char networkLocaleVersion[33];
    /* This single byte brings dictEncoding to 192. */
    uint8_t spare191;
    int32_t dictEncoding;
    int32_t newDictEncoding;
    int32_t lockWlanProfile[4];
    /* specialNumbers spans 216 to 232, and spare233 fills the section to 240. */
    char specialNumbers[17];
    uint8_t spare233[7];
} UISettings;

#define CFG_URL_SIZE 257

typedef struct URLSettings {
    /* Seven 257-byte URLs placed back to back end at 7 x 257 = 1799. A 256-character URL still
       fits with its zero. */
    char servicesUrl[CFG_URL_SIZE];
    char directoriesUrl[CFG_URL_SIZE];
    char authenticationUrl[CFG_URL_SIZE];
    char messagesUrl[CFG_URL_SIZE];
    char proxyServerUrl[CFG_URL_SIZE];
    char informationUrl[CFG_URL_SIZE];
    char idleUrl[CFG_URL_SIZE];
    /* One byte lifts idleTimeout to 1800. */
    uint8_t spare1799;
    int32_t idleTimeout;
    char pttUrl[CFG_URL_SIZE];
    /* pttUrl runs from 1804 to 2060, and three bytes round the section to 2064. */
    uint8_t spare2061[3];
} URLSettings;

typedef struct SecuritySettings {
    int32_t deviceSecurityMode;
    int32_t fbrsIsSecure;
    int32_t capfAuthMode;
    int32_t capfPort;
    /* capfNodeName fills 16 to 144, and spare145 brings cfgEncrypted to 148. */
    char capfNodeName[129];
    uint8_t spare145[3];
    int32_t cfgEncrypted;
} SecuritySettings;

/* Manufacturing texts written once by cfgstore; only the positions are fixed
 * here (texts at 0, 20 and 24, a word at 88), besides the USB device
 * address text at 92 ("xx:xx:xx:xx:xx:xx"). */
typedef struct MfgInfo {
    char text0[20];
    char text20[4];
    char text24[64];
    /* word88 follows 20 + 4 + 64 = 88 bytes of text. */
    int32_t word88;
    /* The 64-byte field ends the section at 156. The 17-character "xx:xx:xx:xx:xx:xx" form fits
       with its zero. */
    char usbDeviceAddr[64];
} MfgInfo;

/* Element bits of MfgVar.mask, as getMfgInfoElem takes them. */
#define MFG_ELEM_USB_HOST_ADDR 1
/* Each bit's name matches one MfgVar field after mask, in field order, doubling from 1 for
   usbHostAddr to 128 for text. */
#define MFG_ELEM_USB_VENDOR_ID 2
#define MFG_ELEM_USB_PRODUCT_ID 4
#define MFG_ELEM_REG_DOMAIN 8
#define MFG_ELEM_BATTERY_OFFSET 16
#define MFG_ELEM_WORD28 32
#define MFG_ELEM_WORD32 64
#define MFG_ELEM_TEXT 128

typedef struct MfgVar {
    int32_t mask;
    /* Bytes 4 to 9 hold the six address bytes, and spare10 puts usbVendorId at 12. */
    uint8_t usbHostAddr[6];
    uint8_t spare10[2];
    int32_t usbVendorId;
    int32_t usbProductId;
    int32_t regDomain;
    int32_t batteryOffset;
    int32_t word28;
    int32_t word32;
    /* The 20 bytes at 36 to 55 end the 56-byte section. */
    char text[20];
} MfgVar;

/* Validation: each validator returns 1 when every checked field is in range,
 * else 0 with the failed field's message number left in cfg_errno.  The
 * message texts are cfg_errs[cfg_errno]; the two call-control checks have no
 * entry in the table (their numbers are CFG_NUM_ERRS and above). */
#define CFG_NUM_ERRS 131
/* This is one global for every validator in the process, so read it right after the failing call,
   before another validator runs. */
HANDSET_API extern int cfg_errno;
/* Index this table only below CFG_NUM_ERRS. The call-control numbers, at CFG_NUM_ERRS and above,
   lie past its end. */
HANDSET_API extern const char* const cfg_errs[CFG_NUM_ERRS];

HANDSET_API int validate_string(const char* text, int n);
HANDSET_API int validate_boolean(int32_t value);
HANDSET_API int validate_int(int32_t value, int32_t lo, int32_t hi);
/* Takes the stored network-order word as it is, without converting it first. */
HANDSET_API int validate_ip(int32_t word);
HANDSET_API int validate_url(const char* text, int n);

HANDSET_API int validate_misc_settings(const MiscSettings* s);
HANDSET_API int validate_wlan_profile(const WlanProfile* s);
HANDSET_API int validate_gwlan_settings(const GlobalWlanConfig* s);
HANDSET_API int validate_network_profile(const NetworkProfile* s);
HANDSET_API int validate_usb_settings(const USBSettings* s);
HANDSET_API int validate_gmode_settings(const GlobalModeSettings* s);
HANDSET_API int validate_syslog_settings(const SyslogSettings* s);
HANDSET_API int validate_vcmp_settings(const VCMPSettings* s);
HANDSET_API int validate_ui_settings(const UISettings* s);
HANDSET_API int validate_url_settings(const URLSettings* s);
HANDSET_API int validate_security_settings(const SecuritySettings* s);

HANDSET_END_DECLS

#ifdef __cplusplus
HANDSET_CFG_SIZE(MiscSettings, 108);
/* Only C++ translation units see these entries. Each one pairs a field or section with the byte
   position or size that the offsets worked out above arrive at. */
HANDSET_CFG_AT(MiscSettings, greetingMsg, 0);
HANDSET_CFG_AT(MiscSettings, welcomeMsg, 15);
HANDSET_CFG_AT(MiscSettings, languageChoice, 28);
HANDSET_CFG_AT(MiscSettings, qdp_enabled, 32);
HANDSET_CFG_AT(MiscSettings, adminPassword, 36);
HANDSET_CFG_AT(MiscSettings, mwiEnabled, 100);
HANDSET_CFG_AT(MiscSettings, networkLedEnabled, 104);

HANDSET_CFG_SIZE(WepKey, 44);
HANDSET_CFG_AT(WepKey, keyLength, 8);
HANDSET_CFG_AT(WepKey, keyMaterial, 12);
/* 724 is channelMap5's start at 542, plus its 180 bytes, plus the 2 spare bytes. */
HANDSET_CFG_SIZE(WlanProfile, 724);
HANDSET_CFG_AT(WlanProfile, profileEnabled, 64);
HANDSET_CFG_AT(WlanProfile, linkState, 68);
HANDSET_CFG_AT(WlanProfile, agMode, 76);
HANDSET_CFG_AT(WlanProfile, antenna5, 80);
HANDSET_CFG_AT(WlanProfile, antenna24, 84);
HANDSET_CFG_AT(WlanProfile, ssidLength, 88);
HANDSET_CFG_AT(WlanProfile, ssid, 92);
HANDSET_CFG_AT(WlanProfile, singleAp, 124);
HANDSET_CFG_AT(WlanProfile, voicePsp, 128);
HANDSET_CFG_AT(WlanProfile, minPhyRate, 132);
HANDSET_CFG_AT(WlanProfile, surplusBandwidth, 136);
HANDSET_CFG_AT(WlanProfile, linkWord140, 140);
HANDSET_CFG_AT(WlanProfile, securityMode, 144);
HANDSET_CFG_AT(WlanProfile, userName, 148);
HANDSET_CFG_AT(WlanProfile, password, 212);
HANDSET_CFG_AT(WlanProfile, passPhrase, 276);
HANDSET_CFG_AT(WlanProfile, linkWord340, 340);
HANDSET_CFG_AT(WlanProfile, staticKeyStyle, 344);
HANDSET_CFG_AT(WlanProfile, txkey, 348);
HANDSET_CFG_AT(WlanProfile, wepKeys, 352);
HANDSET_CFG_AT(WlanProfile, channelMap24, 528);
HANDSET_CFG_AT(WlanProfile, channelMap5, 542);
HANDSET_CFG_AT(WlanProfile, spare722, 722);

HANDSET_CFG_SIZE(GlobalWlanConfig, 8);
HANDSET_CFG_AT(GlobalWlanConfig, regDomain24, 4);
HANDSET_CFG_AT(GlobalWlanConfig, regDomain5, 5);

HANDSET_CFG_SIZE(NetworkProfile, 144);
HANDSET_CFG_AT(NetworkProfile, useAlternateTftp, 4);
HANDSET_CFG_AT(NetworkProfile, modifiable, 8);
HANDSET_CFG_AT(NetworkProfile, ipAddr, 12);
HANDSET_CFG_AT(NetworkProfile, subnetMask, 16);
HANDSET_CFG_AT(NetworkProfile, gateways, 20);
HANDSET_CFG_AT(NetworkProfile, tftpServers, 40);
HANDSET_CFG_AT(NetworkProfile, dnsServers, 48);
HANDSET_CFG_AT(NetworkProfile, domainName, 80);

HANDSET_CFG_SIZE(USBSettings, 64);
HANDSET_CFG_AT(USBSettings, ipAddr, 4);
HANDSET_CFG_AT(USBSettings, subnetMask, 8);
HANDSET_CFG_AT(USBSettings, gateways, 12);
HANDSET_CFG_AT(USBSettings, dnsServers, 32);

HANDSET_CFG_SIZE(GlobalModeSettings, 268);
HANDSET_CFG_AT(GlobalModeSettings, handsetVolume, 2);
HANDSET_CFG_AT(GlobalModeSettings, headsetVolume, 4);
HANDSET_CFG_AT(GlobalModeSettings, dockSpeakerVolume, 6);
HANDSET_CFG_AT(GlobalModeSettings, dockRingVolume, 8);
HANDSET_CFG_AT(GlobalModeSettings, dockRingType, 10);
HANDSET_CFG_AT(GlobalModeSettings, lcdBrightness, 12);
HANDSET_CFG_AT(GlobalModeSettings, screenSaverTimeout, 14);
HANDSET_CFG_AT(GlobalModeSettings, autoKeypadLockTimeout, 16);
HANDSET_CFG_AT(GlobalModeSettings, anyKeyAnswer, 20);
HANDSET_CFG_AT(GlobalModeSettings, ringTypes, 24);
HANDSET_CFG_AT(GlobalModeSettings, ringVolume, 248);
HANDSET_CFG_AT(GlobalModeSettings, keypadTone, 250);
HANDSET_CFG_AT(GlobalModeSettings, alertPattern, 252);
HANDSET_CFG_AT(GlobalModeSettings, vibrateMode, 254);
HANDSET_CFG_AT(GlobalModeSettings, silentMode, 256);
HANDSET_CFG_AT(GlobalModeSettings, ledIndicatorOff, 260);
HANDSET_CFG_AT(GlobalModeSettings, ringOutput, 264);

HANDSET_CFG_SIZE(SyslogSettings, 116);
HANDSET_CFG_AT(SyslogSettings, numFiles, 2);
HANDSET_CFG_AT(SyslogSettings, destination, 4);
HANDSET_CFG_AT(SyslogSettings, debugTimer, 6);
HANDSET_CFG_AT(SyslogSettings, remoteAddr, 8);
HANDSET_CFG_AT(SyslogSettings, word12, 12);
HANDSET_CFG_AT(SyslogSettings, kernelLevel, 14);
HANDSET_CFG_AT(SyslogSettings, kernelConsoleLevel, 16);
HANDSET_CFG_AT(SyslogSettings, moduleLevels, 18);
HANDSET_CFG_AT(SyslogSettings, logFilePath, 52);

/* serverAddrs begins at 640, which is 5 x 128, the size of serverNames. */
HANDSET_CFG_SIZE(VCMPSettings, 1132);
HANDSET_CFG_AT(VCMPSettings, serverAddrs, 640);
HANDSET_CFG_AT(VCMPSettings, serverPorts, 660);
HANDSET_CFG_AT(VCMPSettings, serverPriorities, 680);
HANDSET_CFG_AT(VCMPSettings, fbrsName, 700);
HANDSET_CFG_AT(VCMPSettings, fbrsAddr, 828);
HANDSET_CFG_AT(VCMPSettings, fbrsPort, 832);
HANDSET_CFG_AT(VCMPSettings, fbrsOption, 836);
HANDSET_CFG_AT(VCMPSettings, mlppDomainId, 840);
HANDSET_CFG_AT(VCMPSettings, mlppIndicationStatus, 844);
HANDSET_CFG_AT(VCMPSettings, preemption, 908);
HANDSET_CFG_AT(VCMPSettings, connMonDuration, 972);
HANDSET_CFG_AT(VCMPSettings, dscpDevice, 976);
HANDSET_CFG_AT(VCMPSettings, dscpConfig, 980);
HANDSET_CFG_AT(VCMPSettings, dscpServices, 984);
HANDSET_CFG_AT(VCMPSettings, loadInformation, 988);
HANDSET_CFG_AT(VCMPSettings, garpEnabled, 1052);
HANDSET_CFG_AT(VCMPSettings, webAccess, 1056);
HANDSET_CFG_AT(VCMPSettings, flag1060, 1060);
HANDSET_CFG_AT(VCMPSettings, text1064, 1064);
HANDSET_CFG_AT(VCMPSettings, adminPasswordTagExists, 1128);

/* The section's 240 bytes end with specialNumbers' 17 bytes at 216 and the 7 spare bytes. */
HANDSET_CFG_SIZE(UISettings, 240);
HANDSET_CFG_AT(UISettings, brightness, 4);
HANDSET_CFG_AT(UISettings, settingsAccess, 8);
HANDSET_CFG_AT(UISettings, disableSpeaker, 12);
HANDSET_CFG_AT(UISettings, disableSpeakerAndHeadset, 16);
HANDSET_CFG_AT(UISettings, userLocaleName, 20);
HANDSET_CFG_AT(UISettings, langCode, 53);
HANDSET_CFG_AT(UISettings, userLocaleVersion, 59);
HANDSET_CFG_AT(UISettings, userLocaleCharSet, 92);
HANDSET_CFG_AT(UISettings, networkLocaleName, 125);
HANDSET_CFG_AT(UISettings, networkLocaleVersion, 158);
HANDSET_CFG_AT(UISettings, dictEncoding, 192);
HANDSET_CFG_AT(UISettings, newDictEncoding, 196);
HANDSET_CFG_AT(UISettings, lockWlanProfile, 200);
HANDSET_CFG_AT(UISettings, specialNumbers, 216);

HANDSET_CFG_SIZE(URLSettings, 2064);
HANDSET_CFG_AT(URLSettings, directoriesUrl, 257);
HANDSET_CFG_AT(URLSettings, authenticationUrl, 514);
HANDSET_CFG_AT(URLSettings, messagesUrl, 771);
HANDSET_CFG_AT(URLSettings, proxyServerUrl, 1028);
HANDSET_CFG_AT(URLSettings, informationUrl, 1285);
/* idleUrl begins at 6 x 257 = 1542. The spare byte at 1799 explains idleTimeout at 1800. */
HANDSET_CFG_AT(URLSettings, idleUrl, 1542);
HANDSET_CFG_AT(URLSettings, idleTimeout, 1800);
HANDSET_CFG_AT(URLSettings, pttUrl, 1804);

HANDSET_CFG_SIZE(SecuritySettings, 152);
HANDSET_CFG_AT(SecuritySettings, fbrsIsSecure, 4);
HANDSET_CFG_AT(SecuritySettings, capfAuthMode, 8);
HANDSET_CFG_AT(SecuritySettings, capfPort, 12);
HANDSET_CFG_AT(SecuritySettings, capfNodeName, 16);
HANDSET_CFG_AT(SecuritySettings, cfgEncrypted, 148);

HANDSET_CFG_SIZE(MfgInfo, 156);
HANDSET_CFG_AT(MfgInfo, text20, 20);
HANDSET_CFG_AT(MfgInfo, text24, 24);
HANDSET_CFG_AT(MfgInfo, word88, 88);
HANDSET_CFG_AT(MfgInfo, usbDeviceAddr, 92);

/* 56 is text's start at 36 plus its 20 bytes. */
HANDSET_CFG_SIZE(MfgVar, 56);
HANDSET_CFG_AT(MfgVar, usbHostAddr, 4);
HANDSET_CFG_AT(MfgVar, usbVendorId, 12);
HANDSET_CFG_AT(MfgVar, usbProductId, 16);
HANDSET_CFG_AT(MfgVar, regDomain, 20);
HANDSET_CFG_AT(MfgVar, batteryOffset, 24);
HANDSET_CFG_AT(MfgVar, word28, 28);
HANDSET_CFG_AT(MfgVar, word32, 32);
HANDSET_CFG_AT(MfgVar, text, 36);
#endif /* __cplusplus */

#endif /* HANDSET_SETTINGS_H */
