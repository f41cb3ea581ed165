// Where the handset's frame buffer and keypad pipe are: its own /dev inside a
// sandbox; from the host, the folder that ./run-handset shares
// ($HANDSET_LIVE_DIR, default /run/handset-live).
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

inline std::string liveDir() {
    const char* dir = std::getenv("HANDSET_LIVE_DIR");
    return dir && *dir ? dir : kDefaultLiveDir;
}

inline std::string framebufferPath() {
    return inSandbox() ? "/dev/fb0" : liveDir() + "/fb0";
}

inline std::string keypadPath() {
    return inSandbox() ? "/dev/input/event1" : liveDir() + "/event1";
}

}  // namespace hstools
