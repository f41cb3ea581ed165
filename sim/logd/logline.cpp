/*
 * Parses a syslog datagram in stages: an optional "<PRI>" prefix, a glibc time stamp, then an
 * ident ending in ": " before any space. What remains is trimmed and its control characters
 * escaped, so the result is one line. Each stage strips only what it recognizes, so a datagram of
 * plain text still yields a line with severity 6 and an empty ident.
 */
#include "logline.h"

#include <cctype>
#include <cstdio>

namespace logd {
namespace {

bool isTimestamp(std::string_view s) {
    // "Mmm dd hh:mm:ss " as glibc writes it (day padded with a space).
    if (s.size() < 16) return false;
    return std::isalpha(static_cast<unsigned char>(s[0])) && s[3] == ' ' && s[6] == ' ' &&
           s[9] == ':' && s[12] == ':' && s[15] == ' ';
}

}  // namespace

std::string formatLine(std::string_view d) {
    int severity = 6;  // a message without a priority is taken as info
    if (!d.empty() && d.front() == '<') {
        auto close = d.find('>');
        // Only one to three characters between the brackets are taken; for "<11>", close is 3, pri
        // 11 and severity 11 & 7 = 3.
        if (close != std::string_view::npos && close > 1 && close <= 4) {
            int pri = 0;
            for (char c : d.substr(1, close - 1)) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    pri = -1;
                    break;
                }
                pri = pri * 10 + (c - '0');
            }
            if (pri >= 0) {
                severity = pri & 7;
                d.remove_prefix(close + 1);
            }
        }
    }
    if (isTimestamp(d)) d.remove_prefix(16);

    std::string ident;
    auto colon = d.find(": ");
    auto space = d.find(' ');
    // The ident must end before the first space, so text like "sendInitCmd :sending" is not taken
    // as one.
    if (colon != std::string_view::npos && (space == std::string_view::npos || space > colon)) {
        ident = std::string(d.substr(0, colon));
        if (auto bracket = ident.find('['); bracket != std::string::npos) ident.resize(bracket);
        d.remove_prefix(colon + 2);
    }

    while (!d.empty() && (d.front() == '\n' || d.front() == '\r')) d.remove_prefix(1);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r' || d.back() == '\0'))
        d.remove_suffix(1);

    std::string line = std::to_string(severity);
    line += ' ';
    line += ident;
    line += ": ";
    for (char c : d) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t') {
            char esc[5];
            std::snprintf(esc, sizeof esc, "#%03o", u);
            line += esc;
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace logd
