// Legacy character sets to UTF-8.  Single-byte sets and Shift_JIS half-width
// katakana are computed; the rest come from a code-page table file of 4-byte
// entries, one table per process.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "handset/phrases.h"
#include "handset/shmarea.h"

namespace {

struct CodePage {
    const char* path;
    int size;
};

// Indexed by character set number; set 0 is computed.
constexpr CodePage kCodePages[ENCODING_SETS] = {
    {nullptr, 0},
    {"/usr/share/graphics/shiftjis.enc", 42 * 190 * 4},
    {"/usr/share/graphics/8859-2.enc", 128 * 4},
    {"/usr/share/graphics/win1251.enc", 128 * 4},
    {"/usr/share/graphics/win1253.enc", 128 * 4},
    {"/usr/share/graphics/gb2312.enc", 87 * 94 * 4},
    {"/usr/share/graphics/big5.enc", 94 * 157 * 4},
    {"/usr/share/graphics/ksc5601.enc", 93 * 94 * 4},
};
static_assert(kCodePages[1].size == 31920 && kCodePages[5].size == 32712 &&
              kCodePages[6].size == 59032 && kCodePages[7].size == 34968);

constexpr int kEntryBytes = 4;

struct FreeDeleter {
    void operator()(unsigned char* p) const { free(p); }
};

// The loaded table and the set it belongs to.  A table is only ever used for
// its own set: indexing one set's table with another's layout would read past
// its end.
std::mutex tableLock;
std::unique_ptr<unsigned char, FreeDeleter> table;
int tableSet = -1;

class Output {
  public:
    explicit Output(char* dest) : out_(dest) {}
    void byte(unsigned b) { *out_++ = static_cast<char>(b); }
    // Copies one table entry: at most its four bytes, up to its zero.
    void entry(int index) {
        const unsigned char* e = table.get() + index * kEntryBytes;
        for (int i = 0; i < kEntryBytes && e[i] != 0; ++i) byte(e[i]);
    }
    char* end() {
        *out_ = 0;
        return out_;
    }

  private:
    char* out_;
};

bool inRange(unsigned v, unsigned lo, unsigned hi) {
    return v >= lo && v <= hi;
}

void convertShiftJis(unsigned code, bool haveTable, Output& out) {
    if (inRange(code, 0xA1, 0xBF)) {
        out.byte(0xEF), out.byte(0xBD), out.byte(code);
        return;
    }
    if (inRange(code, 0xC0, 0xDF)) {
        out.byte(0xEF), out.byte(0xBE), out.byte(code - 0x40);
        return;
    }
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (!haveTable) {
        // Only a low byte that is ASCII is copied: anything else would not be UTF-8.
        if (trail < 0x80) out.byte(trail);
        return;
    }
    if (code > 0xFFFF || !inRange(trail, 0x40, 0xFD)) return;
    if (inRange(lead, 0x81, 0x9F))
        out.entry((lead - 0x81) * 190 + (trail - 0x40));
    else if (inRange(lead, 0xE0, 0xEA))
        out.entry((lead - 0xE0 + 31) * 190 + (trail - 0x40));
}

void convertTableSet(int set, unsigned code, Output& out) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    switch (set) {
        case 2:
        case 3:
        case 4:
            if (code <= 0xFF) out.entry(code - 0x80);
            return;
        case 5:
        case 7: {
            unsigned lastLead = set == 5 ? 0xF7 : 0xFD;
            if (code <= 0xFFFF && inRange(lead, 0xA1, lastLead) && inRange(trail, 0xA1, 0xFE))
                out.entry((lead - 0xA1) * 94 + (trail - 0xA1));
            else
                out.byte(' ');
            return;
        }
        case 6:
            if (inRange(code, 0xA100, 0xFEFF) && inRange(trail, 0x40, 0x7E))
                out.entry((lead - 0xA1) * 157 + (trail - 0x40));
            else if (inRange(code, 0xA100, 0xFEFF) && inRange(trail, 0xA1, 0xFE))
                out.entry((lead - 0xA1) * 157 + 63 + (trail - 0xA1));
            else
                out.byte(' ');
            return;
        default:
            return;
    }
}

}  // namespace

extern "C" HANDSET_API int GUI_InitEncodingTbl(int set) {
    std::lock_guard<std::mutex> hold(tableLock);
    if (table) {
        table.reset();
        tableSet = -1;
        syslog(LOG_INFO, "old encoding table freed\n");
    }
    if (set < 1 || set >= ENCODING_SETS) return 1;
    const CodePage& page = kCodePages[set];
    std::unique_ptr<unsigned char, FreeDeleter> loaded(
        static_cast<unsigned char*>(malloc(page.size)));
    if (!loaded) {
        syslog(LOG_ERR, "malloc failed for encoding table!\n");
        return 0;
    }
    int fd = open(page.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s open error!\n", page.path);
        return 0;
    }
    ssize_t got = 0;
    while (got < page.size) {
        ssize_t n = read(fd, loaded.get() + got, page.size - got);
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    // A short file would leave entries unset; it counts as no table at all.
    if (got < page.size) {
        syslog(LOG_ERR, "%s is too short: %ld of %d bytes!\n", page.path, static_cast<long>(got),
               page.size);
        return 0;
    }
    table = std::move(loaded);
    tableSet = set;
    return 1;
}

extern "C" HANDSET_API char* ConvertChar2UTF8(int set, unsigned int code, char* dest) {
    if (dest == nullptr) return dest;
    Output out(dest);
    if (code < 0x80) {
        out.byte(code);
        return out.end();
    }
    std::lock_guard<std::mutex> hold(tableLock);
    bool haveTable = table && tableSet == set;
    if (set == 0) {
        // 0x80 to 0xBF are all two-byte forms: copying 0x80-0xA0 raw is not UTF-8.
        if (inRange(code, 0x80, 0xBF))
            out.byte(0xC2), out.byte(code);
        else if (inRange(code, 0xC0, 0xFF))
            out.byte(0xC3), out.byte(code - 0x40);
    } else if (set == 1) {
        convertShiftJis(code, haveTable, out);
    } else if (haveTable) {
        convertTableSet(set, code, out);
    }
    return out.end();
}

extern "C" HANDSET_API int GUI_decodeUTF8(uint16_t* ch, const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    unsigned value = s[0];
    int len = 1;
    // A sequence cut short by the end of the text is taken as one byte, so
    // that a caller stepping by the length never passes the terminator.
    if (inRange(s[0], 0xC0, 0xDF) && s[1] != 0) {
        value = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        len = 2;
    } else if (inRange(s[0], 0xE0, 0xEF) && s[1] != 0 && s[2] != 0) {
        value = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        len = 3;
    }
    if (ch != nullptr) *ch = static_cast<uint16_t>(value);
    return len;
}
