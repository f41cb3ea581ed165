/*
 * Fills the phrase records of the shared gui area, a list ended by a record with id 0.
 * loadEnglishPhrases rewrites the list from the library's English table and sets englishCount.
 * loadPhraseFile(1) merges English overrides and new ids from the phrase file. loadPhraseFile(0)
 * selects the locale's encoding and writes the dictionary's translations. Each writer holds the
 * area through a HeldPhrases for its whole loop. loadEnglishPhrases starts the list over, so
 * running it after a file load drops that load's additions.
 */
#include "locale/phrase_loader.h"

#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libhandset.h"
#include "locale/codepage.h"

int englishCount;

namespace {

// The gui area's phrase records, held for the life of the object.
class HeldPhrases {
  public:
    HeldPhrases() {
        void* addr = nullptr;
        // The area counts as held only when getGGuiVarPoint returns 0, and only then does the
        // destructor release it.
        if (getGGuiVarPoint(&addr, &semid_) == 0) area_ = static_cast<unsigned char*>(addr);
    }
    ~HeldPhrases() {
        if (area_ != nullptr) releaseGGuiVarPoint(area_, &semid_);
    }
    HeldPhrases(const HeldPhrases&) = delete;
    HeldPhrases& operator=(const HeldPhrases&) = delete;

    bool ok() const { return area_ != nullptr; }
    PhraseRecord* records() { return reinterpret_cast<PhraseRecord*>(area_ + GGUI_PHRASES); }
    // Counts records up to the first id 0, at most GGUI_PHRASE_SLOTS.
    int filled() {
        int n = 0;
        while (n < GGUI_PHRASE_SLOTS && records()[n].id != 0) ++n;
        return n;
    }

  private:
    unsigned char* area_ = nullptr;
    int semid_ = -1;
};

// Copies at most N - 1 bytes and zero-fills the rest, so the field is always terminated and keeps
// no bytes of an earlier text.
template <size_t N>
void setText(char (&field)[N], const char* text) {
    const size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    memset(field + n, 0, N - n);
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

namespace {

// English, Latin text: language 0 and no code-page table.
void englishEncoding() {
    GUI_setLanguage(0);
    GUI_InitEncodingTbl(0);
    selectEncoding(ENC_NONE);
}

void clearTranslations(HeldPhrases& held) {
    PhraseRecord* r = held.records();
    for (int i = 0, filled = held.filled(); i < filled; ++i) r[i].translation[0] = '\0';
}

}  // namespace

void loadEnglishPhrases() {
    englishEncoding();

    HeldPhrases held;
    if (!held.ok()) return;
    PhraseRecord* r = held.records();
    int n = 0;
    for (const GuiPhrase* p = guiPhrases; p->id != 0 && n < PHRASE_RECORDS_MAX; ++p, ++n) {
        setText(r[n].english, p->text);
        r[n].id = p->id;
        r[n].translation[0] = '\0';
    }
    // Zeroing the record after the last one ends the list. With n = 1499 this is the 1500th
    // record.
    memset(&r[n], 0, sizeof r[n]);
    englishCount = n;
}

void loadPhraseFile(int phrases) {
    UISettings ui{};
    getUISettings(&ui);
    if (!phrases) {
        // One byte larger than the field, so a name filling the whole field is still terminated.
        char charset[sizeof ui.userLocaleCharSet + 1] = {};
        memcpy(charset, ui.userLocaleCharSet, sizeof ui.userLocaleCharSet);
        const uint8_t encoding = encodingForCharset(charset);
        selectEncoding(encoding);
        GUI_setLanguage(encoding);
        GUI_InitEncodingTbl(encoding);
    }

    const char* path = phrases ? PHRASE_FILE : DICTIONARY_FILE;
    std::unique_ptr<FILE, FileCloser> file(fopen(path, "rbe"));
    if (!file) {
        if (!phrases) {
            // No translations of another locale stay; the phrase file's
            // English overrides and additions do.
            englishEncoding();
            HeldPhrases held;
            if (held.ok()) clearTranslations(held);
        }
        syslog(LOG_ERR, "Fail to open %s\n", path);
        return;
    }

    int translated = 0;
    {
        HeldPhrases held;
        if (!held.ok()) return;
        PhraseRecord* r = held.records();
        // A dictionary load starts from empty translations, so ids the new dictionary lacks show
        // none.
        if (!phrases) clearTranslations(held);
        int filled = held.filled();

        unsigned char record[PHRASE_FILE_RECORD];
        while (fread(record, sizeof record, 1, file.get()) == 1) {
            // The id is little-endian. The top byte is shifted as unsigned, which keeps the shift
            // out of int's sign bit.
            const int32_t id = static_cast<int32_t>(record[0] | record[1] << 8 | record[2] << 16 |
                                                    static_cast<uint32_t>(record[3]) << 24);
            if (id == 0) break;
            // The text field need not hold a zero, so the copy gets one of its own.
            char text[PHRASE_FILE_TEXT + 1] = {};
            memcpy(text, record + 4, PHRASE_FILE_TEXT);

            int i = 0;
            while (i < filled && r[i].id != id) ++i;
            if (i == filled) {
                if (filled >= PHRASE_RECORDS_MAX) {
                    syslog(LOG_ERR, "Too many phrases!");
                    // Once the list is full, an unknown id is logged and skipped, and reading goes
                    // on.
                    continue;
                }
                memset(&r[i], 0, sizeof r[i]);
                r[i].id = id;
                ++filled;
                // Zeroing the record after the new last one keeps the list ended.
                memset(&r[filled], 0, sizeof r[filled]);  // the new end of the list
            } else if (!phrases) {
                // Only dictionary ids already in the list count as translated. A new id gets a
                // translation and an empty English text.
                ++translated;
            }
            if (phrases)
                setText(r[i].english, text);
            else
                setText(r[i].translation, text);
        }
    }
    syslog(LOG_INFO, "Dictionary: %d/%d translated", translated, englishCount);
}
