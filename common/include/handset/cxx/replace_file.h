// A file replaced whole or not at all: the new content goes to a new file
// beside the old one and is renamed over it only once it is on disk.  On
// many file systems, flash ones among them, a rename can reach the medium
// before the data: without the fsync a power cut could leave an empty or
// partial file where a good one was.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"

namespace handset::cxx {

// Writes `len` bytes to `path` + `suffix` with `mode`, syncs and closes it,
// each checked, then renames it over `path` and syncs the directory.  The
// new file is made afresh: whatever a stale one of that name is (a link to
// another file, a pipe) is removed, never written through.  0, or -1 with
// errno of the call that failed; the new file is then removed and `path`
// left as it was.
inline int replaceFile(const std::string& path, const char* suffix, const void* data,
                       std::size_t len, mode_t mode) {
    const std::string temporary = path + suffix;
    unlink(temporary.c_str());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    int err = 0;
    if (fchmod(fd, mode) != 0) {
        err = errno;
    } else if (const ssize_t n = writeFull(fd, data, len); n != static_cast<ssize_t>(len)) {
        err = n < 0 ? errno : EIO;
    } else if (fsync(fd) != 0) {
        err = errno;
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(temporary.c_str());
        errno = err;
        return -1;
    }
    // The rename reaches the disk with the directory.  The file is in place
    // by now whatever this gives.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const UniqueFd held(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.get() >= 0) fsync(held.get());
    return 0;
}

}  // namespace handset::cxx
