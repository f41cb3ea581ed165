// Secure downloads are staged: fetched into a folder only root may use,
// inside the destination's own directory (one file system, so the final
// rename is whole), checked there by certd, then renamed into place.  certd
// opens the file to its group for the check; in a folder nobody else can
// change, no one can swap a link in for it meanwhile.
#include <limits.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfgfetch.h"

namespace cfgfetch {

namespace {

constexpr const char* kStagingName = ".cfgfetch";

// Only we (or root) may change what this directory holds, or it is sticky
// (as /tmp): others may add their own names but can neither remove nor
// rename what we own in it, so our folder stays ours, and the rename into
// place replaces whatever they planted under the name (a link is replaced,
// never followed).
bool ours(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX);
}

// No part of the path the requester named is a link that another user made:
// in a sticky directory (as /tmp) anybody may plant one, and followed by us
// it would lead the file wherever root may write.
bool linksOurs(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        struct stat st {};
        if (!prefix.empty() && lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            st.st_uid != 0 && st.st_uid != geteuid())
            return false;
        if (end == std::string::npos) return true;
    }
}

}  // namespace

Staging::~Staging() {
    if (!file_.empty()) unlink(file_.c_str());  // a file not placed
    if (!dir_.empty()) rmdir(dir_.c_str());
}

bool Staging::prepare(const char* destination, const char* source) {
    // The name the tool would store: a directory takes the source's last part.
    std::string target = destination;
    if (!linksOurs(target)) {
        syslog(LOG_WARNING, "secure file refused: %s leads through another user's link \n",
               target.c_str());
        return false;
    }
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!target.empty() && target.back() == '/') target.pop_back();
        const char* slash = std::strrchr(source, '/');
        target += "/" + std::string(slash ? slash + 1 : source);
    }
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    char real[PATH_MAX];
    if (name.empty() || name == "." || name == ".." || !realpath(parent.c_str(), real)) {
        syslog(LOG_WARNING, "secure file refused: no directory for %s \n", target.c_str());
        return false;
    }
    // The real path, every directory of it checked: a link or a directory
    // another user may change could lead the rename elsewhere.
    const std::string dir = real;
    for (std::string up = dir;; up = up.substr(0, std::max<size_t>(up.rfind('/'), 1))) {
        if (!ours(up)) {
            syslog(LOG_WARNING, "secure file refused: %s may be changed by other users \n",
                   up.c_str());
            return false;
        }
        if (up == "/") break;
    }
    const std::string base = dir == "/" ? "" : dir;
    dir_ = base + "/" + kStagingName;
    if (mkdir(dir_.c_str(), 0700) != 0) {
        // Left by an earlier request: only another user could not have made it.
        struct stat left {};
        if (errno != EEXIST || lstat(dir_.c_str(), &left) != 0 || !S_ISDIR(left.st_mode) ||
            left.st_uid != geteuid() || chmod(dir_.c_str(), 0700) != 0) {
            syslog(LOG_WARNING, "secure file refused: cannot make %s : %m \n", dir_.c_str());
            dir_.clear();
            return false;
        }
    }
    file_ = dir_ + "/" + name;
    target_ = base + "/" + name;
    unlink(file_.c_str());
    return true;
}

bool Staging::place() {
    if (rename(file_.c_str(), target_.c_str()) == 0) return true;
    syslog(LOG_WARNING, "File %s rename failed : %m \n", target_.c_str());
    return false;
}

}  // namespace cfgfetch
