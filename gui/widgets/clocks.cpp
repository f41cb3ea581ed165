// Call timers and clocks, and the date arithmetic of the HTTP client.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cards/cardmodel.h"
#include "images/images.h"
#include "locale/text_helpers.h"
#include "render/measure.h"
#include "types.h"
#include "widgets.h"

// The time source of call timers and live clocks, in seconds; assigning another function changes
// every reading here.
int64_t (*widgetTime)() = [] { return int64_t(time(nullptr)); };

namespace {

// A record with an empty callId is free for CallTimerId to take; start is on the widgetTime scale.
struct CallTimer {
    char callId[16];
    int32_t start;
};
std::array<CallTimer, CALL_TIMERS> callTimers{};

constexpr const char* kTimerPicture = "timerbkgnd.png";
// Index 0 holds "Err" so months 1 to 12 index directly; MonthIndex maps it to -1.
constexpr const char* kMonthNames[13] = {"Err", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Days before each month's first day in a common year, indexed by tm_mon.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Larger ids (from a card) fall back to the first record.
CallTimer& timerOf(int id) {
    return callTimers[id >= 0 && id < CALL_TIMERS ? id : 0];
}

// The background picture goes first so the text, 2 pixels above the widget's y, lands on it.
void callTimerDraw(Widget* w) {
    struct View* view = WidgetView(w);
    DrawPicture(kTimerPicture, w->x, w->y, view);
    PenKeeper pen(view);
    FontSlotKeeper slot(0);
    const std::string text = CallTimerText(w->id);
    DrawTextAt(text.c_str(), int(text.size()), w->x, w->y - 2, w->foreground, w->background, view);
}

bool callTimerTick(Widget* w, int code) {
    if (code != kSecondTick) return false;
    callTimerDraw(w);
    return true;
}

void callTimerDestroy(Widget* w) {
    // Zeroing empties callId, which frees the slot for CallTimerId.
    timerOf(w->id) = CallTimer{};
}

int callTimerWidth(int, int) {
    const Bitmap* b = BMP_GetImageMapByURL(kTimerPicture);
    return b != nullptr ? b->width : 0;
}

// ---- clocks ----

struct ClockText {
    char last[64];
};

// The record's time moved into the local zone, broken down; false for a
// record that shows nothing.
bool clockTime(const ClockRecord* record, struct tm* out) {
    if (record == nullptr || (!record->live && record->fixedTime == CLOCK_HIDDEN)) return false;
    const time_t t = record->live ? time_t(widgetTime()) : time_t(record->fixedTime);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return false;
    // localtime_r serves only for the zone offset: the shifted time broken down as UTC gives local
    // wall-clock fields, so an offset of 3600 turns 12:00 UTC into 13:00.
    const time_t moved = t + local.tm_gmtoff;
    return gmtime_r(&moved, out) != nullptr;
}

bool clockText(int id, std::string* text) {
    // The id is narrowed to a byte for the lookup; text is left untouched when nothing shows.
    const ClockRecord* record = ClockFind(uint8_t(id));
    struct tm t {};
    if (!clockTime(record, &t)) return false;
    *text = ClockFormat(record->format, t);
    return true;
}

void clockCreate(Widget* w) {
    // Zeroed, so the first shown text counts as changed but not as known.
    w->typeData = std::calloc(1, sizeof(ClockText));
}

// Draws the clock; true when its text changed.
bool clockShow(Widget* w) {
    auto* data = static_cast<ClockText*>(w->typeData);
    std::string text;
    if (data == nullptr || !clockText(w->id, &text)) return false;
    const bool changed = text != data->last;
    if (changed) {
        // A text of a known width that changes may change the width: the
        // panes that hold clocks are laid out again.
        const bool known = data->last[0] != '\0';
        copyBounded(data->last, text.c_str(), sizeof data->last);
        if (known) {
            RequestRedraw(PANE_IDLE);
            if (ViewOpen(View(VIEW_MAIN))) RequestRedraw(PANE_MAINLIST);
        }
    }
    struct View* view = WidgetView(w);
    PenKeeper pen(view);
    FontSlotKeeper slot(2);
    // The stored text is drawn on every call, changed or not, in the font slot clockWidth measures
    // with.
    DrawTextAt(data->last, int(std::strlen(data->last)), w->x, w->y, w->foreground, w->background,
               view);
    return changed;
}

void clockDraw(Widget* w) {
    clockShow(w);
}

bool clockTick(Widget* w, int code) {
    // Fixed times never change their text, so only live clocks redraw; true only when the text
    // changed.
    if (code != kSecondTick) return false;
    const ClockRecord* record = ClockFind(w->id);
    if (record == nullptr || !record->live) return false;
    return clockShow(w);
}

void clockDestroy(Widget* w) {
    std::free(w->typeData);
    w->typeData = nullptr;
}

// Measured in the font slot clockShow draws with; 0 for a clock that shows nothing.
int clockWidth(int id, int) {
    std::string text;
    if (!clockText(id, &text)) return 0;
    FontSlotKeeper slot(2);
    return TextWidth(text.c_str());
}

// Zero-padded to two digits: 7 gives "07", while 123 keeps three.
void append2(std::string* out, int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", value);
    *out += digits;
}

}  // namespace

const WidgetOps kCallTimerOps = {nullptr,       nullptr,          callTimerDraw,
                                 callTimerTick, callTimerDestroy, callTimerWidth};
const WidgetOps kClockOps = {clockCreate, nullptr, clockDraw, clockTick, clockDestroy, clockWidth};

// Under an hour the text is minutes:seconds, from an hour on hours:minutes: 125 s gives " 02:05",
// 3725 s gives " 01:02".
std::string CallTimerText(int id) {
    CallTimer& timer = timerOf(id);
    const int64_t now = widgetTime();
    // A start in the future means the clock was set back.
    if (timer.start > now) timer.start = int32_t(std::min<int64_t>(now, INT32_MAX));
    const int64_t elapsed = now - timer.start;
    const int64_t a = elapsed >= 3600 ? elapsed / 3600 : elapsed / 60;
    const int64_t b = elapsed >= 3600 ? elapsed / 60 % 60 : elapsed % 60;
    char text[48];
    std::snprintf(text, sizeof text, " %02lld:%02lld", static_cast<long long>(a),
                  static_cast<long long>(b));
    return text;
}

void CallTimersReset() {
    callTimers = {};
}

// callId is cut to the 15 characters a record holds so long ids match their stored form; a new id
// takes the highest free slot, and with none free *id is left unchanged.
void CallTimerId(const char* callId, uint8_t* id) {
    if (callId == nullptr || callId[0] == '\0' || id == nullptr) return;
    char cut[sizeof CallTimer::callId];
    copyBounded(cut, callId, sizeof cut);
    for (int i = 0; i < CALL_TIMERS; ++i)
        if (std::strcmp(callTimers[i].callId, cut) == 0) {
            *id = uint8_t(i);
            return;
        }
    for (int i = CALL_TIMERS - 1; i >= 0; --i)
        if (callTimers[i].callId[0] == '\0') {
            std::memcpy(callTimers[i].callId, cut, sizeof cut);
            callTimers[i].start = 0;
            *id = uint8_t(i);
            return;
        }
}

// Out-of-range ids are ignored here rather than falling back to record 0.
void CallTimerStart(int id, int32_t start) {
    if (id >= 0 && id < CALL_TIMERS) callTimers[id].start = start;
}

// A backslash copies the next character literally; characters with no meaning are copied as they
// are. At 13:05, "h:i a" gives "01:05 p" and H\hi gives "13h05".
std::string ClockFormat(const char* format, const struct tm& t) {
    std::string out;
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    for (const char* p = format; *p != '\0'; ++p) {
        switch (*p) {
            case 'H':
                append2(&out, t.tm_hour);
                break;
            case 'h':
                append2(&out, hour12);
                break;
            case 'i':
            case 'I':
                append2(&out, t.tm_min);
                break;
            case 's':
                append2(&out, t.tm_sec);
                break;
            case 'm':
                append2(&out, t.tm_mon + 1);
                break;
            case 'd':
            case 'D':
                append2(&out, t.tm_mday);
                break;
            case 'y':
                append2(&out, (t.tm_year + 1900) % 100);
                break;
            case 'Y': {
                char year[16];
                std::snprintf(year, sizeof year, "%04d", t.tm_year + 1900);
                out += year;
                break;
            }
            case 'M': {
                const int month = t.tm_mon + 1;
                out += kMonthNames[month >= 1 && month <= 12 ? month : 0];
                break;
            }
            case 'a':
                out += t.tm_hour < 12 ? 'a' : 'p';
                break;
            case 'A':
                out += t.tm_hour < 12 ? 'A' : 'P';
                break;
            case '\\':
                if (p[1] != '\0') out += *++p;
                break;
            default:
                out += *p;
                break;
        }
    }
    return out;
}

// Seconds since 1970 for a UTC broken-down time, -1 for null, years before 1970 or a bad month.
// (year - 69) / 4 counts the leap days of earlier years, 1 for 1973. tm_year 72, tm_mon 2, tm_mday
// 1 gives 2 × 31536000 + 60 × 86400 = 68256000.
int64_t TimeToSeconds(const struct tm* t) {
    if (t == nullptr || t->tm_year < 70 || t->tm_mon < 0 || t->tm_mon > 11) return -1;
    const int64_t year = t->tm_year;
    const bool leap = (year + 1900) % 4 == 0;
    const int64_t day = t->tm_mday + kDaysBefore[t->tm_mon] + (leap && t->tm_mon > 1 ? 1 : 0) - 1;
    return int64_t(t->tm_hour) * 3600 + int64_t(t->tm_min) * 60 + t->tm_sec + day * 86400 +
           (year - 70) * 31536000 + (year - 69) / 4 * 86400;
}

// Gives tm_mon numbering from the first three letters, any case: "Jan" 0, "Dec" 11, "Err" -1; null
// or unmatched names give 0.
int MonthIndex(const char* name) {
    if (name == nullptr) return 0;
    for (int i = 0; i < 13; ++i)
        if (strncasecmp(name, kMonthNames[i], 3) == 0) return i - 1;
    return 0;
}
