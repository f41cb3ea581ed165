// Execute objects and internal URIs: what each URI posts, presses and
// signals; vibration limits; priorities against the call state; the deferred
// part and the Response object.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "handset/fifo.h"
#include "handset/shmarea.h"
#include "libhandset.h"
#include "services/sbxml.h"
#include "settings/settings_cache.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

// Handle of the signalling queue that collect() drains; stays -1 until SetUpTestSuite creates it
// with fifoCreate.
int skFifo = -1;

// What reached the GUI pipe and the signalling queue, in order.
struct Seen {
    std::vector<std::string> requests;  // "k=v ..." sorted, "@session" last
    std::string keys;                   // "+5 -5" for a key down and up
    std::vector<std::string> events;    // signalled event names, ":data" when data
};

// Scans guiEventTable up to its entry with a null name and returns the first name whose code
// matches; an unknown code comes back as its decimal text, so 77 gives "77" and a test still shows
// what arrived.
std::string eventName(int code) {
    for (const GuiEventEntry* row = guiEventTable; row->name != nullptr; ++row)
        if (row->code == code) return row->name;
    return std::to_string(code);
}

// Collects without handling: nothing runs on the main loop meanwhile.
Seen collect() {
    Seen seen;
    EvqMsg* msg = nullptr;
    // Reads without blocking (timeout 0) and stops at the first failed or empty read; the bound of
    // 100 rounds keeps a queue that never runs dry from hanging the test.
    for (int round = 0; round < 100 && fifoRead(guiFifo, &msg, 0) == 0 && msg != nullptr;
         ++round, msg = nullptr) {
        if (msg->id == kRecKeyDown || msg->id == kRecKeyUp) {
            if (!seen.keys.empty()) seen.keys += ' ';
            seen.keys += (msg->id == kRecKeyDown ? "+" : "-") + std::to_string(msg->data[1]);
        } else if (msg->id == 44 && msg->nwords >= 2) {
            // Taking the object out of the handle table is how the test reaches the PostedRequest
            // behind the handle.
            GuiObject object = guiHandleTake(msg->id, static_cast<uint32_t>(msg->data[1]));
            const auto* posted = static_cast<const PostedRequest*>(object.get());
            // Copying the pairs into a map orders them by name, so the text does not depend on the
            // order they were posted in: href, event and dial always read "dial=... event=...
            // href=...".
            std::map<std::string, std::string> sorted;
            for (const auto& [name, value] : posted->params.pairs()) sorted[name] = value;
            std::string text;
            for (const auto& [name, value] : sorted) text += name + "=" + value + " ";
            // The session is named only while sessionLive says it still exists, and always last,
            // as "@name".
            if (sessionLive(posted->session)) text += std::string("@") + posted->session->name;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            seen.requests.push_back(text);
            // The object goes back under a fresh handle whose number is written into the record,
            // so the record freed next refers to a held object again.
            msg->data[1] = static_cast<int32_t>(guiHandleAdd(msg->id, std::move(object)));
        }
        freeGuiRecord(msg);
    }
    // The signalling queue is drained with no bound on rounds.
    while (fifoRead(skFifo, &msg, 0) == 0 && msg != nullptr) {
        const auto* e = reinterpret_cast<const SkEventMsg*>(msg);
        std::string data(e->data, sizeof e->data);
        // The event data is a fixed-size field: trailing NULs are cut, but NULs inside are kept,
        // as the UserData cases expect.
        data.erase(data.find_last_not_of('\0') + 1);
        // The event code sits in bits 16 to 23 of e->event.
        seen.events.push_back(eventName((e->event >> 16) & 0xFF) +
                              (data.empty() ? "" : ":" + data));
        evqMsgFree(msg);
        msg = nullptr;
    }
    return seen;
}

// Handles at most 100 waiting records on this thread, then leaves the tenth-second tick disabled
// whatever those records set up.
void pump() {
    for (int round = 0; round < 100; ++round) {
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) break;
        handleRecord(msg);
        freeGuiRecord(msg);
    }
    tickDisable(kRecTenthTick);
}

class Execute : public ::testing::Test {
  protected:
    // Runs once for the suite: the signalling fifo and the shared structures exist before the GUI
    // queue is created and the main loop starts, and the second tick is turned off.
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
        initGEvhubVarStruct();
        skFifo = fifoCreate(SK_QUEUE_PATH, 0);
        createGuiQueue();
        tickDisable(kRecSecondTick);
        mainLoopFirstStart();
    }

    // Resets the state the tests change (register flag, call state 2, not docked, no vibration),
    // makes sure the basic and sbxml sessions run, then drops everything setup emitted so each
    // test sees only its own output.
    void SetUp() override {
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        docked = false;
        vibrateTicks = 0;
        pump();
        if (findSession("basic") == nullptr)
            postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
        pump();
        // A shown object keeps sbxml open for the posts it makes.
        if (findSession("sbxml") == nullptr)
            sbxmlShowObject("<OrvexIPPhoneText><Text>x</Text></OrvexIPPhoneText>", 0);
        for (int i = 0; i < 5; ++i) pump();
        ASSERT_NE(sbxmlSession, nullptr);
        collect();
    }
};

