// The interface network files ("/etc/dhcpc/<interface>.cfg") and the syslog
// configuration file: raw fixed-size records shared with the DHCP client,
// ipmand and syslogd.

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "handset/status.h"

using handset::cxx::readUpTo;
using handset::cxx::UniqueFd;
using handset::cxx::writeFull;

int readNetworkConfig(NetworkConfig* dst, const char* ifname) {
    if (dst == nullptr || ifname == nullptr) return -1;
    // Zeroed first so a failed call leaves no stale data, and bytes past a short read stay zero.
    std::memset(dst, 0, sizeof *dst);
    char path[128];
    // A path that would not fit in 128 bytes is refused instead of opening a truncated name.
    if (std::snprintf(path, sizeof path, "%s/%s.cfg", NETWORK_CONFIG_DIR, ifname) >=
        static_cast<int>(sizeof path))
        return -1;
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is logged at debug level only; other open failures are logged as errors.
        if (errno == ENOENT) {
            syslog(LOG_DEBUG, "%s doesn't exist", path);
        } else {
            syslog(LOG_ERR, "readNetworkConfig(%s):%m", path);
        }
        return -1;
    }
    // A negative result from readUpTo is passed back to the caller as the return value.
    ssize_t n = readUpTo(fd.get(), dst, sizeof *dst);
    if (n < 0) {
        syslog(LOG_ERR, "readNetworkConfig(%s):%m", path);
        return static_cast<int>(n);
    }
    // Anything shorter than a whole record counts as failure, since the record has a fixed size.
    if (static_cast<size_t>(n) < sizeof *dst) {
        syslog(LOG_ERR, "%s has incomplete data", path);
        return -1;
    }
    return 0;
}

int writeSyslogConfigToFlash(const SyslogSettings* src) {
    if (src == nullptr) return -1;
    // The fixed-size record is written from the start of the file.
    const char* path = SYSLOG_CONFIG_FILE;
    UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        syslog(LOG_DEBUG, "Failed to create the file=%s : %m", path);
        return -1;
    }
    // The count from writeFull is checked below, so a partial write is reported as incomplete.
    const ssize_t n = writeFull(fd.get(), src, sizeof *src);
    if (n < 0) {
        syslog(LOG_ERR, "writeSyslogConfigToFlash(%s):%m", path);
        return -1;
    }
    if (static_cast<size_t>(n) < sizeof *src) {
        syslog(LOG_ERR, "%s has incomplete data", path);
        return -1;
    }
    return 0;
}
