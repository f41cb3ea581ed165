// The handset's keys by their gui names, and the keypad record that presses or
// releases one (hs-key and the live view write the same records).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace hstools {

inline constexpr int kHookSwitch = -1;

// How long a tap holds its key down, and the pause after it.
inline constexpr int kTapMs = 100;

struct KeyName {
    const char* name;
    int index;  // the keypad's key index, or kHookSwitch
};

std::span<const KeyName> keyNames();

// The key index of a name (any case); nothing for a name not in the table.
std::optional<int> keyIndex(std::string_view name);

// Writes one keypad record for the key (down or up) in one write, so the
// reader never sees half a record.  0, or the errno of the failed write (EIO
// for a short one).
int writeKeyRecord(int fd, int index, bool down);

}  // namespace hstools
