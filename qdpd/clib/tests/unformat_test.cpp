// The scanning engine: numbers of every base and width, strings with their
// terminators, braces and escapes, failed scans that consume nothing,
// refills from a descriptor; and error reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "clib.h"

namespace {

// Copies the whole vector by its length without freeing it, so the caller still owns v.
std::string str(const uint8_t* v) {
    return std::string(reinterpret_cast<const char*>(v), vecLen(v));
}

// Holds a ClibInput over a fixed string and frees it on scope exit. With no fill function the
// buffer keeps the whole text, so rest() is everything past index.
struct Input {
    explicit Input(const std::string& text) {
        clibUnformatInitString(&in, text.data(), text.size());
    }
    ~Input() { clibUnformatFree(&in); }
    std::string rest() { return str(in.buffer).substr(in.index); }
    ClibInput in;
};

TEST(Unformat, Numbers) {
    // matched is the item count clibUnformat should return, value is what lands in v (0 when v is
    // left untouched), and rest is the text left unread.
    struct Case {
        const char* text;
        const char* format;
        uword matched;
        uint32_t value;
        const char* rest;
    } cases[] = {
        {"-42 x", "%d", 1, static_cast<uint32_t>(-42), " x"},
        {"+17", "%d", 1, 17, ""},
        {"ff;", "%x", 1, 255, ";"},
        {"0x10", "%x", 1, 0, "x10"},  // "x" is no hexadecimal digit
        {"778", "%o", 1, 63, "8"},
        {"1012", "%b", 1, 5, "2"},
        {"4294967295", "%d", 1, 0xffffffffu, ""},
        {"4294967296", "%d", 0, 0, "4294967296"},  // overflows 32 bits
        {"-", "%d", 0, 0, "-"},
        {"abc", "%d", 0, 0, "abc"},
        {"-ff", "%x", 0, 0, "-ff"},
        {"id=12", "id=%wd", 1, 12, ""},
        {"id:12", "id=%d", 0, 0, "id:12"},
    };
    // A failed scan leaves v at 0 and rest equal to the whole text, as with the 32-bit overflow
    // and the lone '-'. Only %d takes '-', so "-ff" fails under %x.
    for (const auto& c : cases) {
        Input in(c.text);
        uint32_t v = 0;
        EXPECT_EQ(c.matched, clibUnformat(&in.in, c.format, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
        EXPECT_EQ(c.rest, in.rest()) << c.text;
    }

    // %D and %X each take a byte width and then a pointer, six pairs in order.
    Input sized("1 2 3 4 -1 fe");
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    // Preset to all ones, so the checks show which bytes each 8-byte store writes.
    uint64_t q = ~0ull, q2 = ~0ull;
    uint8_t x = 0;
    ASSERT_EQ(6u, clibUnformat(&sized.in, "%D %D %D %D %D %X", 1, &b, 2, &h, 3, &w, 8, &q, 8, &q2,
                               1, &x));
    EXPECT_EQ(1, b);
    EXPECT_EQ(2, h);
    EXPECT_EQ(3u, w);
    EXPECT_EQ(4u, q);
    EXPECT_EQ(0xffffffffull, q2);  // the high word of 8 bytes is zero
    EXPECT_EQ(0xfe, x);

    // "3." and ".5e-1" each have digits on one side of the point. "7e" has no exponent digits, so
    // its 'e' is left unread.
    Input f("-1.25e2 3. .5e-1 7e");
    double d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    ASSERT_EQ(4u, clibUnformat(&f.in, "%f %f %f %f", &d1, &d2, &d3, &d4));
    EXPECT_EQ(-125.0, d1);
    EXPECT_EQ(3.0, d2);
    EXPECT_EQ(0.05, d3);
    EXPECT_EQ(7.0, d4);
    EXPECT_EQ("e", f.rest());
}

TEST(Unformat, StringsAndFailedScansConsumeNothing) {
    // The '=' and ',' that follow %s in the format end those strings. The backslash keeps the
    // space in "alpha beta", and the outer braces are dropped while the inner ones stay.
    Input in("name=alpha\\ beta,{a {b} c} rest");
    uint8_t *key = nullptr, *value = nullptr, *braced = nullptr, *word = nullptr;
    ASSERT_EQ(4u, clibUnformat(&in.in, "%s=%s,%s %s", &key, &value, &braced, &word));
    EXPECT_EQ("name", str(key));
    EXPECT_EQ("alpha beta", str(value));
    EXPECT_EQ("a {b} c", str(braced));
    EXPECT_EQ("rest", str(word));
    for (auto* v : {key, value, braced, word}) vecFree(v);

    // The string is read, then the literal fails: back to the start, and the
    // string is not handed out.
    Input bad("abc def");
    uint8_t* s = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(0u, clibUnformat(&bad.in, "%s %d", &s, &n));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ("abc def", bad.rest());
    // The literal '{' does not match 'a', so nothing is read.
    EXPECT_EQ(0u, clibUnformat(&bad.in, "{%s}", &s));

    Input flags("on off%");
    uword word1 = 1, word2 = 0;
    // %= stores 5 over the 1, and %| ors 8 into the 0. The final %% must match the input's '%' but
    // adds no item, so the count is 2.
    ASSERT_EQ(2u, clibUnformat(&flags.in, "on%=%| off%%", &word1, uword{5}, &word2, uword{8}));
    EXPECT_EQ(5u, word1);
    EXPECT_EQ(8u, word2);
}

TEST(Unformat, ScanFunctionsArgumentsAndRefills) {
    // A %U scan function reads its two pointers from the same list, then runs a nested scan that
    // restores its own start if it fails. It returns 1 only when both numbers match.
    auto pair = +[](ClibInput* in, va_list* args) -> uword {
        uint32_t* a = va_arg(*args, uint32_t*);
        uint32_t* b = va_arg(*args, uint32_t*);
        return clibUnformat(in, "(%d,%d)", a, b) == 2;
    };
    char arg0[] = "(3,4)", arg1[] = "tail";
    char* argv[] = {arg0, arg1};
    ClibInput in;
    // The arguments are joined with one space into "(3,4) tail", and %U and %s count as two items.
    clibUnformatInit(&in, 2, argv);
    uint32_t a = 0, b = 0;
    uint8_t* t = nullptr;
    ASSERT_EQ(2u, clibUnformat(&in, "%U %s", pair, &a, &b, &t));
    EXPECT_EQ(3u, a);
    EXPECT_EQ(4u, b);
    EXPECT_EQ("tail", str(t));
    EXPECT_TRUE(clibUnformatAtEnd(&in));
    vecFree(t);
    clibUnformatFree(&in);

    // More than one fill's worth through a pipe; numbers split across reads.
    int fds[2];
    // The text is 13890 bytes, which takes four fills of 4096, so numbers cross fill boundaries.
    // It is written whole and the write end is closed before any read, so the last read returns
    // end of file.
    ASSERT_EQ(0, pipe(fds));
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i) + " ";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fds[1], text.data(), text.size()));
    close(fds[1]);
    clibUnformatFill(&in, fds[0]);
    uint32_t v = 0, sum = 0, count = 0;
    while (clibUnformat(&in, "%d ", &v)) sum += v, ++count;
    EXPECT_EQ(3000u, count);
    // 0 through 2999 add up to 4498500.
    EXPECT_EQ(2999u * 3000u / 2u, sum);
    EXPECT_TRUE(clibUnformatAtEnd(&in));
    clibUnformatFree(&in);
    close(fds[0]);
}

