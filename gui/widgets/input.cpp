// The text input of input items: multi-tap over the key maps, cursor and
// editing events, and the field drawn on the main panel.  One input is active
// at a time: the one created last, or the highlighted one when drawn.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser.h"
#include "browser/session.h"
#include "cards/cardmodel.h"
#include "handset/phrases.h"
#include "images/images.h"
#include "locale/codepage.h"
#include "locale/keymaps.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "render/tables.h"
#include "types.h"
#include "widgets.h"

namespace {

// The pendingKey value when no multi-tap character is waiting.
constexpr uint8_t kNoKey = 0xFF;
constexpr int kKeyStar = 10, kKeyPound = 11, kKeyUp = 18, kKeyDown = 19;
constexpr int kCursorMax = 319;
constexpr int kMaxLengthDefault = 253;
// Tenth ticks, one second, before a pending character is committed.
constexpr int kPendingTicks = 10;
// The cursor toggles every fifth tenth tick, every half second.
constexpr int kBlinkTicks = 5;
constexpr int kPhraseMaxLength = 5840, kPhraseInvalid = 414;
constexpr int kTextRoom = 19;

// tapIndex picks among the pending key's characters; countdown counts tenth ticks to commit;
// cursor is a byte index into the value; cursorRect is where the cursor was last drawn, inverted
// to blink.
struct InputRecord {
    uint8_t tapIndex;
    uint8_t pendingKey;
    uint8_t countdown;
    uint8_t mode;  // KeyMapKind
    uint16_t cursor;
    Item* item;
    int16_t blink;
    Rect cursorRect;
    bool cursorShown;
    bool placed;  // the field's place is known
    // Where the widget was last drawn, kept by inputDraw for InputDrawField.
    int x, y;
};

// The record that receives keys and events; owned by its widget's typeData, cleared by
// inputDestroy.
InputRecord* active = nullptr;

// The active input is the target of the browser's key-event hook, whichever
// way it became active (a destroyed active input took the hook with it).
void activate(InputRecord* in) {
    active = in;
    registerHandler(InputRequest);
}

Item* itemOf(int id) {
    return id < mainList.count ? mainList.items[id] : nullptr;
}

bool highlighted(const Item* item) {
    // True only while a highlight is on, its index is in range and it points at this very item.
    return mainList.highlight != 0 && mainList.highlightIndex < mainList.count &&
           mainList.items[mainList.highlightIndex] == item;
}

// Tested in order, first match winning: flags 0x81 have bit 0x01 without 0x02, so they get
// KEYMAP_UPPER, not KEYMAP_LOWER.
uint8_t mapFor(uint32_t flags) {
    if ((flags & 0x03) == 0x03) return KEYMAP_ALPHA;
    if (flags & 0x01) return KEYMAP_UPPER;
    if (flags & 0x80) return KEYMAP_LOWER;
    if (flags & ITEM_KEEP_PENDING) return KEYMAP_PHONE;
    if (flags & 0x100) return KEYMAP_EQUATION;
    return KEYMAP_DIGITS;
}

const char* keyChars(const InputRecord* in, int key) {
    return keyMaps[in->mode][key];
}

std::string valueOf(const Item* item) {
    return DStrText(&item->value);
}

void setValue(Item* item, const std::string& value) {
    DStrSet(&item->value, value.c_str());
}

// The session variable named by the item's name follows its value.
void updateVariable(const Item* item) {
    // The item's own session, else the current one; nothing happens without parameters or a name.
    AppSession* session = item->session != nullptr ? item->session : currentSession;
    const char* name = DStrText(&item->name);
    if (session == nullptr || session->params == nullptr || name[0] == '\0') return;
    DictSet(session->params, name, DStrText(&item->value));
}

void changed(InputRecord* in) {
    updateVariable(in->item);
    // Restarting the blink count delays the next cursor toggle after each edit.
    in->blink = 0;
    RequestRedraw(PANE_MAINLIST);
}

// The pending key's current choice replaces the placeholder InputKey put at the cursor, and the
// cursor moves past it, bounded by the length and kCursorMax. With "abc" on the key and tapIndex
// 4, 4 % 3 picks 'b'.
void commit(InputRecord* in) {
    if (in->pendingKey == kNoKey) return;
    std::string value = valueOf(in->item);
    const char* chars = keyChars(in, in->pendingKey);
    const size_t n = std::strlen(chars);
    if (in->cursor < value.size() && n != 0) value[in->cursor] = chars[in->tapIndex % n];
    setValue(in->item, value);
    in->cursor = uint16_t(std::min<size_t>({size_t(in->cursor) + 1, value.size(), kCursorMax}));
    in->pendingKey = kNoKey;
    changed(in);
}

void showPhrase(int id) {
    char text[PHRASE_TRANSLATION_LEN];
    promptPost(1, 0, 0xFFFF0000u, 0, 3, GUI_lookupPhraseByIndex(id, text));
}

void insertAt(InputRecord* in, char c) {
    std::string value = valueOf(in->item);
    // At the cursor, or at the end when the cursor lies past it.
    value.insert(std::min<size_t>(in->cursor, value.size()), 1, c);
    setValue(in->item, value);
}

void inputCreate(Widget* w) {
    Item* item = itemOf(w->id);
    // Only the item's first line (sub 0) gets a record; its other lines draw as plain item lines.
    if (w->sub != 0 || item == nullptr) return;
    auto* in = static_cast<InputRecord*>(std::calloc(1, sizeof(InputRecord)));
    if (in == nullptr) return;
    in->item = item;
    in->pendingKey = kNoKey;
    in->mode = mapFor(item->flags);
    const size_t length = DStrLength(&item->value);
    // ITEM_CURSOR_START puts the cursor at 0; otherwise it sits after the value, at most
    // kCursorMax.
    in->cursor =
        uint16_t(item->flags & ITEM_CURSOR_START ? 0 : std::min<size_t>(length, kCursorMax));
    w->typeData = in;
    // The highlighted input keeps the keys.
    if (active == nullptr || highlighted(item) || !highlighted(active->item)) activate(in);
    // Publishes the starting value to the session.
    updateVariable(item);
}

void inputRelease(Widget* w) {
    // Settles a pending character into the value.
    if (auto* in = static_cast<InputRecord*>(w->typeData)) commit(in);
}

void inputDraw(Widget* w) {
    ItemLineDraw(w);
    auto* in = static_cast<InputRecord*>(w->typeData);
    if (in == nullptr) return;
    in->x = w->x;
    in->y = w->y;
    // Only a drawing on the main view counts as placed, since InputDrawField draws there.
    in->placed = WidgetView(w) == View(VIEW_MAIN);
    if (highlighted(in->item) && in != active) activate(in);
}

bool inputTick(Widget* w, int code) {
    auto* in = static_cast<InputRecord*>(w->typeData);
    if (code != kTenthTick || in == nullptr || in != active || (in->item->flags & ITEM_BY_DIGIT))
        return false;
    if (in->pendingKey != kNoKey) {
        // A commit here redraws through changed, yet the tick still returns false.
        if (in->countdown > 0 && --in->countdown == 0) commit(in);
        return false;
    }
    // Blinking needs a placed, highlighted field; true because the tick inverted the cursor.
    if (!in->placed || !highlighted(in->item) || ++in->blink < kBlinkTicks) return false;
    in->blink = 0;
    InvertRect(in->cursorRect, View(VIEW_MAIN));
    in->cursorShown = !in->cursorShown;
    return true;
}

void inputDestroy(Widget* w) {
    auto* in = static_cast<InputRecord*>(w->typeData);
    // Clearing active and the hook keeps keys from reaching a freed record.
    if (in != nullptr && in == active) {
        active = nullptr;
        unregisterHandler(InputRequest);
    }
    std::free(in);
    w->typeData = nullptr;
}

// ---- the field ----

// The characters as shown: UTF-8 of the handset's code page, masked or with
// "." for "*" as the item asks; the pending one is its key's current choice.
std::vector<std::string> shownCharacters(const InputRecord* in) {
    const Item* item = in->item;
    const std::string value = valueOf(item);
    std::vector<std::string> out;
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        // At the cursor a pending key shows its current choice instead of the placeholder.
        if (in->pendingKey != kNoKey && i == in->cursor) {
            const char* chars = keyChars(in, in->pendingKey);
            if (chars[0] != '\0')
                c = static_cast<unsigned char>(chars[in->tapIndex % std::strlen(chars)]);
        }
        if (item->flags & ITEM_MASKED)
            c = '*';
        else if ((item->flags & ITEM_DOT_STAR) && c == '*')
            c = '.';
        char utf8[8];
        ConvertChar2UTF8(localeEncoding, c, utf8);
        out.emplace_back(utf8);
    }
    return out;
}

