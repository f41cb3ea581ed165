// The renderer: clipped primitives, blending, texts with display codes and
// composition, through golden images where the picture is the point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cards/cardmodel.h"
#include "font/btfntdrv.h"
#include "golden.h"
#include "libhandset.h"
#include "records.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "testkit.h"
#include "ui/shell.h"

namespace {

void fillPlane(Plane& plane, uint16_t colour) {
    for (auto& row : plane.pixels)
        for (auto& p : row) p = colour;
}

int countChanged(const Plane& plane, uint16_t background) {
    int n = 0;
    for (const auto& row : plane.pixels)
        for (uint16_t p : row) n += p != background;
    return n;
}

class Render : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, LOG_USER);
        ASSERT_EQ(T2K_Init(), 0);
        ASSERT_EQ(FontLoadDefault(FONT_DEFAULT_PATH), 0);
    }
    void SetUp() override {
        RenderInit();
        T2K_SelectFont(0);
    }
    static void openView(int n, uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
        struct View* v = View(n);
        v->left = left, v->top = top, v->right = right, v->bottom = bottom;
        v->rightEdge = ViewWidth(v);
    }
};

TEST_F(Render, ViewsStartAsTheLayoutSays) {
    struct {
        int view;
        PlaneId plane;
        uint8_t left, top, right, bottom;
    } cases[] = {
        {0, PLANE_SCREEN, 0, 0, 176, 220},      {1, PLANE_COMPOSE, 0, 0, 176, 200},
        {2, PLANE_OVERLAY0, 0, 43, 0, 183},     {3, PLANE_COMPOSE, 0, 200, 176, 220},
        {4, PLANE_COMPOSE, 0, 0, 176, 220},     {5, PLANE_OVERLAY1, 93, 200, 176, 200},
        {6, PLANE_OVERLAY2, 176, 43, 176, 183}, {7, PLANE_OVERLAY3, 176, 23, 176, 43},
    };
    for (const auto& c : cases) {
        const struct View* v = View(c.view);
        EXPECT_EQ(v->plane, &renderPlanes[c.plane]) << c.view;
        EXPECT_EQ(std::vector<int>({v->left, v->top, v->right, v->bottom}),
                  std::vector<int>({c.left, c.top, c.right, c.bottom}))
            << c.view;
        EXPECT_EQ(v->rightEdge, ViewWidth(v));
    }
    EXPECT_EQ(View(8), nullptr);
    EXPECT_FALSE(ViewOpen(View(VIEW_SIDE)));
}

// Every primitive stays inside its view and the screen, whatever it is given.
TEST_F(Render, PrimitivesAreClippedToTheirView) {
    openView(VIEW_SIDE, 156, 43, 176, 183);
    struct {
        const char* what;
        int view;
        void (*draw)(struct View*);
        int changed;
    } cases[] = {
        {"fill past the corner", VIEW_UPPER,
         [](struct View* v) {
             FillRect(COLOUR_RED, {170, 190, 255, 255}, v);
         },
         6 * 10},
        {"fill inside", VIEW_UPPER,
         [](struct View* v) {
             FillRect(COLOUR_RED, {1, 2, 4, 7}, v);
         },
         15},
        {"empty fill", VIEW_UPPER,
         [](struct View* v) {
             FillRect(COLOUR_RED, {9, 9, 9, 30}, v);
         },
         0},
        {"line to the right", VIEW_UPPER,
         [](struct View* v) { HLine(COLOUR_RED, 170, 199, 300, v); }, 6},
        {"line below the view", VIEW_UPPER, [](struct View* v) { HLine(COLOUR_RED, 0, 200, 9, v); },
         0},
        {"line left of the view", VIEW_UPPER,
         [](struct View* v) { HLine(COLOUR_RED, -9, 0, 2, v); }, 3},
        {"column into the softkeys", VIEW_UPPER,
         [](struct View* v) { VLine(COLOUR_RED, 0, 195, 210, v); }, 5},
        {"column above the view", VIEW_UPPER,
         [](struct View* v) { VLine(COLOUR_RED, 3, -4, 1, v); }, 2},
        {"side panel fill", VIEW_SIDE,
         [](struct View* v) {
             FillRect(COLOUR_RED, {0, 0, 30, 200}, v);
         },
         20 * 140},
        {"invert", VIEW_SIDE,
         [](struct View* v) {
             InvertRect({18, 138, 40, 150}, v);
         },
         2 * 2},
        {"closed panel", VIEW_MAIN,
         [](struct View* v) {
             FillRect(COLOUR_RED, {0, 0, 176, 220}, v);
         },
         0},
        {"blit past the edge", VIEW_SIDE,
         [](struct View* v) {
             static const uint8_t red[8 * 2] = {0, 0xF8, 0, 0xF8, 0, 0xF8, 0, 0xF8,
                                                0, 0xF8, 0, 0xF8, 0, 0xF8, 0, 0xF8};
             BlitRGB565(red, 4, 2, 8, 18, -1, v);
         },
         2},
    };
    for (const auto& c : cases) {
        RenderInit();
        openView(VIEW_SIDE, 156, 43, 176, 183);
        struct View* v = View(c.view);
        c.draw(v);
        EXPECT_EQ(countChanged(*v->plane, 0), c.changed) << c.what;
    }
    // A saved rectangle reads what the view holds, and nothing outside it.
    RenderInit();
    FillRect(COLOUR_WHITE, {0, 0, 176, 200}, View(VIEW_UPPER));
    uint16_t saved[4] = {1, 1, 1, 1};
    SaveRect({175, 199, 177, 201}, View(VIEW_UPPER), saved);
    EXPECT_EQ(std::vector<uint16_t>(saved, saved + 4), (std::vector<uint16_t>{0xFFFF, 0, 0, 0}));
}