std::string gReported;
// An error handler that appends length bytes of text to the std::string passed as arg.
void collect(void* arg, const uint8_t* text, int length) {
    *static_cast<std::string*>(arg) += std::string(reinterpret_cast<const char*>(text), length);
}

TEST(Errors, HandlersRecordsAndFatalFlags) {
    std::string got;
    clibErrorAddHandler(collect, &got);
    // A nonzero line is written as name:line:, and a zero line as the name alone.
    clibError(0, "openSocket", 12, "no %s", "room");
    clibError(0, "noLine", 0, "x=%d", 5);
    EXPECT_EQ("openSocket:12: no room\nnoLine: x=5\n", got);

    // Each new record wraps the one it is given. The innermost prints first, and each outer one
    // follows with "from ".
    ClibErrorRecord* e = clibErrorCreate(nullptr, "inner", 7, "bad %d", 1);
    e = clibErrorCreate(e, "outer", 0, "gave up");
    uint8_t* s = clibErrorFormat(nullptr, e);
    EXPECT_EQ("inner:7: bad 1\nfrom outer: gave up\n", str(s));
    vecFree(s);
    got.clear();
    clibErrorReport(e);
    EXPECT_EQ("inner:7: bad 1\nfrom outer: gave up\n", got);
    // With no handlers left, the fatal and abort reports below are matched against the dying
    // process's stderr.
    clibErrorClearHandlers();

    // CLIB_ERROR_FATAL must exit with code 1; CLIB_ERROR_ABORT only has to kill the process.
    EXPECT_EXIT(clibError(CLIB_ERROR_FATAL, "f", 1, "bye"), ::testing::ExitedWithCode(1),
                "f:1: bye");
    EXPECT_DEATH(clibError(CLIB_ERROR_ABORT, "g", 0, "stop"), "g: stop");
}

}  // namespace
