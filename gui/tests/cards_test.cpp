// The card grammar and the element handlers: what a card becomes.
#include <cstring>

#include "cards_fixture.h"
#include "images/images.h"
#include "markup/grammar.h"
#include "prompts/prompt_queue.h"
#include "render/tables.h"

namespace {

// The queued prompt of a level, "<none>" without one.
std::string queuedPrompt(int level) {
    // Scans the queue slots in promptOrder from index 0 up to and including promptTop and returns
    // the first one at the given level, so when a level is queued twice the earlier order entry
    // wins.
    for (int i = 0; i <= promptTop; ++i) {
        const StatusPromptMsg& m = promptSlots[promptOrder[i]];
        // strnlen bounds the copy by the array size, so a text that fills the whole array without
        // a terminating zero still yields a bounded string.
        if (m.level == level) return std::string(m.text, strnlen(m.text, sizeof m.text));
    }
    return "<none>";
}

TEST(CardGrammar, LooksNamesUpInEveryState) {
    // The grammar table holds three ints per state, and the first of each row must equal the
    // state's own number; a row added or dropped out of place shifts every later state and fails
    // here.
    for (int s = 0; s < BTXML_STATES; ++s) EXPECT_EQ(btxmlGrammar[3 * s], s) << "handler of " << s;
    struct {
        int state;
        const char* name;
        int kind;
        int code;
    } cases[] = {
        {0, "id", BTXML_KIND_ATTRIBUTE, 255},
        {0, "card", BTXML_KIND_ELEMENT, 0},
        {1, "deck", BTXML_KIND_ELEMENT, 2},
        {2, "OrvexIPPhoneDirectory", BTXML_KIND_ELEMENT, 33},
        {3, "instruction", BTXML_KIND_ATTRIBUTE, 252},
        {3, "keybindings", BTXML_KIND_ELEMENT, 21},
        {3, "item", 0, 0},  // items live in windows, key bindings and updates
        {13, "time", BTXML_KIND_ELEMENT, 24},
        {18, "hide", BTXML_KIND_ATTRIBUTE, 244},
        {19, "highlight", BTXML_KIND_ATTRIBUTE, 245},
        {19, "Highlight", 0, 0},  // names are case-sensitive
        {19, "tall", BTXML_KIND_ELEMENT, 17},
        {22, "slider", BTXML_KIND_ELEMENT, 7},
        {23, "code", BTXML_KIND_ATTRIBUTE, 253},
        {26, "OrvexIPPhoneIconMenu", BTXML_KIND_ELEMENT, 27},
        {28, "IconItem", BTXML_KIND_ELEMENT, 30},
        {29, "IconItem", BTXML_KIND_ELEMENT, 30},
        {33, "DirectoryEntry", BTXML_KIND_ELEMENT, 41},
        {41, "Telephone", BTXML_KIND_ELEMENT, 60},
        {42, "*", BTXML_KIND_TEXT, 255},
        {60, "*", BTXML_KIND_TEXT, 255},
        {55, "InputItem", BTXML_KIND_ELEMENT, 54},
        {61, "--", BTXML_KIND_ELEMENT, 61},
        {11, "anything", 0, 0},
    };
    // A kind of 0 means the name is unknown in that state, and then the code output is not
    // compared, so the -1 start value only matters for names that are found.
    for (const auto& c : cases) {
        int code = -1;
        // The lookup is per state: "IconItem" is found in both 28 and 29, "*" matches text in
        // states 42 and 60, and "item" is absent from state 3.
        EXPECT_EQ(BTXML_FindName(c.state, c.name, &code), c.kind) << c.state << " " << c.name;
        if (c.kind != 0) {
            EXPECT_EQ(code, c.code) << c.state << " " << c.name;
        }
    }
}

using Card = CardTest;

TEST_F(Card, FontCodesSurroundTheirText) {
    ASSERT_EQ(show("<card id=\"a\"><window>Hi <font fore=\"RED\">red</font> <font back=\"#00FF00\" "
                   "code=\"1\">x</font></window></card>"),
              1);
    // Every font element closes with this same restore code, whatever colours it set.
    const std::string restore = code(0x80, 0x82, 0x80);
    ASSERT_EQ(mainList.linesUsed, 1);
    // #00FF00 is in no row: WHITE.
    EXPECT_EQ(lines()[0], "Hi " + code(0x80, 0x80, 12) + "red" + restore + " " +
                              code(0x80, 0x81, 13) + code(0x89, 0x81, 0x80) + "x" + restore);
    // The back colour of the second font leaves the global background at white, as the comment
    // above says.
    EXPECT_EQ(colourBackground, COLOUR_WHITE);
    // An unknown colour name adds no opening code, yet the closing restore code is still written
    // after the text.
    ASSERT_EQ(show("<card><window><font fore=\"DUMMY\">d</font></window></card>"), 1);
    // Row 0 would put a zero into the code: no code.
    EXPECT_EQ(lines()[0], "d" + restore);
}

// Each element is placed between "a" and "b" inside one window, so any codes it adds must appear
// exactly between those two letters on a single line.
TEST_F(Card, InlineElementsAddTheirCodes) {
    struct {
        const char* element;
        std::string codes;
    } cases[] = {
        {"<icon id=\"LTSPACE8\"/>", code(0x82, 0x82, 2)},
        {"<icon id=\"LTSPACE20\"/>", code(0x82, 0x85, 2)},
        {"<icon id=\"ltspace8\"/>", ""},
        {"<icon id=\"BT=5,Ringing\"/>", code(0x82, 0x80, 1)},
        {"<icon id=\"anim.png\" nframe=\"3\" delay=\"2\"/>", "png"},
        {"<slider value=\"40\" max=\"100\"/>", code(0x83, 168, 228)},
        {"<slider id=\"s\"/>", code(0x83, 0x80, 0x80)},
        // A new call takes the free call-timer record with the highest number.
        {"<calltimer value=\"1:02:03\" callid=\"c1\"/>", code(0x81, 0x80 + 23, 0x80)},
        {"<calltimer value=\"12\"/>", ""},  // no call: no timer
        {"<rj/>", code(0x9C, 0x80, 0x80)},
        {"<wrj/>", code(0x9D, 0x80, 0x80)},
        {"<tall/>", ""},
        {"<unknown a=\"b\"><icon id=\"LTSPACE3\"/></unknown>", ""},
        {"<date value=\"\"/>", ""},
    };
    // The expected bytes are worked from the attributes; for example the slider's 168 is 0x80 + 40
    // and 228 is 0x80 + 100.
    for (const auto& c : cases) {
        ASSERT_EQ(show(std::string("<card><window>a") + c.element + "b</window></card>"), 1)
            << c.element;
        ASSERT_EQ(mainList.linesUsed, 1) << c.element;
        std::string line = lines()[0];
        // The lower-case "ltspace8" case adds nothing, so icon ids are case-sensitive; an element
        // unknown in the window state drops its nested icon too.
        if (c.codes == "png") {
            // An image file gives its id and delay + 8 x frame count.
            ASSERT_EQ(line.size(), 6u);
            // The line is "a", four code bytes and "b", which makes six bytes; the image id in
            // byte 3 is not fixed, so it is only checked to be non-zero.
            EXPECT_EQ(line.substr(1, 2), "\x80\x82");
            EXPECT_NE(line[3], 0);
            // The worked byte here is 2 + 8 x 3 = 26 for delay 2 and nframe 3.
            EXPECT_EQ(uint8_t(line[4]), 2 + 8 * 3);
            continue;
        }
        EXPECT_EQ(line, "a" + c.codes + "b") << c.element;
    }
}

TEST_F(Card, ImagesTakeSliceLinesOfTheirHeight) {
    // The staged middle.png is 140 pixels high: seven text lines.
    ASSERT_EQ(show("<card><window>top<image href=\"middle.png\" width=\"300\" align=\"RIGHT\"/>"
                   "after<image href=\"absent.png\"/><image align=\"Center\"/></window></card>"),
              1);
    // Nine lines: "top", seven slices of middle.png and "after"; absent.png and the image without
    // href add no lines.
    std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[0], "top");
    // Byte 2 of a slice code is the image id, and the RIGHT alignment is stored on the bitmap as
    // 2.
    int id = uint8_t(l[1][2]);
    ASSERT_NE(ImageBitmap(id), nullptr);
    EXPECT_EQ(ImageBitmap(id)->align, 2);
    // Slice lines differ only in their last byte, 0x80 plus the slice number from 0 to 6.
    for (int slice = 0; slice < 7; ++slice) EXPECT_EQ(l[1 + slice], code(0x87, id, 0x80 + slice));
    // Text goes on below the picture; a picture that cannot be read is 0
    // lines high.
    EXPECT_EQ(l[8], "after");
}

