// The main-list pane: highlight and scrolling, digit selection, side panels,
// tall inputs, the key events of the list and its drawing on the main panel.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/calllog.h"
#include "browser/browser.h"
#include "browser/session.h"
#include "cards/cardmodel.h"
#include "handset/signalling.h"
#include "images/images.h"
#include "panes/pane_util.h"
#include "panes/panes.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "ui/callstate.h"
#include "ui/modules.h"
#include "ui/shell.h"
#include "widgets/widgets.h"

// PanePost sends every request through this pointer, which starts as postRequest; assigning
// another function redirects all posts made by the pane.
PanePoster panePoster = postRequest;
// Set by accept just before it posts an item's pick with the request's extra parameters; nothing
// in this pane clears it again.
bool listItemRequest = false;

// Null or empty texts post nothing, so items without an onhilite or onpick handler are silently
// skipped.
void PanePost(AppSession* session, const char* text, const char* name, const char* value,
              List* extra) {
    if (text != nullptr && text[0] != '\0') panePoster(session, text, name, value, extra);
}

namespace {

// MainListPaneKey treats kRedraw as a layout request and kTenthTick as the tick that counts the
// digit wait down.
constexpr int kRedraw = 50, kTenthTick = 38;
constexpr int kDigitWait = 7;  // ticks of 100 ms for a second digit
// A highlighted item takes digit keys when it has either flag, or when its flags are zero.
constexpr uint32_t kTakesDigits = ITEM_BY_DIGIT | ITEM_NO_NUMBER;

// Digit selection in progress.
int digitNumber = 0;
// Ticks left before the pending number is applied; while it is nonzero a further digit extends
// digitNumber instead of starting a new one.
int digitWait = 0;
// One-based like m.highlight, with 0 for none; applyDigits restores it when the typed number names
// no item.
uint8_t digitPrevious = 0;  // the highlight before the first digit

MainList& m = mainList;

Pane& pane3() {
    return panes[PANE_MAINLIST];
}

int page() {
    return linesPerPage;
}

// Lines of the list proper: up to the first-line item.
int listLines() {
    // Lines from the first-line item on belong to the side panel, so the list ends there: with
    // firstLineItemLine 8 and linesUsed 12 the list has 8 lines.
    return m.firstLineItemLine != NO_LINE_ITEM ? std::min<int>(m.firstLineItemLine, m.linesUsed)
                                               : m.linesUsed;
}

Item* highlightedItem() {
    // m.highlight is one-based with 0 meaning nothing is highlighted; highlightIndex is the
    // matching zero-based index.
    if (m.highlight == 0 || m.highlightIndex >= m.count) return nullptr;
    return m.items[m.highlightIndex];
}

int itemAtLine(int line) {
    // Linear scan for the first item whose line range covers the line; -1 for lines that belong to
    // no item.
    for (int i = 0; i < m.count; ++i)
        if (m.items[i] != nullptr && m.items[i]->firstLine <= line && line <= m.items[i]->lastLine)
            return i;
    return -1;
}

// Keeps both fields in step: index 2 gives highlight 3 and highlightIndex 2. Any index outside the
// items, such as -1, clears the highlight.
void setHighlight(int index) {
    if (index < 0 || index >= m.count) {
        m.highlight = 0;
        m.highlightIndex = 0;
        return;
    }
    m.highlight = uint8_t(index + 1);
    m.highlightIndex = uint8_t(index);
}

int maxTop() {
    // Largest top line that still fills a page: 12 list lines with 5 per page give 7; a list
    // shorter than a page gives 0.
    return std::max(listLines() - page(), 0);
}

void scrollIntoView(const Item* item) {
    // The bottom is brought in first and the top second, so for an item taller than a page its
    // first line wins.
    if (item->lastLine >= m.topLine + page()) m.topLine = uint16_t(item->lastLine - page() + 1);
    if (item->firstLine < m.topLine) m.topLine = item->firstLine;
}

AppSession* sessionOf(const Item* item) {
    return item->session != nullptr ? item->session : pane3().owner;
}

void postHilite(const Item* item) {
    // With no item the list's own onhilite is posted, without a name or value.
    if (item != nullptr)
        PanePost(sessionOf(item), DStrText(&item->onhilite), DStrText(&item->name),
                 DStrText(&item->value));
    else
        PanePost(pane3().owner, DStrText(&m.onhilite));
}

void postPick(const Item* item) {
    // Input is released before the pick is posted.
    WidgetsReleaseInput();
    PanePost(sessionOf(item), DStrText(&item->onpick), DStrText(&item->name),
             DStrText(&item->value));
}

bool onPage(int line) {
    return line >= m.topLine && line < m.topLine + page();
}

void moveDown() {
    // In lineMode 2 with a side panel, Down moves the side selection instead, stopping once
    // firstLineItemIndex plus the selection would reach the last item.
    if (m.lineMode == 2 && m.firstLineItemLine != NO_LINE_ITEM) {
        if (m.firstLineItemIndex + m.sideSelection + 1 < m.count) ++m.sideSelection;
        return;
    }
    const Item* current = highlightedItem();
    // An item running below the page is scrolled one line at a time, capped by maxTop, before the
    // highlight moves on.
    if (current != nullptr && current->lastLine >= m.topLine + page()) {
        m.topLine = uint16_t(std::min(m.topLine + 1, maxTop()));
        return;
    }
    int next = current != nullptr ? m.highlightIndex + 1 : 0;
    // With nothing highlighted, the search starts at the first item that begins at or below the
    // top line.
    if (current == nullptr)
        while (next < m.count && m.items[next]->firstLine < m.topLine) ++next;
    // The next item is taken only if it starts inside the list and on the visible page; otherwise
    // the list just scrolls a line.
    if (next < m.count && m.items[next]->firstLine < listLines() &&
        onPage(m.items[next]->firstLine)) {
        setHighlight(next);
        if (m.items[next]->lastLine >= m.topLine + page())
            m.topLine = uint16_t(std::min<int>(m.items[next]->lastLine - page() + 1, maxTop()));
        postHilite(m.items[next]);
        return;
    }
    if (m.topLine < maxTop()) ++m.topLine;
    // If that scroll pushed the highlighted item fully above the page, the highlight is dropped
    // and the list's onhilite posted.
    if (current != nullptr && current->lastLine < m.topLine) {
        setHighlight(-1);
        postHilite(nullptr);
    }
}

void moveUp() {
    // Mirrors moveDown: Up moves the side selection, never below 0.
    if (m.lineMode == 2 && m.firstLineItemLine != NO_LINE_ITEM) {
        if (m.sideSelection > 0) --m.sideSelection;
        return;
    }
    const Item* current = highlightedItem();
    if (current != nullptr && current->firstLine < m.topLine) {
        --m.topLine;
        return;
    }
    int previous = current != nullptr ? m.highlightIndex - 1 : m.count - 1;
    // With nothing highlighted, the search starts from the last item that ends above the bottom of
    // the page.
    if (current == nullptr)
        while (previous >= 0 && m.items[previous]->lastLine >= m.topLine + page()) --previous;
    if (previous >= 0 && onPage(m.items[previous]->lastLine)) {
        setHighlight(previous);
        if (m.items[previous]->firstLine < m.topLine) m.topLine = m.items[previous]->firstLine;
        postHilite(m.items[previous]);
        return;
    }
    if (m.topLine > 0) --m.topLine;
    // The highlight is dropped once the scroll leaves the item entirely below the page.
    if (current != nullptr && current->firstLine >= m.topLine + page()) {
        setHighlight(-1);
        postHilite(nullptr);
    }
}

// A number chosen with the digits: picked at once from a key, or at the end
// of the wait.
void applyDigits(int number, bool afterWait) {
    // A number naming no item restores the highlight saved at the first digit: a saved 3 gives
    // highlight 3 and index 2, a saved 0 clears it.
    if (number < 1 || number > m.count) {
        m.highlight = digitPrevious;
        m.highlightIndex = uint8_t(digitPrevious > 0 ? digitPrevious - 1 : 0);
        return;
    }
    Item* item = m.items[number - 1];
    setHighlight(number - 1);
    scrollIntoView(item);
    // After the wait the item is picked unless it has ITEM_NO_DIGIT_PICK; a number completed by a
    // key is picked only when the item's flags are zero or include a digit flag.
    if (afterWait) {
        if (item->flags & ITEM_NO_DIGIT_PICK) return;
        postHilite(item);
        postPick(item);
        return;
    }
    postHilite(item);
    if (item->flags == 0 || (item->flags & kTakesDigits)) postPick(item);
}

bool digitEvent(int digit) {
    // A leading 0 is swallowed and starts nothing.
    if (digitWait == 0 && digit == 0) return true;
    const Item* current = highlightedItem();
    // A highlighted item with other flags keeps its digits: false hands the key back to
    // MainListEvent, which leaves it unconsumed.
    if (current != nullptr && current->flags != 0 && !(current->flags & kTakesDigits)) return false;
    if (digitWait == 0) digitPrevious = m.highlight;
    const int number = digitWait > 0 ? digitNumber * 10 + digit : digit;
    digitWait = 0;
    // The wait continues only while another digit could still name an item. With 25 items, 2 waits
    // since 20 is at most 25 and highlights item 2; a following 3 makes 23, and as 230 exceeds 25
    // it is applied at once, as a first 3 is (30 exceeds 25).
    if (number * 10 <= m.count) {
        digitNumber = number;
        digitWait = kDigitWait;
        // The tenth tick is turned on here so that MainListPaneKey can count the wait down.
        if (!tickEnabled(kTenthTick)) tickEnable(kTenthTick);
        if (number >= 1) setHighlight(number - 1);
        return true;
    }
    applyDigits(number, false);
    return true;
}

void accept(List* request, AppSession* session) {
    // The value leaves with the letter still being tapped, not its place.
    WidgetsReleaseInput();
    Item* item = highlightedItem();
    // While an input is active, the item's current value is stored under its name in the session
    // parameters before anything is posted.
    if (item != nullptr && InputActive() && DStrLength(&item->name) != 0 && session != nullptr &&
        session->params != nullptr)
        DictSet(session->params, DStrText(&item->name), DStrText(&item->value));
    const char* reason = static_cast<const char*>(DictGet(request, "reason"));
    // An off-hook accept while a call is ringing answers the call instead of picking the item.
    if (reason != nullptr && std::strcmp(reason, "offhook") == 0 &&
        getCurrentCallState() == kCallStateRinging) {
        PanePost(session, "event=KEY_OFFHOOK");
        return;
    }
    if (item == nullptr || DStrLength(&item->onpick) == 0) return;
    listItemRequest = true;
    // The pick carries a copy of the request without its event and href keys; the copy is freed
    // once posted.
    List* extra = DictNew();
    DictCopy(extra, request);
    DictRemove(extra, "event");
    DictRemove(extra, "href");
    PanePost(sessionOf(item), DStrText(&item->onpick), DStrText(&item->name),
             DStrText(&item->value), extra);
    ListFree(extra);
}

// ---- drawing ----

int tallRows(const Item* item) {
    // Rows of a tall input: 13 characters per row in lineMode 0, else 12. A 27-character value in
    // mode 0 gives 26 / 13 + 1 = 3 rows; an empty value gives -1 / 13 + 1 = 1 row, as division
    // truncates toward zero.
    const int perRow = m.lineMode == 0 ? 13 : 12;
    return (int(DStrLength(&item->value)) - 1) / perRow + 1;
}

// Part "top", selected, lineMode 0 gives "input_tall_top_sel_full.png"; lineMode 2 never adds
// "_sel".
std::string tallName(const char* part, bool selected) {
    std::string name = std::string("input_tall_") + part;
    if (selected && m.lineMode != 2) name += "_sel";
    if (m.lineMode == 0) name += "_full";
    return name + ".png";
}

// Draws a picture down a whole line: one pixel high pictures are repeated.
void linePicture(const std::string& name, int y, struct View* view) {
    const Bitmap* b = BMP_GetImageMapByURL(name.c_str());
    if (b == nullptr) return;
    // A picture one pixel high is drawn once per pixel row of a line to fill it.
    if (b->height == 1)
        for (int row = 0; row < lineHeight; ++row) DrawBitmap(b, 0, y + row, view);
    else
        DrawBitmap(b, 0, y, view);
}

std::string selectionName(int line, int index, bool highlighted, bool menuOpen) {
    const Item* item = index >= 0 ? m.items[index] : nullptr;
    // Items of more than one line get an upper, middle or lower picture according to the line.
    const bool one = item == nullptr || item->firstLine == item->lastLine;
    const char* part = one                       ? nullptr
                       : line == item->firstLine ? "upper"
                       : line == item->lastLine  ? "lower"
                                                 : "middle";
    // In lineMode 1, a highlighted middle line of a three-line item with the menu closed gives
    // "call_highlight_long_middle.png"; in lineMode 0 only the highlighted line gets a picture,
    // "list_selection.png" or "list_selection2.png" when the menu is open.
    if (m.lineMode == 0) {
        std::string name = menuOpen ? "list_selection2" : "list_selection";
        return one ? name + ".png" : name + "_" + part + ".png";
    }
    std::string name = "call_";
    name += highlighted ? (menuOpen ? "highlight2_" : "highlight_") : "normal_";
    name += m.lineMode == 1 ? "long_" : "short_";
    return name + (one ? "1line.png" : std::string(part) + ".png");
}

void drawBackground(struct View* view) {
    const char* name = DStrText(&m.background);
    // No background name means a plain white fill over the whole view.
    if (name[0] == '\0') {
        FillRect(COLOUR_WHITE, Rect{0, 0, uint8_t(kPlaneWidth), uint8_t(view->bottom - view->top)},
                 view);
        return;
    }
    // This one file is loaded on each draw, centred across the plane and within the top 140
    // pixels, and freed straight after.
    if (std::strcmp(name, "/var/tmp/imagefile.png") == 0) {
        Bitmap* b = BMP_GetImageMapByURL(name);
        if (b == nullptr) return;
        DrawBitmap(b, (kPlaneWidth - b->width) / 2, (140 - b->height) / 2, view);
        ImageFree(b);
        return;
    }
    DrawPicture(name, 0, 0, view);
}

void drawTitle() {
    struct View* title = View(VIEW_TITLE);
    // An empty title collapses the title view to zero width at the right edge of the plane.
    if (DStrLength(&m.title) == 0) {
        title->left = title->right = kPlaneWidth;
        return;
    }
    title->left = 0;
    title->right = kPlaneWidth;
    title->rightEdge = ViewWidth(title);
    DrawPicture("titlebar.png", 0, 0, title);
    DrawTextAt(DStrText(&m.title), int(DStrLength(&m.title)), 0, 0, colourBackground, colourText,
               title);
}

void closeSide() {
    struct View* side = View(VIEW_SIDE);
    side->left = side->right = kPlaneWidth;
}

void drawSide(struct View* main, bool menuOpen) {
    // The side panel exists only when a first-line item is present and lineMode is 1 or 2.
    if (m.firstLineItemLine == NO_LINE_ITEM || m.lineMode == 0) {
        closeSide();
        return;
    }
    const bool wide = m.lineMode == 2;
    const int width = wide ? 98 : 20;
    struct View* side = View(VIEW_SIDE);
    side->left = uint8_t(kPlaneWidth - width);
    side->right = kPlaneWidth;
    side->rightEdge = ViewWidth(side);
    FillRect(wide ? COLOUR_LIGHTGRAY : COLOUR_DARKGRAY,
             Rect{0, 0, uint8_t(width), uint8_t(side->bottom - side->top)}, side);
    const char* normal = wide ? "non_selected_line_long.png" : "non_selected_line_short.png";
    const char* selected = !wide      ? "selected_line_short.png"
                           : menuOpen ? "selected_line_long2.png"
                                      : "selected_line_long.png";
    // Each page row shows one line from the first-line item on, with the selected picture on the
    // row at sideSelection.
    for (int row = 0; row < page(); ++row) {
        DrawPicture(row == m.sideSelection ? selected : normal, 0, row * lineHeight, side);
        const int line = m.firstLineItemLine + row;
        if (m.lines == nullptr || line >= m.linesUsed) continue;
        const char* text = m.lines[line];
        DrawTextAt(text, int(strnlen(text, DISPLAY_LINE)), 1, row * lineHeight, colourText,
                   colourListBackground, side);
    }
    // Both widths leave the main view ending 20 pixels short of the window: the 98-pixel wide
    // panel overlaps the list by 78.
    main->right = uint8_t(windowWidth - width + (wide ? 78 : 0));
    main->rightEdge = ViewWidth(main);
}

bool lineHasText(int line) {
    return m.lines != nullptr && line < m.linesUsed && m.lines[line][0] != '\0';
}

void drawLines(struct View* view, bool menuOpen) {
    if (m.lines == nullptr) return;
    // Outside lineMode 0 the highlighted item is scrolled into view again before drawing, bottom
    // first so that its top wins.
    if (m.lineMode != 0) {
        if (const Item* item = highlightedItem()) {
            if (item->lastLine >= m.topLine + page())
                m.topLine = uint16_t(item->lastLine - page() + 1);
            m.topLine = std::min(m.topLine, item->firstLine);
        }
    }
    // The tall-input adjustment skips extra lines at the top so that a tall box above the
    // highlight leaves it visible.
    const int top = m.topLine + TallInputAdjustment();
    const int end = std::min(top + page(), listLines());
    const int height = view->bottom - view->top;
    const int width = ViewWidth(view);
    int y = 0;
    // Stops at the page end or once the view is filled, whichever comes first, as tall boxes take
    // more than one line's height.
    for (int line = top; line < end && y < height; ++line) {
        const int index = itemAtLine(line);
        const Item* item = index >= 0 ? m.items[index] : nullptr;
        const bool highlighted = item != nullptr && item == highlightedItem();
        const bool lit = highlighted && !(m.flags & LIST_NO_HIGHLIGHT);
        int rowHeight = lineHeight;

        bool picture = false;
        if (item != nullptr && (item->flags & ITEM_TALL) && line == item->firstLine) {
            // The box replaces the line, its selection picture and separator.
            const int rows = tallRows(item);
            const Bitmap* top = DrawPicture(tallName("top", highlighted).c_str(), 0, y, view);
            const Bitmap* mid = BMP_GetImageMapByURL(tallName("mid", highlighted).c_str());
            const int from = y + (top != nullptr ? top->height : lineHeight / 2);
            for (int row = 0; row < 30 * (rows - 1); ++row) DrawBitmap(mid, 0, from + row, view);
            const Bitmap* bottom =
                DrawPicture(tallName("bot", highlighted).c_str(), 0, from + 30 * (rows - 1), view);
            rowHeight = from - y + 30 * (rows - 1) + (bottom != nullptr ? bottom->height : 0);
            picture = true;
        } else if (!(m.flags & LIST_NO_HIGHLIGHT) && (m.lineMode != 0 || highlighted)) {
            linePicture(selectionName(line, index, highlighted, menuOpen), y, view);
            picture = true;
        }
        if (lineHasText(line))
            DrawTextAt(m.lines[line], int(strnlen(m.lines[line], DISPLAY_LINE)), 2, y,
                       lit ? COLOUR_WHITE : colourText, colourListBackground, view);
        const bool lastOfItem = item == nullptr || line == item->lastLine;
        // A separator goes only under the last line of an item with no picture, and only if this
        // line or one of the next six has text.
        if (!(m.flags & LIST_NO_DELIMIT) && !picture && lastOfItem) {
            bool text = false;
            for (int k = line; k <= line + 6 && !text; ++k) text = lineHasText(k);
            if (text) HLine(COLOUR_LINESEPARATOR, 0, y + rowHeight - 1, width - 1, view);
        }
        y += rowHeight;
    }
}

}  // namespace

