// The deck store and the capture handler of state 0, which files each card's
// text without building it: at a card's start tag it files the text through
// its first "</card>" and moves the reader to that end tag.
#include "deckstore.h"

#include <cstdlib>
#include <cstring>

#include "containers/containers.h"
#include "handler_util.h"
#include "handlers.h"
#include "markup/btxml.h"

List* deckStore;

namespace {

constexpr size_t kIdSize = 32;
constexpr size_t kTagLookBack = 100;
constexpr char kCardEnd[] = "</card>";

struct Capture {
    uint8_t level;  // 0 outside the root, 1 in the root, 2 in a deck, 3 in a card
    char deckId[kIdSize];
    char cardId[kIdSize];
    const char* start;  // the text being loaded: the look-back stops here
};
Capture capture;

bool inBuiltin(const void* text) {
    auto* p = static_cast<const char*>(text);
    return p >= builtinDocument && p < builtinDocument + builtinDocumentSize;
}

void releaseCardText(void* text) {
    if (!inBuiltin(text)) std::free(text);
}

int textsEqual(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

void releaseDeck(void* cards) {
    ListFree(static_cast<List*>(cards));
}

char* copy(const char* text, size_t length) {
    auto* c = static_cast<char*>(std::malloc(length + 1));
    if (c == nullptr) return nullptr;
    std::memcpy(c, text, length);
    c[length] = '\0';
    return c;
}

// The card's start tag is complete: file it and skip to its end tag.
void captureCard(const char** position) {
    // The look-back starts five characters before the read position and
    // never goes before the text being loaded.
    const char* p = *position;
    if (p - capture.start < 5) return;
    size_t from = size_t(p - capture.start) - 5;
    const char* tag = nullptr;
    for (size_t back = 0; back < kTagLookBack && back <= from; ++back)
        if (capture.start[from - back] == '<') {
            tag = capture.start + (from - back);
            break;
        }
    if (tag == nullptr) return;
    // The end tag is sought from the read position, never before it: an
    // attribute value holding "</card>" (or a "<" found in one) would move
    // the reader back over the start tag again and again.
    const char* end = std::strstr(p, kCardEnd);
    if (end == nullptr) return;
    DeckStore_Put(capture.deckId, capture.cardId, tag, size_t(end - tag) + std::strlen(kCardEnd));
    *position = end;
}

}  // namespace

void DeckCaptureHandler(int16_t code, void* argument) {
    switch (code) {
        case BTXML_START:
            if (capture.level == 1) capture.deckId[0] = '\0';
            if (capture.level >= 2) {
                capture.cardId[0] = '\0';
                if (capture.level < 255) ++capture.level;
            }
            break;
        case 255:  // id
            if (capture.level == 1)
                cards::copyCut(capture.deckId, cards::text(argument), kIdSize);
            else if (capture.level >= 2)
                cards::copyCut(capture.cardId, cards::text(argument), kIdSize);
            break;
        case BTXML_OPENED:
            if (capture.level < 2)
                ++capture.level;
            else
                captureCard(static_cast<const char**>(argument));
            break;
        case BTXML_END:
            if (capture.level > 0) --capture.level;
            break;
        default:
            break;
    }
}

void DeckStore_Put(const char* deckId, const char* cardId, const char* text, size_t length) {
    if (deckStore == nullptr) deckStore = ListNew(textsEqual, std::free, releaseDeck);
    auto* cards = static_cast<List*>(DictGet(deckStore, deckId));
    if (cards == nullptr) {
        cards = ListNew(textsEqual, std::free, releaseCardText);
        char* key = copy(deckId, std::strlen(deckId));
        if (key == nullptr) {
            ListFree(cards);
            return;
        }
        DictPut(deckStore, key, cards);
    }
    char* key = copy(cardId, std::strlen(cardId));
    char* value = inBuiltin(text) ? const_cast<char*>(text) : copy(text, length);
    if (key == nullptr || value == nullptr) {
        std::free(key);
        releaseCardText(value);
        return;
    }
    DictPut(cards, key, value);
}

const char* DeckStore_Find(const char* deckId, const char* cardId) {
    if (deckStore == nullptr || deckId == nullptr || cardId == nullptr) return nullptr;
    auto* cards = static_cast<List*>(DictGet(deckStore, deckId));
    return cards != nullptr ? static_cast<const char*>(DictGet(cards, cardId)) : nullptr;
}

int DeckStore_Load(const char* text) {
    if (markupText != nullptr) std::memset(markupText, 0, markupTextSize);
    capture = Capture{};
    capture.start = text;
    List* params = entityParams;
    entityParams = nullptr;  // a deck document has no parameters
    const char* position = text;
    int result = BTXML_Parse(&position, 0);
    entityParams = params;
    return result;
}

void DeckStore_Init() {
    if (deckStore == nullptr) deckStore = ListNew(textsEqual, std::free, releaseDeck);
    DeckStore_Load(builtinDocument);
}
