// viewer [--port N]: the live view of a running handset.  Serves a page on
// http://127.0.0.1:N/ (default 8176; 0 takes any free port) that shows the
// screen and presses the keys, and prints that address once it listens.
// It reaches only the handset's frame buffer and keypad pipe: from the host,
// the folder ./run-handset shares ($HANDSET_LIVE_DIR, default
// /run/handset-live); inside a sandbox, its /dev.  Ends on SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "live.h"
#include "server.h"
#include "sim/stop_signals.h"

namespace {

constexpr uint16_t kDefaultPort = 8176;

int usage() {
    fprintf(stderr, "usage: viewer [--port N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    viewer::Options options;
    options.port = kDefaultPort;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg != "--port" || i + 1 == argc) return usage();
        const std::string_view value = argv[++i];
        auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), options.port);
        if (err != std::errc() || end != value.data() + value.size()) return usage();
    }
    options.framebuffer = hstools::framebufferPath();
    options.keypad = hstools::keypadPath();
    options.backlight = hstools::backlightPath();
    // A gui that closes the keypad between our open and write must not end us.
    signal(SIGPIPE, SIG_IGN);
    handset::cxx::UniqueFd stop = sim::stopSignalFd();
    if (stop.get() < 0) {
        fprintf(stderr, "viewer: signalfd: %s\n", strerror(errno));
        return 1;
    }
    viewer::Server server(options);
    if (!server.listen()) {
        fprintf(stderr, "viewer: cannot listen on 127.0.0.1:%u: %s\n", options.port,
                strerror(errno));
        return 1;
    }
    printf("viewer: the handset's screen and keys on http://127.0.0.1:%u/\n", server.port());
    fflush(stdout);
    server.run(stop.get());
    return 0;
}
