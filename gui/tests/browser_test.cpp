// The card browser on the GUI main loop's path: request texts, the router
// and application sessions, cards, off-board pages, and the record table,
// batches and key path of the main loop, in virtual time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "handset/fifo.h"
#include "handset/shmarea.h"
#include "http/http.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "prompts/prompt_queue.h"
#include "record_loop.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "testkit.h"
#include "ui/clock.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

using namespace std::chrono_literals;

JumpClock& clock() {
    static JumpClock* c = new JumpClock;
    return *c;
}

// Every request a handler is offered, as "href event | other pairs".
std::vector<std::string> seen;
int recorder(List* request) {
    seen.push_back(describeRequest(request));
    return 0;
}
// An application that stays once started: it takes its session events.
int gamesApp(List* request) {
    return std::strcmp(dictText(request, "href"), "games") == 0 &&
           std::strncmp(dictText(request, "event"), "APP_", 4) == 0 &&
           std::strcmp(dictText(request, "event"), "APP_RELEASE") != 0;
}

// The XML services have tests of their own: here a stand-in takes their
// session events and gives the screen back at once.
int sbxmlStandIn(List* request) {
    if (std::strcmp(dictText(request, "href"), "sbxml") != 0) return 0;
    const char* event = dictText(request, "event");
    if (std::strcmp(event, "APP_INIT") == 0) postRequest(findSession("sbxml"), "event=APP_RELEASE");
    return std::strncmp(event, "APP_", 4) == 0 && std::strcmp(event, "APP_RELEASE") != 0;
}

std::vector<int> callbackCodes;
int recordCodes(void*, int code, int32_t) {
    callbackCodes.push_back(code);
    return 0;
}

std::string sessionName() {
    return currentSession != nullptr ? currentSession->name : "";
}

class Browser : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        setGuiClock(&clock());
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        createGuiQueue();
        tickDisable(kRecSecondTick);  // the tests give the ticks themselves
        mainLoopFirstStart();         // creates the gui area
        registerHandler(sbxmlStandIn);
        registerHandler(gamesApp);
        registerHandler(recorder);
        addRecordCallback(recordCodes, nullptr);
    }

    void SetUp() override {
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        GUI_setKeypadLock(0);
        keyUnlockState = 0;
        promptQueueReset();
        pump();
        // Back to the basic application alone.
        while (ListNode* n = ListFirst(sessionList)) {
            auto* s = static_cast<AppSession*>(n->value);
            if (std::strcmp(s->name, "basic") == 0 &&
                ListFirst(sessionList)->next == reinterpret_cast<ListNode*>(sessionList))
                break;
            if (std::strcmp(s->name, "basic") == 0) {
                releaseSession(static_cast<AppSession*>(n->next->value)->name);
            } else {
                releaseSession(s->name);
            }
            pump();
        }
        if (findSession("basic") == nullptr) {
            postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
            pump();
        }
        seen.clear();
        callbackCodes.clear();
    }

    // Handles what waits in the pipe, as the main loop's batches would.
    static void pump() { pumpGuiRecords(); }
    static void post(const char* text, AppSession* session = nullptr) {
        postRequest(session, text);
        pump();
    }
    static void record(int code, int32_t value) {
        postToGui(code, value);
        pump();
    }
};

TEST(RequestText, ParsedIntoParameters) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"a=1&amp;b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=x&y&amp;b=2", {{"a", "x&y"}, {"b", "2"}}},  // a raw & splits nothing
        {"a=1&amp;a=2", {{"a", "2"}}},
        {"t=&lt;b&gt;&amp;u=<i>", {{"t", "<b>"}, {"u", "<i>"}}},
        {"c=&#65;&#x42;", {{"c", "AB"}}},
        {"p=&serviceurl;", {{"p", "&serviceurl;"}}},  // no parameter entities here
        {"noequals", {}},
        {"a=1&amp;junk&amp;b=2", {{"a", "1"}, {"junk&b", "2"}}},
        {"a=1&amp;junk", {{"a", "1"}}},  // a piece without "=" ends the split
        {"e=", {{"e", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRequestText(c.text).pairs(), c.expected) << c.text;
    const std::string longName(300, 'n');
    auto pairs = parseRequestText(longName + "=v").pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first.size(), 254u);
}

