/* Init client and log levels: commands to the handset's init process on its
 * System V queue (urgent ones followed by SIGUSR1 to process 1), and the
 * process's syslog mask taken from the per-module levels of SyslogSettings. */
#ifndef HANDSET_INITCLIENT_H
#define HANDSET_INITCLIENT_H

#include "handset/api.h"
#include "handset/fifo.h"

HANDSET_BEGIN_DECLS

/* The queue's key is ftok(INIT_QUEUE_PATH, 0); init creates the queue. */
#define INIT_QUEUE_PATH "/tmp/initmsgq"

/* Message types. */
#define INIT_MSG_URGENT 254 /* followed by SIGUSR1 to process 1 */
#define INIT_MSG_NORMAL 255

/* Commands, one bit each. */
#define INIT_CMD_POWER_ON_KEY 8
#define INIT_CMD_NETWORK_UP 16
#define INIT_CMD_SHUTDOWN 32 /* also restart */
#define INIT_CMD_NETWORK_DOWN 128
#define INIT_CMD_POWER_DOWN_KEY 256
#define INIT_CMD_RESET 512
#define INIT_CMD_UPGRADE 1024
#define INIT_CMD_CHARGING 2048

#define INIT_CMD_DATA_LEN 32
#define INIT_IFNAME_LEN 12 /* network commands: name (at most 10 characters), then the pid */

/* The message: 40 bytes of text behind the type. */
typedef struct InitCmdMsg {
    long mtype;
    int32_t command;
    int32_t length;                  /* bytes of data used, 0..32 */
    uint8_t data[INIT_CMD_DATA_LEN]; /* zero beyond length */
} InitCmdMsg;

/* The queue's id, -1 until looked up (and again once a send found the queue
 * removed). */
extern HANDSET_API int initmsqid;

/* Looks the queue up (once, until a send finds it removed).  0, or the system
 * error number. */
HANDSET_API int init_clnt(void);
/* 0, init_clnt's error number, the error number of a send the queue refused
 * (an interrupted wait for room is retried), -1 for a length above 32, -2 for
 * a positive length without data. */
HANDSET_API int sendInitCmd(long type, int command, int length, const void* data);
/* An empty hook called with each message before it is sent. */
HANDSET_API InitCmdMsg* dump_init_message(InitCmdMsg* message);

HANDSET_API int SendPowerOnKeyEventToInit(void);
HANDSET_API int SendPowerDownKeyEventToInit(void);
HANDSET_API int SendResetEventToInit(void);
HANDSET_API int SendRestartEventToInit(void);
/* Writes the power-off cookie first. */
HANDSET_API int SendShutdownEventToInit(void);
HANDSET_API int SendBatteryChargingUpdateEventToInit(int value);
/* 0, or -4 when the command could not be sent. */
HANDSET_API int SendUpgradeEventToInit(void);
/* State 1: network up, any other: down.  A null name gives 22. */
HANDSET_API int SendNetworkEventToInit(const char* ifname, int state);
/* Writes "bl_action 2" to the boot cookie.  0 or -1. */
HANDSET_API int SetPowerOffCookie(void);

/* Formats at most 1023 characters and logs them at level.  Result 0. */
HANDSET_API int Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Syslog module indexes into SyslogSettings' per-module levels. */
enum {
    SYSLOG_MODULE_DHCP = 0,
    SYSLOG_MODULE_CFGFETCH = 1, /* also tftp */
    SYSLOG_MODULE_CFGSTORE = 2,
    SYSLOG_MODULE_CFGLOAD = 3,
    SYSLOG_MODULE_VCMP = 4,
    SYSLOG_MODULE_EVHUB = 5,
    SYSLOG_MODULE_IPMAND = 6,
    SYSLOG_MODULE_SECURITY = 7,
    SYSLOG_MODULE_GUI = 8,
    SYSLOG_MODULE_LINKMGR = 9,
    SYSLOG_MODULE_AUDIOD = 10,
    SYSLOG_MODULE_QDP = 11,
    SYSLOG_MODULE_WLAN_DRIVER = 12,
    SYSLOG_MODULE_DPM = 13,
    SYSLOG_MODULE_WEBD = 14,
    SYSLOG_MODULE_IMAGEUPD = 15,
    SYSLOG_MODULE_SYSLOGD = 16
};

/* This process's module index, -1 until syslog_init. */
extern HANDSET_API int thisSyslogModule;

/* Stores the index, applies its level and follows CONFIG_SYSLOG_EVENT.
 * Result that of subscribing to class 64. */
HANDSET_API int syslog_init(int module);
/* Sets the log mask to every priority up to this module's level. */
HANDSET_API void setTraceLevel(void);
/* Event-hub callback: re-applies the level on CONFIG_SYSLOG_EVENT. */
HANDSET_API int handleSyslogChangeEvent(EvqMsg* event);

HANDSET_END_DECLS

#endif /* HANDSET_INITCLIENT_H */
