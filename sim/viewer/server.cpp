#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "backlight.h"
#include "handset/cxx/unique_fd.h"
#include "http.h"
#include "keys.h"
#include "routes.h"
#include "screen.h"

// page.html, embedded at build time.
extern const char viewerPage[];
extern const size_t viewerPageSize;

namespace viewer {
namespace {

using handset::cxx::UniqueFd;

// After an answer, what the client still sends is read and dropped for this
// long, so closing does not reset the connection before the answer arrives.
constexpr int kDrainMs = 1000;

// What the kernel may hold of a page's events: a few frames.
constexpr int kStreamBuffer = 256 * 1024;

constexpr const char* kPageHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
    "script-src 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'\r\n";
constexpr const char* kNoStore = "Cache-Control: no-store\r\n";
constexpr const char* kNoScreen = "no screen yet: is the handset running?";

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The whole frame buffer, read afresh: each run of the handset makes a new one.
bool readFrame(const std::string& path, std::vector<uint8_t>& frame) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    frame.resize(hstools::kFramebufferBytes);
    size_t got = 0;
    while (got < frame.size()) {
        ssize_t n =
            pread(fd.get(), frame.data() + got, frame.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// One key record into the keypad pipe: 0, or the errno that says why not.
// Opened without blocking, so a handset without gui is an error, not a hang.
int pressKey(const std::string& path, int index, bool down) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISFIFO(st.st_mode)) return ENODEV;
    return hstools::writeKeyRecord(fd.get(), index, down);
}

std::string keyError(int err) {
    switch (err) {
        case ENOENT:
            return "the handset is not running (no keypad pipe)\n";
        case ENXIO:
            return "nobody reads the keypad: is gui running?\n";
        case EAGAIN:
            return "the keypad pipe is full: gui is not reading it\n";
        case ENODEV:
            return "the keypad is not a pipe\n";
        default:
            return std::string("cannot write the keypad: ") + strerror(err) + "\n";
    }
}

std::string textAnswer(int status, const std::string& text) {
    return webd::response(status, "text/plain; charset=utf-8", text);
}

enum class Phase {
    request,  // reading the request
    stream,   // sending events until the client leaves
    answer,   // sending the answer, then drain
    drain,    // written and shut for writing: dropping input until EOF or the deadline
};

struct Connection {
    UniqueFd fd;
    Phase phase = Phase::request;
    std::string in, out;
    int64_t deadlineMs = 0;      // request and drain phases
    int64_t waitingSinceMs = 0;  // stream: since when `out` has waited without progress
    bool readClosed = false;     // the client has shut its side: answer, then close
    bool dead = false;
};

}  // namespace

struct Server::Impl {
    Options options;
    UniqueFd listener;
    uint16_t port = 0;
    std::list<Connection> connections;
    int64_t nextPollMs = 0;
    // The screen as last read: its pixels, PNG and event ("no screen" until read).
    bool haveFrame = false;
    std::vector<uint8_t> frame;
    std::string png;
    std::string event = std::string("event: status\ndata: ") + kNoScreen + "\n\n";
    int backlight = -1;
    std::string lightEvent;  // while dimmed, and once lit again after that

    void queue(Connection& c, const std::string& text) {
        if (c.out.size() + text.size() > options.maxBacklog) {
            c.dead = true;
            return;
        }
        if (c.out.empty()) c.waitingSinceMs = nowMs();
        c.out += text;
    }

    void answer(Connection& c, std::string text) {
        c.out = std::move(text);
        c.in.clear();
        c.phase = Phase::answer;
    }

    // Reads the screen; on a change, every page watching gets it.
    void pollScreen() {
        std::vector<uint8_t> now;
        const bool ok = readFrame(options.framebuffer, now);
        const int level = readBacklight(options.backlight, backlight);
        const bool lightChanged = dimmed(level) != dimmed(backlight);
        if (ok == haveFrame && (!ok || now == frame) && level == backlight) return;
        haveFrame = ok;
        backlight = level;
        frame = ok ? std::move(now) : std::vector<uint8_t>();
        png = ok ? hstools::screenPng(lit(frame, level).data()) : std::string();
        if (lightChanged) {
            lightEvent = "event: backlight\ndata: " + backlightNote(level) + "\n\n";
            for (Connection& c : connections)
                if (c.phase == Phase::stream) queue(c, lightEvent);
        }
        if (!ok)
            event = std::string("event: status\ndata: ") + kNoScreen + "\n\n";
        else if (png.empty())
            event = "event: status\ndata: cannot encode the screen\n\n";
        else
            event = "event: screen\ndata: " + webd::encodeBase64(png) + "\n\n";
        for (Connection& c : connections)
            if (c.phase == Phase::stream) queue(c, event);
    }

    void serve(Connection& c, const webd::Request& request, const std::string& body) {
        const Decision d = decide(request, body, port);
        switch (d.route) {
            case Route::refuse:
                return answer(c, textAnswer(d.status, d.reason));
            case Route::page:
                return answer(
                    c, webd::response(200, "text/html; charset=utf-8",
                                      std::string(viewerPage, viewerPageSize), kPageHeaders));
            case Route::screen:
                pollScreen();
                if (!haveFrame || png.empty())
                    return answer(c, textAnswer(503, std::string(kNoScreen) + "\n"));
                return answer(c, webd::response(200, "image/png", png, kNoStore));
            case Route::events:
                if (streams() >= options.maxStreams)
                    return answer(c, textAnswer(503, "too many pages watching\n"));
                pollScreen();
                c.in.clear();
                c.waitingSinceMs = nowMs();
                // A bounded socket buffer (loopback's grows to megabytes), so
                // a page that takes nothing shows as a backlog here.
                setsockopt(c.fd.get(), SOL_SOCKET, SO_SNDBUF, &kStreamBuffer, sizeof kStreamBuffer);
                c.out = webd::responseHead(200, "text/event-stream", kNoStore) + "retry: 1000\n\n" +
                        lightEvent + event;
                c.phase = Phase::stream;
                return;
            case Route::key:
                if (int err = pressKey(options.keypad, d.keyIndex, d.down))
                    return answer(c, textAnswer(503, keyError(err)));
                return answer(c, webd::response(204, "text/plain", ""));
        }
    }

