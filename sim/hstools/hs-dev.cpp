// hs-dev LINE...: hands one script line to the device simulator of a running
// handset, as if the hardware changed ("charger connected", "charging 7",
// "battery 55300", "dock attached", "headset in", "get led0").
//
// Inside a sandbox the line goes to the simulator's socket and its reply is
// printed; from the host it goes through the pipe that ./run-handset shares
// ($HANDSET_LIVE_DIR/devsim) and the reply is in the handset's log.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "handset/cxx/unique_fd.h"
#include "live.h"
#include "platform_devices.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: hs-dev LINE...\n"
                "  charger connected|disconnected   usb connected|disconnected\n"
                "  dock attached|detached           headset in|out\n"
                "  charging STATUS (7 charging, 2 charged, 9 on battery, others faults)\n"
                "  battery READING                  get KEY   set KEY VALUE...\n");
        return 2;
    }
    std::string line = argv[1];
    for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
    if (line.find('\n') != std::string::npos) {
        fprintf(stderr, "hs-dev: one line only\n");
        return 2;
    }

    if (hstools::ownHandset()) {
        const std::string reply = handset::devsimCommand(line);
        printf("%s\n", reply.c_str());
        return reply.rfind("error", 0) == 0 ? 1 : 0;
    }
    const std::string pipe = hstools::liveDir() + "/devsim";
    // Non-blocking: with no simulator reading, fail rather than hang.
    handset::cxx::UniqueFd fd(open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        fprintf(stderr, "hs-dev: %s: %s (is ./run-handset running?)\n", pipe.c_str(),
                errno == ENXIO ? "no device simulator reads it" : strerror(errno));
        return 1;
    }
    line += '\n';
    if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "hs-dev: %s: %s\n", pipe.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}
