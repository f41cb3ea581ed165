// The listener for the remote-login services of "ipmand.conf".  No path of
// the daemon starts it; it exists because the keywords do.
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <array>

#include "ipmand_conf.h"

std::atomic<bool> ipmandListenerRunning{false};

namespace {

constexpr int kBacklog = 5;

// A TCP socket on any local address and a port the system chooses, or -1.
int listenSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, kBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void serveConnection(const char* program, int connection) {
    const pid_t pid = fork();
    if (pid != 0) {
        // The parent (also when the fork failed) keeps no copy.
        close(connection);
        return;
    }
    dup2(connection, 0);
    dup2(connection, 1);
    dup2(connection, 2);
    for (int fd = 3; fd <= 15; ++fd) close(fd);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(8);
}

void* ipmandListen(void*) {
    ipmandListenerRunning = true;
    struct Service {
        bool enabled;
        const char* program;
        int fd;
    };
    // Telnet first, then ssh.
    std::array<Service, 2> services = {{
        {ipmandConf.telnetEnabled, ipmandConf.telnetPath, -1},
        {ipmandConf.sshEnabled, ipmandConf.sshPath, -1},
    }};
    int maxFd = -1;
    for (auto& s : services) {
        if (!s.enabled) continue;
        s.fd = listenSocket();
        if (s.fd > maxFd) maxFd = s.fd;
    }
    if (maxFd < 0) {
        ipmandListenerRunning = false;
        return nullptr;
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        for (const auto& s : services)
            if (s.fd >= 0) FD_SET(s.fd, &readable);
        if (select(maxFd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            syslog(LOG_WARNING, "ipmandListen() select error : %m \n");
            continue;
        }
        for (const auto& s : services) {
            if (s.fd < 0 || !FD_ISSET(s.fd, &readable)) continue;
            const int connection = accept(s.fd, nullptr, nullptr);
            if (connection < 0) continue;  // nothing is started for it
            serveConnection(s.program, connection);
        }
    }
}
