// Element parser and grammar look-ups of the markup reader.
#include <cstring>

#include "btxml.h"
#include "grammar.h"

namespace {

constexpr size_t kMaxAttributeName = 31;

// Each state has three bytes: handler number, entry count of its list, and list number. An
// undefined state has 0xFF for handler and list.
const uint8_t* stateRecord(int state) {
    return btxmlGrammar.data() + 3 * state;
}

// Parses one element and its children, recursing for each child. It returns 1 once the element's
// end is dispatched, and 0 on any syntax error or depth beyond BTXML_MAX_DEPTH. A child's 0 aborts
// the whole parse.
int parseElement(const char** position, int state, int depth) {
    if (depth > BTXML_MAX_DEPTH) return 0;
    bool opened = false, named = false, pending = false, equals = false, closing = false;
    bool textMode = false;
    // The pending attribute, looked up when its name comes (the shared
    // buffer then takes its value): its kind (0 unknown) and code.
    int attributeKind = 0, attributeCode = 0;
    // Until the element's name is read, look-ups use the parent's state.
    int current = state;
    for (;;) {
        // Saved so a child element can be re-read from its "<".
        const char* before = *position;
        switch (BTXML_NextToken(position, markupText, markupTextSize, textMode)) {
            case TOK_LT:
                if (!opened) {
                    opened = true;
                    break;
                }
                // A child element: it reads its own "<" again.
                *position = before;
                if (!parseElement(position, current, depth + 1)) return 0;
                // After a child returns, a text run may follow it.
                textMode = true;
                break;
            case TOK_NAME:
                if (!named) {
                    int code = 0;
                    int kind = BTXML_FindName(current, markupText, &code);
                    // A name that is missing from the list, or that is not an element, parses
                    // under the unknown-element state.
                    current = kind == BTXML_KIND_ELEMENT && code < BTXML_STATES
                                  ? code
                                  : BTXML_UNKNOWN_STATE;
                    BTXML_Dispatch(current, BTXML_START, nullptr);
                    opened = named = true;
                    break;
                }
                if (closing) break;  // end tag names are not compared
                // Two attribute names without a value between them are a syntax error.
                if (pending) return 0;
                // Long names are cut to 31 characters before the look-up. A 40-character name is
                // looked up by its first 31.
                if (strnlen(markupText, kMaxAttributeName + 1) > kMaxAttributeName)
                    markupText[kMaxAttributeName] = '\0';
                attributeKind = BTXML_FindName(current, markupText, &attributeCode);
                pending = true;
                break;
            case TOK_EQ:
                if (!opened || !named || equals) return 0;
                equals = true;
                break;
            case TOK_STRING:
                if (!opened || !named || !equals || textMode) return 0;
                // A value with no name is looked up under the empty name.
                if (!pending) attributeKind = BTXML_FindName(current, "", &attributeCode);
                // Attributes with no entry in the state's list are dropped without error.
                if (attributeKind != 0) BTXML_Dispatch(current, attributeCode, markupText);
                equals = pending = false;
                break;
            case TOK_GT:
                if (!opened) return 0;
                if (closing) {
                    BTXML_Dispatch(current, BTXML_END, nullptr);
                    return 1;
                }
                // The handler gets the position, which lets it read the element's content itself.
                BTXML_Dispatch(current, BTXML_OPENED, position);
                textMode = true;
                break;
            case TOK_SLASH_GT:
                if (!opened) return 0;
                BTXML_Dispatch(current, BTXML_END, nullptr);
                return 1;
            case TOK_LT_SLASH:
                if (!opened || closing) return 0;
                closing = true;
                textMode = false;
                break;
            case TOK_TEXT:
                BTXML_Dispatch(current, BTXML_TEXT, markupText);
                textMode = false;
                break;
            default:
                return 0;
        }
    }
}

}  // namespace

int BTXML_Parse(const char** position, int state) {
    if (markupText == nullptr || markupTextSize == 0) return 0;
    if (state < 0 || state >= BTXML_STATES) return 0;
    // One phrase scope covers the whole document, nested elements included.
    BtxmlPhraseScope phrases;
    return parseElement(position, state, 1);
}

int BTXML_FindName(int state, const char* name, int* code) {
    if (state < 0 || state >= BTXML_STATES) return 0;
    const uint8_t* record = stateRecord(state);
    if (record[2] >= BTXML_LISTS) return 0;
    const uint8_t* index = btxmlGrammar.data() + BTXML_INDEX_AT + 2 * record[2];
    // The list's big-endian offset is relative to BTXML_NAMES_AT. Each entry is kind, code, then a
    // zero-terminated name.
    size_t at = BTXML_NAMES_AT + ((size_t(index[0]) << 8) | index[1]);
    const uint8_t* g = btxmlGrammar.data();
    const size_t limit = BTXML_INDEX_AT;
    for (int i = 0; i < record[1] && at + 2 < limit; ++i) {
        // Compared in the one pass that finds the entry's zero, which must lie
        // inside the name lists.
        size_t k = at + 2;
        const char* n = name;
        while (k < limit && g[k] != 0 && g[k] == static_cast<uint8_t>(*n)) {
            ++k;
            ++n;
        }
        if (k < limit && g[k] == 0 && *n == '\0') {
            if (code != nullptr) *code = g[at + 1];
            return g[at];
        }
        while (k < limit && g[k] != 0) ++k;
        // An entry whose name runs to the index has no terminator, so the search stops.
        if (k == limit) return 0;
        at = k + 1;
    }
    return 0;
}

void BTXML_Dispatch(int state, int code, void* argument) {
    if (state < 0 || state >= BTXML_STATES) return;
    uint8_t handler = stateRecord(state)[0];
    // A handler byte of 62 or more, as in 0xFF for an undefined state, means the event is ignored.
    if (handler < BTXML_STATES && btxmlHandlers[handler] != nullptr)
        btxmlHandlers[handler](int16_t(code), argument);
}

void BTXML_DispatchAttr(int state, const char* name, const char* value) {
    int code = 0;
    if (BTXML_FindName(state, name, &code) != 0)
        BTXML_Dispatch(state, code, const_cast<char*>(value));
}
