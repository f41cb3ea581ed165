// hs-key STEP...: presses, holds and releases the handset's keys by their gui
// names, with real timing, by writing the keypad's input events to its pipe.
//
//   KEY       press and release (held 100 ms), then 100 ms before the next step
//   KEY:MS    press, hold MS milliseconds, release, then 100 ms
//   +KEY      press only            -KEY   release only
//   @MS       wait MS milliseconds
//
// KEY: 0-9 STAR POUND UP DOWN LEFT RIGHT EXECUTE ONHOOK OFFHOOK SOFTKEY1
// SOFTKEY2 PTT SPEAKER VOL_UP VOL_DOWN MUTE HEADHOOK (the hook switch).
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "keys.h"
#include "live.h"

namespace {

enum class Action { tap, hold, press, release, wait };
struct Step {
    Action action;
    int index = 0;
    int ms = 0;
};

bool keyIndex(std::string_view name, int& index) {
    auto found = hstools::keyIndex(name);
    if (found) index = *found;
    return found.has_value();
}

bool milliseconds(std::string_view text, int& ms) {
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), ms);
    return err == std::errc() && end == text.data() + text.size() && ms >= 0 && ms <= 600000;
}

bool parse(std::string_view arg, Step& step) {
    if (arg.empty()) return false;
    if (arg[0] == '@') {
        step.action = Action::wait;
        return milliseconds(arg.substr(1), step.ms);
    }
    if (arg[0] == '+' || arg[0] == '-') {
        step.action = arg[0] == '+' ? Action::press : Action::release;
        return keyIndex(arg.substr(1), step.index);
    }
    const size_t colon = arg.find(':');
    if (colon == std::string_view::npos) {
        step.action = Action::tap;
        step.ms = hstools::kTapMs;
        return keyIndex(arg, step.index);
    }
    step.action = Action::hold;
    return keyIndex(arg.substr(0, colon), step.index) &&
           milliseconds(arg.substr(colon + 1), step.ms);
}

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool send(int fd, int index, bool down) {
    if (int err = hstools::writeKeyRecord(fd, index, down)) {
        fprintf(stderr, "hs-key: write: %s\n", strerror(err));
        return false;
    }
    return true;
}

int usage() {
    fprintf(stderr,
            "usage: hs-key STEP...\n"
            "  KEY      press and release      KEY:MS  hold MS milliseconds\n"
            "  +KEY     press only             -KEY    release only\n"
            "  @MS      wait MS milliseconds\n"
            "keys:");
    for (const hstools::KeyName& k : hstools::keyNames()) fprintf(stderr, " %s", k.name);
    fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        Step step;
        if (!parse(argv[i], step)) {
            fprintf(stderr, "hs-key: not a step: %s\n", argv[i]);
            return usage();
        }
        steps.push_back(step);
    }
    const std::string path = hstools::keypadPath();
    // Non-blocking open: without a reader (no gui) it fails at once.
    handset::cxx::UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        fprintf(stderr, "hs-key: %s: %s%s\n", path.c_str(), strerror(errno),
                errno == ENXIO ? " (no keypad reader: is gui running?)" : "");
        return 1;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        bool ok = true;
        switch (s.action) {
            case Action::wait:
                sleepMs(s.ms);
                continue;
            case Action::press:
                ok = send(fd.get(), s.index, true);
                break;
            case Action::release:
                ok = send(fd.get(), s.index, false);
                break;
            case Action::tap:
            case Action::hold:
                ok = send(fd.get(), s.index, true);
                if (ok) sleepMs(s.ms);
                ok = ok && send(fd.get(), s.index, false);
                if (i + 1 < steps.size()) sleepMs(hstools::kTapMs);
                break;
        }
        if (!ok) return 1;
    }
    return 0;
}
