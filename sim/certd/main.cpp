// certd stand-in: answers the request client's datagrams on /tmp/secSrvrSock
// from a scenario (see scenario.h), and appends every request it receives to
// a record file, one line each: "<type name> <length> <hex bytes>".
//
//   certd [-s SCENARIO] [-r RECORD]
//     defaults /var/tmp/certd.scenario and /var/tmp/certd.requests
//
// The scenario is read again whenever the file changes.  Ends cleanly on
// SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "answer.h"
#include "certd/sec_err.h"
#include "handset/cxx/replace_file.h"
#include "handset/cxx/unique_fd.h"
#include "sim/stop_signals.h"

namespace {

using handset::cxx::UniqueFd;

struct Scenario {
    std::string path;
    struct stat seen {};
    bool loaded = false;
    certdsim::Model model;

    void refresh() {
        struct stat st {};
        const bool exists = stat(path.c_str(), &st) == 0;
        if (loaded && exists == (seen.st_ino != 0) && st.st_ino == seen.st_ino &&
            st.st_size == seen.st_size && st.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
            st.st_mtim.tv_nsec == seen.st_mtim.tv_nsec)
            return;
        seen = exists ? st : (struct stat){};
        loaded = true;
        std::string text;
        if (exists) {
            std::ifstream in(path);
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        std::string error;
        model = certdsim::parseScenario(text, &error);
        if (!error.empty()) syslog(LOG_ERR, "scenario %s: %s", path.c_str(), error.c_str());
    }
};

void record(const std::string& path, const uint8_t* req, int n) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s %d ", n > 0 ? secTypeName(req[0]) : "UNKNOWN", n);
    for (int i = 0; i < n; ++i) std::fprintf(f, "%02x", req[i]);
    std::fputc('\n', f);
    std::fclose(f);
}

// ipmand finds the security daemon through its pid file to send it SIGHUP,
// and believes it only as root's file in root's folder, neither open to
// others' writes, whatever the umask.  In /var/tmp, anybody's, only a folder
// of root's (or this user's) at the name is written in, never one reached
// through a link, and its mode is left for ipmand to judge; one made here
// takes its mode through its descriptor.  Nobody else can move such a folder
// from the sticky /var/tmp.
bool writePidFile() {
    constexpr const char* kDir = "/var/tmp/sec";
    const bool made = mkdir(kDir, 0755) == 0;
    if (!made && errno != EEXIST) return false;
    const UniqueFd dir(open(kDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    if (made && fchmod(dir.get(), 0755) != 0) return false;
    const std::string pid = std::to_string(getpid()) + "\n";
    return handset::cxx::replaceFile("/var/tmp/sec/certd.pid", ".new", pid.data(), pid.size(),
                                     0644) == 0;
}

// Sleeps `ms`, returning false early when a stop signal arrives.
bool pause(int stopFd, int ms) {
    pollfd p{stopFd, POLLIN, 0};
    return ms <= 0 || poll(&p, 1, ms) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    openlog("certd", 0, LOG_DAEMON);
    Scenario scenario;
    scenario.path = "/var/tmp/certd.scenario";
    std::string recordPath = "/var/tmp/certd.requests";
    for (int opt; (opt = getopt(argc, argv, "s:r:")) != -1;) {
        if (opt == 's')
            scenario.path = optarg;
        else if (opt == 'r')
            recordPath = optarg;
        else {
            std::fprintf(stderr, "usage: certd [-s SCENARIO] [-r RECORD]\n");
            return 2;
        }
    }

    UniqueFd stop = sim::stopSignalFd(true);
    UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (stop.get() < 0 || sock.get() < 0) {
        syslog(LOG_ERR, "can't set up: %s", std::strerror(errno));
        return 1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", certd::kServerSockPath);
    unlink(certd::kServerSockPath);
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        syslog(LOG_ERR, "can't bind %s: %s", certd::kServerSockPath, std::strerror(errno));
        return 1;
    }
    if (!writePidFile()) syslog(LOG_ERR, "can't write /var/tmp/sec/certd.pid: %m");
    syslog(LOG_INFO, "serving %s", certd::kServerSockPath);

    for (;;) {
        pollfd fds[2] = {{stop.get(), POLLIN, 0}, {sock.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            if (sim::takeSignal(stop.get()) != SIGHUP) break;
            syslog(LOG_INFO, "SIGHUP received");
            continue;
        }
        if (!(fds[1].revents & POLLIN)) continue;
        uint8_t req[certd::kMaxDatagram];
        sockaddr_un from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(sock.get(), req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;
        record(recordPath, req, static_cast<int>(n));
        scenario.refresh();
        const certdsim::Answer a = certdsim::answer(scenario.model, req, static_cast<int>(n));
        syslog(LOG_DEBUG, "%s request, %zd b, %zu replies", n > 0 ? secTypeName(req[0]) : "empty",
               n, a.datagrams.size());
        if (!pause(stop.get(), a.delayMs)) break;
        if (fromLen <= sizeof(sa_family_t)) continue;  // unbound sender: nowhere to answer
        for (const auto& d : a.datagrams)
            if (sendto(sock.get(), d.data(), d.size(), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), fromLen) < 0)
                syslog(LOG_WARNING, "can't answer %s: %s", from.sun_path, std::strerror(errno));
    }
    unlink(certd::kServerSockPath);
    syslog(LOG_INFO, "stopped");
    return 0;
}