TEST_F(Render, BlendingFollowsCoverageAndAlpha) {
    struct View* v = View(VIEW_UPPER);
    Plane& plane = *v->plane;
    // Coverage v mixes with a = 2v + 3 over whatever is below.
    const uint8_t coverage[4] = {0, 1, 63, 126};
    FontGlyph grey{coverage, 4, 1, 4, 0, 0, 4, true};
    DrawGlyph(grey, 10, 10, 0xFFFF, v);
    EXPECT_EQ(plane.pixels[10][10], 0x0000);  // transparent
    EXPECT_EQ(plane.pixels[10][11], 0x0020);  // a = 5: only green keeps a step
    EXPECT_EQ(plane.pixels[10][12], 0x7BEF);  // a = 129
    EXPECT_EQ(plane.pixels[10][13], 0xF7DE);  // a = 255

    // Mono glyphs set their bits; a glyph that would pass the screen's right
    // edge is left out whole, one above the view's top is cut.
    const uint8_t bits[2] = {0xA0, 0x40};
    FontGlyph mono{bits, 3, 2, 1, 0, 0, 3, false};
    DrawGlyph(mono, 20, 10, 0x1234, v);
    EXPECT_EQ(plane.pixels[10][20], 0x1234);
    EXPECT_EQ(plane.pixels[10][21], 0x0000);
    EXPECT_EQ(plane.pixels[11][21], 0x1234);
    DrawGlyph(mono, 174, 30, 0x1234, v);
    EXPECT_EQ(plane.pixels[30][174], 0x0000);
    DrawGlyph(mono, 40, -1, 0x1234, v);
    EXPECT_EQ(plane.pixels[0][41], 0x1234);
    EXPECT_EQ(plane.pixels[0][40], 0x0000);
    // Cut at the view's left edge, glyphs and blits go on from the first
    // source column inside it.
    DrawGlyph(mono, -1, 40, 0x1234, v);
    EXPECT_EQ(plane.pixels[40][0], 0x0000);  // column 1 of 0xA0 is clear
    EXPECT_EQ(plane.pixels[40][1], 0x1234);
    EXPECT_EQ(plane.pixels[41][0], 0x1234);
    DrawGlyph(grey, -2, 50, 0xFFFF, v);
    EXPECT_EQ(plane.pixels[50][0], 0x7BEF);
    EXPECT_EQ(plane.pixels[50][1], 0xF7DE);
    const uint8_t row565[6] = {0x01, 0x00, 0x02, 0x80, 0x03, 0x00};
    BlitRGB565(row565, 3, 1, 6, -1, 60, v);
    EXPECT_EQ(plane.pixels[60][0], 0x8002);
    EXPECT_EQ(plane.pixels[60][1], 0x0003);
    EXPECT_EQ(plane.pixels[60][2], 0x0000);

    // RGBA: 0 skipped, 255 copied, others mixed.
    fillPlane(plane, 0x0000);
    const uint8_t rgba[9] = {0xFF, 0xFF, 0, 0xFF, 0xFF, 255, 0xFF, 0xFF, 129};
    BlitRGBA(rgba, 3, 1, 9, 0, 0, v);
    EXPECT_EQ(std::vector<uint16_t>(plane.pixels[0], plane.pixels[0] + 3),
              (std::vector<uint16_t>{0x0000, 0xFFFF, 0x7BEF}));
    // One-bit pictures: ink on white.
    const uint8_t picture[1] = {0x80};
    BlitMono(picture, 2, 1, 1, 0, 5, v);
    EXPECT_EQ(plane.pixels[5][0], 0x3010);
    EXPECT_EQ(plane.pixels[5][1], 0xFFFF);
}

