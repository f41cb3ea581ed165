// The push receiver: the credential cache as a table of steps, and the push
// thread behind libhandset's relay (GUI_Handle_HTTP_Post, as webd calls it)
// with the HTTP client asking nginx, which answers "AUTHORIZED" only for the
// right form (the password's "&" and "=" as %26 and %3d) and logs each POST.
// The authentication wait runs on a virtual gui clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/request.h"
#include "fake_clock.h"
#include "gui_env.h"
#include "http/http.h"
#include "images/images.h"
#include "libhandset.h"
#include "record_loop.h"
#include "run_tools.h"
#include "services/push.h"
#include "services/sbxml.h"
#include "testkit.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

using namespace std::chrono_literals;

// ---- the cache ----

TEST(CredentialCache, KeepsTheFiveMostRecentlyUsedPairsThatPassed) {
    struct Step {
        char op;  // '+' store, '?' lookup
        const char* user;
        const char* password;
        int found;
    };
    const std::string longName(40, 'n');
    const std::string kept = longName.substr(0, 31);
    const Step steps[] = {
        {'?', "", "", 0},  // free entries match nothing, empty credentials neither
        {'+', "u1", "p1", 0},
        {'+', "u2", "p2", 0},
        {'+', "u3", "p3", 0},
        {'+', "u4", "p4", 0},
        {'+', "u5", "p5", 0},
        {'?', "u1", "p1", 1},  // u1 used again: u2 is now the least recently used
        {'?', "u1", "p2", 0},  // another pair's password
        {'?', "U1", "p1", 0},  // names are compared exactly
        {'?', "u1", "p1 ", 0},
        {'?', "u1", "", 0},
        {'+', "u6", "p6", 0},  // the sixth pair replaces u2
        {'?', "u2", "p2", 0},
        {'?', "u3", "p3", 1},
        {'?', "u6", "p6", 1},
        {'+', "u7", "p7", 0},  // then u4 (u3 and u6 were just used)
        {'?', "u4", "p4", 0},
        {'?', "u5", "p5", 1},
        {'?', "u1", "p1", 1},
        {'?', "u7", "p7", 1},
        {'+', longName.c_str(), "p8", 0},  // kept as the relay passes it: 31 characters
        {'?', kept.c_str(), "p8", 1},
    };
    ASSERT_EQ(credentialInit(), 1);
    int i = 0;
    for (const Step& s : steps) {
        if (s.op == '+')
            credentialStore(s.user, s.password);
        else
            EXPECT_EQ(credentialLookup(s.user, s.password), s.found) << "step " << i;
        ++i;
    }
    // A new cache (the thread's start) knows nothing.
    ASSERT_EQ(credentialInit(), 1);
    EXPECT_EQ(credentialLookup("u1", "p1"), 0);
}

// ---- pushes through the relay ----

constexpr const char* kAccessLog = "/tmp/push-nginx.log";
constexpr const char* kAuthUrl = "http://127.0.0.1:8097/authorize";
constexpr const char* kPassword = "s&e=cret";  // reaches nginx as s%26e%3dcret

FakeClock gClock(1000000000);

std::unique_ptr<testkit::Child> startNginx() {
    unlink("/tmp/push-nginx.pid");
    guitest::writeFile(
        "/tmp/push-nginx.conf",
        "user root; daemon off; pid /tmp/push-nginx.pid; error_log stderr;\n"
        "events {}\n"
        "http {\n"
        "  default_type text/plain;\n"
        "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
        "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
        "  log_format t '$request';\n"
        "  access_log " +
            std::string(kAccessLog) +
            " t;\n"
            "  map $request_body $verdict {\n"
            "    \"~^UserID=anna&Password=s%26e%3dcret&devicename=QVP[0-9A-F]{12}$\" AUTHORIZED;\n"
            "    default REFUSED;\n"
            "  }\n"
            "  server { listen 127.0.0.1:8097;\n"
            "    location = /authorize { proxy_pass http://127.0.0.1:8096/verdict;\n"
            "                            proxy_set_header X-Verdict $verdict; }\n"
            "  }\n"
            "  server { listen 127.0.0.1:8096; access_log off;\n"
            "    location = /verdict { return 200 $http_x_verdict; } }\n"
            "}\n");
    auto child = std::make_unique<testkit::Child>(
        "/usr/sbin/nginx",
        std::vector<std::string>{"nginx", "-e", "stderr", "-c", "/tmp/push-nginx.conf"});
    testkit::waitUntil([] { return access("/tmp/push-nginx.pid", F_OK) == 0; });
    return child;
}