// Each card's pictures are held while it is built and drawn, not for ever:
// more distinct names than ids still leave ids for new pictures.
TEST_F(Card, CardImagesAreReleasedWithTheirCard) {
    // The cache is emptied first, so all 300 distinct missing names below compete for the same
    // pool of ids.
    ImageCacheReset();
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ(show("<card><window><image href=\"missing" + std::to_string(n) +
                       ".png\"/>x</window></card>"),
                  1);
    // If ids were kept after each card, this load would find no free id and the checks on a
    // non-zero id and a 140-pixel bitmap would fail.
    ASSERT_EQ(show("<card><window><image href=\"middle.png\"/></window></card>"), 1);
    const int id = uint8_t(lines()[0][2]);
    EXPECT_NE(id, 0);
    ASSERT_NE(ImageBitmap(id), nullptr);
    EXPECT_EQ(ImageBitmap(id)->height, 140);
    // A load outside any card must still get a non-zero id after the 300 cards.
    EXPECT_NE(ImageLoad("icon_progress.png", 0, 0), 0);
}

TEST_F(Card, ClocksGetIdsAndRecords) {
    // Three clock elements give an eight-byte line: the time with an empty value adds no code, so
    // only two four-byte codes appear.
    ASSERT_EQ(show("<card><window><date form=\"d.m.Y\"/><time value=\"3600\"/>"
                   "<time value=\"\"/></window></card>"),
              1);
    std::string line = lines()[0];
    ASSERT_EQ(line.size(), 8u);
    // The clock id sits in byte 2 of each code, offset by 0x80; byte 6 is the second code's id.
    ClockRecord* date = ClockFind(uint8_t(line[2]) - 0x80);
    ClockRecord* time = ClockFind(uint8_t(line[6]) - 0x80);
    ASSERT_NE(date, nullptr);
    ASSERT_NE(time, nullptr);
    EXPECT_STREQ(date->format, "d.m.Y");
    EXPECT_TRUE(date->live);
    // A form makes a live clock; a numeric value gives a fixed time of 3600 that does not run.
    EXPECT_FALSE(time->live);
    EXPECT_EQ(time->fixedTime, 3600);
    EXPECT_EQ(date->pane, &panes[PANE_MAINLIST]);
    // Consecutive clocks get consecutive ids that wrap at 64.
    EXPECT_EQ((date->id + 1) % 64, time->id);
    // A new window starts its pane's clocks afresh.
    uint8_t id = date->id;
    ASSERT_EQ(show("<card><window>x</window></card>"), 1);
    EXPECT_EQ(ClockFind(id), nullptr);
}

