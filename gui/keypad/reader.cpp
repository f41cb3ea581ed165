// The keypad reader: debounce, key-down, repeats and key-up from the input
// events of /dev/input/event1.  A key is reported down after 50 ms of stable
// press, repeats 0.8 s and 1.55 s after the press and then every 150 ms; a
// press shorter than 50 ms is still reported as a down and an up.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include "handset/cxx/unique_fd.h"
#include "input_event.h"
#include "keypad.h"
#include "ui/clock.h"
#include "ui/shell.h"

namespace {

constexpr int64_t kDebounceUs = 50000;
constexpr int64_t kFirstRepeatUs = 750000;  // the first and the second repeat
constexpr int64_t kRepeatUs = 150000;
constexpr const char* kSource = "libkeypad";

uint32_t keyBit(int index) {
    return 1u << (index - 1);
}

// The error line of the handset's reader, through perror.
void reportError(const char* format, int line) {
    const int err = errno;
    char text[160];
    snprintf(text, sizeof text, format, kSource, line, strerror(err));
    errno = err;
    perror(text);
}

class DeviceInput final : public KeypadInput {
  public:
    explicit DeviceInput(int fd) : fd_(fd) {}
    int wait(int64_t deadlineUs) override {
        pollfd p{fd_, POLLIN, 0};
        timespec timeout{};
        timespec* t = nullptr;
        if (deadlineUs >= 0) {
            const int64_t left = std::max<int64_t>(0, deadlineUs - guiClock().nowUs());
            timeout = {static_cast<time_t>(left / 1000000),
                       static_cast<long>(left % 1000000) * 1000};
            t = &timeout;
        }
        int n = ppoll(&p, 1, t, nullptr);
        return n < 0 ? -1 : n > 0 ? 1 : 0;
    }
    ssize_t read(void* buf, size_t len) override { return ::read(fd_, buf, len); }

  private:
    int fd_;
};

enum class Read { event, none, quit };

// A device that fails (gone, or an error that stays) is tried again after
// a pause, as the record loops do, never in a tight loop.
void pauseAfterFailure() {
    constexpr int64_t kRetryUs = 100000;
    GuiClock& clock = guiClock();
    clock.sleepUntilUs(clock.nowUs() + kRetryUs);
}

struct Reader {
    KeypadInput& input;
    uint32_t heldMask = 0;
    int repeatCount = 0;
    int64_t deadlineUs = 0;

    // Reads one event; hook-switch and quit events are handled here.
    Read next(HandsetInputEvent& ev, const char* errorFormat, int line) {
        ssize_t n = input.read(&ev, sizeof ev);
        if (n <= 0) {  // an error, or the end of a device that went
            if (n < 0) reportError(errorFormat, line);
            pauseAfterFailure();
            return Read::none;
        }
        if (n < static_cast<ssize_t>(sizeof ev)) return Read::none;  // no whole record: no event
        if (ev.type == kInputTypeSwitch && ev.code == kInputCodeHook) {
            if (ev.value != 0)
                keyHandler(static_cast<int>(keyBit(kKeyIndexHook)), kKeyEventDown);
            else
                keyHandler(kKeyIndexHook, kKeyEventUp);
            return Read::none;
        }
        if (ev.type == kInputTypeQuit) return Read::quit;
        if (ev.code < 1 || ev.code > kKeyIndexMax) return Read::none;
        return Read::event;
    }

    // False when the reader is to end.
    bool idle() {
        repeatCount = 0;
        syslog(LOG_DEBUG, "KEYPAD: report thread sleep\n");
        int ret = input.wait(-1);
        syslog(LOG_DEBUG, "KEYPAD: report thread wake up(ret=%d)\n", ret);
        if (ret < 0) {
            reportError("%s%d:select() error!! (%s)", __LINE__);
            pauseAfterFailure();
            return true;
        }
        HandsetInputEvent ev{};
        Read r = next(ev, "%s%d: read() error!! (%s)", __LINE__);
        if (r == Read::quit) return false;
        if (r == Read::event && ev.value != 0) {
            heldMask = keyBit(ev.code);
            deadlineUs = guiClock().nowUs() + kDebounceUs;
        }
        return true;
    }

    bool held() {
        const int64_t left = std::max<int64_t>(0, deadlineUs - guiClock().nowUs());
        syslog(LOG_DEBUG, "KEYPAD: sleep = %d.%d\n", static_cast<int>(left / 1000000),
               static_cast<int>(left % 1000000));
        int ret = input.wait(deadlineUs);
        syslog(LOG_DEBUG, "KEYPAD: wake up(retval=%d)\n", ret);
        if (ret < 0) {
            reportError("%s%d:select() error!! (%s)", __LINE__);
            pauseAfterFailure();
            return true;
        }
        if (ret == 0) {
            syslog(LOG_DEBUG, "KEYPAD: key 0x%x is down\n", heldMask);
            if (repeatCount == 0) {
                repeatCount = 1;
                keyHandler(static_cast<int>(heldMask), kKeyEventDown);
            } else {
                ++repeatCount;
                keyHandler(static_cast<int>(heldMask), kKeyEventRepeat);
            }
            deadlineUs = guiClock().nowUs() + (repeatCount <= 2 ? kFirstRepeatUs : kRepeatUs);
            return true;
        }
        HandsetInputEvent ev{};
        Read r = next(ev, "%s%d: read error!! (%s)", __LINE__);
        if (r == Read::quit) return false;
        if (r != Read::event) return true;
        const uint32_t bit = keyBit(ev.code);
        if (repeatCount == 0) {
            if (ev.value != 0) {
                heldMask |= bit;
                syslog(LOG_DEBUG, "KEYPAD: key 0x%x pressed!(before debounce timeout)\n", bit);
            } else if (heldMask & bit) {
                heldMask &= ~bit;
                syslog(LOG_ERR, "KEYPAD: key 0x%x released!(before debounce timeout)\n", bit);
                keyHandler(static_cast<int>(bit), kKeyEventDown);
                repeatCount = 1;
                keyHandler(ev.code, kKeyEventUp);
            }
        } else if (ev.value == 0 && (heldMask & bit)) {
            heldMask &= ~bit;
            syslog(LOG_DEBUG, "KEYPAD: key 0x%x is up\n", bit);
            keyHandler(ev.code, kKeyEventUp);
        }
        return true;
    }
};

}  // namespace

void keypadReport(KeypadInput& input) {
    Reader reader{input};
    for (;;) {
        if (!(reader.heldMask == 0 ? reader.idle() : reader.held())) break;
    }
}

void* keypad_report(void*) {
    recordThreadId(kThreadKeypad);
#ifdef HANDSET_TARGET_BUILD
    const int mode = O_RDONLY;
#else
    // The host's keypad is a named pipe: holding it open for writing as well
    // keeps end-of-file away between two writers.
    const int mode = O_RDWR;
#endif
    handset::cxx::UniqueFd fd(open(kKeypadDevice, mode | O_CLOEXEC));
    if (fd.get() < 0) {
        reportError("%s%d: open() error!! (%s)", __LINE__);
    } else {
        DeviceInput input(fd.get());
        keypadReport(input);
    }
    fd.reset();
    syslog(LOG_DEBUG, "KEYPAD: exiting keypad_report thread\n");
    return nullptr;
}