TEST_F(Execute, InternalUris) {
    const std::string sb = "@sbxml";
    // The results are 2 for a started dial, 1 for a URI handled here and 0 when it is not
    // internal; external 1 makes Key and AppEnable echo an SK_USERDATA_RESP event.
    struct Case {
        const char* uri;
        int external;
        int result;
        std::vector<std::string> requests;
        const char* keys;
        std::vector<std::string> events;
    } cases[] = {
        {"Softkey:Exit", 0, 1, {"event=BACK href=sbxml @sbxml"}, "", {}},
        {"softkey:submit", 0, 1, {"event=KEY_ACCEPT href=sbxml @sbxml"}, "", {}},
        {"Softkey:<<", 0, 1, {"event=KEY_DELETE href=sbxml @sbxml"}, "", {}},
        {"Softkey:Dial", 0, 1, {"event=KEY_ACCEPT href=sbxml reason=dial @sbxml"}, "", {}},
        {"Softkey:EditDial", 0, 1, {"event=KEY_ACCEPT href=sbxml reason=edit @sbxml"}, "", {}},
        {"Softkey:Next", 0, 1, {"event=UPDATE href=sbxml @sbxml"}, "", {}},
        {"Softkey:Whatever", 0, 1, {}, "", {}},
        {"Dial:+49 (30) 555", 0, 2, {"dial=49 (30) 555 event=DO_AUTODIAL href=basic"}, "", {}},
        {"Dial:abc", 0, 1, {}, "", {}},
        {"Dial:12&event=KEY_MUTE", 0, 2, {"dial=12 event=DO_AUTODIAL href=basic"}, "", {}},
        {"DialLine:2:4711", 0, 2, {"dial=4711 event=DO_AUTODIAL href=basic"}, "", {}},
        {"EditDial:555<x", 0, 1, {"call=555 event=DO_DIAL href=sbxml reason=edit @sbxml"}, "", {}},
        {"Key:KeyPad5", 1, 1, {}, "+5 -5", {"SK_USERDATA_RESP:Key:KeyPad5"}},
        {"Key:Speaker", 0, 1, {}, "+31 -31", {}},
        {"Key:keypad5", 0, 1, {}, "", {}},  // names are exact
        {"Key:Info", 0, 1, {"event=APP_RELEASE href=sbxml"}, "", {}},
        {"AppEnable:1", 1, 1, {}, "", {"SK_USERDATA_RESP:AppEnable:1"}},
        {"Init:AppStatus", 0, 1, {}, "", {}},
        {"Init:CallHistory", 0, 1, {}, "", {"CLEAR_NEW_MISSED_CALLS"}},
        {"UserData:7:abc", 0, 1, {}, "", {"SK_SENDUSERDATA:\x07" + std::string(15, '\0') + "abc"}},
        {"UserDataSoftKey:Soft2:1:x:y",
         0,
         1,
         {},
         "+25 -25",
         {"SK_SENDUSERDATA:\x01" + std::string(15, '\0') + "y"}},
        {"UserCallData:1:2:3:4:0123456789abcdefXYZ",
         0,
         1,
         {},
         "",
         {"SK_SENDUSERDATA:" + std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 16) +
          "0123456789abcdef"}},
        {"Unknown:1", 0, 0, {}, "", {}},
        {"http://192.0.2.1/", 0, 0, {}, "", {}},
    };
    // Collecting after each URI ties every request, key and event to the URI that caused it.
    for (const Case& c : cases) {
        EXPECT_EQ(sbxmlInternalUri(c.uri, c.external), c.result) << c.uri;
        const Seen seen = collect();
        EXPECT_EQ(seen.requests, c.requests) << c.uri;
        EXPECT_EQ(seen.keys, c.keys) << c.uri;
        EXPECT_EQ(seen.events, c.events) << c.uri;
    }
}

