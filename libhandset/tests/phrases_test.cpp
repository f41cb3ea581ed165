/*
 * Checks the built-in guiPhrases table and the lookups that read phrase records from the gui
 * shared-memory area: by id, by English text, in small-office mode and with unterminated fields.
 * The Phrases fixture creates the area with init_shstruct, attaches a second time to copy
 * guiPhrases in, and adds two translations; TearDown detaches and removes it. Lookups fall back
 * from translation to English to empty text, and lookups by text fall back to the text itself. The
 * rest covers resolveMultiLangName's phrase references and character conversion, plus the cutting,
 * escape and UTF-8 helpers.
 */
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libhandset.h"
#include "testkit.h"

namespace {

TEST(GuiPhrases, SortedUniqueAndFitTheirRecords) {
    int count = 0, last = 0;
    // The table ends at the first record with id 0. Ids must rise strictly within 2..8000, and
    // each text must leave room for its terminator in a PHRASE_ENGLISH_LEN field.
    for (const GuiPhrase* p = guiPhrases; p->id != 0; ++p, ++count) {
        SCOPED_TRACE(p->id);
        EXPECT_GT(p->id, last);
        last = p->id;
        EXPECT_GE(p->id, 2);
        EXPECT_LE(p->id, 8000);
        EXPECT_LT(strlen(p->text), size_t{PHRASE_ENGLISH_LEN});
    }
    EXPECT_STREQ(guiPhrases[count].text, "");
    // The table and its sentinel must fit the shared area's slots.
    EXPECT_LT(count, GGUI_PHRASE_SLOTS);
}

// The texts come through the data file exactly, outer spaces included.
TEST(GuiPhrases, TextsKeepTheirSpaces) {
    struct {
        int id;
        const char* text;
    } cases[] = {{2, "Acct"},
                 {341, "1 day, "},
                 {342, "%d days, "},
                 {432, " Active"},
                 {5941, "Select "},
                 {7009, "Authentication failed"},
                 {7993, "Memory low! Rebooting ..."},
                 {7994, "Downloading firmware...%d%%"},
                 {7995, "Updating firmware..."}};
    for (const auto& c : cases) {
        const GuiPhrase* p = guiPhrases;
        while (p->id != 0 && p->id != c.id) ++p;
        EXPECT_STREQ(p->text, c.text) << c.id;
    }
}

// The gui area with guiPhrases copied in (as gui does at start-up) and a few
// translations.
class Phrases : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_EQ(init_shstruct(1, GGUIVAR_SIZE, 1, 1, 0), 1);
        // The test's own attachment, for writing records the way gui does.
        void* addr = shmat(shmget(1, 0, 0), nullptr, 0);
        ASSERT_NE(addr, reinterpret_cast<void*>(-1));
        // The records start GGUI_PHRASES bytes into the attached area.
        records_ = reinterpret_cast<PhraseRecord*>(static_cast<char*>(addr) + GGUI_PHRASES);
        int i = 0;
        for (const GuiPhrase* p = guiPhrases; p->id != 0; ++p, ++i) {
            strcpy(records_[i].english, p->text);
            records_[i].id = p->id;
        }
        // Phrases 101 and 3 get translations; all the others keep only their English.
        translate(101, "Wahlwiederh.");
        translate(3, "Signal");
    }
    void TearDown() override {
        // Detaches at the address shmat returned, by taking the offset back off.
        if (records_ != nullptr) shmdt(reinterpret_cast<char*>(records_) - GGUI_PHRASES);
        rm_shstruct(1, GGUIVAR_SIZE, 1, 1, 0);
    }

    void translate(int id, const char* text) {
        // Walks the records up to the first id 0 and fills every record with a matching id.
        for (PhraseRecord* r = records_; r->id != 0; ++r)
            if (r->id == id) strcpy(r->translation, text);
    }
    static void setSmallOffice(unsigned char on) {
        ASSERT_EQ(setGGuiVarVal(SHM_KIND_BYTE, GGUI_USE_SBX, &on), 0);
    }
    static std::string byId(int id) {
        // Prefilled with junk, so an empty result shows that the lookup wrote the buffer.
        char buf[PHRASE_TRANSLATION_LEN] = "junk";
        return GUI_lookupPhraseByIndex(id, buf);
    }

    PhraseRecord* records_ = nullptr;
};

