// The XML-services application on the GUI main loop's path, with the HTTP
// client's threads fetching from nginx on loopback: navigation and the
// history, Back and Cancel, query texts, failure cards, redirects, refresh
// targets, dialling and RTP URIs, objects shown without a request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "http/http_internal.h"
#include "images/images.h"
#include "libhandset.h"
#include "prompts/prompt_queue.h"
#include "record_loop.h"
#include "render/tables.h"
#include "services/sbxml.h"
#include "testkit.h"
#include "ui/mainloop.h"
#include "ui/modules.h"

namespace {

constexpr const char* kLog = "/tmp/sbxml-nginx.log";
const std::string kSite = "http://127.0.0.1:8081";

// Every request a handler is offered, as "href event | other pairs".
std::vector<std::string> seen;
int recorder(List* request) {
    seen.push_back(describeRequest(request));
    return 0;
}

bool sawRequest(const std::string& text) {
    return std::find(seen.begin(), seen.end(), text) != seen.end();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::ifstream in(kLog);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The server's log once it holds every request answered before the call:
// its one worker logs each as it ends, in turn, so once a request made now
// shows there, the earlier ones do (on a busy machine the log trails the
// answers the client has already taken).
std::vector<std::string> requestLines() {
    static int marks = 0;
    const std::string path = "/p0?mark=" + std::to_string(++marks);
    const std::string mark = "GET " + path + " HTTP/1.0";
    std::vector<std::string> lines;
    const bool asked =
        std::system(("curl -s -o /dev/null --http1.0 '" + kSite + path + "'").c_str()) == 0;
    testkit::waitUntil([&] {
        lines = logLines();
        return !asked || std::find(lines.begin(), lines.end(), mark) != lines.end();
    });
    return lines;
}

int timesFetched(const std::string& path) {
    const std::string line = "GET " + path + " HTTP/1.0";
    const auto lines = requestLines();
    return int(std::count(lines.begin(), lines.end(), line));
}

// The URL events for the redirect loop that the main loop took (the
// recorder is offered each request first).
int loopUrlEvents() {
    const std::string url = "url=" + kSite + "/loop";
    return int(std::count_if(seen.begin(), seen.end(), [&](const std::string& s) {
        return s.rfind("sbxml URL |", 0) == 0 && s.find(url) != std::string::npos;
    }));
}

// The main list's window holds the text (a card of the sbxml deck shows).
bool windowShows(const char* text) {
    for (int i = 0; i < mainList.linesUsed && mainList.lines != nullptr; ++i)
        if (std::strstr(mainList.lines[i], text) != nullptr) return true;
    return false;
}

bool softkeyShown(const char* id) {
    for (int i = 0; i < softkeyList.count && i < SOFTKEYS; ++i)
        if (softkeyList.items[i] != nullptr &&
            std::strcmp(DStrText(&softkeyList.items[i]->id), id) == 0)
            return true;
    return false;
}

int historyCount() {
    return sbxmlHistory != nullptr ? sbxmlHistory->count : -1;
}

std::string historyTop() {
    return historyCount() > 0 ? sbxmlHistory->entries[sbxmlHistory->count - 1].url : "";
}

class Sbxml : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        createGuiQueue();
        tickDisable(kRecSecondTick);  // timers and prompts stay put while a test looks
        mainLoopFirstStart();
        registerHandler(recorder);
        std::thread(httpReceiveThread, nullptr).detach();
        std::thread(httpConnectLoop).detach();
        mkdir("/tmp/site", 0755);
        for (int i = 0; i < 20; ++i) writeFile("/tmp/site/p" + std::to_string(i), "page");
        writeFile("/tmp/site/bad", "<OrvexIPPhoneText><Text>&bad x</Text></OrvexIPPhoneText>");
        writeFile("/tmp/site/q", "query");
        writeFile(
            "/tmp/nginx.conf",
            "user root; daemon off; pid /tmp/nginx.pid; error_log stderr;\n"
            "events {}\n"
            "http {\n"
            "  default_type text/plain;\n"
            "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
            "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
            "  log_format t '$request';\n"
            "  access_log " +
                std::string(kLog) +
                " t;\n"
                "  server {\n"
                "    listen 127.0.0.1:8081;\n"
                "    root /tmp/site;\n"
                "    location = /r302 { return 302 http://127.0.0.1:8081/p5; }\n"
                "    location = /refresh {\n"
                "      add_header Refresh \"5; url=http://127.0.0.1:8081/p7\"; return 200 r; }\n"
                "    location = /set { add_header Set-Cookie \"s=1; path=/\"; return 200 c; }\n"
                "    location = /loop { return 302 http://127.0.0.1:8081/loop; }\n"
                "    location = /rdead {\n"
                "      add_header Refresh \"4; url=http://127.0.0.1:1/dead\"; return 200 r; }\n"
                "  }\n"
                "}\n");
        nginx_ = new testkit::Child("/usr/sbin/nginx",
                                    {"nginx", "-e", "stderr", "-c", "/tmp/nginx.conf"});
        testkit::waitUntil([] { return access("/tmp/nginx.pid", F_OK) == 0; });
    }
    static void TearDownTestSuite() {
        delete nginx_;
        // No tick may post while the process's statics go.
        tickDisable(kRecSecondTick);
        tickDisable(kRecTenthTick);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void SetUp() override {
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        promptQueueReset();
        if (findSession("basic") == nullptr)
            postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
        pump();
        seen.clear();
    }
    void TearDown() override {
        if (findSession("sbxml") != nullptr) releaseSession("sbxml");
        settle();
    }

    static void pump() { pumpGuiRecords(); }
    static bool pumpUntil(const std::function<bool()>& done) {
        return testkit::waitUntil([&] {
            pump();
            return done();
        });
    }
    // Pumps until what the HTTP client and the main loop were given is done.
    static bool settle() {
        return testkit::waitUntil([] {
            pump();
            const bool quiet = httpIdle() && (sbxmlSession == nullptr ||
                                              ListFirst(sbxmlSession->pending) == nullptr);
            if (!quiet) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pump();
            return httpIdle();
        });
    }
    static void start(const std::string& path) {
        postRequest(nullptr,
                    ("event=APP_REQUEST&amp;target=sbxml&amp;url=" + kSite + path).c_str());
        ASSERT_TRUE(settle());
        ASSERT_NE(sbxmlSession, nullptr);
    }
    static void select(const std::string& url, const std::string& extra = "") {
        postRequest(sbxmlSession, ("event=URL&amp;url=" + outsideText(url) + extra).c_str());
        ASSERT_TRUE(settle());
    }
    static void event(const char* name) {
        postRequest(sbxmlSession, (std::string("event=") + name).c_str());
        settle();
    }
    static testkit::Child* nginx_;
};
testkit::Child* Sbxml::nginx_ = nullptr;

TEST_F(Sbxml, SixteenPagesOfHistoryAndBack) {
    start("/p0");
    EXPECT_TRUE(softkeyShown("BACK"));  // the text page's default bindings card
    for (int i = 1; i < 16; ++i) select(kSite + "/p" + std::to_string(i));
    EXPECT_EQ(historyCount(), 16);
    EXPECT_STREQ(sbxmlHistory->entries[0].title, "XML Services");
    // A further page is fetched but not added; the same page is not added twice.
    select(kSite + "/p16");
    EXPECT_EQ(timesFetched("/p16"), 1);
    EXPECT_EQ(historyCount(), 16);
    const int before = timesFetched("/p14");
    event("BACK");
    EXPECT_EQ(historyCount(), 15);
    EXPECT_EQ(timesFetched("/p14"), before + 1);
    select(kSite + "/p14");
    EXPECT_EQ(historyCount(), 15);
    while (historyCount() > 1) event("BACK");
    EXPECT_EQ(historyTop(), kSite + "/p0");
    event("BACK");  // on the first page: it releases itself
    EXPECT_TRUE(pumpUntil([] { return findSession("sbxml") == nullptr; }));
    EXPECT_FALSE(sbxmlActive());
}

TEST_F(Sbxml, RefreshTargetAndReplacedPage) {
    start("/p0");
    select(kSite + "/refresh");
    EXPECT_EQ(historyCount(), 2);
    EXPECT_EQ(cardTimer.seconds, 5);
    EXPECT_STREQ(DStrText(&cardTimer.request), "event=URL&amp;url=http://127.0.0.1:8081/p7");
    select(kSite + "/p1");  // replaces the refreshing page
    EXPECT_EQ(historyCount(), 2);
    EXPECT_EQ(historyTop(), kSite + "/p1");
    EXPECT_EQ(cardTimer.seconds, 0);
}

TEST_F(Sbxml, QueryTexts) {
    start("/p0");
    select(kSite + "/q?a=1;b=2&x=5", "&amp;x=5&amp;y=7&amp;xMLiD=0&amp;empty=");
    EXPECT_EQ(timesFetched("/q?a=1&b=2&x=5&y=7"), 1);
    // No query yet: the first pair comes after "?".
    select(kSite + "/q", "&amp;y=8");
    EXPECT_EQ(timesFetched("/q?y=8"), 1);
}

TEST_F(Sbxml, FailuresRedirectsAndTheirCards) {
    start("/p0");
    select(kSite + "/missing");
    EXPECT_TRUE(windowShows("Not Available"));
    select(kSite + "/bad");
    EXPECT_TRUE(windowShows("XML Error [4]: Parse Error"));
    // The deck's failure cards bind on-hook to APP_RELEASE_ALL and show Exit.
    const KeyBinding* onhook = keyBindings[KeyIndex("KEY_ONHOOK")];
    ASSERT_NE(onhook, nullptr);
    EXPECT_STREQ(DStrText(&onhook->onpick), "event=APP_RELEASE_ALL");
    select("http://127.0.0.1:1/refused");
    EXPECT_TRUE(pumpUntil([] { return windowShows("Connection failed"); }));
    EXPECT_EQ(promptTopText(), "Host Not Found");
    const int fetched = timesFetched("/p5");
    select(kSite + "/r302");
    EXPECT_TRUE(pumpUntil([&] { return timesFetched("/p5") == fetched + 1; }));
    settle();
    EXPECT_EQ(historyTop(), kSite + "/p5");  // in place of the redirecting page
}

// A server that redirects to itself is followed 20 times, then the failure
// card shows; Cancel ends a chain at once.
TEST_F(Sbxml, RedirectLoopsEnd) {
    start("/p0");
    const int before = timesFetched("/loop");
    select(kSite + "/loop");
    EXPECT_TRUE(pumpUntil([] { return windowShows("Connection failed"); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(timesFetched("/loop"), before + 21);
    EXPECT_EQ(historyTop(), kSite + "/p0");

    // Cancelled once the main loop has taken the loop's URL three times.  The
    // records are taken one at a time: a pump of many, on a machine where
    // each answer is back before the loop looks again, follows the whole
    // chain in one call before the count is read.
    const int again = timesFetched("/loop");
    const int urls = loopUrlEvents();
    postRequest(sbxmlSession, ("event=URL&amp;url=" + kSite + "/loop").c_str());
    ASSERT_TRUE(testkit::waitUntil([&] {
        pumpGuiRecords(1);
        return loopUrlEvents() >= urls + 3;
    }));
    postRequest(sbxmlSession, "event=CANCEL");
    ASSERT_TRUE(settle());
    // Nothing is fetched once the Cancel is handled, whatever was on its way
    // (an answer, the URL event of a redirect): the three URLs taken at most.
    const int stopped = timesFetched("/loop");
    EXPECT_LT(stopped, again + 21);
    EXPECT_LE(stopped, again + 3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(timesFetched("/loop"), stopped);
}

// A refresh target that refuses is tried again after 1, 2, 4 ... seconds up
// to the refresh interval, not at once; leaving the page ends the retries.
TEST_F(Sbxml, UnreachableRefreshTargetIsRetriedSpaced) {
    start("/p0");
    select(kSite + "/rdead");
    ASSERT_EQ(cardTimer.seconds, 4);
    std::vector<int> delays;
    for (int i = 0; i < 4; ++i) {
        // The card timer runs out.
        postRequest(cardTimer.session, DStrText(&cardTimer.request));
        ASSERT_TRUE(settle());
        delays.push_back(cardTimer.seconds);
    }
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 4}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "sbxml CONNECTFAIL"), 4);
    event("CANCEL");
    EXPECT_EQ(cardTimer.seconds, 0);
    EXPECT_FALSE(DStrIsSet(&cardTimer.request));
}

TEST_F(Sbxml, CancelReturnsToThePreviousPage) {
    testkit::Child silent(
        "/usr/bin/socat",
        {"socat", "TCP-LISTEN:8093,bind=127.0.0.1,reuseaddr,fork", "EXEC:sleep 20"});
    start("/p0");
    postRequest(sbxmlSession, "event=URL&amp;url=http://127.0.0.1:8093/slow");
    ASSERT_TRUE(pumpUntil([] { return historyCount() == 2; }));
    // The request stays outstanding: no settling here.
    postRequest(sbxmlSession, "event=CANCEL");
    EXPECT_TRUE(pumpUntil([] { return historyCount() == 1; }));
    EXPECT_EQ(promptTopText(), "HTTP Request Cancelled");
    postRequest(sbxmlSession, "event=CANCEL");  // nothing left to go back to: released
    EXPECT_TRUE(pumpUntil([] { return findSession("sbxml") == nullptr; }));
}

TEST_F(Sbxml, DialsRtpAndUnhandledUris) {
    start("/p0");
    struct Case {
        std::string request;  // for the sbxml session
        std::string posted;   // the request that leads to ("" none)
    } cases[] = {
        {"event=URL&amp;url=RTPRx://192.0.2.5:2000" + outsideText("&evil=1"),
         "basic DO_RTPRX | url=192.0.2.5:2000"},
        {"event=URL&amp;url=rtpmtx:Stop", "basic STOP_TX"},
        {"event=DO_DIAL&amp;call=abc", ""},  // no digits: nothing dialled
        {"event=DO_DIAL", ""},
    };
    for (const Case& c : cases) {
        seen.clear();
        postRequest(sbxmlSession, c.request.c_str());
        settle();
        const bool dialled = std::any_of(seen.begin(), seen.end(), [](const std::string& s) {
            return s.rfind("basic DO_DIAL", 0) == 0;
        });
        if (c.posted.empty())
            EXPECT_FALSE(dialled) << c.request;
        else
            EXPECT_TRUE(sawRequest(c.posted)) << c.request << " " << ::testing::PrintToString(seen);
    }
    // A reason other than dial or offhook: the edit-dial card with the digits.
    postRequest(sbxmlSession, "event=DO_DIAL&amp;call=5-5&amp;reason=edit");
    settle();
    bool editing = false;
    for (int i = 0; i < mainList.count; ++i)
        editing = editing || (std::strcmp(DStrText(&mainList.items[i]->name), "call") == 0 &&
                              std::strcmp(DStrText(&mainList.items[i]->value), "55") == 0);
    EXPECT_TRUE(editing);
    postRequest(sbxmlSession, "event=URL&amp;url=Bogus:1");
    settle();
    EXPECT_TRUE(testkit::waitForLogContaining("CAN'T HANDLE href=Bogus:1"));
    for (const char* request :
         {"event=DO_DIAL&amp;call=12-34*#x", "event=DO_DIAL&amp;call=5&amp;reason=offhook"}) {
        // A fresh session: the edit card left "call" standing.
        if (findSession("sbxml") != nullptr) releaseSession("sbxml");
        settle();
        start("/p0");
        seen.clear();
        postRequest(sbxmlSession, request);
        settle();
        EXPECT_TRUE(sawRequest(std::strstr(request, "offhook") != nullptr
                                   ? "basic DO_DIAL | dial=5"
                                   : "basic DO_DIAL | dial=1234*#"))
            << request << " " << ::testing::PrintToString(seen);
    }
}

TEST_F(Sbxml, ObjectWithoutRequestLaunchesAndExitForgets) {
    sbxmlShowObject("<OrvexIPPhoneText><Text>pushed</Text></OrvexIPPhoneText>", 0);
    EXPECT_EQ(launchPending.load(), 1);
    settle();
    EXPECT_TRUE(sawRequest(" APP_REQUEST | simple=true target=sbxml"));
    EXPECT_TRUE(sawRequest("sbxml APP_INIT"));
    EXPECT_EQ(launchPending.load(), 0);
    EXPECT_NE(findSession("sbxml"), nullptr);  // the saved object kept it open
    sbxmlShowObject("no object here", 0);      // ignored
    // A cookie lives while sbxml runs.
    select(kSite + "/set");
    EXPECT_NE(httpCookieLine("127.0.0.1", ""), "");
    releaseSession("sbxml");
    settle();
    EXPECT_EQ(httpCookieLine("127.0.0.1", ""), "");
    EXPECT_EQ(sbxmlHistory, nullptr);
}

// The softkey count each drawing of the main list found.
std::vector<int> listDraws;
void (*listDraw)(Pane*) = nullptr;
void countingListDraw(Pane* pane) {
    listDraws.push_back(softkeyList.count);
    listDraw(pane);
}

// An object's own card (its softkeys) is set before the pass that draws it:
// the list is drawn once, never first without them.
TEST_F(Sbxml, AnObjectIsDrawnOnceWithItsSoftkeys) {
    sbxmlShowObject("<OrvexIPPhoneText><Text>first</Text></OrvexIPPhoneText>", 0);
    settle();
    ASSERT_NE(findSession("sbxml"), nullptr);
    listDraw = panes[PANE_MAINLIST].draw;
    panes[PANE_MAINLIST].draw = countingListDraw;
    listDraws.clear();
    sbxmlShowObject(
        "<OrvexIPPhoneMenu><MenuItem><Name>one</Name><URL>http://127.0.0.1:1/a</URL></MenuItem>"
        "<MenuItem><Name>two</Name><URL>http://127.0.0.1:1/b</URL></MenuItem>"
        "</OrvexIPPhoneMenu>",
        0);
    pump();
    panes[PANE_MAINLIST].draw = listDraw;
    ASSERT_EQ(listDraws.size(), 1u);
    EXPECT_GT(listDraws[0], 0);
    EXPECT_EQ(mainList.count, 2);
}

// Records already queued when the router lets sbxml go (a pushed object, a
// Back) come before its APP_EXIT: they find no session rather than the freed
// one.
TEST_F(Sbxml, RecordsQueuedBeforeTheReleaseFindNoSession) {
    sbxmlShowObject("<OrvexIPPhoneText><Text>first</Text></OrvexIPPhoneText>", 0);
    settle();
    ASSERT_NE(findSession("sbxml"), nullptr);
    postRequest(nullptr, "href=sbxml&amp;event=APP_RELEASE");
    sbxmlShowObject("<OrvexIPPhoneText><Text>second</Text></OrvexIPPhoneText>", 0);
    postRequest(nullptr, "href=sbxml&amp;event=BACK");
    settle();
    EXPECT_EQ(findSession("sbxml"), nullptr);
    EXPECT_EQ(sbxmlSession, nullptr);
    EXPECT_EQ(sbxmlHistory, nullptr);
}

// Image files and icon files that objects name are fetched, written whole
// where the screen looks for them, and shown.
TEST_F(Sbxml, ImageAndIconFilesAreFetchedAndShown) {
    ASSERT_EQ(std::system("convert -size 6x4 xc:'#FF0000' /tmp/site/pic.png"), 0);
    // Wider than the screen: no icon can show it.
    ASSERT_EQ(std::system("convert -size 177x4 xc:'#FF0000' /tmp/site/wide.png"), 0);
    writeFile("/tmp/site/if", "<OrvexIPPhoneImageFile><Title>Pic</Title><URL>" + kSite +
                                  "/pic.png</URL></OrvexIPPhoneImageFile>");
    writeFile("/tmp/site/icons",
              "<OrvexIPPhoneIconFileMenu><MenuItem><IconIndex>0</IconIndex><Name>A</Name>"
              "<URL>u</URL></MenuItem><MenuItem><IconIndex>1</IconIndex><Name>B</Name>"
              "<URL>u</URL></MenuItem><MenuItem><IconIndex>2</IconIndex><Name>C</Name>"
              "<URL>u</URL></MenuItem><IconItem><Index>0</Index><URL>" +
                  kSite + "/pic.png</URL></IconItem><IconItem><Index>1</Index><URL>" + kSite +
                  "/missing.png</URL></IconItem><IconItem><Index>2</Index><URL>" + kSite +
                  "/wide.png</URL></IconItem></OrvexIPPhoneIconFileMenu>");
    // Whatever lies at the path goes; a link is not followed.
    writeFile("/tmp/link-target", "keep");
    unlink("/var/tmp/imagefile.png");
    ASSERT_EQ(symlink("/tmp/link-target", "/var/tmp/imagefile.png"), 0);

    start("/if");
    EXPECT_EQ(testkit::readFile("/var/tmp/imagefile.png"), testkit::readFile("/tmp/site/pic.png"));
    EXPECT_EQ(testkit::readFile("/tmp/link-target"), "keep");
    EXPECT_STREQ(DStrText(&mainList.background), "/var/tmp/imagefile.png");

    select(kSite + "/icons");
    EXPECT_EQ(testkit::readFile("/var/tmp/iconfile0.png"), testkit::readFile("/tmp/site/pic.png"));
    ASSERT_EQ(mainList.count, 3);
    auto iconOf = [](int item) {
        const char* text = DStrText(&mainList.items[item]->text);
        return ImageBitmap(static_cast<unsigned char>(text[2]));
    };
    ASSERT_NE(iconOf(0), nullptr);
    EXPECT_EQ(iconOf(0)->width, 6);
    EXPECT_EQ(iconOf(1), nullptr);  // the 404 page is no PNG: no bitmap
    EXPECT_EQ(iconOf(2), nullptr);  // too wide for the screen: not decoded
    // A new object lets the previous one's icons go.
    const int icon = static_cast<unsigned char>(DStrText(&mainList.items[0]->text)[2]);
    writeFile("/tmp/site/t", "<OrvexIPPhoneText><Text>t</Text></OrvexIPPhoneText>");
    select(kSite + "/t");
    EXPECT_EQ(ImageById(icon), nullptr);
}

// An image object names its picture once: however many URL elements an
// object (pushed, or a page of 20 KB) holds, one picture is fetched, the
// last named, so it cannot start a request and a buffer per element.
TEST_F(Sbxml, AnObjectFetchesOnePicture) {
    ASSERT_EQ(std::system("convert -size 6x4 xc:'#00FF00' /tmp/site/last.png"), 0);
    std::string object = "<OrvexIPPhoneImageFile><Title>Many</Title>";
    for (int i = 0; i < 400; ++i) object += "<URL>" + kSite + "/img" + std::to_string(i) + "</URL>";
    object += "<URL>" + kSite + "/last.png</URL></OrvexIPPhoneImageFile>";
    ASSERT_LT(object.size(), size_t(kSbxmlBuffer));
    writeFile("/tmp/site/many", object);
    const auto pictures = [] {
        const auto lines = requestLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("GET /img", 0) == 0 || l.rfind("GET /last.png", 0) == 0;
        });
    };
    const auto before = pictures();
    start("/many");
    EXPECT_EQ(pictures(), before + 1);
    EXPECT_EQ(timesFetched("/last.png"), 1);
    EXPECT_EQ(testkit::readFile("/var/tmp/imagefile.png"), testkit::readFile("/tmp/site/last.png"));
}

}  // namespace
