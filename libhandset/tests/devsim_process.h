// Starts the staged device simulator inside the test's sandbox for the
// lifetime of the object, and ends it (by its pid) afterwards.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "devsim_wire.h"
#include "platform_devices.h"
#include "testkit.h"

namespace testkit {

class DevsimProcess {
  public:
    static constexpr const char* kProgram = "/usr/libexec/handset-sim/devsim";

    DevsimProcess() {
        unlink(handset::devsim::kSocketPath);
        pid_ = fork();
        if (pid_ == 0) {
            execl(kProgram, "devsim", static_cast<char*>(nullptr));
            _exit(127);
        }
        ready_ = pid_ > 0 && waitUntil([] {
                     struct stat s;
                     return stat(handset::devsim::kSocketPath, &s) == 0;
                 });
    }
    ~DevsimProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    bool ready() const { return ready_; }
    // One script line; the simulator's reply.
    static std::string script(const std::string& line) { return handset::devsimCommand(line); }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace testkit
