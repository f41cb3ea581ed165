// The live view: which requests it takes, and its server over real sockets
// with the sandbox's own frame buffer and keypad pipe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backlight.h"
#include "handset/cxx/unique_fd.h"
#include "keypad/input_event.h"
#include "keys.h"
#include "routes.h"
#include "screen.h"
#include "server.h"
#include "testkit.h"

namespace {

using handset::cxx::UniqueFd;

// The handset's own is /dev/fb0; the tests replace a copy whole, so the
// viewer never reads a frame half written.
constexpr const char* kFramebuffer = "/tmp/fb0";
constexpr const char* kKeypad = "/dev/input/event1";

TEST(ViewerRoutes, OnlyTheTableOnlyFromItsOwnPage) {
    constexpr uint16_t kPort = 8176;
    const std::string own = "127.0.0.1:8176", page = "http://127.0.0.1:8176";
    const struct {
        const char *method, *path;
        std::string host, origin;
        const char* body;
        viewer::Route route;
        int status;  // for refusals
    } cases[] = {
        {"GET", "/", own, "", "", viewer::Route::page, 0},
        {"GET", "/?reload=2", "LocalHost:8176", "", "", viewer::Route::page, 0},
        {"GET", "/screen.png", own, "", "", viewer::Route::screen, 0},
        {"GET", "/events", own, "http://evil.test", "", viewer::Route::events, 0},
        // No file is named by a request.
        {"GET", "/../../etc/passwd", own, "", "", viewer::Route::refuse, 404},
        {"GET", "/page.html", own, "", "", viewer::Route::refuse, 404},
        {"GET", "//dev/fb0", own, "", "", viewer::Route::refuse, 404},
        {"POST", "/", own, page, "", viewer::Route::refuse, 405},
        {"GET", "/key", own, "", "", viewer::Route::refuse, 405},
        // Another name for this address (DNS rebinding), or another port.
        {"GET", "/", "evil.test:8176", "", "", viewer::Route::refuse, 403},
        {"GET", "/", "127.0.0.1.evil.test:8176", "", "", viewer::Route::refuse, 403},
        {"GET", "/", "127.0.0.1:80", "", "", viewer::Route::refuse, 403},
        {"GET", "/", "", "", "", viewer::Route::refuse, 403},
        // Keys only from the page's own origin.
        {"POST", "/key", own, "", "5 down", viewer::Route::refuse, 403},
        {"POST", "/key", own, "http://evil.test", "5 down", viewer::Route::refuse, 403},
        {"POST", "/key", own, "null", "5 down", viewer::Route::refuse, 403},
        {"POST", "/key", own, "http://localhost:8176", "5 down", viewer::Route::refuse, 403},
        {"POST", "/key", "evil.test:8176", "http://evil.test:8176", "5 down", viewer::Route::refuse,
         403},
        // Only names of the table, only down or up.
        {"POST", "/key", own, page, "QUIT down", viewer::Route::refuse, 400},
        {"POST", "/key", own, page, "5 pressed", viewer::Route::refuse, 400},
        {"POST", "/key", own, page, "5", viewer::Route::refuse, 400},
        {"POST", "/key", own, page, "5 down ", viewer::Route::refuse, 400},
        {"POST", "/key", own, page, "5 down", viewer::Route::key, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " host " + c.host + " origin " +
                     c.origin + " body " + c.body);
        webd::Request r;
        r.method = c.method;
        r.path = c.path;
        r.host = c.host;
        r.origin = c.origin;
        const viewer::Decision d = viewer::decide(r, c.body, kPort);
        EXPECT_EQ(d.route, c.route);
        EXPECT_EQ(d.status, c.status);
    }

    const struct {
        const char* body;
        int index;
        bool down;
    } keys[] = {{"5 down", 5, true},
                {"execute up", 17, false},
                {"STAR down", 11, true},
                {"HEADHOOK up", hstools::kHookSwitch, false}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.body);
        webd::Request r;
        r.method = "POST";
        r.path = "/key";
        r.host = own;
        r.origin = page;
        const viewer::Decision d = viewer::decide(r, k.body, kPort);
        ASSERT_EQ(d.route, viewer::Route::key);
        EXPECT_EQ(d.keyIndex, k.index);
        EXPECT_EQ(d.down, k.down);
    }
}

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> fb(hstools::kFramebufferBytes);
    for (size_t i = 0; i < fb.size(); ++i) fb[i] = static_cast<uint8_t>(i * 7 + seed);
    return fb;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path + ".new", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// The viewer on a thread, on a free port of the sandbox's loopback.