TEST_F(Render, LineTops) {
    struct {
        int view, y, top;
    } cases[] = {
        {VIEW_UPPER, 0, 0},   {VIEW_UPPER, 22, 0},   {VIEW_UPPER, 23, 23}, {VIEW_UPPER, 42, 23},
        {VIEW_UPPER, 43, 43}, {VIEW_MAIN, 182, 163}, {VIEW_MENU, 2, 0},    {VIEW_MENU, 3, 3},
        {VIEW_MENU, 22, 3},   {VIEW_MENU, 23, 23},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineTop(c.y, View(c.view)), c.top) << c.view << " " << c.y;
}

// Texts: a screen of the cases that matter, drawn on the upper view and
// composed.
TEST_F(Render, TextDrawingGolden) {
    struct View* v = View(VIEW_UPPER);
    FillRect(COLOUR_WHITE, {0, 0, 176, 200}, v);
    const std::string red = "\x80\x80\x80\x0C", restore = "\x80\x80\x82\x80",
                      rj = "\x80\x9C\x80\x80", wrj = "\x80\x9D\x80\x80", slot1 = "\x80\x89\x81\x80";
    const struct {
        std::string text;
        int y;
    } lines[] = {
        {"Plain text, slot 0", 0},
        {"A line far too long for the width of the screen", 20},
        {"Caller with a long name" + rj + red + "12:30", 40},
        {"Short" + rj + red + "12:30", 60},
        {"Tab\tand \x1F\x1E\x1D and caf\xC3\xA9", 80},
        {"Left" + std::string("\x80\x8A\x64\x80") + "at 100", 100},
        {"Wide margin" + wrj + "end", 120},
        {"Red" + red + " word" + restore + " back " + slot1 + "Big", 140},
        {"Prompt line text", 183},
    };
    for (const auto& l : lines) {
        T2K_SelectFont(0);
        DrawTextAt(l.text.c_str(), -1, 2, l.y, COLOUR_MENUTEXT, COLOUR_WHITE, v);
    }
    EXPECT_TRUE(
        golden::Matches("text", &v->plane->pixels[0][0], kPlaneWidth, kPlaneHeight, kPlaneWidth));
}

std::vector<uint16_t> drawn(const std::string& text, int rightEdge = -1) {
    RenderInit();
    T2K_SelectFont(0);
    struct View* v = View(VIEW_UPPER);
    FillRect(COLOUR_WHITE, {0, 0, 176, 40}, v);
    if (rightEdge >= 0) v->rightEdge = rightEdge;
    DrawTextAt(text.c_str(), -1, 0, 0, COLOUR_BLACK, COLOUR_WHITE, v);
    return std::vector<uint16_t>(&v->plane->pixels[0][0], &v->plane->pixels[0][0] + 176 * 40);
}

TEST_F(Render, TextEdges) {
    struct View* v = View(VIEW_UPPER);
    // Bytes consumed: up to the length, the end or a line feed; a display
    // code cut short by the end stops the text.
    struct {
        std::string text;
        int length, consumed;
    } cases[] = {
        {"abc", -1, 3}, {"abcdef", 2, 2}, {"ab\ncd", -1, 2}, {"ab\x80\x80", -1, 2}, {"", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrawTextAt(c.text.c_str(), c.length, 0, 0, COLOUR_BLACK, COLOUR_WHITE, v),
                  c.consumed)
            << c.text;
    }
    // The right edge a caller narrowed is reset after the text.
    v->rightEdge = 50;
    DrawTextAt("x", -1, 0, 0, COLOUR_BLACK, COLOUR_WHITE, v);
    EXPECT_EQ(v->rightEdge, ViewWidth(v));

    // A tail that would start left of the pen leaves the pen where it is.
    const std::string longTail(40, 'w');
    EXPECT_EQ(drawn("abc\x80\x9C\x80\x80" + longTail), drawn("abc" + longTail));
    // Ampersands, angle brackets and tabs are drawn as their characters.
    EXPECT_EQ(drawn("\x1F\x1E\x1D\t"), drawn("&<> "));
    // A narrowed right edge cuts the text with two dots, keeping what fits.
    const std::string alphabet = "abcdefghijklmnop";
    std::vector<uint16_t> cut = drawn(alphabet, 60);
    int kept = -1;
    for (size_t k = 0; k < alphabet.size(); ++k)
        if (cut == drawn(alphabet.substr(0, k) + "..")) kept = int(k);
    ASSERT_GT(kept, 0);
    EXPECT_LE(TextWidth((alphabet.substr(0, size_t(kept)) + "..").c_str()), 60);
    EXPECT_GT(TextWidth((alphabet.substr(0, size_t(kept) + 1) + "..").c_str()), 60);
    EXPECT_NE(drawn("abc"), drawn("abd"));
    // Stray 0x80 bytes whose operands index nothing are skipped.
    EXPECT_EQ(drawn("ab\x80\x80\x80\xFF"
                    "cd"),
              drawn("abcd"));
}

