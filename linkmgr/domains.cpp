// The regulatory domain tables, the channel-byte merges and the Country
// elements handed to the driver or heard from an access point.
#include <syslog.h>

#include <algorithm>
#include <cstring>

#include "regulatory.h"

namespace linkmgr {
namespace {

// One run of channels in a table row: channels first to last in steps of step, each given the byte
// value.
struct Range {
    int first, last, step;
    uint8_t value;
};

// Builds a row at compile time from its runs, with channel c at index c-1. Channels that no run
// names stay 0, and every merge here reads 0 as absent. Example: {36, 48, 4, v} sets indices 35,
// 39, 43 and 47.
template <size_t N>
constexpr std::array<uint8_t, N> row(std::initializer_list<Range> ranges) {
    std::array<uint8_t, N> m{};
    for (const Range& r : ranges)
        for (int c = r.first; c <= r.last; c += r.step) m[c - 1] = r.value;
    return m;
}

struct Row24 {
    int code;  // -1: takes part only in the union
    Mask24 mask;
};
struct Row5 {
    int code;
    Mask5 mask;
};

const Row24 kRows24[] = {
    {0x10, row<14>({{1, 11, 1, 0xD1}})},  {0x20, row<14>({{1, 11, 1, 0xCE}})},
    {0x30, row<14>({{1, 13, 1, 0xCE}})},  {0x31, row<14>({{10, 11, 1, 0xCE}})},
    {0x32, row<14>({{10, 13, 1, 0xCE}})}, {0x40, row<14>({{14, 14, 1, 0xCE}})},
    {0x41, row<14>({{1, 14, 1, 0xCE}})},  {0x43, row<14>({{5, 13, 1, 0xCE}})},
    {-1, row<14>({{1, 14, 1, 0xCE}})},    {-1, row<14>({{1, 14, 1, 0xCE}})},
};

const Row5 kRows5[] = {
    {0x50,
     row<180>({{36, 48, 4, 0xCF}, {52, 64, 4, 0x91}, {100, 140, 4, 0x91}, {149, 161, 4, 0xD1}})},
    {0x51, row<180>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x91}, {100, 140, 4, 0x91}})},
    {0x53, row<180>({{149, 161, 4, 0xD1}})},
    {0x54, row<180>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x91}})},
    {0x56,
     row<180>({{36, 48, 4, 0xCF}, {52, 64, 4, 0x91}, {100, 124, 4, 0x91}, {149, 161, 4, 0xD1}})},
    {0x57, row<180>({{36, 48, 2, 0xCF}, {52, 64, 4, 0x8F}, {100, 140, 4, 0x8F}})},
    {0x58, row<180>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x8E}, {149, 161, 4, 0xD1}})},
    {0x59, row<180>({{56, 64, 4, 0xCF}, {100, 140, 4, 0x91}, {149, 161, 4, 0xD1}})},
    {0x5A, row<180>({{36, 48, 4, 0xCF}, {52, 64, 4, 0xD1}, {149, 161, 4, 0xD1}})},
    {0, row<180>({})},
};

// The union code gives the caller's union mask; any other code gives the first row with that code.
// An unknown code is logged and falls back to the band's first row, so the caller always gets a
// reference to a lasting mask.
template <typename Row, size_t N>
const std::array<uint8_t, N>& domainRow(const Row (&rows)[10], int code,
                                        const std::array<uint8_t, N>& unionMask) {
    if (code == kUnionDomain) return unionMask;
    for (const Row& r : rows)
        if (r.code == code) return r.mask;
    syslog(LOG_ERR, "Unknown regulatory domain %d\n", code);
    return rows[0].mask;
}

// Merges every row of a band channel by channel, starting from all zeros, so any channel some row
// allows keeps a byte. Rows with code -1 or 0 are merged as well.
template <typename Row, size_t N>
std::array<uint8_t, N> unionOfRows(const Row (&rows)[10]) {
    std::array<uint8_t, N> u{};
    for (const Row& r : rows)
        for (size_t i = 0; i < N; ++i) u[i] = unionMerge(u[i], r.mask[i]);
    return u;
}

}  // namespace

// Keeps the top two flag bits that both bytes share and the lower of their low five bits; with no
// shared flag the channel is dropped. Example: common(0xC5, 0x83) keeps flags 0x80 and min(5, 3) =
// 3, giving 0x83, while common(0x45, 0x83) gives 0.
uint8_t common(uint8_t a, uint8_t b) {
    const uint8_t flags = a & b & 0xC0;
    if (!flags) return 0;
    return flags | std::min(a & 0x1F, b & 0x1F);
}

// Works like common, except that a zero byte means the channel is missing from one side, so the
// other side's byte is kept whole: unionMerge(0, 0xC5) = 0xC5.
uint8_t unionMerge(uint8_t a, uint8_t b) {
    if (!b) return a;
    if (!a) return b;
    return common(a, b);
}

