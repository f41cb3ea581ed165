// Fills, lines, inversion and saving of rectangles, clipped to their view.
#include <algorithm>
#include <cstring>

#include "clip.h"
#include "render.h"
#include "render/tables.h"

using render_detail::forClipped;
using render_detail::forClippedRows;

void FillRect(int colour, Rect rect, struct View* view) {
    const uint16_t c = Colour565(colour);
    // The first row is filled, the others copied from it.
    const uint16_t* first = nullptr;
    forClippedRows(view, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0,
                   [&](uint16_t* to, int, int sx0, int sx1) {
                       const size_t n = size_t(sx1 - sx0);
                       // Copying is valid because every row shares the same clipped columns sx0 to
                       // sx1; an empty clip never calls the row function.
                       if (first != nullptr) {
                           std::memcpy(to, first, n * sizeof *to);
                           return;
                       }
                       std::fill(to, to + n, c);
                       first = to;
                   });
}

void HLine(int colour, int xFrom, int y, int xTo, struct View* view) {
    const uint16_t c = Colour565(colour);
    const int x0 = std::min(xFrom, xTo), x1 = std::max(xFrom, xTo);
    // The width is x1 - x0 + 1 because both ends are drawn; e.g. from 7 to 3 covers 3 to 7, five
    // pixels.
    forClippedRows(view, x0, y, x1 - x0 + 1, 1, [&](uint16_t* to, int, int sx0, int sx1) {
        std::fill(to, to + (sx1 - sx0), c);
    });
}

void VLine(int colour, int x, int yFrom, int yTo, struct View* view) {
    const uint16_t c = Colour565(colour);
    const int y0 = std::min(yFrom, yTo), y1 = std::max(yFrom, yTo);
    // A single pixel column, set pixel by pixel through the clip.
    forClipped(view, x, y0, 1, y1 - y0 + 1,
               [&](int px, int py, int, int) { view->plane->pixels[py][px] = c; });
}

void InvertRect(Rect rect, struct View* view) {
    forClipped(view, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0,
               [&](int px, int py, int, int) {
                   uint16_t& p = view->plane->pixels[py][px];
                   // Flipping all 16 bits inverts each 5-6-5 field; e.g. white 0xFFFF becomes
                   // 0x0000.
                   p = uint16_t(~p);
               });
}

void SaveRect(Rect rect, const struct View* view, uint16_t* out) {
    const int width = rect.x1 - rect.x0, height = rect.y1 - rect.y0;
    // An empty or reversed rectangle writes nothing to out.
    if (width <= 0 || height <= 0) return;
    // out is filled with zeros first so the pixels the clip skips read 0; it is row-major with a
    // stride of width.
    std::fill(out, out + width * height, 0);
    forClipped(view, rect.x0, rect.y0, width, height, [&](int px, int py, int sx, int sy) {
        out[sy * width + sx] = view->plane->pixels[py][px];
    });
}
