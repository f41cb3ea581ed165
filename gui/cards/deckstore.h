// The deck store: every card of the built-in document (and of any other
// deck text loaded) as its own text, filed by deck id and card id.
#pragma once

#include <cstddef>

struct List;

// Deck id to a dictionary of card id to card text.
extern List* deckStore;

// The built-in document of decks (embedded at build time).
extern const char builtinDocument[];
extern const size_t builtinDocumentSize;

// Creates the store and loads the built-in document into it.
void DeckStore_Init();
// Files every card of a deck document (read in state 0).  1 when the whole
// text was read, 0 at a syntax error (the cards filed before it stay).
int DeckStore_Load(const char* text);
// Files a card text of `length` bytes; an id already present gets the new
// text.  Texts inside the built-in document are kept as pointers into it,
// others are copied.
void DeckStore_Put(const char* deckId, const char* cardId, const char* text, size_t length);
// The card's text (running on to the end of the document for built-in
// cards; a parse reads only its card), or nothing.
const char* DeckStore_Find(const char* deckId, const char* cardId);
