// The screen panes: digit selection, scrolling and the list's key events,
// the kept highlight, the tall-input adjustment, the prompt line's
// precedence and its redraw, and golden images of each pane.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cards/deckstore.h"
#include "cards_fixture.h"
#include "golden.h"
#include "images/images.h"
#include "panes/pane_util.h"
#include "panes/panes.h"
#include "pngwrite.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "ui/shell.h"
#include "widgets/types.h"
#include "widgets/widgets.h"

namespace {

// One call to the pane poster as it arrived, so a whole post can be checked in one EXPECT_EQ
// through the defaulted comparison; fromItem holds the value listItemRequest had when the poster
// ran.
struct Posted {
    AppSession* session;
    std::string text, name, value;
    bool fromItem;
    bool operator==(const Posted&) const = default;
};
// Every post since the last clear. SetUp clears it, and so does list() after its own done step, so
// a test sees only the posts its own events cause.
std::vector<Posted> posted;

// Installed as panePoster, so each post the panes make is recorded here instead of being sent. A
// null name or value is kept as an empty string, which lets cases compare against "". The List
// argument is not kept.
void record(AppSession* session, const char* text, const char* name, const char* value, List*) {
    posted.push_back({session, text, name != nullptr ? name : "", value != nullptr ? value : "",
                      listItemRequest});
}

class Panes : public CardTest {
  protected:
    // Runs once for the suite: the base suite first, then the log ident, then the poster hook,
    // which stays in place for every test.
    static void SetUpTestSuite() {
        CardTest::SetUpTestSuite();
        openlog("GUI", 0, LOG_USER);
        panePoster = record;
    }
    // Clears the state that outlives a test: the render and image caches, the prompt queue, the
    // recorded posts and the item-request flag.
    void SetUp() override {
        CardTest::SetUp();
        RenderInit();
        ImageCacheReset();
        promptQueueReset();
        posted.clear();
        listItemRequest = false;
        // A zero hash makes the next shown card count as new, so the highlight from an earlier
        // test is not kept.
        mainList.contentHash = 0;
        idleWindow = IdleWindow{};  // no background from the test before
        // Each pane posts on behalf of the fixture's session, which is why the recorded posts
        // carry &session_.
        for (Pane& p : panes) p.owner = &session_;
        tickDisable(kTenthTick);  // nothing animates
    }
    // Panes are detached from the session before the base teardown runs, so none keeps the
    // fixture's session as its owner afterwards.
    void TearDown() override {
        for (Pane& p : panes) p.owner = nullptr;
        CardTest::TearDown();
    }
    // A window of n one-line menu items "Item i" with pick and hilite requests.
    void list(int n, const std::string& attributes = "", const std::string& title = "",
              bool fresh = true) {
        if (fresh) mainList.contentHash = 0;  // not the card shown before
        std::string items;
        // For i = 2 this builds an item named n2 with value v2, onpick event=PICK2, onhilite
        // event=HI2 and the text "Item 2".
        for (int i = 1; i <= n; ++i)
            items += "<item type=\"menu\" name=\"n" + std::to_string(i) + "\" value=\"v" +
                     std::to_string(i) + "\" onpick=\"event=PICK" + std::to_string(i) +
                     "\" onhilite=\"event=HI" + std::to_string(i) + "\">Item " + std::to_string(i) +
                     "</item>";
        ASSERT_EQ(show("<card><window" + attributes + ">" +
                       (title.empty() ? "" : "<title>" + title + "</title>") + items +
                       "</window></card>"),
                  1);
        // The done step leaves the highlight on the first item. Clearing the posts then drops any
        // onhilite it sent, so the cases' expected posts start empty.
        MainListPaneDone(&panes[PANE_MAINLIST]);
        posted.clear();
    }
    // Sends one named event to the main list and returns MainListEvent's answer: 1 when the list
    // consumed it, 0 when it is left to others. A caller's request is used as given and freed by
    // the caller; otherwise a temporary dict is made and freed here.
    static int event(const std::string& name, List* request = nullptr) {
        List* r = request != nullptr ? request : DictNew();
        DictSet(r, "event", name.c_str());
        const int consumed = MainListEvent(r);
        if (request == nullptr) ListFree(r);
        return consumed;
    }
    // Tenths as the main loop sees them: the redraw asked for first, then a
    // 100-ms tick only while one is requested (the tick thread posts none else).
    static void tenths(int n) {
        // With n = 0 nothing runs. Once the list disables the tenth tick, the later loops only
        // redraw.
        for (int i = 0; i < n; ++i) {
            RedrawMarked();
            if (tickEnabled(kTenthTick)) MainListPaneKey(&panes[PANE_MAINLIST], kTenthTick, 0);
        }
    }
    // The texts of the posts in the order they were made.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Posted& p : posted) out.push_back(p.text);
        return out;
    }
};

