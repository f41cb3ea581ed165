// Dynamic strings.  The capacity is a 16-bit field, so a text never grows
// past kMaxCapacity - 1 characters: longer texts are cut rather than letting
// the field wrap and the text overrun its allocation.
#include <cstdlib>
#include <cstring>

#include "containers.h"

namespace {

constexpr size_t kMaxCapacity = 0xFFFF;

bool holdsText(const DStr* s) {
    return s != nullptr && s->tag == kDStrTag && s->text != nullptr;
}

size_t roundCapacity(size_t bytes) {
    size_t capacity = bytes | 15;
    return capacity > kMaxCapacity ? kMaxCapacity : capacity;
}

// Makes room for `bytes` bytes (text and its zero), keeping the text.
// Returns how many bytes there are room for.
size_t reserve(DStr* s, size_t bytes) {
    if (holdsText(s) && s->capacity >= bytes) return s->capacity;
    size_t capacity = roundCapacity(bytes);
    size_t length = DStrLength(s);
    auto* text = static_cast<char*>(std::malloc(capacity));
    if (text == nullptr) std::abort();
    std::memcpy(text, DStrText(s), length + 1);
    if (holdsText(s)) std::free(s->text);
    s->text = text;
    s->capacity = static_cast<uint16_t>(capacity);
    s->tag = kDStrTag;
    return capacity;
}

void appendUpTo(DStr* s, const char* text, size_t maxLength) {
    if (text == nullptr) text = "";
    size_t length = DStrLength(s);
    size_t add = std::strlen(text);
    if (length + add > maxLength) add = maxLength > length ? maxLength - length : 0;
    size_t wanted = length + add + 1;
    // Grows only when the capacity is not larger than the new length + 1.
    if (!holdsText(s) || s->capacity <= wanted) {
        size_t room = reserve(s, wanted | 15);
        if (wanted > room) add = room - 1 - length;
    }
    std::memcpy(s->text + length, text, add);
    s->text[length + add] = '\0';
}

}  // namespace

void DStrSet(DStr* s, const char* text) {
    DStrFree(s);
    if (text == nullptr) text = "";
    size_t length = std::strlen(text);
    size_t capacity = roundCapacity(length + 1);
    if (length > capacity - 1) length = capacity - 1;
    s->text = static_cast<char*>(std::malloc(capacity));
    if (s->text == nullptr) std::abort();
    std::memcpy(s->text, text, length);
    s->text[length] = '\0';
    s->capacity = static_cast<uint16_t>(capacity);
    s->tag = kDStrTag;
}

void DStrAppend(DStr* s, const char* text) {
    appendUpTo(s, text, kMaxCapacity - 1);
}

void DStrAppendMax(DStr* s, const char* text, size_t limit) {
    if (limit == 0) return;
    appendUpTo(s, text, limit - 1 < kMaxCapacity - 1 ? limit - 1 : kMaxCapacity - 1);
}

const char* DStrText(const DStr* s) {
    return holdsText(s) ? s->text : "";
}

size_t DStrLength(const DStr* s) {
    return holdsText(s) ? std::strlen(s->text) : 0;
}

int DStrIsSet(const DStr* s) {
    return holdsText(s) ? 1 : 0;
}

void DStrSetChar(DStr* s, size_t position, char c) {
    size_t length = DStrLength(s);
    if (position > length) return;
    if (position == length) {
        // Writing at the end lengthens the text: the zero behind it needs room too.
        if (length + 2 > kMaxCapacity) return;
        reserve(s, length + 2);
        s->text[length + 1] = '\0';
    }
    s->text[position] = c;
}

void DStrInsertChar(DStr* s, size_t position, char c) {
    size_t length = DStrLength(s);
    if (position > length || length + 2 > kMaxCapacity) return;
    if (!holdsText(s) || s->capacity < length + 2) reserve(s, (length + 2) | 15);
    std::memmove(s->text + position + 1, s->text + position, length - position + 1);
    s->text[position] = c;
}

void DStrDeleteChar(DStr* s, size_t position) {
    size_t length = DStrLength(s);
    if (position >= length) return;
    std::memmove(s->text + position, s->text + position + 1, length - position);
}

void DStrFree(DStr* s) {
    if (holdsText(s)) std::free(s->text);
    s->text = nullptr;
    s->capacity = 0;
    s->tag = 0;
}
