// Planes, views, blits and glyphs.
#include <algorithm>
#include <cstring>

#include "clip.h"
#include "font/btfntdrv.h"
#include "render.h"

Plane renderPlanes[kPlanes];

using render_detail::forClipped;
using render_detail::read16;

namespace {

struct View views[kViews];

}  // namespace

void RenderInit() {
    std::memset(renderPlanes, 0, sizeof renderPlanes);
    for (auto& v : views)
        v = {&renderPlanes[PLANE_COMPOSE], 0, 0, kPlaneWidth, kPlaneHeight, 0, 0, 0};
    views[VIEW_SCREEN].plane = &renderPlanes[PLANE_SCREEN];
    views[VIEW_UPPER].bottom = 200;
    views[VIEW_SOFTKEYS].top = 200;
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
    return view->right > view->left && view->bottom > view->top;
}

uint16_t BlendPixel(uint16_t under, uint16_t over, int a) {
    auto mix = [&](int mask) {
        return ((under & mask) * (255 - a) + (over & mask) * a) / 256 & mask;
    };
    return uint16_t(mix(0xF800) | mix(0x07E0) | mix(0x001F));
}

void BlitMono(const uint8_t* bits, int width, int height, int stride, int x, int y,
              struct View* view) {
    forClipped(view, x, y, width, height, [&](int px, int py, int sx, int sy) {
        bool ink = bits[sy * stride + sx / 8] & (0x80 >> (sx % 8));
        view->plane->pixels[py][px] = ink ? 0x3010 : 0xFFFF;
    });
}

void BlitRGB565(const uint8_t* pixels, int width, int height, int stride, int x, int y,
                struct View* view) {
    forClipped(view, x, y, width, height, [&](int px, int py, int sx, int sy) {
        view->plane->pixels[py][px] = read16(pixels + sy * stride + sx * 2);
    });
}

void BlitRGBA(const uint8_t* pixels, int width, int height, int stride, int x, int y,
              struct View* view) {
    forClipped(view, x, y, width, height, [&](int px, int py, int sx, int sy) {
        const uint8_t* p = pixels + sy * stride + sx * 3;
        uint16_t& to = view->plane->pixels[py][px];
        if (p[2] == 255)
            to = read16(p);
        else if (p[2] != 0)
            to = BlendPixel(to, read16(p), p[2]);
    });
}

void DrawGlyph(const FontGlyph& glyph, int x, int y, uint16_t colour, struct View* view) {
    // A glyph that would pass the screen's or the view's right edge is left
    // out whole; at the other edges it is cut.
    if (view->left + x + glyph.width > kPlaneWidth || view->left + x > view->right) return;
    forClipped(view, x, y, glyph.width, glyph.height, [&](int px, int py, int sx, int sy) {
        const uint8_t* row = glyph.bits + sy * glyph.rowBytes;
        uint16_t& to = view->plane->pixels[py][px];
        if (glyph.grey) {
            if (row[sx] != 0) to = BlendPixel(to, colour, 2 * row[sx] + 3);
        } else if (row[sx / 8] & (0x80 >> (sx % 8))) {
            to = colour;
        }
    });
}
