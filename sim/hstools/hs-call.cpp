// hs-call LINE...: hands one script line to the signalling stand-in of a
// running handset, as if the far end did something ("incoming 5551234 Alice",
// "answer", "hangup").
//
// On the sandbox's own handset the line goes to the stand-in's pipe
// /run/sigproc/script; otherwise through the pipe that ./run-handset shares
// ($HANDSET_LIVE_DIR/sigproc).  A line of an unknown command, or "incoming"
// without a number the stand-in takes (a first word with a digit, * or #), is
// refused here (exit status 2); the stand-in's answer to a line sent is in
// the handset's log ("sigproc: script: LINE: ok").
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "handset/cxx/unique_fd.h"
#include "live.h"
#include "sim/dial_number.h"

namespace {

struct Command {
    const char* name;
    bool number;  // needs NUMBER [NAME]
    const char* usage;
    const char* what;
};

constexpr Command kCommands[] = {
    {"incoming", true, "incoming NUMBER [NAME]", "a call comes in and rings"},
    {"ring", false, "ring", "the far end of the call placed rings now"},
    {"answer", false, "answer", "the far end of the call placed answers now"},
    {"hangup", false, "hangup", "the far end hangs up"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: hs-call LINE...\n");
        for (const Command& c : kCommands) fprintf(stderr, "  %-24s %s\n", c.usage, c.what);
        return 2;
    }
    // The stand-in answers only in the handset's log, where a mistyped line
    // would go unseen: the line is checked here first.
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (strcmp(argv[1], c.name) == 0) command = &c;
    if (command == nullptr) {
        fprintf(stderr,
                "hs-call: unknown command \"%s\" (incoming NUMBER [NAME], ring, answer, hangup)\n",
                argv[1]);
        return 2;
    }
    if (command->number && argc < 3) {
        fprintf(stderr, "hs-call: usage: hs-call %s\n", command->usage);
        return 2;
    }
    std::string rest;
    for (int i = 2; i < argc; ++i) rest += (i > 2 ? " " : "") + std::string(argv[i]);
    if (command->number && sim::incomingNumber(rest).empty()) {
        fprintf(stderr, "hs-call: \"%s\" is no number (digits, * and #): hs-call %s\n",
                rest.substr(0, rest.find(' ')).c_str(), command->usage);
        return 2;
    }
    std::string line = argv[1];
    if (argc > 2) line += " " + rest;
    if (line.find('\n') != std::string::npos) {
        fprintf(stderr, "hs-call: one line only\n");
        return 2;
    }
    const std::string pipe =
        hstools::ownHandset() ? "/run/sigproc/script" : hstools::liveDir() + "/sigproc";
    // Non-blocking: with no stand-in reading, fail rather than hang.
    handset::cxx::UniqueFd fd(open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        fprintf(stderr, "hs-call: %s: %s (is ./run-handset running?)\n", pipe.c_str(),
                errno == ENXIO || errno == ENOENT ? "no signalling stand-in reads it"
                                                  : strerror(errno));
        return 1;
    }
    line += '\n';
    if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "hs-call: %s: %s\n", pipe.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}