using Texts = std::vector<std::string>;

// A pending first digit waits for a second one. In "1 alone on 15" the pick comes on the seventh
// tenth and not the sixth. On 9 items no two-digit number exists, so 1 picks at once. 1 then 9
// asks for 19 of 15 items: nothing is posted and the highlight stays 1. 1 then 0 asks for 10.
TEST_F(Panes, DigitSelection) {
    const struct {
        const char* what;
        int items;
        std::vector<int> digits;
        int wait;  // tenths after the digits
        int highlight;
        Texts posts;
    } cases[] = {
        {"1 then 2 on 15 items", 15, {1, 2}, 0, 12, {"event=HI12", "event=PICK12"}},
        {"1 alone on 15, after the wait", 15, {1}, 7, 1, {"event=HI1", "event=PICK1"}},
        {"1 alone on 15, before the wait ends", 15, {1}, 6, 1, {}},
        {"1 on 9 items picks at once", 9, {1}, 0, 1, {"event=HI1", "event=PICK1"}},
        {"0 first does nothing", 15, {0}, 7, 1, {}},
        {"1 then 9 on 15 restores", 15, {1, 9}, 0, 1, {}},
        {"1 then 0 on 15 picks 10", 15, {1, 0}, 0, 10, {"event=HI10", "event=PICK10"}},
        {"a second digit after the wait starts anew", 15, {1}, 7, 1, {"event=HI1", "event=PICK1"}},
    };
    // Each case shows a fresh list. The closing ten tenths settle anything still pending, so it
    // cannot leak into the next case.
    for (const auto& c : cases) {
        list(c.items);
        ASSERT_EQ(mainList.highlight, 1) << c.what;  // the first item, from done
        for (int d : c.digits) EXPECT_EQ(event("KEY_" + std::to_string(d)), 1) << c.what;
        tenths(c.wait);
        EXPECT_EQ(mainList.highlight, c.highlight) << c.what;
        EXPECT_EQ(texts(), c.posts) << c.what;
        tenths(10);  // nothing left pending
    }
}

// Two items: an input and a menu. With flags "an" the list does not consume KEY_2. With "e" the
// list consumes it and the highlight moves to item 2.
TEST_F(Panes, DigitsAreLeftToAnInputThatTakesThem) {
    ASSERT_EQ(show("<card><window><item type=\"input\" name=\"a\" flags=\"an\"> </item>"
                   "<item type=\"menu\">x</item></window></card>"),
              1);
    MainListPaneDone(&panes[PANE_MAINLIST]);
    EXPECT_EQ(event("KEY_2"), 0);
    // With "e" the input is picked by its digit instead.
    ASSERT_EQ(show("<card><window><item type=\"input\" name=\"a\" flags=\"e\"> </item>"
                   "<item type=\"menu\">x</item></window></card>"),
              1);
    MainListPaneDone(&panes[PANE_MAINLIST]);
    EXPECT_EQ(event("KEY_2"), 1);
    EXPECT_EQ(mainList.highlight, 2);
}

// With nothing to select (the idle card's window) a digit is dialled: it goes
// on to the applications.
TEST_F(Panes, DigitsPassAListWithoutItems) {
    // Both windows, the empty one and the one holding only a space, have no items. KEY_1 and KEY_0
    // are both left unconsumed.
    for (const char* window : {"<window width=\"wide\"></window>", "<window> </window>"}) {
        ASSERT_EQ(show(std::string("<card>") + window + "</card>"), 1);
        MainListPaneDone(&panes[PANE_MAINLIST]);
        EXPECT_EQ(event("KEY_1"), 0) << window;
        EXPECT_EQ(event("KEY_0"), 0) << window;
    }
}

