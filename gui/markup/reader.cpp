// Text reader and tokenizer of the markup reader.  Every scan stops at its
// end character or at the end of the text, whichever comes first, so a text
// cut short anywhere is read only up to its zero.
#include <cstring>
#include <string>

#include "btxml.h"
#include "containers/containers.h"
#include "handset/phrases.h"

char* markupText = nullptr;
size_t markupTextSize = 0;
List* entityParams = nullptr;
int keepSpaces = 0;
int keepLineFeeds = 0;

namespace {

struct NamedEntity {
    const char* text;
    char out;
};
constexpr NamedEntity kEntities[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&gt;", '>'},
    {"&lt;", '<'},  {"&nbsp;", ' '}, {"&apos;", '\''},
};

constexpr size_t kMaxPhraseName = 47;

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isNameChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded output: never more than `cap` characters (the zero goes behind).
struct Output {
    char* dest;
    size_t cap;
    size_t n = 0;
    bool full = false;

    void put(char c) {
        if (n < cap) dest[n++] = c;
        if (n >= cap) full = true;
    }
    // Expansions are cut at the end of the buffer.
    void putText(const char* text) {
        while (*text != '\0' && !full) put(*text++);
    }
};

// "&#" and "&@" bodies: digits of the base up to ";" (others skipped), the
// value modulo 256.
uint8_t readNumber(const char*& p, char end, int base) {
    unsigned value = 0;
    for (; *p != '\0' && *p != ';' && *p != end; ++p) {
        int digit = base == 16 ? hexValue(*p) : (isDigit(*p) ? *p - '0' : -1);
        if (digit >= 0) value = (value * base + digit) & 0xFF;
    }
    if (*p == ';') ++p;
    return uint8_t(value);
}

// What one decoding pass reads its options from: the globals for the parser
// on the GUI main loop, a private set for request texts built on any thread.
struct Decoder {
    List* params;
    bool keepSpaces;
    bool keepLineFeeds;
};

void readEntity(const char*& p, char end, Output& out, const Decoder& d) {
    for (const NamedEntity& e : kEntities) {
        size_t length = std::strlen(e.text);
        if (std::strncmp(p, e.text, length) == 0) {
            p += length;
            out.put(e.out);
            return;
        }
    }
    if (p[1] == '#') {
        p += 2;
        int base = 10;
        if (*p == 'x') {
            base = 16;
            ++p;
        }
        out.put(char(readNumber(p, end, base)));
        return;
    }
    if (p[1] == '@') {
        p += 2;
        uint8_t x = readNumber(p, end, 10);
        // The inline code goes in whole or not at all: a cut one would make
        // the renderer read its operand past the text.
        if (out.cap - out.n < 4) {
            out.full = true;
            return;
        }
        for (char c : {char(0x80), char(0x8A), char(x), char(0x80)}) out.put(c);
        return;
    }
    const char* name = ++p;
    while (*p != '\0' && *p != ';' && *p != end) ++p;
    std::string key(name, size_t(p - name));
    if (*p == ';') ++p;
    if (d.params != nullptr) {
        auto* value = static_cast<const char*>(DictGet(d.params, key.c_str()));
        if (value != nullptr) out.putText(value);
    }
}

// p is at "__".  Replaces a phrase reference, or writes the underscores.
void readPhrase(const char*& p, char end, Output& out) {
    const char* name = p + 2;
    const char* q = name;
    while (*q != '\0' && *q != end && *q != ';' && !(q[0] == '_' && q[1] == '_')) ++q;
    size_t length = size_t(q - name);
    bool phrase = *q == ';' && length > 0 && length <= kMaxPhraseName;
    for (const char* c = name; phrase && c < q; ++c)
        if (*c == '\n' || *c == '\r' || (*c == '&' && IsInvalidEscapeSeq(c) != 0)) phrase = false;
    if (!phrase) {
        out.put('_');
        out.put('_');
        p += 2;
        return;
    }
    char key[kMaxPhraseName + 1];
    std::memcpy(key, name, length);
    key[length] = '\0';
    char text[PHRASE_TRANSLATION_LEN] = {};
    GUI_lookupPhrase(key, text);
    out.putText(text);
    p = q + 1;
}

size_t readText(const char** position, char* destination, size_t size, int textMode,
                const Decoder& d) {
    const char end = textMode ? '<' : '"';
    const char* p = *position;
    Output out{destination, size > 0 ? size - 1 : 0};
    out.full = out.cap == 0;
    bool afterLineBreak = false;
    while (*p != '\0' && *p != end && !out.full) {
        char c = *p;
        if (c == '\n' || c == '\r') {
            if (c == '\n' && d.keepLineFeeds)
                out.put('\n');
            else
                afterLineBreak = true;
            ++p;
            continue;
        }
        if (c == '\v') {
            out.put('\n');
            ++p;
            continue;
        }
        if (!d.keepSpaces) {
            if (c == ' ' || c == '\t') {
                if (!afterLineBreak) out.put(' ');
                ++p;
                continue;
            }
            if (static_cast<unsigned char>(c) < 29) {
                ++p;
                continue;
            }
        }
        afterLineBreak = false;
        if (c == '&') {
            readEntity(p, end, out, d);
        } else if (c == '_' && p[1] == '_') {
            readPhrase(p, end, out);
        } else {
            out.put(c);
            ++p;
        }
    }
    if (out.full)
        while (*p != '\0' && *p != end) ++p;
    if (!textMode && *p == '"') ++p;
    if (size > 0) destination[out.n] = '\0';
    *position = p;
    return out.n;
}

}  // namespace

size_t BTXML_ReadText(const char** position, char* destination, size_t size, int textMode) {
    return readText(position, destination, size, textMode,
                    Decoder{entityParams, keepSpaces != 0, keepLineFeeds != 0});
}

size_t BTXML_DecodeRun(const char* text, char* destination, size_t size) {
    return readText(&text, destination, size, 1, Decoder{nullptr, false, false});
}

int BTXML_NextToken(const char** position, char* destination, size_t size, int textMode) {
    if (textMode) {
        BTXML_ReadText(position, destination, size, 1);
        return TOK_TEXT;
    }
    const char* p = *position;
    for (;;) {
        while (isSpace(*p)) ++p;
        if (*p != '<' || (p[1] != '!' && p[1] != '?')) break;
        // Comments and declarations: "<!" ends only at "-->", "<?" at ">".
        const char* stop = p[1] == '!' ? std::strstr(p + 2, "-->") : std::strchr(p + 2, '>');
        p = stop != nullptr ? stop + (p[1] == '!' ? 3 : 1) : p + std::strlen(p);
    }
    int token = TOK_BAD;
    const char* next = p + 1;
    switch (*p) {
        case '\0':
            token = TOK_EOF;
            next = p;
            break;
        case '<':
            token = p[1] == '/' ? TOK_LT_SLASH : TOK_LT;
            next = p[1] == '/' ? p + 2 : p + 1;
            break;
        case '/':
            if (p[1] == '>') {
                token = TOK_SLASH_GT;
                next = p + 2;
            }
            break;
        case '>':
            token = TOK_GT;
            break;
        case '=':
            token = TOK_EQ;
            break;
        case '"':
            *position = p + 1;
            BTXML_ReadText(position, destination, size, 0);
            return TOK_STRING;
        default:
            if (isNameChar(*p)) {
                size_t n = 0;
                for (next = p; isNameChar(*next); ++next)
                    if (n + 1 < size) destination[n++] = *next;
                if (size > 0) destination[n] = '\0';
                token = TOK_NAME;
            }
            break;
    }
    *position = next;
    return token;
}
