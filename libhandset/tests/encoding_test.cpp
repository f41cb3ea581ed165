/*
 * Checks that ConvertChar2UTF8 gives the same UTF-8 as the iconv program for the codes of each
 * character set, once GUI_InitEncodingTbl has loaded that set's table. tables() lists each set's
 * number, its iconv charset name and every code in its range. The first test pipes those codes
 * through iconv one per line and compares the results line by line. The second pipes all outputs
 * back through iconv as a UTF-8 check, and later tests pin chosen codes, broken table files and
 * name resolution. Conversion uses whichever table was loaded last, so each test loads the one it
 * needs before converting.
 */
#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "libhandset.h"
#include "testkit.h"

namespace {

// The result runs from buf to the pointer the call returns, so an empty string means nothing was
// written for that code.
std::string convert(int set, unsigned code) {
    char buf[8];
    char* end = ConvertChar2UTF8(set, code, buf);
    return std::string(buf, end);
}

// Runs a shell command over `input`; gives its output and exit status.
std::string filter(const std::string& cmd, const std::string& input, int* status) {
    const std::string in = "/tmp/encoding_in", out = "/tmp/encoding_out";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the command reads it.
    std::ofstream(in, std::ios::binary) << input;
    // The status is the command's exit code, or -1 when it did not exit normally, such as when a
    // signal ended it.
    int rc = system((cmd + " < " + in + " > " + out).c_str());
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return testkit::readFile(out);
}

struct Table {
    int set;
    const char* charset;
    std::vector<unsigned> codes;  // every code of the table's range
};

// Builds lead << 8 | trail over the inclusive ranges, lead-major: leads {{0xA1,0xA2}} and trails
// {{0xA1,0xA2}} give 0xA1A1, 0xA1A2, 0xA2A1, 0xA2A2.
std::vector<unsigned> doubleByte(std::vector<std::pair<unsigned, unsigned>> leads,
                                 std::vector<std::pair<unsigned, unsigned>> trails) {
    std::vector<unsigned> codes;
    for (auto [lf, ll] : leads)
        for (unsigned l = lf; l <= ll; ++l)
            for (auto [tf, tl] : trails)
                for (unsigned t = tf; t <= tl; ++t) codes.push_back(l << 8 | t);
    return codes;
}

std::vector<Table> tables() {
    std::vector<unsigned> high;
    for (unsigned c = 0x80; c <= 0xFF; ++c) high.push_back(c);
    return {
        {1, "SHIFT_JIS", doubleByte({{0x81, 0x9F}, {0xE0, 0xEA}}, {{0x40, 0xFD}})},
        {2, "ISO-8859-2", high},
        {3, "CP1251", high},
        {4, "CP1253", high},
        {5, "GB2312", doubleByte({{0xA1, 0xF7}}, {{0xA1, 0xFE}})},
        {6, "BIG5", doubleByte({{0xA1, 0xFE}}, {{0x40, 0x7E}, {0xA1, 0xFE}})},
        {7, "EUC-KR", doubleByte({{0xA1, 0xFD}}, {{0xA1, 0xFE}})},
    };
}

// A code above 0xFF becomes two bytes, high byte first: 0xB0A1 gives 0xB0 0xA1, while 0xE9 stays
// one byte.
std::string bytesOf(unsigned code) {
    std::string s;
    if (code > 0xFF) s += static_cast<char>(code >> 8);
    s += static_cast<char>(code & 0xFF);
    return s;
}

// Spots iconv output that is only a leftover trail byte below 0x80, such as 0x40 to 0x7E, which -c
// keeps after dropping an unconvertible lead.
bool hasAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x80) return true;
    return false;
}

// Every code of every table against the iconv program, one code per line.
// With -c iconv drops what it cannot convert, so an unconvertible code shows
// as an empty line (or a stray ASCII byte of its tail).
TEST(Encoding, TablesAgreeWithIconvForEveryCode) {
    ASSERT_TRUE(testkit::inSandbox());
    for (const Table& t : tables()) {
        SCOPED_TRACE(t.charset);
        ASSERT_EQ(GUI_InitEncodingTbl(t.set), 1);
        std::string input;
        for (unsigned code : t.codes) input += bytesOf(code) + "\n";
        int status = 0;
        std::string output =
            filter(std::string("iconv -c -f ") + t.charset + " -t UTF-8", input, &status);
        std::vector<std::string> pieces;
        size_t start = 0;
        // Text after the last newline is dropped, so the counts match only if iconv kept every
        // newline.
        for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
            pieces.push_back(output.substr(start, nl - start));
        ASSERT_EQ(pieces.size(), t.codes.size());
        int converted = 0;
        for (size_t i = 0; i < t.codes.size(); ++i) {
            const std::string ours = convert(t.set, t.codes[i]);
            const std::string& theirs = pieces[i];
            bool glibcConverts = !theirs.empty() && !hasAscii(theirs);
            // A code is compared when iconv gives real output or when ours is non-empty. Codes
            // that only iconv drops are skipped, but anything we convert must match exactly.
            if (glibcConverts || !ours.empty()) {
                EXPECT_EQ(ours, theirs) << std::hex << t.codes[i];
                ++converted;
            }
        }
        // More than half the range must be compared, so an empty or wrong table cannot pass by
        // skipping everything.
        EXPECT_GT(converted, static_cast<int>(t.codes.size()) / 2);
    }
}

