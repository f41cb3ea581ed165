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
// kernel clock and flash entries a pair of 32-bit values, the cookie one word.
constexpr std::array<SimDevice, 5> kSimDevices{{
    {"/dev/TPS", "/dev/TPS", 16},
    {"/dev/fb0", "/dev/fb0", 4},
    {"/proc/kvel_tod", "/run/devsim/kvel_tod", 8},
    {"/proc/kvel_cookie", "/run/devsim/kvel_cookie", 4},
    {"/proc/kvel_mtd", "/run/devsim/kvel_mtd", 8},
}};
static_assert(kSimDevices[0].argBytes <= devsim::kMaxArg);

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
    if (arg) {
        req.argLen = static_cast<uint32_t>(device.argBytes);
        memcpy(req.arg, arg, device.argBytes);
    }
    devsim::Reply rep{};
    if (!exchange(req, rep)) {
        // No simulator: the request reaches no driver.
        errno = ENODEV;
        return -1;
    }
    if (arg && rep.argLen == device.argBytes) memcpy(arg, rep.arg, device.argBytes);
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
