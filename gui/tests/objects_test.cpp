// The XML object handlers: objects parsed as the XML services parse them
// (state 2) into the card model: menus and their limits, pick requests,
// directory entries, text wrapping and its limit, bitmaps, input items,
// graphic-menu keys, softkeys and the default bindings, and golden images of
// each kind on the screen.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/request.h"
#include "cards_fixture.h"
#include "golden.h"
#include "images/images.h"
#include "locale/codepage.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "render/render.h"
#include "render/tables.h"
#include "services/objects.h"
#include "services/sbxml.h"
#include "ui/modules.h"

namespace {

// Fixture that parses objects into the card model with the renderer, image cache and prompt queue
// reset for each test, UTF-8 names, and every pane owned by the session.
class Objects : public CardTest {
  protected:
    static void SetUpTestSuite() {
        CardTest::SetUpTestSuite();
        // Opens the log once per suite under the "GUI" identity with the user facility, so the
        // handlers' syslog messages carry that name.
        openlog("GUI", 0, LOG_USER);
    }
    void SetUp() override {
        CardTest::SetUp();
        // Removes any shared area left over from earlier tests before building a new one with the
        // "more" and "Voice Mail" phrase records.
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
        ASSERT_TRUE(makePhraseArea({{"more", 610, ""}, {"Voice Mail", 569, ""}}));
        // Renderer, image cache and prompt queue are reset so that images and prompts from an
        // earlier test do not show up in this one.
        RenderInit();
        ImageCacheReset();
        promptQueueReset();
        // With 1, names are used as read; the converted-names test sets 0 so names go through the
        // handset character set.
        utf8Text = 1;
        fromMessagesUrl = 0;
        titleIconKind = 0;
        // Each pane is pointed at the session for the test and released in TearDown, so no pane is
        // left pointing at a finished session.
        for (Pane& p : panes) p.owner = &session_;
    }
    void TearDown() override {
        for (Pane& p : panes) p.owner = nullptr;
        CardTest::TearDown();
    }

    static std::string pick(int item) { return DStrText(&mainList.items[item]->onpick); }
    static std::string binding(const char* key) {
        // Bindings are found by KeyIndex; a null entry means the key is unbound and gives "".
        const KeyBinding* b = keyBindings[KeyIndex(key)];
        return b != nullptr ? DStrText(&b->onpick) : "";
    }
    static std::string title() {
        std::string t = DStrText(&mainList.title);
        // For example, a stored title of the icon code and blank followed by "Many" gives "Many";
        // a title of five characters or fewer is returned whole.
        return t.size() > 5 ? t.substr(5) : t;  // after the icon code and its blank
    }

    // The screen with the main list and the softkeys drawn.
    static void draw() {
        // Each pane is finished before it is drawn, and Compose runs last, so the golden image
        // compares the combined screen.
        RenderInit();
        MainListPaneDone(&panes[PANE_MAINLIST]);
        MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);  // opens the main panel
        MainListPaneDraw(&panes[PANE_MAINLIST]);
        SoftkeyPaneDone(&panes[PANE_SOFTKEYS]);
        SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
        Compose();
    }
};

// Builds a menu object with the given number of items, each named "Entry i" and pointing at the
// same URL.
std::string menu(int items, const std::string& url = "http://h/p") {
    std::string text = "<OrvexIPPhoneMenu><Title>Many</Title>";
    for (int i = 0; i < items; ++i)
        text += "<MenuItem><Name>Entry " + std::to_string(i) + "</Name><URL>" + url +
                "</URL></MenuItem>";
    return text + "</OrvexIPPhoneMenu>";
}

