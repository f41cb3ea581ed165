// Element handlers of the card's lists: window, background, item, key
// bindings and update.
#include <cstdlib>
#include <cstring>

#include "browser/session.h"
#include "cardmodel.h"
#include "font/btfntdrv.h"
#include "handler_util.h"
#include "handlers.h"
#include "layout.h"
#include "libhandset.h"
#include "markup/btxml.h"
#include "render/render.h"
#include "render/tables.h"

namespace {

using cards::copyCut;
using cards::decimal;
using cards::layoutRun;
using cards::text;

// The phrase index used for the label of the "More" softkeys.
constexpr int kPhraseMore = 610;
// Item text, together with the pending codes taken in with it, may reach this many characters; a
// run that would pass it is dropped.
constexpr size_t kItemTextMax = CARD_SCRATCH - 1;

bool sameId(const Item* a, const Item* b) {
    return std::strcmp(DStrText(&a->id), DStrText(&b->id)) == 0;
}

void replaceTexts(Item* to, const Item* from) {
    DStrSet(&to->text, DStrText(&from->text));
    DStrSet(&to->onpick, DStrText(&from->onpick));
    DStrSet(&to->onhilite, DStrText(&from->onhilite));
    DStrSet(&to->name, DStrText(&from->name));
    DStrSet(&to->value, DStrText(&from->value));
}

// update: the listed item or tag with the same id takes the new texts.
void updateItem(Item* item) {
    for (int i = 0; i < mainList.count; ++i)
        if (sameId(mainList.items[i], item)) {
            replaceTexts(mainList.items[i], item);
            RequestRedraw(PANE_MAINLIST);
            return;
        }
    for (int i = TAG_SLOTS - 1; i >= 0; --i)
        if (tagSlots[i] != nullptr && sameId(tagSlots[i], item)) {
            replaceTexts(tagSlots[i], item);
            RequestRedraw(PANE_TAGS);
            return;
        }
}

// Each call makes a separate item whose pick action is "MORESK". It returns null when the item
// cannot be made.
Item* moreSoftkey(AppSession* session) {
    Item* more = ItemNew(session);
    if (more == nullptr) return nullptr;
    char label[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(kPhraseMore, label);
    DStrSet(&more->id, "More");
    DStrSet(&more->onpick, "MORESK");
    DStrSet(&more->text, label);
    return more;
}

}  // namespace

// Adding an 11th softkey turns on paging. Entries 0 to 8 stay, two "More" items take indexes 9 and
// 10, the old 10th entry moves to 11, and the new item goes at 12. If either "More" item cannot be
// made, the list stays as it was and false is returned.
bool CardAddSoftkey(Item* item) {
    SoftkeyList& s = softkeyList;
    if (s.count == 10) {
        // Two "More" entries turn the menu's pages (nine entries a page).
        Item* first = moreSoftkey(item->session);
        Item* second = moreSoftkey(item->session);
        if (first == nullptr || second == nullptr) {
            ItemFree(first);
            ItemFree(second);
            return false;
        }
        s.items[11] = s.items[9];
        s.items[9] = first;
        s.items[10] = second;
        s.count = 12;
    }
    if (s.count >= SOFTKEYS) return false;
    // The pane keeps its own state in these bits: a card's flag letters must
    // not show a softkey pressed.
    item->flags &= ~SOFTKEY_RUNTIME;
    s.items[s.count++] = item;
    return true;
}

namespace {

// A tag goes to the slot holding the same id, else to the first empty slot, else to slot 0. The
// item it replaces is freed and the pane owner is cleared.
void addTag(Item* item) {
    int slot = -1;
    for (int i = 0; i < TAG_SLOTS && slot < 0; ++i)
        if (tagSlots[i] != nullptr && sameId(tagSlots[i], item)) slot = i;
    for (int i = 0; i < TAG_SLOTS && slot < 0; ++i)
        if (tagSlots[i] == nullptr) slot = i;
    if (slot < 0) slot = 0;
    ItemFree(tagSlots[slot]);
    tagSlots[slot] = item;
    RequestRedraw(PANE_TAGS);
    panes[PANE_TAGS].owner = nullptr;
}

// Returns whether the item was kept.
bool bindItem(Item* item) {
    int key = KeyIndex(DStrText(&item->id));
    if (key < 0) {
        if (item->flags & ITEM_FIXED) {
            addTag(item);
            return true;
        }
        return CardAddSoftkey(item);
    }
    auto* binding = static_cast<KeyBinding*>(std::calloc(1, sizeof(KeyBinding)));
    if (binding == nullptr) return false;
    DStrSet(&binding->id, DStrText(&item->id));
    DStrSet(&binding->onpick, DStrText(&item->onpick));
    binding->flags = uint16_t(item->flags);
    binding->session = item->session;
    KeyBindingFree(keyBindings[key]);
    keyBindings[key] = binding;
    return false;
}

// The item leaves the record before it is used, so a later start or clearBuild cannot free it
// twice. Hidden items, items in no build mode and items the chosen path does not keep are all
// freed here.
void itemEnd(CardBuild* b) {
    Item* item = b->item;
    b->item = nullptr;
    if (item == nullptr) return;
    bool kept = false;
    if (!b->hide) {
        if (b->buildMode == BUILD_LINES && b->itemType >= ITEM_MENU && b->itemType <= ITEM_HYPER)
            kept = LayoutItem(b, item, b->itemType);
        else if (b->buildMode == BUILD_UPDATE)
            updateItem(item);
        else if (b->buildMode == BUILD_KEYS)
            kept = bindItem(item);
    }
    if (!kept) ItemFree(item);
}

}  // namespace

void ItemHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    if (code == BTXML_START) {
        // Frees an item that an element cut short left in the record.
        ItemFree(b->item);
        b->hide = 0;
        b->itemType = ITEM_NONE;
        b->item = ItemNew(currentSession);
        return;
    }
    if (code == BTXML_END) {
        itemEnd(b);
        return;
    }
    Item* item = b->item;
    if (item == nullptr) return;
    const char* value = text(argument);
    switch (code) {
        case 255:  // type
            // A "line" item is a menu item that also marks the first line item of the window,
            // recorded once per window.
            if (std::strcmp(value, "line") == 0) {
                b->itemType = ITEM_MENU;
                if (b->firstLineItemLine == NO_LINE_ITEM) {
                    b->firstLineItemLine = uint8_t(b->currentLine);
                    b->firstLineItemIndex = mainList.count;
                }
            } else if (std::strcmp(value, "menu") == 0) {
                b->itemType = ITEM_MENU;
            } else if (std::strcmp(value, "input") == 0) {
                b->itemType = ITEM_INPUT;
            } else if (std::strcmp(value, "hyper") == 0) {
                b->itemType = ITEM_HYPER;
            } else if (std::strcmp(value, "key") == 0) {
                b->itemType = ITEM_KEY;
            }
            break;
        case 254:
            DStrSet(&item->name, value);
            break;
        case 253:
            DStrSet(&item->value, value);
            break;
        case 252:
            // ItemFlags sees the type set so far, so a type attribute that comes after flags does
            // not affect them.
            item->flags = ItemFlags(value, b->itemType);
            break;
        case 251:
            DStrSet(&item->onpick, value);
            break;
        case 250:
            DStrSet(&item->onhilite, value);
            break;
        case 246:
            DStrSet(&item->id, value);
            break;
        case 245:  // maxlen
            item->maxLength = uint8_t(decimal(value));
            break;
        case 244:  // hide
            b->hide = decimal(value) != 0;
            break;
        case BTXML_TEXT:
            // Same limit rule as takePending: the run and its pending codes are added only if the
            // total stays within kItemTextMax, and the pending codes are cleared either way.
            if (DStrLength(&item->text) + std::strlen(b->pending) + std::strlen(value) <
                kItemTextMax + 1) {
                DStrAppend(&item->text, b->pending);
                DStrAppend(&item->text, value);
            }
            b->pending[0] = '\0';
            break;
        default:
            break;
    }
}

void WindowHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    const char* value = text(argument);
    switch (code) {
        // A window resets the main list pane and starts a fresh line array with the narrow width.
        // If the array cannot be made, the build mode is BUILD_NONE and the window's items are
        // freed instead of laid out.
        case BTXML_START: {
            DStrFree(&mainList.prompt);
            RequestRedraw(PANE_MAINLIST);
            PaneReset(PANE_MAINLIST);
            b->pane = &panes[PANE_MAINLIST];
            b->pane->owner = currentSession;
            ClockListReset(b->pane);
            if (b->lines != idleWindow.lines) std::free(b->lines);
            b->lines = static_cast<DisplayLine*>(std::calloc(WINDOW_LINES, sizeof(DisplayLine)));
            b->currentLine = 0;
            b->secondLine = 0;
            b->capacity = WINDOW_LINES;
            b->firstLineItemLine = NO_LINE_ITEM;
            b->lineMode = 0;
            DStrFree(&b->backgroundImage);
            b->buildMode = b->lines != nullptr ? BUILD_LINES : BUILD_NONE;
            windowWidth = 129;
            break;
        }
        case 255:  // width
            if (std::strcmp(value, "wide") == 0) windowWidth = 176;
            break;
        case 250:  // linemenu
            // lineMode is 0 by default, 1 for "icon" and 2 for "wide".
            if (std::strcmp(value, "wide") == 0) b->lineMode = 2;
            if (std::strcmp(value, "icon") == 0) b->lineMode = 1;
            break;
        case 252:  // onhilite
            DStrSet(&mainList.onhilite, value);
            break;
        case 246:  // backgnd
            DStrSet(&b->backgroundImage, value);
            break;
        case 245:  // highlight
            if (std::strcmp(value, "no") == 0) {
                mainList.flags |= LIST_NO_HIGHLIGHT;
            } else {
                // A highlight is kept only from 1 to MAINLIST_ITEMS; anything else becomes 0,
                // meaning none.
                int n = decimal(value);
                mainList.highlight = uint8_t(n > 0 && n <= MAINLIST_ITEMS ? n : 0);
                mainList.highlightIndex = uint8_t(mainList.highlight - 1);
            }
            break;
        case 244:  // delimit
            if (std::strcmp(value, "no") == 0) mainList.flags |= LIST_NO_DELIMIT;
            break;
        case BTXML_TEXT:
            layoutRun(b, value, 0, true);
            break;
        case BTXML_END: {
            mainList.firstLineItemLine = b->firstLineItemLine;
            mainList.firstLineItemIndex = b->firstLineItemIndex;
            mainList.lineMode = b->lineMode;
            DStrSet(&mainList.background, DStrText(&b->backgroundImage));
            int used = 0;
            if (b->lines != nullptr) {
                // The current line counts when it holds text, whatever its number.
                used = b->currentLine + (b->lines[b->currentLine][0] != '\0' ? 1 : 0);
                if (b->secondLine > used) used = b->secondLine;
            }
            if (used > 0) {
                // The main list takes over the array; with nothing used it is freed. In both cases
                // the record drops its pointer, so clearBuild does not free it again.
                mainList.lines = b->lines;
                mainList.capacity = b->capacity;
                mainList.linesUsed = uint16_t(used);
            } else {
                std::free(b->lines);
            }
            b->lines = nullptr;
            if (mainList.highlight > mainList.count) mainList.highlight = 0;
            if (mainList.highlight != 0) {
                const Item* item = mainList.items[mainList.highlight - 1];
                mainList.highlightIndex = uint8_t(mainList.highlight - 1);
                if (item->lastLine >= mainList.topLine + linesPerPage)
                    mainList.topLine = uint16_t(item->lastLine - linesPerPage + 1);
                if (item->firstLine < mainList.topLine) mainList.topLine = item->firstLine;
            }
            b->buildMode = BUILD_NONE;
            break;
        }
        default:
            break;
    }
}

