/*
 * Collects redraw requests as one bit per pane in a shared mask.
 */
#include "stubs/stubs.h"

unsigned redrawMarks;

void RequestRedraw(int pane) {
    // Panes outside 0..31 are ignored; the atomic OR lets marks from several threads merge.
    if (pane >= 0 && pane < 32) __atomic_fetch_or(&redrawMarks, 1u << pane, __ATOMIC_RELAXED);
}
