// The HTTP client with its two threads against real peers on loopback:
// nginx serves and logs what it received, tinyproxy forwards, socat plays
// servers that stall, split or answer a POST.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui_env.h"
#include "http/http_internal.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNginxLog = "/tmp/nginx-access.log";
constexpr int kNginxPort = 8081;

// What callbacks saw, by request.
struct Seen {
    std::mutex mutex;
    std::vector<HttpRequest*> done;
    std::vector<uint8_t> states;
    std::vector<std::string> bodies;
};
Seen seen;

void remember(HttpRequest* r) {
    std::lock_guard lock(seen.mutex);
    seen.done.push_back(r);
    seen.states.push_back(r->state);
    seen.bodies.emplace_back(r->buffer != nullptr ? std::string(r->buffer, size_t(r->length)) : "");
}

// The state the callback saw for r, or -1 while it has not been called.
int stateOf(HttpRequest* r) {
    std::lock_guard lock(seen.mutex);
    for (size_t i = 0; i < seen.done.size(); ++i)
        if (seen.done[i] == r) return seen.states[i];
    return -1;
}

std::string bodyOf(HttpRequest* r) {
    std::lock_guard lock(seen.mutex);
    for (size_t i = 0; i < seen.done.size(); ++i)
        if (seen.done[i] == r) return seen.bodies[i];
    return "";
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// 100 KB that tell each position from the others.
std::string bigFile() {
    std::string text;
    for (int i = 0; text.size() < 102400; ++i) text += std::to_string(i) + ",";
    return text.substr(0, 102400);
}

std::unique_ptr<testkit::Child> startNginx() {
    mkdir("/tmp/www", 0755);
    writeFile("/tmp/www/a.txt", std::string(2048, 'a'));
    writeFile("/tmp/www/menu.xml", "<OrvexIPPhoneText><Text>hi</Text></OrvexIPPhoneText>");
    writeFile("/tmp/www/big.bin", bigFile());
    writeFile(
        "/tmp/nginx.conf",
        "user root; daemon off; pid /tmp/nginx.pid; error_log stderr;\n"
        "events {}\n"
        "http {\n"
        "  types { text/xml xml; text/plain txt; }\n"
        "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
        "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
        "  log_format t '$request|$http_host|$http_cookie';\n"
        "  access_log " +
            std::string(kNginxLog) +
            " t;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(kNginxPort) +
            ";\n"
            "    root /tmp/www;\n"
            "    location = /set { add_header Set-Cookie \"sid=abc; path=/\"; return 200 ok; }\n"
            "    location = /old { return 302 http://127.0.0.1:8081/a.txt; }\n"
            "  }\n"
            "}\n");
    auto child = std::make_unique<testkit::Child>(
        "/usr/sbin/nginx",
        std::vector<std::string>{"nginx", "-e", "stderr", "-c", "/tmp/nginx.conf"});
    testkit::waitUntil([] { return access("/tmp/nginx.pid", F_OK) == 0; });
    return child;
}

std::vector<std::string> nginxLines() {
    std::vector<std::string> lines;
    std::ifstream in(kNginxLog);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool nginxLogged(const std::string& line) {
    return testkit::waitUntil([&] {
        for (const std::string& l : nginxLines())
            if (l == line) return true;
        return false;
    });
}

// A socat server on port that runs a shell script for each connection.
std::unique_ptr<testkit::Child> socatServer(int port, const std::string& script) {
    const std::string path = "/tmp/serve" + std::to_string(port) + ".sh";
    writeFile(path, script);
    auto child = std::make_unique<testkit::Child>(
        "/usr/bin/socat",
        std::vector<std::string>{
            "socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
            "EXEC:/bin/sh " + path});
    testkit::waitUntil([port] {
        const int fd = httpConnectSocket(0x7F000001, uint16_t(port), "127.0.0.1");
        if (fd > 0) close(fd);
        return fd > 0;
    });
    return child;
}

// Waits seam: in virtual mode a receive round over sockets passes at once
// without data, and the connect wait times out at once.
std::atomic<bool> virtualIdle{false};
std::atomic<bool> connectsTimeOut{false};
std::atomic<int> idleRounds{0};
std::atomic<int> connectWaitMs{0};
const HttpWaits kWaits{
    [](int fd, int ms) {
        connectWaitMs = ms;
        if (connectsTimeOut) return 0;
        pollfd p{fd, POLLOUT, 0};
        return poll(&p, 1, ms);
    },
    [](pollfd* fds, nfds_t count, int ms) {
        if (virtualIdle && count > 1) {
            ++idleRounds;
            return 0;
        }
        return poll(fds, count, ms);
    },
};

class HttpPeers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setHttpWaitsForTest(&kWaits);
        std::thread(httpReceiveThread, nullptr).detach();
        std::thread(httpConnectLoop).detach();
        testkit::waitUntil([] {
            return access("/var/tmp/HTTPMSG", F_OK) == 0 && access("/var/tmp/HTTP2MSG", F_OK) == 0;
        });
        nginx_ = startNginx().release();
    }
    static void TearDownTestSuite() { delete nginx_; }
    void SetUp() override {
        httpClearCookies();
        std::lock_guard lock(seen.mutex);  // addresses come back: forget the last test's
        seen.done.clear();
        seen.states.clear();
        seen.bodies.clear();
    }
    void TearDown() override {
        virtualIdle = false;
        connectsTimeOut = false;
        for (HttpRequest* r : owned_) httpFreeRequest(r);
    }

    HttpRequest* get(const std::string& url, uint32_t capacity = 4096) {
        buffers_.emplace_back(capacity + 1);
        HttpRequest* r =
            httpCreateRequest(url.c_str(), buffers_.back().data(), capacity, remember, REQ_GET);
        owned_.push_back(r);
        return r;
    }
    static bool finished(HttpRequest* r) {
        return testkit::waitUntil([r] { return stateOf(r) >= 0; });
    }

    // Each test's store starts from the defaults alone (a proxy set by one
    // test would otherwise stay saved for the next).
    static std::string freshDefaults() {
        unlink("/tmp/gui-test-saved.conf");
        return "[ui]\nuserLocaleName = \"en_GB\"\n";
    }
    guitest::Cfgstore store_{freshDefaults()};
    std::vector<HttpRequest*> owned_;
    std::vector<std::vector<char>> buffers_;
    static testkit::Child* nginx_;
};
testkit::Child* HttpPeers::nginx_ = nullptr;