int TallInputAdjustment() {
    // Only the first tall item counts, and only when the highlight is on it or below it.
    int tall = -1;
    for (int i = 0; i < m.count && tall < 0; ++i)
        if (m.items[i] != nullptr && (m.items[i]->flags & ITEM_TALL)) tall = i;
    const Item* current = highlightedItem();
    if (tall < 0 || current == nullptr || m.highlightIndex < tall) return 0;
    const int rows = tallRows(m.items[tall]);
    const int t = m.topLine;
    if (m.highlightIndex == tall) {
        const int f = current->firstLine;
        static constexpr int kNeed[4] = {0, 5, 4, 2};
        if (rows > 3 || f < t + kNeed[rows]) return 0;
        return f - t - kNeed[rows];
    }
    const int f2 = current->firstLine, l = current->lastLine;
    switch (rows) {
        case 1:
            return l >= t + 6 ? l - t - 3 : 0;
        case 2:
            return l >= t + 5 ? l - t - 3 : 0;
        case 3:
            return f2 >= t + 2 ? l - t - 2 : 0;
        default:
            return 0;
    }
}

bool MainListDigitPending() {
    return digitWait > 0;
}

void MainListPaneReset(Pane* pane) {
    // The position is saved for MainListPaneDone; a list of fewer than two items saves the first
    // item at the top.
    const bool few = m.count < 2;
    m.savedHighlight = few ? 1 : m.highlight;
    m.savedTopLine = few ? 0 : m.topLine;
    pane->changed = 1;
    m.sideSelection = 0;
    // Widgets point at the items that go now.
    WidgetsDestroy(pane);
    // Any digit wait is cancelled along with the items it referred to.
    MainListClear();
    digitWait = 0;
    closeSide();
}

