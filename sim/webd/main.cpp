// webd: the web server's push relay, standing in for the handset's web server.
// It takes pushes over HTTP on loopback, hands each one to gui through the
// library's relay (GUI_Handle_HTTP_Post) and answers with what gui answered.
//
//   webd [port]          (default 80; ./run-handset starts it)
//
// One connection at a time, as the relay handles one push at a time.  Writes
// /var/run/webd.pid once it listens; ends on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "http.h"
#include "libhandset.h"
#include "sim/stop_signals.h"

namespace {

using handset::cxx::UniqueFd;

constexpr const char* kPidFile = "/var/run/webd.pid";

void sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads the head (up to the blank line) and whatever of the body came with it.
bool readHead(int fd, std::string& head, std::string& rest) {
    std::string data;
    char buf[4096];
    for (;;) {
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = data.substr(0, end);
            rest = data.substr(end + 4);
            return true;
        }
        if (data.size() > webd::kMaxHeaderBytes) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
}

void serve(int fd) {
    timeval limit{5, 0};  // a stalled client must not hold up the next push
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head, body;
    if (!readHead(fd, head, body)) return;
    auto req = webd::parseHead(head);
    if (!req) return sendAll(fd, webd::response(400, "text/plain", "bad request\n"));
    if (req->method != "POST")
        return sendAll(fd, webd::response(405, "text/plain", "pushes are POSTed\n"));
    if (!req->hasLength) return sendAll(fd, webd::response(411, "text/plain", "no length\n"));
    if (req->contentLength > webd::kMaxBodyBytes)
        return sendAll(fd, webd::response(413, "text/plain", "too large\n"));
    char buf[4096];
    while (body.size() < req->contentLength) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        body.append(buf, static_cast<size_t>(n));
    }
    body.resize(req->contentLength);

    std::vector<char> answer(GUI_HTTP_RESPONSE_SIZE, 0);
    const int result =
        GUI_Handle_HTTP_Post(body.c_str(), req->user.c_str(), req->password.c_str(), answer.data());
    syslog(LOG_INFO, "push %s: result %d", req->path.c_str(), result);
    const int status = webd::statusOfResult(result);
    if (result != 0) {
        std::string extra = result == 5 ? "WWW-Authenticate: Basic realm=\"handset\"\r\n" : "";
        return sendAll(fd, webd::response(status, "text/plain",
                                          "result " + std::to_string(result) + "\n", extra));
    }
    if (body == "Screenshot")
        return sendAll(
            fd, webd::response(status, "image/bmp", std::string(answer.data(), answer.size())));
    sendAll(fd, webd::response(status, "text/xml", std::string(answer.data())));
}

}  // namespace

int main(int argc, char** argv) {
    openlog("webd", 0, LOG_DAEMON);
    const int port = argc > 1 ? atoi(argv[1]) : 80;
    if (port <= 0 || port > 65535) {
        fprintf(stderr, "usage: webd [port]\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);  // sent on log-level and password changes: only noted
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    UniqueFd sigs(signalfd(-1, &stop, SFD_CLOEXEC));

    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener.get() < 0 ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(listener.get(), 16) < 0) {
        syslog(LOG_ERR, "cannot listen on port %d: %m", port);
        return 1;
    }
    if (FILE* f = fopen(kPidFile, "w")) {
        fprintf(f, "%d\n", getpid());
        fclose(f);
    }
    syslog(LOG_INFO, "relaying pushes on 127.0.0.1:%d", port);
    for (;;) {
        pollfd p[2] = {{listener.get(), POLLIN, 0}, {sigs.get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) {
            if (sim::takeSignal(sigs.get()) == SIGHUP) {
                syslog(LOG_INFO, "SIGHUP received");
                continue;
            }
            break;
        }
        if (p[0].revents & POLLIN) {
            UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn.get() >= 0) serve(conn.get());
        }
    }
    unlink(kPidFile);
    syslog(LOG_INFO, "stopped");
    return 0;
}
