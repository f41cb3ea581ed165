// The handset a gui run test starts, as ./run-handset does.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "devsim_process.h"
#include "run_tools.h"
#include "testkit.h"

namespace runtools {

// The handset's processes as ./run-handset starts them, each once the one
// before is ready, with `saved` as the configuration store's saved settings;
// idle() once the idle screen shows.
struct Handset {
    explicit Handset(const char* saved) : saved(saved) {}

    const char* saved;
    int idleBefore = testkit::countLogContaining("sigproc: event 85");  // of a handset before
    testkit::DevsimProcess devsim;
    testkit::Child evhub{after(devsim.ready(), nullptr, "evhub"), {"evhub"}};
    testkit::Child cfgstore{after(true, "/var/tmp/evhubsoc", "cfgstore"),
                            {"cfgstore", "-s", saved}};
    testkit::Child audiod{after(true, "/var/cfgstore.sd", "audiod"), {"audiod"}};
    testkit::Child sigproc{after(true, "/var/tmp/audevque", "sigproc"), {"sigproc"}};
    testkit::Child gui{after(true, "/var/tmp/skcpque", nullptr), {"gui"}};

    bool idle() const {
        if (testkit::waitUntil(
                [this] { return testkit::countLogContaining("sigproc: event 85") > idleBefore; }))
            return true;
        const auto lines = testkit::logLines();
        fprintf(stderr, "waited for sigproc's event 85 (the idle screen); the last log line: %s\n",
                lines.empty() ? "(none)" : lines.back().c_str());
        return false;
    }
    // The program's path once the file the one before makes is there.
    static std::string after(bool, const char* made, const char* tool) {
        if (made != nullptr && !testkit::waitUntil([made] { return access(made, F_OK) == 0; }))
            fprintf(stderr, "waited for %s before starting %s; it never came\n", made,
                    tool != nullptr ? tool : "gui");
        return tool != nullptr ? std::string(kSimTools) + tool : "/usr/sbin/gui";
    }
};

}  // namespace runtools
