// Until the widget manager lands: objects take no width and draw nothing,
// every call id uses call-timer record 0 and every blinking text record 0.
#include "widgets/widgets.h"

int WidgetWidth(int, int, int) {
    return 0;
}

void CallTimerId(const char* callId, uint8_t* id) {
    if (callId != nullptr && callId[0] != '\0') *id = 0;
}

void CallTimerStart(int, int32_t) {}

int BlinkTextRecord(uint32_t, const char*) {
    return 0;
}

void WidgetDraw(struct View*, int, int, int, int, int, int, int) {}

int WidgetRecordCallback(void*, int, int32_t) {
    return 0;
}
void WidgetsNeedTick() {}