// The strip of the pending key's characters over the field that spans rows
// [y, bottom) of the view.
void drawStrip(const InputRecord* in, int x, int y, int bottom, struct View* view) {
    const char* chars = keyChars(in, in->pendingKey);
    const size_t n = std::strlen(chars);
    if (n == 0) return;
    // Above the field, or below it when there is no room above.
    const int height = view->bottom - view->top;
    // With the field at y 0 there is no room above, so the strip goes to the field's bottom,
    // raised if needed to fit the view.
    const int top = y >= lineHeight ? y - lineHeight : std::min(bottom, height - lineHeight);
    std::vector<std::string> cells;
    // 4 pixels of margin plus each character's width and 2 pixels after it.
    int total = 4;
    for (size_t i = 0; i < n; ++i) {
        char utf8[8];
        ConvertChar2UTF8(localeEncoding, static_cast<unsigned char>(chars[i]), utf8);
        cells.emplace_back(utf8);
        total += TextWidth(utf8) + 2;
    }
    // Shifted left to fit the plane, yet never past its left edge.
    int left = std::min(x, kPlaneWidth - total);
    left = std::max(left, 0);
    FillRect(COLOUR_WHITE,
             Rect{uint8_t(left), uint8_t(top), uint8_t(std::min(left + total, kPlaneWidth)),
                  uint8_t(top + lineHeight)},
             view);
    int at = left + 2;
    for (size_t i = 0; i < n; ++i) {
        const int cw = TextWidth(cells[i].c_str());
        // The current choice gets a green box with white text.
        const bool current = i == in->tapIndex % n;
        if (current)
            FillRect(
                COLOUR_FORESTGREEN,
                Rect{uint8_t(at - 1), uint8_t(top + 2), uint8_t(std::min(at + cw + 1, kPlaneWidth)),
                     uint8_t(top + lineHeight - 2)},
                view);
        DrawTextAt(cells[i].c_str(), int(cells[i].size()), at, top,
                   current ? COLOUR_WHITE : colourText, COLOUR_WHITE, view);
        at += cw + 2;
    }
}

