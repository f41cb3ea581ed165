// Parts of the tool with no path that uses them: the status reply to a
// requester and the TOS configuration line.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/msg.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qipc/qipc.h"
#include "tftp.h"

namespace tftp {

long tftpRequesterPid = 0;

int tftpStatusResponse(long requester, int status) {
    int queue = -1;
    if (const int err = openIPCID("tftpStatusResponse", IPMAND_MESSAGE_QUE, &queue); err != 0)
        return err;
    IpmandCmdMsg reply{};
    reply.mtype = requester;
    reply.type = IPMAND_CMD_TFTPRSP;
    const int32_t word = status;
    std::memcpy(reply.data, &word, sizeof word);
    return msgsnd(queue, &reply, IPMAND_CMD_TEXT_LEN, 0) == 0 ? 0 : errno;
}

bool tftpTosConfigLine(char** fields, int socket) {
    if (!fields || !fields[0] || std::strcmp(fields[0], "tos") != 0 || !fields[1]) return false;
    char* end = nullptr;
    const long value = std::strtol(fields[1], &end, 10);
    if (end == fields[1] || *end != '\0' || value < 0 || value > 255) return false;
    const int tos = static_cast<int>(value);
    return setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
}

}  // namespace tftp
