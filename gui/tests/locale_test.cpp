// Phrase loading into the gui area, the locale's encoding (checked against
// the C library's iconv), the key maps and the small text helpers.
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_env.h"
#include "libhandset.h"
#include "locale/codepage.h"
#include "locale/keymaps.h"
#include "locale/phrase_loader.h"
#include "locale/text_helpers.h"
#include "testkit.h"
#include "ui/shell.h"

namespace {

using guitest::writeFile;

// The phrase in the current language, copied into a string from a local buffer.
std::string phrase(int id) {
    char text[PHRASE_TRANSLATION_LEN];
    return GUI_lookupPhraseByIndex(id, text);
}
// The English text of the phrase, whatever the current language.
std::string englishPhrase(int id) {
    char text[PHRASE_TRANSLATION_LEN];
    return GUI_lookupEngPhraseByIndex(id, text);
}

// Counts the built-in table up to its id-0 terminator.
int builtinCount() {
    int n = 0;
    while (guiPhrases[n].id != 0) ++n;
    return n;
}

using guitest::phraseRecords;

// Copies a sample file from LANGFILES_DIR into /etc under the same name.
void installSample(const char* name) {
    writeFile(std::string("/etc/") + name,
              testkit::readFile(std::string(LANGFILES_DIR) + "/" + name));
}

class Phrases : public ::testing::Test {
  protected:
    // The sandbox is required because the tests write and delete files in /etc. Each test starts
    // without phrase or dictionary files and with the Latin-1 charset, under the German locale
    // name the store begins with.
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_TRUE(store_.ready());
        ASSERT_TRUE(area_.created());
        unlink(PHRASE_FILE);
        unlink(DICTIONARY_FILE);
        setCharset("ISO-8859-1");
    }
    // Reads the UI settings, changes only the charset and writes them back.
    static void setCharset(const char* name) {
        UISettings ui{};
        ASSERT_EQ(getUISettings(&ui), 1);
        snprintf(ui.userLocaleCharSet, sizeof ui.userLocaleCharSet, "%s", name);
        ASSERT_EQ(setUISettings(&ui), 1);
    }
    // Loads the English table first, then the phrase file (argument 1), then the dictionary
    // (argument 0), which is the order the tests rely on.
    void loadAll() {
        loadEnglishPhrases();
        loadPhraseFile(1);
        loadPhraseFile(0);
    }

    guitest::Cfgstore store_{"[ui]\nuserLocaleName = \"German_Germany\"\n"};
    guitest::GuiArea area_;
};

TEST_F(Phrases, EnglishTableFillsTheArea) {
    loadEnglishPhrases();
    EXPECT_EQ(englishCount, builtinCount());
    EXPECT_EQ(phrase(602), "Yes");
    EXPECT_EQ(phrase(5944), "Ringer Off!");
    EXPECT_EQ(GUI_getLanguage(), 0);
}

TEST_F(Phrases, SampleFilesOverrideAddAndTranslate) {
    installSample("3860-phrases.bin");
    installSample("3860-dictionary.bin");
    loadAll();
    EXPECT_EQ(englishPhrase(7000), "Searching for networks...");  // English override
    EXPECT_EQ(phrase(9001), "Handset ready");                     // English addition
    EXPECT_EQ(phrase(602), "Ja");
    EXPECT_EQ(englishPhrase(602), "Yes");
    EXPECT_EQ(phrase(5845), "USB-Ger\xE4t verbunden!");  // stays Latin-1 until shown
    EXPECT_EQ(phrase(5838), "Tastatur gesperrt!");
    // The dictionary load logs how many of the built-in phrases it translated, here 9.
    const std::string counted = "Dictionary: 9/" + std::to_string(builtinCount()) + " translated";
    EXPECT_TRUE(testkit::waitForLogLine("6 " + std::string(program_invocation_short_name) + ": " +
                                        counted));
}

