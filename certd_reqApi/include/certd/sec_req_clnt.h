// The certd request client: one request slot per process, sent as a Unix
// datagram to /tmp/secSrvrSock from /tmp/secClnt_<name>, one reply awaited.
#pragma once

#include <cstdint>

#include "certd/sec_err.h"
#include "certd/sec_log.h"
#include "certd/sec_records.h"

inline constexpr int kSecMaxTimeout = 120;

// The process's one request slot; held from secReq_acquireSlot to freeSecReq.
struct SecReqSlot {
    int32_t busy;
    int32_t reqId;
    int32_t reqType;
    SecReq req;
    int32_t reqCap;
    int32_t reqLen;
    SecRep rep;
    int32_t repCap;
    int32_t repLen;
    int32_t timeout;
};

// A caller's deadline on secClock() (milliseconds): until it is cleared (0),
// every wait of this thread's requests ends by then at the latest, and a
// request that runs out fails as a time-out.  Callers that must not block
// long (the gui's main loop) share one budget among a page's requests.
void secReq_setDeadline(int64_t deadlineMs);
int64_t secReq_deadline();

// 0 when the client socket is (or already was) open, 1 on failure.
int secReq_initClient();
void secReq_closeClient();
// The slot, or nullptr when it stays busy for 20 seconds.
SecReqSlot* secReq_acquireSlot();
void freeSecReq(SecReqSlot* slot);
// 0 when sent; 1 when not (the slot's reply then holds the local failure).
int sendSecReq(SecReqSlot* slot, int type, int seconds);
// The reply's status (0 success), or 1 for a local failure.
int recvSecRep(SecReqSlot* slot);
