// The widget manager's calls that cards and the renderer use: the live
// objects behind display codes (call timers, icons, sliders, item lines,
// image slices, clocks).
#pragma once

#include <cstdint>

// Width in pixels of the object of a display code (type = operation - 0x80).
int WidgetWidth(int type, int id, int sub);

// The call-timer record of a call id (an empty id leaves *id unchanged), and
// setting its start time (seconds of the system clock).
void CallTimerId(const char* callId, uint8_t* id);
void CallTimerStart(int id, int32_t start);

// The blinking-text record for a period (ticks of 100 ms) and a text, shared
// with an icon that shows the same; -1 when all records are taken.
int BlinkTextRecord(uint32_t period, const char* text);

// Draws the object of a display code at (x, y) of the view in the colours
// (indices) of the text around it: the object draw of DrawText.
struct View;
void WidgetDraw(struct View* view, int foreground, int background, int x, int y, int type, int id,
                int sub);

// The widget manager's record callback (registered by the browser at
// start-up): sees every record the dispatcher hands to the panes; non-zero
// ends its handling.
int WidgetRecordCallback(void* user, int code, int32_t value);
// Keeps the 100-ms tick requested while a widget on screen needs it (and
// while a vibration counts down), else releases it.
void WidgetsNeedTick();