void MainListPaneDone(Pane* pane) {
    if (!pane->changed) return;
    pane->changed = 0;
    // The first line, title and item count are hashed to recognise the same list again.
    if (m.lines != nullptr && m.count >= 2) {
        const char* first = m.lines[0];
        const char* title = DStrText(&m.title);
        const uint32_t hash =
            (StrHash(first, strnlen(first, DISPLAY_LINE)) ^ StrHash(title, std::strlen(title))) +
            m.count;
        // New content resets the saved position unless the list is a frame; same content or a
        // frame gets the saved highlight back, clamped to the count (0 clears it), and the top
        // line clamped to maxTop.
        if (!(m.flags & LIST_FRAME) && hash != m.contentHash) {
            m.contentHash = hash;
            m.savedHighlight = 0;
            m.savedTopLine = 0;
        } else {
            setHighlight(std::min<int>(m.savedHighlight, m.count) - 1);
            m.topLine = uint16_t(std::min<int>(m.savedTopLine, maxTop()));
        }
    }
    // Without a highlight the first item is taken if it starts on the first page; either way the
    // highlight is announced, as the list's onhilite when none.
    if (m.highlight == 0 && m.count > 0 && m.items[0]->firstLine < page()) setHighlight(0);
    postHilite(highlightedItem());
}