// Six items go in and three are kept: the menu whose text is only blanks and a break, the hidden
// item and the item without a type are dropped, while the input keeps its blank text.
TEST_F(Card, ItemsAreListedOrDropped) {
    ASSERT_EQ(
        show("<card><window>"
             "<item type=\"menu\" id=\"m\" onpick=\"event=GO&amp;x=1\" flags=\"e-\">Menu</item>"
             "<item type=\"menu\">  <br/> </item>"
             "<item type=\"input\" name=\"n\" value=\"v\" maxlen=\"20\">  </item>"
             "<item type=\"menu\" hide=\"1\">Hidden</item>"
             "<item>No type</item>"
             "<item type=\"hyper\" flags=\"-\">Link</item>"
             "</window></card>"),
        1);
    ASSERT_EQ(mainList.count, 3);
    EXPECT_EQ(itemText(0), "Menu");
    // The "&amp;" in the attribute is stored decoded as "&".
    EXPECT_STREQ(DStrText(&mainList.items[0]->onpick), "event=GO&x=1");
    // The letters "e-" on a menu item give exactly these two flags.
    EXPECT_EQ(mainList.items[0]->flags, ITEM_BY_DIGIT | ITEM_NO_DIGIT_PICK);
    EXPECT_EQ(itemText(1), "  ");
    EXPECT_EQ(mainList.items[1]->maxLength, 20);
    // The "-" letter on the hyper item gives ITEM_PASS_KEYS.
    EXPECT_EQ(mainList.items[2]->flags, ITEM_PASS_KEYS);
    EXPECT_EQ(mainList.items[0]->session, &session_);
    // Each item line holds its item code; the hyper item shares the input's
    // following line.
    EXPECT_EQ(lines(), (std::vector<std::string>{code(0x84, 0x80, 0x80), code(0x85, 0x81, 0x80),
                                                 code(0x86, 0x82, 0x80)}));
}