TEST_F(HttpPeers, FetchesFromNginxWithCookiesAndRedirects) {
    HttpRequest* a = get("http://127.0.0.1:8081/a.txt");
    ASSERT_TRUE(finished(a));
    EXPECT_EQ(stateOf(a), REQ_DONE);
    EXPECT_EQ(bodyOf(a), std::string(2048, 'a'));
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->contentKind, kContentText);
    EXPECT_TRUE(nginxLogged("GET /a.txt HTTP/1.0|127.0.0.1:8081|-"));

    HttpRequest* set = get("http://127.0.0.1:8081/set");
    ASSERT_TRUE(finished(set));
    HttpRequest* again = get("http://127.0.0.1:8081/menu.xml");
    ASSERT_TRUE(finished(again));
    EXPECT_EQ(again->contentKind, kContentXml);
    EXPECT_TRUE(nginxLogged("GET /menu.xml HTTP/1.0|127.0.0.1:8081|sid=abc"));
    // Host-only: another name for the same server gets no cookie.
    HttpRequest* other = get("http://localhost:8081/a.txt");
    ASSERT_TRUE(finished(other));
    EXPECT_TRUE(nginxLogged("GET /a.txt HTTP/1.0|localhost:8081|-"));

    HttpRequest* old = get("http://127.0.0.1:8081/old");
    ASSERT_TRUE(finished(old));
    EXPECT_EQ(old->status, 302);
    EXPECT_STREQ(old->url, "http://127.0.0.1:8081/a.txt");
}

