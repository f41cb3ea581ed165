/* Run-time status section of the configuration store, the interface network
 * files ("/etc/dhcpc/<interface>.cfg") and the syslog configuration file
 * ("/etc/syslog.cfg").  Layouts are fixed with cfgstore, the DHCP client and
 * syslogd: see docs/cfgstore.md. */
#ifndef HANDSET_STATUS_H
#define HANDSET_STATUS_H

#include "handset/api.h"
#include "handset/settings.h"

HANDSET_BEGIN_DECLS

typedef struct StatusInfo {
    int32_t tftpStatus[9];
    int32_t selected_profile; /* 0..3, -1 none */
    int32_t activity;         /* 1 call, 2 RTP out, 4 RTP in, 8 VAD */
    int32_t rtpStreams;
    int32_t dspChannels;
    int32_t uiActive;
    int32_t tosValue;
    int32_t dspActive;
    int32_t dpmDisable;
    int32_t loadServer;
    int32_t tspecPacketSize;
    int32_t tspecMeanRate;
    int32_t securityStatus[4];
    int32_t dtimPeriod;
    char apName[64];
    int32_t preserveSyslog;
    int32_t signalStrength;
    int32_t cfgDecryptStatus;
    int32_t wlanActiveSec;
    int32_t wlanActiveNsec;
    int32_t ledFirst[8];
    int32_t ledSecond[8];
    int32_t tryRoaming;
} StatusInfo;

#define NETWORK_CONFIG_DIR "/etc/dhcpc"
#define SYSLOG_CONFIG_FILE "/etc/syslog.cfg"

/* The interface network file: exactly 364 bytes, raw little-endian words,
 * addresses in network byte order. */
typedef struct NetworkConfig {
    int32_t dhcpState;
    int32_t statusBits; /* 0x10000: alternate TFTP servers present */
    int32_t ipAddr;
    int32_t subnetMask;
    int32_t router;
    int32_t dnsServers[8];
    int32_t tftpServers[2];
    int32_t nextServer;
    int32_t altTftpServers[2];
    uint8_t bytes72[8];
    int32_t routers2to5[4];
    uint8_t bytes96[12];
    char domainName[64];
    char text172[64];
    char serverName[64];
    char serverName2[64];
} NetworkConfig;

#define NETWORK_CONFIG_ALT_TFTP 0x10000

/* Reads "/etc/dhcpc/<ifname>.cfg" into dst (zeroed first): 0, or -1 when the
 * file is missing or shorter than the record; a read error returns the read
 * result. */
HANDSET_API int readNetworkConfig(NetworkConfig* dst, const char* ifname);

/* Writes the 116 bytes of src to "/etc/syslog.cfg": 0 or -1. */
HANDSET_API int writeSyslogConfigToFlash(const SyslogSettings* src);

HANDSET_END_DECLS

#ifdef __cplusplus
HANDSET_CFG_SIZE(StatusInfo, 252);
HANDSET_CFG_AT(StatusInfo, selected_profile, 36);
HANDSET_CFG_AT(StatusInfo, activity, 40);
HANDSET_CFG_AT(StatusInfo, rtpStreams, 44);
HANDSET_CFG_AT(StatusInfo, dspChannels, 48);
HANDSET_CFG_AT(StatusInfo, uiActive, 52);
HANDSET_CFG_AT(StatusInfo, tosValue, 56);
HANDSET_CFG_AT(StatusInfo, dspActive, 60);
HANDSET_CFG_AT(StatusInfo, dpmDisable, 64);
HANDSET_CFG_AT(StatusInfo, loadServer, 68);
HANDSET_CFG_AT(StatusInfo, tspecPacketSize, 72);
HANDSET_CFG_AT(StatusInfo, tspecMeanRate, 76);
HANDSET_CFG_AT(StatusInfo, securityStatus, 80);
HANDSET_CFG_AT(StatusInfo, dtimPeriod, 96);
HANDSET_CFG_AT(StatusInfo, apName, 100);
HANDSET_CFG_AT(StatusInfo, preserveSyslog, 164);
HANDSET_CFG_AT(StatusInfo, signalStrength, 168);
HANDSET_CFG_AT(StatusInfo, cfgDecryptStatus, 172);
HANDSET_CFG_AT(StatusInfo, wlanActiveSec, 176);
HANDSET_CFG_AT(StatusInfo, wlanActiveNsec, 180);
HANDSET_CFG_AT(StatusInfo, ledFirst, 184);
HANDSET_CFG_AT(StatusInfo, ledSecond, 216);
HANDSET_CFG_AT(StatusInfo, tryRoaming, 248);

HANDSET_CFG_SIZE(NetworkConfig, 364);
HANDSET_CFG_AT(NetworkConfig, statusBits, 4);
HANDSET_CFG_AT(NetworkConfig, ipAddr, 8);
HANDSET_CFG_AT(NetworkConfig, subnetMask, 12);
HANDSET_CFG_AT(NetworkConfig, router, 16);
HANDSET_CFG_AT(NetworkConfig, dnsServers, 20);
HANDSET_CFG_AT(NetworkConfig, tftpServers, 52);
HANDSET_CFG_AT(NetworkConfig, nextServer, 60);
HANDSET_CFG_AT(NetworkConfig, altTftpServers, 64);
HANDSET_CFG_AT(NetworkConfig, bytes72, 72);
HANDSET_CFG_AT(NetworkConfig, routers2to5, 80);
HANDSET_CFG_AT(NetworkConfig, bytes96, 96);
HANDSET_CFG_AT(NetworkConfig, domainName, 108);
HANDSET_CFG_AT(NetworkConfig, text172, 172);
HANDSET_CFG_AT(NetworkConfig, serverName, 236);
HANDSET_CFG_AT(NetworkConfig, serverName2, 300);
#endif /* __cplusplus */

#endif /* HANDSET_STATUS_H */
