// Captures what the process writes to standard output while it lives.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit.h"

class CaptureStdout {
  public:
    // Flushes pending output first so text written earlier is not captured, then saves fd 1 and
    // points it at a fresh temporary file.
    CaptureStdout() {
        std::fflush(stdout);
        char name[] = "/tmp/stdoutXXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        saved_ = dup(1);
        dup2(fd_, 1);
    }
    ~CaptureStdout() { restore(); }
    // Restores first, which flushes everything into the file before it is read. Output written
    // afterwards goes to the real stdout.
    std::string text() {
        restore();
        return testkit::readFile(path_);
    }

  private:
    // saved_ set to -1 makes this run once, so the destructor after text() does nothing.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(fd_);
        saved_ = -1;
    }
    int fd_ = -1, saved_ = -1;
    std::string path_;
};
