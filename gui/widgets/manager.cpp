// The widget manager: the type table, the panes' widget lists, drawing,
// ticks and the 100-ms tick request.
#include <cstdint>
#include <cstdlib>

#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "panes/panes.h"
#include "types.h"
#include "ui/mainloop.h"
#include "ui/shell.h"
#include "widgets.h"

namespace {

// Record code of a key down; WidgetRecordCallback hands its value to the active text input.
constexpr int kKeyDown = 35;

// Colour changes and hyper item lines take no room and draw nothing.
constexpr WidgetOps kNoOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Indexed by WidgetType, so the order must follow the enum: colour (0) and hyper item line (6) get
// kNoOps, and the item-line operations serve menu items (4).
const WidgetOps* const kTypes[WIDGET_TYPES] = {
    &kNoOps,    &kCallTimerOps, &kIconOps,  &kSliderOps, &kItemLineOps,
    &kInputOps, &kNoOps,        &kImageOps, &kClockOps,
};

// The pane whose draw operation is running.
Pane* drawingPane = nullptr;

// A widget's own text (a blinking text, a clock's text, an item's text) may
// hold display codes; one naming a widget of a type that is being measured,
// drawn or ticked already is not expanded again, or a text holding its own
// code would recurse without end.
class Expanding {
  public:
    // Claims the type's bit in busy only when it was clear; for example, type 8 claims bit 0x100,
    // and a nested guard for type 8 finds it set and claims nothing.
    explicit Expanding(int type) : bit_(1u << type), taken_((busy & bit_) == 0) { busy |= bit_; }
    // Only the guard that set the bit clears it, so an inner refused guard leaves the outer one's
    // claim in place.
    ~Expanding() {
        if (taken_) busy &= ~bit_;
    }
    Expanding(const Expanding&) = delete;
    Expanding& operator=(const Expanding&) = delete;
    bool taken() const { return taken_; }

  private:
    // One word shared by every guard, one bit per type; types must stay below 32.
    static inline uint32_t busy = 0;
    uint32_t bit_;
    bool taken_;
};

// Out-of-range types give nullptr, which every caller treats as "nothing to do".
const WidgetOps* opsOf(int type) {
    return type >= 0 && type < WIDGET_TYPES ? kTypes[type] : nullptr;
}

// Walks to the tail, so widgets keep the order in which they were appended (draw order).
void append(Widget** head, Widget* w) {
    w->next = nullptr;
    if (*head == nullptr) {
        w->prev = nullptr;
        *head = w;
        return;
    }
    Widget* last = *head;
    while (last->next != nullptr) last = last->next;
    last->next = w;
    w->prev = last;
}

// Clears the widget's links so it can be appended to another list at once.
void unlink(Widget** head, Widget* w) {
    if (w->prev != nullptr)
        w->prev->next = w->next;
    else
        *head = w->next;
    if (w->next != nullptr) w->next->prev = w->prev;
    w->next = w->prev = nullptr;
}

// Linear scan; the key is the full (type, id, sub) triple and the first match wins.
Widget* find(Widget* head, int type, int id, int sub) {
    for (Widget* w = head; w != nullptr; w = w->next)
        if (w->type == type && w->id == id && w->sub == sub) return w;
    return nullptr;
}

// The type's own destroy runs before the node is freed, so it may still read the widget.
void destroy(Widget* w) {
    const WidgetOps* ops = opsOf(w->type);
    if (ops != nullptr && ops->destroy != nullptr) ops->destroy(w);
    WidgetNodeFree(w);
}

// Pops from the head until the list is empty.
void destroyAll(Widget** head) {
    while (Widget* w = *head) {
        unlink(head, w);
        destroy(w);
    }
}

bool needsTick(const Widget* w) {
    return (w->type == WIDGET_ICON && IconNeedsTick(w)) ||
           (w->type == WIDGET_ITEM_INPUT && InputNeedsTick(w));
}

}  // namespace

// A width asked for from inside the same type's own text expansion is 0.
int WidgetWidth(int type, int id, int sub) {
    const WidgetOps* ops = opsOf(type);
    if (ops == nullptr || ops->width == nullptr) return 0;
    Expanding expanding(type);
    return expanding.taken() ? ops->width(id, sub) : 0;
}

