// A named pipe made afresh with its final mode from the start (a pipe made
// open to everybody and narrowed afterwards lets whoever opens it in between
// keep a writer), and open before it takes its name: a record written to a
// pipe that nobody holds open goes with its writer's close, so a writer that
// finds the name must find the reader there.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "handset/cxx/temp_name.h"

namespace handset::cxx {

enum class FifoStep { none, mkfifo, open };

// Makes a pipe with `mode` (the process's file-creation mask can only narrow
// it until the fchmod that follows) under a name beside path that nobody can
// foresee (another user's folder at a foreseen name would keep the reader
// from ever starting), opens it read-write and non-blocking, so that its
// reader never sees end-of-file, and renames it over whatever is at path.
// Once made, the pipe is acted on through its descriptor only, checked to be
// a pipe of this user's: whatever took the name in between is neither
// followed nor changed.  The descriptor, or -1 with errno set and the failed
// step in *failed.
inline int makeFifo(const char* path, mode_t mode, FifoStep* failed = nullptr) {
    // A name found taken all the same is passed over for another, and what
    // is there left alone.
    constexpr int kNames = 8;
    std::string made;
    bool madeHere = false;
    for (int tried = 0; tried < kNames && !madeHere; ++tried) {
        made = unguessableName(path);
        madeHere = mkfifo(made.c_str(), mode) == 0;
        if (!madeHere && errno != EEXIST) break;
    }
    FifoStep step = FifoStep::mkfifo;
    int fd = -1;
    if (madeHere) {
        step = FifoStep::open;
        fd = open(made.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st {};
            bool ready = false;
            if (fstat(fd, &st) != 0) {
            } else if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
                errno = EEXIST;  // not the pipe made here
            } else {
                step = FifoStep::mkfifo;  // its mode and its name are part of the making
                ready = fchmod(fd, mode) == 0 && rename(made.c_str(), path) == 0;
            }
            if (!ready) {
                const int error = errno;
                close(fd);
                errno = error;
                fd = -1;
            }
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (madeHere) unlink(made.c_str());
        errno = error;
        if (failed != nullptr) *failed = step;
    }
    return fd;
}

}  // namespace handset::cxx