// The phrase file's English overrides and additions stay.
TEST_F(Phrases, MissingDictionaryDropsTheOldTranslations) {
    installSample("3860-phrases.bin");
    installSample("3860-dictionary.bin");
    loadAll();
    ASSERT_EQ(phrase(602), "Ja");
    // The charset changes before a reload that finds no dictionary; the language still falls back
    // to 0 and no code page table is kept.
    setCharset("windows-1251");
    unlink(DICTIONARY_FILE);
    loadPhraseFile(0);
    EXPECT_EQ(phrase(602), "Yes");
    EXPECT_EQ(phrase(7000), "Searching for networks...");
    EXPECT_EQ(phrase(9001), "Handset ready");
    EXPECT_EQ(GUI_getLanguage(), 0);  // back to English, Latin text
    EXPECT_EQ(codePageTable, nullptr);
    EXPECT_TRUE(testkit::waitForLogContaining("Fail to open /etc/3860-dictionary.bin"));
    unlink(PHRASE_FILE);
    loadPhraseFile(1);
    EXPECT_TRUE(testkit::waitForLogContaining("Fail to open /etc/3860-phrases.bin"));
}

// An id that only the dictionary holds gets a translation and an empty English text.
TEST_F(Phrases, UnknownIdsAreAppendedWithTheirField) {
    writeFile(PHRASE_FILE, phraseRecords({{20001, "New English"}}));
    writeFile(DICTIONARY_FILE, phraseRecords({{20002, "Nur deutsch"}, {602, "Ja"}}));
    loadAll();
    EXPECT_EQ(phrase(20001), "New English");
    EXPECT_EQ(phrase(20002), "Nur deutsch");
    EXPECT_EQ(englishPhrase(20002), "");
    EXPECT_EQ(phrase(602), "Ja");
    // A second dictionary replaces the first: nothing of it stays.
    writeFile(DICTIONARY_FILE, phraseRecords({{603, "Nein"}}));
    loadPhraseFile(0);
    EXPECT_EQ(phrase(602), "Yes");
    EXPECT_EQ(phrase(603), "Nein");
    EXPECT_EQ(phrase(20002), "");
}

// The record text has no terminator. The English field keeps 47 characters and the translation all
// 68, and the next record still reads correctly.
TEST_F(Phrases, TextsAreReadWithinTheirRecordAndCut) {
    const std::string full(68, 'x');  // no terminator inside the record
    writeFile(PHRASE_FILE, phraseRecords({{602, full}}));
    writeFile(DICTIONARY_FILE, phraseRecords({{603, full}, {5838, "next"}}));
    loadAll();
    EXPECT_EQ(englishPhrase(602), std::string(47, 'x'));
    EXPECT_EQ(phrase(603), full);  // within the 95 of a translation
    EXPECT_EQ(phrase(5838), "next");
}

// The second argument false leaves the ending record out; the 40 cut bytes after the two whole
// records are ignored.
TEST_F(Phrases, ShortAndUnendedFilesStopAtTheirLastWholeRecord) {
    std::string bytes = phraseRecords({{602, "Ja"}, {603, "Nein"}}, false);
    bytes += bytes.substr(0, 40);  // a cut record
    writeFile(DICTIONARY_FILE, bytes);
    loadAll();
    EXPECT_EQ(phrase(602), "Ja");
    EXPECT_EQ(phrase(603), "Nein");
    // Records after an ending record are not read.
    writeFile(DICTIONARY_FILE, phraseRecords({{602, "Ja"}}) + phraseRecords({{603, "Nein"}}));
    loadPhraseFile(0);
    // The end record after 602 stops reading, so 603 keeps its built-in text "No".
    EXPECT_EQ(phrase(603), "No");
}

