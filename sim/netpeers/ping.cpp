// /sbin/ping as ipmand starts it: "ping TARGET -b REQUESTER".  Runs Debian's
// ping once and answers the requester through ipmand with PING_RSP: status 0
// when the target answered, else ping's exit status.
#include <sys/msg.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qipc/qipc.h"

int main(int argc, char** argv) {
    openlog("ping", 0, LOG_DAEMON);
    if (argc != 4 || std::strcmp(argv[2], "-b") != 0) {
        syslog(LOG_ERR, "usage: ping TARGET -b REQUESTER");
        return 2;
    }
    const long requester = std::strtol(argv[3], nullptr, 10);
    const pid_t child = fork();
    if (child == 0) {
        // "--" ends the options: the target is never read as one.
        execl("/usr/bin/ping", "ping", "-c", "1", "-W", "2", "--", argv[1], nullptr);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) status = 1 << 8;
    const int32_t result = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    syslog(LOG_INFO, "%s: status %d for %ld", argv[1], result, requester);
    if (requester <= 0) return 0;
    int queue = -1;
    if (openIPCID("ping", IPMAND_MESSAGE_QUE, &queue) != 0) return 1;
    IpmandCmdMsg reply{};
    reply.mtype = requester;
    reply.type = IPMAND_CMD_PING_RSP;
    std::memcpy(reply.data, &result, sizeof result);
    return msgsnd(queue, &reply, IPMAND_CMD_TEXT_LEN, 0) == 0 ? 0 : 1;
}
