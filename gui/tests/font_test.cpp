// The font driver over the engine, with the staged default font.
#include <endian.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "font/btfntdrv.h"
#include "testkit.h"

namespace {

// A container around payload; the length and checksum fields can be skewed.
std::string container(const std::string& payload, int32_t lengthSkew = 0, uint32_t sumSkew = 0) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= payload.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, payload.data() + i, 4);
        sum += le32toh(w);
    }
    uint32_t fields[2] = {htole32(uint32_t(payload.size() + lengthSkew)), htole32(sum + sumSkew)};
    std::string header(20, 'h');
    header.append(reinterpret_cast<const char*>(fields), sizeof fields);
    return header + payload;
}

std::string write(const std::string& name, const std::string& bytes) {
    std::string path = "/tmp/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

uint8_t maxCoverage(const FontGlyph& g) {
    return g.height * g.rowBytes == 0 ? 0
                                      : *std::max_element(g.bits, g.bits + g.height * g.rowBytes);
}

class Font : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, LOG_USER);
        ASSERT_EQ(T2K_Init(), 0);
    }
};

TEST_F(Font, DamagedFilesAreRefused) {
    std::string font = "0123456789abcdef-and-a-tail";
    struct {
        std::string path;
        int result;
    } cases[] = {
        {"/tmp/absent.font", -1},
        {write("short.font", std::string(27, 'x')), -3},
        {write("empty.font", ""), -3},
        {write("long.font", container(font, -1)), -3},
        {write("trunc.font", container(font, 1)), -3},
        {write("huge.font", container(font, -40)), -3},
        {write("sum.font", container(font, 0, 1)), -2},
        {write("ok.font", container(font)), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FontLoadFile(c.path.c_str(), 3), c.result) << c.path;
    EXPECT_EQ(fontSlots[3].length, font.size());
    EXPECT_EQ(std::memcmp(fontSlots[3].data, font.data(), font.size()), 0);
    // Not a font the engine knows: the slot stays without a scaler.
    EXPECT_EQ(T2K_InstallFont(3), -1);
    EXPECT_EQ(fontSlots[3].scaler, nullptr);
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: Failed to recognise Font type"));

    EXPECT_EQ(FontLoadDefault("/tmp/absent.font"), -1);
    EXPECT_TRUE(testkit::waitForLogLine("6 GUI: Load /tmp/absent.font fail:-1"));
}

TEST_F(Font, DefaultFontServesFiveSizes) {
    ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    uint16_t ids = 0;
    for (int i = 0; i < FONT_SLOTS; ++i) {
        ASSERT_NE(fontSlots[i].scaler, nullptr) << i;
        EXPECT_EQ(fontSlots[i].data, fontSlots[0].data);
        EXPECT_EQ(fontSlots[i].sizeCode, kFontSizeCodes[i]);
        ids |= uint16_t(1u << fontSlots[i].fontId);
    }
    EXPECT_EQ(ids, 0x1F);  // five distinct ids

    FontGlyph h{};
    int heights[FONT_SLOTS];
    for (int i = 0; i < FONT_SLOTS; ++i) {
        T2K_SelectFont(i);
        ASSERT_EQ(FontCurrentSlot(), i);
        ASSERT_EQ(FontRenderGlyph('H', &h), 0);
        heights[i] = h.height;
        // Cap height of the face is about 0.73 em.
        int em = kFontSizeCodes[i] & 0xFF;
        EXPECT_NEAR(h.height, em * 0.73, 1.5) << i;
        EXPECT_EQ(h.top, h.height) << i;  // sits on the baseline
        EXPECT_TRUE(h.grey);
        EXPECT_EQ(h.rowBytes, h.width);
        EXPECT_EQ(maxCoverage(h), 126);  // full coverage on the stems, never more
        EXPECT_EQ(FontGlyphWidth('H'), h.advance);
    }
    EXPECT_GT(heights[1], 2 * heights[0]);

    T2K_SelectFont(0);
    FontGlyph g{};
    ASSERT_EQ(FontRenderGlyph('g', &g), 0);
    EXPECT_LT(g.top - g.height, 0);  // descender below the baseline
    FontGlyph space{};
    ASSERT_EQ(FontRenderGlyph(' ', &space), 0);
    EXPECT_EQ(space.width, 0);
    EXPECT_GT(space.advance, 0);
    T2K_FreeMem();
    EXPECT_EQ(FontRenderGlyph(0x00E9, &g), 0);  // e acute
    EXPECT_GT(g.height, h.height / 3);
}

TEST_F(Font, ReloadUninstallsBeforeFreeingAndKeepsServing) {
    ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    T2K_SelectFont(2);
    FontGlyph before{};
    ASSERT_EQ(FontRenderGlyph('W', &before), 0);
    int advance = before.advance;

    // A failed reload leaves the loaded font as it was.
    std::string bad = write("bad.font", container("not a font at all", 0, 7));
    EXPECT_EQ(FontLoadDefault(bad.c_str()), -1);
    EXPECT_EQ(FontCurrentSlot(), 2);
    EXPECT_EQ(FontGlyphWidth('W'), advance);

    // A good one replaces it (ASan catches any engine object left reading
    // the freed payload); nothing is current until a slot is selected.
    ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    EXPECT_EQ(FontCurrentSlot(), -1);
    FontGlyph none{};
    EXPECT_EQ(FontRenderGlyph('W', &none), -1);
    T2K_SelectFont(2);
    EXPECT_EQ(FontCurrentSlot(), 2);
    EXPECT_EQ(FontGlyphWidth('W'), advance);
}

// A slot reinstalled alone takes an id no other slot holds, so selecting it
// selects it, and its glyphs are its own size and not another slot's.
TEST_F(Font, ReinstalledSlotKeepsItsOwnId) {
    ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    T2K_SelectFont(1);
    FontGlyph big{};
    ASSERT_EQ(FontRenderGlyph('H', &big), 0);
    for (int round = 0; round < 2 * FONT_SLOTS; ++round) {
        ASSERT_GE(T2K_InstallFont(0), 0);
        uint16_t ids = 0;
        for (int i = 0; i < FONT_SLOTS; ++i) ids |= uint16_t(1u << fontSlots[i].fontId);
        ASSERT_EQ(ids, 0x1F) << "round " << round;
        T2K_SelectFont(0);
        ASSERT_EQ(FontCurrentSlot(), 0) << "round " << round;
        FontGlyph g{};
        ASSERT_EQ(FontRenderGlyph('H', &g), 0);
        EXPECT_LT(g.height, big.height) << "round " << round;
        T2K_SelectFont(1);
    }
}

TEST_F(Font, EngineErrorLeavesTheSlotEmpty) {
    ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    fontSlots[4].sizeCode = 0x0000;
    EXPECT_EQ(T2K_InstallFont(4), -1);
    EXPECT_EQ(fontSlots[4].scaler, nullptr);
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: T2K_InstallFont: check errCode == 0 failed [1]"));
    T2K_SelectFont(4);
    EXPECT_EQ(FontCurrentSlot(), -1);
}

}  // namespace
