// Fuzz target of the markup reader: every input is read as a single card
// (with parameter entities), as a deck document with both whitespace options
// and a small buffer, and as a bare text run and quoted value.  The input is
// copied into a buffer of exactly its size plus the zero, so a read past the
// end of the text is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "containers/containers.h"
#include "markup/btxml.h"
#include "testgrammar.h"

namespace {

void parse(const char* text, int state, size_t bufferSize) {
    std::vector<char> buffer(bufferSize, '\0');
    markupText = buffer.data();
    markupTextSize = buffer.size();
    const char* position = text;
    BTXML_Parse(&position, state);
    if (position < text || position > text + std::strlen(text)) __builtin_trap();
    markupText = nullptr;
    markupTextSize = 0;
    testgrammar::events().clear();
}

void readText(const char* text, int textMode) {
    char out[32];
    const char* position = text;
    size_t n = BTXML_ReadText(&position, out, sizeof out, textMode);
    if (n >= sizeof out || out[n] != '\0') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    entityParams = DictNew();
    DictSet(entityParams, "serviceurl", "http://192.0.2.1/services");
    DictSet(entityParams, "name", "__Cancel; &amp; <b>");
    keepSpaces = keepLineFeeds = 0;
    parse(text.data(), 2, MARKUP_TEXT_SIZE);
    ListFree(entityParams);
    entityParams = nullptr;

    keepSpaces = keepLineFeeds = 1;
    parse(text.data(), 0, 64);
    keepSpaces = keepLineFeeds = 0;

    readText(text.data(), 1);
    readText(text.data(), 0);
    return 0;
}