// 99 on five items clamps to 5 and posts that item's onhilite. 0 clamps up to the first item.
TEST_F(Panes, MenuPositionClampsToTheCount) {
    list(5);
    EXPECT_EQ(event("MENU_POS_99"), 1);
    EXPECT_EQ(mainList.highlight, 5);
    EXPECT_EQ(texts(), Texts{"event=HI5"});
    event("MENU_POS_0");
    EXPECT_EQ(mainList.highlight, 1);
}

TEST_F(Panes, DownAndUpMoveTheHighlightAndScroll) {
    list(10);
    for (int i = 0; i < 6; ++i) event("KEY_DOWN");
    EXPECT_EQ(mainList.highlight, 7);
    EXPECT_EQ(mainList.topLine, 0);
    event("KEY_DOWN");  // item 8 starts below the page: the list scrolls first
    EXPECT_EQ(mainList.highlight, 7);
    EXPECT_EQ(mainList.topLine, 1);
    event("KEY_DOWN");
    EXPECT_EQ(mainList.highlight, 8);
    EXPECT_EQ(texts().back(), "event=HI8");
    for (int i = 0; i < 10; ++i) event("KEY_DOWN");
    EXPECT_EQ(mainList.highlight, 10);
    EXPECT_EQ(mainList.topLine, 3);  // never past the last line
    posted.clear();
    for (int i = 0; i < 20; ++i) event("KEY_UP");
    EXPECT_EQ(mainList.highlight, 1);
    EXPECT_EQ(mainList.topLine, 0);
    // Going from 10 up to 1 changes the highlight nine times. Steps that only scroll post nothing,
    // so exactly nine onhilites arrive, the last one from n1.
    EXPECT_EQ(posted.size(), 9u);  // one onhilite for each newly highlighted item
    EXPECT_EQ(posted.back().text, "event=HI1");
    EXPECT_EQ(posted.back().name, "n1");
}

// One item followed by twelve lines of prose, so the content is taller than the page. The window's
// own onhilite is what gets posted when no item is highlighted.
TEST_F(Panes, DownScrollsLongTextWithoutItems) {
    std::string prose;
    for (int i = 0; i < 12; ++i) prose += "line<br/>";
    ASSERT_EQ(show("<card><window onhilite=\"event=LIST\"><item type=\"menu\">only</item>" + prose +
                   "</window></card>"),
              1);
    MainListPaneDone(&panes[PANE_MAINLIST]);
    posted.clear();
    event("KEY_DOWN");  // nothing below: the list scrolls, the item leaves
    EXPECT_EQ(mainList.topLine, 1);
    // Highlight 0 means no item: the only item has scrolled off the top.
    EXPECT_EQ(mainList.highlight, 0);
    EXPECT_EQ(texts(), Texts{"event=LIST"});
    for (int i = 0; i < 20; ++i) event("KEY_DOWN");
    // Scrolling stops with the last line at the bottom of the page.
    EXPECT_EQ(mainList.topLine, mainList.linesUsed - 7);
}

// After one down the highlight is on item 2. The href and extra entries of the caller's request go
// unchecked here; the post must carry the session, item 2's pick text, its name and value, and
// fromItem set.
TEST_F(Panes, AcceptPostsThePickWithTheRequestsOtherParameters) {
    list(3);
    event("KEY_DOWN");
    posted.clear();
    List* request = DictNew();
    DictSet(request, "href", "basic");
    DictSet(request, "extra", "1");
    EXPECT_EQ(event("KEY_ACCEPT", request), 1);
    ListFree(request);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (Posted{&session_, "event=PICK2", "n2", "v2", true}));

    posted.clear();
    EXPECT_EQ(event("KEY_EXECUTE"), 0);  // left to others
    EXPECT_EQ(texts(), Texts{"event=KEY_ACCEPT"});
}