TEST(RequestText, OutsideTextStaysOneValue) {
    // A name that tries to add a parameter, change the event or open a card
    // comes back as written, inside its own value.
    for (const char* hostile : {"x&amp;event=FACTRESET", "a&b=c", "<card>", "&lt;"}) {
        const std::string text = "event=SHOW&amp;name=" + outsideText(hostile) + "&amp;n=1";
        const auto pairs = parseRequestText(text).pairs();
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"event", "SHOW"}, {"name", hostile}, {"n", "1"}};
        EXPECT_EQ(pairs, expected) << hostile;
    }
    EXPECT_EQ(outsideText(static_cast<const char*>(nullptr)), "");
}

TEST_F(Browser, StartingResumingAndReleasingApplications) {
    ASSERT_EQ(sessionName(), "basic");
    // A new application: basic is suspended, the new session gets APP_INIT
    // with the request's own parameters and its standing href.
    post("event=APP_REQUEST&amp;target=games&amp;action=KEY_VOL_UP");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        " APP_REQUEST | action=KEY_VOL_UP target=games",
                        "basic APP_SUSPEND",
                        "games APP_INIT | action=KEY_VOL_UP",
                    }));
    EXPECT_EQ(sessionName(), "games");
    EXPECT_EQ(std::string(dictText(currentSession->params, "href")), "games");

    // Back to basic, then games again: found, made current, resumed.
    post("event=APP_REQUEST&amp;target=basic");
    seen.clear();
    post("event=APP_REQUEST&amp;target=games&amp;action=KEY_VOL_UP");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        " APP_REQUEST | action=KEY_VOL_UP target=games",
                        "basic APP_SUSPEND",
                        "games APP_RESUME | action=KEY_VOL_UP",
                    }));

    // Releasing the current session: the newest remaining one resumes.
    seen.clear();
    post("event=APP_RELEASE&amp;href=games");
    EXPECT_EQ(seen, (std::vector<std::string>{"games APP_RELEASE", "games APP_EXIT",
                                              "basic APP_RESUME"}));
    EXPECT_EQ(sessionName(), "basic");
    EXPECT_EQ(findSession("games"), nullptr);

    // A built-in application keeps the screen until it is released.
    seen.clear();
    post("event=APP_REQUEST&amp;target=skclog");
    EXPECT_EQ(seen, (std::vector<std::string>{" APP_REQUEST | target=skclog", "basic APP_SUSPEND",
                                              "skclog APP_INIT"}));
    EXPECT_EQ(sessionName(), "skclog");
    post("event=APP_RELEASE&amp;href=skclog");
    EXPECT_EQ(sessionName(), "basic");
    EXPECT_TRUE(basicActive());
}

TEST_F(Browser, TransferEndsTheCurrentSession) {
    post("event=APP_REQUEST&amp;target=games");
    seen.clear();
    post("event=APP_TRANSFER&amp;target=basic&amp;action=go");
    EXPECT_EQ(seen, (std::vector<std::string>{" APP_TRANSFER | action=go target=basic",
                                              "games APP_EXIT", "basic APP_RESUME | action=go"}));
    EXPECT_EQ(findSession("games"), nullptr);
    EXPECT_EQ(sessionName(), "basic");
}

TEST_F(Browser, RouterRefusals) {
    struct Case {
        const char* what;
        bool registered;
        const char* request;
        const char* prompt;
    } cases[] = {
        {"empty XML-services URL", true, "event=APP_REQUEST&amp;target=sbxml://",
         "URL not configured!"},
        {"only a device name", true, "event=APP_REQUEST&amp;target=SBXML://?name=QVP00",
         "URL not configured!"},
        // The centre key's request when no information URL is set.
        {"no host before the query", true,
         "event=APP_REQUEST&amp;simple=true&amp;target=sbxml://?locale=English;name=QVP00;id=4021",
         "URL not configured!"},
        {"XML services unregistered", false, "event=APP_REQUEST&amp;target=sbxml://host/x",
         "That key is not active here"},
        {"call log unregistered", false, "event=APP_REQUEST&amp;target=skclog",
         "That key is not active here"},
    };
    for (const Case& c : cases) {
        promptQueueReset();
        SIG3_setRegisterOk(c.registered ? 1 : 0);
        post(c.request);
        EXPECT_EQ(promptTopText(), c.prompt) << c.what;
        EXPECT_EQ(sessionName(), "basic") << c.what;
    }
}

