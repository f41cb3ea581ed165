/*
 * Converts text of the locale's encoding to UTF-8, and maps Unicode characters back to bytes of
 * three single-byte code pages through open-addressed hash tables built from the pair tables.
 * selectEncoding sets localeEncoding and codePageTable. toUtf8, mapCodePage and toCodePage read
 * those globals, so before it runs there is no reverse table. Building and look-up share one probe
 * sequence. The home bucket is unicode % 253, and each later probe comes from nextBucket.
 */
#include "locale/codepage.h"

#include <strings.h>
#include <syslog.h>

#include <cstring>

#include "libhandset.h"

namespace {

// One row of a code-page table in codepages.inc: a code-page byte and its Unicode value.
struct CodePagePair {
    uint8_t byte;
    uint16_t unicode;
};

#include "codepages.inc"

constexpr int kHomeModulus = 253;
constexpr int kWideSteps = 3;  // the first probes jump a quarter of the table

// Probes 0 to 2 jump 64 buckets and later probes step by 1, wrapping at 256. For example, U+0410
// (1040) starts at 1040 % 253 = 28, then tries 92, 156, 220, 221.
int nextBucket(int bucket, int probe) {
    return (bucket + (probe < kWideSteps ? 64 : 1)) % CODE_PAGE_BUCKETS;
}

struct HashedPage {
    // A bucket whose unicode is 0 is empty, so a pair with Unicode 0 cannot be stored.
    CodePageEntry entries[CODE_PAGE_BUCKETS] = {};

    template <size_t N>
    explicit HashedPage(const CodePagePair (&pairs)[N]) {
        for (const CodePagePair& p : pairs) {
            int c = p.unicode % kHomeModulus;
            for (int probe = 0; entries[c].unicode != 0; ++probe) c = nextBucket(c, probe);
            entries[c] = {p.byte, 0, p.unicode};
        }
    }
};

// Each table is built once, on its first request. Any encoding other than 2 or 3 gets the
// Windows-1253 table, so callers pass only the three code-page encodings.
const HashedPage& pageFor(uint8_t encoding) {
    static const HashedPage iso8859_2(kCodePageIso8859_2);
    static const HashedPage windows1251(kCodePageWindows1251);
    static const HashedPage windows1253(kCodePageWindows1253);
    return encoding == ENC_ISO_8859_2     ? iso8859_2
           : encoding == ENC_WINDOWS_1251 ? windows1251
                                          : windows1253;
}

struct CharsetName {
    const char* name;
    uint8_t encoding;
};
constexpr CharsetName kCharsets[] = {
    {"ISO-8859-2", ENC_ISO_8859_2},
    {"Windows-1251", ENC_WINDOWS_1251},
    {"Windows-1253", ENC_WINDOWS_1253},
    {"Shift_JIS", ENC_SHIFT_JIS},
    {"GB2312", ENC_GB2312},
    {"BIG5", ENC_BIG5},
};
constexpr const char* kKscPrefix = "KSC5";

}  // namespace

uint8_t localeEncoding = ENC_NONE;
const CodePageEntry* codePageTable = nullptr;

bool isDoubleByteEncoding(int encoding) {
    return encoding == ENC_SHIFT_JIS || encoding == ENC_GB2312 || encoding == ENC_BIG5 ||
           encoding == ENC_KSC;
}

uint8_t encodingForCharset(const char* name) {
    if (name == nullptr) return ENC_NONE;
    for (const CharsetName& c : kCharsets)
        if (strcasecmp(name, c.name) == 0) return c.encoding;
    // Any name beginning with "KSC5", in any case, selects ENC_KSC.
    if (strncasecmp(name, kKscPrefix, strlen(kKscPrefix)) == 0) return ENC_KSC;
    return ENC_NONE;
}

void selectEncoding(uint8_t encoding) {
    localeEncoding = encoding;
    const bool hasTable =
        encoding == ENC_ISO_8859_2 || encoding == ENC_WINDOWS_1251 || encoding == ENC_WINDOWS_1253;
    codePageTable = hasTable ? pageFor(encoding).entries : nullptr;
}

void toUtf8(const char* text, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    size_t out = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    const int enc = localeEncoding;
    // This keeps three bytes free before the terminator's slot. With size 10, the loop runs only
    // while out is at most 6.
    while (*in != 0 && out + 2 < size - 1) {
        unsigned code = *in++;
        if (code < 0x80) {
            buffer[out++] = static_cast<char>(code);
            continue;
        }
        // In Shift_JIS, bytes 161 to 223 are single-byte characters and take no second byte.
        const bool staysSingle = enc == ENC_SHIFT_JIS && code >= 161 && code <= 223;
        // A lead byte and its follower form one code, lead << 8 | follower. A lead byte at the end
        // of the text is converted alone.
        if (isDoubleByteEncoding(enc) && !staysSingle && *in != 0) code = code << 8 | *in++;
        char utf8[8];
        // The length comes from the end pointer ConvertChar2UTF8 returns.
        const size_t n = static_cast<size_t>(ConvertChar2UTF8(enc, code, utf8) - utf8);
        if (out + n > size - 1) break;  // a sequence is written whole or not at all
        memcpy(buffer + out, utf8, n);
        out += n;
    }
    // Every return path after the first check leaves buffer terminated, even when no text was
    // given.
    buffer[out] = '\0';
}

uint8_t mapCodePage(uint32_t u) {
    if (codePageTable != nullptr) {
        int c = static_cast<int>(u % kHomeModulus);
        // The 256-probe bound ends the search on a full table, and an empty bucket ends it early.
        for (int probe = 0; probe < CODE_PAGE_BUCKETS && codePageTable[c].unicode != 0; ++probe) {
            if (codePageTable[c].unicode == u) return codePageTable[c].byte;
            c = nextBucket(c, probe);
        }
    }
    syslog(LOG_INFO, "%x Not found!\n", u);
    return ' ';
}

uint8_t toCodePage(uint32_t character) {
    // Without a table, the cast keeps only the low byte of the character.
    if (character < 0x80 || codePageTable == nullptr) return static_cast<uint8_t>(character);
    return mapCodePage(character);
}