// ItemFlags reads the letters against the item kind, so one letter can mean different bits for
// menu and input items.
TEST_F(Card, ItemFlagLetters) {
    struct {
        const char* letters;
        const char* type;
        uint32_t flags;
    } cases[] = {
        {"", "menu", 0x03},
        {"S", "menu", 0x01},
        {"aNd", "menu", 0x03},  // only an upper-case D counts
        {"D", "menu", 0x04},
        {"-", "menu", 0x200000},
        {"-", "input", 0x08},
        {"*c.tEhUx", "input", 0x10 | 0x20 | 0x40 | 0x200 | 0x400 | 0x800 | 0x1000},
        {"qz9", "input", 0},
        {"\n\x0e", "input", 0},  // no "*" nor "." in disguise
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemFlags(c.letters, std::strcmp(c.type, "menu") == 0 ? ITEM_MENU : ITEM_INPUT),
                  c.flags)
            << c.letters;
}

// Ten menu items of two lines each, split by a break, give the 20 used lines checked below.
TEST_F(Card, WindowAttributes) {
    std::string items;
    for (int i = 1; i <= 10; ++i)
        items += "<item type=\"menu\">Item " + std::to_string(i) + "<br/>second</item>";
    ASSERT_EQ(show("<card><window highlight=\"9\" width=\"wide\" delimit=\"no\" backgnd=\"b.png\" "
                   "onhilite=\"event=H\">" +
                   items + "</window></card>"),
              1);
    // "wide" selects a width of 176; any other card here leaves the width at 129.
    EXPECT_EQ(windowWidth, 176);
    EXPECT_EQ(mainList.flags, LIST_NO_DELIMIT);
    EXPECT_STREQ(DStrText(&mainList.background), "b.png");
    EXPECT_STREQ(DStrText(&mainList.onhilite), "event=H");
    EXPECT_EQ(mainList.linesUsed, 20);
    // The highlight is counted from 1, so 9 names the ninth item.
    ASSERT_EQ(mainList.highlight, 9);
    // Item 9 is on lines 16 and 17: the page of 7 lines ends with line 17.
    EXPECT_EQ(mainList.topLine, 11);

    // 0 and numbers beyond the items mean no highlight.
    for (const char* h : {"0", "11", "no", "x"}) {
        ASSERT_EQ(show("<card><window highlight=\"" + std::string(h) + "\">" + items +
                       "</window></card>"),
                  1);
        EXPECT_EQ(mainList.highlight, 0) << h;
        EXPECT_EQ(mainList.topLine, 0) << h;
        EXPECT_EQ(mainList.flags, std::strcmp(h, "no") == 0 ? LIST_NO_HIGHLIGHT : 0) << h;
        EXPECT_EQ(windowWidth, 129);
    }
}