int postsLogged() {
    const std::string log = testkit::readFile(kAccessLog);
    int n = 0;
    for (size_t at = log.find("POST "); at != std::string::npos; at = log.find("POST ", at + 1))
        ++n;
    return n;
}

struct Pushed {
    int result = -1;
    std::string answer;
};

// The gui pipe, made again when a test closed it.
void ensureGuiQueue() {
    if (guiFifo < 0) createGuiQueue();
}

// The GUI main loop on a thread of its own, as gui runs it, while the
// object lives.
class MainLoopThread {
  public:
    MainLoopThread()
        : ready_((ensureGuiQueue(), true)), thread_([this] {
              while (!stop_) {
                  pollfd p{guiFifo, POLLIN, 0};
                  poll(&p, 1, 20);
                  pumpGuiRecords();
              }
          }) {}
    ~MainLoopThread() {
        stop_ = true;
        thread_.join();
    }

  private:
    bool ready_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool guiRecordWaiting() {
    pollfd p{guiFifo, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class Pushes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setGuiClock(&gClock);
        area_ = new guitest::GuiArea;
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        createGuiQueue();
        tickDisable(kRecSecondTick);
        mainLoopFirstStart();
        std::thread(httpReceiveThread, nullptr).detach();
        std::thread(httpConnectLoop).detach();
        std::thread(pushThread, nullptr).detach();
        testkit::waitUntil([] {
            return access("/var/tmp/HTTPMSG", F_OK) == 0 &&
                   access("/var/tmp/HTTP2MSG", F_OK) == 0 && access(HTTP_POST_PIPE, F_OK) == 0;
        });
        nginx_ = startNginx().release();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        delete area_;
    }

    // Relays one push as webd does.  While the push thread waits for the
    // server, the gui clock moves a second at a time, each once `ready` (by
    // default: the server has answered) or after 3 s.
    Pushed push(
        const std::string& body, const char* user, const char* password,
        const std::function<bool()>& ready = [] { return authResult != 0; }) {
        Pushed out;
        std::vector<char> answer(GUI_HTTP_RESPONSE_SIZE + 1, '\0');
        std::atomic<bool> done{false};
        long seen = gClock.sleeps();  // before the push can sleep
        std::thread relay([&] {
            out.result = GUI_Handle_HTTP_Post(body.c_str(), user, password, answer.data());
            done = true;
        });
        while (!done) {
            if (gClock.sleeps() > seen) {
                ++seen;
                testkit::waitUntil(ready, 3s);
                gClock.advance(1000000);
            } else {
                usleep(1000);
            }
        }
        relay.join();
        out.answer.assign(answer.data(),
                          body == "Screenshot" ? kCaptureBytes : std::strlen(answer.data()));
        return out;
    }

    static void useAuthUrl(const char* url) {
        URLSettings urls{};
        getURLSettings(&urls);
        std::snprintf(urls.authenticationUrl, sizeof urls.authenticationUrl, "%s", url);
        ASSERT_EQ(setURLSettings(&urls), 1);
    }
    static std::string settings() {
        unlink(guitest::kSavedFile);
        return std::string("[url]\nauthenticationUrl = \"") + kAuthUrl + "\"\n";
    }
    guitest::Cfgstore store_{settings()};

    static guitest::GuiArea* area_;
    static testkit::Child* nginx_;
};
guitest::GuiArea* Pushes::area_ = nullptr;
testkit::Child* Pushes::nginx_ = nullptr;

std::string deviceCaps() {
    char caps[512] = {};
    SIG3GUI_GetDeviceCaps(caps);
    return caps;
}

const std::string kRefusal = "020\r\n<OrvexIPPhoneError Number=\"4\" />";

TEST_F(Pushes, CheckedOnceThenFromTheCache) {
    struct stat pipe {};
    ASSERT_EQ(stat(HTTP_POST_PIPE, &pipe), 0);
    EXPECT_EQ(pipe.st_mode & 0777, 0660u);  // nobody else may write pushes
    ASSERT_EQ(credentialInit(), 1);
    const int before = postsLogged();
    Pushed first = push("XML=<getDeviceCaps/>", "anna", kPassword);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.answer, deviceCaps());
    EXPECT_TRUE(testkit::waitUntil([&] { return postsLogged() == before + 1; }));
    EXPECT_TRUE(testkit::waitForLogContaining(">>> AUTO: HTTP_POST=<getDeviceCaps/>"));