TEST(ObjectTables, InputFlagsHexDigitsAndUrlRequests) {
    struct Flags {
        const char* letters;
        uint32_t flags;
    };
    // The letters combine bit by bit, so "UL" gives 0x01 | 0x80 = 0x81. An empty or unknown set
    // gives 0x03, and "AP" gives the same flags as "P".
    for (const Flags& c : std::vector<Flags>{{"N", 0x02},
                                             {"T", 0x02},
                                             {"P", 0x13},
                                             {"AP", 0x13},
                                             {"", 0x03},
                                             {"U", 0x01},
                                             {"L", 0x80},
                                             {"E", 0x100},
                                             {"xyz", 0x03},
                                             {"UL", 0x81}})
        EXPECT_EQ(xmlInputFlags(c.letters), c.flags) << c.letters;

    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0,  4, 8, 12, 1,  5,  9,  13, 2, 6,  10,
                          14, 3, 7, 11, 15, 10, 14, 3,  7, 11, 15};
    // Lower-case hex letters map to the same values as upper-case ones, and any other character
    // gives 0.
    for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(xmlHexNibble(digits[i]), values[i]);
    EXPECT_EQ(xmlHexNibble('g'), 0);
    EXPECT_EQ(xmlHexNibble(' '), 0);

    // The request starts with "event=URL&amp;url=", and each "&" in the URL is written as "&amp;".
    EXPECT_EQ(xmlUrlRequest("http://h/p?a=1&b=2"), "event=URL&amp;url=http://h/p?a=1&amp;b=2");
    // The result stops near 313 characters; an "&amp;" begun is written whole.
    EXPECT_EQ(xmlUrlRequest(std::string(400, 'x').c_str()).size(), 313u);
    // When the limit falls inside an "&amp;", that entity is still finished, so the length can
    // reach 313 plus the four characters after its "&".
    const std::string amps = xmlUrlRequest(std::string(400, '&').c_str());
    EXPECT_LE(amps.size(), 317u);
    EXPECT_EQ(amps.substr(amps.size() - 5), "&amp;");
}

TEST_F(Objects, MenuKeepsNinetyNineItemsNumberedForThePick) {
    // Of the 120 items, only 99 are kept.
    ASSERT_EQ(show(menu(120)), 1);
    ASSERT_EQ(mainList.count, 99);
    // The pick adds "&amp;xMLiD=" with the zero-based item index, here 98 for the last item kept.
    EXPECT_EQ(pick(98), "event=URL&amp;url=http://h/p&amp;xMLiD=98");
    EXPECT_EQ(title(), "Many");
    EXPECT_EQ(itemText(3), "Entry 3");
    // Each item's line holds its item code.
    EXPECT_EQ(std::string(mainList.lines[mainList.items[5]->firstLine]), code(0x84, 0x85, 0x80));
    // No softkeys: the default bindings card brings them; no hook keys bound.
    EXPECT_EQ(binding("KEY_ONHOOK"), "");
}

TEST_F(Objects, OutsideTextInAUrlArrivesWholeInOneValue) {
    // The URL's "&amp;" is read as "&" and written back escaped in the pick. As a result,
    // parseRequestText sees a single url value that includes "event=X", and event stays URL.
    ASSERT_EQ(show(menu(1, "http://h/p?a=1&amp;b=2&amp;event=X")), 1);
    const RequestParams params = parseRequestText(pick(0));
    ASSERT_NE(params.get("url"), nullptr);
    EXPECT_EQ(*params.get("url"), "http://h/p?a=1&b=2&event=X");
    EXPECT_EQ(*params.get("event"), "URL");
    EXPECT_EQ(*params.get("xMLiD"), "0");
}

TEST_F(Objects, DirectoryEntryShowsTwoLinesAndDials) {
    ASSERT_EQ(show("<OrvexIPPhoneDirectory><Title>Dir</Title><DirectoryEntry><Name>Ann</Name>"
                   "<Telephone>1234&amp;event=X</Telephone></DirectoryEntry>"
                   "<SoftKeyItem><Name>Dial</Name><URL>SoftKey:Dial</URL><Position>1</Position>"
                   "</SoftKeyItem></OrvexIPPhoneDirectory>"),
              1);
    // One entry, laid out on two lines: the name, then the number.
    ASSERT_EQ(mainList.count, 1);
    const Item* entry = mainList.items[0];
    EXPECT_EQ(entry->lastLine - entry->firstLine, 1);
    EXPECT_EQ(itemText(0).substr(0, 4), "Ann\n");
    const RequestParams params = parseRequestText(pick(0));
    // Picking an entry dials it: event DO_DIAL, with the telephone number as the call value.
    EXPECT_EQ(*params.get("event"), "DO_DIAL");
    EXPECT_EQ(*params.get("call"), "1234&event=X");  // the number stays one value
    // With a softkey of its own the object gets only the hook keys.
    EXPECT_EQ(softkeyList.count, 1);
    // The on-hook key releases all calls, and the off-hook key accepts with reason offhook.
    EXPECT_EQ(binding("KEY_ONHOOK"), "event=APP_RELEASE_ALL");
    EXPECT_EQ(binding("KEY_OFFHOOK"), "event=KEY_ACCEPT&amp;reason=offhook");
}

