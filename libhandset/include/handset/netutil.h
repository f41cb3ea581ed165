/*
 * Socket and IP helpers: a thin socket layer with the handset's own calling
 * conventions (16-bit descriptors and lengths, type codes, time-outs in 10 ms
 * ticks, small negative result codes), IPv4 address <-> dotted text, and the
 * TOS byte of a received datagram.
 */
#ifndef HANDSET_NETUTIL_H
#define HANDSET_NETUTIL_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* Socket type codes of NU_Socket; other values are passed to socket() as they are. */
enum {
    NU_TYPE_STREAM = 0,
    NU_TYPE_DGRAM = 1,
    NU_TYPE_RAW = 2,
    NU_TYPE_SEQPACKET = 3,
    NU_TYPE_RDM = 4
};

/* NU_Select's results. */
enum { NU_SELECT_READY = 0, NU_SELECT_TIMEOUT = -47, NU_SELECT_ERROR = -1 };

/* NU_Fcntl command 1: set the file status flags (to 0). */
enum { NU_SETFLAG = 1 };

/* Address record of NU_Connect; port and address in host byte order. */
typedef struct NU_AddrStruct {
    uint16_t family;
    uint16_t port;
    uint32_t id;
} NU_AddrStruct;

/* Descriptor set of NU_FD_*: bit n % 32 of word n / 32 for descriptor n. */
#define NU_FD_SETSIZE 1024
typedef struct NU_FdSet {
    uint32_t words[NU_FD_SETSIZE / 32];
} NU_FdSet;

HANDSET_API int16_t NU_Socket(int16_t family, int16_t type, int16_t protocol);
HANDSET_API int NU_Connect(int16_t socketd, const NU_AddrStruct* address);
HANDSET_API int32_t NU_Send(int16_t socketd, const char* data, uint16_t length, int16_t flags);
HANDSET_API int32_t NU_Recv(int16_t socketd, char* buffer, uint16_t size, int16_t flags);
/* 0 when a descriptor is ready (the sets then hold the ready ones), -47 on a
 * time-out or a signal, -1 on another error.  The wait is ticks x 10 ms.
 * Null sets are allowed. */
HANDSET_API int NU_Select(int count, NU_FdSet* readSet, NU_FdSet* writeSet, NU_FdSet* errorSet,
                          uint32_t ticks);
HANDSET_API void NU_FD_Init(NU_FdSet* set);
HANDSET_API void NU_FD_Set(int socketd, NU_FdSet* set);
/* 1 when the descriptor's bit is set, else 0. */
HANDSET_API int NU_FD_Check(int socketd, const NU_FdSet* set);
HANDSET_API int NU_Close_Socket(int16_t socketd);
/* 1 for a non-negative descriptor, else 0. */
HANDSET_API int NU_Is_Connected(int16_t socketd);
/* fcntl(socketd, command, 0); command NU_SETFLAG clears the file status
 * flags, so the socket becomes blocking. */
HANDSET_API int NU_Fcntl(int16_t socketd, int16_t command);
/* 1 when the socket is (or has been made) non-blocking / blocking, else 0. */
HANDSET_API int NU_SetFlag_Nonblocking(int16_t socketd);
HANDSET_API int NU_SetFlag_Blocking(int16_t socketd);

/* Decimal text of value (-99999..99999) in text (at least 7 bytes); another
 * base or a value out of that range gives an empty text.  Returns text. */
HANDSET_API char* itoa(int value, char* text, int base);

/* Writes n (1..5) dot-separated components of bytes to text (at least 22
 * bytes); with n = 5 the fifth is the port in bytes 4 and 5, high byte first.
 * Returns the length of the last component (0 and an empty text for another n). */
HANDSET_API int IpAddrToString_(const uint8_t* bytes, char* text, int n);
/* Dotted text of 4 address bytes (network order); 0.0.0.0 gives "". */
HANDSET_API void IpAddrToString(const uint8_t* bytes, char* text);
/* Dotted text of an address in host byte order. */
HANDSET_API void HostIpAddrToString(uint32_t address, char* text);
/* Parses n (1..5) dotted components into bytes (n, or 6 for n = 5: the port
 * high byte first).  1 parsed, 0 rejected (bytes then unchanged).  A component
 * above 255, or a port above 65535, is rejected.  "0" alone zeroes the bytes;
 * characters behind the last component are ignored. */
HANDSET_API int StringToIpAddr_(uint8_t* bytes, const char* text, int n);
HANDSET_API int StringToIpAddr(uint8_t* bytes, const char* text);
/* The same parse for a dotted address (no host names): 1 or 0. */
HANDSET_API int URL2Ip(const char* text, uint8_t* bytes);
/* Copies the 4 address bytes and the 2 port bytes of addressAndPort. */
HANDSET_API void getIpAndPort(const uint8_t* addressAndPort, uint8_t* address, uint8_t* port);

/* The TOS byte (0..255) of the next datagram waiting on socketd, left in
 * the queue; -1 when IP_RECVTOS cannot be enabled or no TOS came with the
 * datagram, -2 when no datagram could be peeked. */
HANDSET_API int getDSCPValue(int socketd);

/* Entries of older interfaces that do nothing. */
HANDSET_API int NU_Push(int16_t socketd);    /* 0 */
HANDSET_API int ipcheck(uint32_t address);   /* 0 */
HANDSET_API int tftpGet(void* request);      /* 0 */
HANDSET_API int tftpSetSource(void* source); /* 0 */
HANDSET_API int tftpCloseSource(int source); /* source */
HANDSET_API int NU_Dhcp_Release(int arg);    /* arg */

HANDSET_END_DECLS

#endif /* HANDSET_NETUTIL_H */
