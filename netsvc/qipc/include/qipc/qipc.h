// The network daemon's SysV queues: one table names them and keys them from
// "/tmp" and 'a' + index; the command record that travels on
// IPMAND_MESSAGE_QUE; and the small text utilities shared by ipmand, tftp,
// gui and cfgfetch.
#pragma once

#include <cstddef>
#include <cstdint>

// Queue indexes into ipcQueueNames; the key of index i is ftok("/tmp", 'a' + i).
enum IpcQueueIndex : int {
    DHCP_PROC_MESSAGE_QUE = 0,
    DHCP_GET_MESSAGE_QUE = 1,
    DHCP_RET_MESSAGE_QUE = 2,
    CLRTFTP_RET_MESSAGE_QUE = 3,
    IPMAND_MESSAGE_QUE = 4,
    TFTP_MESSAGE_QUE = 5,
    TFTP_RSP_QUE = 6,
    QDP_RSP_QUE = 7,
    QDP_MESSAGE_QUE = 8,
    DNS_PROC_MESSAGE_QUE = 9,
    DNS_QUERY_MESSAGE_QUE = 10,
    PING_RSP_QUE = 11,
    IPC_QUEUE_COUNT = 12
};

inline constexpr const char* ipcQueueNames[IPC_QUEUE_COUNT] = {
    "DHCP_PROC_MESSAGE_QUE", "DHCP_GET_MESSAGE_QUE",
    "DHCP_RET_MESSAGE_QUE",  "CLRTFTP_RET_MESSAGE_QUE",
    "IPMAND_MESSAGE_QUE",    "TFTP_MESSAGE_QUE",
    "TFTP_RSP_QUE",          "QDP_RSP_QUE",
    "QDP_MESSAGE_QUE",       "DNS_PROC_MESSAGE_QUE",
    "DNS_QUERY_MESSAGE_QUE", "PING_RSP_QUE"};

inline constexpr const char* kIpcKeyPath = "/tmp";

// Owner and group only: anyone else could stop ipmand, forge DHCP bulletins
// or have root write files through the TFTP command.
inline constexpr int kIpcQueueMode = 0660;

// Command numbers: the `type` word of IpmandCmdMsg.
enum IpmandCmd : int32_t {
    IPMAND_CMD_NONE = 0,
    IPMAND_CMD_EXIT = 1,
    IPMAND_CMD_SIGNAL = 2,
    IPMAND_CMD_TFTP = 3,
    IPMAND_CMD_DHCP_INFO = 4,
    IPMAND_CMD_DHCP_GET = 5,
    IPMAND_CMD_TFTPRSP = 6,
    IPMAND_CMD_DNS_GETBYNAME = 7,
    IPMAND_CMD_DNS_RETBYNAME = 8,
    IPMAND_CMD_DNS_GETBYADDR = 9,
    IPMAND_CMD_DNS_RETBYADDR = 10,
    IPMAND_CMD_DHCP_CLEAR = 11,
    IPMAND_CMD_DHCP_RELEASE = 12,
    IPMAND_CMD_DHCP_RESTART = 13,
    IPMAND_CMD_DHCP_SET = 14,
    IPMAND_CMD_DHCP_ENABLE = 15,
    IPMAND_CMD_DHCP_DISABLE = 16,
    IPMAND_CMD_DHCP_CLEARTFTP = 17,
    IPMAND_CMD_QDP_SETPORTCFG = 18,
    IPMAND_CMD_QDP_GETPORTCFG = 19,
    IPMAND_CMD_QDP_GETPORTCFG_RSP = 20,
    IPMAND_CMD_PING = 21,
    IPMAND_CMD_PING_RSP = 22,
    IPMAND_CMD_IPMAND_SET_TRC = 23,
    IPMAND_CMD_IPMAND_GET_TRC = 24,
    IPMAND_CMD_QDP_SET_TRC = 25,
    IPMAND_CMD_QDP_GET_TRC = 26,
    IPMAND_CMD_DHCP_SET_TRC = 27,
    IPMAND_CMD_DHCP_GET_TRC = 28,
    IPMAND_CMD_DNS_SET_TRC = 29,
    IPMAND_CMD_DNS_GET_TRC = 30,
    IPMAND_CMD_DHCP_CLEARDNS = 31,
    IPMAND_CMD_DHCP_SET_SHELL = 32,
    IPMAND_CMD_DHCP_CLR_SHELL = 33,
    IPMAND_CMD_DNS_GETNAME = 34,
    IPMAND_CMD_DHCP_SET_NAME = 35,
    IPMAND_CMD_SIGINFO = 36,
    IPMAND_CMD_QDP_NEIGHBOR = 38,
    IPMAND_CMD_QDP_NEIGHBOR_RSP = 39,
    IPMAND_CMD_DHCP_RET_CMD = 40,
    IPMAND_CMD_TOS_SET = 41,
    IPMAND_CMD_DHCP_CLRTFTP_RET_CMD = 42,
    IPMAND_CMD_PAE_SETCFG = 43,
    IPMAND_CMD_PAE_GETCFG = 44,
    IPMAND_CMD_PAE_GETCFG_RSP = 45,
    IPMAND_CMD_PAE_SET_TRC = 46,
    IPMAND_CMD_PAE_GET_TRC = 47,
    IPMAND_CMD_SIGALARM = 48,
    IPMAND_CMD_SIGHUP = 49,
    IPMAND_CMD_QDP_TRIGTHRD = 50,
    IPMAND_CMD_QDP_WAITTHRD = 51,
    IPMAND_CMD_QDP_SENDTHRD = 52,
    IPMAND_CMD_QDP_FASTTHRD = 53,
    IPMAND_CMD_QDP_SLOWTHRD = 54,
    IPMAND_CMD_QDP_SYNCTHRD = 55,
    IPMAND_CMD_QDP_CLEANTHRD = 56,
    IPMAND_CMD_QDP_PWRTHRD = 57,
    IPMAND_CMD_QDP_RCV = 58,
    IPMAND_CMD_DHCP_RCV = 59,
    IPMAND_CMD_SIGIPCFG = 60,
    IPMAND_CMD_DNS_GETBYSRV = 61,
    IPMAND_CMD_DNS_RETBYSRV = 62
};