TEST_F(Phrases, ByIdGivesTranslationElseEnglishElseEmpty) {
    struct {
        int id;
        const char* text;
    } cases[] = {{101, "Wahlwiederh."},
                 {602, "Yes"},
                 {7007, "Leaving Service Area!"},
                 {171, "No Park Number Available"},
                 {3, "Signal"},
                 {9999, ""},
                 {0, ""}};
    // 101 and 3 give their translations, and 602, 7007 and 171 their English; 9999 and 0 are in no
    // record and give empty text.
    for (const auto& c : cases) EXPECT_EQ(byId(c.id), c.text) << c.id;
    char buf[PHRASE_TRANSLATION_LEN];
    // The English lookup ignores the translation.
    EXPECT_STREQ(GUI_lookupEngPhraseByIndex(101, buf), "Redial");
}

TEST_F(Phrases, SmallOfficeModeSwapsTheParkPrompts) {
    setSmallOffice(1);
    // With GGUI_USE_SBX set, 171 gives phrase 2's text and 172 gives phrase 3's, translation
    // included.
    EXPECT_EQ(byId(171), "Acct");
    EXPECT_EQ(byId(172), "Signal");  // 3, translated
    char buf[PHRASE_TRANSLATION_LEN];
    EXPECT_STREQ(GUI_lookupEngPhraseByIndex(173, buf), "Login");
    EXPECT_EQ(byId(101), "Wahlwiederh.");
    setSmallOffice(0);
    EXPECT_EQ(byId(172), "CallPark Reversion");
}

TEST_F(Phrases, ByTextMatchesExactlyAndFallsBackToTheText) {
    char buf[PHRASE_TRANSLATION_LEN];
    // A match on the English text returns the translation when there is one, else the English.
    EXPECT_STREQ(GUI_lookupPhrase("Redial", buf), "Wahlwiederh.");
    EXPECT_STREQ(GUI_lookupPhrase("Yes", buf), "Yes");
    // The match is case-sensitive, and text with no record comes back as itself.
    EXPECT_STREQ(GUI_lookupPhrase("redial", buf), "redial");
    EXPECT_STREQ(GUI_lookupPhrase("Nothing like it", buf), "Nothing like it");
    strcpy(buf, "Flash");
    // Phrase 3's English is Flash; the result may overwrite its own input.
    EXPECT_STREQ(GUI_lookupPhrase(buf, buf), "Signal");  // in place
}

// Results fit the promised PHRASE_TRANSLATION_LEN bytes (a full translation
// field, a long text without a record), cut before a split character.
TEST_F(Phrases, UnterminatedRecordIsReadWithinItsFields) {
    // Record 0 (id 2) has both fields filled to the end, with no terminator.
    memset(records_[0].english, 'E', PHRASE_ENGLISH_LEN);
    memset(records_[0].translation, 'T', PHRASE_TRANSLATION_LEN);
    std::vector<char> buf(PHRASE_TRANSLATION_LEN);  // exactly: ASan sees a byte past it
    // The lookups stop inside the fields: 48 characters of English and 95 of translation.
    EXPECT_EQ(std::string(GUI_lookupEngPhraseByIndex(2, buf.data())), std::string(48, 'E'));
    EXPECT_EQ(std::string(GUI_lookupPhraseByIndex(2, buf.data())), std::string(95, 'T'));
    const std::string longText = std::string(94, 'x') + "\xc3\xa9 and more";
    // The two-byte é would follow byte 94; rather than split it, the result keeps only the 94 x's.
    EXPECT_EQ(std::string(GUI_lookupPhrase(longText.c_str(), buf.data())), std::string(94, 'x'));
    std::vector<char> inPlace(longText.begin(), longText.end());
    inPlace.push_back('\0');
    EXPECT_EQ(std::string(GUI_lookupPhrase(inPlace.data(), inPlace.data())), std::string(94, 'x'));
}

TEST(PhrasesWithoutGui, LookupsGiveEmptyTexts) {
    char buf[PHRASE_TRANSLATION_LEN] = "junk";
    // Without init_shstruct there is no area, and both lookups leave the buffer empty.
    EXPECT_STREQ(GUI_lookupPhraseByIndex(101, buf), "");
    strcpy(buf, "junk");
    EXPECT_STREQ(GUI_lookupPhrase("Redial", buf), "");
}

std::string resolve(int utf8, std::string in, int capacity = 96) {
    // A zeroed 1024-byte copy gives the in-place result room to grow and a terminator.
    char buf[1024] = {};
    memcpy(buf, in.data(), in.size());
    return resolveMultiLangName(utf8, buf, capacity);
}