// Three more records than there is room for. Only room of them are added, a level-3 error is
// logged, and the slot after the last one keeps id 0.
TEST_F(Phrases, OverfullDictionaryKeepsTheListEnded) {
    std::vector<std::pair<int32_t, std::string>> extra;
    const int room = PHRASE_RECORDS_MAX - builtinCount();
    for (int i = 0; i < room + 3; ++i) extra.emplace_back(30000 + i, "t" + std::to_string(i));
    writeFile(DICTIONARY_FILE, phraseRecords(extra));
    loadAll();
    EXPECT_EQ(phrase(30000 + room - 1), "t" + std::to_string(room - 1));
    EXPECT_EQ(phrase(30000 + room), "");
    EXPECT_TRUE(testkit::waitForLogLine("3 " + std::string(program_invocation_short_name) +
                                        ": Too many phrases!"));
    void* addr = nullptr;
    int semid = -1;
    // Maps the shared area and takes its semaphore so the records can be read directly; they are
    // released at the end.
    ASSERT_EQ(getGGuiVarPoint(&addr, &semid), 0);
    auto* r = reinterpret_cast<PhraseRecord*>(static_cast<char*>(addr) + GGUI_PHRASES);
    EXPECT_NE(r[PHRASE_RECORDS_MAX - 1].id, 0);
    EXPECT_EQ(r[PHRASE_RECORDS_MAX].id, 0);
    releaseGGuiVarPoint(addr, &semid);
}

// Charset names match without regard to case, and "ksc5636" also selects 7. UTF-8, an empty name,
// Latin-1 and an unknown page all give 0. Only encodings 2 to 4 build a code page table.
TEST_F(Phrases, DictionaryChoosesTheEncodingByCharsetName) {
    const std::pair<const char*, int> cases[] = {
        {"ISO-8859-2", 2},   {"windows-1251", 3},
        {"WINDOWS-1253", 4}, {"shift_jis", 1},
        {"GB2312", 5},       {"BIG5", 6},
        {"KSC5601-1987", 7}, {"ksc5636", 7},
        {"UTF-8", 0},        {"", 0},
        {"ISO-8859-1", 0},   {"ISO-8859-22", 0},
    };
    writeFile(DICTIONARY_FILE, phraseRecords({{602, "Da"}}));
    for (auto [name, encoding] : cases) {
        setCharset(name);
        loadPhraseFile(0);
        EXPECT_EQ(GUI_getLanguage(), encoding) << name;
        EXPECT_EQ(localeEncoding, encoding) << name;
        EXPECT_EQ(codePageTable != nullptr, encoding >= 2 && encoding <= 4) << name;
    }
}

// --- Encodings against iconv ---------------------------------------------

// iconv's UTF-8 form of bytes in charset; empty when it has no character.
std::string iconvUtf8(const char* charset, const std::string& bytes) {
    // A failed conversion or input left over gives an empty string. 16 output bytes are ample for
    // the one- and two-byte inputs used here.
    iconv_t cd = iconv_open("UTF-8", charset);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    char out[16];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = sizeof out;
    char* o = out;
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    return ok ? std::string(out, o) : std::string();
}

// The code point of one byte, as two big-endian bytes; 0 when iconv rejects the byte.
unsigned iconvUnicode(const char* charset, unsigned char byte) {
    iconv_t cd = iconv_open("UCS-2BE", charset);
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[2];
    char* i = in;
    char* o = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = 2;
    const bool ok = iconv(cd, &i, &inLeft, &o, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    return ok ? out[0] << 8 | out[1] : 0;
}

// Converts through the selected encoding into a 64-byte buffer.
std::string utf8Of(const std::string& text) {
    char out[64];
    toUtf8(text.c_str(), out, sizeof out);
    return out;
}

struct Page {
    uint8_t encoding;
    const char* charset;
};
// The single-byte pages, each with the name iconv knows it by.
constexpr Page kPages[] = {
    {ENC_ISO_8859_2, "ISO-8859-2"}, {ENC_WINDOWS_1251, "CP1251"}, {ENC_WINDOWS_1253, "CP1253"}};

class Encodings : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(area_.created()); }
    // Sets the language, builds its table and then selects it; the table is built only when the
    // build returns 1.
    static void use(uint8_t encoding) {
        GUI_setLanguage(encoding);
        ASSERT_EQ(GUI_InitEncodingTbl(encoding), 1);
        selectEncoding(encoding);
    }
    guitest::GuiArea area_;
};

