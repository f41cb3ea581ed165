// Helpers of the settings cache that no path of the gui reaches: kept with
// their callers' contracts for the pages that may use them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "locale/text_helpers.h"
#include "settings/settings_cache.h"

namespace {

// Chooses how formatOption renders an option's bytes.
enum OptionKind { OPT_IPV4, OPT_HEX, OPT_TEXT, OPT_U16_LIST };

struct OptionDescriptor {
    uint8_t code;
    OptionKind kind;
};

// DHCP options 1 to 51 by the kind of their value.
constexpr OptionDescriptor kOptions[51] = {
    {1, OPT_IPV4},      {2, OPT_HEX},       {3, OPT_IPV4},      {4, OPT_IPV4},  {5, OPT_IPV4},
    {6, OPT_IPV4},      {7, OPT_IPV4},      {8, OPT_IPV4},      {9, OPT_IPV4},  {10, OPT_IPV4},
    {11, OPT_IPV4},     {12, OPT_TEXT},     {13, OPT_U16_LIST}, {14, OPT_TEXT}, {15, OPT_TEXT},
    {16, OPT_IPV4},     {17, OPT_TEXT},     {18, OPT_TEXT},     {19, OPT_HEX},  {20, OPT_HEX},
    {21, OPT_IPV4},     {22, OPT_U16_LIST}, {23, OPT_HEX},      {24, OPT_HEX},  {25, OPT_U16_LIST},
    {26, OPT_U16_LIST}, {27, OPT_HEX},      {28, OPT_IPV4},     {29, OPT_HEX},  {30, OPT_HEX},
    {31, OPT_HEX},      {32, OPT_IPV4},     {33, OPT_IPV4},     {34, OPT_HEX},  {35, OPT_HEX},
    {36, OPT_HEX},      {37, OPT_HEX},      {38, OPT_HEX},      {39, OPT_HEX},  {40, OPT_TEXT},
    {41, OPT_IPV4},     {42, OPT_IPV4},     {43, OPT_HEX},      {44, OPT_IPV4}, {45, OPT_IPV4},
    {46, OPT_HEX},      {47, OPT_TEXT},     {48, OPT_IPV4},     {49, OPT_IPV4}, {50, OPT_IPV4},
    {51, OPT_HEX},
};

}  // namespace

// The same flag goes both to the gui's mute status and to the audio mute.
void setMute(int on) {
    GUI_setMuteStatus(on);
    AUD_MT_Mute(on);
}

std::string urlByKind(int kind) {
    switch (kind) {
        case 0:
            return servicesUrl();
        case 1:
            return directoriesUrl();
        case 2:
            return authenticationUrl();
        default:
            // An unknown kind gives the same empty result as an empty URL.
            return {};
    }
}

bool isDecimalText(const char* text) {
    // Null and empty both count as not decimal. "0123" is decimal; "12a" is not.
    if (text == nullptr || *text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (!isdigit(static_cast<unsigned char>(*text))) return false;
    return true;
}

bool isHexText(const char* text) {
    // Hex digits of either case with no prefix: "1aF" passes, "0x1F" fails.
    if (text == nullptr || *text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (!isxdigit(static_cast<unsigned char>(*text))) return false;
    return true;
}

bool parseIpv4(const char* text, uint8_t bytes[4]) {
    if (text == nullptr) return false;
    uint8_t parsed[4];
    for (int i = 0; i < 4; ++i) {
        if (!isdigit(static_cast<unsigned char>(*text))) return false;
        unsigned value = 0;
        int digits = 0;
        for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
            value = value * 10 + static_cast<unsigned>(*text - '0');
            // Checked after every digit, so "1000" stops at its fourth digit and "300" as soon as
            // its value passes 255.
            if (++digits > 3 || value > 255) return false;
        }
        parsed[i] = static_cast<uint8_t>(value);
        // Steps past the dot; the fourth part expects none.
        if (i < 3 && *text++ != '.') return false;
    }
    if (*text != '\0') return false;
    memcpy(bytes, parsed, sizeof parsed);
    return true;
}

// Builds the full text before copying it with size as the bound: {0x0A,0xFF} gives "0AFF".
void hexEncode(const uint8_t* data, size_t length, char* out, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02X", data[i]);
        text += pair;
    }
    if (out != nullptr) copyBounded(out, text.c_str(), static_cast<int>(size));
}

void formatOption(int code, const uint8_t* data, size_t length, char* out, size_t size) {
    // Codes missing from the table, such as 60, stay hex; the whole table is scanned.
    OptionKind kind = OPT_HEX;
    for (const OptionDescriptor& d : kOptions)
        if (d.code == code) kind = d.kind;
    std::string text;
    char part[24];
    switch (kind) {
        case OPT_IPV4:
            for (size_t i = 0; i + 4 <= length; i += 4) {
                snprintf(part, sizeof part, "%s%u.%u.%u.%u", i == 0 ? "" : " ", data[i],
                         data[i + 1], data[i + 2], data[i + 3]);
                text += part;
            }
            break;
        case OPT_U16_LIST:
            for (size_t i = 0; i + 2 <= length; i += 2) {
                snprintf(part, sizeof part, "%s%u", i == 0 ? "" : " ",
                         static_cast<unsigned>(data[i] << 8 | data[i + 1]));
                text += part;
            }
            break;
        case OPT_TEXT:
            // Stops at the first zero byte or at length, whichever comes first.
            text.assign(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), length));
            break;
        case OPT_HEX: {
            // Two digits per byte plus the terminator, so hexEncode's bound never cuts the text.
            std::string hex(2 * length + 1, '\0');
            hexEncode(data, length, hex.data(), hex.size());
            text = hex.c_str();
            break;
        }
    }
    if (out != nullptr) copyBounded(out, text.c_str(), static_cast<int>(size));
}
