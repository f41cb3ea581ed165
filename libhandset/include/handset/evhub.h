/*
 * Event-hub client: one connection to evhub and one receive thread per
 * process, the class mask kept in the process, the poster, and the event
 * classes and codes the whole handset uses.
 */
#ifndef HANDSET_EVHUB_H
#define HANDSET_EVHUB_H

#include <pthread.h>

#include "handset/api.h"
#include "handset/fifo.h"

HANDSET_BEGIN_DECLS

/* Where the hub reads posted records and where subscribers connect. */
#define EVHUB_QUEUE_PATH "/var/tmp/evhubque"
#define EVHUB_SOCKET_PATH "/var/tmp/evhubsoc"

/* Registration handshake: the client sends EVHUB_REG as its 9 bytes, without
 * a zero byte; the hub answers with a class-64 record of 4 words whose bytes
 * begin with the 13 bytes of EVHUB_REG_ACK. */
#define EVHUB_REG "EVHUB_REG"
#define EVHUB_REG_LEN 9
#define EVHUB_REG_ACK "EVHUB_REG_ACK"
#define EVHUB_REG_ACK_LEN 13
#define EVHUB_REG_ACK_WORDS 4

/* Event classes, one bit each. */
enum {
    EVHUB_EVENT_AC_ADAPTER = 0x001,
    EVHUB_EVENT_BATTERY_LEVEL = 0x002,
    EVHUB_EVENT_CHARGING = 0x004,
    EVHUB_EVENT_USB = 0x008,
    EVHUB_EVENT_DOCKING = 0x010,
    EVHUB_EVENT_HEADSET = 0x020,
    EVHUB_EVENT_CONFIG_MGR = 0x040,
    EVHUB_EVENT_WLAN_MGR = 0x080,
    EVHUB_EVENT_NETWORK = 0x100,
    EVHUB_EVENT_ALL = 0x1ff
};

/* Class-64 codes: settings changes (relayed by cfgstore) and status changes
 * (posted by the library's status setters).  1, 6, 16, 17, 18 and 35 are
 * never posted. */
enum {
    CONFIG_NETWORK_PROFILE_EVENT = 0,
    CONFIG_WLAN_PROFILE_EVENT = 2,
    CONFIG_NETWORK_EVENT = 3,
    CONFIG_VCMP_EVENT = 4,
    CONFIG_MISC_EVENT = 5,
    CONFIG_SYSLOG_EVENT = 7,
    CONFIG_UI_EVENT = 8,
    CONFIG_URL_EVENT = 9,
    CONFIG_SECURITY_EVENT = 10,
    CONFIG_NETWORK_SETTINGS_EVENT = 11,
    CONFIG_NETWORK_RESET_EVENT = 12,
    CONFIG_USB_EVENT = 13,
    CONFIG_STATUS_TFTP_EVENT = 14,
    CONFIG_STATUS_SELECTED_PROFILE_EVENT = 15,
    CONFIG_STATUS_ACTIVITY_EVENT = 19,
    CONFIG_STATUS_RTP_STREAMS_EVENT = 20,
    CONFIG_STATUS_DSP_CHANNELS_EVENT = 21,
    CONFIG_STATUS_UI_ACTIVE_EVENT = 22,
    CONFIG_STATUS_TOS_EVENT = 23,
    CONFIG_STATUS_DSP_ACTIVE_EVENT = 24,
    CONFIG_GLOBAL_MODE_EVENT = 25,
    CONFIG_STATUS_DPM_DISABLE_EVENT = 26,
    CONFIG_GLOBAL_WLAN_EVENT = 27,
    CONFIG_STATUS_DTIM_EVENT = 28,
    CONFIG_STATUS_AP_NAME_EVENT = 29,
    CONFIG_STATUS_PRESERVE_SYSLOG_EVENT = 30,
    CONFIG_STATUS_SIGNAL_STRENGTH_EVENT = 31,
    CONFIG_STATUS_TSPEC_EVENT = 32,
    CONFIG_STATUS_DECRYPT_EVENT = 33,
    CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT = 34,
    CONFIG_STATUS_TRY_ROAMING_EVENT = 36
};

/* Class-128 codes: requests to the WLAN link manager. */
enum {
    WLAN_REQ_TNET_ACTIVE = 1,
    WLAN_REQ_TNET_INACTIVE = 2,
    WLAN_REQ_STATISTICS = 3,
    WLAN_REQ_TX_STATISTICS = 4,
    WLAN_REQ_POWER_MODE = 5,
    WLAN_REQ_RX_MULTICAST = 10
};

/* Class-256 codes, each followed by the interface (1 WLAN, 2 USB). */
enum {
    NETWORK_EVENT_DOWN = 1,
    NETWORK_EVENT_UP = 2,
    NETWORK_EVENT_CHECK_DUPLICATE_IP = 4,
    NETWORK_EVENT_SERVICES_DOWN = 5
};

/* Called on the receive thread with each event of a subscribed class:
 * words {class, count, code, values..., initReport}.  The record is freed
 * after the callback returns. */
typedef void (*EvhubCallback)(EvqMsg* msg);

/* The socket to the hub (-1 when not connected), the mask of subscribed
 * classes, and the receive thread.  Read them; the library writes them. */
extern HANDSET_API int gEvhSocket_fd;
extern HANDSET_API int gEvhFlag;
extern HANDSET_API pthread_t gEvhThread_id;

/* Result 0, -3 (no class of EVHUB_EVENT_ALL in mask) or -4 (receive thread
 * not started).  The first connection starts the receive thread with this
 * callback; later calls only add classes.  An unreachable hub still gives 0:
 * the classes are kept and the next subscription tries again. */
HANDSET_API int subscribeToEventManager(int mask, EvhubCallback callback);
/* As above, with the registration handshake on the first connection; a
 * failed handshake gives -1. */
HANDSET_API int subscribeToEventManagerWithAck(int mask, EvhubCallback callback, int ignored);
/* Result 0, -3 (no class of the mask subscribed), -5 (closing the socket
 * failed) or -6 (stopping the receive thread failed).  Removing the last
 * class disconnects and stops the receive thread. */
HANDSET_API int unsubscribeFromEventManager(int mask);
/* Posts {class, nwords + 1, words..., initReport clamped to 0..1} to the hub.
 * Result that of fifoNameSend (0, -1, -2), or -3 for a class outside
 * EVHUB_EVENT_ALL. */
HANDSET_API int sendEventToEvhub(int eventClass, int nwords, const int32_t* words, int initReport);

/* Connects gEvhSocket_fd to the hub: 0, or the system error number. */
HANDSET_API int connectsock(void);
/* Connects and registers: 0, -1 (handshake failed) or the system error
 * number of a failed connect. */
HANDSET_API int connectsockwack(void);
/* Receives one record from gEvhSocket_fd: 0 with *msg set (free it with
 * evqMsgFree); -2 at end of connection, on a receive error or a bad word
 * count; -1 when msg is null or no memory is left for the record. */
HANDSET_API int msgRecv(EvqMsg** msg);
/* The receive loop: hands each event of a subscribed class to callback until
 * the connection fails, then closes the socket and clears gEvhFlag. */
HANDSET_API void msgHandler(EvhubCallback callback);

HANDSET_END_DECLS

#endif /* HANDSET_EVHUB_H */