    // The same pair again: no request to the server.
    Pushed second = push("XML=<getDeviceCaps/>", "anna", kPassword);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.answer, deviceCaps());
    EXPECT_EQ(postsLogged(), before + 1);

    // A refused password is answered 5 with the error text and never
    // cached: the server is asked each time.
    for (int round = 1; round <= 2; ++round) {
        Pushed refused = push("XML=<getDeviceCaps/>", "anna", "secret");
        EXPECT_EQ(refused.result, 5);
        EXPECT_EQ(refused.answer, kRefusal);
        // nginx logs a request once it has answered it.
        EXPECT_TRUE(testkit::waitUntil([&] { return postsLogged() == before + 1 + round; }));
    }
    // No password of any push reached the log.
    EXPECT_EQ(testkit::countLogContaining("secret"), 0);
    EXPECT_EQ(testkit::countLogContaining("cret"), 0);
}

// A refused push is a notice on the status line that goes by itself (3 s)
// and posts nothing that would change the screen (the services' page stays):
// the records on gui's pipe are the notice and the client's CONNECTOK.
TEST_F(Pushes, RefusalIsANoticeThatGoesByItself) {
    void* area = nullptr;
    int semid = -1;
    ASSERT_EQ(getGGuiVarPoint(&area, &semid), 0);
    const PhraseRecord phrase{"Authorization Required!", 450, ""};
    std::memcpy(static_cast<char*>(area) + GGUI_PHRASES, &phrase, sizeof phrase);
    releaseGGuiVarPoint(area, &semid);
    ASSERT_EQ(createGuiQueue(), 0);
    Pushed refused = push("XML=<getDeviceCaps/>", "anna", "secret");
    EXPECT_EQ(refused.result, 5);
    std::vector<std::string> records;  // "63 level/time-out text", "44 event"
    for (std::chrono::milliseconds wait = 3s;; wait = 500ms) {
        pollfd p{guiFifo, POLLIN, 0};
        EvqMsg* msg = nullptr;
        if (poll(&p, 1, int(wait.count())) != 1 || fifoRead(guiFifo, &msg, 1) != 0 ||
            msg == nullptr)
            break;
        std::string seen = std::to_string(msg->id);
        if (msg->id == STATUS_PROMPT_MSG) {
            StatusPromptMsg prompt{};
            std::memcpy(&prompt, msg->data, std::min(sizeof prompt, 4 * size_t(msg->nwords)));
            seen += " " + std::to_string(prompt.level) + "/" + std::to_string(prompt.timeout) +
                    " " + std::string(prompt.text, strnlen(prompt.text, sizeof prompt.text));
        } else if (msg->id == kRecRequest && msg->nwords >= 2) {
            GuiObject posted = guiHandleTake(kRecRequest, uint32_t(msg->data[1]));
            msg->nwords = 0;  // its object is taken
            if (auto* r = static_cast<PostedRequest*>(posted.get()))
                if (const std::string* event = r->params.get("event")) seen += " " + *event;
        }
        records.push_back(seen);
        freeGuiRecord(msg);
    }
    closeGuiQueue();
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records,
              (std::vector<std::string>{"44 CONNECTOK", "63 1/3 Authorization Required!"}));
}

// tshark, reading loopback, decodes the authentication POST as a URL-encoded
// form: the password whole, its "&" and "=" escaped on the wire.
TEST_F(Pushes, TsharkDecodesTheCheckAsAForm) {
    ASSERT_EQ(credentialInit(), 1);
    const std::string file = "/tmp/push.pcap";
    unlink(file.c_str());
    auto capture = std::make_unique<testkit::Child>(
        "/usr/bin/tshark", std::vector<std::string>{"tshark", "-i", "lo", "-F", "pcap", "-f",
                                                    "tcp port 8097", "-w", file});
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            struct stat st {};
            return stat(file.c_str(), &st) == 0 && st.st_size >= 24;
        },
        90s));  // tshark takes a while to start on a busy machine
    EXPECT_EQ(push("XML=<getDeviceCaps/>", "anna", kPassword).result, 0);
    usleep(300000);  // the last frames reach the file
    capture.reset();
    const std::string read = "tshark -r " + file + " -Y urlencoded-form -T fields ";
    EXPECT_EQ(runtools::commandOutput(read + "-e urlencoded-form.key 2>/dev/null"),
              "UserID,Password,devicename\n");
    const std::string values =
        runtools::commandOutput(read + "-e urlencoded-form.value 2>/dev/null");
    EXPECT_EQ(values.substr(0, values.rfind(',') + 1), "anna,s&e=cret,");
    EXPECT_NE(runtools::commandOutput(read + "-e http.file_data 2>/dev/null")
                  .find("Password=s%26e%3dcret&"),
              std::string::npos);
}

