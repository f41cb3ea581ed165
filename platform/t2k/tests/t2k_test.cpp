// The engine stand-in over FreeType with a Debian font.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "t2k.h"
#include "testkit.h"

namespace {

// Builds the chain memhandler, stream, font, scaler over DejaVu Sans and sizes the scaler before
// each test. TearDown frees the chain in reverse order.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        font_ = testkit::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        // An empty read means the font file is not installed, and every test below needs it.
        ASSERT_FALSE(font_.empty());
        int err = -1;
        mem_ = tsi_NewMemhandler(&err);
        ASSERT_EQ(err, 0);
        stream_ = T2K_NewInputStream(mem_, reinterpret_cast<const uint8_t*>(font_.data()),
                                     uint32_t(font_.size()), &err);
        int type = T2K_DetectFontType(stream_, &err);
        ASSERT_EQ(type, T2K_FONT_TYPE_SFNT);
        font = FF_New_sfntClass(mem_, type, stream_, &err);
        scaler = NewT2K(mem_, font, &err);
        ASSERT_EQ(err, 0);
        // 12 << 16 is 12.0 in 16.16. At 72 dpi a point is one pixel, so glyphs are scaled to 12
        // pixels across and 14 down.
        T2KMatrix m{12 << 16, 0, 0, 14 << 16};
        T2K_NewTransformation(scaler, 72, 72, &m, &err);
        ASSERT_EQ(err, 0);
    }
    void TearDown() override {
        int err = 0;
        // The scaler is deleted first and the memhandler last, because each object here was made
        // from the ones freed after it.
        DeleteT2K(scaler, &err);
        FF_Delete_sfntClass(font, &err);
        T2K_DeleteInputStream(stream_, &err);
        tsi_DeleteMemhandler(mem_);
    }
    // The reference points into the scaler's glyph, so it holds only until the next render on that
    // scaler.
    const T2KGlyph& render(uint32_t code, uint8_t mode) {
        int err = -1;
        T2K_RenderGlyph(scaler, code, mode, T2K_GRID_FIT | T2K_SCAN_CONVERT, &err);
        EXPECT_EQ(err, 0);
        return *T2K_GetGlyph(scaler);
    }

    sfntClass* font = nullptr;
    T2K* scaler = nullptr;

  private:
    std::string font_;
    tsiMemObject* mem_ = nullptr;
    T2KInputStream* stream_ = nullptr;
};

TEST_F(Engine, NamesTheFontAndRefusesWhatIsNoFont) {
    int err = -1;
    // Language 0x409 with name id 4 asks for the full font name from the sfnt name table.
    T2K_SetNameString(scaler, 0x409, 4, &err);
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(T2K_GetNameString(scaler), "DejaVu Sans");

    tsiMemObject* mem = tsi_NewMemhandler(&err);
    // The data starts like a TrueType version tag but holds no tables, so the detector must look
    // past the first four bytes.
    const uint8_t junk[64] = {0, 1, 0, 0};
    T2KInputStream* s = T2K_NewInputStream(mem, junk, sizeof junk, &err);
    EXPECT_EQ(T2K_DetectFontType(s, &err), T2K_FONT_TYPE_NONE);
    T2K_DeleteInputStream(s, &err);
    tsi_DeleteMemhandler(mem);
}

TEST_F(Engine, GreyCoverageRunsToOneHundredTwentySix) {
    // A full block covers every pixel, so the highest coverage must be exactly 126.
    const T2KGlyph& g = render(0x2588, T2K_GREY);  // full block
    ASSERT_GT(g.width * g.height, 0);
    EXPECT_EQ(g.grey, 1);
    EXPECT_EQ(g.rowBytes, g.width);
    const uint8_t* end = g.bits + g.rowBytes * g.height;
    EXPECT_EQ(*std::max_element(g.bits, end), T2K_COVERAGE_MAX);
    const T2KGlyph& o = render('O', T2K_GREY);  // anti-aliased curves
    const uint8_t* oEnd = o.bits + o.rowBytes * o.height;
    // Curved edges give partial coverage strictly between none and full.
    EXPECT_TRUE(std::any_of(o.bits, oEnd, [](uint8_t v) { return v > 0 && v < 126; }));
    EXPECT_LE(*std::max_element(o.bits, oEnd), T2K_COVERAGE_MAX);
}

TEST_F(Engine, MonoGlyphsSayMonoEvenWhenRowBytesEqualWidth) {
    const T2KGlyph& bar = render('|', T2K_MONO);
    EXPECT_EQ(bar.grey, 0);
    EXPECT_EQ(bar.rowBytes, (bar.width + 7) / 8);
    EXPECT_EQ(bar.width, bar.rowBytes);  // one pixel wide: width alone can't tell
    EXPECT_EQ(bar.bits[0] & 0x80, 0x80);
}

TEST_F(Engine, CacheKeepsWithinItsBudgetAndForgetsPurgedFonts) {
    int err = -1;
    T2KCache* cache = T2KCache_New(20000, &err);
    T2KCache_Init(cache, &err);
    ASSERT_EQ(err, 0);
    const T2KGlyph* a = T2KCache_RenderGlyph(cache, scaler, 1, 'A', T2K_GREY,
                                             T2K_GRID_FIT | T2K_SCAN_CONVERT, &err);
    ASSERT_NE(a, nullptr);
    int width = a->width;
    // The cached entry keeps its own copy of the bits, so it must come back unchanged after the
    // scaler drops its memory.
    T2K_PurgeMemory(scaler, 1, &err);  // the cached copy outlives the scaler's
    const T2KGlyph* again = T2KCache_RenderGlyph(cache, scaler, 1, 'A', T2K_GREY,
                                                 T2K_GRID_FIT | T2K_SCAN_CONVERT, &err);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->width, width);
    // Hundreds of glyphs, each charged its bits plus the entry size, overflow 20000 bytes and
    // force first-in, first-out eviction.
    for (uint32_t c = 0x21; c < 0x17F; ++c) {
        T2KCache_RenderGlyph(cache, scaler, 1, c, T2K_GREY, T2K_GRID_FIT | T2K_SCAN_CONVERT, &err);
        EXPECT_LE(T2KCache_BytesUsed(cache), 20000u);
    }
    T2KCache_PurgeFont(cache, 1);
    // Every entry belonged to font 1, so purging it must bring the count back to zero.
    EXPECT_EQ(T2KCache_BytesUsed(cache), 0u);
    T2KCache_Delete(cache);
}

}  // namespace