TEST_F(Browser, XmlServicesTargetForwardedWithItsTitle) {
    post("event=APP_REQUEST&amp;target=sbxml://host/menu.xml&amp;title=News");
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], " APP_REQUEST | target=sbxml title=News url=http://host/menu.xml");
    EXPECT_EQ(sessionName(), "basic");  // the stand-in released itself
}

TEST_F(Browser, StandingParametersJoinRequests) {
    post("event=APP_REQUEST&amp;target=games");
    AppSession* games = findSession("games");
    ASSERT_NE(games, nullptr);
    seen.clear();
    postRequest(games, "event=PING", "colour", "blue");
    pump();
    postRequest(games, "event=URL&amp;x=1", "url", "http://a/b c");
    pump();
    postRequest(games, "event=PING", "colour", "");  // removes it
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "games PING | colour=blue",
                        // "URL" requests: href escaped, an http: url unchanged, others left out.
                        "games URL | url=http://a/b c x=1",
                        "games PING | url=http://a/b c",
                    }));
}

// A card whose only content is a key binding of `key` posting `event`.
std::string bindingCard(const char* key, const char* onpick) {
    return std::string("<card><keybindings><item id=\"KEY_") + key + "\" onpick=\"" + onpick +
           "\"/></keybindings></card>";
}
KeyBinding* binding(const char* key) {
    return keyBindings[KeyIndex((std::string("KEY_") + key).c_str())];
}

TEST_F(Browser, CardsFromDecksAndTexts) {
    // A card text is shown with the basic application's standing parameters.
    postRequest(findSession("basic"), "event=SET", "who", "me");
    post(bindingCard("5", "event=FIVE&amp;v=&who;").c_str());
    ASSERT_NE(binding("5"), nullptr);
    EXPECT_STREQ(DStrText(&binding("5")->onpick), "event=FIVE&v=me");
    // A deck card is shown for "card" and "href".
    const std::string games = bindingCard("6", "event=SIX");
    DeckStore_Put("games", "six", games.c_str(), games.size());
    post("href=games&amp;card=six");
    EXPECT_NE(binding("6"), nullptr);
    // A card that fails to parse resets every pane.
    post("<card><window><item type=\"menu\">a</item><item type=\"menu\">b</item></window></card>");
    EXPECT_EQ(mainList.count, 2);
    post("<card><window><item type=\"menu\">a</item><broken");
    EXPECT_EQ(mainList.count, 0);
    postRequest(findSession("basic"), "event=SET", "who", "");
    pump();
}

TEST_F(Browser, EndingASessionFreesWhatItOwns) {
    const std::string card = bindingCard("7", "event=SEVEN");
    DeckStore_Put("games", "seven", card.c_str(), card.size());
    post("event=APP_REQUEST&amp;target=games");
    post("card=seven", findSession("games"));
    ASSERT_NE(binding("7"), nullptr);
    EXPECT_EQ(binding("7")->session, findSession("games"));
    post("event=APP_RELEASE&amp;href=games");
    EXPECT_EQ(binding("7"), nullptr);
}

