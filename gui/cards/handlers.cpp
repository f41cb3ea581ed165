// Element handlers of the card states.  Attribute codes are those of the
// grammar (grammar.cpp); every code a handler does not name is ignored.
#include "handlers.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "browser/session.h"
#include "cardmodel.h"
#include "font/btfntdrv.h"
#include "handler_util.h"
#include "images/images.h"
#include "layout.h"
#include "libhandset.h"
#include "markup/btxml.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "render/tables.h"
#include "widgets/widgets.h"

namespace {

using cards::copyCut;
using cards::decimal;
using cards::layoutRun;
using cards::text;

// CardHandler uses this id both to clear the instruction prompt when a card starts and to set it
// from the instruction attribute.
constexpr int32_t kInstructionId = 0;  // the card instruction's prompt id
// The most characters a title or prompt may reach. A run with its pending codes that would pass
// this is dropped whole by takePending. For example, a 60-character title plus 2 pending bytes
// plus a 5-character run gives 67, so nothing is added.
constexpr size_t kTitleMax = 63;
constexpr int kPhraseMore = 610;
// Means "no call timer". clearBuild and CallTimerHandler's start set it, and the end of a call
// timer does nothing while it remains.
constexpr uint8_t kNoCallTimer = '*';

// idleWindow.lines is a fixed buffer that the background borrows, so it is never passed to free.
// The pointer is nulled in both cases.
void freeLines(CardBuild* b) {
    if (b->lines != nullptr && b->lines != idleWindow.lines) std::free(b->lines);
    b->lines = nullptr;
}

// Empties a build record, releasing what a card cut short left in it.
void clearBuild(CardBuild* b) {
    // Owned members are released before the record is reset, because the value reset below
    // overwrites their pointers.
    freeLines(b);
    ItemFree(b->item);
    std::free(b->clock);
    DStrFree(&b->backgroundImage);
    *b = CardBuild{};
    // Fields whose empty value is not zero are set after the reset.
    b->firstLineItemLine = NO_LINE_ITEM;
    b->callTimerId = kNoCallTimer;
}

// The pending codes go along with a text run: into s when their total
// stays within limit characters; emptied either way.
void takePending(CardBuild* b, DStr* s, const char* run, size_t limit) {
    // The pending codes are cleared even when the run is dropped, so they cannot attach to the
    // next run.
    if (DStrLength(s) + std::strlen(b->pending) + std::strlen(run) <= limit) {
        DStrAppend(s, b->pending);
        DStrAppend(s, run);
    }
    b->pending[0] = '\0';
}

}  // namespace

// Handles the states that only give the grammar its nesting.
void NoActionHandler(int16_t, void*) {}

// The build record is allocated on the first card start and cleared on later starts. If allocation
// fails, cardBuild stays null and every handler that needs it returns at once.
void CardHandler(int16_t code, void* argument) {
    switch (code) {
        case BTXML_START:
            if (cardBuild == nullptr)
                cardBuild = static_cast<CardBuild*>(std::calloc(1, sizeof(CardBuild)));
            if (cardBuild != nullptr) clearBuild(cardBuild);
            // Images held for the card before are held no longer, or every
            // name ever shown (missing files too) would keep its id.
            ImageReleaseHeld();
            promptLevel4(kInstructionId, "");
            return;
        case BTXML_END:
            if (cardBuild != nullptr) {
                // The record is freed at card end, and the next card's start allocates a new one.
                clearBuild(cardBuild);
                std::free(cardBuild);
                cardBuild = nullptr;
            }
            return;
        default:
            break;
    }
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    const char* value = text(argument);
    // The insicon value has the form frames, delay, file: "3,2,a.png" sets 3 frames, delay 2 and
    // loads "a.png". A missing comma, or no digits before one, returns and keeps the values from
    // before.
    if (code == 253) {  // insicon: frame count, frame delay, image file
        char* rest = nullptr;
        long frames = std::strtol(value, &rest, 10);
        if (*rest != ',') return;
        long delay = std::strtol(rest + 1, &rest, 10);
        if (*rest != ',') return;
        b->instructionFrames = int32_t(frames);
        b->instructionDelay = int32_t(delay);
        b->instructionImage = uint8_t(ImageLoad(rest + 1, 0, 0));
    } else if (code == 252) {  // instruction
        std::string instruction;
        // Instruction uses the icon set by an earlier insicon. With no image (0), the value is
        // shown as given and is not looked up as a phrase.
        if (b->instructionImage != 0) {
            // Delay and frames are packed into one byte as delay + 8 × frames; 3 frames with delay
            // 2 give 26. When the byte is 0 no icon code is prefixed, but the phrase is still
            // translated.
            auto sub = uint8_t(b->instructionDelay + 8 * b->instructionFrames);
            if (sub != 0)
                instruction = {char(DC_START), char(DC_ICON), char(b->instructionImage), char(sub)};
            char phrase[PHRASE_TRANSLATION_LEN] = "";
            GUI_lookupPhrase(value, phrase);
            instruction += phrase;
        } else {
            instruction = value;
        }
        promptLevel4(kInstructionId, instruction.c_str());
    }
}