// A letter still being tapped belongs to the value wherever the value leaves
// the input, with no tick between: the list's accept, and a softkey's pick at
// its release, from the menu by digit or by the centre key.
TEST_F(Panes, ValueLeavesWithTheLetterStillBeingTapped) {
    // Each case shows the same card, opens the panel, makes the input active and leaves a letter
    // pending before the value is taken.
    const struct {
        const char* what;
        std::vector<int> keys;  // softkey pane keys: n pressed, -n released
        const char* post;
    } cases[] = {
        {"accept", {}, "event=GO"},
        {"first softkey", {24, -24}, "event=SAVE"},
        {"menu entry by digit", {25, -25, 2, -2}, "event=LAST"},
        {"menu entry by the centre key", {25, -25, 29, -29}, "event=MORE"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(show("<card><window><item type=\"input\" name=\"who\" flags=\"an\" "
                       "onpick=\"event=GO\"> </item></window><keybindings>"
                       "<item id=\"S\" onpick=\"event=SAVE\">Save</item>"
                       "<item id=\"M\" onpick=\"event=MORE\">More</item>"
                       "<item id=\"L\" onpick=\"event=LAST\">Last</item>"
                       "</keybindings></card>"),
                  1);
        MainListPaneDone(&panes[PANE_MAINLIST]);
        MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);
        MainListPaneDraw(&panes[PANE_MAINLIST]);
        ASSERT_TRUE(InputActive()) << c.what;
        WidgetRecordCallback(nullptr, 35, 2);  // "a" pending, a space in its place
        posted.clear();
        if (c.keys.empty()) {
            EXPECT_EQ(event("KEY_ACCEPT"), 1) << c.what;
        }
        // A positive entry is sent as that pane key with 0. A negative entry is sent as key 34
        // with the number as its parameter, matching the "n pressed, -n released" encoding.
        for (int key : c.keys)
            SoftkeyPaneKey(&panes[PANE_SOFTKEYS], key > 0 ? key : 34, key > 0 ? 0 : -key);
        ASSERT_FALSE(posted.empty()) << c.what;
        EXPECT_EQ(posted.back().text, c.post) << c.what;
        // Only the list's accept posts from the input itself, so only there does the posted value
        // carry the letter.
        if (c.keys.empty()) {
            EXPECT_EQ(posted.back().value, "a") << c.what;
        }
        // In every case the pending letter has reached both the item's value and the session
        // parameter named after the input.
        EXPECT_STREQ(DStrText(&mainList.items[0]->value), "a") << c.what;
        EXPECT_STREQ(static_cast<const char*>(DictGet(session_.params, "who")), "a") << c.what;
    }
}

// Passing fresh = false keeps the content hash. An identical card keeps the highlight and top
// line, while a changed title resets them to 1 and 0.
TEST_F(Panes, SameCardKeepsTheHighlightAChangedTitleResetsIt) {
    list(10, "", "Menu");
    for (int i = 0; i < 10; ++i) event("KEY_DOWN");
    const int highlight = mainList.highlight, top = mainList.topLine;
    ASSERT_GT(highlight, 7);
    ASSERT_GT(top, 0);
    list(10, "", "Menu", false);
    EXPECT_EQ(mainList.highlight, highlight);
    EXPECT_EQ(mainList.topLine, top);
    list(10, "", "Other", false);
    EXPECT_EQ(mainList.highlight, 1);
    EXPECT_EQ(mainList.topLine, 0);
}