TEST(Encoding, EveryOutputIsValidUtf8) {
    std::string all;
    for (unsigned c = 0; c <= 0xFF; ++c) all += convert(0, c) + "\n";
    for (const Table& t : tables()) {
        ASSERT_EQ(GUI_InitEncodingTbl(t.set), 1);
        for (unsigned c = 0x80; c <= 0xFF; ++c) all += convert(t.set, c) + "\n";
        for (unsigned code : t.codes) all += convert(t.set, code) + "\n";
    }
    // With no table loaded, each set is probed on both sides of its ranges, so fallback outputs
    // are checked too.
    GUI_InitEncodingTbl(0);  // sets without a table
    for (int set = 1; set <= 7; ++set)
        for (unsigned c : {0x80u, 0xA1u, 0xE0u, 0xFFu, 0x8140u, 0x81A1u, 0xA1A1u, 0xFEFEu})
            all += convert(set, c) + "\n";
    int status = -1;
    // Converting UTF-8 to UTF-8 fails on invalid sequences, so unchanged output with status 0
    // means every piece was valid.
    EXPECT_EQ(filter("iconv -f UTF-8 -t UTF-8", all, &status), all);
    EXPECT_EQ(status, 0);
}

TEST(Encoding, ComputedAndOutOfRangeCodes) {
    // Only set 5's table is loaded for these cases, so out-of-range set-5 codes give a space while
    // other sets give nothing.
    ASSERT_EQ(GUI_InitEncodingTbl(5), 1);
    struct {
        int set;
        unsigned code;
        const char* out;
    } cases[] = {
        {0, 'A', "A"},
        {0, 0xE9, "\xc3\xa9"},
        {0, 0x85, "\xc2\x85"},  // never a raw byte
        {0, 0xA0, "\xc2\xa0"},
        {0, 0xBF, "\xc2\xbf"},
        {1, 0xB1, "\xef\xbd\xb1"},
        {1, 0xDF, "\xef\xbe\x9f"},
        {5, 'z', "z"},
        {5, 0xA1FF, " "},
        {5, 0xF8A1, " "},
        {5, 0xB0A0, " "},
        {5, 0x90, " "},
        {5, 0xB0A1, "\xe5\x95\x8a"},
        {8, 0xE9, ""},
        {2, 0xE9, ""},  // the loaded table is not set 2's
        {6, 0xFEFE, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.set, c.code), c.out) << c.set << " " << c.code;

    ASSERT_EQ(GUI_InitEncodingTbl(6), 1);
    EXPECT_EQ(convert(6, 0xA180), " ");
    EXPECT_EQ(convert(6, 0xA0A1), " ");
    EXPECT_EQ(convert(6, 0xA440), "\xe4\xb8\x80");
    // Loading set 0 frees the old table. Set 6 then converts nothing, and set 1 keeps only an
    // ASCII low byte.
    ASSERT_EQ(GUI_InitEncodingTbl(0), 1);
    EXPECT_TRUE(testkit::waitForLogContaining("old encoding table freed"));
    EXPECT_EQ(convert(6, 0xA440), "");
    EXPECT_EQ(convert(1, 0x8141), "A");  // without a table: the ASCII low byte
    EXPECT_EQ(convert(1, 0x81A1), "");
}

TEST(Encoding, MissingOrShortTableLoadsNothing) {
    const std::string path = "/usr/share/graphics/win1251.enc";
    const std::string saved = testkit::readFile(path);
    ASSERT_EQ(saved.size(), 512u);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << saved.substr(0, 300);
    EXPECT_EQ(GUI_InitEncodingTbl(3), 0);
    EXPECT_TRUE(testkit::waitForLogContaining(path + " is too short"));
    EXPECT_EQ(convert(3, 0xC0), "");

    std::remove(path.c_str());
    EXPECT_EQ(GUI_InitEncodingTbl(3), 0);
    EXPECT_TRUE(testkit::waitForLogContaining(path + " open error!"));

    std::ofstream(path, std::ios::binary | std::ios::trunc) << saved;
    EXPECT_EQ(GUI_InitEncodingTbl(3), 1);
    EXPECT_EQ(convert(3, 0xC0), "\xd0\x90");
    EXPECT_EQ(GUI_InitEncodingTbl(9), 1);
}

// Text in a double-byte set, as the call-control server sends it.
TEST(Encoding, ResolveMultiLangNameInDoubleByteSets) {
    ASSERT_EQ(init_shstruct(1, GGUIVAR_SIZE, 1, 1, 0), 1);
    unsigned char set = 1;
    ASSERT_EQ(setGGuiVarVal(SHM_KIND_BYTE, GGUI_LANGUAGE, &set), 0);
    ASSERT_EQ(GUI_InitEncodingTbl(1), 1);
    char text[64] = "A\x82\xa0\xb1Z";  // HIRAGANA A (double), half-width A (single)
    // Conversion works in place: 5 input bytes become 8, still within sizeof text.
    EXPECT_STREQ(resolveMultiLangName(0, text, sizeof text), "A\xe3\x81\x82\xef\xbd\xb1Z");
    rm_shstruct(1, GGUIVAR_SIZE, 1, 1, 0);
}

}  // namespace
