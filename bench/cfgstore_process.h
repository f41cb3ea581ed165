// Starts the configuration store stand-in inside the bench's sandbox and
// waits (up to 5 s) for its area, so what the bench runs reads the handset's
// defaults.  The caller ends it by its pid.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

inline pid_t startConfigStore() {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/libexec/handset-sim/cfgstore", "cfgstore", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st {};
    for (int i = 0; i < 100 && stat("/var/cfgstore.sd", &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pid;
}
