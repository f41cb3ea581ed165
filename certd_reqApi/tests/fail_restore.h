// The calls that take a checked file back from certd made to fail, in the
// test program itself (its fchown and fchmod stand before the C library's):
// while set, fchown and fchmod of a file whose mode is 0660 (as the check
// leaves it) fail with EPERM; every other call is the real one.
#pragma once

#include <atomic>

namespace failrestore {

inline std::atomic<bool> fchownFails{false};
inline std::atomic<bool> fchmodFails{false};

// Sets both for the object's life.
struct Failing {
    Failing(bool chown, bool chmod) {
        fchownFails = chown;
        fchmodFails = chmod;
    }
    ~Failing() { fchownFails = fchmodFails = false; }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

}  // namespace failrestore
