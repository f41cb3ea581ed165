// Regulatory domains: the country table (/voice/country_table) and the
// Country elements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace linkmgr {

inline constexpr const char* kCountryTablePath = "/voice/country_table";
inline constexpr size_t kMaxCountries = 200;

struct CountryEntry {
    char code[4];  // three characters and a zero
    uint8_t domain24;
    uint8_t domain5;
    uint8_t dot11h;
};

// Reads the table in file order, at most kMaxCountries entries; false when
// the file cannot be opened.
bool readCountryTable(const char* path, std::vector<CountryEntry>& out);
std::vector<CountryEntry> parseCountryTable(FILE* in);

// The first entry matching all three characters, else the first matching
// the first two; null when none does.
const CountryEntry* lookupCountry(const std::vector<CountryEntry>& table, const char* country);

// Logs an access point's Country element as it is parsed.
void logCountryElement(const uint8_t* element);

}  // namespace linkmgr
