// The key maps of the text input: for each map, the characters of the twelve
// keys 0-9, STAR and POUND in the order a key steps through them.  Four maps
// can come from the key-map file "/etc/3860-vesk.bin"; the others are fixed.
#pragma once

#include <cstdint>

inline constexpr const char* KEYMAP_FILE = "/etc/3860-vesk.bin";
inline constexpr int KEYMAP_KEYS = 12;  // 0-9, STAR, POUND
inline constexpr int KEYMAP_FILE_SIZE = 2700;
inline constexpr int KEYMAP_BLOCKS = 5;
inline constexpr int KEYMAP_BLOCK_SIZE = 540;
inline constexpr int KEYMAP_ENTRY_AT = 14;
inline constexpr int KEYMAP_ENTRY_SIZE = 44;

enum KeyMapKind {
    KEYMAP_ALPHA,     // alphanumeric (the default of an input)
    KEYMAP_UPPER,     // upper-case letters
    KEYMAP_LOWER,     // lower-case letters
    KEYMAP_EQUATION,  // digits with operators
    KEYMAP_PHONE,     // digits with the letters of the telephone keys
    KEYMAP_DIGITS,    // digits, "*" and "#"
    KEYMAP_COUNT
};

// keyMaps[map][key]: a zero-terminated text, never null.
extern const char* keyMaps[KEYMAP_COUNT][KEYMAP_KEYS];

// Puts the built-in characters back into every map.
void resetKeyMaps();
// Loads the key-map file; a missing file resets the maps, a short one leaves
// them as they are.
void loadKeyMaps();
