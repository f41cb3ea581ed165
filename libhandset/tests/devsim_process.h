// Starts the staged device simulator inside the test's sandbox for the
// lifetime of the object, and ends it (by its pid) afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "devsim_wire.h"
#include "platform_devices.h"
#include "testkit.h"

namespace testkit {

class DevsimProcess {
  public:
    static constexpr const char* kProgram = "/usr/libexec/handset-sim/devsim";

    DevsimProcess() = default;
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    bool ready() const { return ready_; }
    // One script line; the simulator's reply.
    static std::string script(const std::string& line) { return handset::devsimCommand(line); }

  private:
    static bool socketAppears() {
        return waitUntil([] {
            struct stat s;
            return stat(handset::devsim::kSocketPath, &s) == 0;
        });
    }

    // In this order: a socket left by an earlier simulator is gone before the
    // new one starts, so readiness means the new one listens.
    int staleRemoved_ = unlink(handset::devsim::kSocketPath);
    Child child_{kProgram, {"devsim"}};
    bool ready_ = socketAppears();
};

}  // namespace testkit
