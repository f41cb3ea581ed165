// The compiled card grammar: a constant byte table (layout in
// docs/markup-grammar.md) and the handler table it indexes.  The reader only
// looks names up; which states, names and handlers exist is the grammar's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int BTXML_STATES = 62;
inline constexpr int BTXML_UNKNOWN_STATE = 61;  // elements the grammar does not name
inline constexpr int BTXML_LISTS = 37;
inline constexpr size_t BTXML_NAMES_AT = 186;   // name lists: kind, code, NUL-terminated name
inline constexpr size_t BTXML_INDEX_AT = 2284;  // 37 big-endian list offsets
inline constexpr size_t BTXML_GRAMMAR_SIZE = BTXML_INDEX_AT + 2 * BTXML_LISTS;

inline constexpr uint8_t BTXML_KIND_ELEMENT = 2;
inline constexpr uint8_t BTXML_KIND_ATTRIBUTE = 3;
inline constexpr uint8_t BTXML_KIND_TEXT = 4;

using BtxmlHandler = void (*)(int16_t code, void* argument);
using BtxmlGrammar = std::array<uint8_t, BTXML_GRAMMAR_SIZE>;

// Defined by the grammar that a program links.
extern const BtxmlGrammar btxmlGrammar;
extern const BtxmlHandler btxmlHandlers[BTXML_STATES];

// Compiling a grammar from readable definitions, at compile time.
struct BtxmlStateDef {
    uint8_t state;
    uint8_t handler;  // above 61: none
    uint8_t list;     // above 36: no list
};
struct BtxmlNameDef {
    uint8_t list;
    uint8_t kind;
    uint8_t code;  // element: target state; attribute: 62..255
    const char* name;
};

// States not defined get no handler and no list.  A list's entries are the
// name definitions carrying its number, in their order.
constexpr BtxmlGrammar BTXML_Compile(std::span<const BtxmlStateDef> states,
                                     std::span<const BtxmlNameDef> names) {
    BtxmlGrammar g{};
    std::array<int, BTXML_LISTS> counts{};
    std::array<size_t, BTXML_LISTS> offsets{};
    size_t at = 0;
    for (int list = 0; list < BTXML_LISTS; ++list) {
        offsets[list] = at;
        for (const BtxmlNameDef& n : names) {
            if (n.list != list) continue;
            size_t length = 0;
            while (n.name[length] != '\0') ++length;
            if (BTXML_NAMES_AT + at + 3 + length > BTXML_INDEX_AT) throw "grammar names overflow";
            g[BTXML_NAMES_AT + at++] = n.kind;
            g[BTXML_NAMES_AT + at++] = n.code;
            for (size_t i = 0; i <= length; ++i) g[BTXML_NAMES_AT + at++] = uint8_t(n.name[i]);
            ++counts[list];
        }
    }
    for (int s = 0; s < BTXML_STATES; ++s) {
        g[3 * s] = 0xFF;
        g[3 * s + 2] = 0xFF;
    }
    for (const BtxmlStateDef& d : states) {
        if (d.state >= BTXML_STATES) throw "bad state";
        g[3 * d.state] = d.handler;
        g[3 * d.state + 2] = d.list;
        if (d.list < BTXML_LISTS) g[3 * d.state + 1] = uint8_t(counts[d.list]);
    }
    for (int list = 0; list < BTXML_LISTS; ++list) {
        g[BTXML_INDEX_AT + 2 * list] = uint8_t(offsets[list] >> 8);
        g[BTXML_INDEX_AT + 2 * list + 1] = uint8_t(offsets[list]);
    }
    return g;
}
