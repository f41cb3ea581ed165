/*
 * Locale-independent text helpers, plus small memory, callback, fifo and clock helpers for the
 * gui. Case folding touches only ASCII a to z, so code-page bytes of 128 and above pass through
 * unchanged.
 */
#include "locale/text_helpers.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libhandset.h"

int toUpper(int character) {
    return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
}

// For example, "abc" against "ABD" with n = 3 gives 'C' - 'D' = -1. A shared zero stops the
// comparison early with 0.
int compareNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int ca = toUpper(static_cast<unsigned char>(a[i]));
        const int cb = toUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

char* upcase(char* text) {
    if (text != nullptr)
        for (char* p = text; *p != '\0'; ++p)
            *p = static_cast<char>(toUpper(static_cast<unsigned char>(*p)));
    return text;
}

void copyBounded(char* destination, const char* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1) return;
    // With size 5, "hello world" becomes "hell".
    const size_t n = strnlen(source, static_cast<size_t>(size) - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
}

void* allocZeroed(size_t size) {
    return calloc(1, size);
}

void invertRgb(uint8_t* rgb) {
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(~rgb[i]);
}

void* identityHook(void* value) {
    return value;
}
const void* identityHookConst(const void* value) {
    return value;
}

int readRecord(int fifo, uint16_t* code, int32_t* value) {
    EvqMsg* msg = nullptr;
    if (fifoRead(fifo, &msg, 1) != 0 || msg == nullptr) return 0;
    const bool whole = msg->nwords >= 2;
    if (whole) {
        *code = static_cast<uint16_t>(msg->data[0]);
        *value = msg->data[1];
    }
    // The message is freed whether or not it is whole. A short one leaves code and value
    // untouched.
    evqMsgFree(msg);
    return whole ? 1 : 0;
}

int32_t nowSeconds() {
    return lib_getCurrTimeAndDate(nullptr);
}

void localTimeNow(LocalTime* out) {
    const time_t now = lib_getCurrTimeAndDate(nullptr);
    struct tm t {};
    // struct tm counts months from 0 and years from 1900, hence + 1 and + 1900 below.
    localtime_r(&now, &t);
    *out = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900};
}
