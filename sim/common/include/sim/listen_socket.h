// A stand-in's listening Unix socket appears under its name only once it
// listens: it is bound and made listening under a temporary name, then
// renamed into place.  Whoever waits for the path to exist (a boot line, a
// test fixture) can connect at once instead of racing bind() and listen().
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "handset/cxx/temp_name.h"
#include "handset/cxx/unique_fd.h"

namespace sim {

// A listening socket of TYPE (SOCK_STREAM, SOCK_SEQPACKET ...) at PATH with
// MODE, replacing whatever was there; it holds -1, errno set, on failure.
inline handset::cxx::UniqueFd listenUnix(const char* path, int type, int backlog,
                                         mode_t mode = 0666) {
    handset::cxx::UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fd;
    // The temporary name is one nobody can foresee and take first (the
    // stand-in would never listen); one found taken all the same is passed
    // over, and what is there left alone.
    constexpr int kNames = 8;
    std::string temp;
    bool bound = false;
    for (int tried = 0; tried < kNames && !bound; ++tried) {
        temp = handset::cxx::unguessableName(path);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (temp.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            break;
        }
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", temp.c_str());
        bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!bound && errno != EADDRINUSE) break;
    }
    if (!bound || listen(fd.get(), backlog) != 0 || chmod(temp.c_str(), mode) != 0 ||
        rename(temp.c_str(), path) != 0) {
        int err = errno;
        if (bound) unlink(temp.c_str());
        fd.reset();
        errno = err;
    }
    return fd;
}

}  // namespace sim
