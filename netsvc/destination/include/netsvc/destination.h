// Where a download lands, resolved once, by descriptor: each part of the
// path is opened without following and judged on what was opened, so
// nothing another user changes between two looks can lead root elsewhere.
// A link of root's (or of our effective user's) is followed by its text,
// read through the descriptor judged; another user's link is refused.
#pragma once

#include <sys/stat.h>

#include <string>

#include "handset/cxx/unique_fd.h"

namespace netsvc {

enum class Refusal {
    kNone,
    kNoDirectory,      // a part missing or not a directory, too many links
    kOthersMayChange,  // checked: a directory other users may change
    kOthersLink,       // another user's link on the way
    kOthersFile,       // checked: the file there is another user's
    kNotPlainFile,     // a device, pipe, socket or directory is not replaced by a file
};

struct Destination {
    handset::cxx::UniqueFd dir;  // the directory that takes the file, held
    std::string dirPath;         // its path, through no link ("" for "/")
    std::string name;            // the file's name in it
    bool exists = false;         // a regular file of that name was there,
    struct stat file {};         // with this status when judged
    std::string refusedAt;       // kOthersMayChange: that directory's path

    std::string path() const { return dirPath + "/" + name; }
};

// Walks `destination` from `/`; a relative one goes on from the working
// directory, whose own path is walked and judged first and must lead to the
// directory held as the working one.  When it names a directory, the file is
// `source`'s last part in it, judged the same way.  For a `checked` download
// every directory crossed must be one only root or we may change (a sticky
// one, as /tmp, will do), and a file there must be root's or ours.  On a
// refusal errno tells why, as it would for a failed open.
Refusal resolveDestination(const char* destination, const char* source, bool checked,
                           Destination& out);

// The name in `dir` still holds the file of status `judged` (st_dev, st_ino):
// not one made or swapped in there since.
bool stillAtName(int dir, const std::string& name, const struct stat& judged);

// Gives the file open at `fd` the owner, group and permission bits of `old`,
// the file it is to replace, as writing over it would keep them, but never a
// set-id bit: a user who may not give the owner (EPERM: not root) keeps the
// file as its own.  Null, or the call that failed ("chown", "chmod") with
// errno set.
const char* takeOwnerAndMode(int fd, const struct stat& old);

// `prefix` and six random letters and digits, as mkdtemp makes them, for a
// name beside the destination that nobody can have taken first by guessing;
// false with errno set when no randomness could be had.
bool randomName(const std::string& prefix, std::string& name);

}  // namespace netsvc
