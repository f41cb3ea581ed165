/*
 * Tests the webd HTTP daemon in two layers: the header parser and base64 helpers are called
 * directly, and a live webd process is forked per fixture test while a test thread plays gui's
 * push receiver. A fixture test calls guiAnswers first, which creates the post FIFO and starts a
 * thread that takes one push, records its text and the push user and password areas, and sends the
 * chosen answer on the response pipe. Then post or exchange sends one HTTP/1.0 request over
 * loopback and reads until webd closes the connection. TearDown joins that thread, stops webd and
 * removes the FIFO, so a test may join earlier itself.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "gui_fixture.h"
#include "http.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

TEST(WebdHttp, HeadsAndCredentials) {
    // Only header lines are passed, with no blank line after them; the lower-case authorization
    // name, the doubled space after its colon and the trailing space after the Origin value must
    // still give the trimmed values expected below.
    auto r = webd::parseHead(
        "POST /push HTTP/1.1\r\nContent-Length: 12\r\nauthorization:  Basic "
        "YWRtaW46czNjcjp0\r\nhost: 127.0.0.1:80\r\nOrigin: http://a.test \r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_TRUE(r->hasLength);
    EXPECT_EQ(r->contentLength, 12u);
    EXPECT_EQ(r->user, "admin");
    EXPECT_EQ(r->password, "s3cr:t");  // split at the first colon only
    EXPECT_EQ(r->host, "127.0.0.1:80");
    EXPECT_EQ(r->origin, "http://a.test");

    // A first line without method, path and version makes the whole parse fail.
    EXPECT_FALSE(webd::parseHead("hello\r\n"));
    // The length overflows 64 bits; the test asks only that the parsed value still exceeds
    // kMaxBodyBytes, so an overflowing length can never come out as a small accepted one.
    auto big = webd::parseHead("POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n");
    ASSERT_TRUE(big);
    EXPECT_GT(big->contentLength, webd::kMaxBodyBytes);

    // Empty input decodes to empty; padding must bring the length to a multiple of four and may
    // appear only at the end; a character outside the alphabet fails. Each valid case is
    // re-encoded as well, so encodeBase64 must emit exactly this padding.
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {{"", ""},
                 {"YQ==", "a"},
                 {"YWI=", "ab"},
                 {"YWJj", "abc"},
                 {"YQ=", std::nullopt},
                 {"Y===", std::nullopt},
                 {"YQ==YQ==", std::nullopt},
                 {"Y*==", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(webd::decodeBase64(c.in), c.out);
        if (c.out) {
            EXPECT_EQ(webd::encodeBase64(*c.out), c.in);
        }
    }
}

// webd running in the sandbox, with gui's side played by the test.
class Webd : public testkit::GuiFixture {
  protected:
    static constexpr int kPort = 8080;
    void SetUp() override {
        GuiFixture::SetUp();
        // SetUp takes the pid file's appearance as the sign that webd is up, so a file left from
        // an earlier run would end the wait at once.
        unlink("/var/run/webd.pid");
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/libexec/handset-sim/webd", "webd", std::to_string(kPort).c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if exec fails; the child must not return into the test framework.
            _exit(127);
        }
        ASSERT_TRUE(testkit::waitUntil([] { return access("/var/run/webd.pid", F_OK) == 0; }));
    }
    void TearDown() override {
        // The gui thread may still be inside its 5 s read; joining it before webd is stopped keeps
        // the std::thread from being destroyed while joinable.
        if (gui_.joinable()) gui_.join();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        fifoDelete(HTTP_POST_PIPE);
        GuiFixture::TearDown();
    }
    // gui's push receiver answers the next push with {result, text}.
    void guiAnswers(int result, std::string text) {
        // The FIFO exists before any request is sent, so webd finds gui's receiver; the thread
        // owns the descriptor and closes it.
        int posts = fifoCreate(HTTP_POST_PIPE, 0);
        ASSERT_GE(posts, 0);
        gui_ = std::thread([=, this] {
            EvqMsg* msg = nullptr;
            timeval wait{5, 0};
            if (fifoTimedRead(posts, &msg, 0, &wait) == 0) {
                // The push areas are read while the push is still unanswered;
                // XmlPushIsAnsweredWithGuisAnswer checks that the password area is empty
                // afterwards.
                seenText_ = reinterpret_cast<const char*>(msg->data);
                seenUser_ = areaText(GGUI_PUSH_USER);
                seenPassword_ = areaText(GGUI_PUSH_PASSWORD);
                evqMsgFree(msg);
                // fifoNameSend counts 4-byte words, so the text is padded with NULs: "<Done/>" (7
                // bytes) gets one NUL, giving 2 words; a length already divisible by four gets
                // four NULs, so the text always ends in a terminator.
                std::string words = text + std::string(4 - text.size() % 4, '\0');
                fifoNameSend(HTTP_RESP_PIPE, result, static_cast<int>(words.size() / 4),
                             words.data());
            }
            fifoClose(posts);
        });
    }
    // One request; the whole response.
    static std::string exchange(const std::string& request) {
        // A failed socket is not checked; connect on -1 then fails and an empty reply is returned.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buf[65536];
            // Reads until webd closes the connection (recv returns 0) or an error occurs.
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
        }
        close(fd);
        return reply;
    }
    // auth is either empty or a whole header line with its own CRLF; the CRLF after it ends the
    // head.
    static std::string post(const std::string& body, const std::string& auth = "") {
        return exchange("POST /push HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n" + auth + "\r\n" + body);
    }
    static std::string bodyOf(const std::string& reply) {
        size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }

    pid_t pid_ = -1;
    std::thread gui_;
    std::string seenText_, seenUser_, seenPassword_;
};

TEST_F(Webd, XmlPushIsAnsweredWithGuisAnswer) {
    guiAnswers(0, "<Done/>");
    std::string reply = post("XML=<Text>hi</Text>", "Authorization: Basic YWRtaW46czNjcmV0\r\n");
    // The thread writes the seen fields, so it is joined before they are read.
    gui_.join();
    // rfind with position 0 tests whether the reply starts with the status line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: text/xml\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(reply), "<Done/>");
    EXPECT_EQ(seenText_, "<Text>hi</Text>");
    EXPECT_EQ(seenUser_, "admin");
    EXPECT_EQ(seenPassword_, "s3cret");
    EXPECT_EQ(areaText(GGUI_PUSH_PASSWORD), "");  // gone once answered
    EXPECT_TRUE(testkit::waitForLogLine("6 webd: push /push: result 0"));
}

TEST_F(Webd, ScreenshotIsSentWhole) {
    // The file fills GUI_HTTP_RESPONSE_SIZE, and gui answers with its path, not its content, so
    // webd must read the file and send it without cutting it short.
    std::string image(GUI_HTTP_RESPONSE_SIZE, 'p');
    int fd = open(HTTP_SCREENSHOT_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(fd);
    guiAnswers(0, HTTP_SCREENSHOT_FILE);
    std::string reply = post("Screenshot");
    EXPECT_NE(reply.find("Content-Type: image/bmp\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(reply), image);
}

TEST_F(Webd, FailuresMapToStatuses) {
    // Result 5 from gui must turn into 401 with a Basic challenge.
    guiAnswers(5, "");
    std::string reply = post("XML=<x/>");
    EXPECT_EQ(reply.rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("WWW-Authenticate: Basic"), std::string::npos);
    gui_.join();
    // Without the FIFO a valid push gets 503; the later cases test request checks: an unrecognised
    // body gives 400, GET gives 405, a missing Content-Length gives 411, an oversized one gives
    // 413.
    fifoDelete(HTTP_POST_PIPE);  // gui's receiver is gone

    const struct {
        std::string request, statusLine;
    } cases[] = {
        {"POST / HTTP/1.0\r\nContent-Length: 8\r\n\r\nXML=<x/>", "HTTP/1.0 503 "},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.0 400 "},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 405 "},
        {"POST / HTTP/1.0\r\n\r\nXML=", "HTTP/1.0 411 "},
        {"POST / HTTP/1.0\r\nContent-Length: 999999999\r\n\r\n", "HTTP/1.0 413 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(exchange(c.request).rfind(c.statusLine, 0), 0u);
    }
}

}  // namespace
