// The sandbox's /dev/log collector: receives what the handset's programs send
// to syslog and writes one line per message to /var/log/messages, optionally
// echoing it to standard error.  Stands in for the handset's syslogd.
//
//   logd [--socket PATH] [--out FILE] [--echo]
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handset/cxx/io.h"
#include "handset/cxx/replace_file.h"
#include "handset/cxx/unique_fd.h"
#include "logline.h"
#include "sim/stop_signals.h"

namespace {

using handset::cxx::UniqueFd;
using handset::cxx::writeFull;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "logd: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = "/dev/log";
    std::string outPath = "/var/log/messages";
    bool echo = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            outPath = argv[++i];
        } else if (a == "--echo") {
            echo = true;
        } else {
            std::fprintf(stderr, "usage: logd [--socket PATH] [--out FILE] [--echo]\n");
            return 2;
        }
    }

    UniqueFd sig = sim::stopSignalFd(true);
    if (sig.get() < 0) die("signalfd");

    UniqueFd out(open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (out.get() < 0) die(outPath.c_str());

    UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) die("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        die(socketPath.c_str());
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    unlink(socketPath.c_str());
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) die("bind");
    chmod(socketPath.c_str(), 0666);
    // ipmand finds the syslog daemon through this file to send it SIGHUP,
    // and believes it only as root's file nobody else may change, whatever
    // the umask.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (handset::cxx::replaceFile("/var/run/syslogd.pid", ".new", pid.data(), pid.size(), 0644) !=
        0)
        std::fprintf(stderr, "logd: /var/run/syslogd.pid: %s\n", std::strerror(errno));
    int big = 1 << 20;
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

    char buf[65536];
    auto drain = [&](int flags) {
        for (;;) {
            ssize_t n = recv(sock.get(), buf, sizeof buf, flags);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::string line = logd::formatLine(std::string_view(buf, static_cast<size_t>(n)));
            line += '\n';
            writeFull(out.get(), line.data(), line.size());
            if (echo) writeFull(STDERR_FILENO, line.data(), line.size());
            if (flags == 0) return;
        }
    };

    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {sig.get(), POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        if (fds[0].revents & POLLIN) drain(0);
        if (fds[1].revents & POLLIN) {
            if (sim::takeSignal(sig.get()) == SIGHUP) {
                static constexpr char kHup[] = "6 logd: SIGHUP received\n";
                writeFull(out.get(), kHup, sizeof kHup - 1);
                continue;
            }
            drain(MSG_DONTWAIT);  // keep what was sent before we were told to stop
            unlink(socketPath.c_str());
            return 0;
        }
    }
}