    // The request so far: answered once whole, or refused once too long.
    void parse(Connection& c) {
        const size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos || end > webd::kMaxHeaderBytes) {
            if (c.in.size() > webd::kMaxHeaderBytes)
                answer(c, textAnswer(431, "request head too long\n"));
            return;
        }
        auto request = webd::parseHead(c.in.substr(0, end));
        if (!request) return answer(c, textAnswer(400, "not an HTTP request\n"));
        std::string body;
        if (request->method == "POST") {
            if (!request->hasLength) return answer(c, textAnswer(411, "no Content-Length\n"));
            if (request->contentLength > kMaxKeyBody)
                return answer(c, textAnswer(413, "body too long\n"));
            if (c.in.size() - end - 4 < request->contentLength) return;  // more to come
            body = c.in.substr(end + 4, request->contentLength);
        }
        serve(c, *request, body);
    }

    void readFrom(Connection& c) {
        char buf[4096];
        const ssize_t n = recv(c.fd.get(), buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n == 0 && c.phase == Phase::answer) {
            c.readClosed = true;  // the answer still goes out
            return;
        }
        if (n <= 0) {
            c.dead = true;  // gone, or (drain) done
            return;
        }
        // Bounded: parse() answers before the head passes kMaxHeaderBytes
        // plus one read, and input after the request is dropped.
        if (c.phase != Phase::request) return;
        c.in.append(buf, static_cast<size_t>(n));
        parse(c);
    }

    void writeTo(Connection& c) {
        while (!c.out.empty()) {
            const ssize_t n = send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                c.dead = true;
                return;
            }
            c.out.erase(0, static_cast<size_t>(n));
            c.waitingSinceMs = nowMs();
        }
        if (c.phase == Phase::answer && c.readClosed) {
            c.dead = true;
        } else if (c.phase == Phase::answer) {
            shutdown(c.fd.get(), SHUT_WR);
            c.phase = Phase::drain;
            c.deadlineMs = nowMs() + kDrainMs;
        }
    }

    void acceptAll() {
        for (;;) {
            UniqueFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0) return;
            // Pages watching have their own count: idle ones must not
            // leave no room for a request.
            if (connections.size() - streams() >= options.maxConnections) {
                const std::string busy = textAnswer(503, "too many connections\n");
                (void)!send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                // What the client sent already is read, so closing ends the
                // connection in order instead of resetting it.
                char drop[4096];
                (void)!recv(fd.get(), drop, sizeof drop, MSG_DONTWAIT);
                continue;
            }
            Connection& c = connections.emplace_back();
            c.fd = std::move(fd);
            c.deadlineMs = nowMs() + options.requestMs;
        }
    }

    size_t streams() const {
        return static_cast<size_t>(
            std::count_if(connections.begin(), connections.end(),
                          [](const Connection& c) { return c.phase == Phase::stream; }));
    }

    void run(int stopFd) {
        std::vector<pollfd> fds;
        std::vector<Connection*> polled;
        for (;;) {
            connections.remove_if([](const Connection& c) { return c.dead; });
            const int64_t now = nowMs();
            int64_t wakeMs = -1;
            const auto wakeBy = [&](int64_t at) {
                wakeMs = wakeMs < 0 ? at : std::min(wakeMs, at);
            };
            if (streams() > 0) wakeBy(nextPollMs);
            fds.assign({{stopFd, POLLIN, 0}, {listener.get(), POLLIN, 0}});
            polled.clear();
            for (Connection& c : connections) {
                if (c.phase == Phase::request || c.phase == Phase::drain) wakeBy(c.deadlineMs);
                const short events = (c.readClosed ? 0 : POLLIN) | (c.out.empty() ? 0 : POLLOUT);
                fds.push_back({c.fd.get(), events, 0});
                polled.push_back(&c);
            }
            const int timeout =
                wakeMs < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, wakeMs - now));
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            for (size_t i = 0; i < polled.size(); ++i)
                if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(*polled[i]);
            if (fds[1].revents & POLLIN) acceptAll();
            const int64_t after = nowMs();
            if (streams() > 0 && after >= nextPollMs) {
                pollScreen();
                nextPollMs = after + options.pollMs;
            }
            // Whatever is waiting goes out as far as each socket takes it now.
            for (Connection& c : connections) {
                if (!c.dead && !c.out.empty()) writeTo(c);
                if ((c.phase == Phase::request || c.phase == Phase::drain) && after >= c.deadlineMs)
                    c.dead = true;
                // A page whose socket has taken nothing for a while is gone
                // or not reading: dropped (a live browser reconnects).
                if (c.phase == Phase::stream && !c.out.empty() &&
                    after - c.waitingSinceMs >= options.stallMs)
                    c.dead = true;
            }
        }
    }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

Server::~Server() = default;

bool Server::listen() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(impl_->options.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this host
    socklen_t len = sizeof addr;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 64) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    impl_->port = ntohs(addr.sin_port);
    impl_->listener = std::move(fd);
    return true;
}

uint16_t Server::port() const {
    return impl_->port;
}

void Server::run(int stopFd) {
    impl_->run(stopFd);
}

}  // namespace viewer
