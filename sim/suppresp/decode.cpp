// The datagram codes and how each payload is shown.
#include "decode.h"

#include <cstdio>
#include <cstring>

#include "tiwlan/supp_config.h"

namespace suppresp {
namespace {

// These are the payload layouts that show can render; the kinds read at fixed offsets first check
// for a least payload size.
enum class Payload { None, Word, Text, Secret, Ssid, WepKey, CertHash, CertFile };

struct Code {
    uint32_t code;
    const char* name;
    Payload payload;
};

// decode scans this table in order, so a code listed twice would always show under its first
// entry.
constexpr Code kCodes[] = {
    {SUPP_CFG_SSID, "SUPP_CFG_SSID", Payload::Ssid},
    {SUPP_CFG_NETWORK_MODE, "SUPP_CFG_NETWORK_MODE", Payload::Word},
    {SUPP_CFG_AUTH_MODE, "SUPP_CFG_AUTH_MODE", Payload::Word},
    {SUPP_CFG_WEP_KEY, "SUPP_CFG_WEP_KEY", Payload::WepKey},
    {SUPP_CFG_ENCRYPTION, "SUPP_CFG_ENCRYPTION", Payload::Word},
    {SUPP_CFG_START, "SUPP_CFG_START", Payload::Text},
    {SUPP_CFG_STOP, "SUPP_CFG_STOP", Payload::None},
    {SUPP_CFG_PASSPHRASE, "SUPP_CFG_PASSPHRASE", Payload::Secret},
    {SUPP_CFG_EAP_TYPE, "SUPP_CFG_EAP_TYPE", Payload::Word},
    {SUPP_CFG_USER_NAME, "SUPP_CFG_USER_NAME", Payload::Text},
    {SUPP_CFG_PASSWORD, "SUPP_CFG_PASSWORD", Payload::Secret},
    {SUPP_CFG_CERT_HASH, "SUPP_CFG_CERT_HASH", Payload::CertHash},
    {SUPP_CFG_KEY_TYPE, "SUPP_CFG_KEY_TYPE", Payload::Word},
    {SUPP_CFG_WVX_CONFIG, "SUPP_CFG_WVX_CONFIG", Payload::Word},
    {SUPP_CFG_WVX_NETWORK_EAP, "SUPP_CFG_WVX_NETWORK_EAP", Payload::Word},
    {SUPP_CFG_DRIVER_OPTION, "SUPP_CFG_DRIVER_OPTION", Payload::Word},
    {SUPP_CFG_CERT_FILE, "SUPP_CFG_CERT_FILE", Payload::CertFile},
};

uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A text bounded by the payload: "missing zero" when it has none.
std::string text(const uint8_t* p, size_t n) {
    size_t len = strnlen(reinterpret_cast<const char*>(p), n);
    std::string s = "\"" + std::string(reinterpret_cast<const char*>(p), len) + "\"";
    // len equals n only when strnlen found no zero inside the payload: bytes 'a','b' with n 2 give
    // "ab" (no terminating zero).
    if (len == n) s += " (no terminating zero)";
    return s;
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        // Three chars hold two hex digits and the terminating zero, so each input byte adds
        // exactly two characters.
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string shortPayload(size_t n) {
    return "short payload (" + std::to_string(n) + " bytes)";
}

std::string show(Payload kind, const uint8_t* p, size_t n) {
    char b[64];
    switch (kind) {
        case Payload::None:
            // An empty string makes decode print the bare name, as for SUPP_CFG_STOP.
            return n ? "unexpected payload (" + std::to_string(n) + " bytes)" : "";
        case Payload::Word:
            if (n < 4) return shortPayload(n);
            return std::to_string(word(p));
        case Payload::Text:
            return n ? text(p, n) : "(empty)";
        case Payload::Secret:
            // A payload of at most one byte, such as a lone terminating zero, counts as empty; the
            // secret's bytes themselves never reach the result.
            return n > 1 ? "<hidden text>" : "(empty)";
        case Payload::Ssid: {
            // The layout is a length word and 32 name bytes, 36 in all; a length over 32 is
            // refused so the copy stays inside those bytes.
            if (n < 36) return shortPayload(n);
            uint32_t len = word(p);
            if (len > 32) return "bad SSID length " + std::to_string(len);
            return "\"" + std::string(reinterpret_cast<const char*>(p + 4), len) + "\" (" +
                   std::to_string(len) + ")";
        }
        case Payload::WepKey:
            // The full layout is 44 bytes, but only the second and third words (index and length)
            // are printed; the key bytes from offset 12 are never read here.
            if (n < 44) return shortPayload(n);
            std::snprintf(b, sizeof b, "index 0x%x length %u <hidden text>", word(p + 4),
                          word(p + 8));
            return b;
        case Payload::CertHash:
            if (n < 24) return shortPayload(n);
            // The flag is the first byte; the 20 bytes after the three-byte gap print as 40 hex
            // digits.
            return "flag " + std::to_string(p[0]) + " " + hex(p + 4, 20);
        case Payload::CertFile:
            if (n < 5) return shortPayload(n);
            // The file name starts after the 4-byte flag word and is bounded by the remaining n -
            // 4 bytes.
            return "flag " + std::to_string(p[0]) + " " + text(p + 4, n - 4);
    }
    return "";
}

}  // namespace

std::string decode(const uint8_t* datagram, size_t length) {
    // With fewer than 4 bytes there is no code word to read.
    if (length < 4) return "datagram of " + std::to_string(length) + " bytes without a code";
    uint32_t code = word(datagram);
    for (const Code& c : kCodes) {
        if (c.code != code) continue;
        std::string shown = show(c.payload, datagram + 4, length - 4);
        return shown.empty() ? c.name : std::string(c.name) + " " + shown;
    }
    char b[64];
    // The count includes the code word: code 0x123456 with a one-byte payload shows as 5 bytes.
    std::snprintf(b, sizeof b, "unknown code 0x%x, %zu bytes", code, length);
    return b;
}

}  // namespace suppresp
