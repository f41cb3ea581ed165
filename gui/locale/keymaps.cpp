#include "locale/keymaps.h"

#include <fcntl.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <iterator>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"

namespace {

using Map = const char* [KEYMAP_KEYS];

constexpr Map kBuiltin[KEYMAP_COUNT] = {
    // KEYMAP_ALPHA
    {"0 ,.'\"|_~`", "1!@<>$%^&", "abc2ABC", "def3DEF", "ghi4GHI", "jkl5JKL", "mno6MNO", "pqrs7PQRS",
     "tuv8TUV", "wxyz9WXYZ", "*+-/=\\:;", "#?()[]{}"},
    // KEYMAP_UPPER
    {" ", " ", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", " ", " "},
    // KEYMAP_LOWER
    {" ", " ", "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz", " ", " "},
    // KEYMAP_EQUATION
    {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*/(.", "+-)^"},
    // KEYMAP_PHONE
    {"0", "1", "abc2", "def3", "4", "5", "6", "7", "8", "9", "", ""},
    // KEYMAP_DIGITS
    {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"},
};

struct FileMap {
    const char* name;
    KeyMapKind map;
};
constexpr FileMap kFileMaps[] = {
    {"Alpha", KEYMAP_ALPHA},
    {"Upper", KEYMAP_UPPER},
    {"Lower", KEYMAP_LOWER},
    {"Equation", KEYMAP_EQUATION},
};

// The texts the file gave each of its maps.  A load that does not name a map
// leaves that map's texts as they were.
char loaded[std::size(kFileMaps)][KEYMAP_KEYS][KEYMAP_ENTRY_SIZE];

}  // namespace

const char* keyMaps[KEYMAP_COUNT][KEYMAP_KEYS];

void resetKeyMaps() {
    memcpy(keyMaps, kBuiltin, sizeof keyMaps);
}

// The maps hold the built-in characters before anything loads a file.
[[maybe_unused]] const bool keyMapsStartBuiltin = (resetKeyMaps(), true);

void loadKeyMaps() {
    handset::cxx::UniqueFd fd(open(KEYMAP_FILE, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        resetKeyMaps();
        syslog(LOG_ERR, "Fail to open %s\n", KEYMAP_FILE);
        return;
    }
    char bytes[KEYMAP_FILE_SIZE];
    if (handset::cxx::readFull(fd.get(), bytes, sizeof bytes) != 1) return;

    for (int b = 0; b < KEYMAP_BLOCKS; ++b) {
        const char* block = bytes + b * KEYMAP_BLOCK_SIZE;
        const size_t nameLength = strnlen(block, KEYMAP_ENTRY_AT);
        size_t m = 0;
        while (m < std::size(kFileMaps) &&
               !(nameLength == strlen(kFileMaps[m].name) &&
                 strncasecmp(block, kFileMaps[m].name, nameLength) == 0))
            ++m;
        if (m == std::size(kFileMaps)) continue;
        for (int key = 0; key < KEYMAP_KEYS; ++key) {
            const int at = KEYMAP_ENTRY_AT + KEYMAP_ENTRY_SIZE * key;
            // The last entry is cut short by the end of its block (42 bytes).
            const int room = std::min(KEYMAP_ENTRY_SIZE, KEYMAP_BLOCK_SIZE - at);
            char* text = loaded[m][key];
            const size_t n = strnlen(block + at, static_cast<size_t>(room - 1));
            memcpy(text, block + at, n);
            text[n] = '\0';
            keyMaps[kFileMaps[m].map][key] = text;
        }
    }
}
