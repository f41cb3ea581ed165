// The host's default back end until the WLAN simulator exists: a recorder
// scripted and logged through files in /run/tiwlan.
#include <sys/stat.h>

#include "tiwlan/recorder.h"

namespace tiwlan {

std::shared_ptr<Driver> defaultDriver() {
    mkdir("/run/tiwlan", 0755);
    return std::make_shared<FileRecorder>("/run/tiwlan");
}

}  // namespace tiwlan
