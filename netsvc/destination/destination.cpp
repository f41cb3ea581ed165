#include "netsvc/destination.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace netsvc {

namespace {

using handset::cxx::UniqueFd;

constexpr int kMaxLinks = 40;  // the kernel's own bound for one lookup

// Only we (or root) may change what this directory holds, or it is sticky
// (as /tmp): others may add their own names but can neither remove nor
// rename what root owns in it, so a path through it stays as it was judged.
bool ours(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX);
}

// In a sticky directory (as /tmp) anybody may plant a link or a file; a link
// followed by us would lead the file wherever root may write, and a checked
// file placed over another user's would stay theirs to change.
bool ownedByUs(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == geteuid();
}

// The parts of a path in reverse (the next one last), without the empty
// and "." ones, but for a last "." where the path ends in "/" or "/.": what
// comes before must then be a directory, as open(2) has it ("FILE/." fails).
void pushParts(std::vector<std::string>& todo, const std::string& path) {
    std::vector<std::string> parts;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(begin, end - begin);
        const bool last = end == path.size();
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        else if (last)
            parts.emplace_back(".");
        begin = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

class Walk {
  public:
    Walk(bool checked, Destination& at) : checked_(checked), at_(at) {}
    Refusal run(const char* destination, const char* source);

  private:
    Refusal enter(UniqueFd fd, std::string path);
    Refusal start(bool absolute);
    Refusal walkTo(const std::string& path);
    Refusal step(const std::string& part, bool last);

    const bool checked_;
    Destination& at_;
    std::vector<std::string> todo_;
    int links_ = 0;
};

// A refusal with errno telling it as a failed open would.
Refusal refuse(Refusal why, int error) {
    errno = error;
    return why;
}

// Steps into a directory; for a checked download it must be one nobody else
// may change.
Refusal Walk::enter(UniqueFd fd, std::string path) {
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return Refusal::kNoDirectory;
    if (!S_ISDIR(st.st_mode)) return refuse(Refusal::kNoDirectory, ENOTDIR);
    if (checked_ && !ours(st)) {
        at_.refusedAt = path.empty() ? "/" : path;
        return refuse(Refusal::kOthersMayChange, EACCES);
    }
    at_.dir = std::move(fd);
    at_.dirPath = std::move(path);
    return Refusal::kNone;
}

// Every part of `path` from where the walk is, each a directory.
Refusal Walk::walkTo(const std::string& path) {
    std::vector<std::string> rest = std::move(todo_);
    todo_.clear();
    pushParts(todo_, path);
    while (!todo_.empty()) {
        const std::string part = std::move(todo_.back());
        todo_.pop_back();
        if (Refusal r = step(part, false); r != Refusal::kNone) return r;
    }
    todo_ = std::move(rest);
    return Refusal::kNone;
}

// From `/`.  A relative path goes on from the working directory held now,
// once its path from `/` has been judged as any other and found to lead there.
Refusal Walk::start(bool absolute) {
    if (absolute) return enter(UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "");
    UniqueFd here(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat held {};
    if (here.get() < 0 || fstat(here.get(), &held) != 0) return Refusal::kNoDirectory;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return Refusal::kNoDirectory;
    if (cwd[0] != '/') return refuse(Refusal::kNoDirectory, ENOENT);  // unreachable from here
    if (Refusal r = start(true); r != Refusal::kNone) return r;
    if (Refusal r = walkTo(cwd); r != Refusal::kNone) return r;
    struct stat reached {};
    if (fstat(at_.dir.get(), &reached) != 0) return Refusal::kNoDirectory;
    if (reached.st_dev != held.st_dev || reached.st_ino != held.st_ino)
        return refuse(Refusal::kNoDirectory, ENOENT);  // moved since we entered it
    at_.dir = std::move(here);
    return Refusal::kNone;
}

Refusal Walk::step(const std::string& part, bool last) {
    if (part == ".") return Refusal::kNone;  // a path's last: here is a directory
    if (part == "..") {
        const size_t slash = at_.dirPath.rfind('/');
        return enter(UniqueFd(openat(at_.dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)),
                     slash == std::string::npos ? "" : at_.dirPath.substr(0, slash));
    }
    UniqueFd fd(openat(at_.dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        if (errno != ENOENT || !last) return Refusal::kNoDirectory;
        at_.name = part;  // a new file
        return Refusal::kNone;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!ownedByUs(st)) return refuse(Refusal::kOthersLink, EACCES);
        // The text of the link judged, read through the same descriptor.
        char text[PATH_MAX];
        const ssize_t n = readlinkat(fd.get(), "", text, sizeof text);
        if (n < 0) return Refusal::kNoDirectory;
        if (++links_ > kMaxLinks) return refuse(Refusal::kNoDirectory, ELOOP);
        if (n == 0 || n == static_cast<ssize_t>(sizeof text))
            return refuse(Refusal::kNoDirectory, ENAMETOOLONG);
        const std::string target(text, static_cast<size_t>(n));
        pushParts(todo_, target);
        return target[0] == '/' ? start(true) : Refusal::kNone;
    }
    if (S_ISDIR(st.st_mode)) return enter(std::move(fd), at_.dirPath + "/" + part);
    if (!last) return refuse(Refusal::kNoDirectory, ENOTDIR);  // a file on the way
    if (!S_ISREG(st.st_mode)) return refuse(Refusal::kNotPlainFile, EEXIST);
    if (checked_ && !ownedByUs(st)) return refuse(Refusal::kOthersFile, EACCES);
    at_.name = part;
    at_.exists = true;
    at_.file = st;
    return Refusal::kNone;
}

Refusal Walk::run(const char* destination, const char* source) {
    const std::string path = destination ? destination : "";
    if (path.empty()) return refuse(Refusal::kNoDirectory, ENOENT);
    if (Refusal r = start(path[0] == '/'); r != Refusal::kNone) return r;
    pushParts(todo_, path);
    bool inDirectory = false;  // the source's name taken in the directory named
    for (;;) {
        while (!todo_.empty() && at_.name.empty()) {
            const std::string part = std::move(todo_.back());
            todo_.pop_back();
            if (Refusal r = step(part, todo_.empty()); r != Refusal::kNone) return r;
        }
        if (!at_.name.empty()) break;
        if (inDirectory) return refuse(Refusal::kNotPlainFile, EISDIR);  // a directory too
        const char* slash = source ? std::strrchr(source, '/') : nullptr;
        const std::string name = slash ? slash + 1 : source ? source : "";
        if (name.empty() || name == "." || name == "..")
            return refuse(Refusal::kNoDirectory, EISDIR);
        todo_.push_back(name);
        inDirectory = true;
    }
    return Refusal::kNone;
}

}  // namespace

Refusal resolveDestination(const char* destination, const char* source, bool checked,
                           Destination& out) {
    out = Destination{};
    return Walk(checked, out).run(destination, source);
}

bool stillAtName(int dir, const std::string& name, const struct stat& judged) {
    struct stat now {};
    return fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == judged.st_dev && now.st_ino == judged.st_ino;
}

const char* takeOwnerAndMode(int fd, const struct stat& old) {
    const bool owned = fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!owned && errno != EPERM) return "chown";
    // Never a set-id bit: where hard links are not protected, another user
    // can link root's set-id program at a download's name in /tmp, and the
    // download would be placed as root's set-id program.
    return fchmod(fd, old.st_mode & (owned ? 01777 : 0777)) == 0 ? nullptr : "chmod";
}

bool randomName(const std::string& prefix, std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    name = prefix;
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
    return true;
}

}  // namespace netsvc
