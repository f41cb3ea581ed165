// The card model: what the element handlers build from a card and the screen
// panes draw.  Everything here belongs to the GUI main-loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/containers.h"

struct AppSession;
struct Widget;

// Display lines: 107 characters and their zero.
inline constexpr size_t DISPLAY_LINE = 108;
using DisplayLine = char[DISPLAY_LINE];

inline constexpr int MAINLIST_ITEMS = 99;
inline constexpr int WINDOW_LINES = 99;
inline constexpr int IDLE_LINES = 24;
inline constexpr int SOFTKEYS = 20;
inline constexpr int TAG_SLOTS = 5;
inline constexpr int KEY_BINDINGS = 28;
inline constexpr uint8_t NO_LINE_ITEM = 0xFF;

// Item flag bits (attribute flags).
inline constexpr uint32_t ITEM_FIXED = 0x01;  // "a"/"s"
inline constexpr uint32_t ITEM_N = 0x02;
inline constexpr uint32_t ITEM_D = 0x04;
inline constexpr uint32_t ITEM_PASS_KEYS = 0x08;
inline constexpr uint32_t ITEM_MASKED = 0x10;
inline constexpr uint32_t ITEM_CURSOR_START = 0x20;
inline constexpr uint32_t ITEM_DOT_STAR = 0x40;
inline constexpr uint32_t ITEM_TALL = 0x200;
inline constexpr uint32_t ITEM_BY_DIGIT = 0x400;
inline constexpr uint32_t ITEM_KEEP_PENDING = 0x800;
inline constexpr uint32_t ITEM_NO_NUMBER = 0x1000;
inline constexpr uint32_t ITEM_NO_DIGIT_PICK = 0x200000;
// Run-time bits of a softkey (the same bits as "n", "D" and "-" of a card).
inline constexpr uint32_t SOFTKEY_PRESSED = 0x02;
inline constexpr uint32_t SOFTKEY_SHOWN = 0x04;
inline constexpr uint32_t SOFTKEY_SHOWN_PRESSED = 0x08;  // pressed again while shown
inline constexpr uint32_t SOFTKEY_RUNTIME = SOFTKEY_PRESSED | SOFTKEY_SHOWN | SOFTKEY_SHOWN_PRESSED;

// Main-list flags.
inline constexpr uint32_t LIST_FRAME = 0x20000;
inline constexpr uint32_t LIST_NO_HIGHLIGHT = 0x80000;
inline constexpr uint32_t LIST_NO_DELIMIT = 0x100000;

enum ItemType : uint8_t {
    ITEM_NONE = 0,
    ITEM_MENU = 1,
    ITEM_INPUT = 2,
    ITEM_HYPER = 3,
    ITEM_KEY = 4
};

struct Item {
    DStr id;
    DStr text;  // display text: lines separated by line feeds, with display codes
    DStr name;
    DStr value;
    DStr onpick;
    uint32_t flags;
    uint16_t firstLine;
    uint16_t lastLine;
    uint8_t maxLength;
    DStr onhilite;
    AppSession* session;
};

Item* ItemNew(AppSession* session);
// A copy with texts of its own (nullptr when memory runs out).
Item* ItemCopy(const Item* item);
void ItemFree(Item* item);
// Flags from the letters of a flags attribute.
uint32_t ItemFlags(const char* letters, uint8_t type);

struct KeyBinding {
    DStr id;
    DStr onpick;
    uint16_t flags;
    AppSession* session;
};
// One per key name (render/tables.h); nothing for an unbound key.
extern KeyBinding* keyBindings[KEY_BINDINGS];
void KeyBindingFree(KeyBinding* binding);

