// The menu-position stack: the highlighted item of each menu the user left,
// given back when the user returns.  The settings and call-log applications
// share it.
#include "apps/settings/settings_app.h"
#include "browser/browser.h"
#include "cards/cardmodel.h"

namespace menustack {

namespace {

uint8_t positions[kDepth];
int top = 0;  // the number of positions held

// The 1-based number of the highlighted item of the menu on screen, 0
// when no menu is shown.
int shownPosition() {
    if (mainList.count == 0 || mainList.highlightIndex >= mainList.count) return 0;
    return mainList.highlightIndex + 1;
}

}  // namespace

void push() {
    if (top >= kDepth) return;
    const int position = shownPosition();
    if (position != 0) positions[top++] = uint8_t(position);
}

void pop() {
    if (top == 0) return;
    const int position = positions[--top];
    if (position >= 1 && mainList.count > 0)
        postRequest(currentSession, ("event=MENU_POS_" + std::to_string(position)).c_str());
}

void drop() {
    if (top > 0) --top;
}

void reset() {
    top = 0;
}

int depth() {
    return top;
}

}  // namespace menustack