TEST_F(Pushes, ExecuteAnsweredWithItsResponse) {
    ASSERT_EQ(credentialInit(), 1);
    credentialStore("anna", kPassword);
    MainLoopThread loop;
    Pushed done =
        push("XML=<OrvexIPPhoneExecute><ExecuteItem URL=\"Dial:123\"/></OrvexIPPhoneExecute>",
             "anna", kPassword);
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.answer,
              "<?xml version=\"1.0\"?>\r\n<OrvexIPPhoneResponse>\r\n"
              "\t<ResponseItem Status=\"0\" Data=\"Success\" URL=\"Dial:123\"/>\r\n"
              "</OrvexIPPhoneResponse>\r\n");
}

// A pushed Execute is carried out by the main loop, which owns what its
// items touch (sessions, streams, vibration): the push thread hands it over
// and waits.  Then each URI form, pushed while the main loop runs on its own
// thread (ThreadSanitizer watches).
TEST_F(Pushes, PushedExecuteRunsOnTheMainLoop) {
    ASSERT_EQ(credentialInit(), 1);
    credentialStore("anna", kPassword);
    const auto execute = [](const std::string& uri) {
        return "XML=<OrvexIPPhoneExecute><ExecuteItem URL=\"" + uri + "\"/></OrvexIPPhoneExecute>";
    };
    ensureGuiQueue();
    pumpGuiRecords();  // nothing left waiting from before
    std::vector<char> answer(GUI_HTTP_RESPONSE_SIZE + 1, '\0');
    std::atomic<bool> answered{false};
    std::thread relay([&] {
        GUI_Handle_HTTP_Post(execute("Vibrate:").c_str(), "anna", kPassword, answer.data());
        answered = true;
    });
    // The push reaches gui; with the main loop busy nothing is done yet.
    ASSERT_TRUE(testkit::waitUntil([&] { return answered || guiRecordWaiting(); }));
    EXPECT_FALSE(answered);
    EXPECT_EQ(vibrateTicks, 0);
    {
        MainLoopThread loop;
        relay.join();
    }
    EXPECT_EQ(vibrateTicks, 3 * 1500 / 110);
    EXPECT_NE(std::string(answer.data()).find("Status=\"0\" Data=\"Success\" URL=\"Vibrate:\""),
              std::string::npos)
        << answer.data();
    vibrateTicks = 0;
    tickDisable(kRecTenthTick);

    const char* forms[] = {
        "RTPRx:127.0.0.1:20000",
        "RTPRx:Stop",
        "RTPTx:127.0.0.1:20002",
        "RTPTx:Stop",
        "Softkey:Next",
        "UserData:1:abc",
        "UserCallData:1:2:3:4:x",
        "UserCallDataSoftKey:Soft1:1:2:3:4:Dial",
        "AppEnable:1",
        "AppDisable",
        "Init:AppStatus",
        "Init:CallHistory",
        "Init:Services",
        "DialLine:1:123",
        "Dial:123",
        "EditDial:555",
        "Key:KeyPad5",
        "Key:Info",
        "Play:ring1",
        "Vibrate:1000:500:1",
    };
    {
        MainLoopThread loop;
        for (const char* uri : forms) {
            const Pushed p = push(execute(uri), "anna", kPassword);
            EXPECT_EQ(p.result, 0) << uri;
            EXPECT_NE(p.answer.find(std::string("Status=\"0\" ")), std::string::npos)
                << uri << ": " << p.answer;
            EXPECT_NE(p.answer.find(std::string("URL=\"") + uri + "\""), std::string::npos)
                << uri << ": " << p.answer;
        }
        // A web URL starts the XML services, whose main loop runs the item.
        EXPECT_EQ(push(execute("http://127.0.0.1:1/page"), "anna", kPassword).result, 0);
    }
    vibrateTicks = 0;
    tickDisable(kRecTenthTick);
}