// A large answer arrives whole and in order: in chunk mode in pieces of at
// most 1549 bytes, each with a zero after it, until a callback frees its
// request, after which nothing more reaches it; in buffer mode into a buffer
// of the request's own, up to its capacity.
TEST_F(HttpPeers, LargeAnswersInPieces) {
    static std::mutex mutex;
    static std::string chunks;
    static size_t largest = 0;
    static int calls = 0, stopAt = 0;
    static bool terminated = true;
    static std::atomic<bool> freed{false};
    const auto onChunk = [](HttpRequest* r) {
        std::lock_guard lock(mutex);
        if (r->state != REQ_BODY) return;
        chunks.append(r->buffer, size_t(r->length));
        largest = std::max(largest, size_t(r->length));
        terminated = terminated && r->buffer[r->length] == '\0';
        if (++calls == stopAt) {
            httpFreeRequest(r);
            freed = true;
        }
    };
    const std::string big = bigFile();
    for (const int stop : {0, 3}) {
        {
            std::lock_guard lock(mutex);
            chunks.clear();
            calls = 0;
            stopAt = stop;
            freed = false;
        }
        HttpRequest* r =
            httpCreateRequest("http://127.0.0.1:8081/big.bin", nullptr, 1, onChunk, REQ_GET);
        if (stop == 0) {
            // The whole file, then the close: the callback in REQ_DONE.
            ASSERT_TRUE(testkit::waitUntil([&] {
                std::lock_guard lock(mutex);
                return chunks.size() == big.size();
            }));
            EXPECT_TRUE(testkit::waitUntil([] { return httpIdle(); }));
            httpFreeRequest(r);
        } else {
            ASSERT_TRUE(testkit::waitUntil([] { return freed.load(); }));
            EXPECT_TRUE(testkit::waitUntil([] { return httpIdle(); }));
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(chunks, big.substr(0, chunks.size()));
        if (stop != 0) {
            EXPECT_EQ(calls, stop);
        }
        EXPECT_LE(largest, 1549u);
        EXPECT_TRUE(terminated);
    }
    HttpRequest* owned = httpCreateGet("http://127.0.0.1:8081/big.bin", 81920, remember);
    owned_.push_back(owned);
    ASSERT_TRUE(finished(owned));
    EXPECT_EQ(stateOf(owned), REQ_DONE);
    EXPECT_EQ(bodyOf(owned), big.substr(0, 81920));
}

TEST_F(HttpPeers, ThroughTinyproxy) {
    writeFile("/tmp/tinyproxy.conf",
              "User root\nGroup root\nPort 3128\nListen 127.0.0.1\nAllow 127.0.0.1\n"
              "Timeout 10\nLogLevel Info\n");
    testkit::Child proxy("/usr/bin/tinyproxy", {"tinyproxy", "-d", "-c", "/tmp/tinyproxy.conf"});
    ASSERT_TRUE(testkit::waitUntil([] {
        const int fd = httpConnectSocket(0x7F000001, 3128, "127.0.0.1");
        if (fd > 0) close(fd);
        return fd > 0;
    }));
    URLSettings urls{};
    getURLSettings(&urls);
    std::strcpy(urls.proxyServerUrl, "127.0.0.1:3128");
    ASSERT_EQ(setURLSettings(&urls), 1);
    HttpRequest* r = get("http://127.0.0.1:8081/menu.xml");
    ASSERT_TRUE(finished(r));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(bodyOf(r), "<OrvexIPPhoneText><Text>hi</Text></OrvexIPPhoneText>");
    EXPECT_TRUE(nginxLogged("GET /menu.xml HTTP/1.0|127.0.0.1:8081|-") ||
                nginxLogged("GET /menu.xml HTTP/1.1|127.0.0.1:8081|-"));
}

TEST_F(HttpPeers, FailedConnectsAbort) {
    // Refused at once.
    HttpRequest* refused = get("http://127.0.0.1:1/x");
    ASSERT_TRUE(finished(refused));
    EXPECT_EQ(stateOf(refused), REQ_ABORTED);
    EXPECT_TRUE(testkit::waitForLogContaining("failed to connect to 127.0.0.1"));
    EXPECT_TRUE(testkit::waitForLogContaining("Connection failed"));
    // A connect that never completes gives up after its 10 s (virtual).
    connectsTimeOut = true;
    HttpRequest* stalled = get("http://127.0.0.1:8081/a.txt");
    ASSERT_TRUE(finished(stalled));
    EXPECT_EQ(stateOf(stalled), REQ_ABORTED);
    EXPECT_EQ(connectWaitMs.load(), 10000);
}

TEST_F(HttpPeers, SilentPeerEndsAfter301Rounds) {
    auto silent = socatServer(8090, "sleep 20");
    virtualIdle = true;
    idleRounds = 0;
    HttpRequest* r = get("http://127.0.0.1:8090/");
    ASSERT_TRUE(finished(r));
    EXPECT_EQ(stateOf(r), REQ_DONE);
    EXPECT_EQ(r->length, 0);
    EXPECT_EQ(idleRounds.load(), 301);
}

TEST_F(HttpPeers, SplitAnswerAndPost) {
    auto split = socatServer(
        8091,
        "cat >/dev/null &\n"  // the request read: a close with unread data would reset
        "printf 'HTTP/1.0 200 OK\\r\\nContent-Le'; sleep 0.2; printf 'ngth: 3\\r\\n\\r\\nab'\n"
        "sleep 0.2; printf 'cdef'; sleep 1\n");
    HttpRequest* r = get("http://127.0.0.1:8091/");
    ASSERT_TRUE(finished(r));
    EXPECT_EQ(bodyOf(r), "abc");

    auto auth = socatServer(
        8092, "cat >/dev/null &\nprintf 'HTTP/1.0 200 OK\\r\\n\\r\\nAUTHORIZED'; sleep 1\n");
    authResult = 0;
    char body[] = "user=anna";
    // No callback: the client frees it when it ends.
    httpCreateRequest("http://127.0.0.1:8092/auth", body, 0, nullptr, REQ_POST_AUTH);
    EXPECT_TRUE(testkit::waitUntil([] { return authResult == 1; }));
}

TEST_F(HttpPeers, CancelLeavesTheNewestAndAbortsTheRest) {
    auto silent = socatServer(8093, "sleep 20");
    HttpRequest* older = get("http://127.0.0.1:8093/1");
    HttpRequest* newer = get("http://127.0.0.1:8093/2");
    std::this_thread::sleep_for(50ms);
    httpCancelRequests();
    ASSERT_TRUE(finished(older));
    EXPECT_EQ(stateOf(older), REQ_ABORTED);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stateOf(newer), -1);  // unlisted without a callback: its owner frees it
    EXPECT_TRUE(testkit::waitUntil([] { return httpIdle(); }));
}