TEST_F(Browser, OffBoardPages) {
    struct Case {
        const char* body;
        bool kept;           // still pending: the XML services fetch it again
        const char* posted;  // what the XML services were asked, if anything
    } cases[] = {
        {"<?xml version=\"1.0\"?><card id=\"c\"/>", false, nullptr},
        {"no markup", false, nullptr},
        {"  <OrvexIPPhoneText><Text>hi</Text></OrvexIPPhoneText>", true,
         " APP_REQUEST | action=accept target=sbxml url=http://host/p?x=1&y=2"},
        {"<card id=\"c\"><p>t</p></card>", false, nullptr},
    };
    for (const Case& c : cases) {
        post("href=http://host/p&amp;x=1&amp;y=2");
        AppSession* basic = findSession("basic");
        ASSERT_NE(ListFirst(basic->pending), nullptr) << c.body;
        auto* request = static_cast<HttpRequest*>(ListFirst(basic->pending)->value);
        const std::string url = request->url;
        const uint32_t serial = request->serial;
        EXPECT_TRUE(url == "http://host/p?x=1&y=2" || url == "http://host/p?y=2&x=1") << url;
        std::strcpy(request->url, "http://host/p?x=1&y=2");
        // The client's part, done by hand: the body stored, then the callback.
        std::memcpy(request->buffer, c.body, std::strlen(c.body));
        request->length = int32_t(std::strlen(c.body));
        request->state = REQ_DONE;
        seen.clear();
        request->callback(request);
        pump();
        EXPECT_EQ(pendingListHas(basic->pending, request, serial), c.kept) << c.body;
        if (c.posted != nullptr) {
            ASSERT_FALSE(seen.empty()) << c.body;
            EXPECT_EQ(seen[0], c.posted);
        }
        pendingListReset(&basic->pending);
    }
    // A response whose request is no longer pending is dropped.
    post("href=btxml://host/q");
    AppSession* basic = findSession("basic");
    auto* request = static_cast<HttpRequest*>(ListFirst(basic->pending)->value);
    EXPECT_STREQ(request->url, "http://host/q");
    request->state = REQ_DONE;
    request->callback(request);
    pendingListReset(&basic->pending);
    pump();
}

TEST_F(Browser, EthernetHandler) {
    const std::string card = bindingCard("9", "event=NINE");
    DeckStore_Put("ethernet", "disconnect", card.c_str(), card.size());
    post("event=APP_REQUEST&amp;target=ethernet");
    ASSERT_NE(binding("9"), nullptr);
    EXPECT_EQ(binding("9")->session, findSession("ethernet"));
}

TEST_F(Browser, RecordBatchesAndRedrawRuns) {
    for (int i = 0; i < 25; ++i) postToGui(39, i);
    ASSERT_TRUE(handleBatch());
    EXPECT_EQ(callbackCodes.size(), 20u);
    ASSERT_TRUE(handleBatch());
    EXPECT_EQ(callbackCodes.size(), 25u);

    struct Case {
        std::vector<int> codes;
        std::vector<int> handled;
    } cases[] = {
        {{50, 50, 50}, {50}},
        {{50, 39, 50}, {50, 39, 50}},
    };
    for (const Case& c : cases) {
        callbackCodes.clear();
        for (int code : c.codes) postToGui(code, 0);
        ASSERT_TRUE(handleBatch());
        EXPECT_EQ(callbackCodes, c.handled);
    }
}

TEST_F(Browser, ShortAndForeignRecordsAreDropped) {
    // A status prompt of 8 bytes instead of 112, a battery reading without
    // its word, a key record without its value.
    const int32_t words[2] = {1, 2};
    ASSERT_EQ(fifoNameSend(kGuiFifoPath, 63, 2, words), 0);
    ASSERT_EQ(fifoNameSend(kGuiFifoPath, 67, 0, words), 0);
    ASSERT_EQ(fifoNameSend(kGuiFifoPath, 35, 1, words), 0);
    pump();
    EXPECT_EQ(promptTopText(), "");
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: Record 63 too short: 2 words"));

    // External card files: only libhandset's own names, never through a link
    // (symbolic or hard), only gui's user's own files.
    std::ofstream("/var/tmp/secret") << "<card/>";
    symlink("/var/tmp/secret", "/var/tmp/xmlfile.0007");
    link("/var/tmp/secret", "/var/tmp/xmlfile.0008");
    ASSERT_EQ(testkit::asOtherUser([] {
                  std::ofstream("/var/tmp/xmlfile.0009") << "<card/>";
                  return access("/var/tmp/xmlfile.0009", F_OK);
              }),
              0);
    for (const char* path : {"/var/tmp/secret", "/var/tmp/xmlfile.0007", "/var/tmp/xmlfile.12",
                             "/var/tmp/xmlfile.0008", "/var/tmp/xmlfile.0009"}) {
        SendMsgToGuiNamedQ(kGuiFifoPath, 66, path);
        pump();
    }
    EXPECT_EQ(access("/var/tmp/secret", F_OK), 0);
    for (const char* path : {"/var/tmp/secret", "/var/tmp/xmlfile.0007", "/var/tmp/xmlfile.0008",
                             "/var/tmp/xmlfile.0009"})
        EXPECT_TRUE(
            testkit::waitForLogLine(std::string("3 GUI: External card file ") + path + " refused"));
    EXPECT_EQ(access("/var/tmp/xmlfile.0008", F_OK), 0);
    EXPECT_EQ(access("/var/tmp/xmlfile.0009", F_OK), 0);
    // A proper one is read and removed.
    GUI_doExtPostCard("<OrvexIPPhoneText/>");
    pump();
    EXPECT_NE(access("/var/tmp/xmlfile.0000", F_OK), 0);
}

