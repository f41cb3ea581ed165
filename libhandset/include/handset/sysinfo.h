/*
 * Run-time status setters (the StatusInfo section of the configuration
 * store), the writers of the interface network files and of the syslog
 * configuration file, and small system information helpers.
 *
 * Status setters store their field under semaphore 11 and, only when the
 * value changed, post a class-64 event to the event hub themselves (status
 * is not persisted through cfgstore).  They return 1 when stored (also when
 * nothing changed) and 0 when the store cannot be attached or the semaphore
 * fails.  The layouts are in handset/status.h.
 */
#ifndef HANDSET_SYSINFO_H
#define HANDSET_SYSINFO_H

#include "handset/api.h"
#include "handset/settings.h"
#include "handset/status.h"

HANDSET_BEGIN_DECLS

/* Internal setStatus codes that select one activity bit (posted as 19). */
#define STATUS_RTP_OUT_CODE 16
#define STATUS_RTP_IN_CODE 17
#define STATUS_CALL_STATE_CODE 18
#define STATUS_VAD_CODE 35

/* Activity bits (StatusInfo.activity). */
#define STATUS_ACTIVITY_CALL 1
#define STATUS_ACTIVITY_RTP_OUT 2
#define STATUS_ACTIVITY_RTP_IN 4
#define STATUS_ACTIVITY_VAD 8

/* Power-save (DPM) disable bits (StatusInfo.dpmDisable). */
#define DPM_DISABLE_CERT_GENERATION 1
#define DPM_DISABLE_FIRMWARE_UPDATE 2
#define DPM_DISABLE_DPM_INIT 4
#define DPM_DISABLE_PAC_PROVISIONING 8

/* The largest class-64 event the status setters post: code, value and 18
 * extra words. */
#define STATUS_EVENT_MAX_WORDS 20

/* The generic setter.  value is the field's new value; extras (nextras words,
 * may be null) carry what the code needs besides: the 9 words of code 14, the
 * security words of code 15, {packet size, mean rate} of code 32,
 * {seconds, nanoseconds} of code 34 and the zero-terminated name (in whole
 * words) of code 29.  Codes 16, 17, 18 and 35 set (value non-zero) or clear
 * one activity bit; code 26 stores the whole DPM mask.  Other codes log
 * "Unknown status event: %d" and change nothing. */
HANDSET_API int setStatus(int value, int code, const int32_t* extras, int nextras);

HANDSET_API int setCallStateStatus(int on);
HANDSET_API int setRTPOutStatus(int on);
HANDSET_API int setRTPInStatus(int on);
HANDSET_API int setVADStatus(int on);
HANDSET_API int setRTPStreamsStatus(int value);
HANDSET_API int setDSPChannelsStatus(int value);
HANDSET_API int setUIActiveStatus(int value);
HANDSET_API int setTOSValueStatus(int value);
HANDSET_API int setDSPActiveStatus(int value);
HANDSET_API int setDTIMPeriodStatus(int value);
HANDSET_API int setPreserveSyslogStatus(int value);
HANDSET_API int setSignalStrengthStatus(int value);
HANDSET_API int setCfgDecryptStatus(int value);
HANDSET_API int setTryRoamingStatus(int value);
/* Stores the index; the first (up to) four security words are stored whether
 * or not the index changed; a changed index posts 15 with the index and the
 * given words. */
HANDSET_API int setSelectedProfileStatus(int index, const int32_t* securityWords, int nwords);
/* A change of either posts {32, 0, packetSize, meanRate}. */
HANDSET_API int setTSPECStatus(int packetSize, int meanRate);
/* Stores 9 words; a change posts code 14 alone. */
HANDSET_API int setTftpStatus(const int32_t* words);
/* Stores word 17 (bytes 68 to 71) of record; posts nothing. */
HANDSET_API int setLoadServerStatus(const void* record);
/* Stores at most 63 characters; a change posts code 29 alone. */
HANDSET_API int setAPNameStatus(const char* name);
/* Sets (on) or clears bit in the DPM-disable mask; a change posts 26 with the
 * new mask.  The four helpers pass bits 1, 2, 4 and 8. */
HANDSET_API int setDpmDisable(int bit, int on);
HANDSET_API int setCertGenerationStatus(int on);
HANDSET_API int setFirmwareUpdateStatus(int on);
HANDSET_API int setDPMInitStatus(int on);
HANDSET_API int setDPMPACProvisionStatus(int on);
/* Stores a pair of LED values (index 0..7; another index returns 0). */
HANDSET_API int setLEDStatusInfo(int index, int first, int second);
/* Extends the radio-active-until time (wall clock) to now + milliseconds when
 * that is later than the stored time, posting {34, 0, seconds, nanoseconds}. */
HANDSET_API int incrWlanActiveTimeStatus(int milliseconds);
/* Posts one class-64 event: {code, value, extras...} when withValue is
 * non-zero, else {code} alone.  Refused (-1) when 2 + nextras exceeds 20.
 * Result: that of sendEventToEvhub. */
HANDSET_API int send_config_changed_event_plus(int code, int value, int withValue,
                                               const int32_t* extras, int nextras);

/* Writes the 364 bytes of src to "/etc/dhcpc/<ifname>.cfg" (created when
 * missing, not truncated): 0 or -1. */
HANDSET_API int writeNetworkConfig(const NetworkConfig* src, const char* ifname);
/* Merges the selected network profile's alternate TFTP servers into record,
 * and writes the "tiwlan0" file and tells cfgstore (type 2, code 11) when the
 * record differs from the file.  Result 1. */
HANDSET_API int setNetworkSettings(NetworkConfig* record);
/* Reads the 116 bytes of "/etc/syslog.cfg" into dst (zeroed first): 0, or -1
 * when missing or short; a read error returns the read result. */
HANDSET_API int readSyslogConfig(SyslogSettings* dst);

/* The hardware address of "tiwlan0" as 12 upper-case hexadecimal digits and a
 * zero byte (13 bytes): 0 or -1. */
HANDSET_API int getWLANMacAddress(char* dst);
/* The current load name from "/etc/loads.hist" (with history: every later
 * line behind a line feed), at most size - 1 characters: the number written,
 * or -1 for a null destination or a size below 1. */
HANDSET_API int getCurrentLoadInfo(char* dst, int size, int withHistory);
/* The boot-loader name from the flash: 0, or -1 with a default name. */
HANDSET_API int getBootLoaderInfo(char* dst, int size, int ignored);
/* Probes the link with "/sbin/arping" for another holder of address (dotted
 * IPv4) on interface: 1 when one answers, else 0. */
HANDSET_API int isThisAddressDuplicate(const char* interfaceName, const char* address);
/* Posts class 256 {4, 1}: check the WLAN interface's address. */
HANDSET_API int checkNetworkStatus(void);
/* Posts class 64 {12}: ask ipmand for a network reset. */
HANDSET_API int sendResetNetwork(void);
/* Bounded formatting: the length of the text now in buffer (never the
 * would-be length). */
HANDSET_API int my_snprintf(char* buffer, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

HANDSET_END_DECLS

#endif /* HANDSET_SYSINFO_H */