// Draws a tall input's rows into its box (the rows the main list gave it);
// the bottom of the box.
int drawTall(InputRecord* in, const std::vector<std::string>& shown, int x, int y,
             struct View* view) {
    const size_t perRow = mainList.lineMode == 0 ? 13 : 12;
    // Rows round up, with one row even when empty: 26 characters at 13 a row take 2 rows, 27 take
    // 3.
    const size_t rows = (std::max<size_t>(shown.size(), 1) - 1) / perRow + 1;
    FontSlotKeeper slot(1);
    const int saved = lineHeight;
    // lineHeight is global; it is raised by 10 for these rows and restored before returning.
    lineHeight += 10;
    for (size_t row = 0; row < rows; ++row) {
        int at = x + 4;
        // Rows of the raised line height, the first one clear of the box's
        // top border.
        const int top = y + 5 + int(row) * lineHeight;
        for (size_t i = row * perRow; i < shown.size() && i < (row + 1) * perRow; ++i) {
            const bool pending = in->pendingKey != kNoKey && i == in->cursor;
            DrawTextAt(shown[i].c_str(), int(shown[i].size()), at, top,
                       pending ? COLOUR_MENUTEXT : colourText, COLOUR_WHITE, view);
            if (i == in->cursor)
                in->cursorRect =
                    Rect{uint8_t(at - 1), uint8_t(top + 5), uint8_t(at), uint8_t(top + 27)};
            at += TextWidth(shown[i].c_str());
        }
        // A cursor behind the value stands after the last row's text.
        if (in->cursor >= shown.size() && row + 1 == rows)
            in->cursorRect =
                Rect{uint8_t(at), uint8_t(top + 5), uint8_t(at + 1), uint8_t(top + 27)};
    }
    // InputDrawField passes this bottom on to drawStrip.
    const int bottom = y + 10 + int(rows) * lineHeight;
    lineHeight = saved;
    return bottom;
}

}  // namespace

const WidgetOps kInputOps = {inputCreate, inputRelease, inputDraw,
                             inputTick,   inputDestroy, ItemLineWidth};

bool InputNeedsTick(const Widget* w) {
    const Item* item = itemOf(w->id);
    // Mirrors inputTick: items with ITEM_BY_DIGIT never tick.
    return w->typeData != nullptr && item != nullptr && !(item->flags & ITEM_BY_DIGIT);
}

