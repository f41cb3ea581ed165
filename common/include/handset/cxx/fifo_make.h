// A named pipe made afresh with its final mode from the start: a pipe made
// open to everybody and narrowed afterwards lets whoever opens it in between
// keep a writer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace handset::cxx {

enum class FifoStep { none, mkfifo, open };

// Removes whatever is at path, makes a pipe there with `mode` (the process's
// file-creation mask can only narrow it until the chmod that follows) and
// opens it read-write and non-blocking, so that its reader never sees
// end-of-file.  The descriptor, or -1 with errno set and the failed step in
// *failed.
inline int makeFifo(const char* path, mode_t mode, FifoStep* failed = nullptr) {
    unlink(path);
    if (mkfifo(path, mode) < 0 || chmod(path, mode) < 0) {
        if (failed != nullptr) *failed = FifoStep::mkfifo;
        return -1;
    }
    const int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0 && failed != nullptr) *failed = FifoStep::open;
    return fd;
}

}  // namespace handset::cxx
