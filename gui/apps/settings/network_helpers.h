// What the network page asks of other processes: the DHCP release and
// acquire commands to ipmand, and whether certd lists a TFTP server.
#pragma once

#include <cstddef>

namespace settings {

// IPMAND_CMD_DHCP_CLEAR (release) and IPMAND_CMD_DHCP_SET (acquire) on
// ipmand's queue, never waiting for room; a queue that cannot be reached or
// is full is logged.
void pDhcpCmd();
void acquierIp();
// The release message's memory comes from calloc; a test makes it fail
// (null puts calloc back).
using CommandAlloc = void* (*)(size_t count, size_t size);
void setCommandAllocForTest(CommandAlloc alloc);
// 1 when certd lists the address as a TFTP server (secure or not), else 0,
// also when certd does not answer (security_pages.cpp).
int isServerInCTL(const char* address);

}  // namespace settings
