// The markup reader against the small test grammar (testgrammar.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "handset/phrases.h"
#include "handset/shmarea.h"
#include "markup/btxml.h"
#include "phrase_area.h"
#include "testgrammar.h"

namespace {

using Events = std::vector<std::string>;

// Fixture that gives each test a zeroed markup buffer of MARKUP_TEXT_SIZE bytes through the
// globals markupText and markupTextSize, turns both text modes off, and starts with no parameter
// dictionary and an empty event log.
class Markup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The buffer is the reader's working space: a null pointer or a size of 0 makes every
        // parse fail, and attribute values are cut to MARKUP_TEXT_SIZE - 1 characters.
        buffer_.assign(MARKUP_TEXT_SIZE, '\0');
        markupText = buffer_.data();
        markupTextSize = buffer_.size();
        keepSpaces = keepLineFeeds = 0;
        entityParams = nullptr;
        // The grammar's event log is shared by all tests, so it is cleared here to keep one test's
        // events out of the next one's comparisons.
        testgrammar::events().clear();
    }
    void TearDown() override {
        // The globals are cleared so nothing later follows a pointer into the freed buffer_.
        markupText = nullptr;
        markupTextSize = 0;
        // Tests create the dictionary with DictNew and leave freeing it to this step, so it is
        // released even when a test stops at a failed assertion.
        if (entityParams != nullptr) ListFree(entityParams);
        entityParams = nullptr;
    }

    // Parses doc from the start state; returns the result and where the
    // read position stopped (offset into doc).
    int parse(const std::string& doc, int state = 2, size_t* stop = nullptr) {
        // BTXML_Parse advances p, so the stop offset is the distance from the string's start: 7
        // after "<card/>" in "<card/>  <card/>".
        const char* p = doc.c_str();
        int result = BTXML_Parse(&p, state);
        if (stop != nullptr) *stop = size_t(p - doc.c_str());
        return result;
    }

    std::string text(const std::string& in, int textMode = 1, size_t size = 256) {
        // Every byte, including the guard at out[size], starts as 0x7f, so a byte written past
        // size shows up in the guard check.
        std::vector<char> out(size + 1, '\x7f');
        const char* p = in.c_str();
        BTXML_ReadText(&p, out.data(), size, textMode);
        EXPECT_EQ(out[size], '\x7f');  // nothing written past size
        return out.data();
    }

    std::vector<char> buffer_;
};

// One parse case: document, start state, expected result (1 for success, 0 for failure) and the
// exact event log.
struct ParseCase {
    const char* doc;
    int state;
    int result;
    Events events;
};

// Events read "<state> <what>": START when a tag opens, number=value for each attribute, OPENED
// when the start tag ends without "/", TEXT for each run of text and END on the close. A
// self-closed element logs only START and END.
TEST_F(Markup, ElementsAttributesTextAndEnds) {
    const ParseCase cases[] = {
        {"<card/>", 2, 1, {"3 START", "3 END"}},
        {"<card></card>", 2, 1, {"3 START", "3 OPENED", "3 TEXT []", "3 END"}},
        {"  <?xml version=\"1.0\"?>\n<card title=\"A &amp; B\" id=\"7\"></other>",
         2,
         1,
         {"3 START", "3 244=A & B", "3 245=7", "3 OPENED", "3 TEXT []", "3 END"}},
        {"<card>\n  <p align=\"c\">one<br/>two</p>\n</card>",
         2,
         1,
         {"3 START", "3 OPENED", "3 TEXT []", "5 START", "5 246=c", "5 OPENED", "5 TEXT [one]",
          "6 START", "6 END", "5 TEXT [two]", "5 END", "3 TEXT []", "3 END"}},
        // Unlisted attributes are dropped; an element name used as an
        // attribute dispatches its state number.
        {"<card bogus=\"1\" p=\"v\"/>", 2, 1, {"3 START", "3 5=v", "3 END"}},
        // Unknown elements, and everything inside them, go to state 61.
        {"<card><foo x=\"1\"><p>t</p></foo></card>",
         2,
         1,
         {"3 START", "3 OPENED", "3 TEXT []", "61 START", "61 OPENED", "61 TEXT []", "61 START",
          "61 OPENED", "61 TEXT [t]", "61 END", "61 TEXT []", "61 END", "3 TEXT []", "3 END"}},
        {"<deck version=\"2\"><card id=\"a\"/></deck>",
         0,
         1,
         {"1 START", "1 250=2", "1 OPENED", "1 TEXT []", "3 START", "3 245=a", "3 END", "1 TEXT []",
          "1 END"}},
        // A comment ends the run; what follows it is read as tag tokens.
        {"<card>a<!-- c -->b</card>", 2, 1, {"3 START", "3 OPENED", "3 TEXT [a]", "3 END"}},
        {"<card_x/>", 2, 0, {"3 START"}},
        {"<card a b=\"1\"/>", 2, 0, {"3 START"}},
        {"<card title='x'/>", 2, 0, {"3 START"}},
        {"<card>open", 2, 0, {"3 START", "3 OPENED", "3 TEXT [open]"}},
        {"", 2, 0, {}},
        {"<!-- never closed <card/>", 2, 0, {}},
    };
    // Failing cases still log what was read before the error. For example, "<card>open" logs
    // START, OPENED and TEXT [open] and then returns 0 because no end tag follows.
    for (const ParseCase& c : cases) {
        // Cleared for each case, because the fixture clears the log only once per test.
        testgrammar::events().clear();
        EXPECT_EQ(parse(c.doc, c.state), c.result) << c.doc;
        EXPECT_EQ(testgrammar::events(), c.events) << c.doc;
    }
}

