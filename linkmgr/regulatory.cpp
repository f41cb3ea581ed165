// The country table reader.
#include "regulatory.h"

#include <ctype.h>

#include <cstring>

namespace linkmgr {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// ends a number in field.
int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void skipLine(FILE* in) {
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
    }
}

// White space (line ends included) and '#' comments.
void skipBlankAndComments(FILE* in) {
    for (int c; (c = getc(in)) != EOF;) {
        if (c == '#') {
            skipLine(in);
        } else if (!isspace(c)) {
            ungetc(c, in);
            return;
        }
    }
}

// ':' then a hexadecimal number of as many digits as follow, as one byte.
uint8_t field(FILE* in) {
    // A missing colon is logged and the character is put back, so it is read as a digit or stops
    // the number.
    int c = getc(in);
    if (c != ':') {
        printf("Expected a colon, got %c:%x\n", c, c);
        if (c != EOF) ungetc(c, in);
    }
    unsigned value = 0;
    // Digits accumulate without limit and only the low eight bits survive: ":1A3" builds 0x1A3 and
    // returns 0xA3. No digits at all give 0.
    for (int d; (c = getc(in)) != EOF && (d = hexDigit(c)) >= 0;) value = value << 4 | d;
    if (c != EOF) ungetc(c, in);
    return static_cast<uint8_t>(value);
}

}  // namespace

// Reads records of three raw characters followed by three colon fields, skipping blanks and
// comments before each record. A record cut short before three characters ends the table. Entries
// after the first kMaxCountries are read but dropped, and code[3] stays zero from the
// value-initialised entry.
std::vector<CountryEntry> parseCountryTable(FILE* in) {
    std::vector<CountryEntry> out;
    for (;;) {
        skipBlankAndComments(in);
        CountryEntry e{};
        int i = 0;
        for (int c; i < 3 && (c = getc(in)) != EOF; ++i) e.code[i] = static_cast<char>(c);
        if (i < 3) break;
        e.domain24 = field(in);
        e.domain5 = field(in);
        e.dot11h = field(in);
        if (out.size() < kMaxCountries) out.push_back(e);
        if (feof(in) || ferror(in)) break;
    }
    return out;
}

bool readCountryTable(const char* path, std::vector<CountryEntry>& out) {
    FILE* in = fopen(path, "r");
    if (!in) return false;
    out = parseCountryTable(in);
    fclose(in);
    return true;
}

// Example: for "FRI" with no exact "FRI" entry, an entry "FR " matches on the second pass.
const CountryEntry* lookupCountry(const std::vector<CountryEntry>& table, const char* country) {
    for (const auto& e : table)
        if (std::memcmp(e.code, country, 3) == 0) return &e;
    for (const auto& e : table)
        if (std::memcmp(e.code, country, 2) == 0) return &e;
    return nullptr;
}

}  // namespace linkmgr
