// Call-log files: a 16-byte version line, then one fixed 245-byte line per
// entry, oldest first, and an end line with index -1.  Lines are written in
// place, so every field is kept to its width: numbers are clamped, texts are
// cut to their field and commas or control characters become blanks (a comma
// would split the field when the file is read back).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "calllog_internal.h"

namespace handset::calllog {
namespace {

struct FileCloser {
    void operator()(FILE* fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

int clampTo(long v, long lo, long hi) {
    return static_cast<int>(std::clamp(v, lo, hi));
}

// A text field made safe for the line: at most `width` characters of a field
// of `size` bytes (which the writer may have left unterminated).
struct FieldText {
    char text[CID_NAME_SIZE];
    FieldText(const char* field, size_t size) {
        size_t n = strnlen(field, size - 1);
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(field[i]);
            text[i] = (c == ',' || c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
        }
        text[n] = '\0';
    }
};

bool formatLine(char (&line)[CID_ENTRY_LINE_LEN + 1], int index, const CidEntry& e) {
    FieldText n1(e.name1, CID_NAME_SIZE), u1(e.number1, CID_NUMBER_SIZE);
    FieldText n2(e.name2, CID_NAME_SIZE), u2(e.number2, CID_NUMBER_SIZE);
    FieldText n3(e.name3, CID_NAME_SIZE), u3(e.number3, CID_NUMBER_SIZE);
    int n = snprintf(line, sizeof(line), SIG3GUI_CallEntry_Format, clampTo(index, -999, 9999), 0,
                     clampTo(e.month, 0, 99), clampTo(e.day, 0, 99), clampTo(e.hour, 0, 99),
                     clampTo(e.minute, 0, 99), clampTo(e.duration, -9999, 99999), n1.text, u1.text,
                     n2.text, u2.text, n3.text, u3.text);
    return n == CID_ENTRY_LINE_LEN;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool atFieldEnd(char c) {
    return c == ',' || c == '\n' || c == '\r' || c == '\0';
}

void passComma(const char*& p) {
    if (*p == ',') ++p;
}

// Parses one entry line; false when a field is missing.
bool parseLine(const char* p, int& index, CidEntry& e) {
    int v[7];
    for (int& x : v)
        if (!SIG3GUI_GetNextInt(&p, &x)) return false;
    index = v[0];
    e.month = static_cast<uint8_t>(std::clamp(v[2], 0, 255));
    e.day = static_cast<uint8_t>(std::clamp(v[3], 0, 255));
    e.hour = static_cast<uint8_t>(std::clamp(v[4], 0, 255));
    e.minute = static_cast<uint8_t>(std::clamp(v[5], 0, 255));
    e.duration = v[6];
    struct {
        char* dest;
        int max;
    } texts[] = {{e.name1, CID_NAME_SIZE - 1}, {e.number1, CID_NUMBER_SIZE - 1},
                 {e.name2, CID_NAME_SIZE - 1}, {e.number2, CID_NUMBER_SIZE - 1},
                 {e.name3, CID_NAME_SIZE - 1}, {e.number3, CID_NUMBER_SIZE - 1}};
    for (auto& t : texts)
        if (!SIG3GUI_GetNextStr(&p, t.dest, t.max)) return false;
    return true;
}

// Opens path with `flags` as `mode` of fdopen.  A file made here is 0644
// whatever the umask, its mode set through its descriptor; what is at the
// name already (a link among them) is opened as it is.
File openCallLog(const char* path, int flags, const char* mode) {
    // Made here, or the file there opened as it is; one removed between the
    // two is made again, never with the umask's mode.
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (fchmod(fd, 0644) == 0) break;
            close(fd);
            unlink(path);  // made here (O_EXCL), with the umask's mode
            return File();
        }
        if (errno != EEXIST) return File();
        fd = open(path, flags | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) return File();
    }
    if (fd < 0) return File();
    FILE* fp = fdopen(fd, mode);
    if (fp == nullptr) close(fd);
    return File(fp);
}

// Opens path for update, creating it when missing.
File openForUpdate(const std::string& path) {
    return openCallLog(path.c_str(), O_RDWR, "r+");
}

// A list not in the current format gets the current version line first.
void refreshVersion(FILE* fp, CidList& l) {
    if (l.versionMajor == 1 && l.versionMinor == 1) return;
    if (SIG3GUI_WriteCallLogVersion(fp, 1, 1)) {
        l.versionMajor = 1;
        l.versionMinor = 1;
    }
}

}  // namespace

void writeEndLineFirst(const std::string& path, CidList& l) {
    File fp = openForUpdate(path);
    if (!fp) return;
    refreshVersion(fp.get(), l);
    SIG3GUI_WriteCallEntry(fp.get(), 0, -1, &l.slots[0]);
}

}  // namespace handset::calllog

using namespace handset::calllog;

extern "C" {

HANDSET_API int SIG3GUI_WriteCallLogVersion(FILE* fp, int major, int minor) {
    if (fp == nullptr) return 0;
    char line[CID_VERSION_LINE_LEN + 1];
    int n = snprintf(line, sizeof(line), SIG3GUI_CallLog_Version_Format, clampTo(major, -999, 9999),
                     clampTo(minor, -999, 9999));
    if (n != CID_VERSION_LINE_LEN || fseek(fp, 0, SEEK_SET) != 0) return 0;
    return fwrite(line, 1, n, fp) == static_cast<size_t>(n) ? 1 : 0;
}

HANDSET_API int SIG3GUI_WriteCallEntry(FILE* fp, int line, int index, const CidEntry* entry) {
    if (fp == nullptr || entry == nullptr || line < 0 || line > CID_SLOTS) return 0;
    char text[CID_ENTRY_LINE_LEN + 1];
    if (!formatLine(text, index, *entry)) return 0;
    long offset = CID_VERSION_LINE_LEN + static_cast<long>(CID_ENTRY_LINE_LEN) * line;
    if (fseek(fp, offset, SEEK_SET) != 0) return 0;
    return fwrite(text, 1, CID_ENTRY_LINE_LEN, fp) == CID_ENTRY_LINE_LEN ? 1 : 0;
}

HANDSET_API int SIG3GUI_WriteAllEntries(FILE* fp, const CidList* list) {
    if (fp == nullptr || list == nullptr) return 0;
    int count = countOf(*list);
    int ok = 1;
    for (int i = 0; i < count; ++i) ok &= SIG3GUI_WriteCallEntry(fp, i, i, &at(*list, i));
    ok &= SIG3GUI_WriteCallEntry(fp, count, -1, &list->slots[0]);
    return ok;
}

HANDSET_API int SIG3GUI_RewriteCallList(const char* path, CidList* list) {
    if (path == nullptr || list == nullptr) return 0;
    File fp = openCallLog(path, O_WRONLY | O_TRUNC, "w");
    if (!fp) return 0;
    int ok = SIG3GUI_WriteCallLogVersion(fp.get(), 1, 1);
    ok &= SIG3GUI_WriteAllEntries(fp.get(), list);
    ok &= fclose(fp.release()) == 0 ? 1 : 0;
    list->versionMajor = 1;
    list->versionMinor = 1;
    list->dirty = 0;
    return ok;
}

HANDSET_API int SIG3GUI_UpdateCallEntry(const char* path, CidList* list, int position) {
    if (path == nullptr || list == nullptr) return 0;
    int count = countOf(*list);
    if (position == CID_NEWEST) position = count - 1;
    if (position < 0 || position >= count) return 0;
    File fp = openForUpdate(path);
    if (!fp) return 0;
    refreshVersion(fp.get(), *list);
    int ok = SIG3GUI_WriteCallEntry(fp.get(), position, position, &at(*list, position));
    if (position == count - 1) ok &= SIG3GUI_WriteCallEntry(fp.get(), count, -1, &list->slots[0]);
    return ok;
}

HANDSET_API int SIG3GUI_GetNextInt(const char** cursor, int* value) {
    if (cursor == nullptr || *cursor == nullptr || value == nullptr) return 0;
    const char* p = *cursor;
    while (isBlank(*p)) ++p;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p || !atFieldEnd(*end)) return 0;
    *value = clampTo(v, INT32_MIN, INT32_MAX);
    p = end;
    passComma(p);
    *cursor = p;
    return 1;
}

HANDSET_API int SIG3GUI_GetNextStr(const char** cursor, char* dest, int maxChars) {
    if (cursor == nullptr || *cursor == nullptr || dest == nullptr || maxChars < 0) return 0;
    const char* p = *cursor;
    while (*p == ' ') ++p;
    int n = 0;
    for (; !atFieldEnd(*p); ++p)
        if (n < maxChars) dest[n++] = *p;
    dest[n] = '\0';
    passComma(p);
    *cursor = p;
    return 1;
}

HANDSET_API int SIG3GUI_InitCallList(const char* path, CidList* list) {
    if (list == nullptr) return 0;
    memset(list, 0, sizeof(*list));
    list->capacity = CID_CAPACITY;
    if (path == nullptr) return 0;
    File fp(fopen(path, "r+e"));
    if (!fp) return 0;
    bool versionOne = false;
    char line[512];
    while (countOf(*list) < CID_CAPACITY && fgets(line, sizeof(line), fp.get()) != nullptr) {
        if (line[0] == 'v') {
            int major = 0, minor = 0;
            sscanf(line, "vers: %d.%d", &major, &minor);
            list->versionMajor = major;
            list->versionMinor = minor;
            if (major != 1) break;
            versionOne = true;
            continue;
        }
        if (!versionOne) break;
        CidEntry entry{};
        int index = -1;
        if (!parseLine(line, index, entry) || index != list->count) break;
        append(*list, entry);
    }
    if (versionOne && list->versionMinor != 1)
        list->dirty = 1;
    else
        list->dirty = 0;
    return 1;
}

}  // extern "C"
