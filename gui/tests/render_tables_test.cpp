// The renderer's colour and key-name tables and the text measures, with the
// staged default font.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "font/btfntdrv.h"
#include "render/measure.h"
#include "render/tables.h"

namespace {

TEST(ColourTable, LooksUpNamesAndValues) {
    struct {
        const char* name;
        uint32_t value;
        int index;
    } cases[] = {
        {"RED", 0, 12},          {"FORESTGREEN", 0, 19},
        {"DUMMY", 0, 0},   // names search from row 0
        {"white", 0, 13},  // case matters: WHITE only as the fallback
        {"Red", 0, 13},          {"", 0, 13},
        {nullptr, 0x000000, 1},  // values search from row 1: BLACK, not DUMMY
        {nullptr, 0xA7C3D9, 17}, {nullptr, 0x123456, 13},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColourIndex(c.value, c.name), c.index) << (c.name ? c.name : "value");
}

TEST(ColourTable, ConvertsToRgb565) {
    EXPECT_EQ(Colour565(COLOUR_RED), 0xF800);
    EXPECT_EQ(Colour565(COLOUR_WHITE), 0xFFFF);
    EXPECT_EQ(Colour565(COLOUR_BLACK), 0x0000);
    EXPECT_EQ(Colour565(COLOUR_MENUTEXT), 0x226C);  // 21 4C 60
    EXPECT_EQ(Colour565(7), 0x0400);                // GREEN 008000
    EXPECT_EQ(Colour565(20), 0xFFFF);
    EXPECT_EQ(Colour565(-1), 0xFFFF);
}

TEST(KeyNames, IndexBindingTable) {
    struct {
        const char* name;
        int index;
    } cases[] = {
        {"KEY_0", 0},         {"KEY_9", 9},        {"KEY_POUND", 10},    {"KEY_STAR", 11},
        {"KEY_VOL_DOWN", 18}, {"KEY_EXECUTE", 21}, {"KEY_SERVICES", 27}, {"POUND", -1},
        {"KEY_pound", -1},    {"KEY_", -1},        {"KEY_10", -1},       {"KEY_ACCEPT", -1},
        {"key_0", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyIndex(c.name), c.index) << c.name;
    EXPECT_EQ(KeyIndex(nullptr), -1);
}

class Measure : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(T2K_Init(), 0);
        ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    }
    void SetUp() override { T2K_SelectFont(0); }

    // The text in a buffer of exactly its size, so that a read past its end
    // is caught.
    static int width(const std::string& text) {
        std::vector<char> exact(text.begin(), text.end());
        exact.push_back('\0');
        return TextWidth(exact.data());
    }
    static int w(uint32_t c) { return CharWidth(c); }
};

TEST_F(Measure, SumsCharactersAndSkipsCodes) {
    ASSERT_GT(w('A'), 0);
    ASSERT_NE(w('W'), w('i'));
    const std::string red = "\x80\x80\x80\x0C";
    struct {
        std::string text;
        int expected;
    } cases[] = {
        {"AB", w('A') + w('B')},
        {"A" + red + "B", w('A') + w('B')},
        {"\x1F\x1E\x1D", w('&') + w('<') + w('>')},
        {"a\tb", w('a') + w(' ') + w('b')},
        {"a\nb\x01", w('a') + w('b')},
        {"\xC3\xA9", w(0xE9)},            // two-byte UTF-8
        {"\xE2\x82\xAC", w(0x20AC)},      // three-byte UTF-8
        {"A\x80\x80\x80\x00", w('A')},    // code cut by the end
        {"A\x80\x89", w('A')},            // cut code, read no further
        {"A\xE2\x82", w('A') + w(0xE2)},  // cut sequence
        {"A\x80\x77\x81\x81"
         "B",
         w('A') + w('B')},  // unknown operation
        {"\x80\x80\x80\x14"
         "B",
         w('B')},  // colour 20: no such row
        {"\x80\x8A\x30\x80"
         "B\x80\x9C\x80\x80",
         w('B')},
    };
    for (const auto& c : cases) EXPECT_EQ(width(c.text), c.expected) << c.text;
    EXPECT_EQ(TextWidth(nullptr), 0);
}

TEST_F(Measure, FontCodeSelectsSlotForTheRest) {
    T2K_SelectFont(1);
    int large = w('W');
    T2K_SelectFont(0);
    ASSERT_NE(large, w('W'));
    EXPECT_EQ(width("W\x80\x89\x81\x80W"), w('W') + large);
    EXPECT_EQ(FontCurrentSlot(), 0);
    // Slot 9 does not exist: no action.
    EXPECT_EQ(width("W\x80\x89\x89\x80W"), 2 * w('W'));
}

TEST_F(Measure, FitTextCutsWholeUnits) {
    struct {
        std::string text;
        int width;
        std::string kept;
    } cases[] = {
        {"Hello", w('H') + w('e') + w('l') + 1, "Hel"},
        {"Hello", 1000, "Hello"},
        {"Hello", 0, ""},
        {"a\xC3\xA9", w('a') + 1, "a"},
        {"A\x80\x80\x80\x0C"
         "B",
         w('A'), "A\x80\x80\x80\x0C"},
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        int fitted = FitText(text.data(), c.width);
        EXPECT_EQ(std::string(text.data()), c.kept) << c.text;
        EXPECT_EQ(fitted, TextWidth(c.kept.c_str())) << c.text;
    }
}

}  // namespace
