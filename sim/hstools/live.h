// Where the handset's frame buffer and keypad pipe are: the folder that
// ./run-handset shares when $HANDSET_LIVE_DIR names it (also from inside
// another sandbox); else its own /dev inside a sandbox; else, from the host,
// the first run's folder, /run/handset-live.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace hstools {

inline constexpr const char* kDefaultLiveDir = "/run/handset-live";

inline bool inSandbox() {
    std::ifstream comm("/proc/1/comm");
    std::string name;
    std::getline(comm, name);
    return name == "siminit";
}

inline bool liveDirChosen() {
    const char* dir = std::getenv("HANDSET_LIVE_DIR");
    return dir && *dir;
}

inline std::string liveDir() {
    return liveDirChosen() ? std::getenv("HANDSET_LIVE_DIR") : kDefaultLiveDir;
}

// True when the handset is this sandbox's own (its /dev), not a live folder's.
inline bool ownHandset() {
    return !liveDirChosen() && inSandbox();
}

inline std::string framebufferPath() {
    return ownHandset() ? "/dev/fb0" : liveDir() + "/fb0";
}

inline std::string keypadPath() {
    return ownHandset() ? "/dev/input/event1" : liveDir() + "/event1";
}

// The display's backlight level as the device simulator last saw it set.
inline std::string backlightPath() {
    return ownHandset() ? "/run/devsim/backlight" : liveDir() + "/backlight";
}

}  // namespace hstools
