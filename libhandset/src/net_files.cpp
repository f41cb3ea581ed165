// The interface network files ("/etc/dhcpc/<interface>.cfg") and the syslog
// configuration file: raw fixed-size records shared with the DHCP client,
// ipmand and syslogd.

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "handset/status.h"

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads up to len bytes; result the count read, or -1 on a read error.
ssize_t readUpTo(int fd, void* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, static_cast<uint8_t*>(buf) + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int readNetworkConfig(NetworkConfig* dst, const char* ifname) {
    if (dst == nullptr || ifname == nullptr) return -1;
    std::memset(dst, 0, sizeof *dst);
    char path[128];
    if (std::snprintf(path, sizeof path, "%s/%s.cfg", NETWORK_CONFIG_DIR, ifname) >=
        static_cast<int>(sizeof path))
        return -1;
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            syslog(LOG_DEBUG, "%s doesn't exist", path);
        } else {
            syslog(LOG_ERR, "readNetworkConfig(%s):%m", path);
        }
        return -1;
    }
    ssize_t n = readUpTo(fd.get(), dst, sizeof *dst);
    if (n < 0) {
        syslog(LOG_ERR, "readNetworkConfig(%s):%m", path);
        return static_cast<int>(n);
    }
    if (static_cast<size_t>(n) < sizeof *dst) {
        syslog(LOG_ERR, "%s has incomplete data", path);
        return -1;
    }
    return 0;
}

int writeSyslogConfigToFlash(const SyslogSettings* src) {
    if (src == nullptr) return -1;
    const char* path = SYSLOG_CONFIG_FILE;
    Fd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        syslog(LOG_DEBUG, "Failed to create the file=%s : %m", path);
        return -1;
    }
    size_t done = 0;
    while (done < sizeof *src) {
        ssize_t n =
            write(fd.get(), reinterpret_cast<const uint8_t*>(src) + done, sizeof *src - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            syslog(LOG_ERR, "writeSyslogConfigToFlash(%s):%m", path);
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < sizeof *src) {
        syslog(LOG_ERR, "%s has incomplete data", path);
        return -1;
    }
    return 0;
}