void MainListPaneDraw(Pane* pane) {
    struct View* view = View(VIEW_MAIN);
    FontSlotKeeper slot(0);
    WidgetsBegin(pane);
    const bool menuOpen = softkeyList.selection != 0;
    drawBackground(view);
    drawTitle();
    // The side panel goes before the lines because drawSide narrows the main view they are drawn
    // into.
    drawSide(view, menuOpen);
    drawLines(view, menuOpen);
    InputDrawField();
    WidgetsEnd(pane);
    SoftkeyCentreDraw();
    // The prompt line is drawn after the list in the same pass.
    __atomic_store_n(&panes[PANE_PROMPT].redraw, 1, __ATOMIC_RELAXED);
}

int MainListPaneKey(Pane*, int code, int) {
    struct View* main = View(VIEW_MAIN);
    // On a redraw, a list with lines or a title widens the main view to the window, less 20 pixels
    // when lineMode is not 0.
    if (code == kRedraw) {
        if (m.linesUsed > 0 || DStrLength(&m.title) > 0) {
            const auto right = uint8_t(windowWidth - (m.lineMode != 0 ? 20 : 0));
            if (main->right != right) {
                // A panel that opens starts with the softkey menu closed; one
                // that stays open keeps it (every redraw comes this way).
                softkeyList.selection = 0;
                main->left = 0;
                main->right = right;
                main->rightEdge = ViewWidth(main);
                RequestRedraw(PANE_MAINLIST);
            }
            return 0;
        }
        // An empty list closes an open softkey menu before the main view is considered.
        if (softkeyList.selection != 0) {
            struct View* menu = View(VIEW_MENU);
            menu->top = menu->bottom;
            softkeyList.selection = 0;
            RequestRedraw(PANE_SOFTKEYS);
        }
        const bool wasOpen = ViewOpen(main);
        const bool suspended = settingsSuspended() || callLogSuspended();
        // The empty main view collapses to zero width unless settings or the call log are
        // suspended or a call is shown in a non-basic view; a failed registration collapses it in
        // any case.
        if ((!suspended && (getCurrentCallState() == kCallStateIdle || getBasicView() == 0)) ||
            SIG3_getRegisterOk() == 0)
            main->right = main->left;
        closeSide();
        if (wasOpen && !ViewOpen(main)) RequestRedraw(PANE_MAINLIST);
        return 0;
    }
    // Counts the digit wait down on each tenth tick; when it reaches zero the pending number is
    // applied as after a wait.
    if (code == kTenthTick && digitWait > 0 && --digitWait == 0) {
        applyDigits(digitNumber, true);
        RequestRedraw(PANE_MAINLIST);
    }
    return 0;
}

