// The renderer's fixed tables: the named colours, the colour settings, the
// line metrics and the key names that card key bindings use.
#pragma once

#include <cstdint>

inline constexpr int COLOUR_ROWS = 20;
inline constexpr int COLOUR_NAME_MAX = 23;

struct NamedColour {
    uint32_t rgb;  // RGB888
    const char* name;
};

// Row 0 is a placeholder; display codes carry indices 1..19.
inline constexpr NamedColour kColourTable[COLOUR_ROWS] = {
    {0x000000, "DUMMY"},    {0x000000, "BLACK"},       {0x0000FF, "BLUE"},
    {0x696969, "DIMGRAY"},  {0x808080, "GRAY"},        {0xD3D3D3, "LIGHTGRAY"},
    {0xA9A9A9, "DARKGRAY"}, {0x008000, "GREEN"},       {0xADFF2F, "GREENYELLOW"},
    {0xE6E6FA, "LAVENDER"}, {0xADD8E6, "LIGHTBLUE"},   {0x5F9EA0, "CADETBLUE"},
    {0xFF0000, "RED"},      {0xFFFFFF, "WHITE"},       {0xF5F5F5, "WHITESMOKE"},
    {0xFFFF00, "YELLOW"},   {0x9ACD32, "YELLOWGREEN"}, {0xA7C3D9, "LINESEPARATOR"},
    {0x214C60, "MENUTEXT"}, {0x228B22, "FORESTGREEN"},
};

enum ColourName : int {
    COLOUR_BLACK = 1,
    COLOUR_BLUE = 2,
    COLOUR_LIGHTGRAY = 5,
    COLOUR_DARKGRAY = 6,
    COLOUR_RED = 12,
    COLOUR_WHITE = 13,
    COLOUR_LINESEPARATOR = 17,
    COLOUR_MENUTEXT = 18,
    COLOUR_FORESTGREEN = 19,
};

// With a name: the first row whose name matches exactly; without one
// (nullptr): the first row from 1 on whose RGB888 value equals value.
// WHITE when nothing matches.
int ColourIndex(uint32_t value, const char* name);
// RGB565 of a row; an index outside the table gives white.
uint16_t Colour565(int index);

// Colour settings (indices into the table).
extern int colourBackground;      // the font element's back changes it
extern int colourText;            // MENUTEXT
extern int colourListBackground;  // list text background, LIGHTGRAY
extern int colourFrame;
extern int colourItemNumber;    // item-number background
extern int colourSoftkeyLabel;  // softkey-label background

// Line metrics of the main list.
extern int linesPerPage;  // 7
extern int lineHeight;    // 20 pixels
extern int titleHeight;   // 23 pixels

// The key names of card key bindings, in binding-table order.
inline constexpr int KEY_NAMES = 28;
inline constexpr const char* kKeyNames[KEY_NAMES] = {
    "0",       "1",        "2",     "3",        "4",        "5",       "6",
    "7",       "8",        "9",     "POUND",    "STAR",     "OFFHOOK", "ONHOOK",
    "HEADSET", "SPEAKER",  "MUTE",  "VOL_UP",   "VOL_DOWN", "UP",      "DOWN",
    "EXECUTE", "HEADHOOK", "FLASH", "HALFHOOK", "LEFT",     "RIGHT",   "SERVICES",
};

// "KEY_" followed by a key name gives its place in kKeyNames; anything else -1.
int KeyIndex(const char* name);