// The request's card put its instruction ("Requesting...") on the prompt
// line; an object with softkeys of its own posts no card that would take it
// away, so the object's start does, and the object's prompt shows.
TEST_F(Objects, ObjectStartTakesTheCardInstructionAway) {
    // An instruction and a notice are queued at two prompt levels before the object arrives.
    promptLevel4(0, "Requesting...");
    promptLevel5(0x60001, 3, "Keypad Locked!");  // a notice stays
    ASSERT_EQ(show("<OrvexIPPhoneDirectory><Prompt>Dial picks</Prompt>"
                   "<DirectoryEntry><Name>Ann</Name><Telephone>1</Telephone></DirectoryEntry>"
                   "<SoftKeyItem><Name>Dial</Name><URL>SoftKey:Dial</URL><Position>1</Position>"
                   "</SoftKeyItem></OrvexIPPhoneDirectory>"),
              1);
    // The object's start has removed the instruction, so the notice is now on top.
    EXPECT_EQ(promptTopText(), "Keypad Locked!");
    // After three ticks the notice has gone too, and the prompt line is empty.
    for (int i = 0; i < 3; ++i) promptTick();
    EXPECT_EQ(promptTopText(), "");
    // The object's Prompt element is kept in the main list's prompt.
    EXPECT_EQ(std::string(DStrText(&mainList.prompt)), "Dial picks");
}

TEST_F(Objects, LongItemBreaksAfterTheLastWordWithIndent) {
    // The name is too long for one line, so the item takes a second line.
    ASSERT_EQ(show("<OrvexIPPhoneMenu><MenuItem><Name>alpha beta gamma delta epsilon zeta eta "
                   "theta iota kappa</Name><URL>u</URL></MenuItem></OrvexIPPhoneMenu>"),
              1);
    const std::string text = itemText(0);
    const size_t brk = text.find('\n');
    ASSERT_NE(brk, std::string::npos);
    EXPECT_EQ(text[brk - 1], ' ');             // broken after a blank
    EXPECT_EQ(text.substr(brk + 1, 2), "  ");  // continuation indented
    EXPECT_GT(mainList.items[0]->lastLine, mainList.items[0]->firstLine);
}

// A name in the handset's character set is converted and kept to 189
// bytes, ending with a whole character.
TEST_F(Objects, ConvertedNamesEndWithAWholeCharacter) {
    utf8Text = 0;
    // 150 bytes of 0xE9. The converted copy below is sized at three bytes per input byte plus room
    // for the terminator.
    const std::string name(150, '\xE9');
    ASSERT_EQ(show("<OrvexIPPhoneMenu><MenuItem><Name>" + name +
                   "</Name><URL>u</URL></MenuItem></OrvexIPPhoneMenu>"),
              1);
    std::string whole(name.size() * 3 + 4, '\0');
    toUtf8(name.c_str(), whole.data(), whole.size());
    whole.resize(std::strlen(whole.c_str()));
    std::string kept;  // the item's text without the breaks its layout added
    // The item's name has no blanks of its own, so dropping the line feeds and indent that the
    // layout added leaves only the converted bytes.
    for (char c : itemText(0))
        if (c != '\n' && c != ' ') kept += c;
    // The kept length may land anywhere from 189 to 191 bytes, since the cut has to end with a
    // whole character.
    ASSERT_GE(kept.size(), 189u);
    ASSERT_LE(kept.size(), 191u);
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0);
    // A byte after the kept part that is not of the form 10xxxxxx shows the cut fell on a
    // character boundary.
    EXPECT_NE(uint8_t(whole[kept.size()]) & 0xC0, 0x80);  // the next one starts there
}

TEST_F(Objects, TextWrapsAndStopsAtNinetySevenLines) {
    std::string lines;
    // 200 input lines, far more than the list holds.
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(
        show("<OrvexIPPhoneText><Title>T</Title><Text>" + lines + "</Text></OrvexIPPhoneText>"), 1);
    ASSERT_EQ(mainList.linesUsed, 98);
    EXPECT_EQ(mainList.count, 0);  // the pane scrolls an item-less list line by line
    EXPECT_STREQ(mainList.lines[96], "line 96");
    EXPECT_STREQ(mainList.lines[97], "[ ... ]");

    // The leading carriage return and line feed and the final line feed add no empty lines, which
    // the non-empty check on every line below also covers.
    ASSERT_EQ(show("<OrvexIPPhoneText><Text>\r\nThe quick brown fox jumps over the lazy dog "
                   "and keeps running\n</Text></OrvexIPPhoneText>"),
              1);
    // Words wrap whole, the blank at a wrap is dropped, the final line feed
    // adds no line.
    ASSERT_GE(mainList.linesUsed, 2);
    std::string joined;
    for (int i = 0; i < mainList.linesUsed; ++i) {
        const std::string line = mainList.lines[i];
        ASSERT_FALSE(line.empty()) << i;
        EXPECT_NE(line.back(), ' ') << i;
        joined += (i > 0 ? " " : "") + line;
    }
    // Joining the lines with single blanks gives back the sentence, which shows that only the
    // blanks at the wraps were removed.
    EXPECT_EQ(joined, "The quick brown fox jumps over the lazy dog and keeps running");
}