TEST_F(Browser, RecordTablePromptsAndResults) {
    struct Case {
        int code;
        const char* text;
        const char* prompt;
    } cases[] = {
        {59, "Network up", "Network up"},
        {64, nullptr, "DHCP Address Released"},
    };
    for (const Case& c : cases) {
        promptQueueReset();
        SendMsgToGuiNamedQ(kGuiFifoPath, c.code, c.text);
        pump();
        EXPECT_EQ(promptTopText(), c.prompt) << c.code;
    }
    promptQueueReset();
    SendStatusPromptMsgToGui(5, 0x60001, 0, 3, 0, "From afar");
    pump();
    EXPECT_EQ(promptTopText(), "From afar");

    capfStatus = 0;
    SendMsgToGuiNamedQ(kGuiFifoPath, 61, "Operation cancelled");
    SendMsgToGuiNamedQ(kGuiFifoPath, 62, nullptr);
    pump();
    EXPECT_EQ(capfStatus, 3);
    EXPECT_STREQ(capfResult, "Operation cancelled");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "basic SECCONFIG | repeat=1"), seen.end());
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: GUI Event = SK_GUIREFRESH"));
}

TEST_F(Browser, HeldPowerKeyWithoutChargerShutsDown) {
    setPowerOffWaitForTest([] {});
    postToGui(kRecKeyDown, kKeyOnhook);
    for (int i = 0; i < 3; ++i) postToGui(kRecSecondTick, 0);
    pump();
    EXPECT_TRUE(frameFrozen);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: Phone shut down"));
    EXPECT_TRUE(testkit::waitUntil([] {
        return testkit::readFile("/var/log/init.log").find("queue type 254 command 32") !=
               std::string::npos;
    }));
    frameFrozen = false;
    setPowerOffWaitForTest(nullptr);
    postToGui(kRecKeyUp, kKeyOnhook);
    pump();
}

TEST_F(Browser, HeldPowerKeyWhenInitMissesTheShutdownShowsTheScreenAgain) {
    if (frameBuffer == nullptr) openFrameBuffer();
    // The client's queue id names a queue that is gone.
    const int gone = msgget(IPC_PRIVATE, 0600);
    ASSERT_NE(gone, -1);
    ASSERT_EQ(msgctl(gone, IPC_RMID, nullptr), 0);
    initmsqid = gone;
    static bool waited = false;
    setPowerOffWaitForTest([] { waited = true; });
    postToGui(kRecKeyDown, kKeyOnhook);
    for (int i = 0; i < 3; ++i) postToGui(kRecSecondTick, 0);
    pump();
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: Failed to shut down"));
    EXPECT_FALSE(waited);
    EXPECT_FALSE(frameFrozen);
    EXPECT_EQ(std::memcmp(frameBuffer, renderPlanes[PLANE_SCREEN].pixels, kPlanePixelBytes), 0);
    frameFrozen = false;
    setPowerOffWaitForTest(nullptr);
    postToGui(kRecKeyUp, kKeyOnhook);
    pump();
}

