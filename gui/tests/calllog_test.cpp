// The call-log application on the GUI main loop's path with the call lists
// of libhandset: the logs menu and the directories item, the lists and their
// limit, outside text in caller names, clearing, deleting, edit-dial, dialling
// and resuming; the date templates as a table; golden images of a list and
// the edit-dial card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "apps/calllog.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "golden.h"
#include "handset/signalling.h"
#include "libhandset.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "record_loop.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "ui/mainloop.h"
#include "ui/modules.h"

namespace {

// List ids passed to the SIG3GUI call-list functions; the tests show them with the MISSED, PLACED
// and RECV events.
constexpr int kMissed = 0, kPlaced = 1, kReceived = 2;

// Text of every request that reaches the registered handler; SetUp empties it after its own
// pumping, so it holds only what the test itself caused.
std::vector<std::string> seen;
int recorder(List* request) {
    seen.push_back(describeRequest(request));
    return 0;
}

// Every entry is dated 03/14 09:MM, so the minute tells entries apart: with the suite's "H:i" and
// "m/d" templates, minute 30 shows as "09:30 03/14". The ASSERT only leaves this helper, not the
// calling test.
void add(int list, const char* name, const char* number, int minute = 0) {
    CidEntry e{};
    std::snprintf(e.name1, sizeof e.name1, "%s", name);
    std::snprintf(e.number1, sizeof e.number1, "%s", number);
    e.month = 3;
    e.day = 14;
    e.hour = 9;
    e.minute = uint8_t(minute);
    ASSERT_NE(SIG3GUI_addToCidList(list, &e), 0);
}

// An index past the list gives an empty string rather than reading beyond mainList.items.
std::string itemText(int i) {
    return i < mainList.count ? DStrText(&mainList.items[i]->text) : "";
}

class CallLog : public ::testing::Test {
  protected:
    // Fonts are loaded before anything can render, and the recorder is registered once the main
    // loop has first started. mkfifo and mkdir results are ignored, so a rerun over existing paths
    // still goes on.
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        ASSERT_EQ(T2K_Init(), 0);
        ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        createGuiQueue();
        tickDisable(kRecSecondTick);
        mainLoopFirstStart();
        registerHandler(recorder);
        mkdir("/tmp/calllog-test", 0755);
        SIG3GUI_InitCallLogs("/tmp/calllog-test");
    }
    static void TearDownTestSuite() { tickDisable(kRecTenthTick); }

    // Each test starts registered, with empty lists, no directories URL and templates that give
    // "H:i m/d". A "basic" session is made if absent, since skclog is opened with src=basic and
    // dialling fills the basic dial buffer.
    void SetUp() override {
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        SIG3GUI_setDateTemplate("m/d/Y");
        SIG3GUI_setTimeTemplate("H:i");
        for (int list = 0; list < 3; ++list) SIG3GUI_clearCidList(list);
        setDirectories("");
        promptQueueReset();
        if (findSession("basic") == nullptr)
            postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
        pumpGuiRecords();
        seen.clear();
    }
    void TearDown() override {
        // A test may end with skclog still open, so it is released here and the next open() starts
        // a new session.
        if (findSession("skclog") != nullptr) releaseSession("skclog");
        pumpGuiRecords();
    }

    static void setDirectories(const char* url) {
        std::snprintf(cfgUrl.directoriesUrl, sizeof cfgUrl.directoriesUrl, "%s", url);
    }
    // The ASSERT returns only from this helper, so a failed open still lets the calling test run
    // on.
    static void open() {
        postRequest(nullptr, "event=APP_REQUEST&amp;target=skclog&amp;src=basic");
        pumpGuiRecords();
        ASSERT_NE(findSession("skclog"), nullptr);
    }
    static void event(const std::string& text) {
        postRequest(findSession("skclog"), text.c_str());
        pumpGuiRecords();
    }
    // Matches a prefix: rfind with position 0 only finds text at the start.
    static bool saw(const std::string& text) {
        for (const std::string& s : seen)
            if (s.rfind(text, 0) == 0) return true;
        return false;
    }
};

// The year field is dropped with its separator, lower-case y as well, and the time template is put
// first with a space. Separators stay as written, so "Y-m-d" gives "m-d", and a bare "Y" leaves
// "H:i " with a trailing space.
TEST(CallLogFormat, DateTemplatesLoseTheirYear) {
    initGVCMPVarStruct();
    struct Case {
        const char* date;
        const char* format;
    };
    SIG3GUI_setTimeTemplate("H:i");
    for (const Case& c : std::vector<Case>{{"m/d/Y", "H:i m/d"},
                                           {"Y-m-d", "H:i m-d"},
                                           {"d.m.Y", "H:i d.m"},
                                           {"y/m/d", "H:i m/d"},
                                           {"d M", "H:i d M"},
                                           {"Y", "H:i "}}) {
        SIG3GUI_setDateTemplate(c.date);
        EXPECT_EQ(callLogDateFormat(), c.format) << c.date;
    }
}