// Row counts follow from the width a row holds. Line mode 0 fits 13 characters, so 14 make two
// rows. Line mode 1 fits 12, so 13 make two rows. An empty value still counts as one row.
TEST_F(Panes, TallInputAdjustment) {
    // Items by first line and last line; the tall input is item 0.
    const struct {
        const char* what;
        int valueLength;
        int lineMode;
        int highlightIndex;
        int topLine;
        std::vector<std::pair<int, int>> lines;  // first, last
        int adjustment;
    } cases[] = {
        {"one row, highlighted low", 13, 0, 0, 0, {{6, 6}}, 1},
        {"one row, highlighted high", 5, 0, 0, 0, {{4, 4}}, 0},
        {"two rows by 13", 14, 0, 0, 0, {{6, 6}}, 2},
        {"two rows by 12", 13, 1, 0, 0, {{6, 6}}, 2},
        {"three rows", 30, 0, 0, 1, {{5, 5}}, 2},
        {"four rows", 40, 0, 0, 0, {{6, 6}}, 0},
        {"empty value is one row", 0, 0, 0, 0, {{5, 5}}, 0},
        {"a later item, one row", 5, 0, 1, 0, {{0, 0}, {5, 6}}, 3},
        {"a later item, one row, not low enough", 5, 0, 1, 0, {{0, 0}, {4, 5}}, 0},
        {"a later item, two rows", 20, 0, 1, 2, {{2, 2}, {6, 7}}, 2},
        {"a later item, three rows", 30, 0, 1, 0, {{0, 0}, {2, 4}}, 2},
        {"an earlier item is highlighted", 5, 0, 0, 0, {{6, 6}, {0, 0}}, 0},
    };
    // The items live in a vector local to the iteration. mainList points into it only until the
    // end of the loop body, where the pointers and count are cleared again.
    for (const auto& c : cases) {
        mainList.count = uint8_t(c.lines.size());
        std::vector<Item> items(c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            items[i] = Item{};
            items[i].firstLine = uint16_t(c.lines[i].first);
            items[i].lastLine = uint16_t(c.lines[i].second);
            mainList.items[i] = &items[i];
        }
        // Only the "an earlier" case puts the tall input after the highlighted item, at index 1.
        const bool earlier = std::string(c.what).starts_with("an earlier");
        const int tall = earlier ? 1 : 0;
        items[tall].flags = ITEM_TALL;
        // The value is valueLength copies of 'x'. It is freed before the vector goes out of scope.
        DStrSet(&items[tall].value, std::string(c.valueLength, 'x').c_str());
        mainList.lineMode = uint8_t(c.lineMode);
        // highlight counts from 1 while highlightIndex counts from 0, so both are set to agree.
        mainList.highlight = uint8_t(c.highlightIndex + 1);
        mainList.highlightIndex = uint8_t(c.highlightIndex);
        mainList.topLine = uint16_t(c.topLine);
        EXPECT_EQ(TallInputAdjustment(), c.adjustment) << c.what;
        DStrFree(&items[tall].value);
        for (size_t i = 0; i < c.lines.size(); ++i) mainList.items[i] = nullptr;
        mainList.count = 0;
    }
}

// With a timer value of 2, the first key 37 posts nothing, the second posts the href, and a third
// posts nothing more. The session is set by hand so the timer has one to post for.
TEST_F(Panes, IdleCardTimerPostsAtZero) {
    ASSERT_EQ(show("<card><timer value=\"2\" href=\"event=BACK\"/></card>"), 1);
    cardTimer.session = &session_;
    IdlePaneKey(&panes[PANE_IDLE], 37, 0);
    EXPECT_TRUE(posted.empty());
    IdlePaneKey(&panes[PANE_IDLE], 37, 0);
    EXPECT_EQ(texts(), Texts{"event=BACK"});
    IdlePaneKey(&panes[PANE_IDLE], 37, 0);
    EXPECT_EQ(posted.size(), 1u);
}

// ---- prompt line ----

int promptDraws = 0;
// Counts calls, then draws as the real prompt pane does.
void countingPromptDraw(Pane* pane) {
    ++promptDraws;
    PromptPaneDraw(pane);
}

// The real draw function is put back at the end. EXPECT failures do not return early, so the
// restore always runs.
TEST_F(Panes, PromptLineRedrawDoesNotLoop) {
    auto saved = panes[PANE_PROMPT].draw;
    panes[PANE_PROMPT].draw = countingPromptDraw;
    promptDraws = 0;
    RequestRedraw(PANE_PROMPT);
    RedrawMarked();
    EXPECT_EQ(promptDraws, 1);
    // Its own request found the pass ending: the next redraw message does nothing.
    RedrawMarked();
    RedrawMarked();
    EXPECT_EQ(promptDraws, 1);
    EXPECT_EQ(panes[PANE_PROMPT].redraw, 1);  // the mark stays for the next pass
    // A pass started for another pane draws the marked prompt line too.
    RequestRedraw(PANE_IDLE);
    RedrawMarked();
    EXPECT_EQ(promptDraws, 2);
    panes[PANE_PROMPT].draw = saved;
}