void TimerHandler(int16_t code, void* argument) {
    switch (code) {
        case BTXML_START:
            // A timer element without a value or href leaves 0 seconds and no request. The session
            // is the one current when the element starts.
            cardTimer.seconds = 0;
            DStrFree(&cardTimer.request);
            cardTimer.session = currentSession;
            break;
        case 255:  // value
            // The clamped value is cut to 16 bits, so 70000 becomes 4464.
            cardTimer.seconds = uint16_t(decimal(text(argument)));
            break;
        case 254:  // href
            DStrSet(&cardTimer.request, text(argument));
            break;
        default:
            break;
    }
}

void CallTimerHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    switch (code) {
        case BTXML_START:
            b->callTimerId = kNoCallTimer;
            // With no value, the timer counts from now, so the elapsed time is 0.
            b->callTimerStart = int32_t(time(nullptr));
            break;
        // Fields are base-60 from the left. "1:02:03" gives field 1, then total 60; field 2, then
        // total (60+2)×60 = 3720; the last field 3 gives 3723 seconds. Characters other than
        // digits and ':' are skipped. The modulo steps keep the sums within int64.
        case 255: {  // value: elapsed time, digits with ":" between fields
            int64_t total = 0, field = 0;
            for (const char* c = text(argument); *c != '\0'; ++c) {
                if (*c >= '0' && *c <= '9') field = (field * 10 + (*c - '0')) % 1000000000;
                if (*c == ':') {
                    total = ((total + field) * 60) % 1000000000000;
                    field = 0;
                }
            }
            // The start is placed in the past by the elapsed seconds, so the timer shows that much
            // at once.
            b->callTimerStart = int32_t(int64_t(time(nullptr)) - (total + field));
            break;
        }
        case 254:  // callid
            CallTimerId(text(argument), &b->callTimerId);
            break;
        case BTXML_END:
            // Only a callid that changed the id from '*' starts a timer and emits its code. The id
            // goes into the code byte offset by 0x80.
            if (b->callTimerId == kNoCallTimer) break;
            CallTimerStart(b->callTimerId, b->callTimerStart);
            PendingCode(b, DC_CALLTIMER, uint8_t(0x80 + b->callTimerId), 0x80);
            break;
        default:
            break;
    }
}

void SliderHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    switch (code) {
        case BTXML_START:
            // Without value or max a slider shows 0.
            b->sliderValue = b->sliderMax = 0;
            break;
        case 254:  // value
            b->sliderValue = uint8_t(decimal(text(argument)));
            break;
        case 253:  // max
            b->sliderMax = uint8_t(decimal(text(argument)));
            break;
        case BTXML_END:
            // Value and max go into the code bytes offset by 0x80. Both are cut to 8 bits when
            // set.
            PendingCode(b, DC_SLIDER, uint8_t(b->sliderValue + 0x80), uint8_t(b->sliderMax + 0x80));
            break;
        default:
            break;
    }
}

void ImageHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    const char* value = text(argument);
    switch (code) {
        case BTXML_START:
            b->imageWidth = b->imageHeight = b->imageAlign = 0;
            b->scratch[0] = '\0';
            break;
        case 255: {  // width
            // Width is clamped to the window less 2: with windowWidth 129, a width of 200 becomes
            // 127.
            int width = decimal(value), room = windowWidth - 2;
            b->imageWidth = uint8_t(width > room ? room : width);
            break;
        }
        case 254:  // height
            b->imageHeight = uint8_t(decimal(value));
            break;
        case 253:  // align
            // Alignment names are matched case-insensitively. Any other value keeps the 0 (left)
            // set at start.
            if (strcasecmp(value, "Left") == 0) b->imageAlign = 0;
            if (strcasecmp(value, "Center") == 0) b->imageAlign = 1;
            if (strcasecmp(value, "Right") == 0) b->imageAlign = 2;
            break;
        case 252:  // href
            // An empty href leaves scratch empty, so the element end loads nothing.
            if (value[0] != '\0') copyCut(b->scratch, value, sizeof b->scratch);
            break;
        case BTXML_END: {
            if (b->scratch[0] == '\0') break;
            int id = ImageLoad(b->scratch, b->imageWidth, b->imageHeight);
            Bitmap* bitmap = BMP_GetImageMapByURL(b->scratch);
            int height = 0;
            if (bitmap != nullptr) {
                bitmap->align = b->imageAlign;
                height = bitmap->height;
            }
            // Lines are the bitmap height divided by line height, rounded up: height 20 with
            // lineHeight 8 takes 3 lines. With no bitmap found it takes 0.
            LayoutImage(b, uint8_t(id), (height + lineHeight - 1) / lineHeight);
            break;
        }
        default:
            break;
    }
}

namespace {

// A spacer's index i becomes the code byte 0x80 + i, so this order is part of the code values.
constexpr const char* kSpacers[DC_SPACERS] = {"LTSPACE3",  "LTSPACE6",  "LTSPACE8",
                                              "LTSPACE16", "LTSPACE32", "LTSPACE20"};

// The id takes one of three forms. "BT=period,text" makes blinking text, a name containing ".png"
// loads an image, and one of the spacer names inserts a gap. Anything else, or an empty id, adds
// nothing.
void iconEnd(CardBuild* b) {
    const char* name = b->scratch;
    if (name[0] == '\0') return;
    if (std::strncmp(name, "BT=", 3) == 0) {
        char* rest = nullptr;
        // "BT=500,Hi" gives period 500 and text "Hi". Without the comma, the text is whatever
        // follows the digits. A record number outside 0 to DC_BLINKTEXTS−1 adds no code.
        unsigned long period = std::strtoul(name + 3, &rest, 10);
        const char* shown = *rest == ',' ? rest + 1 : rest;
        int record = BlinkTextRecord(uint32_t(period), shown);
        if (record >= 0 && record < DC_BLINKTEXTS)
            PendingCode(b, DC_ICON, uint8_t(0x80 + record), DC_ICON_BLINK);
        return;
    }
    if (std::strstr(name, ".png") != nullptr) {
        int id = ImageLoad(name, 0, 0);
        // Packed as in the card instruction: the defaults of 1 frame and delay 1 give 9.
        PendingCode(b, DC_ICON, uint8_t(id), uint8_t(b->iconDelay + 8 * b->iconFrames));
        return;
    }
    for (int i = 0; i < DC_SPACERS; ++i)
        if (std::strcmp(name, kSpacers[i]) == 0) {
            PendingCode(b, DC_ICON, uint8_t(0x80 + i), DC_ICON_SPACER);
            return;
        }
}

}  // namespace

void IconHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    switch (code) {
        case BTXML_START:
            b->iconFrames = b->iconDelay = 1;
            b->scratch[0] = '\0';
            break;
        case 255:  // id
            copyCut(b->scratch, text(argument), sizeof b->scratch);
            break;
        case 254:  // nframe
            b->iconFrames = uint8_t(decimal(text(argument)));
            break;
        case 253:  // delay
            b->iconDelay = uint8_t(decimal(text(argument)));
            break;
        case BTXML_END:
            iconEnd(b);
            break;
        default:
            break;
    }
}

void FrameHandler(int16_t code, void*) {
    // Acts at the element end and only sets the main list's frame flag. The flag is never cleared
    // here.
    if (code == BTXML_END) mainList.flags |= LIST_FRAME;
}

void WrjHandler(int16_t code, void*) {
    if (code == BTXML_END && cardBuild != nullptr) PendingCode(cardBuild, DC_WRJ, 0x80, 0x80);
}

void RjHandler(int16_t code, void*) {
    if (code == BTXML_END && cardBuild != nullptr) PendingCode(cardBuild, DC_RJ, 0x80, 0x80);
}

void BrHandler(int16_t code, void*) {
    // A line break travels as pending text and is written out with the next run.
    if (code == BTXML_END && cardBuild != nullptr) PendingText(cardBuild, "\n", CARD_SCRATCH);
}

