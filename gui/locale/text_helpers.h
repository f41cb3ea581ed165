// Small text, memory and time helpers of the gui.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Compares at most n characters with a-z taken as A-Z: the difference of the
// first differing characters (as unsigned bytes), 0 when they agree.
int compareNoCase(const char* a, const char* b, size_t n);
int toUpper(int character);
char* upcase(char* text);  // in place
// Copies at most size - 1 characters and terminates; nothing for a null
// pointer or a size below 1.
void copyBounded(char* destination, const char* source, int size);
// A text field of a record that may fill its whole room without a zero.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
void* allocZeroed(size_t size);  // null on failure
void invertRgb(uint8_t* rgb);    // each of the three bytes
// No-op callbacks of the containers: the argument unchanged.
void* identityHook(void* value);
const void* identityHookConst(const void* value);

// Waits for one record on the fifo: its first payload word (16 bits) and its
// second word.  1, or 0 when no record of two words could be read.
int readRecord(int fifo, uint16_t* code, int32_t* value);

// Posts a key down and then a key up of key to the GUI main loop.
void pressKey(int key);

int32_t nowSeconds();
struct LocalTime {
    int second, minute, hour;
    int day, month, year;  // month 1..12, year in full
};
void localTimeNow(LocalTime* out);
