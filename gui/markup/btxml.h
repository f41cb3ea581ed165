// The markup reader: one event-driven pass over a card, deck or XML-services
// text, with element and attribute names looked up in the compiled grammar
// (grammar.h) and every event handed to the grammar state's handler.
// Not re-entrant: only the GUI main-loop thread parses (BTXML_DecodeRun
// excepted).
#pragma once

#include <cstddef>
#include <cstdint>

struct List;

// Element codes handed to the handlers.
inline constexpr int16_t BTXML_START = 1199;   // element start, no argument
inline constexpr int16_t BTXML_END = 1200;     // element end, no argument
inline constexpr int16_t BTXML_TEXT = 1201;    // text run, argument: the decoded text
inline constexpr int16_t BTXML_OPENED = 1202;  // ">" of the start tag, argument: const char**

enum BtxmlToken {
    TOK_BAD = 0,
    TOK_EOF = 1,
    TOK_LT = 2,
    TOK_LT_SLASH = 3,
    TOK_SLASH_GT = 4,
    TOK_GT = 5,
    TOK_EQ = 6,
    TOK_STRING = 7,
    TOK_NAME = 8,
    TOK_TEXT = 9,
};

// The shared decoding buffer; the browser allocates it once at start-up and
// callers zero-fill it before each document.
inline constexpr size_t MARKUP_TEXT_SIZE = 8704;
extern char* markupText;
extern size_t markupTextSize;

// Parameter entities resolve against this dictionary (none: they vanish).
extern List* entityParams;
// Whitespace options, switched on by handlers for the element they handle.
extern int keepSpaces;
extern int keepLineFeeds;

// Elements nested deeper than this are a syntax error.
inline constexpr int BTXML_MAX_DEPTH = 64;

int BTXML_Parse(const char** position, int state);

// While one exists on a thread, the text reader there looks each phrase name
// up once and reuses the text: one document reads one set of phrases, and a
// look-up (the gui area and its semaphore) costs many times the reading.
// BTXML_Parse makes one; an inner scope leaves the outermost in charge.
class BtxmlPhraseScope {
  public:
    static constexpr size_t kNameSize = 48;  // names of at most 47 characters
    static constexpr size_t kTextSize = 96;  // a look-up's room
    BtxmlPhraseScope();
    ~BtxmlPhraseScope();
    BtxmlPhraseScope(const BtxmlPhraseScope&) = delete;
    BtxmlPhraseScope& operator=(const BtxmlPhraseScope&) = delete;
    // The text GUI_lookupPhrase gives for `name`; valid until the next call.
    const char* text(const char* name);

  private:
    static constexpr int kEntries = 8;
    struct Entry {
        char name[kNameSize];
        char text[kTextSize];
    };
    BtxmlPhraseScope* outer_;
    Entry entries_[kEntries];
    int used_ = 0;
    int next_ = 0;  // the slot to reuse once all are used
};
int BTXML_NextToken(const char** position, char* destination, size_t size, int textMode);
size_t BTXML_ReadText(const char** position, char* destination, size_t size, int textMode);
// Decodes `text` as one text run up to its first "<" with no parameter
// entities and the default whitespace rules.  Uses no shared state: safe on
// any thread.
size_t BTXML_DecodeRun(const char* text, char* destination, size_t size);
// Kind of the entry found (BTXML_KIND_*), 0 when the name is not in the list.
int BTXML_FindName(int state, const char* name, int* code);
void BTXML_Dispatch(int state, int code, void* argument);
void BTXML_DispatchAttr(int state, const char* name, const char* value);