TEST_F(Execute, KeyNames) {
    const std::pair<const char*, int> keys[] = {
        {"KeyPad0", 0}, {"KeyPad9", 9},  {"KeyPadStar", 10}, {"KeyPadPound", 11}, {"NavUp", 18},
        {"NavDwn", 19}, {"NavLeft", 20}, {"NavRight", 21},   {"VolUp", 22},       {"VolDwn", 23},
        {"Soft1", 24},  {"Soft4", 27},   {"Exec", 29},       {"Speaker", 31},     {"Mute", 32},
        {"OnHook", 40}, {"OffHook", 41}, {"PTT", 49},
    };
    // Each known name presses and releases its code once.
    for (const auto& [name, code] : keys) {
        sbxmlPressKey(name);
        const std::string c = std::to_string(code);
        EXPECT_EQ(collect().keys, "+" + c + " -" + c) << name;
    }
    // Refused: empty, a bare or out-of-range Soft, KeyPad10 and a name in the wrong case.
    for (const char* name : {"", "Soft", "Soft5", "KeyPad10", "ptt"}) {
        sbxmlPressKey(name);
        EXPECT_EQ(collect().keys, "") << name;
    }
}

// With the default on 1000, off 500 and 3 repeats, 3 x 1500 / 110 = 40.9 gives 40 ticks; values
// under the limits or too large fall back to 500/500/3, so 3 x 1000 / 110 gives 27.
TEST_F(Execute, VibrationLimits) {
    struct Case {
        const char* uri;
        bool docked;
        int result, ticks;
    } cases[] = {
        {"Vibrate:", false, 1, 40},               // 3 x (1000 + 500) / 110
        {"Vibrate:100:200:0", false, 1, 27},      // 500/500/3
        {"Vibrate:600:700:2", false, 1, 23},      // 2 x 1300 / 110
        {"Vibrate:65536:500:256", false, 1, 27},  // 500/500/3
        {"Vibrate:", true, 0, 0},
    };
    for (const Case& c : cases) {
        docked = c.docked;
        vibrateTicks = 0;
        EXPECT_EQ(sbxmlInternalUri(c.uri, 0), c.result) << c.uri;
        EXPECT_EQ(vibrateTicks.load(), c.ticks) << c.uri;
    }
    // One vibration at a time.
    docked = false;
    // A nonzero tick count counts as a vibration still running, so a new one is refused and the
    // count stays 5.
    vibrateTicks = 5;
    EXPECT_EQ(sbxmlInternalUri("Vibrate:", 0), 0);
    EXPECT_EQ(vibrateTicks.load(), 5);
    vibrateTicks = 0;
}

// sbxmlBuildResponse hands back a heap string; it is copied and released with std::free.
std::string response() {
    char* text = sbxmlBuildResponse();
    std::string out = text;
    std::free(text);
    return out;
}

// Phrase 125 is looked up so the refusal text is compared with whatever the phrase table holds.
TEST_F(Execute, PrioritiesAgainstTheCallState) {
    char busy[PHRASE_TRANSLATION_LEN] = {};
    GUI_lookupPhraseByIndex(125, busy);
    // In a call: the key goes at once, the web page waits for idle, the
    // priority-2 item is refused.
    setCurrentCallState(3);
    // Cleared so the check below shows that this one call set it.
    executeDone = 0;
    EXPECT_EQ(sbxmlExecute("><ExecuteItem Priority=\"0\" URL=\"Key:Soft1\"/>"
                           "<ExecuteItem Priority=\"1\" URL=\"http://192.0.2.9/a?x=1&amp;y=2\"/>"
                           "<ExecuteItem Priority=\"2\" URL=\"Dial:123\"/></OrvexIPPhoneExecute>",
                           nullptr, 0),
              1);
    EXPECT_EQ(executeDone.load(), 1);
    Seen seen = collect();
    EXPECT_EQ(seen.keys, "+24 -24");
    EXPECT_TRUE(seen.requests.empty());
    EXPECT_EQ(
        response(),
        "<?xml version=\"1.0\"?>\r\n<OrvexIPPhoneResponse>\r\n"
        "\t<ResponseItem Status=\"0\" Data=\"Success\" URL=\"Key:Soft1\"/>\r\n"
        "\t<ResponseItem Status=\"0\" Data=\"Success\" URL=\"http://192.0.2.9/a?x=1&amp;y=2\"/>\r\n"
        "\t<ResponseItem Status=\"1\" Data=\"" +
            std::string(busy) + "\" URL=\"Dial:123\"/>\r\n</OrvexIPPhoneResponse>\r\n");
    // Not idle yet: nothing runs; once idle the deferred page is fetched
    // with its "&" kept inside the one value.
    if (getCurrentCallState() == 2) runQueuedExecute();
    // Still in call state 3, the guarded run is skipped, so no request appears.
    EXPECT_TRUE(collect().requests.empty());
    setCurrentCallState(2);
    runQueuedExecute();
    seen = collect();
    // The &amp; of the XML attribute becomes a plain & and stays inside the url value.
    EXPECT_EQ(seen.requests, std::vector<std::string>{
                                 "event=URL href=sbxml url=http://192.0.2.9/a?x=1&y=2 @sbxml"});
    runQueuedExecute();  // handed over once
    EXPECT_TRUE(collect().requests.empty());
}