TEST_F(Phrases, ResolveMultiLangNameReplacesReferencesAndConverts) {
    struct {
        int utf8;
        std::string in, out;
    } cases[] = {
        {0, "\x1e\x03", "Signal"},
        {0, "a\x80\x01z", "aWahlwiederh.z"},
        {0, "\x1e\x00zz", ""},
        {0, "\x80\x84\x01\x02x", "\x80\x84\x01\x02x"},  // display code, copied unchanged
        {0, "caf\xe9", "caf\xc3\xa9"},                  // set 0: ISO 8859-1
        {0, "\xa0", "\xc2\xa0"},
        {1, "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    // 0x1e then 3, or 0x80 then 0x01, is replaced by that phrase's translation. In set 0, Latin-1
    // bytes such as 0xE9 and 0xA0 become two-byte UTF-8, while set 1 passes UTF-8 through
    // unchanged.
    for (const auto& c : cases) EXPECT_EQ(resolve(c.utf8, c.in), c.out) << c.in;
}

TEST_F(Phrases, ResolveMultiLangNameStopsAtTheCapacity) {
    // The capacity includes the terminator: 4 leaves room for 3 characters.
    EXPECT_EQ(resolve(0, "abcdef", 4), "abc");
    // ab plus the two-byte é needs 5 bytes with the terminator, so é is dropped whole.
    EXPECT_EQ(resolve(0, "ab\xe9", 4), "ab");    // the two-byte form does not fit
    // A replacement that does not fit is left out entirely: a plus Signal would need 8 bytes.
    EXPECT_EQ(resolve(0, "a\x1e\x03", 5), "a");  // "Signal" does not fit
    // Output stops at 255 characters even when the capacity is larger.
    EXPECT_EQ(resolve(0, std::string(300, 'x'), 1000), std::string(255, 'x'));
}

TEST(TextCut, PhoneNumbersKeepTheirLastDigits) {
    char buf[32];
    // A number longer than 8 keeps its last 8 digits behind "..".
    EXPECT_STREQ(truncatephonenumber("123456789012", buf, 8), "..56789012");
    const char* shortNumber = "12345678";
    // A number that fits comes back as the input pointer itself, not as buf.
    EXPECT_EQ(truncatephonenumber(shortNumber, buf, 8), shortNumber);
}

TEST(TextCut, NamesAreCutOnCharacterBoundaries) {
    struct {
        const char* in;
        int n;
        const char* out;
    } cases[] = {
        {"abcdefgh", 6, "abcd.."},
        {"abcdef", 6, "abcdef"},
        {"ab\xc3\xa9\xc3\xa9xyz", 7, "ab\xc3\xa9.."},  // byte 5 is inside the second é
        {"a\xe2\x82\xac\xe2\x82\xac", 5, "a.."},
    };
    for (const auto& c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        truncatenameinfo(buf, c.n);
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_LE(strlen(buf), size_t(c.n));
    }
}

TEST(TextCut, EscapeSequences) {
    struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"&amp;x", true},    {"&quot;", true}, {"&gt;", true},    {"&lt;", true},
        {"&nbsp;", true},    {"&apos;", true}, {"&#65;", true},   {"&#x41; &", true},
        {"&#65 &x;", false}, {"&#65", false},  {"&copy;", false}, {"&amp", false},
        {"& ", false},       {"&AMP;", false},
    };
    // IsInvalidEscapeSeq returns 0 for valid text. The cases accept six named entities and decimal
    // or hex codes ending in ';'. They reject unknown or uppercase names and a missing ';'.
    for (const auto& c : cases) EXPECT_EQ(IsInvalidEscapeSeq(c.text) == 0, c.valid) << c.text;
}

TEST(TextCut, DecodeUtf8Lengths) {
    struct {
        const char* text;
        int len;
        uint16_t ch;
    } cases[] = {
        {"A", 1, 'A'},         {"\xc3\xa9", 2, 0xE9}, {"\xe2\x82\xac", 3, 0x20AC},
        {"\xf0\x9f", 1, 0xF0}, {"\xc3", 1, 0xC3},     {"\xe2\x82", 1, 0xE2},
    };
    for (const auto& c : cases) {
        uint16_t ch = 0;
        EXPECT_EQ(GUI_decodeUTF8(&ch, c.text), c.len) << c.text;
        EXPECT_EQ(ch, c.ch) << c.text;
    }
}

}  // namespace