// For each byte from 0x80 to 0xFF, toUtf8 must match iconv. Where iconv knows a code point,
// toCodePage must map it back to the same byte, except C1 controls U+0080..U+009F, which become a
// space.
TEST_F(Encodings, SingleByteCodePagesBothWaysMatchIconv) {
    for (const Page& p : kPages) {
        use(p.encoding);
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            const std::string byte(1, static_cast<char>(b));
            EXPECT_EQ(utf8Of(byte), iconvUtf8(p.charset, byte)) << p.charset << " " << b;
            const unsigned u = iconvUnicode(p.charset, static_cast<unsigned char>(b));
            if (u == 0) continue;  // unassigned: nothing maps back to it
            const bool control = u >= 0x80 && u <= 0x9F;
            EXPECT_EQ(toCodePage(u), control ? ' ' : b) << p.charset << " U+" << std::hex << u;
        }
    }
}

// 0x0104 sits at 0xA1 in ISO-8859-2. A character outside the page becomes a space and logs "4e00
// Not found!". With no table, only the low byte is kept.
TEST_F(Encodings, UnicodeOutsideThePageBecomesASpace) {
    use(ENC_ISO_8859_2);
    EXPECT_EQ(mapCodePage(0x0104), 0xA1);
    EXPECT_EQ(toCodePage(0x0104), 0xA1);
    EXPECT_EQ(toCodePage(0x4E00), ' ');
    EXPECT_EQ(toCodePage(0x00E9), 0xE9);  // é is in both halves alike
    EXPECT_EQ(toCodePage(0x00E8), ' ');   // è is not in ISO-8859-2
    EXPECT_EQ(toCodePage('A'), 'A');
    EXPECT_TRUE(testkit::waitForLogContaining("4e00 Not found!"));
    use(ENC_NONE);
    EXPECT_EQ(toCodePage(0x0104), 0x04);  // no table: the low byte
}

// Samples each lead range in steps of 3 and each trail range in steps of 7, and skips codes that
// iconv has no character for. More than 50 comparisons per range must remain.
TEST_F(Encodings, DoubleByteSamplesMatchIconv) {
    struct Set {
        uint8_t encoding;
        const char* charset;
        unsigned leadFirst, leadLast, trailFirst, trailLast;
    };
    const Set sets[] = {{ENC_SHIFT_JIS, "SHIFT_JIS", 0x81, 0x9F, 0x40, 0xFC},
                        {ENC_SHIFT_JIS, "SHIFT_JIS", 0xE0, 0xEA, 0x40, 0xFC},
                        {ENC_GB2312, "GB2312", 0xA1, 0xF7, 0xA1, 0xFE},
                        {ENC_BIG5, "BIG5", 0xA1, 0xF9, 0x40, 0x7E},
                        {ENC_BIG5, "BIG5", 0xA1, 0xF9, 0xA1, 0xFE},
                        {ENC_KSC, "EUC-KR", 0xA1, 0xFD, 0xA1, 0xFE}};
    for (const Set& s : sets) {
        use(s.encoding);
        int compared = 0;
        for (unsigned lead = s.leadFirst; lead <= s.leadLast; lead += 3)
            for (unsigned trail = s.trailFirst; trail <= s.trailLast; trail += 7) {
                const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
                const std::string want = iconvUtf8(s.charset, code);
                if (want.empty()) continue;
                EXPECT_EQ(utf8Of(code), want) << s.charset << std::hex << " " << lead << trail;
                ++compared;
            }
        EXPECT_GT(compared, 50) << s.charset;
    }
    // Half-width katakana are single bytes in Shift_JIS, even before a lead byte.
    use(ENC_SHIFT_JIS);
    EXPECT_EQ(utf8Of("\xB1"), "\xEF\xBD\xB1");
    EXPECT_EQ(utf8Of("\xB1\x82\xA0"), "\xEF\xBD\xB1" + iconvUtf8("SHIFT_JIS", "\x82\xA0"));
    EXPECT_EQ(utf8Of("A\x82"), "A");  // a lead byte at the end has no pair
}

