// Configuration-file line reader.
#include "qipc/cfgreader.h"

#include <unistd.h>

#include <cstring>

namespace {

// Shared by every file the process reads (see the header).
struct ReaderState {
    unsigned char buf[kConfigReadBuf];
    size_t fill = 0;
    size_t pos = 0;
    char line[kConfigLineMax + 1];
    bool ended = false;  // the last line handed out ran into the end
};
ReaderState reader;

}  // namespace

int readConfigChar(int fd) {
    if (reader.pos >= reader.fill) {
        const ssize_t got = read(fd, reader.buf, sizeof reader.buf);
        reader.fill = got > 0 ? static_cast<size_t>(got) : 0;
        reader.pos = 0;
        if (reader.fill == 0) return kConfigEnd;
    }
    return reader.buf[reader.pos++];
}

char* readConfigLine(int fd) {
    // A 0xFF byte ends the input like the end of the file does: whatever
    // follows it in the buffer is not handed out.
    if (reader.ended) {
        reader.ended = false;
        reader.pos = reader.fill = 0;
        return nullptr;
    }
    for (;;) {
        size_t len = 0;
        bool ended = false;
        while (len < kConfigLineMax) {
            const int c = readConfigChar(fd);
            if (c == kConfigEnd) {
                ended = true;
                break;
            }
            if (c == '\n') break;
            reader.line[len++] = static_cast<char>(c);
        }
        reader.line[len] = '\0';
        if (len >= 2 && reader.line[0] != '#') {
            reader.ended = ended;
            return reader.line;
        }
        if (ended) {
            reader.pos = reader.fill = 0;
            return nullptr;
        }
    }
}

int splitConfigLine(std::span<char*> table, char* line) {
    if (table.empty()) return 0;
    if (!line) {
        table[0] = nullptr;
        return 0;
    }
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    constexpr const char* kSeparators = " \t\r\n";
    size_t count = 0;
    char* rest = nullptr;
    for (char* field = strtok_r(line, kSeparators, &rest); field && count + 1 < table.size();
         field = strtok_r(nullptr, kSeparators, &rest))
        table[count++] = field;
    table[count] = nullptr;
    return static_cast<int>(count);
}