// A level of -1 means no status prompt is posted, only the card's prompt.
TEST_F(Panes, GoldenPromptLines) {
    const struct {
        const char* name;
        const char* cardPrompt;
        int level, priority;
        const char* status;
    } cases[] = {
        {"prompt_card", "Card prompt", -1, 0, ""},
        {"prompt_status_over_card", "Card prompt", 3, 5, "Busy"},
        {"prompt_card_over_status", "Card prompt", 1, 9, "Hidden"},
        {"prompt_status_no_icon", "", 0, 1, "Plain"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty queue, so a status from the case before cannot win.
        promptQueueReset();
        ASSERT_EQ(show(std::string("<card><window><prompt>") + c.cardPrompt +
                       "</prompt>x</window></card>"),
                  1);
        if (c.level >= 0) promptPost(c.level, 1, 0, 0, c.priority, c.status);
        RenderInit();
        for (Pane& p : panes) WidgetsDestroy(&p);
        PromptPaneDraw(&panes[PANE_PROMPT]);
        Compose();
        const Plane& s = renderPlanes[PLANE_SCREEN];
        // Rows 183 to 199 at full width: the same 17-row strip the ImageMagick test finds
        // promptline.png in.
        EXPECT_TRUE(golden::Matches(c.name, &s.pixels[183][0], kPlaneWidth, 17, kPlaneWidth))
            << c.name;
    }
}

// ---- pictures of the panes ----

TEST_F(Panes, GoldenIdleWindowAndTags) {
    ASSERT_EQ(show("<card><background>Idle line<br/>second line</background>"
                   "<keybindings><item id=\"t1\" flags=\"s\">Tag</item></keybindings></card>"),
              1);
    RenderInit();
    IdlePaneDraw(&panes[PANE_IDLE]);
    TagPaneDraw(&panes[PANE_TAGS]);
    Compose();
    EXPECT_SCREEN_GOLDEN("pane_idle");
}

// The basic deck's start-up card as the gui shows it at boot.
TEST_F(Panes, GoldenStartupCard) {
    // The store is initialised before the look-up. The parameters name the signal and battery
    // icons and the date format the card uses.
    DeckStore_Init();
    const char* card = DeckStore_Find("basic", "startup");
    ASSERT_NE(card, nullptr);
    List* params = DictNew();
    DictSet(params, "icsig", "icon_signal_3.png");
    DictSet(params, "icbat", "icon_battery2.png");
    DictSet(params, "tform", "d.m.Y");
    ASSERT_EQ(show(card, params), 1);
    ListFree(params);
    // A fixed date for the picture: the card's clock shows the time of 2023-11-14.
    for (int id = 0; id < DC_CLOCKS; ++id)
        if (ClockRecord* clock = ClockFind(uint8_t(id)))
            clock->live = 0, clock->fixedTime = 1700000000;
    // The start-up card binds KEY_DOWN.
    EXPECT_NE(keyBindings[KeyIndex("KEY_DOWN")], nullptr);
    RenderInit();
    IdlePaneDraw(&panes[PANE_IDLE]);
    TagPaneDraw(&panes[PANE_TAGS]);
    PromptPaneDraw(&panes[PANE_PROMPT]);
    Compose();
    EXPECT_SCREEN_GOLDEN("card_startup");
}

// ImageMagick finds the screen's four background pictures where the panes
// put them after a card with nothing in it.
TEST_F(Panes, ImageMagickFindsTheBackgroundsOfAnEmptyCard) {
    ASSERT_EQ(show("<card></card>"), 1);
    RenderInit();
    // Every pane draws through its own draw pointer, as the main loop would.
    for (Pane& pane : panes) pane.draw(&pane);
    Compose();
    PngPicture shot{kPlaneWidth, kPlaneHeight, PNG_COLOR_TYPE_RGB, {}, {}, {}};
    for (const auto& row : renderPlanes[PLANE_SCREEN].pixels)
        for (uint16_t p : row) {
            // RGB565 unpacks to 5-bit red, 6-bit green and 5-bit blue. Each is widened to 8 bits
            // by repeating its high bits: red 31 gives 248 | 7 = 255, red 16 gives 128 | 4 = 132,
            // and green 63 gives 252 | 3 = 255.
            const int r = p >> 11, g = p >> 5 & 0x3F, b = p & 0x1F;
            shot.data.push_back(png_byte(r << 3 | r >> 2));
            shot.data.push_back(png_byte(g << 2 | g >> 4));
            shot.data.push_back(png_byte(b << 3 | b >> 2));
        }
    ASSERT_TRUE(WritePng("/tmp/screen.png", shot));
    const struct {
        const char* picture;
        int x, y, width, height;
    } places[] = {{"statusline.png", 0, 0, 176, 23},
                  {"titlebar.png", 0, 23, 176, 20},
                  {"middle.png", 0, 43, 176, 140},
                  {"promptline.png", 0, 183, 176, 17}};
    // Each region is cropped out of the screen and compared with its picture. compare writes the
    // count of differing pixels to stderr, hence 2>&1, so "0" means a match.
    for (const auto& p : places) {
        // The screen holds RGB565: a difference within its rounding (up to 7 of
        // 255 on red and blue, 3 on green) is none.
        const std::string command =
            "convert /tmp/screen.png -crop " + std::to_string(p.width) + "x" +
            std::to_string(p.height) + "+" + std::to_string(p.x) + "+" + std::to_string(p.y) +
            " +repage /tmp/crop.png && compare -metric AE -fuzz 5% /tmp/crop.png " + kGraphicsDir +
            p.picture + " null: 2>&1";
        std::string differing;
        // If popen fails, differing stays empty and the check below fails.
        if (FILE* f = popen(command.c_str(), "r")) {
            char buffer[64];
            while (fgets(buffer, sizeof buffer, f) != nullptr) differing += buffer;
            pclose(f);
        }
        EXPECT_EQ(differing, "0") << p.picture;
    }
}

// Nine wide items with a title, and one down so the second item is highlighted in the picture.
TEST_F(Panes, GoldenMainList) {
    list(9, " width=\"wide\"", "Title");
    event("KEY_DOWN");
    RenderInit();
    MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);  // opens the main panel
    MainListPaneDraw(&panes[PANE_MAINLIST]);
    Compose();
    EXPECT_SCREEN_GOLDEN("pane_mainlist");
}

