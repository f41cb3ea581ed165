// What the network page asks of other processes: the DHCP release and
// acquire commands to ipmand, and whether certd lists a TFTP server.
#pragma once

namespace settings {

// IPMAND_CMD_DHCP_CLEAR (release) and IPMAND_CMD_DHCP_SET (acquire) on
// ipmand's queue; a queue that cannot be reached is logged.
void pDhcpCmd();
void acquierIp();
// 1 when certd lists the address as a TFTP server (secure or not), else 0,
// also when certd does not answer (security_pages.cpp).
int isServerInCTL(const char* address);

}  // namespace settings