// Each size counts the terminator. The cases fit a rule that each character needs three bytes of
// room plus the terminator: with size 5, 'a' and 'b' fit, but 'c' at offset 2 does not.
TEST_F(Encodings, Utf8OutputStopsWithinItsBuffer) {
    use(ENC_SHIFT_JIS);
    struct Case {
        const char* text;
        size_t size;
        const char* want;
    };
    const Case cases[] = {
        {"abcdef", 5, "ab"},
        {"abcdef", 1, ""},
        {"\xB1\xB1\xB1", 8, "\xEF\xBD\xB1\xEF\xBD\xB1"},
        {"\xB1\xB1\xB1", 6, "\xEF\xBD\xB1"},
        {"\xB1\xB1\xB1", 4, "\xEF\xBD\xB1"},
        {"\xB1\xB1\xB1", 3, ""},
    };
    for (const Case& c : cases) {
        // Four '#' guard bytes after size show whether anything was written past it.
        std::vector<char> buffer(c.size + 4, '#');
        toUtf8(c.text, buffer.data(), c.size);
        EXPECT_STREQ(buffer.data(), c.want) << c.text << " " << c.size;
        EXPECT_EQ(buffer[c.size], '#');  // nothing written past the buffer
    }
}

// --- Key maps --------------------------------------------------------------

std::string keyMapBlock(const std::string& name, const std::vector<std::string>& keys) {
    std::string block(KEYMAP_BLOCK_SIZE, '\0');
    block.replace(0, name.size(), name);
    for (size_t k = 0; k < keys.size(); ++k) {
        const size_t at = KEYMAP_ENTRY_AT + KEYMAP_ENTRY_SIZE * k;
        const size_t n = std::min(keys[k].size(), block.size() - at);
        block.replace(at, n, keys[k], 0, n);
    }
    return block;
}

class KeyMaps : public ::testing::Test {
  protected:
    // Each test starts without a key map file and with the built-in maps.
    void SetUp() override {
        unlink(KEYMAP_FILE);
        resetKeyMaps();
    }
};

// Without a file the built-in maps stay, and the failed open is logged.
TEST_F(KeyMaps, BuiltInMapsWithoutAFile) {
    loadKeyMaps();
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][0], "0 ,.'\"|_~`");
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][7], "pqrs7PQRS");
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][10], "*+-/=\\:;");
    EXPECT_STREQ(keyMaps[KEYMAP_LOWER][2], "abc");
    EXPECT_STREQ(keyMaps[KEYMAP_LOWER][11], " ");
    EXPECT_STREQ(keyMaps[KEYMAP_UPPER][9], "WXYZ");
    EXPECT_STREQ(keyMaps[KEYMAP_EQUATION][11], "+-)^");
    EXPECT_STREQ(keyMaps[KEYMAP_PHONE][3], "def3");
    EXPECT_STREQ(keyMaps[KEYMAP_PHONE][10], "");
    EXPECT_STREQ(keyMaps[KEYMAP_DIGITS][11], "#");
    EXPECT_TRUE(testkit::waitForLogContaining("Fail to open /etc/3860-vesk.bin"));
}

// The sample replaces the alpha, upper, lower and equation maps; the digits map is not in the file
// and keeps its built-in text.
TEST_F(KeyMaps, SampleFileReplacesItsFourMaps) {
    installSample("3860-vesk.bin");
    loadKeyMaps();
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][2],
                 "abc2\xE4"
                 "ABC\xC4");
    EXPECT_STREQ(keyMaps[KEYMAP_UPPER][8], "TUV\xDC");
    EXPECT_STREQ(keyMaps[KEYMAP_LOWER][7], "pqrs\xDF");
    EXPECT_STREQ(keyMaps[KEYMAP_EQUATION][10], "*/(.");
    EXPECT_STREQ(keyMaps[KEYMAP_DIGITS][10], "*");  // not in the file
    // A missing file afterwards brings the built-in maps back.
    unlink(KEYMAP_FILE);
    loadKeyMaps();
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][2], "abc2ABC");
}

