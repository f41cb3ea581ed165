// The idle-window, tag and prompt-line panes.
#include <cstring>
#include <mutex>
#include <string>

#include "apps/basic.h"
#include "cards/cardmodel.h"
#include "handset/oshelpers.h"
#include "handset/signalling.h"
#include "images/images.h"
#include "panes/pane_util.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "ui/modules.h"
#include "widgets/widgets.h"

namespace {

// Key codes as the panes receive them; kSecondTick is the code on which the idle pane counts the
// card timer down by one second.
constexpr int kKeyUp = 18, kKeyDown = 19, kKeyLeft = 20, kKeyRight = 21, kKeyExecute = 29;
constexpr int kSecondTick = 37;
constexpr int kFlashSleep = 30;  // NU_Sleep ticks a flash stays on screen
// Top row of the prompt line: the background picture, the status icons and the text are all drawn
// at this y.
constexpr int kPromptY = 183;

// The frame count and delay travel together in the icon code's last byte as frames * 8 + delay, so
// the delay only keeps its own bits while it is below 8.
struct StatusIcon {
    uint8_t frames, delay;
    const char* file;
};
// The prompt priority p (2 to 9) picks entry p - 1, and the stream flags pick entries 5, 6 or 7.
constexpr StatusIcon kStatusIcons[9] = {
    {1, 1, "icon_onhook.png"},  {1, 1, "icon_offhook.png"},   {1, 1, "icon_headset.png"},
    {1, 1, "icon_speaker.png"}, {12, 2, "icon_progress.png"}, {6, 2, "StreamingRx.png"},
    {6, 2, "StreamingTx.png"},  {6, 2, "StreamingRxTx.png"},  {1, 1, "icon_sml_warn.png"},
};

// An icon code for an image file shown with the table's frames and delay.
std::string iconCode(const StatusIcon& icon) {
    // An image id of 0 means the file did not load: the empty code then draws nothing, and the
    // prompt text still moves right.
    const int id = ImageLoad(icon.file, 0, 0);
    if (id == 0) return {};
    // Four bytes: the display-code start, the icon marker, the image id (only its low byte
    // survives the char), and the packed frames and delay; for example, the progress icon gives 12
    // * 8 + 2 = 98.
    return std::string{char(DC_START), char(DC_ICON), char(id), char(icon.frames * 8 + icon.delay)};
}

// The registration is read only for the keys it decides: each read attaches
// and detaches the signalling area, and every record passes this pane.
const char* flashPicture(int code) {
    const char* picture;
    switch (code) {
        case kKeyUp:
            picture = "highlight_directory.png";
            break;
        case kKeyLeft:
            picture = "highlight_globe.png";
            break;
        case kKeyRight:
            picture = "highlight_lines.png";
            break;
        case kKeyExecute:
            picture = "highlight_help.png";
            break;
        case kKeyDown:
            // Down returns at once and so skips the registration check: the settings picture
            // flashes even while unregistered.
            return "highlight_settings.png";
        default:
            return nullptr;
    }
    // Up, Left, Right and Execute only get their picture when the registration is confirmed;
    // otherwise the key flashes nothing.
    return SIG3_getRegisterOk() != 0 ? picture : nullptr;
}

}  // namespace

std::atomic<bool> idleFlashing{false};

// Read from the keypad thread, which is why the flag is atomic rather than a plain bool.
bool idleFlashActive() {
    return idleFlashing;
}

bool IdleMenuEnabled() {
    return basicActive() && getBasicView() == 0;
}

// ---- idle window ----

void IdlePaneReset(Pane* pane) {
    // Marking the pane changed makes the fresh card's idle window draw; IdlePaneDone clears the
    // mark again.
    WidgetsDestroy(pane);
    pane->changed = 1;
}

void IdlePaneDone(Pane* pane) {
    pane->changed = 0;
}

void IdlePaneDraw(Pane* pane) {
    struct View* view = View(VIEW_UPPER);
    WidgetsBegin(pane);
    DrawPicture("statusline.png", 0, 0, view);
    DrawPicture("titlebar.png", 0, 23, view);
    DrawPicture("middle.png", 0, 43, view);
    int y = 0;
    // Drawing starts at the window's top line, which takes the title's height; the lines below
    // take the line height, and drawing stops once y reaches the view's height.
    for (int line = idleWindow.topLine; line < IDLE_LINES; ++line) {
        const char* text = idleWindow.lines[line];
        // strnlen bounds the length to one display line, so a line that fills its buffer without a
        // terminator is still cut.
        DrawTextAt(text, int(strnlen(text, DISPLAY_LINE)), 0, y, colourText, colourBackground,
                   view);
        y += line == idleWindow.topLine ? titleHeight : lineHeight;
        if (y >= view->bottom - view->top) break;
    }
    InputDrawField();
    WidgetsEnd(pane);
}

int IdlePaneKey(Pane*, int code, int) {
    // A timer of 0 seconds is off; otherwise it is decremented once per tick, and its request is
    // posted only on the tick that reaches exactly zero. The tick is reported as unconsumed.
    if (code == kSecondTick) {
        if (cardTimer.seconds > 0 && --cardTimer.seconds == 0 && DStrIsSet(&cardTimer.request))
            PanePost(cardTimer.session, DStrText(&cardTimer.request));
        return 0;
    }
    // The open main panel decides first: it costs no shared-memory read.
    if (ViewOpen(View(VIEW_MAIN))) return 0;
    // Even after a flash the key is reported as unconsumed, so the other panes still get it.
    const char* picture = flashPicture(code);
    if (picture == nullptr || !IdleMenuEnabled()) return 0;
    IdleFlash(picture);
    return 0;
}

