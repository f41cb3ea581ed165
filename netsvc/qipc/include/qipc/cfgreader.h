// The line reader of the network services' configuration files
// ("/etc/ipmand/ipmand.conf" and the like).  One read buffer and one line
// buffer serve every file of the process: read a file to its end before the
// next one, and never from two threads at once.
#pragma once

#include <cstddef>
#include <span>

inline constexpr int kConfigEnd = 0xFF;        // readConfigChar at the end or on an error
inline constexpr size_t kConfigReadBuf = 128;  // bytes per read()
inline constexpr size_t kConfigLineMax = 120;  // characters of one line; the rest is the next

// The next byte of the file, or kConfigEnd at end of input or on a read
// error (so a byte 0xFF inside a file also ends it).
int readConfigChar(int fd);
// The next line that is neither a "#" line nor shorter than two characters,
// zero-terminated in the shared line buffer; null at the end of input.
char* readConfigLine(int fd);
// Cuts the line at its first "#" and splits the rest on spaces, tabs,
// carriage returns and newlines, in place.  The table receives the fields
// in order and a closing null; fields that do not fit before that null are
// dropped.  Result: the number of fields stored.
int splitConfigLine(std::span<char*> table, char* line);
