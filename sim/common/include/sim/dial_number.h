// A call's number as the signalling stand-in takes it: the dial characters of
// a text (digits, '*' and '#'; a number as gui sends it may carry others), at
// most 31.  hs-call checks a script line by the same rule, so that what it
// hands on is what the stand-in takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

inline constexpr size_t kMaxDialChars = 31;

inline bool isDialChar(int c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

inline std::string dialChars(std::string_view text) {
    std::string out;
    for (char c : text)
        if (isDialChar(c) && out.size() < kMaxDialChars) out += c;
    return out;
}

// The number of an "incoming NUMBER [NAME]" line, from what follows
// "incoming ": its first word's dial characters; "" when there are none.
inline std::string incomingNumber(std::string_view rest) {
    return dialChars(rest.substr(0, rest.find(' ')));
}

}  // namespace sim
