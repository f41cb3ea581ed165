// Texts from the call-control server to UTF-8, and the helpers that cut
// numbers and names to the width of the display.
#include <string.h>

#include <algorithm>
#include <string_view>

#include "handset/guimsg.h"
#include "handset/phrases.h"

namespace {

constexpr unsigned char kPhraseMarker = 0x1E;  // followed by a phrase id below 100
constexpr unsigned char kCodeMarker = 0x80;    // phrase id + 100, or a 4-byte display code
constexpr int kWorkSize = 256;

bool isDoubleByteSet(int set) {
    return set == 1 || set == 5 || set == 6 || set == 7;
}

int utf8Length(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 1;
}

// The output of resolveMultiLangName: a piece that does not fit ends the text.
class Work {
  public:
    explicit Work(int limit) : limit_(limit) {}
    bool put(const char* bytes, size_t n) {
        if (full_ || used_ + n > static_cast<size_t>(limit_)) {
            full_ = true;
            return false;
        }
        memcpy(buf_ + used_, bytes, n);
        used_ += n;
        return true;
    }
    void copyTo(char* text) const {
        memcpy(text, buf_, used_);
        text[used_] = 0;
    }

  private:
    char buf_[kWorkSize];
    size_t used_ = 0;
    int limit_;
    bool full_ = false;
};

}  // namespace

extern "C" HANDSET_API char* resolveMultiLangName(int isUtf8, char* text, int capacity) {
    if (text == nullptr || capacity <= 0) return text;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const size_t len = strnlen(text, capacity);
    // The language is a shared-memory read: taken only for the first byte of
    // a code-page text that needs it.
    int set = -1;

    Work out(std::min(capacity, kWorkSize) - 1);
    size_t i = 0;
    bool going = true;
    while (going && i < len) {
        unsigned char b = in[i];
        if (b < 0x80 && b != kPhraseMarker) {
            going = out.put(text + i, 1);
            ++i;
        } else if (b == kPhraseMarker || b == kCodeMarker) {
            unsigned char c = i + 1 < len ? in[i + 1] : 0;
            if (c == 0) break;
            if (c < 100) {
                char phrase[PHRASE_TRANSLATION_LEN];
                GUI_lookupPhraseByIndex(b == kPhraseMarker ? c : c + 100, phrase);
                going = out.put(phrase, strlen(phrase));
                i += 2;
            } else {
                size_t n = std::min<size_t>(4, len - i);
                going = out.put(text + i, n);
                i += n;
            }
        } else if (isUtf8) {
            size_t n = std::min<size_t>(utf8Length(b), len - i);
            going = out.put(text + i, n);
            i += n;
        } else {
            unsigned code = b;
            ++i;
            if (set < 0) set = GUI_getLanguage();
            bool staysSingle = set == 1 && b >= 0xA1 && b <= 0xDF;
            if (isDoubleByteSet(set) && !staysSingle && i < len) code = (code << 8) | in[i++];
            char utf8[8];
            char* end = ConvertChar2UTF8(set, code, utf8);
            going = out.put(utf8, end - utf8);
        }
    }
    out.copyTo(text);
    return text;
}

extern "C" HANDSET_API const char* truncatephonenumber(const char* number, char* dest, int n) {
    if (number == nullptr || dest == nullptr || n < 0) return number;
    size_t len = strlen(number);
    if (len <= static_cast<size_t>(n)) return number;
    dest[0] = '.';
    dest[1] = '.';
    memcpy(dest + 2, number + len - n, n + 1);
    return dest;
}

extern "C" HANDSET_API void truncatenameinfo(char* text, int n) {
    if (text == nullptr || n < 0 || strlen(text) <= static_cast<size_t>(n)) return;
    if (n < 2) {
        text[0] = 0;  // no room for any character and the ".."
        return;
    }
    // Step back over UTF-8 continuation bytes so no sequence is split.
    int cut = n - 2;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    memcpy(text + cut, "..", 3);
}

extern "C" HANDSET_API int IsInvalidEscapeSeq(const char* text) {
    if (text == nullptr) return 1;
    static constexpr std::string_view kNamed[] = {"&amp;", "&quot;", "&gt;",
                                                  "&lt;",  "&nbsp;", "&apos;"};
    std::string_view s(text);
    for (std::string_view name : kNamed)
        if (s.starts_with(name)) return 0;
    if (s.starts_with("&#")) {
        size_t semi = s.find(';', 2);
        size_t amp = s.find('&', 2);
        if (semi != std::string_view::npos && semi < amp) return 0;
    }
    return 1;
}