TEST_F(Render, ShortenLeftKeepsTheEnd) {
    for (int width : {40, 70, 120}) {
        char text[64] = "abcdefghijklmnopqrstuvwxyz";
        int w = ShortenLeft(text, width);
        EXPECT_EQ(std::string(text, 3), " ..") << width;
        EXPECT_EQ(w, TextWidth(text));
        EXPECT_LE(w, width);
        std::string rest = text + 3;
        EXPECT_EQ(std::string("abcdefghijklmnopqrstuvwxyz").substr(26 - rest.size()), rest);
        // One character more would not have fitted.
        std::string more = std::string(1, char('z' - rest.size())) + rest;
        EXPECT_GT(TextWidth(more.c_str()) + TextWidth(" .."), width) << width;
    }
}

std::vector<int> drawOrder;

void recordDraw(Pane* pane) {
    drawOrder.push_back(int(pane - panes));
    if (pane == &panes[PANE_PROMPT]) RequestRedraw(PANE_PROMPT);  // as the prompt line does
}

TEST_F(Render, RedrawDrawsMarkedPanesOncePerPass) {
    ASSERT_EQ(createGuiQueue(), 0);
    void (*saved[PANES])(Pane*);
    for (int i = 0; i < PANES; ++i) {
        saved[i] = panes[i].draw;
        panes[i].draw = recordDraw;
        panes[i].redraw = 0;
    }

    RequestRedraw(PANE_MAINLIST);
    RequestRedraw(PANE_IDLE);  // the tags come along
    EvqMsg* record = nullptr;
    ASSERT_EQ(fifoRead(guiFifo, &record, 1), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, 50);
    ASSERT_EQ(record->nwords, 2);
    EXPECT_EQ(record->data[0], 50);
    EXPECT_EQ(record->data[1], 0);
    evqMsgFree(record);

    // The prompt line asks again while it draws: the mark waits for the next
    // pass that something else starts.
    struct {
        int request;  // -1: none
        std::vector<int> order;
    } passes[] = {{-1, {0, 2, 3}}, {PANE_PROMPT, {4}}, {-1, {}}, {PANE_SOFTKEYS, {1, 4}}};
    for (const auto& p : passes) {
        if (p.request >= 0) RequestRedraw(p.request);
        drawOrder.clear();
        RedrawMarked();
        EXPECT_EQ(drawOrder, p.order) << p.request;
    }
    EXPECT_TRUE(panes[PANE_PROMPT].redraw);
    for (int i = 0; i < PANES; ++i) panes[i].draw = saved[i], panes[i].redraw = 0;
    closeGuiQueue();
}

void noDraw(Pane*) {}