TEST_F(Markup, ReadPositionEndsBehindTheElement) {
    // The leading blank is skipped, and a successful parse leaves the position just past the end
    // tag, at "rest".
    size_t stop = 0;
    std::string doc = " <card>x</card>rest";
    EXPECT_EQ(parse(doc, 2, &stop), 1);
    EXPECT_EQ(doc.substr(stop), "rest");
    // Only one element is read: the stop of 7 is the length of "<card/>", so the blanks and the
    // second card stay unread.
    EXPECT_EQ(parse("<card/>  <card/>", 2, &stop), 1);
    EXPECT_EQ(stop, 7u);
}

TEST_F(Markup, NestingIsBoundedAtSixtyFourElements) {
    // nested(depth) puts depth - 1 <x> elements inside the card, so there are depth elements in
    // all: 64 still parses and 65 fails.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 1; i < depth; ++i) {
            open += "<x>";
            close += "</x>";
        }
        return "<card>" + open + close + "</card>";
    };
    EXPECT_EQ(parse(nested(64)), 1);
    EXPECT_EQ(parse(nested(65)), 0);
    EXPECT_EQ(parse(std::string(100000, '<')), 0);  // no deep recursion on hostile input
}

// Without a usable buffer, whether the pointer is null or the size is zero, the parse returns 0
// before the grammar logs anything.
TEST_F(Markup, NoSharedBufferNoParse) {
    markupText = nullptr;
    EXPECT_EQ(parse("<card/>"), 0);
    markupText = buffer_.data();
    markupTextSize = 0;
    EXPECT_EQ(parse("<card/>"), 0);
    EXPECT_TRUE(testgrammar::events().empty());
}

TEST_F(Markup, TokensOfATag) {
    std::string doc = "  <!-- c --><?pi?><a_b x=\"1\" / > = </ />\x01";
    const char* p = doc.c_str();
    char out[64];
    std::vector<std::string> seen;
    // Gathers every token up to TOK_EOF. Name and string tokens carry their text in out, so they
    // are recorded as their code followed by that text, and all other tokens by their code alone.
    for (int t; (t = BTXML_NextToken(&p, out, sizeof out, 0)) != TOK_EOF;)
        seen.push_back(std::to_string(t) + (t == TOK_NAME || t == TOK_STRING ? out : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "8a", "0", "8b", "8x", "6", "71", "0", "5", "6",
                                              "3", "4", "0"}));
    // A name longer than the buffer is cut to size - 1 characters plus the terminator, and the
    // rest of the name is skipped, which leaves p at "=".
    p = "abcdefg=";
    EXPECT_EQ(BTXML_NextToken(&p, out, 4, 0), TOK_NAME);
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(p, "=");
}

TEST_F(Markup, EntitiesAndWhiteSpace) {
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"&amp;&quot;&gt;&lt;&nbsp;&apos;", "&\">< '"},
        {"&#65;&#x41;&#x6a;&#321;&#X41;&#6z5;", "AAjA)A"},
        {"&@12;x", std::string("\x80\x8a\x0c\x80x")},
        {"line one\n    line two", "line oneline two"},
        {"a  b\tc\x01\x1d", "a  b c\x1d"},
        {"a\r\n\t b\vc", "ab\nc"},
        {"x&unknown", "x"},
        {"x&absent;y", "xy"},
        {"&#65", "A"},
        {"tail<b>", "tail"},
    };
    // Worked from these cases: numeric references keep only the low byte, so &#321; is 0x141 and
    // gives 0x41, "A". Non-digits inside a reference are passed over, so &#6z5; reads as 65. An
    // entity that is unknown or has no ";" is dropped. A line feed removes itself and the indent
    // after it, and text stops at "<".
    for (const auto& c : cases) EXPECT_EQ(text(c.in), c.out) << c.in;

    // With keepLineFeeds set, line feeds stay in the text together with the indent after the first
    // one.
    keepLineFeeds = 1;
    EXPECT_EQ(text("a\n  b\r\n c"), "a\n  b\nc");
    // keepSpaces also keeps tabs and control characters as they are.
    keepSpaces = 1;
    EXPECT_EQ(text("a\x01  b\tc"), "a\x01  b\tc");
}