TEST_F(CallLog, LogsMenuAndTheDirectoriesItem) {
    open();
    EXPECT_EQ(mainList.count, 3);  // no directories URL: the fourth item has no title
    // The title icon kind is 2 while the log is open and goes back to 0 once it is released.
    EXPECT_EQ(titleIconKind, 2);
    releaseSession("skclog");
    pumpGuiRecords();
    EXPECT_EQ(titleIconKind, 0);

    setDirectories("http://dir.example/list?a=1");
    open();
    ASSERT_EQ(mainList.count, 4);
    // The fourth item's pick request carries the directories URL with its scheme turned into sbxml
    // and ";name=" appended; only that prefix is checked.
    const RequestParams pick = parseRequestText(DStrText(&mainList.items[3]->onpick));
    ASSERT_NE(pick.get("target"), nullptr);
    EXPECT_EQ(pick.get("target")->rfind("sbxml://dir.example/list?a=1;name=", 0), 0u)
        << *pick.get("target");
}

TEST_F(CallLog, ListsShowTheThirtyNewestEntries) {
    // Entry i gets minute i, so "Caller 30" is the newest, and its time reads 09:30.
    for (int i = 0; i < 31; ++i)
        add(kMissed, ("Caller " + std::to_string(i)).c_str(), "5551000", i);
    add(kReceived, "", "777");
    open();
    event("event=MISSED");
    ASSERT_EQ(mainList.count, 30);
    EXPECT_EQ(itemText(0).substr(0, 9), "Caller 30");  // newest first
    EXPECT_NE(std::string(DStrText(&mainList.prompt)).find("30"), std::string::npos);
    EXPECT_NE(itemText(0).find("09:30 03/14"), std::string::npos) << itemText(0);
    // Only a number: it shows as the name, the number column stays empty.
    event("event=RECV");
    ASSERT_EQ(mainList.count, 1);
    // The name line ends with a newline, and the number is not repeated later in the text.
    EXPECT_EQ(itemText(0).substr(0, 4), "777\n");
    EXPECT_EQ(itemText(0).find("777", 1), std::string::npos);
}

// Sets the translation of a phrase in the gui area (false: no such phrase).
bool translate(int id, const char* text) {
    // The gui area is locked through its semaphore id and must be released on every path after a
    // successful get. Records are scanned up to 1500 or the first zero id, and every record with
    // the id is changed; a long text is cut to the field size.
    void* area = nullptr;
    int semid = -1;
    if (getGGuiVarPoint(&area, &semid) != 0) return false;
    auto* records = reinterpret_cast<PhraseRecord*>(static_cast<char*>(area) + GGUI_PHRASES);
    bool found = false;
    for (int i = 0; i < 1500 && records[i].id != 0; ++i) {
        if (records[i].id != id) continue;
        std::snprintf(records[i].translation, sizeof records[i].translation, "%s", text);
        found = true;
    }
    releaseGGuiVarPoint(area, &semid);
    return found;
}

