// Phrase look-ups through the phrase records of the gui area.  Every scan
// holds the area's semaphore, so gui never rewrites a record under a reader.
#include <stddef.h>
#include <string.h>

#include "handset/phrases.h"
#include "handset/shmarea.h"
#include "phrases_internal.h"
#include "shmarea_internal.h"

static_assert(sizeof(PhraseRecord) == 148);
static_assert(offsetof(PhraseRecord, english) == 0);
static_assert(offsetof(PhraseRecord, id) == 48);
static_assert(offsetof(PhraseRecord, translation) == 52);
static_assert(GGUI_PHRASES + GGUI_PHRASE_SLOTS * sizeof(PhraseRecord) <= GGUI_PUSH_USER);

namespace {

using handset::kGuiArea;
using handset::LockedArea;

// Records are read field by field with bounded lengths: the area is shared
// with other processes and is never trusted to hold terminated texts.
struct RecordView {
    const unsigned char* base;
    int32_t id() const {
        int32_t v;
        memcpy(&v, base + offsetof(PhraseRecord, id), sizeof v);
        return v;
    }
    const char* english() const {
        return reinterpret_cast<const char*>(base + offsetof(PhraseRecord, english));
    }
    size_t englishLen() const { return strnlen(english(), PHRASE_ENGLISH_LEN); }
    const char* translation() const {
        return reinterpret_cast<const char*>(base + offsetof(PhraseRecord, translation));
    }
    size_t translationLen() const { return strnlen(translation(), PHRASE_TRANSLATION_LEN); }
};

template <typename Match>
bool findRecord(const LockedArea& area, Match match, RecordView& found) {
    for (int i = 0; i < GGUI_PHRASE_SLOTS; ++i) {
        RecordView rec{area.data() + GGUI_PHRASES + i * sizeof(PhraseRecord)};
        if (rec.id() == 0) return false;
        if (match(rec)) {
            found = rec;
            return true;
        }
    }
    return false;
}

// Writes text into the caller's PHRASE_TRANSLATION_LEN bytes, cut at a
// character boundary when it would not fit with its zero: a translation may
// fill its whole field, and a text without a record may be any length.
void copyBounded(char* dest, const char* text, size_t len) {
    if (len >= PHRASE_TRANSLATION_LEN) {
        len = PHRASE_TRANSLATION_LEN - 1;
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    }
    memmove(dest, text, len);
    dest[len] = 0;
}

// Writes the record's translation (unless english) or its English text.
void copyText(const RecordView& rec, bool english, char* dest) {
    if (!english && rec.translationLen() > 0)
        copyBounded(dest, rec.translation(), rec.translationLen());
    else
        copyBounded(dest, rec.english(), rec.englishLen());
}

char* lookupById(int id, char* dest, bool english) {
    if (dest == nullptr) return dest;
    dest[0] = 0;
    LockedArea area(kGuiArea);
    if (!area) return dest;
    // The byte is read under the lock already held (GUI_getUseSBX would take it again).
    id = handset::phraseIdInMode(id, area.data()[GGUI_USE_SBX] != 0);
    RecordView rec{};
    if (findRecord(
            area, [id](const RecordView& r) { return r.id() == id; }, rec))
        copyText(rec, english, dest);
    return dest;
}

}  // namespace

namespace handset {

int phraseIdInMode(int id, bool smallOffice) {
    constexpr struct { int id, smallOffice; } kSmallOfficeIds[] = {{171, 2}, {172, 3}, {173, 4}};
    if (smallOffice)
        for (const auto& swap : kSmallOfficeIds)
            if (swap.id == id) return swap.smallOffice;
    return id;
}

}  // namespace handset

extern "C" HANDSET_API char* GUI_lookupPhraseByIndex(int id, char* dest) {
    return lookupById(id, dest, false);
}

extern "C" HANDSET_API char* GUI_lookupEngPhraseByIndex(int id, char* dest) {
    return lookupById(id, dest, true);
}

extern "C" HANDSET_API char* GUI_lookupPhrase(const char* text, char* dest) {
    if (dest == nullptr) return dest;
    LockedArea area(kGuiArea);
    if (!area || text == nullptr) {
        dest[0] = 0;
        return dest;
    }
    size_t len = strlen(text);
    RecordView rec{};
    // Compared without measuring every record's text first: most differ in
    // their first bytes, and the scan is linear.
    auto sameText = [text, len](const RecordView& r) {
        const char* english = r.english();
        return len <= PHRASE_ENGLISH_LEN && memcmp(english, text, len) == 0 &&
               (len == PHRASE_ENGLISH_LEN || english[len] == '\0');
    };
    if (findRecord(area, sameText, rec))
        copyText(rec, false, dest);
    else
        copyBounded(dest, text, len);
    return dest;
}
