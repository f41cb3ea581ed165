// The widget manager: the live objects behind display codes (call timers,
// icons, sliders, item lines, text inputs, image slices, clocks).  Each pane
// keeps one widget for each such code on screen, keyed by (type, id, sub);
// each type measures, draws, animates on the ticks and is destroyed.  Used by
// the GUI main-loop thread only; the tick request word is the tick thread's.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct View;
struct Pane;
struct Widget;
struct List;
struct Bitmap;

// Widget types: display-code operation - 0x80.
enum WidgetType : uint8_t {
    WIDGET_COLOUR = 0,
    WIDGET_CALLTIMER = 1,
    WIDGET_ICON = 2,
    WIDGET_SLIDER = 3,
    WIDGET_ITEM_MENU = 4,
    WIDGET_ITEM_INPUT = 5,
    WIDGET_ITEM_HYPER = 6,
    WIDGET_IMAGE = 7,
    WIDGET_CLOCK = 8,
    WIDGET_TYPES = 9
};

// Width in pixels of the object of a display code (0 for an operand that
// names nothing and for operations above 0x88).
int WidgetWidth(int type, int id, int sub);

// The object draw of DrawText: the widget of this key on the pane being
// drawn is moved to the end of its drawn list with the new place and
// colours, or created; then drawn.  Outside a pane's drawing the object is
// drawn once and nothing is kept.
void WidgetDraw(struct View* view, int foreground, int background, int x, int y, int type, int id,
                int sub);

// A pane's drawing: Begin carries the pane's widgets over as the previous
// ones; End destroys those that were not drawn again.
void WidgetsBegin(Pane* pane);
void WidgetsEnd(Pane* pane);
// Destroys every widget of the pane (its reset).
void WidgetsDestroy(Pane* pane);
// Destroys the text inputs of every pane: their records point at main-list
// items, and an input code may stand in any pane's text.
void WidgetsDestroyInputs();
// Writes the letter a text input still holds pending (its release-input
// operation): a value about to leave the input must not carry the space that
// stands in for that letter.
void WidgetsReleaseInput();

// Ticks every widget of panes 4 to 0 (37 one-second tick, 38 100-ms tick);
// composes the screen when any of them changed.
void WidgetTick(int code);
// Keeps the 100-ms tick requested while a widget on screen needs it, else
// clears the request (unless a vibration or digit selection still counts
// down).
void WidgetsNeedTick();
// The widget manager's record callback (the browser calls it for every
// record it dispatches, before the panes): ticks, and the keys of the active
// text input.  Non-zero: the record was consumed.
int WidgetRecordCallback(void* user, int code, int32_t value);

// Call timers.
inline constexpr int CALL_TIMERS = 24;
// The record of a call id: the one with the same text, else the free one
// with the highest number (text set, start 0); an empty id leaves *id alone.
void CallTimerId(const char* callId, uint8_t* id);
void CallTimerStart(int id, int32_t start);

// The blinking-text record for a period (ticks of 100 ms) and a text, shared
// with an icon that shows the same; -1 when all records are taken.
int BlinkTextRecord(uint32_t period, const char* text);

// Seconds since 1970 of a broken-down time (tm_year from 1900, tm_mon 0-11),
// -1 before 1970.
int64_t TimeToSeconds(const struct tm* time);
// "Jan" 0 ... "Dec" 11 by the first three letters (any case), "Err" -1,
// anything else 0.
int MonthIndex(const char* name);
// A clock's text: the format's letters filled from the time.
std::string ClockFormat(const char* format, const struct tm& time);

// The text input: whether one is active, its field drawn on the main panel
// (by every pane's draw), and the key-event hook (a request handler).
bool InputActive();
// Stops the active input's pending-character countdown: a deleting softkey
// held down must not see the character committed under it.
void InputStopCountdown();
void InputDrawField();
int InputRequest(List* request);

// Draws a bitmap, or the part of it from (sx, sy) of w x h pixels, at (x, y)
// of the view; RGB565 or RGB565 with alpha.
void DrawBitmap(const Bitmap* bitmap, int x, int y, struct View* view);
void DrawBitmapPart(const Bitmap* bitmap, int sx, int sy, int w, int h, int x, int y,
                    struct View* view);
// The named picture of the image cache at (x, y); its bitmap (or nullptr).
const Bitmap* DrawPicture(const char* name, int x, int y, struct View* view);