// A background lays out into the fixed idle buffer at the wide width of 176. The window width in
// force before is restored at the end, and the background flag makes prompts also go to level 0.
void BackgroundHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    switch (code) {
        case BTXML_START:
            RequestRedraw(PANE_IDLE);
            PaneReset(PANE_IDLE);
            b->pane = &panes[PANE_IDLE];
            b->pane->owner = currentSession;
            ClockListReset(b->pane);
            if (b->lines != idleWindow.lines) std::free(b->lines);
            std::memset(idleWindow.lines, 0, sizeof idleWindow.lines);
            idleWindow.topLine = 0;
            b->lines = idleWindow.lines;
            b->currentLine = 0;
            b->secondLine = 0;
            b->capacity = IDLE_LINES;
            b->buildMode = BUILD_LINES;
            b->background = 1;
            b->savedWindowWidth = windowWidth;
            windowWidth = 176;
            break;
        case BTXML_TEXT:
            layoutRun(b, text(argument), 2, false);
            break;
        case BTXML_END:
            // The idle buffer is only released from the record, not freed, because it is not heap
            // memory.
            b->lines = nullptr;
            b->buildMode = BUILD_NONE;
            b->background = 0;
            windowWidth = b->savedWindowWidth;
            break;
        default:
            break;
    }
}

// Key bindings replace every binding not flagged fixed and reset the softkey pane. While the
// element is open, each item's end goes to bindItem.
void KeybindingsHandler(int16_t code, void*) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    if (code == BTXML_START) {
        b->buildMode = BUILD_KEYS;
        ItemFree(b->item);
        b->item = nullptr;
        PaneReset(PANE_SOFTKEYS);
        panes[PANE_SOFTKEYS].owner = currentSession;
        for (KeyBinding*& binding : keyBindings)
            if (binding != nullptr && !(binding->flags & ITEM_FIXED)) {
                KeyBindingFree(binding);
                binding = nullptr;
            }
    } else if (code == BTXML_END) {
        b->buildMode = BUILD_NONE;
        RequestRedraw(PANE_SOFTKEYS);
    }
}

// Between start and end, each item's end updates the listed item or tag with its id instead of
// adding one.
void UpdateHandler(int16_t code, void*) {
    if (cardBuild == nullptr) return;
    if (code == BTXML_START) cardBuild->buildMode = BUILD_UPDATE;
    if (code == BTXML_END) cardBuild->buildMode = BUILD_NONE;
}
