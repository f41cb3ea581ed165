// Until the applications land: the call log answers APP_INIT by releasing
// its session, so a key that starts it returns to the basic application.
// Queued Execute objects are dropped.
#include <cstring>

#include "browser/browser.h"
#include "containers/containers.h"
#include "ui/modules.h"

namespace {

const char* param(List* request, const char* name) {
    auto* value = static_cast<const char*>(DictGet(request, name));
    return value != nullptr ? value : "";
}

bool isFor(List* request, const char* app) {
    return std::strcmp(param(request, "href"), app) == 0;
}

bool lifecycle(const char* event) {
    for (const char* e : {"APP_INIT", "APP_RESUME", "APP_SUSPEND", "APP_EXIT"})
        if (std::strcmp(event, e) == 0) return true;
    return false;
}

// An application that is not built yet: it gives the screen back at once.
// It takes only its own session events; the rest goes on to the router.
int releasingApp(List* request, const char* name) {
    const char* event = param(request, "event");
    if (!isFor(request, name) || !lifecycle(event)) return 0;
    if (std::strcmp(event, "APP_INIT") == 0) postRequest(findSession(name), "event=APP_RELEASE");
    return 1;
}

}  // namespace

int callLogApp(List* request) {
    return releasingApp(request, "skclog");
}
void runQueuedExecute() {}
