// Writes the upper halves of the three single-byte code pages that gui maps
// Unicode back into (ISO-8859-2, Windows-1251, Windows-1253) as C++ tables of
// {code-page byte, Unicode value}, converted by the C library's iconv.  Bytes
// the code page leaves unassigned, and the C1 control codes, are left out.
//
//   mkcodepage OUTPUT_FILE
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Page {
    const char* name;  // of the C++ table
    const char* charset;
    size_t count;  // characters of the upper half
};

constexpr Page kPages[] = {
    {"kCodePageIso8859_2", "ISO-8859-2", 96},
    {"kCodePageWindows1251", "CP1251", 127},
    {"kCodePageWindows1253", "CP1253", 111},
};

// The Unicode value of one byte, or 0 when the code page has none there.
unsigned toUnicode(iconv_t cd, unsigned byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(byte)};
    char out[4];
    char* inPtr = in;
    size_t inLeft = 1;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 2)
        return 0;
    const unsigned u = static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]);
    return u >= 0x80 && u <= 0x9F ? 0 : u;  // C1 controls are no characters to show
}

bool writePage(const Page& p, FILE* f) {
    iconv_t cd = iconv_open("UCS-2BE", p.charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        fprintf(stderr, "mkcodepage: no converter for %s: %s\n", p.charset, strerror(errno));
        return false;
    }
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (unsigned b = 0x80; b <= 0xFF; ++b)
        if (unsigned u = toUnicode(cd, b); u != 0) pairs.emplace_back(b, u);
    iconv_close(cd);
    if (pairs.size() != p.count) {
        fprintf(stderr, "mkcodepage: %s has %zu characters, not %zu\n", p.charset, pairs.size(),
                p.count);
        return false;
    }
    fprintf(f, "inline constexpr CodePagePair %s[%zu] = {\n", p.name, pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
        fprintf(f, "%s{0x%02X, 0x%04X},%s", i % 6 == 0 ? "    " : "", pairs[i].first,
                pairs[i].second, i % 6 == 5 || i + 1 == pairs.size() ? "\n" : " ");
    fprintf(f, "};\n\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkcodepage OUTPUT_FILE\n");
        return 2;
    }
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        fprintf(stderr, "mkcodepage: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
        return 1;
    }
    fprintf(f, "// Made by data/mkcodepage from the C library's iconv tables.\n\n");
    for (const Page& p : kPages)
        if (!writePage(p, f)) {
            fclose(f);
            return 1;
        }
    if (fclose(f) != 0 || rename(tmp.c_str(), argv[1]) != 0) {
        fprintf(stderr, "mkcodepage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
