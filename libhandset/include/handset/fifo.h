/* Fifo records: the one record every named-pipe channel of the handset
 * carries, and the operations that create, write and read those pipes. */
#ifndef HANDSET_FIFO_H
#define HANDSET_FIFO_H

#include <sys/time.h>

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* The record on the pipe, in host byte order: id, the number of 32-bit
 * payload words, the words.  A record is written as 8 + 4 * nwords bytes.
 * A received record is one heap block of 8 + 4 * nwords + 1 zeroed bytes
 * (the extra byte terminates a text payload that fills its words), owned by
 * the receiver and released with evqMsgFree. */
typedef struct EvqMsg {
    int32_t id;     /* record id: the channel's message code (event class on the hub) */
    int32_t nwords; /* number of payload words that follow */
    int32_t data[]; /* payload words; texts are carried in whole words */
} EvqMsg;

/* Results: 0 success; -1 bad argument or open/close/select failure; -2 short
 * or refused write; -5 received header with a bad word count; -6 read error,
 * or time-out in a mode other than 0 and 1; -8 time-out in mode 0.
 * Reader modes: 1 waits until a whole record has come; any other polls. */

/* Creates the pipe at path (replacing whatever is there) with mode 0666 and
 * opens it read-write and non-blocking.  The second argument is ignored.
 * Result: the descriptor, or -1. */
HANDSET_API int fifoCreate(const char* path, int ignored);

/* Opens the pipe at path read-write and non-blocking (never creating it),
 * sends one record, closes it.  A refused write is tried three times in all,
 * 2.5 ms apart.  Result: 0, -1 or -2. */
HANDSET_API int fifoNameSend(const char* path, int id, int nwords, const void* words);

/* Sends one record {id, nwords, words} under a whole-file write lock.
 * Result: 0, -1 (bad word count) or -2 (short or refused write). */
HANDSET_API int fifoSend(int fd, int id, int nwords, const void* words);

/* fifoTimedRead with a zero time-out. */
HANDSET_API int fifoRead(int fd, EvqMsg** msg, int mode);

/* Receives one record into *msg (null on any failure).  Mode 1 waits without
 * time-out; any other mode waits at most timeout (null = zero) for each
 * step.  Result: 0, -1, -5, -6 or -8. */
HANDSET_API int fifoTimedRead(int fd, EvqMsg** msg, int mode, const struct timeval* timeout);

/* Frees a received record; null is ignored. */
HANDSET_API void evqMsgFree(EvqMsg* msg);

/* close(fd) and unlink(path), with their results. */
HANDSET_API int fifoClose(int fd);
HANDSET_API int fifoDelete(const char* path);

HANDSET_END_DECLS

#endif /* HANDSET_FIFO_H */
