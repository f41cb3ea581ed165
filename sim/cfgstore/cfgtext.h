// The readable text form of PhoneCfg's sections: what cfgstore's defaults
// file, its saved file and its import/export files hold.  See
// docs/cfgstore.md for the format.
#pragma once

#include <string>
#include <vector>

#include "handset/cfgstore.h"

namespace cfgstore {

// Section names of the text form, e.g. "misc", "wlanProfile" (four of them,
// written "[wlanProfile.1]" .. "[wlanProfile.4]"), "status".
struct SectionInfo {
    const char* name;
    int type;  // section type (semaphore number), -1 for the unlocked ones
    size_t offset;
    size_t size;
    int count;
};
const std::vector<SectionInfo>& sections();

// Which sections a text names: settings only (saved and exported files) or
// everything (defaults file).
enum class Scope { Settings, All };

// Text of the sections in scope, read from `cfg`.
std::string writeText(const PhoneCfg& cfg, Scope scope);

// Applies a text to `cfg`: every section instance the text names is first
// zeroed, then filled from its keys.  On error returns false with
// "line N: what" in *error and leaves `cfg` unchanged.
bool readText(const std::string& text, PhoneCfg& cfg, std::string* error);

// Reads a file with readText; false with the reason in *error.
bool readTextFile(const std::string& path, PhoneCfg& cfg, std::string* error);

// Writes a file whole or not at all: a new file beside it (its name and
// ".tmp"), on disk before it is renamed over it.  False with errno set; the
// old file is then as it was.
bool writeTextFile(const std::string& path, const std::string& text);

}  // namespace cfgstore