struct MainList {
    uint8_t count;
    Item* items[MAINLIST_ITEMS];
    uint8_t highlight;       // item number from the card, 0 for none
    uint8_t highlightIndex;  // its index
    int16_t scroll[2];
    uint32_t flags;
    uint8_t firstLineItemLine = NO_LINE_ITEM;
    uint8_t firstLineItemIndex;
    uint8_t lineMode;  // 0 plain wrap, 1 icon, 2 wide
    DStr background;
    DStr title;
    DStr prompt;
    uint16_t topLine;
    uint16_t linesUsed;
    uint16_t capacity;
    DisplayLine* lines;
    DStr onhilite;
    // Kept by the pane across cards.
    uint8_t sideSelection;  // row of the side panel (line mode 2)
    uint32_t contentHash;
    uint8_t savedHighlight;
    uint16_t savedTopLine;
};

struct IdleWindow {
    DisplayLine lines[IDLE_LINES];
    uint16_t topLine;
};

struct SoftkeyList {
    uint8_t selection;  // 0: menu closed
    uint8_t count;
    uint8_t countdown;
    Item* items[SOFTKEYS];
};

struct CardTimer {
    uint16_t seconds;  // 0: none
    DStr request;
    AppSession* session;
};

inline constexpr int32_t CLOCK_HIDDEN = INT32_MIN;  // the value "*": nothing shown
struct Pane;
struct ClockRecord {
    uint8_t id;
    uint8_t live;
    int32_t fixedTime;
    char format[32];
    Pane* pane;
};

// The five screen panes.
enum PaneIndex {
    PANE_IDLE = 0,
    PANE_SOFTKEYS = 1,
    PANE_TAGS = 2,
    PANE_MAINLIST = 3,
    PANE_PROMPT = 4
};
inline constexpr int PANES = 5;
struct Pane {
    Widget* widgets;
    Widget* previousWidgets;
    uint8_t changed;
    uint8_t redraw;
    AppSession* owner;
    void* data;
    void (*reset)(Pane* pane);
    void (*done)(Pane* pane);
    void (*draw)(Pane* pane);
    int (*key)(Pane* pane, int code, int released);
};

extern Pane panes[PANES];
extern IdleWindow idleWindow;
extern SoftkeyList softkeyList;
extern Item* tagSlots[TAG_SLOTS];
extern MainList mainList;
extern CardTimer cardTimer;
extern List* clockList;  // ClockRecord values keyed by their id
extern uint8_t windowWidth;

void PaneReset(int pane);
// Empties the whole card model: every pane reset, every key binding, tag,
// clock and the card timer released.
void CardModelClear();
// The model parts that the pane resets empty.
void MainListClear();
void SoftkeysClear();

// Removes the clock records that belong to the pane.
void ClockListReset(Pane* pane);
ClockRecord* ClockFind(uint8_t id);
// Files a record (malloc'd) under its id, in place of one with the same id.
void ClockListAdd(ClockRecord* record);

// Card build record: one card at a time, from its start tag to its end.
enum BuildMode : uint8_t { BUILD_NONE = 0, BUILD_UPDATE = 1, BUILD_LINES = 2, BUILD_KEYS = 3 };
inline constexpr size_t CARD_SCRATCH = 320;
inline constexpr size_t CARD_SET_NAME = 64;

struct CardBuild {
    DisplayLine* lines;
    uint16_t currentLine;
    uint8_t secondLine;  // the line after the last image slice
    uint8_t capacity;
    uint8_t firstLineItemLine;
    uint8_t firstLineItemIndex;
    uint8_t lineMode;
    uint8_t buildMode;
    uint8_t background;
    uint8_t savedWindowWidth;
    uint8_t hide;
    uint8_t itemType;
    Item* item;
    uint8_t callTimerId;  // '*' for none
    int32_t callTimerStart;
    uint8_t instructionImage;
    int32_t instructionFrames;
    int32_t instructionDelay;
    uint8_t imageWidth;
    uint8_t imageHeight;
    uint8_t imageAlign;
    uint8_t iconFrames;
    uint8_t iconDelay;
    uint8_t sliderValue;
    uint8_t sliderMax;
    char scratch[CARD_SCRATCH];
    char setName[CARD_SET_NAME];
    char pending[CARD_SCRATCH];  // display codes waiting for the next text run
    DStr backgroundImage;
    ClockRecord* clock;
    Pane* pane;
};

// The record of the card being built; nothing between cards.
extern CardBuild* cardBuild;
