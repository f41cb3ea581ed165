// Regulatory domains: the country table (/voice/country_table) and the
// Country elements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bss.h"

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

// Domain code 0x52 (either band) selects the union of every domain.
inline constexpr int kUnionDomain = 0x52;
// The domain's row; an unknown code is logged and gives the band's first.
const Mask24& domainMask24(int code, const Mask24& unionMask);
const Mask5& domainMask5(int code, const Mask5& unionMask);
// The union of every row of each band, each non-zero channel logged.
ChannelMasks regulatoryUnion();

// Merges of channel bytes.
uint8_t common(uint8_t a, uint8_t b);
uint8_t unionMerge(uint8_t a, uint8_t b);

// A Country element as the driver takes it: id 7, length, the country, up
// to 32 triplets {first channel, count, power} and a pad byte when their
// number is even.  32 triplets and the pad need 102 bytes.
inline constexpr int kMaxTriplets = 32;
struct CountryElement {
    uint8_t bytes[102];
};
CountryElement buildCountryElement(const uint8_t* mask, size_t channels, const char* country);
// Logs a Country element (built here or heard from an access point).
void logCountryElement(const uint8_t* element);
// The mask an access point's Country element allows (stride 1 for 2.4 GHz,
// 4 for 5 GHz); channels beyond the mask are left out.
void fillFromCountryElement(const uint8_t* element, uint8_t* mask, size_t channels, int stride);
// The lowest and highest channels of the mask that are allowed but not for
// active scanning (radar channels); false when there are none.
bool dfsRange(const Mask5& mask, int& lowest, int& highest);

}  // namespace linkmgr
