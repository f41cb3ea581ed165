// Turns one datagram that syslog(3) sent to /dev/log into the collector's line.
#pragma once

#include <string>
#include <string_view>

namespace logd {

// "<PRI>Mmm dd hh:mm:ss ident[pid]: text" -> "<severity> <ident>: <text>".
// The time stamp and pid are dropped; leading and trailing newlines and
// carriage returns of the text are removed and other control characters
// are written as '#' and three octal digits, so every message is one line.
std::string formatLine(std::string_view datagram);

}  // namespace logd