void TitleHandler(int16_t code, void* argument) {
    // A title element replaces the previous title. Each text run is appended with the codes
    // pending before it.
    if (code == BTXML_START) DStrFree(&mainList.title);
    if (code == BTXML_TEXT && cardBuild != nullptr)
        takePending(cardBuild, &mainList.title, text(argument), kTitleMax);
}

void PromptHandler(int16_t code, void* argument) {
    if (code == BTXML_START) DStrFree(&mainList.prompt);
    if (code != BTXML_TEXT || cardBuild == nullptr) return;
    takePending(cardBuild, &mainList.prompt, text(argument), kTitleMax);
    // In a background, the whole prompt so far is also passed on level 0 after each run.
    if (cardBuild->background) promptLevel0(DStrText(&mainList.prompt));
}

void FontHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    const char* value = text(argument);
    switch (code) {
        case 255:    // fore
        case 254: {  // back
            // An empty colour (an entity the request left out) keeps the
            // colour as it is rather than painting white.
            if (value[0] == '\0') break;
            // "#" introduces a hexadecimal colour value; any other text is looked up as a colour
            // name. The back colour is also kept in colourBackground.
            int colour = value[0] == '#'
                             ? ColourIndex(uint32_t(std::strtoul(value + 1, nullptr, 16)), nullptr)
                             : ColourIndex(0, value);
            PendingCode(b, DC_COLOUR, code == 255 ? DC_FORE : DC_BACK, uint8_t(colour));
            if (code == 254) colourBackground = colour;
            break;
        }
        case 253:  // code: its first character selects the font slot
            // The font slot byte is the first character plus 80: "1" (49) gives 129, and an empty
            // code gives 80.
            PendingCode(b, DC_FONT, uint8_t(value[0] + 80), 0x80);
            break;
        case BTXML_TEXT:
            PendingText(b, value, CARD_SCRATCH);
            break;
        case BTXML_END:
            // The element end restores the colour in force before the font element.
            PendingCode(b, DC_COLOUR, DC_RESTORE, 0x80);
            break;
        default:
            break;
    }
}

void ClockHandler(int16_t code, void* argument) {
    // The counter is shared across all cards, so clock ids cycle through 0 to DC_CLOCKS−1 and a
    // later clock can reuse an earlier id.
    static unsigned counter;
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    const char* value = text(argument);
    switch (code) {
        case BTXML_START:
            std::free(b->clock);
            b->clock = static_cast<ClockRecord*>(std::calloc(1, sizeof(ClockRecord)));
            // A clock runs live unless a value attribute fixes its time.
            if (b->clock != nullptr) b->clock->live = 1;
            break;
        case 255:  // form
            if (b->clock != nullptr) copyCut(b->clock->format, value, sizeof b->clock->format);
            break;
        case 254:  // value: a fixed time, or "*" (nothing) when empty
            if (b->clock == nullptr) break;
            b->clock->live = 0;
            b->clock->fixedTime = value[0] == '\0' ? CLOCK_HIDDEN : decimal(value);
            break;
        case BTXML_END: {
            ClockRecord* clock = b->clock;
            b->clock = nullptr;
            if (clock == nullptr) break;
            // A fixed clock with an empty value is discarded and leaves no code. Any other clock
            // is handed to ClockListAdd and is not freed here.
            if (!clock->live && clock->fixedTime == CLOCK_HIDDEN) {
                std::free(clock);
                break;
            }
            clock->id = uint8_t(counter++ % DC_CLOCKS);
            clock->pane = b->pane;
            ClockListAdd(clock);
            PendingCode(b, DC_CLOCK, uint8_t(0x80 + clock->id), 0x80);
            break;
        }
        default:
            break;
    }
}

// Set writes a session parameter at its end: an empty value removes the name, and any other value
// stores it. Without a name, a session or its parameters, nothing changes.
void SetHandler(int16_t code, void* argument) {
    CardBuild* b = cardBuild;
    if (b == nullptr) return;
    switch (code) {
        case BTXML_START:
            b->setName[0] = b->scratch[0] = '\0';
            break;
        case 255:  // name
            copyCut(b->setName, text(argument), sizeof b->setName);
            break;
        case 254:  // value
            copyCut(b->scratch, text(argument), sizeof b->scratch);
            break;
        case BTXML_END: {
            AppSession* session = currentSession;
            if (b->setName[0] == '\0' || session == nullptr || session->params == nullptr) break;
            if (b->scratch[0] == '\0')
                DictRemove(session->params, b->setName);
            else
                DictSet(session->params, b->setName, b->scratch);
            break;
        }
        default:
            break;
    }
}