// The English set the booted handset finds in /etc: every text and key map
// as the built-in ones, and nothing missing.
TEST(ShippedEnglishSet, ChangesNothing) {
    // A fresh, empty store and gui area. The built-in maps are taken as copied strings, reading
    // the two-dimensional pointer array as one flat run.
    guitest::Cfgstore store{""};
    guitest::GuiArea area;
    ASSERT_TRUE(store.ready() && area.created());
    resetKeyMaps();
    const auto maps = [] {
        return std::vector<std::string>(&keyMaps[0][0],
                                        &keyMaps[0][0] + sizeof keyMaps / sizeof(char*));
    };
    const std::vector<std::string> builtinMaps = maps();
    loadEnglishPhrases();
    std::vector<std::string> english;
    for (int i = 0; guiPhrases[i].id != 0; ++i) english.push_back(phrase(guiPhrases[i].id));

    // Installs the handset's own /etc files over the built-in state.
    for (const char* name : {"3860-phrases.bin", "3860-dictionary.bin", "3860-vesk.bin"})
        writeFile(std::string("/etc/") + name,
                  testkit::readFile(std::string("/usr/share/handset-sim/etc/") + name));
    // Counts the open failures first, so the final check proves no file was missing.
    const int missingBefore = testkit::countLogContaining("Fail to open");
    loadKeyMaps();
    loadPhraseFile(1);
    loadPhraseFile(0);
    EXPECT_EQ(maps(), builtinMaps);
    for (int i = 0; guiPhrases[i].id != 0; ++i)
        EXPECT_EQ(phrase(guiPhrases[i].id), english[size_t(i)]) << guiPhrases[i].id;
    EXPECT_EQ(testkit::countLogContaining("Fail to open"), missingBefore);
    for (const char* name : {PHRASE_FILE, DICTIONARY_FILE, KEYMAP_FILE}) unlink(name);
}

// A file one byte short of KEYMAP_FILE_SIZE is ignored as a whole.
TEST_F(KeyMaps, ShortFileChangesNothing) {
    installSample("3860-vesk.bin");
    const std::string bytes = testkit::readFile(KEYMAP_FILE);
    writeFile(KEYMAP_FILE, bytes.substr(0, KEYMAP_FILE_SIZE - 1));
    loadKeyMaps();
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][2], "abc2ABC");
}

// Entry texts end within their block, 43 'a's for the full entry 0 and 41 'z's for entry 11. Only
// the block names "lower" and "Upper" are taken, "AlphaX" leaves the alpha map alone, and the
// bytes after the blocks are not read.
TEST_F(KeyMaps, EntriesEndInsideTheirBlock) {
    std::vector<std::string> keys(KEYMAP_KEYS, "k");
    keys[0] = std::string(KEYMAP_ENTRY_SIZE, 'a');   // fills its entry: no terminator
    keys[11] = std::string(KEYMAP_ENTRY_SIZE, 'z');  // runs to the block's end
    std::string file = keyMapBlock("lower", keys) + keyMapBlock("Other", {"q"}) +
                       keyMapBlock("Upper", {"U0"}) + keyMapBlock("", {}) +
                       keyMapBlock("AlphaX", {"no"});
    writeFile(KEYMAP_FILE, file + "trailing bytes are not read");
    loadKeyMaps();
    EXPECT_EQ(std::string(keyMaps[KEYMAP_LOWER][0]), std::string(43, 'a'));
    EXPECT_EQ(std::string(keyMaps[KEYMAP_LOWER][11]), std::string(41, 'z'));
    EXPECT_STREQ(keyMaps[KEYMAP_LOWER][5], "k");
    EXPECT_STREQ(keyMaps[KEYMAP_UPPER][0], "U0");
    EXPECT_STREQ(keyMaps[KEYMAP_ALPHA][0], "0 ,.'\"|_~`");  // "AlphaX" names no map
}