// A redraw record in the pipe serves every request made before it is taken;
// under a hold nothing goes until the hold ends, behind what was posted
// meanwhile; a record that went with the pipe is posted afresh.
TEST_F(Render, RedrawRecordsWaitInTurn) {
    using namespace std::chrono_literals;
    ASSERT_EQ(createGuiQueue(), 0);
    void (*saved[PANES])(Pane*);
    for (int i = 0; i < PANES; ++i) saved[i] = panes[i].draw, panes[i].draw = noDraw;

    RequestRedraw(PANE_MAINLIST);
    RequestRedraw(PANE_SOFTKEYS);
    EXPECT_EQ(nextGuiRecord(0ms).first, kRecRedraw);
    EXPECT_EQ(nextGuiRecord(0ms).first, -1);
    RequestRedraw(PANE_PROMPT);
    EXPECT_EQ(nextGuiRecord(0ms).first, kRecRedraw);

    {
        RedrawPostHold hold;
        RequestRedraw(PANE_MAINLIST);
        {
            RedrawPostHold inner;
            RequestRedraw(PANE_SOFTKEYS);
        }
        postToGui(kRecSecondTick, 0);
        EXPECT_EQ(nextGuiRecord(0ms).first, kRecSecondTick);
        EXPECT_EQ(nextGuiRecord(0ms).first, -1);
        postToGui(kRecTenthTick, 0);
    }
    EXPECT_EQ(nextGuiRecord(0ms).first, kRecTenthTick);
    EXPECT_EQ(nextGuiRecord(0ms).first, kRecRedraw);
    { RedrawPostHold idle; }  // nothing asked: nothing posted
    EXPECT_EQ(nextGuiRecord(0ms).first, -1);

    RequestRedraw(PANE_MAINLIST);
    ASSERT_EQ(createGuiQueue(), 0);  // the record goes with the old pipe
    RequestRedraw(PANE_MAINLIST);
    EXPECT_EQ(nextGuiRecord(0ms).first, kRecRedraw);

    RedrawMarked();
    for (int i = 0; i < PANES; ++i) panes[i].draw = saved[i], panes[i].redraw = 0;
    closeGuiQueue();
}

const int kLightBlue = ColourIndex(0, "LIGHTBLUE"), kYellow = ColourIndex(0, "YELLOW"),
          kLavender = ColourIndex(0, "LAVENDER");

// Views in their order, with the soft edges of the side panel and the menu.
TEST_F(Render, ComposeGolden) {
    mainList.firstLineItemLine = NO_LINE_ITEM;
    fillPlane(renderPlanes[PLANE_COMPOSE], Colour565(kLightBlue));
    fillPlane(renderPlanes[PLANE_OVERLAY0], Colour565(COLOUR_WHITE));
    fillPlane(renderPlanes[PLANE_OVERLAY1], Colour565(COLOUR_LIGHTGRAY));
    fillPlane(renderPlanes[PLANE_OVERLAY2], 0x0000);  // the side panel's shadow is dark
    fillPlane(renderPlanes[PLANE_OVERLAY3], Colour565(COLOUR_MENUTEXT));
    FillRect(COLOUR_RED, {0, 0, 176, 220}, View(VIEW_BASE));
    FillRect(kLightBlue, {10, 10, 166, 210}, View(VIEW_BASE));
    openView(VIEW_MAIN, 0, 43, 129, 183);
    openView(VIEW_SIDE, 78, 43, 176, 183);
    FillRect(kYellow, {0, 0, 98, 140}, View(VIEW_SIDE));
    openView(VIEW_TITLE, 0, 23, 176, 43);
    openView(VIEW_MENU, 93, 120, 176, 200);
    FillRect(kLavender, {0, 0, 83, 80}, View(VIEW_MENU));
    Compose();
    EXPECT_SCREEN_GOLDEN("compose");

    Plane& screen = renderPlanes[PLANE_SCREEN];
    // Soft edges: shadow over light blue at the side panel, from 4 to 82 of 256.
    const uint16_t lightBlue = Colour565(kLightBlue);
    EXPECT_EQ(screen.pixels[190][73], lightBlue);           // below the panel: untouched
    EXPECT_EQ(screen.pixels[100][73], 0xF7DE);              // black at 4 of 256 over white
    EXPECT_EQ(screen.pixels[100][77], 0xC618);              // at 57
    EXPECT_EQ(screen.pixels[100][78], Colour565(kYellow));  // the panel itself
    // The main panel is shown while the list has text above its line items...
    EXPECT_EQ(screen.pixels[100][20], Colour565(COLOUR_WHITE));
    // ...and held back when the line items start at the top.
    mainList.firstLineItemLine = 0;
    Compose();
    EXPECT_EQ(screen.pixels[100][20], lightBlue);
    mainList.firstLineItemLine = NO_LINE_ITEM;
}

TEST_F(Render, ComposeShowsTheScreenUnlessFrozen) {
    openFrameBuffer();
    fillPlane(renderPlanes[PLANE_COMPOSE], 0x1234);
    Compose();
    EXPECT_EQ(std::memcmp(frameBuffer, renderPlanes[PLANE_SCREEN].pixels, kPlanePixelBytes), 0);
    frameFrozen = true;
    fillPlane(renderPlanes[PLANE_COMPOSE], 0x4321);
    Compose();
    EXPECT_EQ(frameBuffer[0], 0x1234);
    frameFrozen = false;
}

}  // namespace