// Each title and prompt is held to 63 characters, display codes included.
TEST_F(Card, TitleAndPromptStayWithin63Characters) {
    std::string long60(60, 't');
    // The four-byte right-justify code plus 60 characters makes 64, one more than the limit.
    ASSERT_EQ(show("<card><window><title><rj/>" + long60 + "</title><prompt>" + long60 +
                   "</prompt><prompt>p<font fore=\"RED\">q</font>r</prompt></window></card>"),
              1);
    // Code and text together pass 63: the title stays empty.
    EXPECT_STREQ(DStrText(&mainList.title), "");
    // The second prompt replaces the first, and its font codes count toward the 63 characters.
    EXPECT_EQ(std::string(DStrText(&mainList.prompt)),
              "p" + code(0x80, 0x80, 12) + "q" + code(0x80, 0x82, 0x80) + "r");
    // A window with only a title and prompts builds no text lines, so the line array is never
    // allocated.
    EXPECT_EQ(mainList.linesUsed, 0);
    EXPECT_EQ(mainList.lines, nullptr);
}

// Softkeys are paged ten entries at a time: nine keys and a "More" entry end the first page, the
// second page starts with its own "More", and the list stops at 20, so keys k18 to k24 are
// dropped.
TEST_F(Card, SoftkeysPageWithMoreEntries) {
    std::string keys = "<card><keybindings>";
    for (int i = 0; i < 25; ++i)
        keys += "<item id=\"k" + std::to_string(i) + "\" onpick=\"event=K" + std::to_string(i) +
                "\">L" + std::to_string(i) + "</item>";
    ASSERT_EQ(show(keys + "</keybindings></card>"), 1);
    ASSERT_EQ(softkeyList.count, 20);
    std::vector<std::string> ids;
    for (int i = 0; i < softkeyList.count; ++i) ids.push_back(DStrText(&softkeyList.items[i]->id));
    EXPECT_EQ(ids, (std::vector<std::string>{"k0",  "k1",  "k2",   "k3",   "k4",  "k5",  "k6",
                                             "k7",  "k8",  "More", "More", "k9",  "k10", "k11",
                                             "k12", "k13", "k14",  "k15",  "k16", "k17"}));
    // The "More" entry that opens the second page carries the paging request MORESK.
    EXPECT_STREQ(DStrText(&softkeyList.items[10]->onpick), "MORESK");
    // The label comes from the phrase "more", whose translation in the fixture's phrase area is
    // empty, so the text stays "more".
    EXPECT_STREQ(DStrText(&softkeyList.items[9]->text), "more");
    // Building the softkeys hands their pane to the current session.
    EXPECT_EQ(panes[PANE_SOFTKEYS].owner, &session_);
}

