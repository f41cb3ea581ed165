// The locale's character encoding: chosen by the name of the user locale's
// character set, it converts texts of that encoding to UTF-8 and, for the
// three single-byte code pages, maps Unicode characters back to code-page
// bytes (what the text input writes).  Set and read on the GUI main loop.
#pragma once

#include <cstddef>
#include <cstdint>

// localeEncoding values (the character-set numbers of the code-page tables).
enum : uint8_t {
    ENC_NONE = 0,  // Latin text
    ENC_SHIFT_JIS = 1,
    ENC_ISO_8859_2 = 2,
    ENC_WINDOWS_1251 = 3,
    ENC_WINDOWS_1253 = 4,
    ENC_GB2312 = 5,
    ENC_BIG5 = 6,
    ENC_KSC = 7,
};

extern uint8_t localeEncoding;

bool isDoubleByteEncoding(int encoding);

// The encoding a character-set name selects (case does not matter).
uint8_t encodingForCharset(const char* name);

// Makes encoding the current one and sets its code-page table (none for the
// encodings other than 2, 3 and 4).
void selectEncoding(uint8_t encoding);

// codePageTable entry: the Unicode value's code-page byte; unicode 0 = empty.
struct CodePageEntry {
    uint8_t byte;
    uint8_t zero;
    uint16_t unicode;
};
inline constexpr int CODE_PAGE_BUCKETS = 256;
// The current table, or null.
extern const CodePageEntry* codePageTable;

// Converts text (of localeEncoding) into buffer as UTF-8, zero-terminated.
void toUtf8(const char* text, char* buffer, size_t size);
// The code-page byte of a character (its low byte below 128 or without a table).
uint8_t toCodePage(uint32_t character);
// The byte of u in the current table, or a space when it has none.
uint8_t mapCodePage(uint32_t u);
