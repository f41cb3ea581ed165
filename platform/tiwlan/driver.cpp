// The host's default back end: the WLAN simulator when it runs, else a
// recorder scripted and logged through files in /run/tiwlan.
#include <sys/stat.h>

#include "tiwlan/recorder.h"
#include "tiwlan/sim_wire.h"

namespace tiwlan {

std::shared_ptr<Driver> defaultDriver() {
    if (auto sim = connectSimulator()) return sim;
    mkdir("/run/tiwlan", 0755);
    return std::make_shared<FileRecorder>("/run/tiwlan");
}

}  // namespace tiwlan