void WidgetDraw(struct View* view, int foreground, int background, int x, int y, int type, int id,
                int sub) {
    const WidgetOps* ops = opsOf(type);
    if (view == nullptr || ops == nullptr || ops->draw == nullptr) return;
    Expanding expanding(type);
    if (!expanding.taken()) return;
    auto place = [&](Widget* w) {
        w->view = view;
        w->x = uint8_t(x);
        w->y = uint8_t(y);
        w->foreground = foreground;
        w->background = background;
    };
    // Outside a pane's drawing a temporary widget on the stack is created, drawn and released at
    // once.
    if (drawingPane == nullptr) {
        // Nothing to keep it in: a text input cannot live here, and records
        // shared with kept widgets (call timers, blinking texts) stay as they are.
        if (type == WIDGET_ITEM_INPUT) return;
        Widget w{};
        w.type = uint8_t(type), w.id = uint8_t(id), w.sub = uint8_t(sub);
        place(&w);
        if (ops->create != nullptr) ops->create(&w);
        ops->draw(&w);
        // An icon frees only its drawing data via IconRelease; other types free typeData directly.
        if (type == WIDGET_ICON)
            IconRelease(&w);
        else
            std::free(w.typeData);
        return;
    }
    Pane* pane = drawingPane;
    // A widget left over from the last drawing is looked for first; then one already drawn in this
    // pass (the same code appearing twice), which is moved to the end; else a new one is made.
    Widget* w = find(pane->previousWidgets, type, id, sub);
    if (w != nullptr) {
        unlink(&pane->previousWidgets, w);
    } else if ((w = find(pane->widgets, type, id, sub)) != nullptr) {
        unlink(&pane->widgets, w);
    } else {
        w = WidgetNodeNew();
        // If no node can be had, the object is not drawn.
        if (w == nullptr) return;
        w->type = uint8_t(type), w->id = uint8_t(id), w->sub = uint8_t(sub);
        place(w);
        append(&pane->widgets, w);
        if (ops->create != nullptr) ops->create(w);
        ops->draw(w);
        return;
    }
    place(w);
    append(&pane->widgets, w);
    ops->draw(w);
}

// Moves every widget to previousWidgets, keeping their order; WidgetDraw takes back those drawn
// again and WidgetsEnd destroys the rest.
void WidgetsBegin(Pane* pane) {
    if (pane == nullptr) return;
    while (Widget* w = pane->widgets) {
        unlink(&pane->widgets, w);
        append(&pane->previousWidgets, w);
    }
    drawingPane = pane;
}

void WidgetsEnd(Pane* pane) {
    if (pane == nullptr) return;
    destroyAll(&pane->previousWidgets);
    // drawingPane is cleared only when this pane set it.
    if (drawingPane == pane) drawingPane = nullptr;
    WidgetsNeedTick();
}

void WidgetsDestroy(Pane* pane) {
    if (pane == nullptr) return;
    destroyAll(&pane->widgets);
    destroyAll(&pane->previousWidgets);
    WidgetsNeedTick();
}

void WidgetsDestroyInputs() {
    for (Pane& pane : panes)
        for (Widget** list : {&pane.widgets, &pane.previousWidgets})
            for (Widget* w = *list; w != nullptr;) {
                Widget* next = w->next;
                if (w->type == WIDGET_ITEM_INPUT) {
                    unlink(list, w);
                    destroy(w);
                }
                w = next;
            }
    WidgetsNeedTick();
}

void WidgetsReleaseInput() {
    for (int p = PANES - 1; p >= 0; --p)
        for (Widget* w = panes[p].widgets; w != nullptr; w = w->next) {
            const WidgetOps* ops = opsOf(w->type);
            if (ops != nullptr && ops->releaseInput != nullptr) ops->releaseInput(w);
        }
}

// The guard's result is not checked: the tick always runs, and the guard only stops nested
// expansions of the same type inside it.
void WidgetTick(int code) {
    bool changed = false;
    for (int p = PANES - 1; p >= 0; --p)
        for (Widget* w = panes[p].widgets; w != nullptr; w = w->next) {
            const WidgetOps* ops = opsOf(w->type);
            if (ops == nullptr || ops->tick == nullptr) continue;
            Expanding expanding(w->type);
            if (ops->tick(w, code)) changed = true;
        }
    // The screen is composed once, however many widgets changed.
    if (changed) Compose();
}

// Only each pane's current widgets are looked at, not the previous ones.
void WidgetsNeedTick() {
    for (const Pane& pane : panes)
        for (const Widget* w = pane.widgets; w != nullptr; w = w->next)
            if (needsTick(w)) {
                if (!tickEnabled(kTenthTick)) tickEnable(kTenthTick);
                return;
            }
    // The request is kept while a vibration or digit selection still needs it.
    if (vibrateTicks == 0 && !MainListDigitPending()) tickDisable(kTenthTick);
}

int WidgetRecordCallback(void*, int code, int32_t value) {
    // Tick records return 0, so they are never consumed and still reach the panes.
    if (code == kSecondTick || code == kTenthTick) {
        WidgetTick(code);
        return 0;
    }
    if (code == kKeyDown) return InputKey(value);
    return 0;
}