// In idle state the priority-2 item after a dial is refused with Status 1, while the priority-0
// item still presses KeyPad2.
TEST_F(Execute, IdleRunsEverythingAndADialHoldsTheRest) {
    // Idle: priorities 1 and 2 run at once until an item starts a dial.
    EXPECT_EQ(sbxmlExecute("><ExecuteItem Priority=\"1\" URL=\"Dial:42\"/>"
                           "<ExecuteItem Priority=\"2\" URL=\"Key:KeyPad1\"/>"
                           "<ExecuteItem URL=\"Key:KeyPad2\"/>",
                           nullptr, 0),
              1);
    const Seen seen = collect();
    EXPECT_EQ(seen.requests, std::vector<std::string>{"dial=42 event=DO_AUTODIAL href=basic"});
    EXPECT_EQ(seen.keys, "+2 -2");  // priority 2 after the dial: busy; priority 0 runs
    const std::string r = response();
    EXPECT_NE(r.find("Status=\"1\""), std::string::npos) << r;
    // A web URL navigates (result 0); an item without URL= ends the reading.
    EXPECT_EQ(sbxmlExecute("><ExecuteItem URL=\"http://192.0.2.9/p\"/><ExecuteItem Priority=\"0\"/>"
                           "<ExecuteItem URL=\"Key:KeyPad3\"/>",
                           nullptr, 0),
              0);
    // The item without URL= ends the reading, so KeyPad3 is never pressed.
    const Seen web = collect();
    EXPECT_EQ(web.requests,
              std::vector<std::string>{"event=URL href=sbxml url=http://192.0.2.9/p @sbxml"});
    EXPECT_EQ(web.keys, "");
    // A URL without its quotes is empty: the item does nothing.
    EXPECT_EQ(sbxmlExecute("><ExecuteItem URL=Key:KeyPad4/><ExecuteItem URL=\"Key:KeyPad5\"/>",
                           nullptr, 0),
              1);
    // The unquoted URL reads as empty and does nothing; the following item still runs.
    EXPECT_EQ(collect().keys, "+5 -5");
}

TEST_F(Execute, LongestUrlsDeferredWhole) {
    setCurrentCallState(3);
    // 17 characters of prefix plus 304 'a' make a URL of 321 characters.
    const std::string url = "http://192.0.2.9/" + std::string(321 - 17, 'a');
    std::string text = ">";
    for (int i = 0; i < 4; ++i) text += "<ExecuteItem Priority=\"1\" URL=\"" + url + "\"/>";
    EXPECT_EQ(sbxmlExecute(text.c_str(), nullptr, 0), 1);
    const std::string r = response();
    size_t count = 0;
    for (size_t at = r.find(url); at != std::string::npos; at = r.find(url, at + 1)) ++count;
    // Only three of the four items are read, and each long URL is kept whole in the response.
    EXPECT_EQ(count, 3u);
    setCurrentCallState(2);
    runQueuedExecute();
    // The deferred text shows as an object with three whole items: the
    // first navigates, the others are taken as internal URIs after it.
    const Seen seen = collect();
    ASSERT_FALSE(seen.requests.empty());
    EXPECT_EQ(seen.requests[0], "event=URL href=sbxml url=" + url + " @sbxml");
}

// Only a priority-1 item whose URL starts with lowercase "http:" within the first three items
// counts; an earlier priority-1 internal URI or a fourth item does not.
TEST_F(Execute, Deferrable) {
    const std::pair<const char*, bool> cases[] = {
        {"<ExecuteItem Priority=\"1\" URL=\"http://a/\"/>", true},
        {"<ExecuteItem Priority=\"2\" URL=\"HTTP://a/\"/>", false},  // exact "http:"
        {"<ExecuteItem Priority=\"0\" URL=\"http://a/\"/>", false},
        {"<ExecuteItem Priority=\"1\" URL=\"Key:Soft1\"/><ExecuteItem URL=\"http://a/\"/>", false},
        {"<ExecuteItem URL=\"a\"/><ExecuteItem URL=\"b\"/><ExecuteItem URL=\"c\"/>"
         "<ExecuteItem Priority=\"1\" URL=\"http://a/\"/>",
         false},  // only the first three
    };
    for (const auto& [text, deferrable] : cases)
        EXPECT_EQ(sbxmlHasDeferrable(text), deferrable) << text;
}

}  // namespace
