// Host build: the handset's device requests go to the device simulator,
// which keeps the devices' state and logs every request.
#include "platform_devices.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "devsim_wire.h"

namespace handset {
namespace {

// The TPS requests carry four int32 words, the frame buffer's one word, the
// kernel clock and flash entries a pair of 32-bit values, the cookie one word,
// the DSP timer requests up to six words (sizes per request below).
constexpr std::array<SimDevice, 6> kSimDevices{{
    {"/dev/TPS", "/dev/TPS", 16},
    {"/dev/fb0", "/dev/fb0", 4},
    {"/proc/kvel_tod", "/run/devsim/kvel_tod", 8},
    {"/proc/kvel_cookie", "/run/devsim/kvel_cookie", 4},
    {"/proc/kvel_mtd", "/run/devsim/kvel_mtd", 8},
    {"/dev/misc/dsp", "/dev/misc/dsp", 24},
}};
static_assert(kSimDevices[0].argBytes <= devsim::kMaxArg);
static_assert(kSimDevices[5].argBytes <= devsim::kMaxArg);

// The DSP's timer requests differ in size; request 11 takes the timer id
// itself as its argument, which travels as one word.  {request, bytes}, with
// 0 bytes for that request.
constexpr struct {
    unsigned long request;
    size_t bytes;
} kDspArgs[] = {{10, 24}, {11, 0}, {12, 16}, {13, 20}, {15, 16}, {16, 4}};

// The argument bytes of one request, or 0 with byValue set for a request
// whose argument is a number rather than an address.
size_t argBytes(const SimDevice& device, unsigned long request, bool& byValue) {
    byValue = false;
    if (strcmp(device.path, "/dev/misc/dsp") != 0) return device.argBytes;
    for (const auto& r : kDspArgs)
        if (r.request == request) {
            byValue = r.bytes == 0;
            return r.bytes;
        }
    return device.argBytes;
}

struct Socket {
    int fd;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// One exchange with the simulator; false with errno set when it fails.
bool exchange(const devsim::Request& req, devsim::Reply& rep) {
    Socket s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", devsim::kSocketPath);
    if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return false;
    if (send(s.fd, &req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req))
        return false;
    ssize_t n;
    do {
        n = recv(s.fd, &rep, sizeof rep, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof rep)) {
        if (n >= 0) errno = EPROTO;
        return false;
    }
    return true;
}

}  // namespace

const SimDevice* simDeviceOfFd(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len <= 0) return nullptr;
    std::string_view opened(target, static_cast<size_t>(len));
    for (const auto& d : kSimDevices)
        if (opened == d.hostPath) return &d;
    return nullptr;
}

const char* simDevicePath(const char* path) {
    if (!path) return path;
    for (const auto& d : kSimDevices)
        if (strcmp(path, d.path) == 0) return d.hostPath;
    return path;
}

int devsimIoctl(const SimDevice& device, unsigned long request, void* arg) {
    devsim::Request req{};
    req.kind = devsim::kIoctl;
    req.request = request;
    snprintf(req.device, sizeof req.device, "%s", device.path);
    bool byValue = false;
    const size_t bytes = argBytes(device, request, byValue);
    if (byValue) {
        const int32_t value = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
        req.argLen = sizeof value;
        memcpy(req.arg, &value, sizeof value);
        arg = nullptr;  // nothing comes back
    } else if (arg) {
        req.argLen = static_cast<uint32_t>(bytes);
        memcpy(req.arg, arg, bytes);
    }
    devsim::Reply rep{};
    if (!exchange(req, rep)) {
        // No simulator: the request reaches no driver.
        errno = ENODEV;
        return -1;
    }
    if (arg && rep.argLen == bytes) memcpy(arg, rep.arg, bytes);
    if (rep.result < 0) errno = rep.error;
    return rep.result;
}

std::string devsimCommand(const std::string& line) {
    devsim::Request req{};
    req.kind = devsim::kCommand;
    snprintf(req.text, sizeof req.text, "%s", line.c_str());
    devsim::Reply rep{};
    if (!exchange(req, rep)) return std::string("error: ") + strerror(errno);
    rep.text[sizeof rep.text - 1] = '\0';
    return rep.text;
}

}  // namespace handset