TEST_F(Panes, GoldenSidePanels) {
    // The wide panel of line mode 2 and the narrow one of line mode 1 (with
    // the call pictures under every line, a two-line item among them).
    const struct {
        const char* name;
        const char* linemenu;
        const char* calls;
    } cases[] = {
        {"pane_sidepanel", "wide", "<item type=\"menu\">Call</item>"},
        {"pane_sidepanel_icon", "icon",
         "<item type=\"menu\">Call</item><item type=\"menu\">Held<br/>call</item>"},
    };
    std::string lines;
    // Five line items follow the call items in both cases.
    for (int i = 1; i <= 5; ++i)
        lines += "<item type=\"line\">Line " + std::to_string(i) + "</item>";
    for (const auto& c : cases) {
        ASSERT_EQ(show(std::string("<card><window width=\"wide\" linemenu=\"") + c.linemenu +
                       "\">" + c.calls + lines + "</window></card>"),
                  1);
        MainListPaneDone(&panes[PANE_MAINLIST]);
        RenderInit();
        MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);
        MainListPaneDraw(&panes[PANE_MAINLIST]);
        Compose();
        EXPECT_SCREEN_GOLDEN(c.name);
    }
}

// A text input and a starred PIN input. The list is drawn once before the pending letter and once
// after, so the picture shows the pending state.
TEST_F(Panes, GoldenInputField) {
    ASSERT_EQ(
        show("<card><window width=\"wide\"><item type=\"input\" name=\"who\" value=\"abc\" "
             "flags=\"an\"> </item><item type=\"input\" name=\"pin\" value=\"12\" flags=\"*\">"
             " </item></window></card>"),
        1);
    MainListPaneDone(&panes[PANE_MAINLIST]);
    RenderInit();
    MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);
    MainListPaneDraw(&panes[PANE_MAINLIST]);
    WidgetRecordCallback(nullptr, 35, 2);  // a pending "a" with its strip
    MainListPaneDraw(&panes[PANE_MAINLIST]);
    Compose();
    EXPECT_SCREEN_GOLDEN("pane_input");
}

// A tall input of two rows (26 characters, 13 a row) as a box of the
// selected full-width pictures, with the line after it below the box.
TEST_F(Panes, GoldenTallInput) {
    ASSERT_EQ(show("<card><window width=\"wide\"><item type=\"input\" name=\"note\" "
                   "value=\"twenty-six characters long\" flags=\"ant\"> </item>"
                   "<item type=\"menu\">After</item></window></card>"),
              1);
    MainListPaneDone(&panes[PANE_MAINLIST]);
    // The tall input must be highlighted, or the picture would not show its selected box.
    ASSERT_EQ(mainList.highlight, 1);
    RenderInit();
    MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);
    MainListPaneDraw(&panes[PANE_MAINLIST]);
    Compose();
    EXPECT_SCREEN_GOLDEN("pane_tall_input");
}

}  // namespace
