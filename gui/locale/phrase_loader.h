// Loading the phrase records of the gui area: the English table of the
// library, English overrides and additions from the phrase file, and the
// translations of the locale's dictionary.  Phrase file and dictionary are
// 72-byte records {int32 id (little-endian), char text[68]}, ended by id 0.
// Runs on the GUI main loop; the records are written only while holding the
// gui area, since every process reads them.
#pragma once

inline constexpr const char* PHRASE_FILE = "/etc/3860-phrases.bin";
inline constexpr const char* DICTIONARY_FILE = "/etc/3860-dictionary.bin";
inline constexpr int PHRASE_FILE_RECORD = 72;
inline constexpr int PHRASE_FILE_TEXT = 68;
inline constexpr int PHRASE_RECORDS_MAX = 1499;  // filled records; one more ends the list

extern int englishCount;

// Language 0, no code-page table, and the built-in English table alone.
void loadEnglishPhrases();
// phrases = 1: the phrase file into the English texts; 0: the locale's
// encoding and the dictionary into the translations.
void loadPhraseFile(int phrases);