TEST_F(Objects, DataBitmapsDecodeDepthOneAndTwo) {
    struct Case {
        int depth;
        const char* data;
        std::vector<uint16_t> row;
    };
    const uint16_t W = 0xFFFF, K = 0x0000, L = 0xB576, D = 0x5ACB;
    // Each byte is the first digit's value plus 16 times the second's, and pixels are read from
    // the high bit. At depth 1 a set bit gives K, so "0F" is 0 + 16 * 15 = 0xF0: four K, then four
    // W. At depth 2 the bit pairs 00, 01, 10 and 11 give W, L, D and K.
    for (const Case& c : std::vector<Case>{
             {1, "0F", {K, K, K, K, W, W, W, W}},
             {1, "F0", {W, W, W, W, K, K, K, K}},
             // Bytes 0 + 16 * 6 = 0x60 (01 10 00 00) and 12 + 16 * 8 = 0x8C (10 00 11 00)
             {2, "0932", {L, D, W, W, D, W, K, W}},
             {1, "G", {W, W, W, W, W, W, W, W}},  // not a digit: 0
         }) {
        ASSERT_EQ(show(std::string("<OrvexIPPhoneImage><Width>8</Width><Height>1</Height>"
                                   "<Depth>") +
                       std::to_string(c.depth) + "</Depth><Data>" + c.data +
                       "</Data></OrvexIPPhoneImage>"),
                  1)
            << c.data;
        // The slices sit in the window's middle line.
        const int start = (linesPerPage * lineHeight - 1 + lineHeight / 2) / 2 / lineHeight;
        const std::string line = mainList.lines[start];
        // The line holds the bitmap's code in byte 2; ImageBitmap turns that code into the cached
        // bitmap.
        ASSERT_EQ(line.size(), 4u) << c.data;
        const Bitmap* b = ImageBitmap(static_cast<unsigned char>(line[2]));
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->width, 8);
        const auto* px = reinterpret_cast<const uint16_t*>(BitmapPixels(b));
        EXPECT_EQ(std::vector<uint16_t>(px, px + 8), c.row) << c.data;
    }
    // Widths of 0 and 176, or depth 0, make no image.
    for (const char* bad :
         {"<Width>0</Width><Depth>1</Depth>", "<Width>176</Width><Depth>1</Depth>",
          "<Width>8</Width><Depth>0</Depth>"}) {
        ASSERT_EQ(show(std::string("<OrvexIPPhoneImage><Height>4</Height>") + bad +
                       "<Data>FFFF</Data></OrvexIPPhoneImage>"),
                  1);
        // No lines are used, so nothing was laid out for these sizes.
        EXPECT_EQ(mainList.linesUsed, 0) << bad;
    }
    // An image far taller than the window starts at line 0.
    ASSERT_EQ(show("<OrvexIPPhoneImage><Width>2</Width><Height>250</Height><Depth>1</Depth>"
                   "<Data>FF</Data></OrvexIPPhoneImage>"),
              1);
    EXPECT_EQ(static_cast<unsigned char>(mainList.lines[0][3]), 0x80);
}