bool InputActive() {
    return active != nullptr;
}

void InputStopCountdown() {
    // A zero countdown never reaches the commit in inputTick, so the pending character waits for
    // the next key or event.
    if (active != nullptr) active->countdown = 0;
}

// Returns 1 when the key is used, 0 to pass it on. Up and down commit and pass on; only keys 0 to
// kKeyPound edit, and only in the highlighted item, with no softkey selection and not for
// ITEM_NO_NUMBER items.
int InputKey(int key) {
    InputRecord* in = active;
    if (in == nullptr) return 0;
    Item* item = in->item;
    if (key == kKeyUp || key == kKeyDown) {
        commit(in);
        return 0;
    }
    if (key < 0 || key > kKeyPound) return 0;
    if (softkeyList.selection != 0 || !highlighted(item) || (item->flags & ITEM_NO_NUMBER))
        return 0;
    const size_t maxLength = item->maxLength != 0 ? item->maxLength : kMaxLengthDefault;
    // At the length limit only the pending key may keep cycling; any other key shows a phrase and
    // is used up.
    if (DStrLength(&item->value) >= maxLength && key != in->pendingKey) {
        showPhrase(kPhraseMaxLength);
        return 1;
    }
    if (std::strcmp(DStrText(&item->name), "authstr") == 0 &&
        (key == kKeyStar || key == kKeyPound)) {
        showPhrase(kPhraseInvalid);
        return 1;
    }
    const char* chars = keyChars(in, key);
    const size_t n = std::strlen(chars);
    // Repeating the pending key cycles its characters and restarts the countdown.
    if (key == in->pendingKey) {
        in->tapIndex = uint8_t((in->tapIndex + 1) % std::max<size_t>(n, 1));
        in->countdown = kPendingTicks;
        RequestRedraw(PANE_MAINLIST);
        return 1;
    }
    commit(in);
    // A key with no characters is still used.
    if (n == 0) return 1;
    // A single-character key inserts at once, unless ITEM_KEEP_PENDING asks for pending; otherwise
    // a space holds the place until commit. Example with "abc": two presses show 'b', and ten
    // tenth ticks later commit writes it.
    if (n == 1 && !(item->flags & ITEM_KEEP_PENDING)) {
        insertAt(in, chars[0]);
        in->cursor = uint16_t(std::min<size_t>(size_t(in->cursor) + 1, kCursorMax));
    } else {
        insertAt(in, ' ');
        in->pendingKey = uint8_t(key);
        in->tapIndex = 0;
        in->countdown = kPendingTicks;
    }
    changed(in);
    return 1;
}

// Handles the browser's editing events for the active input; an unknown event returns 0 and
// changes nothing. Other events return 1 unless ITEM_PASS_KEYS lets them pass on as well.
int InputRequest(List* request) {
    InputRecord* in = active;
    if (in == nullptr || request == nullptr) return 0;
    const char* event = static_cast<const char*>(DictGet(request, "event"));
    if (event == nullptr) return 0;
    Item* item = in->item;
    std::string value = valueOf(item);
    size_t cursor = std::min<size_t>(in->cursor, value.size());
    const std::string_view e(event);
    if (e == "KEY_DELETE") {
        // Commits first so edits act on the settled value and cursor.
        commit(in);
        value = valueOf(item);
        cursor = std::min<size_t>(in->cursor, value.size());
        if (!value.empty()) {
            // Deletes before the cursor: "abc" with cursor 2 becomes "ac" with cursor 1; at cursor
            // 0 the first character goes.
            const size_t at = cursor > 0 ? cursor - 1 : 0;
            value.erase(at, 1);
            cursor = at;
        }
    } else if (e == "KEY_DEL_CUR") {
        commit(in);
        value = valueOf(item);
        cursor = std::min<size_t>(in->cursor, value.size());
        if (cursor < value.size()) value.erase(cursor, 1);
    } else if (e == "KEY_LEFT") {
        commit(in);
        cursor = std::min<size_t>(in->cursor, value.size());
        if (cursor > 0) --cursor;
        value = valueOf(item);
    } else if (e == "KEY_RIGHT") {
        commit(in);
        value = valueOf(item);
        cursor = std::min<size_t>(in->cursor, value.size());
        if (cursor < value.size() && cursor < kCursorMax) ++cursor;
    } else if (strcasecmp(event, "KEY_ALPHA") == 0) {
        in->mode = KEYMAP_UPPER;
    } else if (strcasecmp(event, "KEY_NUM") == 0) {
        commit(in);
        value = valueOf(item);
        in->mode = KEYMAP_DIGITS;
    } else if (strcasecmp(event, "KEY_ALPHANUM") == 0) {
        in->mode = KEYMAP_ALPHA;
    } else if (e == "KEY_CLEAR") {
        commit(in);
        value = valueOf(item);
        cursor = std::min<size_t>(in->cursor, value.size());
        // Erases from the cursor to the end.
        value.erase(cursor);
    } else {
        return 0;
    }
    setValue(item, value);
    in->cursor = uint16_t(std::min<size_t>(cursor, kCursorMax));
    changed(in);
    return item->flags & ITEM_PASS_KEYS ? 0 : 1;
}

