// The widget manager and widget types: clock formats and date arithmetic
// against glibc, call timers, shared records, operand checks, multi-tap and
// editing of the text input, the 100-ms tick request, and golden images.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/request.h"
#include "browser/session.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "golden.h"
#include "images/images.h"
#include "locale/keymaps.h"
#include "locale/phrase_loader.h"
#include "phrase_area.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/shell.h"
#include "widgets/types.h"
#include "widgets/widgets.h"

namespace {

// The virtual time every widget reads once SetUpTestSuite points widgetTime at it. Tests move time
// by changing this value. SetUp never resets it, so each test works relative to whatever value the
// earlier tests left.
int64_t fakeNow = 1'700'000'000;

// Builds one four-byte display code: the 0x80 lead byte, the operation, then two operands. Callers
// add 0x80 to ids and subtypes themselves, so code(DC_CLOCK, 0x89, 0x80) names clock 9 with
// subtype 0.
std::string code(uint8_t op, uint8_t a, uint8_t b) {
    return std::string{char(0x80), char(op), char(a), char(b)};
}

// Draws a text on a pane the way the pane's draw operation does.
void drawOnPane(int pane, const std::string& text, int x, int y, int view = VIEW_UPPER) {
    // Drawing happens between WidgetsBegin and WidgetsEnd. An empty text still runs the pair, and
    // the tests use that to make every widget on the pane leave, which frees the records those
    // widgets held.
    WidgetsBegin(&panes[pane]);
    if (!text.empty())
        DrawTextAt(text.c_str(), int(text.size()), x, y, colourText, COLOUR_WHITE, View(view));
    WidgetsEnd(&panes[pane]);
}

class Widgets : public ::testing::Test {
  protected:
    // Runs once for the suite. The font engine and the default font must load before any width can
    // be measured. widgetTime is pointed at fakeNow here.
    static void SetUpTestSuite() {
        openlog("GUI", 0, LOG_USER);
        ASSERT_EQ(T2K_Init(), 0);
        ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
        widgetTime = [] { return fakeNow; };
    }
    // Returns render state, image cache, widget records, key maps, font slot, every pane's
    // widgets, the main list, softkey selection and prompt queue to a known state. Without this,
    // records taken in one test would change the record numbers expected in the next.
    void SetUp() override {
        RenderInit();
        ImageCacheReset();
        WidgetRecordsReset();
        resetKeyMaps();
        T2K_SelectFont(0);
        for (Pane& p : panes) WidgetsDestroy(&p);
        MainListClear();
        softkeyList.selection = 0;
        promptQueueReset();
    }
    void TearDown() override {
        for (Pane& p : panes) WidgetsDestroy(&p);
        MainListClear();
        // Widgets are destroyed first, then clockList is freed and nulled, so the next test's
        // ClockListAdd does not reach a freed list.
        ListFree(clockList);
        clockList = nullptr;
    }
};

// ---- clocks and dates ----

TEST_F(Widgets, ClockLettersMatchStrftime) {
    // The instants cover the epoch, a leap day, two mid-range values, the far end of the range,
    // noon (43200 s, where the 12-hour letter must give 12), and 13:01:01 (3600*13+61, where it
    // gives 01).
    const time_t times[] = {0,
                            951782400 /* 2000-02-29 */,
                            1700000000,
                            1704067199,
                            4102444799 /* 2099-12-31 23:59:59 */,
                            43200,
                            3600 * 13 + 61};
    const struct {
        const char* letter;
        const char* strftime;
    } letters[] = {{"H", "%H"}, {"h", "%I"}, {"i", "%M"}, {"I", "%M"},
                   {"s", "%S"}, {"m", "%m"}, {"d", "%d"}, {"D", "%d"},
                   {"y", "%y"}, {"Y", "%Y"}, {"M", "%b"}, {"H:i:s d/m/Y", "%H:%M:%S %d/%m/%Y"}};
    for (time_t t : times) {
        struct tm tm {};
        // gmtime_r makes the expected text UTC. ClockFormat receives the same broken-down time, so
        // no time zone enters the comparison.
        gmtime_r(&t, &tm);
        for (const auto& l : letters) {
            char expected[64];
            strftime(expected, sizeof expected, l.strftime, &tm);
            EXPECT_EQ(ClockFormat(l.letter, tm), expected) << l.letter << " at " << t;
        }
    }
}

TEST_F(Widgets, ClockMarkersLiteralsAndBadMonths) {
    // morning is 00:00, so the 12-hour letter must show 12 and the marker "a". evening is 12:07,
    // which shows 12 and "p" or "P".
    struct tm morning {
    }, evening{};
    morning.tm_hour = 0, morning.tm_mon = 0, morning.tm_mday = 5, morning.tm_year = 126;
    evening.tm_hour = 12, evening.tm_min = 7, evening.tm_mon = 11;
    const struct {
        const char* format;
        const struct tm& time;
        const char* text;
    } cases[] = {
        {"\\hh", evening, "h12"},      {"hai", morning, "12a00"}, {"hAi", evening, "12P07"},
        {"h:i a", evening, "12:07 p"}, {"M", evening, "Dec"},     {"\\\\", morning, "\\"},
        {"x\\", morning, "x"},         {"", morning, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ClockFormat(c.format, c.time), c.text) << c.format;
    struct tm bad = morning;
    // Month index 12 is one past December, so the month name comes out as "Err".
    bad.tm_mon = 12;
    EXPECT_EQ(ClockFormat("M", bad), "Err");
}

TEST_F(Widgets, TimeToSecondsMatchesTimegmFrom1970To2099) {
    const int days[] = {1, 28, 29, 31};
    // tm_year 70 to 199 covers 1970 through 2099, every month, and the days most likely to break:
    // the first, 28, 29 and 31.
    for (int year = 70; year <= 199; ++year)
        for (int month = 0; month < 12; ++month)
            for (int day : days) {
                struct tm t {};
                t.tm_year = year, t.tm_mon = month, t.tm_mday = day;
                // The time of day varies with the date so that hour and minute arithmetic is
                // checked too. For example, year 70, month 0, day 31 gives hour 490 % 24 = 10 and
                // minute 62 % 60 = 2.
                t.tm_hour = (year * 7 + month) % 24, t.tm_min = day * 2 % 60, t.tm_sec = 59;
                struct tm copy = t;
                const time_t expected = timegm(&copy);
                // timegm normalises an impossible date such as 30 February into the next month. A
                // changed tm_mon therefore marks the dates to skip, including 29 February in a
                // common year.
                if (copy.tm_mon != month) continue;  // no such day in that month
                ASSERT_EQ(TimeToSeconds(&t), int64_t(expected))
                    << 1900 + year << "-" << month + 1 << "-" << day;
            }
    struct tm before {};
    // 31 December 1969 lies before the supported range, and TimeToSeconds reports that with -1.
    before.tm_year = 69, before.tm_mday = 31, before.tm_mon = 11;
    EXPECT_EQ(TimeToSeconds(&before), -1);
}

TEST_F(Widgets, MonthIndexByThreeLetters) {
    const struct {
        const char* name;
        int index;
    } cases[] = {{"Jan", 0}, {"feb", 1}, {"DECEMBER", 11}, {"Err", -1}, {"err", -1},
                 {"Foo", 0}, {"Ja", 0},  {"", 0},          {"sEp", 8}};
    for (const auto& c : cases) EXPECT_EQ(MonthIndex(c.name), c.index) << c.name;
}

// A live clock draws again on the one-second tick only when its text
// changed, and then asks for its pane to be laid out again.
TEST_F(Widgets, LiveClockTicksOnlyOnAChange) {
    // calloc gives a zeroed record. ClockListAdd puts it on clockList, and TearDown frees that
    // list.
    auto* clock = static_cast<ClockRecord*>(std::calloc(1, sizeof(ClockRecord)));
    clock->id = 9;
    clock->live = 1;
    std::strcpy(clock->format, "H:i");
    clock->pane = &panes[PANE_IDLE];
    ClockListAdd(clock);
    // Rounds down to a whole minute. 1,700,000,000 % 60 = 20, so fakeNow becomes 1,699,999,980.
    // Adding 30 stays within the minute, and a further 30 crosses into the next one.
    fakeNow = 1'700'000'000 - 1'700'000'000 % 60;  // a whole minute
    // Drawing the clock code registers a clock widget on the pane, which is what the second tick
    // looks for.
    drawOnPane(PANE_IDLE, code(DC_CLOCK, 0x89, 0x80), 0, 0);
    // Clearing redraw first means only the tick can set it.
    panes[PANE_IDLE].redraw = 0;
    fakeNow += 30;
    WidgetTick(kSecondTick);
    EXPECT_EQ(panes[PANE_IDLE].redraw, 0);  // same minute: nothing
    fakeNow += 30;
    WidgetTick(kSecondTick);
    EXPECT_EQ(panes[PANE_IDLE].redraw, 1);
    // A clock with a fixed time never changes on the tick.
    clock->live = 0;
    clock->fixedTime = 0;
    panes[PANE_IDLE].redraw = 0;
    fakeNow += 60;
    WidgetTick(kSecondTick);
    EXPECT_EQ(panes[PANE_IDLE].redraw, 0);
}

// ---- call timers ----

TEST_F(Widgets, CallTimerRecordsByCallId) {
    // The value 99 shows that every call writes a number. unchanged starts at 7 to show that an
    // empty id leaves the output untouched.
    uint8_t a = 99, b = 99, again = 99, unchanged = 7;
    CallTimerId("call-a", &a);
    CallTimerId("call-b", &b);
    CallTimerId("call-a", &again);
    CallTimerId("", &unchanged);
    // A new call id takes the highest-numbered free record, so successive ids count down from
    // CALL_TIMERS - 1.
    EXPECT_EQ(a, CALL_TIMERS - 1);  // the free record with the highest number
    EXPECT_EQ(b, CALL_TIMERS - 2);
    EXPECT_EQ(again, a);
    EXPECT_EQ(unchanged, 7);
    // Cut to 15 characters: the cut text is the record's text.
    uint8_t longId = 0, cutId = 0;
    // Ids are cut to 15 characters before matching, so this id and its 15-character prefix share
    // one record.
    CallTimerId("0123456789abcdefXYZ", &longId);
    CallTimerId("0123456789abcde", &cutId);
    EXPECT_EQ(longId, cutId);

    // A widget that goes frees its record for the next call.
    drawOnPane(PANE_IDLE, code(DC_CALLTIMER, uint8_t(0x80 + a), 0x80), 0, 0);
    drawOnPane(PANE_IDLE, "", 0, 0);
    uint8_t next = 0;
    CallTimerId("call-c", &next);
    EXPECT_EQ(next, a);
}

TEST_F(Widgets, CallTimerShowsMinutesThenHours) {
    const struct {
        int64_t ago;
        const char* text;
    } cases[] = {{0, " 00:00"},    {59, " 00:59"},   {3599, " 59:59"},
                 {3600, " 01:00"}, {7325, " 02:02"}, {-50, " 00:00"}};
    for (const auto& c : cases) {
        CallTimerStart(3, int32_t(fakeNow - c.ago));
        EXPECT_EQ(CallTimerText(3), c.text) << c.ago;
    }
    // A start in the future was reset to now.
    CallTimerStart(4, int32_t(fakeNow + 100));
    // This call happens before time moves, so any reset to now happens at the old time. Five
    // seconds later the timer reads exactly " 00:05".
    CallTimerText(4);
    fakeNow += 5;
    EXPECT_EQ(CallTimerText(4), " 00:05");
    // Ids past the table use record 0.
    CallTimerStart(0, int32_t(fakeNow - 61));
    EXPECT_EQ(CallTimerText(200), " 01:01");
}

// ---- shared records and operand checks ----

TEST_F(Widgets, BlinkingTextsShareRecordsAndRunOut) {
    // A blinking text is shared when both its id and its text match. The same text under id 6
    // takes a new record.
    const int first = BlinkTextRecord(5, "Ringing");
    EXPECT_EQ(BlinkTextRecord(5, "Ringing"), first);
    EXPECT_NE(BlinkTextRecord(6, "Ringing"), first);
    std::vector<int> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(BlinkTextRecord(1, std::to_string(i).c_str()));
    // The test expects the sixth new text to get record 7 and the seventh to get -1: two records
    // went to "Ringing", six more fit, and then the table is full.
    EXPECT_EQ(taken[5], 7);  // 2 records for "Ringing", 6 more, then none
    EXPECT_EQ(taken[6], -1);
    // The text is cut to 42 characters.
    const std::string text(60, 'x');
    // This widget is the only user of taken[0]. Once the pane is cleared, the 60-character text
    // reuses that record, and its width must equal the width of its first 42 characters.
    drawOnPane(PANE_IDLE, code(DC_ICON, uint8_t(0x80 + taken[0]), DC_ICON_BLINK), 0, 0);
    drawOnPane(PANE_IDLE, "", 0, 0);  // its last user gone: the record is free
    EXPECT_EQ(BlinkTextRecord(9, text.c_str()), taken[0]);
    EXPECT_EQ(WidgetWidth(WIDGET_ICON, taken[0], DC_ICON_BLINK),
              TextWidth(text.substr(0, 42).c_str()));
}

// A widget's own text holding its own display code (directly or through
// another widget) is measured and drawn without that code, not recursed into.
TEST_F(Widgets, CodesInAWidgetsOwnTextAreNotExpandedAgain) {
    // The fixed time keeps the clock text from moving while widths are compared.
    auto addClock = [](uint8_t id, const std::string& format) {
        auto* clock = static_cast<ClockRecord*>(std::calloc(1, sizeof(ClockRecord)));
        clock->id = id;
        clock->fixedTime = 1700000000;
        std::strcpy(clock->format, format.c_str());
        clock->pane = &panes[PANE_IDLE];
        ClockListAdd(clock);
    };
    // Blink record 0 holds text that names blink 0 itself.
    const int blink = BlinkTextRecord(5, ("x" + code(DC_ICON, 0x80, DC_ICON_BLINK)).c_str());
    ASSERT_EQ(blink, 0);
    addClock(9, "H" + code(DC_CLOCK, 0x89, 0x80));
    // Clock 10 names blink 1, and blink 1 (taken on the next line) names clock 10 (0x8A), which
    // closes a loop through two widgets.
    addClock(10, "H" + code(DC_ICON, 0x81, DC_ICON_BLINK));  // a blink naming this clock
    ASSERT_EQ(BlinkTextRecord(5, ("y" + code(DC_CLOCK, 0x8A, 0x80)).c_str()), 1);
    addClock(11, "H");
    Item* item = ItemNew(nullptr);
    // Item 0's text names item 0.
    DStrSet(&item->text, ("line" + code(DC_ITEM_MENU, 0x80, 0x80)).c_str());
    mainList.items[0] = item;
    mainList.count = 1;

    // Clock 11's width is the width of "H" alone. It is the baseline for the clocks whose nested
    // code must add nothing.
    const int hour = WidgetWidth(WIDGET_CLOCK, 11, 0);
    int yInClockFont = 0;
    {
        // Inside this scope font slot 2 is selected, so "y" is measured in the font the clock case
        // expects for blink 1's text.
        FontSlotKeeper slot(2);
        yInClockFont = TextWidth("y");
    }
    const struct {
        const char* what;
        int type, id, sub, width;
    } cases[] = {
        {"blinking text naming itself", WIDGET_ICON, 0, DC_ICON_BLINK, TextWidth("x")},
        {"clock naming itself", WIDGET_CLOCK, 9, 0, hour},
        {"clock naming a blink naming it", WIDGET_CLOCK, 10, 0, hour + yInClockFont},
        {"item line naming itself", WIDGET_ITEM_MENU, 0, 0, windowWidth},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetWidth(c.type, c.id, c.sub), c.width) << c.what;
        // Icon subtypes are passed as they are, while the other types take 0x80 plus the subtype,
        // matching how the rest of the file builds these codes.
        const uint8_t sub = c.type == WIDGET_ICON ? uint8_t(c.sub) : uint8_t(0x80 + c.sub);
        const std::string text = code(uint8_t(0x80 + c.type), uint8_t(0x80 + c.id), sub);
        drawOnPane(PANE_IDLE, text, 0, 0);
        // Ticking while the widget is on screen checks that the redraw paths do not recurse
        // either.
        WidgetTick(kTenthTick);
        WidgetTick(kSecondTick);
        drawOnPane(PANE_IDLE, "", 0, 0);
    }
}

// Each case names nothing that exists or has no size. Width must be 0, and drawing must neither
// draw nor fail.
TEST_F(Widgets, OperandsThatNameNothingHaveNoWidth) {
    const struct {
        const char* what;
        int type, id, sub;
    } cases[] = {
        {"free blinking text", WIDGET_ICON, 7, DC_ICON_BLINK},
        {"spacer past the table", WIDGET_ICON, 6, DC_ICON_SPACER},
        {"uncached image icon", WIDGET_ICON, 200, 8},
        {"uncached image slice", WIDGET_IMAGE, 201, 0},
        {"item past the count", WIDGET_ITEM_MENU, 0, 0},
        {"input past the count", WIDGET_ITEM_INPUT, 98, 0},
        {"clock without a record", WIDGET_CLOCK, 3, 0},
        {"colour change", WIDGET_COLOUR, 0x80, 3},
        {"hyper item", WIDGET_ITEM_HYPER, 0, 0},
        {"operation above 0x88", 9, 1, 1},
        {"negative type", -1, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WidgetWidth(c.type, c.id, c.sub), 0) << c.what;
        WidgetDraw(View(VIEW_UPPER), 1, 13, 0, 0, c.type, c.id, c.sub);  // draws nothing, no crash
    }
    // Spacer 4 lies inside the spacer table and is 32 pixels wide.
    EXPECT_EQ(WidgetWidth(WIDGET_ICON, 4, DC_ICON_SPACER), 32);
    const int id = ImageLoad("icon_progress.png", 0, 0);
    // The progress image is 192 pixels wide with 12 frames, so one frame, and the icon's width, is
    // 192 / 12 = 16.
    EXPECT_EQ(WidgetWidth(WIDGET_ICON, id, 12 * 8 + 2), 16);  // 12 frames of 192 pixels
}

// ---- the 100-ms tick ----

TEST_F(Widgets, TenthTickRunsWhileAnAnimationIsOnScreen) {
    // Starting from a disabled tick proves that the draw itself asks for it.
    tickDisable(kTenthTick);
    const int id = ImageLoad("icon_progress.png", 0, 0);
    drawOnPane(PANE_PROMPT, code(DC_ICON, uint8_t(id), 12 * 8 + 2), 2, 183);
    EXPECT_TRUE(tickEnabled(kTenthTick));
    // A single-frame image needs no tick; the animation leaves the screen.
    drawOnPane(PANE_PROMPT, code(DC_ICON, uint8_t(id), 8 + 1), 2, 183);
    EXPECT_FALSE(tickEnabled(kTenthTick));
    // A vibration keeps it.
    drawOnPane(PANE_PROMPT, code(DC_ICON, uint8_t(id), 12 * 8 + 2), 2, 183);
    // A pending vibration keeps the tick on after the animation leaves. Once vibrateTicks is 0,
    // WidgetsNeedTick works the request out again and drops it.
    vibrateTicks = 3;
    drawOnPane(PANE_PROMPT, "", 0, 0);
    EXPECT_TRUE(tickEnabled(kTenthTick));
    vibrateTicks = 0;
    WidgetsNeedTick();
    EXPECT_FALSE(tickEnabled(kTenthTick));
}

TEST_F(Widgets, AnimatedIconStepsItsFramesOnTheTick) {
    const int id = ImageLoad("icon_progress.png", 0, 0);
    drawOnPane(PANE_PROMPT, code(DC_ICON, uint8_t(id), 12 * 8 + 2), 10, 100);
    Compose();
    // Reads the 16 by 16 pixels under the icon drawn at (10, 100).
    auto area = [] {
        std::vector<uint16_t> pixels;
        for (int y = 100; y < 116; ++y)
            pixels.insert(pixels.end(), &renderPlanes[PLANE_SCREEN].pixels[y][10],
                          &renderPlanes[PLANE_SCREEN].pixels[y][26]);
        return pixels;
    };
    const auto frame0 = area();
    WidgetTick(kTenthTick);
    EXPECT_EQ(area(), frame0);  // a delay of two ticks
    WidgetTick(kTenthTick);
    EXPECT_NE(area(), frame0);
    // Each frame lasts two ticks, so 12 frames take 24 ticks. The 2 ticks already run plus these
    // 22 bring the icon back to its first frame.
    for (int i = 0; i < 22; ++i) WidgetTick(kTenthTick);
    EXPECT_EQ(area(), frame0);  // twelve frames later it wraps
}

// ---- text input ----

class Input : public Widgets {
  protected:
    void SetUp() override {
        Widgets::SetUp();
        // The two phrases are the prompts the input raises on refused keys. The session gives the
        // input a params dictionary where it stores its variable.
        ASSERT_TRUE(makePhraseArea(
            {{"Maximum length reached!", 5840, ""}, {"Invalid Information", 414, ""}}));
        struct View* main = View(VIEW_MAIN);
        main->right = 176;
        main->rightEdge = ViewWidth(main);
        session_.name = const_cast<char*>("test");
        session_.params = DictNew();
        currentSession = &session_;
    }
    void TearDown() override {
        Widgets::TearDown();
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
        currentSession = nullptr;
        ListFree(session_.params);
    }
    // One input item, highlighted, its widget drawn on the main panel.
    Item* show(uint32_t flags, const char* value = "", const char* name = "field",
               uint8_t maxLength = 0) {
        // Rebuilds the list with one item each time. highlight 1 with highlightIndex 0 marks that
        // item as highlighted, which the input needs before it takes keys.
        WidgetsDestroy(&panes[PANE_MAINLIST]);
        MainListClear();
        Item* item = ItemNew(&session_);
        item->flags = flags;
        DStrSet(&item->value, value);
        DStrSet(&item->name, name);
        DStrSet(&item->text, " ");
        item->maxLength = maxLength;
        mainList.items[0] = item;
        mainList.count = 1;
        mainList.highlight = 1;
        mainList.highlightIndex = 0;
        drawOnPane(PANE_MAINLIST, code(DC_ITEM_INPUT, 0x80, 0x80), 0, 0, VIEW_MAIN);
        return item;
    }
    static int press(const std::vector<int>& keys) {
        int consumed = 0;
        // Sends each key as a type-35 callback and counts how many the input consumed.
        for (int key : keys) consumed += WidgetRecordCallback(nullptr, 35, key);
        return consumed;
    }
    static void wait(int tenths) {
        // Each tenth tick advances the multi-tap wait that commits a pending character.
        for (int i = 0; i < tenths; ++i) WidgetRecordCallback(nullptr, kTenthTick, 0);
    }
    // Editing events arrive as request dictionaries through InputRequest, the same path a browser
    // request takes.
    static int event(const char* name) {
        List* request = DictNew();
        DictSet(request, "event", name);
        int consumed = InputRequest(request);
        ListFree(request);
        return consumed;
    }
    std::string variable() {
        // The input mirrors its value into the session variable named after the item.
        const char* v = static_cast<const char*>(DictGet(session_.params, "field"));
        return v != nullptr ? v : "(none)";
    }
    AppSession session_{};
};

TEST_F(Input, MultiTapTable) {
    const struct {
        const char* what;
        uint32_t flags;
        std::vector<int> keys;
        int tenths;  // waited afterwards
        const char* value;
    } cases[] = {
        {"2 three times, lower case", 0x80, {2, 2, 2}, 10, "c"},
        {"2 then 3 writes a and starts d", 0x80, {2, 3}, 0, "a "},
        {"2 then 3, after the wait", 0x80, {2, 3}, 10, "ad"},
        {"wraps past the last", 0x80, {7, 7, 7, 7, 7}, 10, "p"},
        {"upper case", 0x01, {4, 4}, 10, "H"},
        {"alphanumeric digit and capital", 0x03, {2, 2, 2, 2, 2}, 10, "A"},
        {"digits write at once", 0, {1, 2, 10, 11}, 0, "12*#"},
        {"operators", 0x100, {10, 10}, 10, "/"},
        {"keep pending: a one-character key waits", 0x800, {1}, 0, " "},
        {"keep pending: then commits", 0x800, {1, 2}, 10, "1a"},
        {"lower-case space on 0", 0x80, {0, 2}, 10, " a"},
    };
    for (const auto& c : cases) {
        Item* item = show(c.flags);
        EXPECT_EQ(press(c.keys), int(c.keys.size())) << c.what;
        wait(c.tenths);
        EXPECT_EQ(std::string(DStrText(&item->value)), c.value) << c.what;
    }
}

TEST_F(Input, PendingCharacterCommitsAndUpdatesTheVariable) {
    Item* item = show(0x80, "x");
    EXPECT_EQ(variable(), "x");  // set at creation
    press({5});
    EXPECT_EQ(variable(), "x ");  // its place
    // Nine tenths is short of the wait, so pressing 5 again moves the pending letter on. One more
    // tenth after the second wait makes ten, and the letter commits.
    wait(9);
    press({5});  // the same key within the wait: the next letter
    wait(9);
    EXPECT_EQ(std::string(DStrText(&item->value)), "x ");
    wait(1);
    EXPECT_EQ(std::string(DStrText(&item->value)), "xk");
    EXPECT_EQ(variable(), "xk");
    // UP commits at once and is left to the list.
    press({6});
    // Key 18 commits the pending letter, then returns 0 so the list still handles the key.
    EXPECT_EQ(WidgetRecordCallback(nullptr, 35, 18), 0);
    EXPECT_EQ(std::string(DStrText(&item->value)), "xkm");
}

TEST_F(Input, KeysRefusedOrLeftAlone) {
    Item* item = show(0, "12", "field", 2);
    // A refused key is still consumed (1). It raises a priority 3, level 1 prompt and leaves the
    // value as it was.
    EXPECT_EQ(press({3}), 1);
    EXPECT_EQ(std::string(DStrText(&item->value)), "12");
    ASSERT_GE(promptTop, 0);
    EXPECT_EQ(promptTopText(), "Maximum length reached!");
    EXPECT_EQ(promptSlots[promptOrder[promptTop]].priority, 3);
    EXPECT_EQ(promptSlots[promptOrder[promptTop]].level, 1);

    item = show(0, "", "authstr");
    // An item named "authstr" refuses keys 10 and 11 with "Invalid Information".
    EXPECT_EQ(press({10, 11}), 2);
    EXPECT_EQ(promptTopText(), "Invalid Information");
    EXPECT_EQ(std::string(DStrText(&item->value)), "");

    item = show(ITEM_NO_NUMBER);  // blocks character input
    // Each of these states returns 0, leaving the key to other handlers, and writes nothing.
    EXPECT_EQ(press({1}), 0);
    item = show(0);
    softkeyList.selection = 1;  // the softkey menu is open
    EXPECT_EQ(press({1}), 0);
    softkeyList.selection = 0;
    mainList.highlight = 0;  // not highlighted
    EXPECT_EQ(press({1}), 0);
    EXPECT_EQ(std::string(DStrText(&item->value)), "");
}

TEST_F(Input, EditingEvents) {
    const struct {
        const char* what;
        uint32_t flags;
        const char* value;
        std::vector<const char*> events;
        const char* after;
        int consumed;
    } cases[] = {
        {"delete before the cursor", 0, "abc", {"KEY_DELETE"}, "ab", 1},
        {"delete at 0 takes the first", ITEM_CURSOR_START, "abc", {"KEY_DELETE"}, "bc", 1},
        {"delete at the cursor", 0, "abc", {"KEY_LEFT", "KEY_DEL_CUR"}, "ab", 1},
        {"clear from the cursor", 0, "abcd", {"KEY_LEFT", "KEY_LEFT", "KEY_CLEAR"}, "ab", 1},
        {"right stops at the end", 0, "ab", {"KEY_RIGHT", "KEY_DELETE"}, "a", 1},
        {"left stops at 0", ITEM_CURSOR_START, "ab", {"KEY_LEFT", "KEY_DEL_CUR"}, "b", 1},
        {"passes on with flag 8", ITEM_PASS_KEYS, "ab", {"KEY_DELETE"}, "a", 0},
        {"other events are not the input's", 0, "ab", {"KEY_ACCEPT"}, "ab", 0},
    };
    for (const auto& c : cases) {
        Item* item = show(c.flags, c.value);
        int consumed = 0;
        // Only the last event's result is kept, and that is what consumed is checked against.
        for (const char* e : c.events) consumed = event(e);
        EXPECT_EQ(std::string(DStrText(&item->value)), c.after) << c.what;
        EXPECT_EQ(consumed, c.consumed) << c.what;
        EXPECT_EQ(variable(), c.after) << c.what;
    }
}

TEST_F(Input, MapEventsChangeTheMap) {
    Item* item = show(0x03);
    // Event names match in any case. The sequence is digit map 2 giving "2", alpha map 2 giving
    // "A", then alphanumeric 3 giving "d".
    event("key_num");
    press({2});
    event("KEY_ALPHA");
    press({2});
    wait(10);
    event("Key_AlphaNum");
    press({3});
    wait(10);
    EXPECT_EQ(std::string(DStrText(&item->value)), "2Ad");
}

TEST_F(Input, InputLeavesWithItsWidget) {
    show(0);
    EXPECT_TRUE(InputActive());
    // When its widget leaves the screen, the input stops being active and stops consuming keys.
    drawOnPane(PANE_MAINLIST, "", 0, 0, VIEW_MAIN);
    EXPECT_FALSE(InputActive());
    EXPECT_EQ(press({1}), 0);
}

// An input that becomes active while another goes keeps the browser's key
// event hook: the event reaches it through the request handlers.
TEST_F(Input, InputTakingOverKeepsTheKeyEventHook) {
    show(0, "one");
    Item* second = ItemNew(&session_);
    DStrSet(&second->value, "two");
    DStrSet(&second->name, "other");
    DStrSet(&second->text, " ");
    mainList.items[1] = second;
    mainList.count = 2;
    const std::string both = code(DC_ITEM_INPUT, 0x80, 0x80) + code(DC_ITEM_INPUT, 0x81, 0x80);
    // Both inputs are drawn. The redraws that follow remove the active first input and then
    // highlight the second, so the second takes over while the first is leaving.
    drawOnPane(PANE_MAINLIST, both, 0, 0, VIEW_MAIN);
    // The first (active) input leaves the screen, then the second is highlighted.
    drawOnPane(PANE_MAINLIST, code(DC_ITEM_INPUT, 0x81, 0x80), 0, 0, VIEW_MAIN);
    mainList.highlight = 2;
    mainList.highlightIndex = 1;
    drawOnPane(PANE_MAINLIST, code(DC_ITEM_INPUT, 0x81, 0x80), 0, 0, VIEW_MAIN);
    ASSERT_TRUE(InputActive());
    auto posted = std::make_unique<PostedRequest>();
    posted->params = parseRequestText("event=KEY_DELETE");
    // The posted request goes through the handle table and dispatchRecord, the route browser key
    // events take. Its KEY_DELETE cuts "two" to "tw".
    dispatchRecord(kRecRequest, int32_t(guiHandleAdd(kRecRequest, std::move(posted))));
    EXPECT_STREQ(DStrText(&second->value), "tw");
}

// An input code may stand in any pane's text; its record goes with the
// main list's items, not with its own pane's next reset.
TEST_F(Input, InputInAnotherPaneGoesWithTheItems) {
    for (int pane : {PANE_IDLE, PANE_TAGS, PANE_PROMPT}) {
        SCOPED_TRACE(pane);
        show(0);
        drawOnPane(pane, code(DC_ITEM_INPUT, 0x80, 0x80), 0, 0);
        // Resetting the main list pane ends the input even though its code sits in another pane.
        // Keys are then refused, and wait(12) flushes anything still pending before the pane is
        // cleared.
        PaneReset(PANE_MAINLIST);  // a new card's window
        EXPECT_FALSE(InputActive());
        EXPECT_EQ(press({2, 3}), 0);
        wait(12);
        drawOnPane(pane, "", 0, 0);
    }
}

// ---- pictures ----

TEST_F(Widgets, GoldenRowOfWidgets) {
    // Every compose pixel is set to 0xFFFF so the golden image starts from a known background.
    for (auto& row : renderPlanes[PLANE_COMPOSE].pixels)
        for (auto& p : row) p = 0xFFFF;
    // 3599 s is the largest elapsed time still shown as minutes, " 59:59".
    CallTimerStart(2, int32_t(fakeNow - 3599));
    const int blink = BlinkTextRecord(5, "Blink");
    const int icon = ImageLoad("icon_progress.png", 0, 0);
    auto* clock = static_cast<ClockRecord*>(std::calloc(1, sizeof(ClockRecord)));
    clock->id = 5;
    clock->fixedTime = 1700000000;  // 2023-11-14 22:13:20 UTC
    std::strcpy(clock->format, "h:i A d M Y");
    clock->pane = &panes[PANE_IDLE];
    ClockListAdd(clock);
    Item* item = ItemNew(nullptr);
    DStrSet(&item->text, "First line\nSecond");
    mainList.items[0] = item;
    mainList.count = 1;
    mainList.highlight = 0;

    // The row holds the call timer of record 2, spacer 4, the animated icon, the blinking text and
    // a slider. The bars between them make the gaps visible in the image.
    const std::string text = code(DC_CALLTIMER, 0x82, 0x80) + code(DC_ICON, 0x84, DC_ICON_SPACER) +
                             code(DC_ICON, uint8_t(icon), 12 * 8 + 2) + "|" +
                             code(DC_ICON, uint8_t(0x80 + blink), DC_ICON_BLINK) + "|" +
                             code(DC_SLIDER, 0x80 + 12, 0x80 + 10);
    WidgetsBegin(&panes[PANE_IDLE]);
    DrawTextAt(text.c_str(), int(text.size()), 0, 0, COLOUR_WHITE, COLOUR_BLUE, View(VIEW_UPPER));
    WidgetsEnd(&panes[PANE_IDLE]);
    WidgetsBegin(&panes[PANE_TAGS]);
    for (uint8_t sub : {0x80, 0x81}) {
        const std::string line = code(DC_ITEM_MENU, 0x80, sub);
        DrawTextAt(line.c_str(), 4, 0, 80 + (sub - 0x80) * 20, colourText, COLOUR_WHITE,
                   View(VIEW_UPPER));
    }
    WidgetsEnd(&panes[PANE_TAGS]);
    drawOnPane(PANE_PROMPT, code(DC_CLOCK, 0x85, 0x80), 0, 120);
    Compose();
    // Compares the composed screen with the stored "widgets_row" image.
    EXPECT_SCREEN_GOLDEN("widgets_row");
}

}  // namespace
