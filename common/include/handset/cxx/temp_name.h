// A temporary name beside a file's own in a shared folder (/tmp, /var/tmp):
// one that nobody else can have taken first by guessing it.
#pragma once

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace handset::cxx {

// `path` + "." + six random letters and digits, as mkstemp makes them.  A
// name found taken all the same is for the caller to pass over.
inline std::string unguessableName(const std::string& path) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    // Pipes and sockets are made early in the boot: never wait for the
    // entropy pool for a name that has only to be hard to guess.
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
                         static_cast<uint64_t>(now.tv_sec) ^ static_cast<uint64_t>(gettid()) << 32;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mixed);
            mixed >>= 8;
        }
    }
    std::string name = path + ".";
    for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

}  // namespace handset::cxx
