/*
 * Splits scenario and script lines into words and reads bounded integers from them, throwing
 * ParseError on bad input.
 */
#include "words.h"

#include <cerrno>
#include <cstdlib>

#include "scenario.h"

namespace wlansim {

Words splitWords(std::string_view line) {
    Words out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            // '#' ends the line only where a word would start; inside a word such as a#b it is
            // kept.
            break;
        } else if (c == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) throw ParseError("a quote is not closed");
            out.emplace_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // Only blanks end a bare word, so a quote inside one, as in ab"c, stays a plain
            // character.
            size_t end = line.find_first_of(" \t\r", i);
            if (end == std::string_view::npos) end = line.size();
            out.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

int toInt(std::string_view text, long low, long high) {
    std::string s(text);
    char* end = nullptr;
    errno = 0;
    // Base 0 also reads a leading 0 as octal ("010" gives 8); trailing characters and out-of-range
    // values fail.
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || errno || v < low || v > high)
        throw ParseError("\"" + s + "\" is not a number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return static_cast<int>(v);
}

}  // namespace wlansim
