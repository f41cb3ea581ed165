// Internals of the request client shared by its modules and its tests.
#pragma once

#include <cstdint>

#include "certd/sec_req_clnt.h"

namespace certd::detail {

uint32_t makeRequestId(uint32_t pid, uint32_t seq);
// The sequence number the next request takes is the one after `seq`.
void setSequence(uint32_t seq);

// Puts a local failure into the slot's reply header and the last error; returns 1.
int failReply(SecReqSlot* slot, int32_t code, int32_t subCode, const char* desc);
// recvSecRep, telling whether a reply from certd came (as opposed to a local failure).
int recvReply(SecReqSlot* slot, bool& replied);

// The minimum reply length of a type's payload (84 for header-only replies).
int minReplyLength(int type);
// Terminates every text field of an accepted reply within its field.
void terminateReplyTexts(uint8_t* rep, int length);

void dumpRequest(const uint8_t* req, int length);
void dumpReply(const uint8_t* rep, int length);

int32_t read32(const uint8_t* buf, int offset);
void write32(uint8_t* buf, int offset, int32_t value);

}  // namespace certd::detail
