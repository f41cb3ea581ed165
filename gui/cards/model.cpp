// The card model's records and the parts of the pane resets that empty them.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "cardmodel.h"
#include "panes/panes.h"
#include "widgets/widgets.h"

KeyBinding* keyBindings[KEY_BINDINGS];
IdleWindow idleWindow;
SoftkeyList softkeyList;
Item* tagSlots[TAG_SLOTS];
MainList mainList;
CardTimer cardTimer;
List* clockList;
// The width every layout measurement starts from.
uint8_t windowWidth = 129;
CardBuild* cardBuild;

// Each pane pairs its data with reset, done, draw and key handlers; the prompt pane has no data
// pointer.
Pane panes[PANES] = {
    {nullptr, nullptr, 0, 0, nullptr, &idleWindow, IdlePaneReset, IdlePaneDone, IdlePaneDraw,
     IdlePaneKey},
    {nullptr, nullptr, 0, 0, nullptr, &softkeyList, SoftkeyPaneReset, SoftkeyPaneDone,
     SoftkeyPaneDraw, SoftkeyPaneKey},
    {nullptr, nullptr, 0, 0, nullptr, tagSlots, TagPaneReset, TagPaneDone, TagPaneDraw, TagPaneKey},
    {nullptr, nullptr, 0, 0, nullptr, &mainList, MainListPaneReset, MainListPaneDone,
     MainListPaneDraw, MainListPaneKey},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, PromptPaneReset, PromptPaneDone, PromptPaneDraw,
     PromptPaneKey},
};

Item* ItemNew(AppSession* session) {
    // calloc zeroes every field, so each DStr starts unset and DStrText gives "" for it.
    auto* item = static_cast<Item*>(std::calloc(1, sizeof(Item)));
    if (item != nullptr) item->session = session;
    return item;
}

Item* ItemCopy(const Item* item) {
    if (item == nullptr) return nullptr;
    Item* copy = ItemNew(item->session);
    if (copy == nullptr) return nullptr;
    // Each text is copied into a fresh allocation; a source text that was unset becomes a set,
    // empty text in the copy.
    for (auto [to, from] : {std::pair{&copy->id, &item->id},
                            {&copy->text, &item->text},
                            {&copy->name, &item->name},
                            {&copy->value, &item->value},
                            {&copy->onpick, &item->onpick},
                            {&copy->onhilite, &item->onhilite}})
        DStrSet(to, DStrText(from));
    // Fields not copied here keep calloc's zero.
    copy->flags = item->flags;
    copy->firstLine = item->firstLine;
    copy->lastLine = item->lastLine;
    copy->maxLength = item->maxLength;
    return copy;
}

void ItemFree(Item* item) {
    if (item == nullptr) return;
    for (DStr* s :
         {&item->id, &item->text, &item->name, &item->value, &item->onpick, &item->onhilite})
        DStrFree(s);
    std::free(item);
}

uint32_t ItemFlags(const char* letters, uint8_t type) {
    // An empty flag string means fixed and N.
    if (letters[0] == '\0') return ITEM_FIXED | ITEM_N;
    uint32_t flags = 0;
    for (const char* c = letters; *c != '\0'; ++c) {
        // 'D' is tested before case folding, so only the capital counts; 'd' falls through to the
        // default and is ignored.
        if (*c == 'D') {
            flags |= ITEM_D;
            continue;
        }
        if (*c == '-') {
            // The same letter means no digit picking for menus and passing keys on for every other
            // type.
            flags |= type == ITEM_MENU ? ITEM_NO_DIGIT_PICK : ITEM_PASS_KEYS;
            continue;
        }
        // Letters in either case; other characters as they stand (folding
        // every byte would read a line feed as "*" and 0x0E as ".").
        const char letter = *c >= 'A' && *c <= 'Z' ? char(*c | 0x20) : *c;
        switch (letter) {
            case 'a':
            case 's':
                flags |= ITEM_FIXED;
                break;
            case 'n':
                flags |= ITEM_N;
                break;
            case '*':
                flags |= ITEM_MASKED;
                break;
            case 'c':
                flags |= ITEM_CURSOR_START;
                break;
            case '.':
                flags |= ITEM_DOT_STAR;
                break;
            case 't':
                flags |= ITEM_TALL;
                break;
            case 'e':
                flags |= ITEM_BY_DIGIT;
                break;
            case 'h':
                flags |= ITEM_KEEP_PENDING;
                break;
            case 'u':
            case 'x':
                flags |= ITEM_NO_NUMBER;
                break;
            // Unknown letters are ignored.
            default:
                break;
        }
    }
    return flags;
}

