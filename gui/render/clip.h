// Clipping shared by the renderer's sources.
#pragma once

#include <algorithm>

#include "render.h"

namespace render_detail {

// A view's rectangle on its plane, cut to the screen.
struct Bounds {
    int x0, y0, x1, y1;
};

inline Bounds bounds(const struct View* v) {
    return {v->left, v->top, std::min<int>(v->right, kPlaneWidth),
            std::min<int>(v->bottom, kPlaneHeight)};
}

inline uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// (under x (255 - a) + over x a) / 256 on each 5-6-5 field.
inline uint16_t blend565(uint16_t under, uint16_t over, int a) {
    auto mix = [&](int mask) {
        return ((under & mask) * (255 - a) + (over & mask) * a) / 256 & mask;
    };
    return uint16_t(mix(0xF800) | mix(0x07E0) | mix(0x001F));
}

// The part of a width x height picture at view position (x, y) that lies
// inside the view: source columns [sx0, sx1) and rows [sy0, sy1), source
// pixel (sx, sy) going to plane pixel (px + sx, py + sy).
struct Clipped {
    int px, py, sx0, sx1, sy0, sy1;
};

inline Clipped clip(const struct View* v, int x, int y, int width, int height) {
    const Bounds b = bounds(v);
    const int px = v->left + x, py = v->top + y;
    return {px,
            py,
            std::max(0, b.x0 - px),
            std::min(width, b.x1 - px),
            std::max(0, b.y0 - py),
            std::min(height, b.y1 - py)};
}

// Calls put(planeX, planeY, sourceX, sourceY) for every pixel of a
// width x height picture at view position (x, y) that lies inside the view.
template <typename Put>
void forClipped(const struct View* v, int x, int y, int width, int height, Put put) {
    const Clipped c = clip(v, x, y, width, height);
    for (int sy = c.sy0; sy < c.sy1; ++sy)
        for (int sx = c.sx0; sx < c.sx1; ++sx) put(c.px + sx, c.py + sy, sx, sy);
}

// The same walk a row at a time: row(to, sy, sx0, sx1), where to[k] is the
// plane pixel of source column sx0 + k on source row sy.
template <typename Row>
void forClippedRows(const struct View* v, int x, int y, int width, int height, Row row) {
    const Clipped c = clip(v, x, y, width, height);
    if (c.sx1 <= c.sx0) return;
    for (int sy = c.sy0; sy < c.sy1; ++sy)
        row(&v->plane->pixels[c.py + sy][c.px + c.sx0], sy, c.sx0, c.sx1);
}

}  // namespace render_detail
