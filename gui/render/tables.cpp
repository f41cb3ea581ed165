/*
 * Maps colour names and RGB888 values to rows of the colour table, turns a row into RGB565, and
 * maps "KEY_" names to places in the key-name table. It also defines the colour settings and line
 * metrics with their starting values.
 */
#include "tables.h"

#include <cstring>

int colourBackground = COLOUR_WHITE;
int colourText = COLOUR_MENUTEXT;
int colourListBackground = COLOUR_LIGHTGRAY;
int colourFrame = COLOUR_WHITE;
int colourItemNumber = COLOUR_WHITE;
int colourSoftkeyLabel = COLOUR_WHITE;

int linesPerPage = 7;
int lineHeight = 20;
int titleHeight = 23;

int ColourIndex(uint32_t value, const char* name) {
    if (name != nullptr) {
        for (int i = 0; i < COLOUR_ROWS; ++i)
            if (std::strcmp(kColourTable[i].name, name) == 0) return i;
        return COLOUR_WHITE;
    }
    // Starting at 1 skips the placeholder row, so 0x000000 gives BLACK (1), not row 0.
    for (int i = 1; i < COLOUR_ROWS; ++i)
        if (kColourTable[i].rgb == value) return i;
    return COLOUR_WHITE;
}

uint16_t Colour565(int index) {
    uint32_t rgb = kColourTable[index >= 0 && index < COLOUR_ROWS ? index : COLOUR_WHITE].rgb;
    // For example, red 0xFF0000 keeps only its top five bits and gives 0xF800.
    return uint16_t(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

int KeyIndex(const char* name) {
    if (name == nullptr || std::strncmp(name, "KEY_", 4) != 0) return -1;
    for (int i = 0; i < KEY_NAMES; ++i)
        if (std::strcmp(name + 4, kKeyNames[i]) == 0) return i;
    return -1;
}
