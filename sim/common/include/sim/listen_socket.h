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

#include "handset/cxx/unique_fd.h"

namespace sim {

// A listening socket of TYPE (SOCK_STREAM, SOCK_SEQPACKET ...) at PATH with
// MODE, replacing whatever was there; it holds -1, errno set, on failure.
inline handset::cxx::UniqueFd listenUnix(const char* path, int type, int backlog,
                                         mode_t mode = 0666) {
    const std::string temp = std::string(path) + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (temp.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return handset::cxx::UniqueFd();
    }
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", temp.c_str());
    handset::cxx::UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fd;
    unlink(temp.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), backlog) != 0 || chmod(temp.c_str(), mode) != 0 ||
        rename(temp.c_str(), path) != 0) {
        int err = errno;
        unlink(temp.c_str());
        fd.reset();
        errno = err;
    }
    return fd;
}

}  // namespace sim
