/* Phrases and character encodings: the built-in English phrase table, look-ups
 * through the translated phrase records of the gui area, conversion of the
 * legacy character sets to UTF-8, and the text-cutting helpers. */
#ifndef HANDSET_PHRASES_H
#define HANDSET_PHRASES_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* One row of the built-in table: English text and phrase id. */
typedef struct GuiPhrase {
    const char* text;
    int32_t id;
} GuiPhrase;

/* The built-in table, sorted by ascending id, ended by {"", 0}. */
HANDSET_API extern const GuiPhrase guiPhrases[];

/* Phrase record of the gui area (GGuiVar at 12800, 1500 slots, ended by the
 * first record whose id is 0).  148 bytes. */
#define PHRASE_ENGLISH_LEN 48
#define PHRASE_TRANSLATION_LEN 96
typedef struct PhraseRecord {
    char english[PHRASE_ENGLISH_LEN];         /* at 0, zero-terminated */
    int32_t id;                               /* at 48 */
    char translation[PHRASE_TRANSLATION_LEN]; /* at 52, empty when none */
} PhraseRecord;

/* Look-ups.  The destination holds at least PHRASE_TRANSLATION_LEN bytes;
 * a longer result is cut at a UTF-8 character boundary to fit with its zero.
 * By id: the translation, else the English text; empty without a record or
 * without the gui area.  In small-office mode (GGuiVar byte 8) the ids 171,
 * 172 and 173 stand for 2, 3 and 4. */
HANDSET_API char* GUI_lookupPhraseByIndex(int id, char* dest);
HANDSET_API char* GUI_lookupEngPhraseByIndex(int id, char* dest);
/* By English text (exact): the translation, else the English text; the text
 * itself without a record; empty without the gui area.  dest may be text. */
HANDSET_API char* GUI_lookupPhrase(const char* text, char* dest);

/* Character sets: 0 ISO 8859-1 (computed), 1 Shift_JIS, 2 ISO 8859-2,
 * 3 Windows-1251, 4 Windows-1253, 5 GB2312, 6 Big5, 7 KS C 5601. */
#define ENCODING_SETS 8

/* Loads the code-page table of the set (1 to 7) in place of the one loaded
 * before; sets 0 and above 7 load none.  Result: 1, or 0 with no table. */
HANDSET_API int GUI_InitEncodingTbl(int set);

/* Writes the UTF-8 form of code (a byte, or a double-byte code with its lead
 * byte in the high half) in the set and a zero behind it (at most 5 bytes).
 * Result: the address of that zero. */
HANDSET_API char* ConvertChar2UTF8(int set, unsigned int code, char* dest);

/* Decodes the sequence at text into *ch.  Result: its length, 2 for a lead
 * byte 0xC0 to 0xDF, 3 for 0xE0 to 0xEF, 1 for any other byte. */
HANDSET_API int GUI_decodeUTF8(uint16_t* ch, const char* text);

/* Converts text in place to UTF-8 (phrase references resolved, the legacy
 * set of the gui's language converted), at most capacity - 1 bytes
 * (capacity at most 256).  Result: text. */
HANDSET_API char* resolveMultiLangName(int isUtf8, char* text, int capacity);

/* The number itself when it has at most n characters, else dest holding
 * ".." and its last n characters (dest holds at least n + 3 bytes). */
HANDSET_API const char* truncatephonenumber(const char* number, char* dest, int n);

/* Cuts a text longer than n bytes at a character boundary and appends "..",
 * so that it ends within n bytes. */
HANDSET_API void truncatenameinfo(char* text, int n);

/* text starts at an ampersand.  0 when it begins one of the accepted escapes
 * ("&amp;", "&quot;", "&gt;", "&lt;", "&nbsp;", "&apos;", or "&#" with a
 * ";" before any further "&"); non-zero otherwise. */
HANDSET_API int IsInvalidEscapeSeq(const char* text);

HANDSET_END_DECLS

#endif /* HANDSET_PHRASES_H */