// A pair the server passed is taken from the cache for an hour after the
// check, however often it is used; then the server is asked again.
TEST_F(Pushes, CachedPairsExpireAfterAnHour) {
    ASSERT_EQ(credentialInit(), 1);
    credentialStore("anna", kPassword);
    gClock.advance(int64_t(3599) * 1000000);
    EXPECT_EQ(credentialLookup("anna", kPassword), 1);
    gClock.advance(int64_t(2) * 1000000);
    EXPECT_EQ(credentialLookup("anna", kPassword), 0);
    const int before = postsLogged();
    EXPECT_EQ(push("XML=<getDeviceCaps/>", "anna", kPassword).result, 0);
    // Checked again, then cached afresh.
    EXPECT_TRUE(testkit::waitUntil([&] { return postsLogged() == before + 1; }));
    EXPECT_EQ(credentialLookup("anna", kPassword), 1);
}

TEST_F(Pushes, ScreenshotWrittenForTheRelay) {
    ASSERT_EQ(credentialInit(), 1);
    credentialStore("anna", kPassword);
    uint8_t* expected = ScreenCapture();
    ASSERT_NE(expected, nullptr);
    const std::string capture(reinterpret_cast<char*>(expected), kCaptureBytes);
    std::free(expected);

    // Whatever is at the path goes: a link is not followed.
    guitest::writeFile("/tmp/elsewhere", "kept");
    ASSERT_EQ(symlink("/tmp/elsewhere", HTTP_SCREENSHOT_FILE), 0);
    Pushed shot = push("Screenshot", "anna", kPassword);
    EXPECT_EQ(shot.result, 0);
    EXPECT_EQ(shot.answer, capture);
    EXPECT_EQ(testkit::readFile("/tmp/elsewhere"), "kept");
    EXPECT_NE(access(HTTP_SCREENSHOT_FILE, F_OK), 0);  // the relay took it away

    // A path that cannot be written: 7, nothing.
    const std::string inside = std::string(HTTP_SCREENSHOT_FILE) + "/x";
    ASSERT_EQ(mkdir(HTTP_SCREENSHOT_FILE, 0700), 0);
    guitest::writeFile(inside, "");
    EXPECT_EQ(push("Screenshot", "anna", kPassword).result, 7);
    unlink(inside.c_str());
    rmdir(HTTP_SCREENSHOT_FILE);
}

TEST_F(Pushes, NoAuthenticationUrlNoPush) {
    useAuthUrl("");
    ASSERT_EQ(credentialInit(), 1);
    const int before = postsLogged();
    Pushed refused = push("XML=<getDeviceCaps/>", "anna", kPassword);
    EXPECT_EQ(refused.result, 5);
    EXPECT_EQ(postsLogged(), before);
}

// A server that takes the POST and never answers: the wait ends after 8 s of
// the gui clock with 5 (within the relay's 10 s), and the POST is ended, so a
// later answer cannot count for a later push.
TEST_F(Pushes, SilentServerRefusedAfterEightSeconds) {
    useAuthUrl("http://127.0.0.1:8095/auth");
    ASSERT_EQ(credentialInit(), 1);
    unlink("/tmp/push-opened");
    unlink("/tmp/push-closed");
    testkit::Child silent(
        "/usr/bin/socat",
        {"socat", "TCP-LISTEN:8095,bind=127.0.0.1,reuseaddr,fork",
         "SYSTEM:echo >/tmp/push-opened; cat >/dev/null; echo closed >/tmp/push-closed"});
    ASSERT_TRUE(testkit::waitUntil([] {
        return runtools::commandOutput("ss -Hltn 'sport = :8095'").find("8095") !=
               std::string::npos;
    }));
    const long sleepsBefore = gClock.sleeps();
    // The clock runs once the POST has reached the server.  Meanwhile the
    // pair is no longer in the gui area, which every local process can read.
    bool pairInArea = false;
    Pushed refused = push("XML=<getDeviceCaps/>", "anna", kPassword, [&] {
        void* area = nullptr;
        int semid = -1;
        if (getGGuiVarPoint(&area, &semid) == 0) {
            const auto* bytes = static_cast<const char*>(area);
            for (int i = 0; i < 64; ++i) pairInArea |= bytes[GGUI_PUSH_USER + i] != 0;
            releaseGGuiVarPoint(area, &semid);
        }
        return access("/tmp/push-opened", F_OK) == 0;
    });
    EXPECT_FALSE(pairInArea);
    EXPECT_EQ(refused.result, 5);
    EXPECT_EQ(gClock.sleeps() - sleepsBefore, kAuthWaitSeconds);
    EXPECT_TRUE(testkit::waitUntil([] { return access("/tmp/push-closed", F_OK) == 0; }));
}

}  // namespace
