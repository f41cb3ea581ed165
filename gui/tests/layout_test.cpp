// Line layout of window and background texts and of items, with the real
// widths of the staged default font.
#include "cards_fixture.h"
#include "render/measure.h"

namespace {

using Layout = CardTest;

// Pixel width of text in the given font slot; the slot stays selected through the keeper for this
// scope.
int widthIn(int slot, const std::string& text) {
    FontSlotKeeper keeper(slot);
    return TextWidth(text.c_str());
}

// Every 0x80 byte begins a whole display code; no UTF-8 lead byte lacks
// its continuation.
bool wholeUnits(const std::string& line) {
    // Steps through the line one unit at a time: 0x80 opens a 4-byte display code, E0..EF a 3-byte
    // sequence, C0..DF a 2-byte one, and any other byte stands alone. A unit that runs past the
    // end fails, for example a lone "\xC3" needs 2 bytes where only 1 is left.
    for (size_t i = 0; i < line.size();) {
        auto c = uint8_t(line[i]);
        size_t n = c == 0x80 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC0 && c <= 0xDF ? 2 : 1;
        if (i + n > line.size()) return false;
        i += n;
    }
    return true;
}

// Glues the lines back together to check that no text was lost or added.
std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l;
    return all;
}

// Long enough to need more than two 128-pixel lines.
const std::string kProse =
    "The quick brown fox jumps over the lazy dog while seven wizards quietly box "
    "and judge the jumping frogs near the old stone bridge";

TEST_F(Layout, WindowTextWrapsAtWordBoundaries) {
    ASSERT_EQ(show("<card><window>" + kProse + "</window></card>"), 1);
    std::vector<std::string> l = lines();
    ASSERT_GT(l.size(), 2u);
    EXPECT_EQ(join(l), kProse);  // nothing lost, nothing added
    for (size_t i = 0; i < l.size(); ++i) {
        // Each line fits the 128-pixel width of font slot 0.
        EXPECT_LE(widthIn(0, l[i]), 128) << l[i];
        if (i + 1 < l.size()) {
            EXPECT_EQ(l[i].back(), ' ') << l[i];  // the space stays behind
        }
    }
}

TEST_F(Layout, WordWiderThanALineStartsAtTheCharacterThatDoesNotFit) {
    std::string word(200, 'm');
    ASSERT_EQ(show("<card><window>ab " + word + "</window></card>"), 1);
    std::vector<std::string> l = lines();
    EXPECT_EQ(join(l), "ab " + word);
    EXPECT_EQ(l[0], "ab ");
    for (const auto& line : l) EXPECT_LE(widthIn(0, line), 128);
}

// Looks for a letter whose width leaves at most 3 pixels of 128 free. With a width of 6, for
// example, 21 letters take 126 pixels and leave 2. The <rj/> run that follows then starts the next
// line, beginning with its 0x9C 0x80 0x80 code.
TEST_F(Layout, RunStartingWithAtMostThreePixelsLeftTakesANewLine) {
    // A run of one character that fills the line to within 3 pixels.
    char fill = 0;
    int count = 0;
    for (char c = 'a'; c <= 'z' && fill == 0; ++c) {
        int w = widthIn(0, std::string(1, c));
        if (w > 0 && 128 % w <= 3) {
            fill = c;
            count = 128 / w;
        }
    }
    ASSERT_NE(fill, 0);
    ASSERT_EQ(show("<card><window>" + std::string(count, fill) + "<rj/>x</window></card>"), 1);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{std::string(count, fill), code(0x9C, 0x80, 0x80) + "x"}));
}