// Returns 1 when the event was consumed and 0 to leave it for others; every handled event requests
// a redraw of the list.
int MainListEvent(List* request) {
    AppSession* session = pane3().owner;
    const char* event =
        request != nullptr ? static_cast<const char*>(DictGet(request, "event")) : nullptr;
    if (session == nullptr || event == nullptr) return 0;
    const std::string e = event;
    int consumed = 1;
    if (e == "KEY_DOWN") {
        moveDown();
    } else if (e == "KEY_UP") {
        moveUp();
    } else if (e == "KEY_LEFT" || e == "KEY_RIGHT") {
        // Left and Right switch between lineMode 1 and 2, and only when there is a side panel.
        if (m.firstLineItemLine == NO_LINE_ITEM) return 0;
        if (e == "KEY_LEFT" && m.lineMode == 2)
            m.lineMode = 1;
        else if (e == "KEY_RIGHT" && m.lineMode == 1)
            m.lineMode = 2;
    } else if (e == "KEY_ACCEPT") {
        accept(request, session);
    } else if (e.starts_with("MENU_POS_")) {
        if (m.count == 0) return 1;
        // The number after the nine characters of "MENU_POS_" is clamped to the items:
        // "MENU_POS_40" with 12 items highlights item 12.
        const int n = std::clamp(std::atoi(event + 9), 1, int(m.count));
        setHighlight(n - 1);
        scrollIntoView(m.items[n - 1]);
        postHilite(m.items[n - 1]);
    } else if (e == "KEY_EXECUTE") {
        // The accept is posted to the item's session, yet the event is left unconsumed so that
        // others still see it.
        if (const Item* item = highlightedItem()) PanePost(sessionOf(item), "event=KEY_ACCEPT");
        consumed = 0;
    } else if (e.size() == 5 && e.starts_with("KEY_") && e[4] >= '0' && e[4] <= '9') {
        // An empty list selects nothing: the digit is the application's.
        if (m.count == 0 || !digitEvent(e[4] - '0')) return 0;
    } else {
        return 0;
    }
    RequestRedraw(PANE_MAINLIST);
    return consumed;
}
