// Every download is staged.  The destination is resolved once, by
// descriptor (netsvc/destination.h), so nothing another user changes between
// two looks can lead root elsewhere.  The tool writes into a folder made
// afresh in the directory resolved (its working directory, held by
// descriptor), the file takes the owner and mode of the one it replaces
// (the one judged, if it is still there),
// certd checks it there, and it is renamed between the two held descriptors:
// it lands in the directory that was judged, or nowhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cfgfetch.h"
#include "netsvc/destination.h"

namespace cfgfetch {

namespace {

using handset::cxx::UniqueFd;

constexpr const char* kStagingPrefix = ".cfgfetch.";
constexpr int kNameTries = 100;

void refuseNoDirectory(const char* destination) {
    syslog(LOG_WARNING, "secure file refused: no directory for %s \n", destination);
}

// The walk's refusal, logged; true when there was none.
bool judged(netsvc::Refusal refusal, const netsvc::Destination& at, const char* destination) {
    using netsvc::Refusal;
    switch (refusal) {
        case Refusal::kNone:
            return true;
        case Refusal::kNoDirectory:
            refuseNoDirectory(destination);
            break;
        case Refusal::kOthersMayChange:
            syslog(LOG_WARNING, "secure file refused: %s may be changed by other users \n",
                   at.refusedAt.c_str());
            break;
        case Refusal::kOthersLink:
            syslog(LOG_WARNING, "secure file refused: %s leads through another user's link \n",
                   destination);
            break;
        case Refusal::kOthersFile:
            syslog(LOG_WARNING, "secure file refused: %s is another user's file \n", destination);
            break;
        case Refusal::kNotPlainFile:
            syslog(LOG_WARNING, "secure file refused: %s is not a plain file \n", destination);
            break;
    }
    return false;
}

}  // namespace

void Staging::discard() {
    if (discarded_) return;
    discarded_ = true;
    if (folder_.get() >= 0) {
        // Only root can write in the folder: what is left there is ours, the
        // file not placed or what the tool left behind.
        UniqueFd list(openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (DIR* d = list.get() >= 0 ? fdopendir(list.get()) : nullptr) {
            list.release();  // closedir closes it
            while (const dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                    unlinkat(folder_.get(), e->d_name, 0);
            closedir(d);
        }
    }
    if (folderName_.empty()) return;
    // Made but never held: only an empty folder goes by that name.
    if (folder_.get() < 0) {
        unlinkat(dir_.get(), folderName_.c_str(), AT_REMOVEDIR);
        return;
    }
    // Removed by its name only while the name is still our folder's.
    struct stat held {};
    struct stat named {};
    if (fstat(folder_.get(), &held) == 0 &&
        fstatat(dir_.get(), folderName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(dir_.get(), folderName_.c_str(), AT_REMOVEDIR);
}

bool Staging::prepare(const char* destination, const char* source, bool checked) {
    checked_ = checked;
    netsvc::Destination at;
    if (!judged(netsvc::resolveDestination(destination, source, checked, at), at, destination))
        return false;
    name_ = at.name;
    existed_ = at.exists;
    judged_ = at.file;
    dir_ = std::move(at.dir);
    // A name made afresh at each request: nobody can have taken it first.
    std::string name;
    for (int tries = 0;; ++tries) {
        if (netsvc::randomName(kStagingPrefix, name) &&
            mkdirat(dir_.get(), name.c_str(), 0700) == 0)
            break;
        if (errno != EEXIST || tries == kNameTries) {
            syslog(LOG_WARNING, "secure file refused: cannot make %s/%s : %m \n",
                   at.dirPath.c_str(), name.c_str());
            return false;
        }
    }
    folderName_ = name;  // from here on discard() removes it
    folder_.reset(openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder_.get() >= 0 && (fstat(folder_.get(), &st) != 0 || st.st_uid != geteuid())) {
        folder_.reset();  // somebody else's in its place: left alone
        folderName_.clear();
    }
    if (folder_.get() < 0) {
        syslog(LOG_WARNING, "secure file refused: cannot make %s/%s : %m \n", at.dirPath.c_str(),
               name.c_str());
        return false;
    }
    file_ = at.dirPath + "/" + name + "/" + name_;
    target_ = at.dirPath + "/" + name_;
    return true;
}

bool Staging::takeOwnerAndMode() {
    // Only the file judged lends its owner and mode.  One made or swapped in
    // at the name since (another user's, in a sticky folder) counts as none:
    // the download then stays the tool's own, root's.
    if (!existed_ || !netsvc::stillAtName(dir_.get(), name_, judged_)) return true;
    UniqueFd file(
        openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        syslog(LOG_WARNING, "File %s open failed : %m \n", file_.c_str());
        return false;
    }
    // As the tool keeps them when it writes over a file.
    if (const char* failed = netsvc::takeOwnerAndMode(file.get(), judged_)) {
        syslog(LOG_WARNING, "File %s %s failed : %m \n", file_.c_str(), failed);
        return false;
    }
    return true;
}

bool Staging::place() {
    if (renameat(folder_.get(), name_.c_str(), dir_.get(), name_.c_str()) == 0) return true;
    syslog(LOG_WARNING, "File %s rename failed : %m \n", target_.c_str());
    return false;
}

}  // namespace cfgfetch