// Background text goes into the idle window's lines. Each line must stay under DISPLAY_LINE bytes
// and end on a whole unit. The cases are plain bytes, entity bytes plus two-byte characters, and
// forty right-justify codes before plain text.
TEST_F(Layout, LinesKeepTheirByteLimitAndWholeUnits) {
    std::string plain(300, 'x');
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
    std::string codes;
    for (int i = 0; i < 40; ++i) codes += "<rj/>";
    struct {
        std::string body;
        std::string text;
    } cases[] = {
        {plain, plain},
        {"&#195;&#169;" + std::string(accented.size() / 2 - 1, '_') + accented, ""},
        {codes + plain, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(show("<card><background>" + c.body + "</background></card>"), 1);
        std::string all;
        // Stops at IDLE_LINES or at the first empty line.
        for (int i = 0; i < IDLE_LINES && idleWindow.lines[i][0] != '\0'; ++i) {
            std::string line = idleWindow.lines[i];
            EXPECT_LE(line.size(), DISPLAY_LINE - 1);
            EXPECT_TRUE(wholeUnits(line)) << i;
            all += line;
        }
        // Only the plain case has exact text to compare; the others check limits only.
        if (!c.text.empty()) {
            EXPECT_EQ(all, c.text);
        }
    }
}

TEST_F(Layout, LinesBeyondTheCapacityReuseTheLast) {
    std::string body;
    for (int i = 0; i < 120; ++i) body += "line " + std::to_string(i) + "<br/>";
    ASSERT_EQ(show("<card><window>" + body + "end</window></card>"), 1);
    EXPECT_EQ(mainList.linesUsed, WINDOW_LINES);
    EXPECT_EQ(lines()[97], "line 97");
    EXPECT_EQ(lines()[98], "end");
}

// A trailing <br/> with nothing after it adds no empty line.
TEST_F(Layout, LastLineWithTextCountsAsUsed) {
    ASSERT_EQ(show("<card><window>a<br/>b</window></card>"), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(show("<card><window>a<br/></window></card>"), 1);
    EXPECT_EQ(lines(), std::vector<std::string>{"a"});
}

// In line mode 0 the item text wraps with '\n', and each continuation line starts with two spaces.
// The width allowed is 129 - 2 pixels, less 19 for the first item. Stripping the indents must give
// the prose back.
TEST_F(Layout, ItemLinesBreakInLineModeZero) {
    ASSERT_EQ(show("<card><window>Head<item type=\"menu\">" + kProse +
                   "</item><item type=\"menu\" flags=\"x\">" + kProse + "</item></window></card>"),
              1);
    ASSERT_EQ(mainList.count, 2);
    for (int i = 0; i < 2; ++i) {
        const Item* item = mainList.items[i];
        int avail = 129 - 2 - (i == 0 ? 19 : 0);
        std::string text = itemText(i), original;
        std::vector<std::string> parts;
        for (size_t at = 0;;) {
            size_t lf = text.find('\n', at);
            parts.push_back(text.substr(at, lf - at));
            if (lf == std::string::npos) break;
            at = lf + 1;
        }
        ASSERT_GT(parts.size(), 1u);
        for (size_t p = 0; p < parts.size(); ++p) {
            EXPECT_LE(widthIn(0, parts[p]), avail) << parts[p];
            if (p > 0) {
                EXPECT_EQ(parts[p].substr(0, 2), "  ");
                parts[p] = parts[p].substr(2);
            }
            original += parts[p];
        }
        EXPECT_EQ(original, kProse);
        // One display line per text line, each with its item code.
        EXPECT_EQ(item->lastLine - item->firstLine + 1, int(parts.size()));
        for (size_t p = 0; p < parts.size(); ++p)
            EXPECT_EQ(std::string(mainList.lines[item->firstLine + p]),
                      code(0x84, 0x80 + i, 0x80 + int(p)));
    }
    EXPECT_EQ(mainList.items[0]->firstLine, 1);  // after the text line "Head"
}

TEST_F(Layout, ItemLinesAreCutInLineModeOne) {
    ASSERT_EQ(show("<card><window linemenu=\"icon\"><item type=\"menu\">" + kProse +
                   "</item><item type=\"menu\">" + kProse +
                   "<rj/>x</item><item type=\"menu\">"
                   "short</item></window></card>"),
              1);
    ASSERT_EQ(mainList.count, 3);
    std::string cut = itemText(0);
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut.substr(cut.size() - 2), "..");
    EXPECT_EQ(kProse.substr(0, cut.size() - 2), cut.substr(0, cut.size() - 2));
    EXPECT_LE(widthIn(0, cut), 129 - 2 - 19 - 20);
    EXPECT_EQ(itemText(1), kProse + code(0x9C, 0x80, 0x80) + "x");  // a right-justified tail
    EXPECT_EQ(itemText(2), "short");
    EXPECT_EQ(mainList.items[2]->firstLine, 2);
}

TEST_F(Layout, LineModeTwoAndLineItems) {
    ASSERT_EQ(show("<card><window linemenu=\"wide\">Top<br/><item type=\"menu\">" + kProse +
                   "</item><item type=\"line\">L1</item><item type=\"line\">L2</item>"
                   "</window></card>"),
              1);
    EXPECT_EQ(itemText(0), kProse);
    EXPECT_EQ(mainList.lineMode, 2);
    EXPECT_EQ(mainList.firstLineItemLine, 2);
    EXPECT_EQ(mainList.firstLineItemIndex, 1);
    EXPECT_EQ(mainList.items[2]->firstLine, 3);
}

// 101 input items, of which only MAINLIST_ITEMS stay in the list.
TEST_F(Layout, ListHoldsAtMost99Items) {
    std::string items;
    for (int i = 0; i < 101; ++i) items += "<item type=\"input\">" + std::to_string(i) + "</item>";
    ASSERT_EQ(show("<card><window>" + items + "</window></card>"), 1);
    EXPECT_EQ(mainList.count, MAINLIST_ITEMS);
    EXPECT_EQ(itemText(98), "98");
    // The move past the last line after item 98 cleared that line again; the
    // items beyond 99 wrote nothing.
    EXPECT_EQ(mainList.linesUsed, 98);
    EXPECT_EQ(lines()[97], code(0x85, 0x80 + 97, 0x80));
}

}  // namespace
