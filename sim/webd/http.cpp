/*
 * Parses an HTTP/1.x request head into a Request, converts base64 both ways, and builds HTTP/1.0
 * responses that close the connection. parseHead calls decodeBase64 to split Basic credentials
 * into user and password. statusOfResult maps a relay result to a status, and responseHead looks
 * that status up in the reason table. response puts a Content-Length header ahead of any caller
 * headers.
 */
#include "http.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace webd {
namespace {

// Results not listed here get 500 from statusOfResult.
constexpr struct {
    int result, status;
} kStatusOfResult[] = {{0, 200}, {5, 401}, {6, 400}, {7, 503}};

// Statuses missing here get the reason "Error" in responseHead.
constexpr struct {
    int status;
    const char* reason;
} kReasons[] = {{200, "OK"},
                {204, "No Content"},
                {400, "Bad Request"},
                {401, "Unauthorized"},
                {403, "Forbidden"},
                {404, "Not Found"},
                {405, "Method Not Allowed"},
                {411, "Length Required"},
                {413, "Payload Too Large"},
                {431, "Request Header Fields Too Large"},
                {500, "Internal Server Error"},
                {503, "Service Unavailable"}};

// The trailing set also drops '\r', which getline leaves on CRLF lines; an all-blank string gives
// "".
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 4-character group yields 3 bytes, minus one per '=' pad; empty text decodes to an empty
// string.
std::optional<std::string> decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned bits = 0;
        int pad = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            size_t v = kAlphabet.find(c);
            // '=' is only pad in the final group at positions 2 or 3, and any character after a
            // pad fails, so "TQ=A" is rejected.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++pad;
                v = 0;
            } else if (v == std::string_view::npos || pad > 0) {
                return std::nullopt;
            }
            bits = bits << 6 | static_cast<unsigned>(v);
        }
        // With "TQ==", bits is 0x4D0000 and pad is 2, so only 'M' is emitted.
        out += static_cast<char>(bits >> 16);
        if (pad < 2) out += static_cast<char>(bits >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

std::string encodeBase64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned bits = 0;
        for (size_t j = 0; j < 3; ++j)
            bits = bits << 8 | (j < n ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        // Emits n+1 real characters and pads the rest, so "M" (n=1) becomes "TQ==".
        for (size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[bits >> (18 - 6 * j) & 0x3F] : '=';
    }
    return out;
}

std::optional<Request> parseHead(const std::string& head) {
    std::istringstream in(head);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    std::istringstream first(line);
    Request r;
    std::string version;
    // The request line's trailing '\r' is harmless because >> stops at whitespace.
    if (!(first >> r.method >> r.path >> version) || version.rfind("HTTP/1.", 0) != 0)
        return std::nullopt;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        // Lines without a colon are skipped rather than rejected.
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            char* end = nullptr;
            unsigned long long n = strtoull(value.c_str(), &end, 10);
            // Empty, non-numeric, trailing-junk or oversized lengths all clamp to kMaxBodyBytes+1,
            // so the caller answers 413; a repeated header overwrites the earlier one.
            if (value.empty() || *end != '\0' || n > kMaxBodyBytes + 1) n = kMaxBodyBytes + 1;
            r.contentLength = static_cast<size_t>(n);
            r.hasLength = true;
        } else if (strcasecmp(name.c_str(), "Host") == 0) {
            r.host = value;
        } else if (strcasecmp(name.c_str(), "Origin") == 0) {
            r.origin = value;
        } else if (strcasecmp(name.c_str(), "Authorization") == 0 &&
                   strncasecmp(value.c_str(), "Basic ", 6) == 0) {
            auto pair = decodeBase64(trim(value.substr(6)));
            // Undecodable credentials are ignored, leaving user and password empty.
            if (!pair) continue;
            size_t sep = pair->find(':');
            // Without a colon the whole decoded text becomes user and password stays empty.
            r.user = pair->substr(0, sep);
            if (sep != std::string::npos) r.password = pair->substr(sep + 1);
        }
    }
    return r;
}

int statusOfResult(int result) {
    for (const auto& m : kStatusOfResult)
        if (m.result == result) return m.status;
    return 500;
}

std::string responseHead(int status, const std::string& contentType,
                         const std::string& extraHeaders) {
    const char* reason = "Error";
    for (const auto& r : kReasons)
        if (r.status == status) reason = r.reason;
    return "HTTP/1.0 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

std::string response(int status, const std::string& contentType, const std::string& body,
                     const std::string& extraHeaders) {
    // Content-Length goes before the caller's extra headers.
    return responseHead(status, contentType,
                        "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders) +
           body;
}

}  // namespace webd