// The record on IPMAND_MESSAGE_QUE.  On the handset it is 512 bytes of
// 32-bit words; here only mtype widens to a long, so the 508 bytes of message
// text keep the handset's layout (handset offset N is text offset N - 4).
inline constexpr size_t IPMAND_CMD_TEXT_LEN = 508;
inline constexpr size_t IPMAND_CMD_DATA_LEN = 504;

struct IpmandCmdMsg {
    long mtype;    // the sender's pid; never 0
    int32_t type;  // IPMAND_CMD_*
    uint8_t data[IPMAND_CMD_DATA_LEN];
};
// The text ends 508 bytes after mtype (the struct's tail padding is not sent).
static_assert(offsetof(IpmandCmdMsg, data) + IPMAND_CMD_DATA_LEN ==
              sizeof(long) + IPMAND_CMD_TEXT_LEN);
static_assert(sizeof(IpmandCmdMsg) >= sizeof(long) + IPMAND_CMD_TEXT_LEN);
static_assert(offsetof(IpmandCmdMsg, mtype) == 0);
static_assert(offsetof(IpmandCmdMsg, type) == sizeof(long));
static_assert(offsetof(IpmandCmdMsg, data) == sizeof(long) + 4);

// The queue operations.  `caller` only names the caller in log lines.
// Results: 0 (the id stored), or the errno value of the failing call.
// openIPCID takes only a queue that root or this user made and owns, open
// to nobody else; another is as none (ENOENT).
int createIPCID(const char* caller, int index, int* id);
int openIPCID(const char* caller, int index, int* id);
// 0, the error of the open, or the non-zero result of the removal.
int destroyIPCID(const char* caller, int index);

// The key of a table row, or -1 (errno set) when ftok fails.
int ipcQueueKey(int index);

// Dotted text of an address word in network byte order; the text lives in
// the C library's single static buffer, overwritten by the next call.
const char* ipToText(uint32_t address);
// Logs "ip_address = %s" with the third word of a record of 32-bit words.
void logIpAddress(const void* record);
// Digits of value in base 2..36, most significant first, then a zero.
// Returns the position of that zero.  Another base writes only the zero.
char* uintToText(unsigned value, char* out, int base);
// "name=value" (at most 255 characters) in a heap copy the caller frees.
char* makeEnvEntry(int unused, const char* name, const char* value);
// Prints "setnetwork4(<dotted address>)" on standard output.  Result 0.
int setnetwork4(uint32_t address);
int ipcStubTrue();
int ipcStubTrue2();