const Mask24& domainMask24(int code, const Mask24& unionMask) {
    return domainRow(kRows24, code, unionMask);
}

const Mask5& domainMask5(int code, const Mask5& unionMask) {
    return domainRow(kRows5, code, unionMask);
}

ChannelMasks regulatoryUnion() {
    ChannelMasks u{unionOfRows<Row24, kChannels24>(kRows24), unionOfRows<Row5, kChannels5>(kRows5)};
    for (int i = 0; i < kChannels24; ++i)
        if (u.band24[i]) syslog(LOG_DEBUG, "Channel %d:%2.2X\n", i + 1, u.band24[i]);
    for (int i = 0; i < kChannels5; ++i)
        if (u.band5[i]) syslog(LOG_DEBUG, "Channel %d:%2.2X\n", i + 1, u.band5[i]);
    return u;
}

// Walks the mask and emits one triplet per run of adjacent non-zero bytes with the same low five
// bits. Example: channels 1 to 11 at one power give the single triplet {1, 11, p}. A 5 GHz mask
// with 36, 40, 44 and 48 gives four triplets, because channels 37 to 39 are zero.
CountryElement buildCountryElement(const uint8_t* mask, size_t channels, const char* country) {
    CountryElement e{};
    e.bytes[0] = 7;
    std::memcpy(e.bytes + 2, country, 3);
    int triplets = 0;
    uint8_t* t = e.bytes + 5;
    for (size_t i = 0; i < channels;) {
        if (!mask[i]) {
            ++i;
            continue;
        }
        // After 32 triplets the rest of the mask is left out; i is the zero-based index, so
        // channel i+1 and every channel above it is missing.
        if (triplets == kMaxTriplets) {
            syslog(LOG_WARNING,
                   "Need to exceed MAX_TRIPLET_CHANNEL, channels numbers higer then %d will not be "
                   "available\n",
                   static_cast<int>(i));
            break;
        }
        const uint8_t power = mask[i] & 0x1F;
        size_t n = 1;
        while (i + n < channels && mask[i + n] && (mask[i + n] & 0x1F) == power) ++n;
        t[0] = static_cast<uint8_t>(i + 1);
        t[1] = static_cast<uint8_t>(n);
        t[2] = power;
        t += 3;
        ++triplets;
        i += n;
    }
    // The length counts the three country bytes and the triplets, and an odd total gets one pad
    // byte. Example: two triplets give 9, padded to 10.
    int length = 3 + 3 * triplets;
    if (length % 2) ++length;  // the pad byte, already zero
    e.bytes[1] = static_cast<uint8_t>(length);
    return e;
}

// Takes the length from byte 1 and prints only whole triplets inside it; a length under 3 stops
// before the country string.
void logCountryElement(const uint8_t* element) {
    const int length = element[1];
    syslog(LOG_DEBUG, "elementId: %d\n", element[0]);
    syslog(LOG_DEBUG, "len: %d\n", length);
    if (length < 3) return;
    syslog(LOG_DEBUG, "string: %c%c%c\n", element[2], element[3], element[4]);
    for (int at = 5; at + 3 <= 2 + length; at += 3)
        syslog(LOG_DEBUG, "firstChannelNumber: %d numberOfChannels: %d maxTxPowerLevel %d\n",
               element[at], element[at + 1], element[at + 2]);
}

// Clears the mask, then sets each channel a triplet covers to 0xC0 ORed with the low six bits of
// its power byte. Channel k of a triplet is first + k*stride, so {36, 4, p} with stride 4 sets 36,
// 40, 44 and 48. Channels outside 1..channels are skipped, and a trailing partial triplet is
// ignored.
void fillFromCountryElement(const uint8_t* element, uint8_t* mask, size_t channels, int stride) {
    std::memset(mask, 0, channels);
    const int end = 2 + element[1];
    for (int at = 5; at + 3 <= end; at += 3) {
        const int first = element[at], count = element[at + 1];
        const uint8_t value = 0xC0 | (element[at + 2] & 0x3F);
        for (int i = 0; i < count; ++i) {
            const int channel = first + i * stride;
            if (channel >= 1 && channel <= static_cast<int>(channels)) mask[channel - 1] = value;
        }
    }
}

// Looks for bytes whose top two bits are exactly 0x80 set and 0x40 clear, recording the first and
// last such channel. Example: with only 52 to 64 flagged this way it gives 52 and 64 and returns
// true; with none, both stay 0 and it returns false.
bool dfsRange(const Mask5& mask, int& lowest, int& highest) {
    lowest = highest = 0;
    for (int i = 0; i < kChannels5; ++i) {
        if ((mask[i] & 0xC0) != 0x80) continue;
        if (!lowest) lowest = i + 1;
        highest = i + 1;
    }
    return lowest != 0;
}

}  // namespace linkmgr
