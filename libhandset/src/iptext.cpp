// IPv4 addresses as bytes (network order, optionally followed by a port,
// high byte first) and as dotted text.
#include <stdio.h>
#include <string.h>

#include <array>
#include <cstdint>

#include "handset/netutil.h"

namespace {

// Five components are read or written at most: the four address bytes, then one port component
// that spans two bytes.
constexpr int kMaxComponents = 5;  // four address bytes and a port
constexpr int kPortComponent = 4;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one component of at most maxDigits digits and at most maxValue.
// Values above the limit are rejected rather than cut to their low bits, so
// "300.1.1.1" is no address at all instead of 44.1.1.1.
bool readComponent(const char*& p, int maxDigits, unsigned maxValue, unsigned& value) {
    int digits = 0;
    value = 0;
    while (isDigit(*p)) {
        // Counting digits before adding the next one keeps value below 10^maxDigits, so it cannot
        // overflow; leading zeros count too, so "0010" is rejected for a byte.
        if (++digits > maxDigits) return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    return digits > 0 && value <= maxValue;
}

}  // namespace

extern "C" {

char* itoa(int value, char* text, int base) {
    if (text == nullptr) return text;
    text[0] = '\0';
    // Only base 10 within ±99999 is written, so the longest text, "-99999", fits with its zero in
    // the seven bytes given to snprintf; anything else leaves an empty string.
    if (base != 10 || value < -99999 || value > 99999) return text;
    snprintf(text, 7, "%d", value);
    return text;
}

int IpAddrToString_(const uint8_t* bytes, char* text, int n) {
    if (text == nullptr) return 0;
    text[0] = '\0';
    if (bytes == nullptr || n < 1 || n > kMaxComponents) return 0;
    char* out = text;
    int last = 0;
    for (int i = 0; i < n; ++i) {
        unsigned value = bytes[i];
        // The port is bytes[4] and bytes[5], high byte first: 0x1F and 0x90 print as 8080.
        if (i == kPortComponent) value = (unsigned{bytes[4]} << 8) | bytes[5];
        const int written = sprintf(out, "%s%u", i == 0 ? "" : ".", value);
        // last ends as the digit count of the final component, leaving out its leading dot, and is
        // what the function returns.
        last = i == 0 ? written : written - 1;
        out += written;
    }
    return last;
}

void IpAddrToString(const uint8_t* bytes, char* text) {
    if (text == nullptr) return;
    text[0] = '\0';
    if (bytes == nullptr) return;
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return;
    IpAddrToString_(bytes, text, 4);
}

void HostIpAddrToString(uint32_t address, char* text) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24),
                              static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    IpAddrToString_(bytes, text, 4);
}

int StringToIpAddr_(uint8_t* bytes, const char* text, int n) {
    if (bytes == nullptr || text == nullptr || n < 1 || n > kMaxComponents) return 0;
    // With a port, six bytes are written (four address bytes and two port bytes); otherwise one
    // byte per component.
    const int width = n == kMaxComponents ? 6 : n;
    if (strcmp(text, "0") == 0) {
        memset(bytes, 0, static_cast<size_t>(width));
        return 1;
    }
    // Components are parsed into a scratch array and copied out only on success, so bytes is left
    // untouched when the text is rejected.
    std::array<uint8_t, 6> parsed{};
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            if (*p != '.') return 0;  // the next component would be empty
            ++p;
        }
        unsigned value;
        if (i == kPortComponent) {
            // "10.0.1.2.8080" with n of 5 stores 8080 as 0x1F then 0x90.
            if (!readComponent(p, 5, 65535, value)) return 0;
            parsed[4] = static_cast<uint8_t>(value >> 8);
            parsed[5] = static_cast<uint8_t>(value);
        } else {
            if (!readComponent(p, 3, 255, value)) return 0;
            parsed[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
        }
    }
    memcpy(bytes, parsed.data(), static_cast<size_t>(width));
    return 1;
}

int StringToIpAddr(uint8_t* bytes, const char* text) {
    return StringToIpAddr_(bytes, text, 4);
}

int URL2Ip(const char* text, uint8_t* bytes) {
    return StringToIpAddr_(bytes, text, 4);
}

void getIpAndPort(const uint8_t* addressAndPort, uint8_t* address, uint8_t* port) {
    if (addressAndPort == nullptr) return;
    if (address != nullptr) memcpy(address, addressAndPort, 4);
    if (port != nullptr) memcpy(port, addressAndPort + 4, 2);
}

}  // extern "C"
