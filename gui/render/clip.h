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

// Calls put(planeX, planeY, sourceX, sourceY) for every pixel of a
// width x height picture at view position (x, y) that lies inside the view.
template <typename Put>
void forClipped(const struct View* v, int x, int y, int width, int height, Put put) {
    const Bounds b = bounds(v);
    const int px = v->left + x, py = v->top + y;
    const int sx0 = std::max(0, b.x0 - px), sx1 = std::min(width, b.x1 - px);
    const int sy0 = std::max(0, b.y0 - py), sy1 = std::min(height, b.y1 - py);
    for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx) put(px + sx, py + sy, sx, sy);
}

}  // namespace render_detail
