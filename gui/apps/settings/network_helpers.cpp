// The DHCP commands to ipmand.
#include "apps/settings/network_helpers.h"

#include <sys/msg.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "qipc/qipc.h"

namespace settings {

namespace {

CommandAlloc commandAlloc = std::calloc;

// Queues the message on ipmand's queue without waiting: a full queue must
// not hold the GUI main loop up until the watchdog ends gui.  False when the
// queue cannot be opened (openIPCID logs it); else the result of msgsnd.
bool send(const char* caller, IpmandCmdMsg& msg, int& result) {
    int id = -1;
    if (openIPCID(caller, IPMAND_MESSAGE_QUE, &id) != 0) return false;
    result = msgsnd(id, &msg, IPMAND_CMD_TEXT_LEN, IPC_NOWAIT);
    return true;
}

}  // namespace

void setCommandAllocForTest(CommandAlloc alloc) {
    commandAlloc = alloc != nullptr ? alloc : std::calloc;
}

void pDhcpCmd() {
    const std::unique_ptr<IpmandCmdMsg, decltype(&std::free)> msg(
        static_cast<IpmandCmdMsg*>(commandAlloc(1, sizeof(IpmandCmdMsg))), std::free);
    if (!msg) {
        syslog(LOG_ERR, "pDhcpCmd: malloc failed: %m");
        return;
    }
    msg->mtype = getpid();
    msg->type = IPMAND_CMD_DHCP_CLEAR;
    const int32_t pid = getpid();
    std::memcpy(msg->data, &pid, sizeof pid);
    int result = 0;
    if (send("cleardhcpinfo:", *msg, result) && result != 0)
        syslog(LOG_ERR, "msgsnd(IPMAND_CMD_DHCP_CLEAR):failed Reason:%m");
}

void acquierIp() {
    IpmandCmdMsg msg{};
    msg.mtype = getpid();
    msg.type = IPMAND_CMD_DHCP_SET;
    int result = 0;
    if (!send("acquierIp", msg, result)) return;
    if (result != 0)
        syslog(LOG_ERR, "msgsnd(IPMAND_CMD_DHCP_SET):failed Reason:%m");
    else
        syslog(LOG_DEBUG, "msgsnd(IPMAND_CMD_DHCP_SET)=>%d: success", result);
}

}  // namespace settings