// Blocks the calling thread for kFlashSleep sleep ticks. Compose puts the picture on screen before
// the sleep, and idleFlashing brackets the wait so that the keypad thread drops keys meanwhile.
void IdleFlash(const char* picture) {
    idleFlashing = true;
    DrawPicture(picture, 0, 43, View(VIEW_UPPER));
    Compose();
    NU_Sleep(kFlashSleep);
    idleFlashing = false;
    // The redraw replaces the picture, which was drawn at y 43 over the middle picture, with the
    // idle window.
    RequestRedraw(PANE_IDLE);
}

// ---- tags ----

void TagPaneReset(Pane*) {}
void TagPaneDone(Pane*) {}

void TagPaneDraw(Pane* pane) {
    struct View* view = View(VIEW_UPPER);
    WidgetsBegin(pane);
    for (int n = 0; n < TAG_SLOTS; ++n) {
        const Item* item = tagSlots[n];
        if (item == nullptr || DStrLength(&item->text) == 0) continue;
        const char* text = DStrText(&item->text);
        // Each tag is right-aligned to end at x 173 on a row 11 pixels below the previous one; for
        // example, slot 2 with a text 40 wide gives x 133, y 23 and a filled box from 133 to 176,
        // rows 23 to 33.
        const int x = 173 - TextWidth(text), y = 11 * n + 1;
        FillRect(colourBackground, Rect{uint8_t(x), uint8_t(y), 176, uint8_t(y + 10)}, view);
        DrawTextAt(text, int(std::strlen(text)), x + 2, y, colourText, colourBackground, view);
        // A rounded left end.
        HLine(colourFrame, x + 1, y - 1, kPlaneWidth - 1, view);
        HLine(colourFrame, x + 1, y + 10, kPlaneWidth - 1, view);
        HLine(colourFrame, x, y, x, view);
        HLine(colourFrame, x, y + 9, x, view);
        VLine(colourFrame, x - 1, y + 1, y + 8, view);
    }
    WidgetsEnd(pane);
}

int TagPaneKey(Pane*, int, int) {
    return 0;
}

// ---- prompt line ----

void PromptPaneReset(Pane* pane) {
    WidgetsDestroy(pane);
}

void PromptPaneDone(Pane*) {}

void PromptPaneDraw(Pane* pane) {
    struct View* view = View(VIEW_UPPER);
    WidgetsBegin(pane);
    DrawPicture("promptline.png", 0, kPromptY, view);

    // A card prompt sets the precedence to 3: only a queued status prompt of level 3 or more
    // replaces it, while an empty card prompt lets any level show.
    std::string text = DStrText(&mainList.prompt);
    const int precedence = text.empty() ? 0 : 3;
    int priority = 0;
    {
        // The mutex is held only while the top queued prompt is copied out; strnlen bounds the
        // copy for a text that fills its array.
        std::lock_guard hold(promptMutex);
        if (promptTop >= 0) {
            const StatusPromptMsg& e = promptSlots[promptOrder[promptTop]];
            if (e.level >= precedence) {
                text.assign(e.text, strnlen(e.text, sizeof e.text));
                priority = e.priority;
            }
        }
    }
    FontSlotKeeper slot(3);
    int x = 2;
    // A status icon is drawn only for priorities 2 to 9, and not when the text already begins with
    // a display code; the text then starts at x 18 instead of 2.
    if (priority >= 2 && priority <= 9 && !(text.size() > 0 && uint8_t(text[0]) == DC_START)) {
        const std::string icon = iconCode(kStatusIcons[priority - 1]);
        DrawTextAt(icon.c_str(), int(icon.size()), 2, kPromptY, COLOUR_WHITE, colourBackground,
                   view);
        x = 18;
    }
    if (streamFlags != 0) {
        // The three spare NUL bytes give FitText room to write past the text; the string is then
        // cut back at the first NUL, so the text fits in the width left before the stream icon at
        // x 158.
        text.append(3, '\0');
        FitText(text.data(), 158 - x);
        text.resize(std::strlen(text.c_str()));
        // Stream flag 1 picks the receive icon, 2 the transmit icon, and any other non-zero value
        // the combined one.
        const int stream = streamFlags == 1 ? 5 : streamFlags == 2 ? 6 : 7;
        const std::string icon = iconCode(kStatusIcons[stream]);
        DrawTextAt(icon.c_str(), int(icon.size()), 158, kPromptY, COLOUR_WHITE, colourBackground,
                   view);
    }
    DrawTextAt(text.c_str(), int(text.size()), x, kPromptY, COLOUR_WHITE, colourBackground, view);
    // Asked again for the next pass, which something else starts: asked while
    // the pass draws, it posts no record.
    RequestRedraw(PANE_PROMPT);
    // The input field is drawn last, on top of the prompt line.
    InputDrawField();
    WidgetsEnd(pane);
}

int PromptPaneKey(Pane*, int, int) {
    return 0;
}
