// The DHCP commands to ipmand.
#include "apps/settings/network_helpers.h"

#include <sys/msg.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "qipc/qipc.h"

namespace settings {

namespace {

// A zeroed message of the command from this process; false when ipmand's
// queue cannot be opened (openIPCID logs it).
bool sendCommand(const char* caller, int command, bool pidInWord2, int& result) {
    int id = -1;
    if (openIPCID(caller, IPMAND_MESSAGE_QUE, &id) != 0) return false;
    IpmandCmdMsg msg{};
    msg.mtype = getpid();
    msg.type = command;
    if (pidInWord2) {
        const int32_t pid = getpid();
        std::memcpy(msg.data, &pid, sizeof pid);
    }
    result = msgsnd(id, &msg, IPMAND_CMD_TEXT_LEN, 0);
    return true;
}

}  // namespace

void pDhcpCmd() {
    int result = 0;
    if (sendCommand("cleardhcpinfo:", IPMAND_CMD_DHCP_CLEAR, true, result) && result != 0)
        syslog(LOG_ERR, "msgsnd(IPMAND_CMD_DHCP_CLEAR):failed Reason:%m");
}

void acquierIp() {
    int result = 0;
    if (!sendCommand("acquierIp", IPMAND_CMD_DHCP_SET, false, result)) return;
    if (result != 0)
        syslog(LOG_ERR, "msgsnd(IPMAND_CMD_DHCP_SET):failed Reason:%m");
    else
        syslog(LOG_DEBUG, "msgsnd(IPMAND_CMD_DHCP_SET)=>%d: success", result);
}

}  // namespace settings