TEST_F(Objects, InputItemsTakeFlagsDefaultsAndTheObjectUrl) {
    ASSERT_EQ(show("<OrvexIPPhoneInput><Title>Find</Title><URL>http://h/s?x=1&amp;y=2</URL>"
                   "<InputItem><DisplayName>Name</DisplayName><QueryStringParam>n"
                   "</QueryStringParam><InputFlags>A</InputFlags><DefaultValue>Bob"
                   "</DefaultValue></InputItem>"
                   "<InputItem><DisplayName>A rather long label for a field</DisplayName>"
                   "<QueryStringParam>pin</QueryStringParam><InputFlags>NP</InputFlags>"
                   "</InputItem></OrvexIPPhoneInput>"),
              1);
    ASSERT_EQ(mainList.count, 2);
    const Item* first = mainList.items[0];
    EXPECT_STREQ(DStrText(&first->name), "n");
    EXPECT_STREQ(DStrText(&first->value), "Bob");
    // The stored flags come from InputFlags through the same conversion as xmlInputFlags.
    EXPECT_EQ(first->flags, 0x03u);
    EXPECT_EQ(mainList.items[1]->flags, 0x12u);
    // The pick carries the object's URL with its "&amp;" read back as "&".
    EXPECT_EQ(*parseRequestText(pick(1)).get("url"), "http://h/s?x=1&y=2");
    // The long label pushes its field to the next line.
    EXPECT_EQ(mainList.items[1]->lastLine, mainList.items[1]->firstLine + 1);
    EXPECT_EQ(std::string(mainList.lines[0]), "Name: " + code(0x85, 0x80, 0x80));
}

TEST_F(Objects, GraphicMenuBindsDigitKeys) {
    // The items of a graphic menu become bindings for the digit keys in order, not list items.
    ASSERT_EQ(show("<OrvexIPPhoneGraphicMenu><MenuItem><Name>a</Name><URL>http://h/1</URL>"
                   "</MenuItem><MenuItem><Name>b</Name><URL>http://h/2</URL></MenuItem>"
                   "</OrvexIPPhoneGraphicMenu>"),
              1);
    EXPECT_EQ(mainList.count, 0);
    EXPECT_EQ(binding("KEY_1"), "event=URL&amp;url=http://h/1");
    EXPECT_EQ(binding("KEY_2"), "event=URL&amp;url=http://h/2");
    EXPECT_EQ(keyBindings[KeyIndex("KEY_1")]->flags, 1);
}

TEST_F(Objects, SoftkeysPagingLimitAndPushToTalk) {
    std::string keys;
    // 25 softkeys, each with its own position, more than fit at once.
    for (int i = 0; i < 25; ++i)
        keys += "<SoftKeyItem><Name>K" + std::to_string(i) + "</Name><URL>SoftKey:Exit</URL>" +
                "<Position>" + std::to_string(i + 1) + "</Position></SoftKeyItem>";
    keys += "<SoftKeyItem><Name></Name><URL>u</URL></SoftKeyItem>";  // empty, not first: dropped
    // A push-to-talk key: its URL starts with RTPTx, and it has a URLDown and a position of -1.
    keys +=
        "<SoftKeyItem><Name>Talk</Name><URL>RTPTx:Stop</URL><URLDown>RTPTx://1.2.3.4:5"
        "</URLDown><Position>-1</Position></SoftKeyItem>";
    ASSERT_EQ(show("<OrvexIPPhoneText><Text>x</Text>" + keys + "</OrvexIPPhoneText>"), 1);
    EXPECT_EQ(softkeyList.count, SOFTKEYS);  // with the two paging entries
    EXPECT_STREQ(DStrText(&softkeyList.items[9]->id), "More");
    // The push-to-talk key is shown, and the off-hook key keeps its plain KEY_OFFHOOK binding.
    EXPECT_TRUE(pttSoftkeysShown());
    EXPECT_EQ(binding("KEY_OFFHOOK"), "event=KEY_OFFHOOK");
    // Resetting the card clears the softkeys and the push-to-talk state.
    xmlResetCard();
    EXPECT_EQ(softkeyList.count, 0);
    EXPECT_FALSE(pttSoftkeysShown());
}

TEST_F(Objects, IconMenuItemsShowTheirIconsBitmap) {
    // The item's IconIndex refers to the IconItem with the same Index, even though the IconItem
    // comes later in the object.
    ASSERT_EQ(show("<OrvexIPPhoneIconMenu><MenuItem><IconIndex>1</IconIndex><Name>Two</Name>"
                   "<URL>u</URL></MenuItem><IconItem><Index>1</Index><Width>2</Width>"
                   "<Height>1</Height><Depth>1</Depth><Data>3</Data></IconItem>"
                   "</OrvexIPPhoneIconMenu>"),
              1);
    const std::string text = itemText(0);
    ASSERT_EQ(static_cast<unsigned char>(text[1]), 0x87);
    // Byte 2 of the item text is the bitmap's code, and the bitmap has the icon's width of 2.
    const Bitmap* b = ImageBitmap(static_cast<unsigned char>(text[2]));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 2);
}

// ---- pictures ----