// --- Text helpers ------------------------------------------------------------

TEST(TextHelpers, CompareNoCase) {
    // Only the sign of the result counts. Only a-z are folded, so "\xE4" stays above "\xC4" and
    // '[' stays below '{'.
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int sign;
    };
    const Case cases[] = {
        {"http://", "HTTP://", 7, 0}, {"abc", "abd", 3, -1}, {"abc", "abd", 2, 0},
        {"abc", "ab", 5, 1},          {"", "", 4, 0},        {"x", "y", 0, 0},
        {"\xE4", "\xC4", 1, 1},  // only a-z change
        {"a[", "A{", 2, -1},
    };
    for (const Case& c : cases) {
        const int r = compareNoCase(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.n;
    }
    // The result is the difference of the folded bytes read as unsigned: 0xE4 - 'A'.
    EXPECT_EQ(compareNoCase("\xE4", "a", 1), 0xE4 - 'A');  // unsigned bytes
}

// The size counts the terminator, so 5 copies "hand". A size of 0 or a null source leaves dest as
// it was, and "" empties it. upcase changes only a-z, and invertRgb complements each byte.
TEST(TextHelpers, CopyBoundedAndUpcase) {
    char dest[8] = "#######";
    copyBounded(dest, "handset", 5);
    EXPECT_STREQ(dest, "hand");
    copyBounded(dest, "abc", 0);  // nothing
    EXPECT_STREQ(dest, "hand");
    copyBounded(dest, nullptr, 8);
    EXPECT_STREQ(dest, "hand");
    copyBounded(dest, "", 8);
    EXPECT_STREQ(dest, "");
    char text[] = "Key_a1\xE4z";
    EXPECT_STREQ(upcase(text), "KEY_A1\xE4Z");
    uint8_t rgb[3] = {0x00, 0x0F, 0xFF};
    invertRgb(rgb);
    EXPECT_EQ(rgb[0], 0xFF);
    EXPECT_EQ(rgb[1], 0xF0);
    EXPECT_EQ(rgb[2], 0x00);
}

// readRecord gives the low 16 bits of the first word as the code (0x10025 gives 0x25) and the
// second word as the value. A message with only one word returns 0.
TEST(TextHelpers, ReadRecordTakesCodeAndValue) {
    const char* path = "/var/tmp/readrecord-test";
    const int fifo = fifoCreate(path, 0);
    ASSERT_GE(fifo, 0);
    const int32_t words[2] = {0x10025, -7};
    ASSERT_EQ(fifoNameSend(path, 37, 2, words), 0);
    ASSERT_EQ(fifoNameSend(path, 37, 1, words), 0);
    uint16_t code = 0;
    int32_t value = 0;
    EXPECT_EQ(readRecord(fifo, &code, &value), 1);
    EXPECT_EQ(code, 0x25);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(readRecord(fifo, &code, &value), 0);  // one word only
    fifoClose(fifo);
    fifoDelete(path);
}

// pressKey posts two messages, a down and then an up, each with its id repeated in data[0] and the
// key in data[1].
TEST(TextHelpers, PressKeyPostsADownAndAnUp) {
    ASSERT_GE(createGuiQueue(), 0);
    pressKey(7);
    const int32_t want[2][2] = {{35, 7}, {34, 7}};
    for (const auto& w : want) {
        EvqMsg* msg = nullptr;
        // A 0 timeout reads only what is already queued, without waiting.
        ASSERT_EQ(fifoRead(guiFifo, &msg, 0), 0);
        EXPECT_EQ(msg->id, w[0]);
        ASSERT_EQ(msg->nwords, 2);
        EXPECT_EQ(msg->data[0], w[0]);
        EXPECT_EQ(msg->data[1], w[1]);
        evqMsgFree(msg);
    }
    closeGuiQueue();
}

}  // namespace
