// Writing the interface network files, merging the selected profile's
// alternate TFTP servers into the WLAN one, and reading "/etc/syslog.cfg".
// The records are raw fixed-size images shared with the DHCP client, ipmand,
// cfgfetch and syslogd (layouts in handset/status.h).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>

#include "handset/cfgstore.h"
#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "handset/sysinfo.h"

namespace {

// The files are read by other processes and users of the handset's shell.
constexpr mode_t kFileMode = 0644;

}  // namespace

using handset::cxx::readUpTo;
using handset::cxx::UniqueFd;
using handset::cxx::writeFull;

extern "C" {

int writeNetworkConfig(const NetworkConfig* src, const char* ifname) {
    if (src == nullptr || ifname == nullptr) return -1;
    char path[128];
    if (snprintf(path, sizeof path, "%s/%s.cfg", NETWORK_CONFIG_DIR, ifname) >=
        static_cast<int>(sizeof path))
        return -1;
    // Not truncated: the record always covers the whole file.
    UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, kFileMode));
    if (fd.get() < 0) {
        syslog(LOG_DEBUG, "Failed to create the file=%s : %m", path);
        return -1;
    }
    const ssize_t n = writeFull(fd.get(), src, sizeof *src);
    if (n < 0) {
        syslog(LOG_ERR, "writeNetworkSettings(%s):%m", path);
        return -1;
    }
    if (static_cast<size_t>(n) < sizeof *src) {
        syslog(LOG_ERR, "%s has incomplete data", path);
        return -1;
    }
    return 0;
}

int setNetworkSettings(NetworkConfig* record) {
    if (record == nullptr) return 1;
    NetworkConfig current;
    readNetworkConfig(&current, "tiwlan0");  // a missing file reads as zeros
    NetworkProfile profile;
    memset(&profile, 0, sizeof profile);
    getSelectedNetworkProfile(&profile);  // none selected leaves it zeroed
    if (profile.useAlternateTftp == 1) {
        record->altTftpServers[0] = profile.tftpServers[0];
        record->altTftpServers[1] = profile.tftpServers[1];
        record->statusBits |= NETWORK_CONFIG_ALT_TFTP;
    }
    if (memcmp(record, &current, sizeof current) != 0) {
        writeNetworkConfig(record, "tiwlan0");
        send_event_cfgstore(CFGSTORE_MSG_NETFILE_EVENT, CFG_EVENT_NETWORK_SETTINGS);
    }
    return 1;
}

int readSyslogConfig(SyslogSettings* dst) {
    if (dst == nullptr) return -1;
    memset(dst, 0, sizeof *dst);
    const char* path = SYSLOG_CONFIG_FILE;
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            syslog(LOG_DEBUG, "%s doesn't exist", path);
        } else {
            syslog(LOG_ERR, "readSyslogConfig(%s):%m", path);
        }
        return -1;
    }
    const ssize_t n = readUpTo(fd.get(), dst, sizeof *dst);
    if (n < 0) {
        syslog(LOG_ERR, "readSyslogConfig(%s):%m", path);
        return static_cast<int>(n);
    }
    if (static_cast<size_t>(n) < sizeof *dst) {
        syslog(LOG_ERR, "%s has incomplete data", path);
        return -1;
    }
    return 0;
}

}  // extern "C"
