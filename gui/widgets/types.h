// The widget types' operations, one table row per type (widget_types.cpp,
// manager.cpp); private to the widget manager.
#pragma once

#include <cstdint>
#include <string>

#include "containers/widget.h"
#include "render/render.h"

struct WidgetOps {
    void (*create)(Widget* w);
    void (*releaseInput)(Widget* w);
    void (*draw)(Widget* w);
    bool (*tick)(Widget* w, int code);  // true: the widget changed on screen
    void (*destroy)(Widget* w);
    int (*width)(int id, int sub);
};

extern const WidgetOps kCallTimerOps, kIconOps, kSliderOps, kItemLineOps, kInputOps, kImageOps,
    kClockOps;

// Frees what an icon keeps for drawing, leaving its shared record alone.
void IconRelease(Widget* w);

// Whether a widget keeps the 100-ms tick running.
bool IconNeedsTick(const Widget* w);
bool InputNeedsTick(const Widget* w);
// The line of a menu or input item (input items draw it under their field).
void ItemLineDraw(Widget* w);
int ItemLineWidth(int id, int sub);
// A key down (gui key code) for the active text input; non-zero: consumed.
int InputKey(int key);

inline struct View* WidgetView(const Widget* w) {
    return static_cast<struct View*>(w->view);
}

// Keeps a view's pen and right edge (and the font slot) over a nested text:
// a widget draws in the middle of the DrawText that found its code.
class PenKeeper {
  public:
    explicit PenKeeper(struct View* view)
        : view_(view), x_(view->penX), y_(view->penY), edge_(view->rightEdge) {}
    ~PenKeeper() {
        view_->penX = x_;
        view_->penY = y_;
        view_->rightEdge = edge_;
    }
    PenKeeper(const PenKeeper&) = delete;
    PenKeeper& operator=(const PenKeeper&) = delete;

  private:
    struct View* view_;
    int32_t x_, y_, edge_;
};

// The text a call timer shows now: minutes and seconds since its start, or
// hours and minutes once an hour has passed.
std::string CallTimerText(int id);
// The wall clock of call timers and live clocks (seconds since 1970); tests
// replace it.
extern int64_t (*widgetTime)();

// Frees every call-timer and blinking-text record (start-up and tests).
void WidgetRecordsReset();
void CallTimersReset();

// The one-second and 100-ms tick codes.
inline constexpr int kSecondTick = 37;
inline constexpr int kTenthTick = 38;
