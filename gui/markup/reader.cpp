// Text reader and tokenizer of the markup reader.  Every scan stops at its
// end character or at the end of the text, whichever comes first, so a text
// cut short anywhere is read only up to its zero.
#include <algorithm>
#include <array>
#include <cstdio>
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

// The scope of the parse running on this thread, if any.
thread_local BtxmlPhraseScope* activePhrases = nullptr;

struct NamedEntity {
    const char* text;  // from "&" to ";"
    char out;
};
constexpr NamedEntity kEntities[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&gt;", '>'},
    {"&lt;", '<'},  {"&nbsp;", ' '}, {"&apos;", '\''},
};

constexpr size_t kMaxPhraseName = BtxmlPhraseScope::kNameSize - 1;
constexpr size_t kPhraseTextSize = BtxmlPhraseScope::kTextSize;
static_assert(kPhraseTextSize == PHRASE_TRANSLATION_LEN);

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return t;
}();
bool isNameChar(char c) {
    return kNameBytes[static_cast<unsigned char>(c)];
}

// Bytes a text run copies as they are whenever no line break came just
// before: everything from 29 up but the end characters, "&" and "_", which
// start entities and phrases.  A space counts, as it is written as it is
// after any such byte.
constexpr std::array<bool, 256> kRunBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 29; c < 256; ++c) t[c] = true;
    for (char c : {'<', '"', '&', '_'}) t[static_cast<unsigned char>(c)] = false;
    return t;
}();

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
        if (!full) putRun(text, std::strlen(text));
    }
    // As many of `len` bytes as fit; how many that was.
    size_t putRun(const char* run, size_t len) {
        const size_t k = std::min(len, cap - n);
        std::memcpy(dest + n, run, k);
        n += k;
        if (n >= cap) full = true;
        return k;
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
    BtxmlPhraseScope* phrases;  // null: every reference looked up afresh
};

// The length of `text` when `p` starts with it; 0 otherwise.  Reads `p` no
// further than its first difference, so never past its zero.
size_t startsWith(const char* p, const char* text) {
    size_t i = 0;
    for (; text[i] != '\0'; ++i)
        if (p[i] != text[i]) return 0;
    return i;
}

void readEntity(const char*& p, char end, Output& out, const Decoder& d) {
    for (const NamedEntity& e : kEntities) {
        if (p[1] != e.text[1]) continue;
        if (const size_t length = startsWith(p, e.text); length > 0) {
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
    const size_t length = size_t(p - name);
    if (*p == ';') ++p;
    if (d.params == nullptr) return;
    // Names are short: a copy on the stack, a longer one on the heap.
    char shortKey[64];
    std::string longKey;
    const char* key = shortKey;
    if (length < sizeof shortKey) {
        std::memcpy(shortKey, name, length);
        shortKey[length] = '\0';
    } else {
        longKey.assign(name, length);
        key = longKey.c_str();
    }
    auto* value = static_cast<const char*>(DictGet(d.params, key));
    if (value != nullptr) out.putText(value);
}

// p is at "__".  Replaces a phrase reference, or writes the underscores.
void readPhrase(const char*& p, char end, Output& out, BtxmlPhraseScope* phrases) {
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
    if (phrases != nullptr) {
        out.putText(phrases->text(key));
    } else {
        char text[kPhraseTextSize] = {};
        GUI_lookupPhrase(key, text);
        out.putText(text);
    }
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
        if (!afterLineBreak) {
            const char* run = p;
            while (kRunBytes[static_cast<unsigned char>(*p)]) ++p;
            if (p != run) {
                const size_t len = size_t(p - run);
                if (const size_t taken = out.putRun(run, len); taken < len) p = run + taken;
                continue;
            }
        }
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
            readPhrase(p, end, out, d.phrases);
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
                    Decoder{entityParams, keepSpaces != 0, keepLineFeeds != 0, activePhrases});
}

size_t BTXML_DecodeRun(const char* text, char* destination, size_t size) {
    return readText(&text, destination, size, 1, Decoder{nullptr, false, false, nullptr});
}

BtxmlPhraseScope::BtxmlPhraseScope() : outer_(activePhrases) {
    if (outer_ == nullptr) activePhrases = this;
}

BtxmlPhraseScope::~BtxmlPhraseScope() {
    if (outer_ == nullptr) activePhrases = nullptr;
}

const char* BtxmlPhraseScope::text(const char* name) {
    for (int i = 0; i < used_; ++i)
        if (std::strcmp(entries_[i].name, name) == 0) return entries_[i].text;
    Entry* e = &entries_[next_];
    if (used_ < kEntries) {
        e = &entries_[used_++];
    } else {
        next_ = (next_ + 1) % kEntries;  // full: the oldest makes room
    }
    std::snprintf(e->name, sizeof e->name, "%s", name);
    std::memset(e->text, 0, sizeof e->text);
    GUI_lookupPhrase(e->name, e->text);
    return e->text;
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
                for (next = p; isNameChar(*next);) ++next;
                if (size > 0) {
                    const size_t n = std::min(size_t(next - p), size - 1);
                    std::memcpy(destination, p, n);
                    destination[n] = '\0';
                }
                token = TOK_NAME;
            }
            break;
    }
    *position = next;
    return token;
}