TEST_F(Objects, GoldenObjects) {
    struct Picture {
        const char* name;
        std::string object;
    };
    // A 40 by 30 image at depth 2, filled with the repeated digits "05AF".
    std::string image =
        "<OrvexIPPhoneImage><Title>Image</Title><Width>40</Width><Height>30"
        "</Height><Depth>2</Depth><Data>";
    for (int i = 0; i < 300; ++i) image += "05AF"[i % 4];
    image += "</Data></OrvexIPPhoneImage>";
    // A 32 by 16 graphic at depth 2 whose digit changes every eight digits, followed by two menu
    // items.
    std::string graphic =
        "<OrvexIPPhoneGraphicMenu><Title>Pick</Title><Width>32</Width><Height>16</Height>"
        "<Depth>2</Depth><Data>";
    for (int i = 0; i < 128; ++i) graphic += "F05A"[(i / 8) % 4];
    graphic +=
        "</Data><MenuItem><Name>a</Name><URL>http://h/1</URL></MenuItem><MenuItem><Name>b"
        "</Name><URL>http://h/2</URL></MenuItem></OrvexIPPhoneGraphicMenu>";
    // Three icon items at 8 by 8 and depth 1, each with its own pattern, referred to by three menu
    // items.
    std::string icons = "<OrvexIPPhoneIconMenu><Title>Icons</Title>";
    const char* iconData[] = {"FF818181818181FF", "183C7EFFFF7E3C18", "AA55AA55AA55AA55"};
    for (int i = 0; i < 3; ++i)
        icons += "<MenuItem><IconIndex>" + std::to_string(i) + "</IconIndex><Name>Icon " +
                 std::to_string(i) + "</Name><URL>u</URL></MenuItem>";
    for (int i = 0; i < 3; ++i)
        icons += "<IconItem><Index>" + std::to_string(i) +
                 "</Index><Width>8</Width><Height>8</Height><Depth>1</Depth><Data>" + iconData[i] +
                 "</Data></IconItem>";
    icons += "</OrvexIPPhoneIconMenu>";
    const std::vector<Picture> pictures = {
        {"object_menu", menu(12)},
        {"object_directory",
         "<OrvexIPPhoneDirectory><Title>People</Title><DirectoryEntry><Name>Ann Smith</Name>"
         "<Telephone>5551234</Telephone></DirectoryEntry><DirectoryEntry><Name>Bob</Name>"
         "<Telephone>5559876</Telephone></DirectoryEntry><SoftKeyItem><Name>Dial</Name>"
         "<URL>SoftKey:Dial</URL><Position>1</Position></SoftKeyItem></OrvexIPPhoneDirectory>"},
        {"object_text",
         "<OrvexIPPhoneText><Title>News</Title><Prompt>Read on</Prompt><Text>A text object "
         "wraps its words at the window's edge and keeps line feeds.\nSecond paragraph."
         "</Text></OrvexIPPhoneText>"},
        {"object_input",
         "<OrvexIPPhoneInput><Title>Search</Title><URL>http://h/s</URL><InputItem>"
         "<DisplayName>Last name</DisplayName><QueryStringParam>l</QueryStringParam>"
         "<DefaultValue>Smi</DefaultValue></InputItem></OrvexIPPhoneInput>"},
        {"object_image", image},
        {"object_graphic_menu", graphic},
        {"object_icon_menu", icons},
    };
    // Each object is parsed, drawn with the main list and softkeys, and compared against the
    // golden image of the same name.
    for (const Picture& p : pictures) {
        ASSERT_EQ(show(p.object), 1) << p.name;
        draw();
        EXPECT_SCREEN_GOLDEN(p.name);
    }
}

// The image-file screen once its download has been written where the screen
// looks for it (the fetch itself runs against nginx in the sbxml tests).
TEST_F(Objects, GoldenImageFile) {
    // ImageMagick's convert writes a 40 by 30 green PNG with a red rectangle in its top-left 20 by
    // 15 pixels to the file the screen reads.
    ASSERT_EQ(std::system("convert -size 40x30 xc:'#00C000' -fill '#C00000' "
                          "-draw 'rectangle 0,0 19,14' /var/tmp/imagefile.png"),
              0);
    ASSERT_EQ(show("<OrvexIPPhoneImageFile><Title>Picture</Title><URL>http://h/p.png</URL>"
                   "</OrvexIPPhoneImageFile>"),
              1);
    // No fetch runs here, so the main list's background is pointed straight at the written file
    // before drawing.
    DStrSet(&mainList.background, "/var/tmp/imagefile.png");
    draw();
    EXPECT_SCREEN_GOLDEN("object_image_file");
}

}  // namespace