void KeyBindingFree(KeyBinding* binding) {
    if (binding == nullptr) return;
    DStrFree(&binding->id);
    DStrFree(&binding->onpick);
    std::free(binding);
}

void PaneReset(int pane) {
    // Out-of-range panes and panes without a reset handler are ignored; the handler gets its own
    // table entry.
    if (pane >= 0 && pane < PANES && panes[pane].reset != nullptr) panes[pane].reset(&panes[pane]);
}

void CardModelClear() {
    // Every pane is reset before the bindings, tags, timer and clocks are freed.
    for (int p = 0; p < PANES; ++p) PaneReset(p);
    for (KeyBinding*& binding : keyBindings) {
        KeyBindingFree(binding);
        binding = nullptr;
    }
    for (Item*& tag : tagSlots) {
        ItemFree(tag);
        tag = nullptr;
    }
    DStrFree(&cardTimer.request);
    // After its request text is freed, the whole timer is value-initialised, so no stale pointer
    // stays in it.
    cardTimer = CardTimer{};
    ListFree(clockList);
    // A null list makes the next ClockListAdd create a new one.
    clockList = nullptr;
}

void MainListClear() {
    // No input record may outlive the items it edits.
    WidgetsDestroyInputs();
    MainList& m = mainList;
    DStrFree(&m.title);
    DStrFree(&m.prompt);
    DStrFree(&m.onhilite);
    DStrFree(&m.background);
    m.flags = 0;
    m.firstLineItemLine = NO_LINE_ITEM;
    m.firstLineItemIndex = 0;
    m.lineMode = 0;
    m.highlight = m.highlightIndex = 0;
    m.topLine = m.linesUsed = m.capacity = 0;
    // The main list may share the idle window's line buffer; only a buffer of its own is freed.
    if (m.lines != idleWindow.lines) std::free(m.lines);
    m.lines = nullptr;
    // Every slot is freed, not just the first count; ItemFree ignores empty slots.
    for (Item*& item : m.items) {
        ItemFree(item);
        item = nullptr;
    }
    m.count = 0;
}

void SoftkeysClear() {
    // As in MainListClear, all slots are freed and nulled regardless of count.
    for (Item*& item : softkeyList.items) {
        ItemFree(item);
        item = nullptr;
    }
    softkeyList.count = 0;
    softkeyList.selection = 0;
}

namespace {

// Non-zero when the ids match, as ListCompare requires; nothing else in the records is compared.
int sameClockId(const void* a, const void* b) {
    return static_cast<const ClockRecord*>(a)->id == static_cast<const ClockRecord*>(b)->id;
}

}  // namespace

ClockRecord* ClockFind(uint8_t id) {
    if (clockList == nullptr) return nullptr;
    // The head is walked as a node; the loop stops on coming back round to it.
    ListNode* head = reinterpret_cast<ListNode*>(clockList);
    for (ListNode* n = head->next; n != head; n = n->next)
        if (static_cast<ClockRecord*>(n->value)->id == id)
            return static_cast<ClockRecord*>(n->value);
    return nullptr;
}

void ClockListReset(Pane* pane) {
    if (clockList == nullptr) return;
    ListNode* head = reinterpret_cast<ListNode*>(clockList);
    for (ListNode* n = head->next; n != head;) {
        // next is read before the removal, so the walk continues from a node still in the ring.
        ListNode* next = n->next;
        if (static_cast<ClockRecord*>(n->value)->pane == pane) ListRemove(clockList, n);
        n = next;
    }
}

void ClockListAdd(ClockRecord* record) {
    // Created on first use with std::free as the value release, so records added should come from
    // malloc.
    if (clockList == nullptr) clockList = ListNew(sameClockId, nullptr, std::free);
    ListNode* head = reinterpret_cast<ListNode*>(clockList);
    // Keeps at most one record per id: one with the same id is removed before appending, so the
    // new record goes to the end.
    for (ListNode* n = head->next; n != head; n = n->next)
        if (static_cast<ClockRecord*>(n->value)->id == record->id) {
            ListRemove(clockList, n);
            break;
        }
    ListAppend(clockList, record);
}