TEST_F(Browser, DynamicCardsAndHrefMessages) {
    postDynamicCard("<card id=\"dyn\"><p>dynamic</p></card>", 53);
    pump();
    EXPECT_TRUE(testkit::waitForLogLine(
        "7 GUI: >>> AUTO(CARD_MSG), pData=<card id=\"dyn\"><p>dynamic</p></card>"));

    // While another application has the screen only "back" cards of basic pass.
    const std::string idle = bindingCard("1", "event=IDLE");
    const std::string back = bindingCard("2", "event=BACK");
    DeckStore_Put("basic", "idle", idle.c_str(), idle.size());
    DeckStore_Put("basic", "back", back.c_str(), back.size());
    CardModelClear();
    post("event=APP_REQUEST&amp;target=games");
    SendMsgToGuiNamedQ(kGuiFifoPath, 52, "href=basic&amp;card=idle");
    pump();
    EXPECT_EQ(binding("1"), nullptr);
    SendMsgToGuiNamedQ(kGuiFifoPath, 52, "href=basic&amp;card=back&amp;n=1");
    pump();
    EXPECT_NE(binding("2"), nullptr);
}

class KeyPath : public Browser {
  protected:
    void SetUp() override {
        Browser::SetUp();
        cfgGlobalMode.anyKeyAnswer = 0;
        docked = false;
        setBasicActive(true);
        heldKeysIdle();
    }
    void key(int code, int key) {
        postToGui(code, key);
        pump();
    }
    void press(int k) {
        key(kRecKeyDown, k);
        key(kRecKeyUp, k);
    }
    static size_t logCount(const std::string& line) {
        const auto lines = testkit::logLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(KeyPath, UnboundKeysBecomeKeyEvents) {
    CardModelClear();  // the idle screen binds the navigation keys
    press(5);
    key(kRecKeyRepeat, 5);         // no held-key text: nothing
    key(kRecKeyRepeat, kKeyDown);  // a fresh key down
    EXPECT_EQ(seen, (std::vector<std::string>{"basic KEY_5", "basic KEY_DOWN"}));
}

TEST_F(KeyPath, RingingKeys) {
    setCurrentCallState(4);
    // Any-key answer off: volume keys silence the ringer and go no further.
    key(kRecKeyDown, kKeyVolDown);
    EXPECT_EQ(promptTopText(), "Ringer Off!");
    EXPECT_TRUE(seen.empty());
    // Any-key answer on with the idle screen: a digit answers and stops.
    cfgGlobalMode.anyKeyAnswer = 1;
    const size_t before = logCount("6 GUI: GUI Event = ANYKEY");
    key(kRecKeyDown, 7);
    EXPECT_TRUE(
        testkit::waitUntil([&] { return logCount("6 GUI: GUI Event = ANYKEY") == before + 1; }));
    EXPECT_TRUE(seen.empty());
    // The softkeys still reach the application.
    key(kRecKeyDown, kKeySoft1);
    EXPECT_EQ(seen.size(), 0u);  // softkey 1 has no KEY name: the panes had it
}

TEST_F(KeyPath, LockedKeypadAndUnlockAnswer) {
    const std::string card = bindingCard("3", "event=UNLOCKCARD");
    DeckStore_Put("basic", "keyunlock", card.c_str(), card.size());
    CardModelClear();
    GUI_setKeypadLock(1);
    key(kRecKeyDown, kKeySoft1);  // consumed
    EXPECT_EQ(binding("3"), nullptr);
    key(kRecKeyDown, 5);  // the unlock card
    EXPECT_NE(binding("3"), nullptr);
    EXPECT_EQ(keyUnlockState, 1);
    key(kRecKeyUp, 5);  // its release is ignored
    EXPECT_EQ(keyUnlockState, 2);
    key(kRecKeyDown, kKeySoft1);
    key(kRecKeyUp, kKeySoft1);
    EXPECT_EQ(seen, (std::vector<std::string>{"basic KEYPAD_CONFIRM"}));
    EXPECT_EQ(keyUnlockState, 0);
    EXPECT_EQ(GUI_getKeypadLockStatus(), 0);  // the basic application unlocked
    GUI_setKeypadLock(1);
    seen.clear();
    key(kRecKeyRepeat, kKeyDown);  // repeats go nowhere while locked
    EXPECT_TRUE(seen.empty());
}

TEST_F(KeyPath, PushToTalkWithoutUrlOrSoftkeys) {
    const size_t downs = logCount("6 GUI: GUI Event = PTT_DOWN");
    key(kRecKeyDown, kKeyPtt);
    key(kRecKeyUp, kKeyPtt);
    EXPECT_TRUE(testkit::waitUntil([&] { return logCount("6 GUI: GUI Event = PTT_UP") >= 1; }));
    EXPECT_EQ(logCount("6 GUI: GUI Event = PTT_DOWN"), downs + 1);
    EXPECT_FALSE(pttDown);
    EXPECT_TRUE(seen.empty());
}

// A deleting softkey's request is posted again at every repeat of its key.
TEST_F(KeyPath, HeldDeletingSoftkeyRepeats) {
    post(
        "<card><keybindings><item id=\"del\" onpick=\"event=KEY_DELETE\">Del</item>"
        "</keybindings></card>");
    seen.clear();
    key(kRecKeyDown, kKeySoft1);
    key(kRecKeyRepeat, kKeySoft1);
    key(kRecKeyRepeat, kKeySoft1);
    clearHeldKeyText();  // as the key handler does before posting the release
    key(kRecKeyUp, kKeySoft1);
    key(kRecKeyRepeat, kKeySoft1);
    EXPECT_EQ(seen, std::vector<std::string>(3, "basic KEY_DELETE"));
}

TEST_F(KeyPath, HeldPoundLocksTheKeypad) {
    key(kRecKeyDown, kKeyPound);
    record(kRecSecondTick, 0);
    EXPECT_EQ(GUI_getKeypadLockStatus(), 0);
    record(kRecSecondTick, 0);
    EXPECT_EQ(GUI_getKeypadLockStatus(), 1);
    EXPECT_EQ(promptTopText(), "Keypad Locked!");
    key(kRecKeyUp, kKeyPound);
}

TEST_F(KeyPath, HeldStarAndOne) {
    // STAR held two ticks: vibrate on, with its prompt.
    cfgGlobalMode.vibrateMode = 0;
    cfgGlobalMode.alertPattern = 0;
    key(kRecKeyDown, kKeyStar);
    record(kRecSecondTick, 0);
    record(kRecSecondTick, 0);
    key(kRecKeyUp, kKeyStar);
    EXPECT_EQ(promptTopText(), "Vibrate On!");
    // Key 1 held without a messages URL: the voicemail event.
    const size_t before = logCount("6 GUI: GUI Event = CALLVM");
    key(kRecKeyDown, 1);
    record(kRecSecondTick, 0);
    record(kRecSecondTick, 0);
    key(kRecKeyUp, 1);
    EXPECT_TRUE(
        testkit::waitUntil([&] { return logCount("6 GUI: GUI Event = CALLVM") == before + 1; }));
}

TEST_F(KeyPath, ScreenSaverSettingAbove120NeverDims) {
    cfgGlobalMode.screenSaverTimeout = 200;
    lastKeyTime = keyClockSeconds() - 1000;
    lcdState = 0;
    record(kRecSecondTick, 0);
    EXPECT_EQ(lcdState, 0);
    cfgGlobalMode.screenSaverTimeout = 5;
    record(kRecSecondTick, 0);
    EXPECT_EQ(lcdState, 1);
    setLcdState(0);
}

TEST_F(KeyPath, IdlePageLoadsAfterItsTimeOut) {
    cfgGlobalMode.screenSaverTimeout = 0;
    std::strcpy(cfgUrl.idleUrl, "http://srv/idle?x=1");
    cfgUrl.idleTimeout = 30;
    std::strcpy(cfgUi.userLocaleName, "English_United_States");
    lastKeyTime = keyClockSeconds() - 31;
    record(kRecSecondTick, 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: Load IdleURL:http://srv/idle?x=1"));
    const std::string expected =
        std::string(
            "basic APP_REQUEST | simple=true "
            "target=sbxml://srv/idle?x=1;locale=English_United_States;name=") +
        getDeviceName();
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end());

    // Fields that fill their whole room (no zero) end at their room.
    const std::string host(sizeof cfgUrl.idleUrl - 7, 'u');
    std::memcpy(cfgUrl.idleUrl, ("http://" + host).data(), sizeof cfgUrl.idleUrl);
    cfgUrl.spare1799 = 'X';
    std::memset(cfgUi.userLocaleName, 'L', sizeof cfgUi.userLocaleName);
    cfgUi.langCode[0] = 'Y';
    seen.clear();
    lastKeyTime = keyClockSeconds() - 31;
    record(kRecSecondTick, 0);
    const std::string whole = "basic APP_REQUEST | simple=true target=sbxml://" + host +
                              "?locale=" + std::string(sizeof cfgUi.userLocaleName, 'L') +
                              ";name=" + getDeviceName();
    EXPECT_NE(std::find(seen.begin(), seen.end(), whole), seen.end());
    cfgUrl.idleUrl[0] = '\0';
    cfgUrl.spare1799 = 0;
    cfgUi.langCode[0] = '\0';
}

}  // namespace

namespace {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Python's urllib decodes each escaped text; it answers one line per text:
// "ok", or what it decoded.  The expected bytes: the input (UTF-8 when the
// server uses Unicode: the Latin text re-encoded by Python), less the
// characters whose escapes would pass 255 characters.
struct Escaped {
    bool unicode;
    std::string raw;
    std::string escaped;
};
std::vector<std::string> pythonChecks(const std::vector<Escaped>& texts) {
    std::string args;
    for (const Escaped& t : texts)
        args +=
            std::string(" ") + (t.unicode ? "1" : "0") + " x" + hex(t.raw) + " x" + hex(t.escaped);
    const std::string script = R"(
import sys, urllib.parse
reserved = set(b' <>"#%{}|+&$@=?!;:,\\^~[]`')
a = sys.argv[1:]
for i in range(0, len(a), 3):
    unicode = a[i] == '1'
    raw = bytes.fromhex(a[i + 1][1:]); esc = bytes.fromhex(a[i + 2][1:]).decode('ascii')
    if unicode: raw = raw.decode('latin-1').encode('utf-8')
    kept, n = bytearray(), 0
    for b in raw:
        w = 3 if b > 127 or b in reserved else 1
        if n + w <= 255: kept.append(b); n += w
    ok = urllib.parse.unquote_to_bytes(esc) == bytes(kept) and len(esc) <= 255 \
        and all(c not in esc for c in ' <>"#{}|+&$@=?!;:,\\^~[]`')
    print('ok' if ok else 'bad ' + esc)
)";
    std::ofstream("/tmp/urlcheck.py") << script;
    const std::string cmd = "python3 /tmp/urlcheck.py" + args;
    std::vector<std::string> lines;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[2048];
        while (fgets(buf, sizeof buf, p)) {
            std::string line = buf;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        pclose(p);
    }
    return lines;
}

TEST(UrlEscape, PythonDecodesTheInputBack) {
    const std::vector<std::string> texts = {
        "plain-text_0.9",
        " <>\"#%{}|+&$@=?!;:,\\^~[]`",
        "http://host/a b?x=1&y=2#frag",
        "caf\xe9 na\xefve \xff\x80",
        "100% sure; 50/50",
        "",
    };
    const std::vector<std::string> atLimit = {
        std::string(300, 'a'),
        std::string(250, 'a') + "& tail",  // the escape that does not fit is dropped
        std::string(100, '&'),             // 85 escapes fit
        std::string(253, 'b') + "\xe9z",
    };
    initGVCMPVarStruct();
    std::vector<Escaped> all;
    for (bool unicode : {false, true}) {
        setUnicodeSB(unicode ? 1 : 0);
        for (const auto* table : {&texts, &atLimit})
            for (const std::string& t : *table) all.push_back({unicode, t, urlEscape(t.c_str())});
    }
    const auto lines = pythonChecks(all);
    ASSERT_EQ(lines.size(), all.size()) << "python3 did not answer";
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "ok") << "text " << i << (all[i].unicode ? " (unicode)" : "");
    setUnicodeSB(0);
    EXPECT_EQ(urlEscape("a b&c"), "a%20b%26c");
    EXPECT_EQ(urlEscape(std::string(100, '&').c_str()).size(), 255u);
}

}  // namespace