class Viewer : public ::testing::Test {
  protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void start(const std::string& framebuffer = kFramebuffer, size_t maxConnections = 32,
               size_t maxBacklog = 1 << 20, int stallMs = 5000) {
        viewer::Options o;
        o.framebuffer = framebuffer;
        o.keypad = kKeypad;
        o.pollMs = 20;
        o.requestMs = 300;
        o.maxConnections = maxConnections;
        o.maxBacklog = maxBacklog;
        o.stallMs = stallMs;
        server_ = std::make_unique<viewer::Server>(o);
        ASSERT_TRUE(server_->listen());
        ASSERT_EQ(pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { server_->run(stop_[0]); });
    }
    void TearDown() override {
        if (thread_.joinable()) {
            EXPECT_EQ(write(stop_[1], "x", 1), 1);
            thread_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
    }

    UniqueFd connectTo(int receiveBuffer = 0) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer)
            setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server_->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        timeval limit{5, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }
    static void sendText(int fd, const std::string& text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // Everything until the server closes (or 5 s pass: then closed is false).
    static std::string readAll(int fd, bool* closed = nullptr) {
        std::string text;
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<size_t>(n));
        if (closed) *closed = n == 0;
        return text;
    }
    // The kernel's TCP state (hex, as /proc/net/tcp shows it: 01 established)
    // of the server's end of our connection `fd`, or "" when it has none.
    std::string serverSideState(int fd) const {
        sockaddr_in me{};
        socklen_t size = sizeof me;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &size) != 0) return "";
        char local[16], remote[16];
        std::snprintf(local, sizeof local, ":%04X", server_->port());
        std::snprintf(remote, sizeof remote, ":%04X", ntohs(me.sin_port));
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);  // the heading
        for (std::string slot, from, to, state; in >> slot >> from >> to >> state;) {
            std::getline(in, line);
            if (from.ends_with(local) && to.ends_with(remote)) return state;
        }
        return "";
    }
    // Writes frames of noise, which compresses badly (120-150 kB of event
    // each, and a few pass what the sockets hold), until the server lets the
    // page on `fd` go or a minute passes; how many it wrote, and the server
    // end's last TCP state.  A server slowed by a busy machine reads the
    // screen only when it gets to it and may see few frames: a fixed count
    // could leave all it saw in the buffers.  Nothing is read: reading would
    // make the socket take something again.
    int noiseUntilDropped(int fd, uint32_t seed, useconds_t gap, std::string& state) const {
        std::vector<uint8_t> noise(hstools::kFramebufferBytes);
        int frames = 0;
        const bool dropped = testkit::waitUntil([&] {
            for (uint8_t& b : noise)
                b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
            writeFile(kFramebuffer, noise);
            ++frames;
            usleep(gap);
            return (state = serverSideState(fd)) != "01";
        });
        EXPECT_TRUE(dropped) << "the server's end stayed established through " << frames
                             << " frames";
        return frames;
    }
    std::string exchange(const std::string& request) {
        UniqueFd fd = connectTo();
        sendText(fd.get(), request);
        return readAll(fd.get());
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    std::string get(const std::string& path) {
        return exchange("GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    }
    std::string postKey(const std::string& body, const std::string& origin) {
        return exchange("POST /key HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    static std::string bodyOf(const std::string& reply) {
        const size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }

    // The next event of a stream: {name, data}.
    static std::optional<std::pair<std::string, std::string>> nextEvent(int fd,
                                                                        std::string& buffer) {
        for (;;) {
            for (size_t at; (at = buffer.find("\n\n")) != std::string::npos;) {
                std::string block = buffer.substr(0, at);
                buffer.erase(0, at + 2);
                const size_t ev = block.find("event: "), data = block.find("\ndata: ");
                if (ev == std::string::npos || data == std::string::npos) continue;
                return std::make_pair(block.substr(ev + 7, data - ev - 7), block.substr(data + 7));
            }
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            buffer.append(buf, static_cast<size_t>(n));
        }
    }

    std::unique_ptr<viewer::Server> server_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// The screen is what hs-shot makes of the frame buffer, and the page is the
// page, with its guard against framing.
TEST_F(Viewer, ServesThePageAndTheScreenAsHsShotDoes) {
    std::ofstream("/dev/fb0", std::ios::binary)
        .write(reinterpret_cast<const char*>(pattern(1).data()), hstools::kFramebufferBytes);
    start("/dev/fb0");
    const std::string page = get("/");
    EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(bodyOf(page).find("new EventSource(\"/events\")"), std::string::npos);

    const std::string shot = get("/screen.png");
    EXPECT_EQ(shot.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(shot.find("Content-Type: image/png\r\n"), std::string::npos);
    ASSERT_EQ(std::system("/usr/libexec/handset-sim/hs-shot /tmp/shot.png"), 0);
    EXPECT_EQ(bodyOf(shot), testkit::readFile("/tmp/shot.png"));
}

// A page watching gets the screen at once and then each change, once.
TEST_F(Viewer, EventsCarryEachChangeOnce) {
    writeFile(kFramebuffer, pattern(1));
    start();
    UniqueFd fd = connectTo();
    sendText(fd.get(), "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::string buffer;
    auto first = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(first->first, "screen");
    EXPECT_EQ(webd::decodeBase64(first->second), hstools::screenPng(pattern(1).data()));

    writeFile(kFramebuffer, pattern(2));
    auto second = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(second);
    EXPECT_EQ(webd::decodeBase64(second->second), hstools::screenPng(pattern(2).data()));

    // Unchanged: nothing more over several polls.
    timeval shortly{0, 300000};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &shortly, sizeof shortly);
    EXPECT_FALSE(nextEvent(fd.get(), buffer));
    EXPECT_EQ(buffer, "");
}

// The picture follows the backlight level the device simulator writes: a
// dimmed display (20) shows darker, with a note, and lit again as it was.
TEST_F(Viewer, PictureAndNoteFollowTheBacklight) {
    const std::vector<uint8_t> white(2, 0xff);
    EXPECT_EQ(viewer::lit(white, 20),
              (std::vector<uint8_t>{0x69, 0x4a}));  // 9, 19, 9 of 31, 63, 31
    EXPECT_EQ(viewer::lit(white, 60), white);       // the lowest lit level: as hs-shot shows it
    EXPECT_EQ(viewer::lit(white, -1), white);

    const std::string light = "/tmp/backlight";
    std::ofstream(light, std::ios::trunc) << "";
    writeFile(kFramebuffer, pattern(4));
    viewer::Options o;
    o.framebuffer = kFramebuffer;
    o.keypad = kKeypad;
    o.backlight = light;
    o.pollMs = 20;
    server_ = std::make_unique<viewer::Server>(o);
    ASSERT_TRUE(server_->listen());
    ASSERT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { server_->run(stop_[0]); });

    UniqueFd fd = connectTo();
    sendText(fd.get(), "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::string buffer;
    auto first = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "screen");  // no level yet: lit
    EXPECT_EQ(webd::decodeBase64(first->second), hstools::screenPng(pattern(4).data()));

    std::ofstream(light, std::ios::trunc) << "20\n";
    auto note = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->first, "backlight");
    EXPECT_EQ(note->second,
              "The display is dimmed (it dims after its time-out): an arrow, OK, a soft or volume "
              "key only wakes it.");
    auto dim = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(dim);
    EXPECT_EQ(webd::decodeBase64(dim->second),
              hstools::screenPng(viewer::lit(pattern(4), 20).data()));
    EXPECT_EQ(bodyOf(get("/screen.png")), webd::decodeBase64(dim->second));

    std::ofstream(light, std::ios::trunc) << "240\n";
    auto lit = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->first, "backlight");
    EXPECT_EQ(lit->second, "");
    auto bright = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(bright);
    EXPECT_EQ(webd::decodeBase64(bright->second), hstools::screenPng(pattern(4).data()));
}

// Before the handset makes its frame buffer there is no screen; once it
// appears, a watching page gets it.
TEST_F(Viewer, ScreenThatAppearsLater) {
    const std::string later = "/tmp/fb-later";
    start(later);
    EXPECT_EQ(get("/screen.png").rfind("HTTP/1.0 503 ", 0), 0u);
    UniqueFd fd = connectTo();
    sendText(fd.get(), "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::string buffer;
    auto status = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first, "status");
    EXPECT_EQ(status->second, "no screen yet: is the handset running?");
    writeFile(later, pattern(3));
    auto screen = nextEvent(fd.get(), buffer);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->first, "screen");
}

HandsetInputEvent readRecord(int fd) {
    HandsetInputEvent ev{};
    EXPECT_TRUE(testkit::waitUntil([&] { return read(fd, &ev, sizeof ev) == sizeof ev; }));
    return ev;
}

// A key from the page is hs-key's record on the keypad pipe, one per press
// and per release; without a reader the page is told why.
TEST_F(Viewer, KeysBecomeKeypadRecords) {
    start();
    const std::string origin = "http://" + host();
    const std::string noReader = postKey("5 down", origin);
    EXPECT_EQ(noReader.rfind("HTTP/1.0 503 ", 0), 0u);
    EXPECT_EQ(bodyOf(noReader), "nobody reads the keypad: is gui running?\n");

    UniqueFd keypad(open(kKeypad, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(keypad.get(), 0);
    const struct {
        const char* body;
        uint16_t type, code;
        int32_t value;
    } cases[] = {
        {"5 down", kInputTypeKey, 5, 1},
        {"5 up", kInputTypeKey, 5, 0},
        {"SOFTKEY2 down", kInputTypeKey, 21, 1},
        {"HEADHOOK down", kInputTypeSwitch, kInputCodeHook, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(postKey(c.body, origin).rfind("HTTP/1.0 204 ", 0), 0u);
        const HandsetInputEvent ev = readRecord(keypad.get());
        EXPECT_EQ(ev.type, c.type);
        EXPECT_EQ(ev.code, c.code);
        EXPECT_EQ(ev.value, c.value);
    }
}

// Hostile requests are answered without touching the keypad, and a request
// never grows past its bounds.
TEST_F(Viewer, HostileRequestsAreRefused) {
    start();
    UniqueFd keypad(open(kKeypad, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(keypad.get(), 0);
    const std::string h = "Host: " + host() + "\r\n";
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        {"POST /key HTTP/1.1\r\n" + h +
             "Origin: http://evil.test\r\nContent-Length: 6\r\n\r\n5 down",
         "403"},
        {"POST /key HTTP/1.1\r\n" + h + "Content-Length: 6\r\n\r\n5 down", "403"},
        {"POST /key HTTP/1.1\r\nHost: evil.test\r\nOrigin: http://evil.test\r\n"
         "Content-Length: 6\r\n\r\n5 down",
         "403"},
        {"POST /key HTTP/1.1\r\n" + h + "Origin: http://" + host() + "\r\n\r\n5 down", "411"},
        {"POST /key HTTP/1.1\r\n" + h + "Origin: http://" + host() +
             "\r\nContent-Length: 100000\r\n\r\n" + std::string(60000, 'x'),
         "413"},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + h + "\r\n", "431"},
        {"GET / HTTP/1.1\r\n" + h + "X: " + std::string(20000, 'a'), "431"},
        {"hello\r\n\r\n", "400"},
        {"GET /../../dev/fb0 HTTP/1.1\r\n" + h + "\r\n", "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        EXPECT_EQ(exchange(c.request).substr(0, 12), std::string("HTTP/1.0 ") + c.status);
    }
    HandsetInputEvent ev;
    EXPECT_LE(read(keypad.get(), &ev, sizeof ev), 0);  // nothing was pressed
}

// A client that never finishes its request is dropped after requestMs, and
// beyond maxConnections the server answers 503 instead of queueing.
TEST_F(Viewer, StalledAndSurplusConnectionsAreDropped) {
    start(kFramebuffer, 3);
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(connectTo());
        sendText(stalled.back().get(), "GET / HTTP/1.1\r\n");
    }
    const std::string surplus = get("/");
    EXPECT_EQ(surplus.rfind("HTTP/1.0 503 ", 0), 0u);
    EXPECT_EQ(bodyOf(surplus), "too many connections\n");
    for (const UniqueFd& fd : stalled) {
        bool closed = false;
        EXPECT_EQ(readAll(fd.get(), &closed), "");  // unanswered
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(get("/").rfind("HTTP/1.0 200 ", 0), 0u);
}

// Pages watching are counted apart from requests: idle ones leave room for
// requests, and there are only so many of them.
TEST_F(Viewer, PagesWatchingDoNotCrowdOutRequests) {
    start(kFramebuffer, 3);
    std::vector<UniqueFd> watching;
    for (int i = 0; i < 16; ++i) {
        watching.push_back(connectTo());
        sendText(watching.back().get(), "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        std::string buffer;
        ASSERT_TRUE(nextEvent(watching.back().get(), buffer));
    }
    EXPECT_EQ(get("/").rfind("HTTP/1.0 200 ", 0), 0u);
    const std::string more = get("/events");
    EXPECT_EQ(more.rfind("HTTP/1.0 503 ", 0), 0u);
    EXPECT_EQ(bodyOf(more), "too many pages watching\n");
}

// A page whose socket takes nothing for stallMs is dropped, however little
// it has piled up.
TEST_F(Viewer, APageThatTakesNothingIsDropped) {
    start(kFramebuffer, 32, 1 << 30, 300);
    UniqueFd fd = connectTo(4096);
    sendText(fd.get(), "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::string state;
    const int frames = noiseUntilDropped(fd.get(), 7, 40000, state);
    bool closed = false;
    const std::string all = readAll(fd.get(), &closed);
    EXPECT_TRUE(closed) << "server's end in TCP state " << state;
    EXPECT_LT(all.size(), size_t{20} * 120000) << frames << " frames";
}

// A page that stops reading while the screen keeps changing is dropped
// instead of piling up frames.
TEST_F(Viewer, APageThatStopsReadingIsDropped) {
    start(kFramebuffer, 32, 64 * 1024);
    UniqueFd fd = connectTo(4096);
    sendText(fd.get(), "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    // Several polls a frame, even on a loaded machine: a few frames pass the
    // backlog.
    std::string state;
    const int frames = noiseUntilDropped(fd.get(), 1, 100000, state);
    // Reading now finds part of it, then the end: the server closed it.
    bool closed = false;
    const std::string all = readAll(fd.get(), &closed);
    EXPECT_TRUE(closed) << "server's end in TCP state " << state;
    EXPECT_LT(all.size(), size_t{10} * 150000) << frames << " frames";
}

}  // namespace
