// The format engine: clib's own justification and field cutting, "%v", "%U"
// and unknown conversions, then every conversion it shares with glibc's
// snprintf over a table of flags, widths and precisions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "clib.h"

namespace {

// Copies exactly vecLen bytes, so the text needs no terminating zero, then frees the vector, so
// callers hand it over.
std::string take(uint8_t* s) {
    std::string text(reinterpret_cast<char*>(s), vecLen(s));
    vecFree(s);
    return text;
}

// Passing nullptr makes clibFormat start a fresh vector; the arguments go through unchanged, so
// each check reads as one directive and its values.
template <typename... A>
std::string fmt(const char* f, A... a) {
    return take(clibFormat(nullptr, f, a...));
}

// A %U callback: it pulls one int from the caller's argument list and appends "<nn>" to s,
// returning the vector clibFormat hands back, which may have moved. With 3 it yields "<33>", which
// "%-6U" pads on the right to six.
uint8_t* twice(uint8_t* s, va_list* args) {
    int n = va_arg(*args, int);
    return clibFormat(s, "<%d%d>", n, n);
}

TEST(Format, JustificationFillCutAndClibConversions) {
    // Here '+' right-justifies without printing a sign. A centred field puts the odd spare space
    // on the left, so "ab" in five gets two before and one after. A width also cuts, so "%5s"
    // keeps only "eight".
    EXPECT_EQ("42   ", fmt("%-5d", 42));
    EXPECT_EQ("   42", fmt("%+5d", 42));
    EXPECT_EQ("  ab ", fmt("%=5s", "ab"));
    EXPECT_EQ(" abc ", fmt("%=5s", "abc"));
    EXPECT_EQ("000ff", fmt("%05x", 255));
    EXPECT_EQ("eight", fmt("%5s", "eightchr"));
    EXPECT_EQ("(nil)", fmt("%s", static_cast<char*>(nullptr)));
    EXPECT_EQ("[   7]", fmt("[%*d]", 4, 7));
    EXPECT_EQ("ab", fmt("%.*s", 2, "abcdef"));
    EXPECT_EQ("100%", fmt("%d%%", 100));
    // Infinities print as words with an explicit sign, and exponents carry no plus and no leading
    // zeros.
    EXPECT_EQ("+infinity -infinity", fmt("%f %e", INFINITY, -INFINITY));
    EXPECT_EQ("1.500000e0 2.5e-7 1e20", fmt("%e %g %g", 1.5, 2.5e-7, 1e20));
    EXPECT_EQ("-9223372036854775807 ffffffffffffffff",
              fmt("%lld %Lx", -LLONG_MAX, 0xffffffffffffffffULL));
    // The 'w' and 'l' modifiers both read a plain int here.
    EXPECT_EQ("7 7", fmt("%wd %ld", 7, 7));
    // A negative number keeps its sign in front of the zeros; a left or
    // centred field never takes zeros that would change the number.
    EXPECT_EQ("-0042 42    ", fmt("%05d %-06d", -42, 42));

    uint8_t* v = vecFromString("vector");
    // A precision on %v keeps that many leading bytes; a null vector prints nothing.
    EXPECT_EQ("[vec][vector][]", fmt("[%.3v][%v][%v]", v, v, static_cast<uint8_t*>(nullptr)));
    vecFree(v);
    EXPECT_EQ("a<33>  b", fmt("a%-6Ub", twice, 3));

    // After the unknown conversion only its report is left: neither the "kept " already in s nor
    // the "1 " written before it survives.
    uint8_t* s = clibFormat(nullptr, "kept ");
    EXPECT_EQ("**** CLIB unknown format `%q' ****", take(clibFormat(s, "%d %q", 1)));

    // The bytes step by 15 from 0 to 255. Sixteen fill the first line, and the last two go on a
    // line headed by offset 0x10, with no trailing newline.
    uint8_t bytes[18];
    for (int i = 0; i < 18; ++i) bytes[i] = static_cast<uint8_t>(i * 15);
    EXPECT_EQ("00000000: 00 0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 d2 e1\n00000010: f0 ff",
              fmt("%U", clibFormatHexBytes, bytes, 18));
    // 3723.25 seconds is one hour, two minutes and 3.25 seconds. In these two cases the trailing
    // int gives three decimals for 0 and six for 1.
    EXPECT_EQ("01:02:03.250 00:00:00.000001",
              fmt("%U %U", clibFormatTime, 3723.25, 0, clibFormatTime, 0.000001, 1));
    uint32_t* list = nullptr;
    for (uint32_t x : {1u, 10u, 255u}) list = vecAdd1(list, x);
    // Each element goes through the given printf format, and the results are joined with ", ".
    EXPECT_EQ("0x01, 0x0a, 0xff", fmt("%U", clibFormatVectorList, list, "0x%02x"));
    vecFree(list);
    // The byte counts change from run to run, so only the fixed wording is checked.
    std::string usage = take(clibMemoryUsage(nullptr));
    EXPECT_NE(std::string::npos, usage.find(" bytes used sbrk, ")) << usage;
    EXPECT_NE(std::string::npos, usage.find(" bytes free sbrk")) << usage;
}

// glibc's text, fitted the way clib fits fields: cut to the width.
std::string cut(std::string s, int width) {
    // A width of 0 means no field was given, and nothing is cut.
    if (width > 0 && static_cast<int>(s.size()) > width) s.resize(static_cast<size_t>(width));
    return s;
}

// clib writes exponents as "e%wd": "e+05" is "e5", "e-05" is "e-5".
std::string clibExponent(std::string s) {
    // atoi reads the sign and skips leading zeros, so "1.5e+05" gives 5 and becomes "1.5e5"; text
    // without an 'e' passes through unchanged.
    size_t e = s.find('e');
    if (e == std::string::npos) return s;
    int exp = std::atoi(s.c_str() + e + 1);
    return s.substr(0, e) + "e" + std::to_string(exp);
}

// Both sides format the same directive and value. The width is the first run of digits 1-9 ahead
// of any '.', so "%05d" yields 5 and "%.8f" yields none. glibc's padded text is then cut to that
// width.
template <typename T>
void compare(const std::string& directive, T value) {
    char glibc[512];
    std::snprintf(glibc, sizeof(glibc), directive.c_str(), value);
    int width = 0;
    size_t digits = directive.find_first_of("123456789");
    size_t dot = directive.find('.');
    if (digits != std::string::npos && (dot == std::string::npos || digits < dot))
        width = std::atoi(directive.c_str() + digits);
    ASSERT_EQ(cut(glibc, width), fmt(directive.c_str(), value)) << directive;
}

// e and g differ from glibc only in the exponent; compare the conversion
// itself, then the field made by glibc from the rewritten text.
void compareExponent(const std::string& flags, const std::string& width, const std::string& prec,
                     char conv, double value) {
    // glibc formats the bare precision and conversion, the exponent is rewritten, and glibc then
    // pads that text as a %s field. For "%-12.3e" and 1.5, "1.500e+00" becomes "1.500e0" followed
    // by five spaces.
    char glibc[512], field[512];
    std::snprintf(glibc, sizeof(glibc), ("%" + prec + conv).c_str(), value);
    std::string text = clibExponent(glibc);
    std::snprintf(field, sizeof(field), ("%" + flags + width + "s").c_str(), text.c_str());
    std::string directive = "%" + flags + width + prec + conv;
    ASSERT_EQ(cut(field, std::atoi(width.c_str())), fmt(directive.c_str(), value)) << directive;
}

// Three flag sets times four widths, run over every value and conversion in the tables.
TEST(Format, AgreesWithGlibcSnprintf) {
    const char* widths[] = {"", "1", "5", "12"};
    const char* precisions[] = {"", ".0", ".3", ".8"};
    const int ints[] = {0, 7, 42, -42, 123456, INT_MIN, INT_MAX};
    const unsigned uints[] = {0, 255, 0xdeadbeefu, UINT_MAX};
    const double doubles[] = {0.0, 1.5, -2.25, 0.000123456, 123456.789, 6.02e23, 99.9996};
    const char* strings[] = {"", "hi", "eightchr"};
    const long long longs[] = {-1, LLONG_MIN, 1LL << 40};
    int cases = 0;
    for (const char* flags : {"", "-", "0"}) {
        for (const char* w : widths) {
            std::string pre = std::string("%") + flags + w;
            for (int v : ints) compare(pre + "d", v), ++cases;
            for (unsigned v : uints)
                for (const char* c : {"u", "x", "X"}) compare(pre + c, v), ++cases;
            for (long long v : longs)
                for (const char* c : {"lld", "llx", "llu"}) compare(pre + c, v), ++cases;
            for (const char* p : precisions) {
                for (double v : doubles) {
                    compare(pre + p + "f", v);
                    // The field is built through %s, so under the "0" flag the e and g checks drop
                    // their flags and test only width and precision.
                    compareExponent(flags[0] == '0' ? "" : flags, w, p, 'e', v);
                    compareExponent(flags[0] == '0' ? "" : flags, w, p, 'g', v);
                    cases += 3;
                }
            }
            if (flags[0] == '0') continue;  // glibc leaves "0" undefined for these
            compare(pre + "c", 'Q');
            int local = 0;
            compare(pre + "p", static_cast<void*>(&local));
            for (const char* p : precisions)
                for (const char* s : strings) compare(pre + p + "s", s), ++cases;
            // Counts the %c and %p checks just made.
            cases += 2;
        }
    }
    // Fails if the loops ran fewer checks than the tables should give.
    EXPECT_GT(cases, 1000);
}

}  // namespace