TEST_F(Card, KeyBindingsAndTags) {
    // Ids beginning "KEY_" bind keys, a known key name is required, "s" turns an unknown one into
    // a tag, and "Back" is not a key name so it becomes the one softkey.
    ASSERT_EQ(show("<card><keybindings>"
                   "<item id=\"KEY_0\" onpick=\"event=ZERO\" flags=\"S\"/>"
                   "<item id=\"KEY_ONHOOK\" onpick=\"event=HANG\"/>"
                   "<item id=\"KEY_NOPE\" flags=\"s\">Tag</item>"
                   "<item id=\"Back\" onpick=\"event=BACK\">Back</item>"
                   "</keybindings></card>"),
              1);
    // KeyIndex maps a key name to its slot in keyBindings.
    int zero = KeyIndex("KEY_0"), onhook = KeyIndex("KEY_ONHOOK");
    ASSERT_NE(keyBindings[zero], nullptr);
    EXPECT_STREQ(DStrText(&keyBindings[zero]->onpick), "event=ZERO");
    ASSERT_NE(keyBindings[onhook], nullptr);
    EXPECT_EQ(keyBindings[onhook]->session, &session_);
    ASSERT_NE(tagSlots[0], nullptr);
    EXPECT_STREQ(DStrText(&tagSlots[0]->text), "Tag");
    ASSERT_EQ(softkeyList.count, 1);

    // The next key bindings drop the bindings without the fixed flag and
    // the softkeys; a tag with the same id is replaced in its slot.
    ASSERT_EQ(show("<card><keybindings><item id=\"t2\" flags=\"s\">T2</item>"
                   "<item id=\"KEY_NOPE\" flags=\"s\">Tag again</item></keybindings></card>"),
              1);
    // The "S" flag given to KEY_0 keeps its binding alive across the next key bindings.
    EXPECT_NE(keyBindings[zero], nullptr);
    EXPECT_EQ(keyBindings[onhook], nullptr);
    EXPECT_EQ(softkeyList.count, 0);
    EXPECT_STREQ(DStrText(&tagSlots[0]->text), "Tag again");
    // The new tag t2 takes the next free slot, 1, while KEY_NOPE keeps slot 0.
    EXPECT_STREQ(DStrText(&tagSlots[1]->text), "T2");

    // With all five slots taken a new tag replaces slot 0.
    ASSERT_EQ(show("<card><keybindings><item id=\"a\" flags=\"s\">A</item>"
                   "<item id=\"b\" flags=\"s\">B</item><item id=\"c\" flags=\"s\">C</item>"
                   "<item id=\"d\" flags=\"s\">D</item></keybindings></card>"),
              1);
    // Tags a, b and c fill slots 2, 3 and 4; with all five taken, d replaces slot 0.
    EXPECT_STREQ(DStrText(&tagSlots[0]->text), "D");
    EXPECT_STREQ(DStrText(&tagSlots[4]->text), "C");
}

TEST_F(Card, UpdateReplacesListedItemOrTag) {
    ASSERT_EQ(show("<card><window><item type=\"menu\" id=\"vol\" value=\"1\">Volume 1</item>"
                   "</window><keybindings><item id=\"tag\" flags=\"s\">old</item></keybindings>"
                   "</card>"),
              1);
    // An update item finds its target by id among listed items and tags; an id that matches
    // neither adds nothing.
    ASSERT_EQ(show("<card><update><item id=\"vol\" value=\"2\" onpick=\"event=V\">Volume 2</item>"
                   "<item id=\"tag\">new</item><item id=\"none\">x</item></update></card>"),
              1);
    // The count stays at 1, so the update replaced the item rather than adding one.
    ASSERT_EQ(mainList.count, 1);
    EXPECT_EQ(itemText(0), "Volume 2");
    EXPECT_STREQ(DStrText(&mainList.items[0]->value), "2");
    EXPECT_STREQ(DStrText(&mainList.items[0]->onpick), "event=V");
    EXPECT_STREQ(DStrText(&tagSlots[0]->text), "new");
}

