// Composition of the views into the screen plane, and the redraw of marked
// panes.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "cards/cardmodel.h"
#include "render.h"
#include "ui/shell.h"

namespace {

constexpr int kSoftEdgeWidth = 98;  // the side panel's width in wide line mode
constexpr uint32_t kEdgeWeights[6] = {4, 11, 23, 39, 57, 82};  // outermost strip first

// Set by RequestRedraw from any thread; the marks themselves are the panes'
// redraw flags.
std::atomic<bool> redrawPass{false};
// This thread's holds (RedrawPostHold) and whether a pane asked under them,
// and whether a pass is drawing its panes.
thread_local int holds = 0;
thread_local bool askedUnderHold = false;
thread_local bool drawingPass = false;

Plane& screen() {
    return renderPlanes[PLANE_SCREEN];
}

// Copies rows [y0, y1) and columns [x0, x1) of a view's plane to the screen.
void copyArea(const struct View* v, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, kPlaneWidth), y1 = std::min(y1, kPlaneHeight);
    if (x1 <= x0 || v->plane == &screen()) return;
    for (int y = y0; y < y1; ++y)
        std::memcpy(&screen().pixels[y][x0], &v->plane->pixels[y][x0], size_t(x1 - x0) * 2);
}

void copyView(const struct View* v) {
    copyArea(v, v->left, v->top, v->right, v->bottom);
}

// (overlay x w + screen x (256 - w)) / 256, each term divided on its own, on
// the 5-6-5 fields.
inline uint16_t soften(uint32_t overlay, uint32_t under, uint32_t w) {
    auto mix = [&](uint32_t mask) {
        return ((overlay & mask) * w >> 8 & mask) + ((under & mask) * (256 - w) >> 8 & mask);
    };
    return uint16_t(mix(0xF800) | mix(0x07E0) | mix(0x001F));
}

// Softens columns [x0, x1) of rows [y0, y1) with weight w (cut to the screen).
void softArea(const struct View* v, int x0, int y0, int x1, int y1, uint32_t w) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, kPlaneWidth), y1 = std::min(y1, kPlaneHeight);
    for (int y = y0; y < y1; ++y) {
        const uint16_t* from = v->plane->pixels[y];
        uint16_t* to = screen().pixels[y];
        for (int x = x0; x < x1; ++x) to[x] = soften(from[x], to[x], w);
    }
}

// The side panel's shadow: the six columns that end with its first column.
void softEdgeSide(const struct View* v) {
    for (int k = 0; k < 6; ++k)
        softArea(v, v->left - 5 + k, v->top, v->left - 4 + k, v->bottom, kEdgeWeights[k]);
}

// The softkey menu with soft top and left edges.
void composeMenu(const struct View* v) {
    for (int k = 0; k < 4; ++k) {
        softArea(v, v->left + k, v->top + k, v->right, v->top + k + 1, kEdgeWeights[k]);
        softArea(v, v->left + k, v->top + 1 + k, v->left + k + 1, v->bottom, kEdgeWeights[k]);
    }
    for (int k = 4; k < 6; ++k)
        softArea(v, v->left + k, v->top + 4, v->left + k + 1, v->bottom, kEdgeWeights[k]);
    copyArea(v, v->left + 6, v->top + 4, v->right, v->bottom);
}

}  // namespace

void RequestRedraw(int pane) {
    if (pane < 0 || pane >= PANES) return;
    // The idle window and the tags share the upper view: one drawn without
    // the other would wipe it.
    if (pane == PANE_IDLE || pane == PANE_TAGS) {
        __atomic_store_n(&panes[PANE_IDLE].redraw, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&panes[PANE_TAGS].redraw, 1, __ATOMIC_RELAXED);
    } else {
        __atomic_store_n(&panes[pane].redraw, 1, __ATOMIC_RELAXED);
    }
    redrawPass = true;
    if (drawingPass) return;
    if (holds > 0) {
        askedUnderHold = true;
        return;
    }
    postRedrawRecord();
}

RedrawPostHold::RedrawPostHold() {
    ++holds;
}

RedrawPostHold::~RedrawPostHold() {
    if (--holds > 0 || !askedUnderHold) return;
    askedUnderHold = false;
    postRedrawRecord();
}

void RedrawMarked() {
    // A record taken or not, this pass draws every mark made so far.
    redrawRecordTaken();
    if (!redrawPass) return;
    drawingPass = true;
    for (Pane& pane : panes) {
        if (!__atomic_exchange_n(&pane.redraw, 0, __ATOMIC_RELAXED)) continue;
        if (pane.draw != nullptr) pane.draw(&pane);
    }
    drawingPass = false;
    Compose();
    // A pane that asked again while drawing keeps its mark for the next pass.
    redrawPass = false;
}

void Compose() {
    const struct View* base = View(VIEW_BASE);
    const struct View* main = View(VIEW_MAIN);
    // No line items counts as text above them.
    const bool textAbove = mainList.firstLineItemLine != 0;
    const bool holdBack = ViewOpen(main) && textAbove;

    if (holdBack)
        copyArea(base, 0, 0, kPlaneWidth, main->top);
    else
        copyView(base);
    copyView(View(VIEW_TITLE));
    if (textAbove) copyView(main);
    const struct View* side = View(VIEW_SIDE);
    if (side->right - side->left == kSoftEdgeWidth) softEdgeSide(side);
    copyView(side);
    if (holdBack) copyArea(base, 0, main->bottom, kPlaneWidth, kPlaneHeight);
    const struct View* menu = View(VIEW_MENU);
    if (ViewOpen(menu)) composeMenu(menu);
    showBuffer(&screen().pixels[0][0]);
}
