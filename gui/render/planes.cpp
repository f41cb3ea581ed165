// Planes, views, blits and glyphs.
#include <algorithm>
#include <bit>
#include <cstring>

#include "clip.h"
#include "font/btfntdrv.h"
#include "render.h"

// The six planes that views draw into; Compose copies view planes onto PLANE_SCREEN.
Plane renderPlanes[kPlanes];

using render_detail::blend565;
using render_detail::forClipped;
using render_detail::forClippedRows;
using render_detail::read16;

namespace {

// Reached only through View(n), which gives nullptr for n outside 0 to 7.
struct View views[kViews];

}  // namespace

void RenderInit() {
    // Planes start zeroed, header and pixels alike.
    std::memset(renderPlanes, 0, sizeof renderPlanes);
    for (auto& v : views)
        v = {&renderPlanes[PLANE_COMPOSE], 0, 0, kPlaneWidth, kPlaneHeight, 0, 0, 0};
    views[VIEW_SCREEN].plane = &renderPlanes[PLANE_SCREEN];
    views[VIEW_UPPER].bottom = 200;
    views[VIEW_SOFTKEYS].top = 200;
    // The pop-up views start closed: main, side and title with left equal to right, and the menu
    // with top equal to bottom, so ViewOpen stays false for them until they are given a size.
    views[VIEW_MAIN] = {&renderPlanes[PLANE_OVERLAY0], 0, 43, 0, 183, 0, 0, 0};
    views[VIEW_MENU] = {&renderPlanes[PLANE_OVERLAY1], 93, 200, 176, 200, 0, 0, 0};
    views[VIEW_SIDE] = {&renderPlanes[PLANE_OVERLAY2], 176, 43, 176, 183, 0, 0, 0};
    views[VIEW_TITLE] = {&renderPlanes[PLANE_OVERLAY3], 176, 23, 176, 43, 0, 0, 0};
    for (auto& v : views) v.rightEdge = ViewWidth(&v);
}

struct View* View(int n) {
    return n >= 0 && n < kViews ? &views[n] : nullptr;
}

int ViewWidth(const struct View* view) {
    return view->right - view->left + 1;
}

bool ViewOpen(const struct View* view) {
    // Width and height must both be positive; a view with width but no height, like the start-up
    // menu, counts as closed.
    return view->right > view->left && view->bottom > view->top;
}

uint16_t BlendPixel(uint16_t under, uint16_t over, int a) {
    return blend565(under, over, a);
}

void BlitMono(const uint8_t* bits, int width, int height, int stride, int x, int y,
              struct View* view) {
    forClipped(view, x, y, width, height, [&](int px, int py, int sx, int sy) {
        // Takes bit sx % 8 of byte sx / 8, most significant first; e.g. sx = 10 reads byte 1 with
        // mask 0x20.
        bool ink = bits[sy * stride + sx / 8] & (0x80 >> (sx % 8));
        view->plane->pixels[py][px] = ink ? 0x3010 : 0xFFFF;
    });
}

void BlitRGB565(const uint8_t* pixels, int width, int height, int stride, int x, int y,
                struct View* view) {
    forClippedRows(view, x, y, width, height, [&](uint16_t* to, int sy, int sx0, int sx1) {
        const uint8_t* from = pixels + sy * stride + sx0 * 2;
        // The rows are little-endian pixels, as the plane's are on such a host.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(to, from, size_t(sx1 - sx0) * 2);
        } else {
            for (int k = 0; k < sx1 - sx0; ++k) to[k] = read16(from + 2 * k);
        }
    });
}

void BlitRGBA(const uint8_t* pixels, int width, int height, int stride, int x, int y,
              struct View* view) {
    forClippedRows(view, x, y, width, height, [&](uint16_t* to, int sy, int sx0, int sx1) {
        const uint8_t* p = pixels + sy * stride + sx0 * 3;
        for (int k = 0; k < sx1 - sx0; ++k, p += 3) {
            // Alpha 255 overwrites, 0 leaves the plane pixel, and any other value blends over what
            // is already drawn; e.g. 128 mixes about half of each.
            if (p[2] == 255)
                to[k] = read16(p);
            else if (p[2] != 0)
                to[k] = blend565(to[k], read16(p), p[2]);
        }
    });
}

namespace {

// A text's glyph pixels mostly fall on one colour in one ink: the blends of
// that pair are kept for each coverage value as they are first needed.
struct GlyphBlends {
    // The colour pair the cached blends belong to; a different pair discards them all.
    uint16_t under = 0, over = 0;
    uint64_t made[4] = {};  // a bit for each coverage value
    // Only entries whose made bit is set hold a computed blend.
    uint16_t value[256];
};
thread_local GlyphBlends glyphBlends;

inline uint16_t blendCoverage(uint16_t under, uint16_t over, uint8_t coverage) {
    GlyphBlends& b = glyphBlends;
    if (under != b.under || over != b.over) {
        b.under = under, b.over = over;
        b.made[0] = b.made[1] = b.made[2] = b.made[3] = 0;
    }
    // coverage >> 6 picks one of four 64-bit words and coverage & 63 the bit; e.g. 200 is word 3,
    // bit 8.
    const uint64_t bit = uint64_t(1) << (coverage & 63);
    if (!(b.made[coverage >> 6] & bit)) {
        b.value[coverage] = blend565(under, over, 2 * coverage + 3);
        b.made[coverage >> 6] |= bit;
    }
    return b.value[coverage];
}

}  // namespace

void DrawGlyph(const FontGlyph& glyph, int x, int y, uint16_t colour, struct View* view) {
    // A glyph that would pass the screen's or the view's right edge is left
    // out whole; at the other edges it is cut.
    if (view->left + x + glyph.width > kPlaneWidth || view->left + x > view->right) return;
    forClippedRows(view, x, y, glyph.width, glyph.height,
                   [&](uint16_t* to, int sy, int sx0, int sx1) {
                       const uint8_t* row = glyph.bits + sy * glyph.rowBytes;
                       // Grey rows hold a coverage byte per pixel, and zero coverage leaves the
                       // pixel alone; mono rows hold a bit per pixel, most significant first, and
                       // set bits take the colour unblended.
                       if (glyph.grey) {
                           // to starts at the plane pixel of column sx0 and advances with sx.
                           for (int sx = sx0; sx < sx1; ++sx, ++to)
                               if (row[sx] != 0) *to = blendCoverage(*to, colour, row[sx]);
                       } else {
                           for (int sx = sx0; sx < sx1; ++sx, ++to)
                               if (row[sx / 8] & (0x80 >> (sx % 8))) *to = colour;
                       }
                   });
}
