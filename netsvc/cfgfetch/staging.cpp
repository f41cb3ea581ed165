// Every download is staged.  The destination is resolved once, by
// descriptor, from `/`: each part is opened without following and judged on
// what was opened, so nothing another user changes between two looks can
// lead root elsewhere.  The tool writes into a folder made afresh in the
// directory resolved (its working directory, held by descriptor), certd
// checks the file there, and the file is renamed between the two held
// descriptors: it lands in the directory that was judged, or nowhere.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cfgfetch.h"

namespace cfgfetch {

namespace {

using handset::cxx::UniqueFd;

constexpr const char* kStagingPrefix = ".cfgfetch.";
constexpr int kMaxLinks = 40;  // the kernel's own bound for one lookup
constexpr int kNameTries = 100;

// Only we (or root) may change what this directory holds, or it is sticky
// (as /tmp): others may add their own names but can neither remove nor
// rename what root owns in it, so a path through it stays as it was judged.
bool ours(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX);
}

// In a sticky directory (as /tmp) anybody may plant a link; followed by us
// it would lead the file wherever root may write.
bool linkOurs(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == geteuid();
}

// The parts of a path in reverse (the next one last), without the empty
// and "." ones.
void pushParts(std::vector<std::string>& todo, const std::string& path) {
    std::vector<std::string> parts;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        begin = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// A staging folder's name made afresh, as mkdtemp does; false with errno set
// when no randomness could be had.
bool randomName(std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    name = kStagingPrefix;
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
    return true;
}

// The destination resolved: the directory that takes the file, held, and
// its path with no link in it.  `name` is the last part when that is not a
// directory (a file to replace or make), else empty.
struct Resolved {
    UniqueFd dir;
    std::string path;  // "" for "/"
    std::string name;
};

void refuseNoDirectory(const char* destination) {
    syslog(LOG_WARNING, "secure file refused: no directory for %s \n", destination);
}

// Steps into a directory; for a checked download it must be one nobody else
// may change.
bool enter(Resolved& at, UniqueFd fd, const struct stat& st, std::string path, bool checked) {
    if (checked && !ours(st)) {
        syslog(LOG_WARNING, "secure file refused: %s may be changed by other users \n",
               path.empty() ? "/" : path.c_str());
        return false;
    }
    at.dir = std::move(fd);
    at.path = std::move(path);
    return true;
}

bool enterRoot(Resolved& at, bool checked) {
    UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    return root.get() >= 0 && fstat(root.get(), &st) == 0 &&
           enter(at, std::move(root), st, "", checked);
}

// Walks the destination part by part from `/` (a relative one from our
// working directory, as the tool took it).  A link of root's or ours is
// followed by its text, another user's is refused; for a checked download
// every directory crossed must be one nobody else may change.  nullopt,
// logged, on a refusal.
std::optional<Resolved> resolve(const char* destination, bool checked) {
    std::string path = destination;
    if (path.empty()) {
        refuseNoDirectory(destination);
        return std::nullopt;
    }
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            refuseNoDirectory(destination);
            return std::nullopt;
        }
        path = std::string(cwd) + "/" + path;
    }
    Resolved at;
    if (!enterRoot(at, checked)) return std::nullopt;
    std::vector<std::string> todo;
    pushParts(todo, path);
    for (int links = 0; !todo.empty();) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        struct stat st {};
        if (part == "..") {
            UniqueFd up(openat(at.dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (up.get() < 0 || fstat(up.get(), &st) != 0) {
                refuseNoDirectory(destination);
                return std::nullopt;
            }
            if (!enter(at, std::move(up), st, at.path.substr(0, at.path.rfind('/')), checked))
                return std::nullopt;
            continue;
        }
        UniqueFd fd(openat(at.dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
            if (errno == ENOENT && todo.empty()) {  // a new file
                at.name = part;
                break;
            }
            refuseNoDirectory(destination);
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!linkOurs(st)) {
                syslog(LOG_WARNING, "secure file refused: %s leads through another user's link \n",
                       destination);
                return std::nullopt;
            }
            // The text of the link judged, read through the same descriptor.
            char text[PATH_MAX];
            const ssize_t n = readlinkat(fd.get(), "", text, sizeof text);
            if (++links > kMaxLinks || n <= 0 || n == static_cast<ssize_t>(sizeof text)) {
                refuseNoDirectory(destination);
                return std::nullopt;
            }
            const std::string target(text, static_cast<size_t>(n));
            pushParts(todo, target);
            if (target[0] == '/' && !enterRoot(at, checked)) return std::nullopt;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!enter(at, std::move(fd), st, at.path + "/" + part, checked)) return std::nullopt;
            continue;
        }
        if (!todo.empty()) {  // a file on the way
            refuseNoDirectory(destination);
            return std::nullopt;
        }
        // A device or pipe is not replaced by a file.
        if (!S_ISREG(st.st_mode)) {
            syslog(LOG_WARNING, "secure file refused: %s is not a plain file \n", destination);
            return std::nullopt;
        }
        at.name = part;
    }
    if (!at.name.empty() && path.back() == '/') {  // a file written as a directory
        refuseNoDirectory(destination);
        return std::nullopt;
    }
    return at;
}

}  // namespace

Staging::~Staging() {
    if (folder_.get() >= 0) {
        // Only root can write in the folder: what is left there is ours, the
        // file not placed or what the tool left behind.
        if (DIR* d = fdopendir(openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
            while (const dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                    unlinkat(folder_.get(), e->d_name, 0);
            closedir(d);
        }
    }
    if (folderName_.empty()) return;
    // Removed by its name only while the name is still our folder's.
    struct stat held {};
    struct stat named {};
    if (folder_.get() >= 0 && fstat(folder_.get(), &held) == 0 &&
        fstatat(dir_.get(), folderName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(dir_.get(), folderName_.c_str(), AT_REMOVEDIR);
}

bool Staging::prepare(const char* destination, const char* source, bool checked) {
    checked_ = checked;
    std::optional<Resolved> at = resolve(destination, checked);
    if (!at) return false;
    name_ = at->name;
    if (name_.empty()) {  // a directory takes the source's last part
        const char* slash = std::strrchr(source, '/');
        name_ = slash ? slash + 1 : source;
    }
    if (name_.empty() || name_ == "." || name_ == "..") {
        refuseNoDirectory(destination);
        return false;
    }
    dir_ = std::move(at->dir);
    // A name made afresh at each request: nobody can have taken it first.
    std::string name;
    for (int tries = 0;; ++tries) {
        if (randomName(name) && mkdirat(dir_.get(), name.c_str(), 0700) == 0) break;
        if (errno != EEXIST || tries == kNameTries) {
            syslog(LOG_WARNING, "secure file refused: cannot make %s/%s : %m \n", at->path.c_str(),
                   name.c_str());
            return false;
        }
    }
    folderName_ = name;
    folder_.reset(openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder_.get() < 0 || fstat(folder_.get(), &st) != 0 || st.st_uid != geteuid()) {
        syslog(LOG_WARNING, "secure file refused: cannot make %s/%s : %m \n", at->path.c_str(),
               name.c_str());
        folder_.reset();
        return false;
    }
    file_ = at->path + "/" + name + "/" + name_;
    target_ = at->path + "/" + name_;
    return true;
}

bool Staging::place() {
    if (renameat(folder_.get(), name_.c_str(), dir_.get(), name_.c_str()) == 0) return true;
    syslog(LOG_WARNING, "File %s rename failed : %m \n", target_.c_str());
    return false;
}

}  // namespace cfgfetch
