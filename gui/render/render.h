// The renderer: off-screen planes of the 176 x 220 RGB565 display, the eight
// views on them, clipped primitives, glyphs blended with their coverage, texts
// with display codes, and the composition of the views into the screen plane
// that the display shows.  Everything here runs on the GUI main-loop thread,
// except RequestRedraw, which only sets flags and posts a record.
//
// Coordinates given to a primitive are relative to its view's left and top.
// A view's rectangle is left <= x < right, top <= y < bottom on its plane; a
// pixel outside it or outside the screen is never drawn.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kPlaneWidth = 176;
inline constexpr int kPlaneHeight = 220;
inline constexpr size_t kPlanePixelBytes = size_t(kPlaneWidth) * kPlaneHeight * 2;  // 77,440

struct Plane {
    uint8_t header[8];
    uint16_t pixels[kPlaneHeight][kPlaneWidth];
};
static_assert(sizeof(Plane) == 77448);
static_assert(offsetof(Plane, pixels) == 8);

enum PlaneId {
    PLANE_SCREEN,
    PLANE_COMPOSE,
    PLANE_OVERLAY0,
    PLANE_OVERLAY1,
    PLANE_OVERLAY2,
    PLANE_OVERLAY3
};
inline constexpr int kPlanes = 6;
extern Plane renderPlanes[kPlanes];

struct View {
    Plane* plane;
    uint8_t left, top, right, bottom;
    int32_t penX, penY;
    int32_t
        rightEdge;  // limit for texts and right-justified tails; reset to the width after each text
};

inline constexpr int kViews = 8;
// View roles: 0 the screen plane itself, 1 everything above the softkey
// line, 2 the main panel, 3 the softkey line, 4 the whole composition plane
// (the base layer), 5 the softkey menu, 6 the side panel, 7 the title panel.
// 2, 5, 6 and 7 are pop-up panels: closed while they have no width (height
// for 5).
enum ViewId {
    VIEW_SCREEN,
    VIEW_UPPER,
    VIEW_MAIN,
    VIEW_SOFTKEYS,
    VIEW_BASE,
    VIEW_MENU,
    VIEW_SIDE,
    VIEW_TITLE
};

// The colour table, the colour settings and the line metrics are in
// tables.h; the display codes and the text measures in measure.h.

// Sets the planes (cleared) and the views to their start-up state.
void RenderInit();

struct View* View(int n);  // nullptr outside 0-7
int ViewWidth(const struct View* view);
bool ViewOpen(const struct View* view);

struct Rect {
    uint8_t x0, y0, x1, y1;  // x1 and y1 exclusive for FillRect, InvertRect and SaveRect
};

// Drawing primitives.  Colours are indices of the named-colour table, except
// where a raw RGB565 value is named.
void FillRect(int colour, Rect rect, struct View* view);
void HLine(int colour, int xFrom, int y, int xTo, struct View* view);  // both ends inclusive
void VLine(int colour, int x, int yFrom, int yTo, struct View* view);
void InvertRect(Rect rect, struct View* view);
// Copies the rectangle's pixels out of the view's plane, row by row, into out
// (room for (x1 - x0) x (y1 - y0) pixels); pixels outside the view read as 0.
void SaveRect(Rect rect, const struct View* view, uint16_t* out);

// Blits: rows of `stride` bytes.  Mono: one bit a pixel, most significant
// first, 1 = ink 0x3010 on white 0xFFFF.  RGB565: two bytes a pixel, low byte
// first.  RGBA: three bytes a pixel, RGB565 (low byte first) and alpha
// (255 opaque, 0 skipped).
void BlitMono(const uint8_t* bits, int width, int height, int stride, int x, int y,
              struct View* view);
void BlitRGB565(const uint8_t* pixels, int width, int height, int stride, int x, int y,
                struct View* view);
void BlitRGBA(const uint8_t* pixels, int width, int height, int stride, int x, int y,
              struct View* view);

struct FontGlyph;
// Draws a rendered glyph with its top-left corner at (x, y) in the RGB565
// colour: grey glyphs blended by coverage, mono glyphs set.  Nothing is drawn
// when x + width passes the screen or x passes the view's right edge.
void DrawGlyph(const FontGlyph& glyph, int x, int y, uint16_t colour, struct View* view);

// Mixes one RGB565 value over another with weight a of 256, channel by
// channel: (under x (255 - a) + over x a) / 256.
uint16_t BlendPixel(uint16_t under, uint16_t over, int a);

// The top of the text line that holds y.
int LineTop(int y, const struct View* view);

// Texts with display codes.  Return the number of bytes consumed.
int DrawText(const char* text, int length, int foreground, int background, struct View* view);
int DrawTextAt(const char* text, int length, int x, int y, int foreground, int background,
               struct View* view);
// Drops characters from the front until the rest fits in width less the
// width of " ..", and puts " .." in front (text needs room for 3 more bytes).
// Returns the new width.
int ShortenLeft(char* text, int width);

// Marks a screen pane for redrawing (the idle window and the tags always
// together) and posts the redraw record to the GUI main loop, unless one is
// in the pipe already: that one draws every mark made before it is taken.
// A pane that asks again while the pass draws it keeps its mark for the next
// pass and posts nothing (a record would find the pass over).
void RequestRedraw(int pane);
// While one lives on a thread, RequestRedraw there only marks; the last to
// end posts the record if a pane asked meanwhile.  A shown object holds its
// redraw so that the requests it posts (its key bindings' card) are handled
// before the one pass that draws it.
class RedrawPostHold {
  public:
    RedrawPostHold();
    ~RedrawPostHold();
    RedrawPostHold(const RedrawPostHold&) = delete;
    RedrawPostHold& operator=(const RedrawPostHold&) = delete;
};
// Draws every marked pane in pane order, then composes.
void RedrawMarked();
// Copies the views into the screen plane in their order and shows it.
void Compose();
