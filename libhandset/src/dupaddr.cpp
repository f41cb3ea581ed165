// The duplicate-address probe: "/sbin/arping" in duplicate-address-detection
// mode.  It is started directly (no shell), and only with an interface name
// and a dotted address that cannot be taken for options, because both come
// from settings a user types in.
#include <arpa/inet.h>
#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>

#include <string>

#include "handset/sysinfo.h"

// Passed to posix_spawn so that arping inherits this process's environment.
extern char** environ;

namespace {

constexpr const char* kArping = "/sbin/arping";
constexpr size_t kInterfaceNameMax = 15;

// strnlen stops after 16 bytes, so at most 16 bytes are read and any name longer than 15
// characters is refused. A leading '-' is refused so that arping cannot read the name as an
// option.
bool isInterfaceName(const char* name) {
    const size_t len = strnlen(name, kInterfaceNameMax + 1);
    if (len == 0 || len > kInterfaceNameMax || name[0] == '-') return false;
    for (size_t i = 0; i < len; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// inet_pton with AF_INET accepts only the four-part dotted decimal form, so an accepted address
// never begins with '-'.
bool isDottedAddress(const char* text) {
    in_addr a;
    return inet_pton(AF_INET, text, &a) == 1;
}

}  // namespace

extern "C" int isThisAddressDuplicate(const char* interfaceName, const char* address) {
    if (address == nullptr || strcmp(address, "0.0.0.0") == 0) {
        syslog(LOG_DEBUG, "duplicate ip ? no");
        return 0;
    }
    if (interfaceName == nullptr || !isInterfaceName(interfaceName) || !isDottedAddress(address)) {
        syslog(LOG_ERR, "isThisAddressDuplicate(): not an interface name and address");
        return 0;
    }
    // Duplicate-address detection, quiet, 4 probes, 2-second deadline.
    const char* argv[] = {kArping, "-D", "-q",          "-c",    "4",    "-w",
                          "2",     "-I", interfaceName, address, nullptr};
    // The joined command line is built only for the debug log; the arguments go to posix_spawn
    // unjoined.
    std::string cmd;
    for (const char** a = argv; *a != nullptr; ++a) {
        if (!cmd.empty()) cmd += ' ';
        cmd += *a;
    }
    syslog(LOG_DEBUG, "duplicate ip check.(cmd=%s)", cmd.c_str());

    pid_t pid;
    const int rc =
        posix_spawn(&pid, kArping, nullptr, nullptr, const_cast<char* const*>(argv), environ);
    // posix_spawn returns its error number instead of setting errno, so the number is copied into
    // errno for %m.
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "isThisAddressDuplicate(): %m");
        return 0;
    }
    int status = 0;
    pid_t done;
    // The wait is retried on EINTR, so a signal cannot make the function return before the child
    // has been reaped.
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        syslog(LOG_ERR, "isThisAddressDuplicate(): %m");
        return 0;
    }
    // Only a normal exit with status 1 counts as a duplicate; any other exit code, or death by a
    // signal, is reported as no duplicate.
    const bool duplicate = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    syslog(LOG_DEBUG, "duplicate ip ? %s", duplicate ? "yes" : "no");
    return duplicate ? 1 : 0;
}
