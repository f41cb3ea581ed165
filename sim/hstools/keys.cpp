/*
 * Maps the gui's key names to the keypad's key indices and writes one input-event record per press
 * or release. The hook switch has no key index: the table holds kHookSwitch for it, and
 * writeKeyRecord turns that into a switch event rather than a key event.
 */
#include "keys.h"

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keypad/input_event.h"

namespace hstools {
namespace {

constexpr KeyName kKeys[] = {
    {"1", 1},         {"2", 2},         {"3", 3},
    {"4", 4},         {"5", 5},         {"6", 6},
    {"7", 7},         {"8", 8},         {"9", 9},
    {"0", 10},        {"STAR", 11},     {"POUND", 12},
    {"UP", 13},       {"DOWN", 14},     {"LEFT", 15},
    {"RIGHT", 16},    {"EXECUTE", 17},  {"ONHOOK", 18},
    {"OFFHOOK", 19},  {"SOFTKEY1", 20}, {"SOFTKEY2", 21},
    {"PTT", 22},      {"SPEAKER", 23},  {"VOL_UP", 24},
    {"VOL_DOWN", 25}, {"MUTE", 26},     {"HEADHOOK", kHookSwitch},
};

}  // namespace

std::span<const KeyName> keyNames() {
    return kKeys;
}

std::optional<int> keyIndex(std::string_view name) {
    for (const KeyName& k : kKeys)
        if (name.size() == strlen(k.name) && strncasecmp(name.data(), k.name, name.size()) == 0)
            return k.index;
    return std::nullopt;
}

int writeKeyRecord(int fd, int index, bool down) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    HandsetInputEvent ev{};
    ev.seconds = static_cast<uint32_t>(now.tv_sec);
    // Wall-clock nanoseconds become microseconds, e.g. tv_nsec 123456789 gives 123456.
    ev.microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
    if (index == kHookSwitch) {
        ev.type = kInputTypeSwitch;
        ev.code = kInputCodeHook;
    } else {
        ev.type = kInputTypeKey;
        ev.code = static_cast<uint16_t>(index);
    }
    ev.value = down ? 1 : 0;
    ssize_t n;
    do {
        n = write(fd, &ev, sizeof ev);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    return n == static_cast<ssize_t>(sizeof ev) ? 0 : EIO;
}

}  // namespace hstools
