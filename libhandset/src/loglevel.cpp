// Log levels: each process logs every priority up to its module's level in
// SyslogSettings and follows changes of those settings.
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include "handset/cfgstore.h"
#include "handset/evhub.h"
#include "handset/initclient.h"
#include "handset/settings.h"

extern "C" {
HANDSET_API int thisSyslogModule = -1;
}

namespace {

constexpr size_t kTraceText = 1024;  // 1023 characters and the zero

void syslogChangeCallback(EvqMsg* event) {
    handleSyslogChangeEvent(event);
}

}  // namespace

extern "C" int Trace(int level, const char* format, ...) {
    char text[kTraceText];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    syslog(level, "%s", text);
    return 0;
}

extern "C" void setTraceLevel(void) {
    int module = thisSyslogModule;
    // Without a module of the table there is no level to take.
    if (module < 0 || module >= SYSLOG_NUM_MODULES) return;
    SyslogSettings settings{};
    // Keep the current mask when the settings cannot be read: a zeroed
    // section would silence everything but emergencies.
    if (getSyslogSettings(&settings) != 1) return;
    int level = settings.moduleLevels[module];
    syslog(LOG_DEBUG, "Setting my trace level to %d\n", level);
    int mask = level + 1 >= 32 ? 0 : static_cast<int>((1u << (level + 1)) - 1);
    setlogmask(mask);
}

extern "C" int syslog_init(int module) {
    thisSyslogModule = module;
    setTraceLevel();
    return subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR, syslogChangeCallback);
}

extern "C" int handleSyslogChangeEvent(EvqMsg* event) {
    if (!event) return 0;
    if (event->id != EVHUB_EVENT_CONFIG_MGR) {
        syslog(LOG_ERR, "Unknown event received");
        return 0;
    }
    // id is the class, data[0] the code.
    if (event->nwords >= 1 && event->data[0] == CONFIG_SYSLOG_EVENT) setTraceLevel();
    return 0;
}