TEST_F(Card, TimerAndSessionVariables) {
    DictSet(session_.params, "alpha", "1");
    DictSet(session_.params, "who", "me");
    // The card's parameters are passed as entityParams, so "&who;" expands to "me" from the
    // session's dictionary.
    ASSERT_EQ(show("<card><timer value=\"4\" href=\"event=BACK\"/><set name=\"alpha\" value=\"\"/>"
                   "<set name=\"beta\" value=\"&who;\"/><set value=\"orphan\"/></card>",
                   session_.params),
              1);
    // Setting a name to an empty value removes it from the dictionary instead of storing an empty
    // string.
    EXPECT_EQ(DictGet(session_.params, "alpha"), nullptr);
    ASSERT_NE(DictGet(session_.params, "beta"), nullptr);
    EXPECT_STREQ(static_cast<const char*>(DictGet(session_.params, "beta")), "me");
    EXPECT_EQ(cardTimer.seconds, 4);
    EXPECT_STREQ(DStrText(&cardTimer.request), "event=BACK");
    EXPECT_EQ(cardTimer.session, &session_);
    // A value of 0 sets the timer's seconds to 0.
    ASSERT_EQ(show("<card><timer value=\"0\" href=\"event=BACK\"/></card>"), 1);
    EXPECT_EQ(cardTimer.seconds, 0);
}

TEST_F(Card, InstructionAndBackgroundPrompt) {
    // The queue is reset first, so the levels checked below hold only what these cards queued.
    promptQueueReset();
    ASSERT_EQ(show("<card instruction=\"Press OK\"><background><prompt>Idle</prompt>"
                   "Line <br/>two</background></card>"),
              1);
    // The card's instruction is queued at level 4 and the background prompt at level 0.
    EXPECT_EQ(queuedPrompt(4), "Press OK");
    EXPECT_EQ(queuedPrompt(0), "Idle");
    // The background's text splits at the break into idle-window lines, and the trailing space
    // before the break is kept.
    EXPECT_STREQ(idleWindow.lines[0], "Line ");
    EXPECT_STREQ(idleWindow.lines[1], "two");
    EXPECT_EQ(panes[PANE_IDLE].owner, &session_);
    EXPECT_EQ(windowWidth, 129);  // the window width comes back after the background

    // With insicon, the instruction starts with the icon's four-byte code and then its text.
    ASSERT_EQ(show("<card insicon=\"2,3,busy.png\" instruction=\"Cancel\"></card>"), 1);
    std::string instruction = queuedPrompt(4);
    ASSERT_GE(instruction.size(), 4u);
    EXPECT_EQ(instruction.substr(0, 2), "\x80\x82");
    // The icon numbers 2 and 3 give the byte 3 + 8 x 2 = 19.
    EXPECT_EQ(uint8_t(instruction[3]), 3 + 8 * 2);
    // "Cancel" resolves through the fixture's phrase area to its translation "Abbrechen".
    EXPECT_EQ(instruction.substr(4), "Abbrechen");
    // A long text without a phrase record: cut, never copied past a buffer
    // (the prompt queue keeps 96 bytes, the icon's code included).
    ASSERT_EQ(show("<card insicon=\"2,3,busy.png\" instruction=\"" + std::string(4000, 'x') +
                   "\"></card>"),
              1);
    // The 96 bytes, less four for the icon code, leave 92 characters of text.
    EXPECT_EQ(queuedPrompt(4).substr(4), std::string(92, 'x'));
    // The next card clears the instruction.
    ASSERT_EQ(show("<card></card>"), 1);
    EXPECT_EQ(queuedPrompt(4), "<none>");
}

// show returns 0 when the parse ends before the card closes.
TEST_F(Card, CutShortCardIsReleasedByTheNext) {
    // The window never ends: its lines and item stay with the build record
    // until the next card starts (the leak check sees the rest).
    EXPECT_EQ(show("<card><window>text<item type=\"menu\">x"), 0);
    // The unfinished card's build record stays set after the failed parse.
    EXPECT_NE(cardBuild, nullptr);
    ASSERT_EQ(show("<card><window>ok</window></card>"), 1);
    // Starting the next card releases the leftover record before building, so only the new card's
    // line remains.
    EXPECT_EQ(cardBuild, nullptr);
    EXPECT_EQ(lines(), std::vector<std::string>{"ok"});
}

}  // namespace
