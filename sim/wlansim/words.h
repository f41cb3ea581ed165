// Splitting scenario and script lines into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wlansim {

using Words = std::vector<std::string>;

// Words separated by blanks; "double quotes" keep blanks in one word; '#'
// outside quotes starts a comment.  Throws ParseError on an open quote.
Words splitWords(std::string_view line);

// A decimal or 0x number within [low, high]; throws ParseError.
int toInt(std::string_view text, long low, long high);

}  // namespace wlansim