TEST_F(Markup, ParameterEntitiesComeFromTheDictionary) {
    // A name that is not one of the built-in entities is looked up in entityParams. Its value is
    // inserted without any further expansion, which is why "&amp;" stays as written, and a name
    // missing from the dictionary inserts nothing.
    entityParams = DictNew();
    DictSet(entityParams, "serviceurl", "http://10.0.0.1/svc?a=1&amp;b");
    EXPECT_EQ(parse("<card title=\"go &serviceurl;!\" id=\"&none;\"/>"), 1);
    EXPECT_EQ(testgrammar::events(),
              (Events{"3 START", "3 244=go http://10.0.0.1/svc?a=1&amp;b!", "3 245=", "3 END"}));
}

TEST_F(Markup, ValuesAreCutAndTheRestSkipped) {
    const char* p = "abcdefghij<x";
    char out[8];
    // The return value is the count of characters written: 7 of them in an 8-byte buffer. The rest
    // of the text, up to "<", is skipped.
    EXPECT_EQ(BTXML_ReadText(&p, out, sizeof out, 1), 7u);
    EXPECT_STREQ(out, "abcdefg");
    EXPECT_STREQ(p, "<x");
    p = "abcdefghij\" next";
    // Text mode 0 reads a quoted value, which stops at the closing quote.
    BTXML_ReadText(&p, out, 4, 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(p, " next");  // closing quote consumed
    // Expansions are cut at the end; an inline position code goes whole or not at all.
    EXPECT_EQ(text("ab&amp;cd", 1, 4), "ab&");
    // The code for "&@9;" does not fit in the two bytes left after "ab" in a 5-byte buffer, so
    // nothing of it is written.
    EXPECT_EQ(text("ab&@9;", 1, 5), "ab");
    entityParams = DictNew();
    DictSet(entityParams, "v", "0123456789");
    // A size of 6 leaves room for 5 characters: "x" plus the first four of the value, and "tail"
    // is skipped.
    EXPECT_EQ(text("x&v;tail", 1, 6), "x0123");

    std::string huge(20000, 'z');
    // A 20000-character value still parses; its value is cut to what the shared buffer holds, less
    // the terminator.
    EXPECT_EQ(parse("<card title=\"" + huge + "\"/>"), 1);
    EXPECT_EQ(testgrammar::events()[1], "3 244=" + std::string(MARKUP_TEXT_SIZE - 1, 'z'));
}

// Phrases resolve through the gui area's phrase records.
class MarkupPhrases : public Markup {
  protected:
    void SetUp() override {
        Markup::SetUp();
        // Two phrase records; "Back" has an empty translation.
        ASSERT_TRUE(makePhraseArea({{"Cancel", 5001, "Abbrechen"}, {"Back", 5002, ""}}));
    }
    void TearDown() override {
        // Removes the shared area again, so the next test starts without phrase records.
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
        Markup::TearDown();
    }
};

TEST_F(MarkupPhrases, ReferencesAreReplacedOrLeftLiteral) {
    std::string longName(48, 'n');
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"[__Cancel;]", "[Abbrechen]"},
        {"__Back; __Other;", "Back Other"},  // no translation / no record
        {"__;", "__;"},
        {"__a__Cancel;", "__aAbbrechen"},
        {"__Cancel", "__Cancel"},
        {"__" + longName + ";", "__" + longName + ";"},
        {"__Can\ncel;", "__Cancel;"},
        {"__a&b;", "__a"},
        {"__a&amp;", "a&amp"},  // the name ends at the entity's ";": "a&amp", no record
    };
    // A "__name;" reference is replaced by its translation. With an empty translation or no
    // record, only the bare name is left. References that are empty, unterminated or too long stay
    // literal, and a line feed inside a name is dropped while the reference stays literal. A
    // second "__" starts a new reference.
    for (const auto& c : cases) EXPECT_EQ(text(c.in), c.out) << c.in;
    EXPECT_EQ(parse("<card title=\"__Cancel;\"/>"), 1);
    EXPECT_EQ(testgrammar::events()[1], "3 244=Abbrechen");
}

// A parse looks each name up once: more names than it keeps at a time all
// resolve, and the next parse reads the records afresh.
TEST_F(MarkupPhrases, OneParseReadsOneSetOfPhrases) {
    EXPECT_EQ(parse("<card title=\"__Cancel;__a;__b;__c;__d;__e;__f;__g;__h;__i;__Cancel;__a;\"/>"),
              1);
    EXPECT_EQ(testgrammar::events()[1], "3 244=AbbrechenabcdefghiAbbrechena");

    // Overwrites the first phrase record in the shared area, between taking the area with
    // getGGuiVarPoint and handing it back with releaseGGuiVarPoint.
    const PhraseRecord cancel{"Cancel", 5001, "Annuler"};
    void* area = nullptr;
    int semid = -1;
    ASSERT_EQ(getGGuiVarPoint(&area, &semid), 0);
    std::memcpy(static_cast<char*>(area) + GGUI_PHRASES, &cancel, sizeof cancel);
    releaseGGuiVarPoint(area, &semid);
    testgrammar::events().clear();
    // The new translation shows, so the phrases a parse looked up do not carry over into the next
    // parse.
    EXPECT_EQ(parse("<card title=\"__Cancel;\"/>"), 1);
    EXPECT_EQ(testgrammar::events()[1], "3 244=Annuler");
}

}  // namespace