// Cancelling the applications' fetches leaves the push thread's
// authentication POST alone, however new: it is answered and counted.
TEST_F(HttpPeers, CancelLeavesAnAuthenticationPostAlone) {
    auto silent = socatServer(8098, "sleep 20");
    auto auth = socatServer(
        8099,
        "cat >/dev/null &\nsleep 0.5; printf 'HTTP/1.0 200 OK\\r\\n\\r\\nAUTHORIZED'; sleep 1\n");
    HttpRequest* page = get("http://127.0.0.1:8098/page");
    char body[] = "UserID=anna&Password=x";
    const uint32_t serial = httpQueueAuthPost("http://127.0.0.1:8099/auth", body);
    ASSERT_NE(serial, 0u);
    httpCancelRequests();  // the page goes
    httpCancelRequests();  // nothing of ours is left
    EXPECT_TRUE(testkit::waitUntil([serial] { return httpAuthAnswer(serial) == 1; }));
    EXPECT_EQ(stateOf(page), -1);  // unlisted: its owner frees it
    EXPECT_TRUE(testkit::waitUntil([] { return httpIdle(); }));
}

// tshark, reading what went over loopback, decodes the GET and the POST as
// HTTP requests and finds nothing malformed.
TEST_F(HttpPeers, TsharkDecodesTheRequests) {
    auto auth =
        socatServer(8094, "cat >/dev/null &\nprintf 'HTTP/1.0 200 OK\\r\\n\\r\\nNO'; sleep 1\n");
    const std::string file = "/tmp/http.pcap";
    auto capture = std::make_unique<testkit::Child>(
        "/usr/bin/tshark", std::vector<std::string>{"tshark", "-i", "lo", "-F", "pcap", "-f",
                                                    "tcp port 8081 or tcp port 8094", "-w", file});
    ASSERT_TRUE(testkit::waitUntil([&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 && st.st_size >= 24;
    }));
    httpStoreCookie("127.0.0.1", "sid=7; path=/\r");
    HttpRequest* r = get("http://127.0.0.1:8081/menu.xml");
    ASSERT_TRUE(finished(r));
    char body[] = "user=anna";
    httpCreateRequest("http://127.0.0.1:8094/auth", body, 0, nullptr, REQ_POST_AUTH);
    EXPECT_TRUE(testkit::waitUntil([] { return authResult == 2; }));
    std::this_thread::sleep_for(300ms);  // the last frames reach the file
    capture.reset();
    const std::string read = "tshark -r " + file + " -d tcp.port==8094,http ";
    const std::string requests = runtools::commandOutput(
        read +
        "-Y http.request -T fields -e http.request.method -e http.request.uri "
        "-e http.host -e http.cookie 2>/dev/null");
    EXPECT_EQ(requests, "GET\t/menu.xml\t127.0.0.1:8081\tsid=7\nPOST\t/auth\t\t\n");
    EXPECT_EQ(runtools::commandOutput(read + "-Y _ws.malformed 2>/dev/null"), "");
}

}  // namespace
