// Writes the code-page tables of the handset's legacy character sets: one
// 4-byte entry per code (its UTF-8 form, zero-padded; all zero when the
// character set has no character there), converted by the C library's iconv.
//
//   mkenc OUTPUT_DIRECTORY
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Range {
    unsigned first, last;
};

struct Table {
    const char* file;
    const char* charset;
    Range leads[2];  // a single-byte table has one lead range {0, 0}
    Range trails[2];
    size_t size;
};

constexpr Range kNone{1, 0};

constexpr Table kTables[] = {
    {"shiftjis.enc", "SHIFT_JIS", {{0x81, 0x9F}, {0xE0, 0xEA}}, {{0x40, 0xFD}, kNone}, 31920},
    {"8859-2.enc", "ISO-8859-2", {{0, 0}, kNone}, {{0x80, 0xFF}, kNone}, 512},
    {"win1251.enc", "CP1251", {{0, 0}, kNone}, {{0x80, 0xFF}, kNone}, 512},
    {"win1253.enc", "CP1253", {{0, 0}, kNone}, {{0x80, 0xFF}, kNone}, 512},
    {"gb2312.enc", "GB2312", {{0xA1, 0xF7}, kNone}, {{0xA1, 0xFE}, kNone}, 32712},
    {"big5.enc", "BIG5", {{0xA1, 0xFE}, kNone}, {{0x40, 0x7E}, {0xA1, 0xFE}}, 59032},
    {"ksc5601.enc", "EUC-KR", {{0xA1, 0xFD}, kNone}, {{0xA1, 0xFE}, kNone}, 34968},
};

// The UTF-8 form of one code, or empty when iconv has no character for it.
std::string convert(iconv_t cd, const std::string& code) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* in = const_cast<char*>(code.data());
    size_t inLeft = code.size();
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return {};
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return {};
    return std::string(out, outPtr);
}

bool writeTable(const Table& t, const std::string& dir) {
    iconv_t cd = iconv_open("UTF-8", t.charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        fprintf(stderr, "mkenc: no converter for %s: %s\n", t.charset, strerror(errno));
        return false;
    }
    std::vector<unsigned char> data;
    for (const Range& lead : t.leads) {
        for (unsigned l = lead.first; l <= lead.last; ++l) {
            for (const Range& trail : t.trails) {
                for (unsigned c = trail.first; c <= trail.last; ++c) {
                    std::string code;
                    if (l != 0) code += static_cast<char>(l);
                    code += static_cast<char>(c);
                    std::string utf8 = convert(cd, code);
                    if (utf8.size() > 4) utf8.clear();  // an entry holds at most 4 bytes
                    utf8.resize(4, '\0');
                    data.insert(data.end(), utf8.begin(), utf8.end());
                }
            }
        }
    }
    iconv_close(cd);
    if (data.size() != t.size) {
        fprintf(stderr, "mkenc: %s has %zu bytes, not %zu\n", t.file, data.size(), t.size);
        return false;
    }
    std::string path = dir + "/" + t.file;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "mkenc: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkenc OUTPUT_DIRECTORY\n");
        return 2;
    }
    for (const Table& t : kTables)
        if (!writeTable(t, argv[1])) return 1;
    return 0;
}