// The count prompt's translation is a format only when it takes the one
// number; any other falls back to the English one.
TEST_F(CallLog, TranslatedCountPromptIsCheckedAsAFormat) {
    add(kMissed, "A", "1");
    add(kMissed, "B", "2");
    open();
    const struct {
        const char* translation;
        const char* prompt;
    } cases[] = {
        {"%d Anrufe", "2 Anrufe"}, {"%s %s %s Records", "2 Records"},
        {"%n%d", "2 Records"},     {"%d %d", "2 Records"},
        {"", "2 Records"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(translate(361, c.translation));
        // Reopening the missed list rebuilds the prompt, so each case's translation is read again.
        event("event=MISSED");
        EXPECT_STREQ(DStrText(&mainList.prompt), c.prompt) << c.translation;
    }
    // Leaves the phrase empty, which the last case shows falls back to English for later tests.
    translate(361, "");
}

TEST_F(CallLog, CallerNamesAreShownAsWrittenAndChangeNothing) {
    // If the name were read as request text it would raise CLEARCLOG; the count of 2 below shows
    // it did not.
    add(kMissed, "x&amp;event=CLEARCLOG", "1");
    add(kMissed, "<card>", "2");
    open();
    event("event=MISSED");
    ASSERT_EQ(mainList.count, 2);
    EXPECT_EQ(itemText(0).substr(0, 6), "<card>");
    EXPECT_EQ(itemText(1).rfind("x&amp;event=CLEAR", 0), 0u);
    EXPECT_EQ(SIG3GUI_getCountFromCidList(kMissed), 2);
}

TEST_F(CallLog, ClearingDeletingAndTheirScreens) {
    add(kMissed, "A", "1");
    add(kMissed, "B", "2");
    add(kPlaced, "C", "3");
    open();
    event("event=MISSED");
    // reason=del removes the entry at that index, and the list on screen is rebuilt with one item.
    event("event=MISSED_CID0&amp;reason=del");  // the oldest
    EXPECT_EQ(SIG3GUI_getCountFromCidList(kMissed), 1);
    EXPECT_EQ(mainList.count, 1);
    event("event=CLR_MISSED");
    EXPECT_EQ(SIG3GUI_getCountFromCidList(kMissed), 0);
    EXPECT_EQ(SIG3GUI_getCountFromCidList(kPlaced), 1);  // only that list
    EXPECT_EQ(softkeyList.count, 2);                     // no records: an empty place and Back
    add(kReceived, "D", "4");
    // A received entry is added first, so the check shows CLEARCLOG empties all three lists, not
    // just the shown one.
    event("event=CLEARCLOG");
    for (int list : {kMissed, kPlaced, kReceived}) EXPECT_EQ(SIG3GUI_getCountFromCidList(list), 0);
}

TEST_F(CallLog, EditDialAndDialling) {
    add(kPlaced, "Plus", "+4930123");
    add(kPlaced, "Home", "5551234");
    open();
    event("event=PLACED");
    // CID0 is the older "Plus" entry; its number starts with "+", so the edit field is left empty.
    event("event=PLACED_CID0&amp;reason=edit");
    ASSERT_EQ(mainList.count, 1);
    EXPECT_STREQ(DStrText(&mainList.items[0]->value), "");  // "+" is no positive number
    event("event=EXIT_EDITDIAL");
    event("event=PLACED_CID1&amp;reason=edit");
    EXPECT_STREQ(DStrText(&mainList.items[0]->value), "5551234");
    // Picking the field dials what it holds.
    event("event=DIAL_EDITDIAL");
    EXPECT_STREQ(basicDialBuffer(), "5551234");
    EXPECT_TRUE(saw("skclog APP_RELEASE_ALL"));
    pumpGuiRecords();
    EXPECT_EQ(findSession("skclog"), nullptr);
}

TEST_F(CallLog, DiallingAnEntryAndResumingAfterReleaseAll) {
    add(kMissed, "Ann", "5550001");
    open();
    event("event=MISSED");
    // With one entry there is no index 9, so nothing is dialled and the log stays open.
    event("event=MISSED_CID9&amp;reason=dial");  // gone: nothing dialled
    EXPECT_NE(findSession("skclog"), nullptr);
    event("event=MISSED_CID0&amp;reason=dial");
    EXPECT_STREQ(basicDialBuffer(), "5550001");
    pumpGuiRecords();
    EXPECT_EQ(findSession("skclog"), nullptr);

    // Released while another application had the screen: it lets go at once
    // when it comes back.
    auto lifecycle = [](const char* name) {
        // Calls the handler directly with an href and event and returns its result, 1 when
        // handled; the request is freed before returning.
        List* request = DictNew();
        DictSet(request, "href", "skclog");
        DictSet(request, "event", name);
        const int handled = callLogHandler(request);
        ListFree(request);
        return handled;
    };
    EXPECT_EQ(lifecycle("APP_RELEASE_ALL"), 1);
    // A release-all while another application has the screen only sets this flag; the resume that
    // follows clears it.
    EXPECT_TRUE(settingsReleaseOnResume);
    EXPECT_EQ(lifecycle("APP_RESUME"), 1);
    EXPECT_FALSE(settingsReleaseOnResume);
}

// ---- pictures ----

TEST_F(CallLog, GoldenListAndEditDial) {
    add(kMissed, "Ann Smith", "5551234", 5);
    add(kMissed, "", "5559876", 7);
    open();
    event("event=MISSED");
    // Every image is drawn by the same steps after RenderInit, so the two goldens do not share
    // render state.
    auto draw = [] {
        RenderInit();
        MainListPaneDone(&panes[PANE_MAINLIST]);
        MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);
        MainListPaneDraw(&panes[PANE_MAINLIST]);
        SoftkeyPaneDone(&panes[PANE_SOFTKEYS]);
        SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
        Compose();
    };
    draw();
    EXPECT_SCREEN_GOLDEN("calllog_list");
    // CID1 is the newer, nameless entry, so the card shows 5559876.
    event("event=MISSED_CID1&amp;reason=edit");
    draw();
    EXPECT_SCREEN_GOLDEN("calllog_editdial");
}

}  // namespace
