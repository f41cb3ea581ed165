// The daemon's real surroundings: the configuration store, the network file,
// the resolver, the gui's status lines and prompts, and init.
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "cfgfetch.h"
#include "handset/cfgstore.h"
#include "handset/guimsg.h"
#include "handset/initsignal.h"

namespace cfgfetch {

// Success here is a return of 1; on false, Daemon::applyLogLevel uses LOG_DEBUG instead of the
// stored level.
bool Env::syslogSettings(SyslogSettings& out) {
    return getSyslogSettings(&out) == 1;
}

void Env::applyLogLevel(int level) {
    // LOG_UPTO keeps the given priority and every more urgent one, so LOG_INFO drops only debug
    // messages.
    setlogmask(LOG_UPTO(level));
}

bool Env::readNetworkFile(NetworkConfig& out) {
    // Unlike the settings and status getters, this store call reports success as 0.
    return getNetworkSettings(&out) == 0;
}

bool Env::status(StatusInfo& out) {
    return getStatusInfo(&out) == 1;
}

void Env::armAlarm(unsigned seconds) {
    alarm(seconds);
}

int Env::resolve(const char* name, uint32_t& address) {
    // Cleared first, so every return without a usable address leaves 0.
    address = 0;
    const hostent* h = gethostbyname(name);
    if (!h) {
        syslog(LOG_INFO, "resolve --- error, h_errno = %d \n", h_errno);
        // Negated, so a host-not-found (h_errno 1) comes back as -1.
        return -h_errno;
    }
    // A non-IPv4 answer is no error: it succeeds with address 0.
    if (h->h_addrtype != AF_INET || h->h_length != 4) return 0;
    for (char** a = h->h_addr_list; *a; ++a) {
        uint32_t candidate;
        std::memcpy(&candidate, *a, sizeof candidate);
        // Zero and all-ones entries are skipped; the first other one wins.
        if (candidate != 0 && candidate != 0xFFFFFFFFu) {
            address = candidate;
            break;
        }
    }
    return 0;
}

void Env::sleepSeconds(unsigned seconds) {
    // sleep() returns early on a signal; the pause is meant whole.
    for (unsigned left = seconds; left > 0;) left = sleep(left);
}

void Env::addStatusMessage(int phrase, const char* text) {
    GUI_AddStatusMessage(phrase, text);
}

void Env::notAuthorizedPrompt(const char* dotted) {
    SendStatusPromptIdToGui2(5, 0x90001, 0, 3, 0, kPhraseNotAuthorized, dotted);
}

void Env::signalInit() {
    // start() calls this last, once the socket is bound.
    signalInitProcess(SIGCONT);
}

const char* Env::toolPath() {
    return kToolPath;
}

}  // namespace cfgfetch