void InputDrawField() {
    InputRecord* in = active;
    struct View* view = View(VIEW_MAIN);
    // Draws only a field placed on the main view while that view is open.
    if (in == nullptr || !in->placed || !ViewOpen(view)) return;
    const Item* item = in->item;
    const int x = in->x + (item->flags & ITEM_NO_NUMBER ? 0 : kTextRoom);
    const int y = in->y;
    const int right = ViewWidth(view) - 2;
    const bool selected = highlighted(item);
    FontSlotKeeper slot(0);
    PenKeeper pen(view);
    const std::vector<std::string> shown = shownCharacters(in);
    // Reset here; set again only when the selected field shows its cursor below.
    in->cursorShown = false;

    int bottom = y + lineHeight;
    if (item->flags & ITEM_TALL) {
        bottom = drawTall(in, shown, in->x, y, view);
    } else {
        if (selected) {
            // The selected background is a left cap, the middle repeated across, and a right cap
            // at the field's right.
            const Bitmap* left = DrawPicture("set_value_selected_left.png", x, y, view);
            const Bitmap* end = BMP_GetImageMapByURL("set_value_selected_right.png");
            const Bitmap* middle = BMP_GetImageMapByURL("set_value_selected_middle.png");
            const int from = x + (left != nullptr ? left->width : 0);
            const int to = right - (end != nullptr ? end->width : 0);
            if (middle != nullptr && middle->width > 0)
                for (int at = from; at < to; at += middle->width) DrawBitmap(middle, at, y, view);
            DrawBitmap(end, to, y, view);
        }
        // Scrolled so that the cursor stays in the field.
        const int textLeft = x + 6, textRight = right - 6;
        const int room = textRight - textLeft;
        std::vector<int> widths;
        for (const std::string& c : shown) widths.push_back(TextWidth(c.c_str()));
        const size_t cursor = std::min<size_t>(in->cursor, shown.size());
        size_t first = 0;
        auto span = [&](size_t from, size_t to) {
            int sum = 0;
            for (size_t i = from; i < to && i < widths.size(); ++i) sum += widths[i];
            return sum;
        };
        while (first < cursor && span(first, cursor + 1) + 1 > room) ++first;
        int at = textLeft;
        size_t i = first;
        for (; i < shown.size() && at + widths[i] <= textRight; ++i) {
            const bool pending = in->pendingKey != kNoKey && i == cursor;
            DrawTextAt(shown[i].c_str(), int(shown[i].size()), at, y,
                       pending ? COLOUR_MENUTEXT : colourText, COLOUR_WHITE, view);
            if (i == cursor)
                in->cursorRect =
                    Rect{uint8_t(at - 1), uint8_t(y + 3), uint8_t(at), uint8_t(y + 17)};
            at += widths[i];
        }
        // A cursor past the last drawn character stands after it.
        if (cursor >= i)
            in->cursorRect = Rect{uint8_t(at), uint8_t(y + 3), uint8_t(at + 1), uint8_t(y + 17)};
        // Triangles mark text hidden on either side.
        if (first > 0) DrawPicture("tri_left.png", textLeft - 6, y + 5, view);
        if (i < shown.size()) DrawPicture("tri_right.png", textRight + 1, y + 5, view);
    }
    if (in->pendingKey != kNoKey) {
        drawStrip(in, in->cursorRect.x0, y, bottom, view);
    } else if (selected) {
        InvertRect(in->cursorRect, view);
        // Marking it shown lets inputTick's next inversion hide it.
        in->cursorShown = true;
    }
}
