// Small system information helpers: the WLAN MAC address, the load and
// boot-loader names, network requests to the event hub, bounded formatting.
#include <fcntl.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "handset/evhub.h"
#include "handset/sysinfo.h"

namespace {

constexpr const char* kWlanInterface = "tiwlan0";
// Tried in order; only the first file that opens is read.
constexpr const char* kLoadHistory[] = {"/etc/loads.hist", "/sysroot/etc/loads.hist"};
constexpr const char* kBootFlash = "/dev/mtdblock/0";
// The boot-loader name is read at this byte offset of the flash device, at most kBootNameBytes
// bytes.
constexpr off_t kBootNameOffset = 992;
constexpr size_t kBootNameBytes = 32;
// Shown when the flash holds no boot-loader name.
constexpr const char* kDefaultBootLoader = "BL-0000060501.BIN";
constexpr size_t kLoadLineMax = 127;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool askHardwareAddress(uint8_t mac[6]) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    // The zeroed request keeps the name terminated, since at most IFNAMSIZ - 1 bytes are copied.
    strncpy(req.ifr_name, kWlanInterface, IFNAMSIZ - 1);
    const bool ok = ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    close(fd);
    // Six bytes are copied only on success; otherwise mac is left untouched.
    if (ok) memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return ok;
}

// Writes text into dst (size > 0), cut to size - 1 characters: the count written.
int putText(char* dst, int size, const std::string& text) {
    // size must be at least 1; callers check this. Example: size 4 with "unknown" writes "unk" and
    // returns 3.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    memcpy(dst, text.data(), n);
    dst[n] = '\0';
    return static_cast<int>(n);
}

// One line of at most kLoadLineMax characters (the rest of a longer line is
// dropped), leading white space skipped, cut at the first CR or LF.
bool readLoadLine(FILE* f, std::string& line) {
    char buf[kLoadLineMax + 1];
    if (fgets(buf, sizeof buf, f) == nullptr) return false;
    // No newline means the line filled the buffer or the file ended. The rest of the line is read
    // and discarded so the next call starts on a fresh line.
    if (strchr(buf, '\n') == nullptr) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    const char* p = buf;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') ++p;
    line.assign(p, strcspn(p, "\r\n"));
    return true;
}

}  // namespace

extern "C" {

int getWLANMacAddress(char* dst) {
    if (dst == nullptr) return -1;
    syslog(LOG_INFO, "Trying with interface tiwlan0\n");
    uint8_t mac[6];
    if (!askHardwareAddress(mac)) {
        syslog(LOG_INFO, "Retrying with interface tiwlan0\n");
        // The same interface is asked a second time before giving up with -1.
        if (!askHardwareAddress(mac)) return -1;
    }
    // dst must hold 13 bytes: twelve uppercase hex digits and the terminator.
    snprintf(dst, 13, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

int getCurrentLoadInfo(char* dst, int size, int withHistory) {
    if (dst == nullptr || size < 1) return -1;
    File file;
    for (const char* path : kLoadHistory) {
        file.reset(fopen(path, "re"));
        if (file) break;
    }
    // A missing history file gives "unknown" and returns its length rather than an error.
    if (!file) return putText(dst, size, "unknown");

    std::string out, line;
    bool found = false;
    // Reading stops at end of file or at the first empty line, including a line that held only
    // white space.
    while (readLoadLine(file.get(), line) && !line.empty()) {
        if (!found) {
            const size_t open = line.find('[');
            const size_t close = line.find(']');
            // Lines before the first one with a bracket pair are skipped. Example: "  [L-123] x"
            // yields "L-123".
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            found = true;
            out = line.substr(open + 1, close - open - 1);
            if (!withHistory) break;
        } else {
            // Each later non-empty line is added after a newline; putText then cuts the whole
            // result to size - 1.
            out += '\n';
            out += line;
        }
    }
    return putText(dst, size, out);
}

int getBootLoaderInfo(char* dst, int size, int) {
    if (dst == nullptr || size < 1) return -1;
    char name[kBootNameBytes + 1] = {};
    const int fd = open(kBootFlash, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = pread(fd, name, kBootNameBytes, kBootNameOffset);
        close(fd);
        // Only a name beginning "BL" is accepted, and it is cut to at most 31 characters.
        if (n >= 2 && name[0] == 'B' && name[1] == 'L') {
            name[std::min<size_t>(static_cast<size_t>(n), kBootNameBytes - 1)] = '\0';
            putText(dst, size, name);
            return 0;
        }
    }
    // A missing device or an unrecognised name still fills dst with the default, but returns -1.
    putText(dst, size, kDefaultBootLoader);
    return -1;
}

int checkNetworkStatus(void) {
    const int32_t words[2] = {NETWORK_EVENT_CHECK_DUPLICATE_IP, 1};
    return sendEventToEvhub(EVHUB_EVENT_NETWORK, 2, words, 0);
}

int sendResetNetwork(void) {
    syslog(LOG_INFO, "requesting network reset.");
    const int32_t word = CONFIG_NETWORK_RESET_EVENT;
    return sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, 1, &word, 0);
}

int my_snprintf(char* buffer, int size, const char* format, ...) {
    if (buffer == nullptr || size < 1 || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // Returns the count actually written, not vsnprintf's would-be length: size 5 with "hello
    // world" returns 4.
    return n < size ? n : size - 1;
}

}  // extern "C"
