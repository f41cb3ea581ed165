/*
 * Runs the simulated access point's authenticator as child processes. The constructor runs a setup
 * script and waits for it; when relayed, it runs a second setup script, starts FreeRADIUS and
 * waits for its ready line; then it starts hostapd. The destructor stops the daemons in the
 * reverse order of their start. Every child goes through spawn, which clears the inherited signal
 * mask, enters the "lan" namespace on request and appends output to a log; waitFor reaps the
 * scripts and end stops the daemons.
 */
#include "authenticator.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace wlansim {
namespace {

constexpr const char* kSetup = "/usr/libexec/handset-sim/hostapd-setup";
constexpr const char* kHostapd = "/usr/sbin/hostapd";
constexpr const char* kRadiusSetup = "/usr/libexec/handset-sim/radius-setup";
constexpr const char* kFreeradius = "/usr/sbin/freeradius";
// Milliseconds radiusReady waits, polling every 50 ms, so at most 1200 polls.
constexpr int kRadiusReadyMs = 60000;

// A child with the default signal mask (the simulator blocks its stop
// signals), its output appended to output, in the namespace "lan" when asked
// and present.  Everything it needs is made before the fork.
pid_t spawn(const std::vector<std::string>& args, bool inLan, const char* output = kHostapdOutput) {
    std::vector<char*> argv;
    // argv points into args' strings; they stay valid because args lives through the call and the
    // child runs on its copy of that memory.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC keeps the parent's descriptors out of other programs; the dup2 copies on 0, 1 and
    // 2 lose the flag, so the exec'd program keeps them.
    const int out = open(output, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // If the namespace file cannot be opened, the child stays in the current namespace instead of
    // failing.
    const int lan = inLan ? open("/run/netns/lan", O_RDONLY | O_CLOEXEC) : -1;
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exit 126 for the namespace and 127 for exec keep the two failures apart in the status
        // waitFor returns.
        if (lan >= 0 && setns(lan, CLONE_NEWNET) != 0) _exit(126);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (out >= 0) dup2(out, 1), dup2(out, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copies are closed even when fork failed, and -1 is then returned.
    if (out >= 0) close(out);
    if (lan >= 0) close(lan);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    // Retries on EINTR; the raw wait status is returned, so only a normal exit with code 0 gives
    // 0, and another waitpid error gives -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// SIGTERM, then SIGKILL after a second without an end.
void end(pid_t pid, const char* name) {
    kill(pid, SIGTERM);
    // 100 polls of 10 ms give the one second of grace.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        const timespec tick{0, 10000000};
        nanosleep(&tick, nullptr);
    }
    syslog(LOG_WARNING, "%s (pid %d) ignored SIGTERM, killing it", name, pid);
    kill(pid, SIGKILL);
    // Reaps after SIGKILL so no zombie remains.
    waitFor(pid);
}

// FreeRADIUS says it listens, or has ended (pid becomes -1), or the wait is
// over.
bool radiusReady(pid_t& pid) {
    for (int waited = 0; waited < kRadiusReadyMs; waited += 50) {
        // Rereads the whole log on each poll, since the line may be anywhere in it.
        std::ifstream in(kRadiusOutput);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("Ready to process requests") != std::string::npos) return true;
        // The child is reaped here; pid becomes -1 so the destructor never signals a reaped pid.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        const timespec tick{0, 50000000};
        nanosleep(&tick, nullptr);
    }
    return false;
}

}  // namespace

Authenticator::Authenticator(const std::string& peer, bool relayed) {
    const pid_t setup = spawn({kSetup, kHostapdDir, peer}, false);
    // A fork failure or a non-zero status returns early with pid_ at -1, so running() reports
    // false.
    const int status = setup > 0 ? waitFor(setup) : -1;
    if (status != 0) {
        syslog(LOG_ERR, "hostapd-setup failed (status %d), see %s", status, kHostapdOutput);
        return;
    }
    if (relayed) {
        const pid_t radiusSetup =
            spawn({kRadiusSetup, kRadiusDir, std::string(kHostapdDir) + "/hostapd.conf"}, false,
                  kRadiusOutput);
        const int made = radiusSetup > 0 ? waitFor(radiusSetup) : -1;
        if (made != 0) {
            syslog(LOG_ERR, "radius-setup failed (status %d), see %s", made, kRadiusOutput);
            return;
        }
        radius_ = spawn({kFreeradius, "-f", "-l", "stdout", "-d", kRadiusDir}, true, kRadiusOutput);
        if (radius_ < 0) {
            syslog(LOG_ERR, "cannot start FreeRADIUS: %m");
            return;
        }
        // A FreeRADIUS that is not ready in time only draws a warning and hostapd still starts; if
        // it ended, radius_ is -1 and the destructor skips it.
        if (!radiusReady(radius_))
            syslog(LOG_WARNING, "FreeRADIUS is not ready, see %s", kRadiusOutput);
        else
            syslog(LOG_INFO, "FreeRADIUS (pid %d) serves LEAP, its output in %s", radius_,
                   kRadiusOutput);
    }
    // spawn returns -1 only when fork fails; a failed exec gives a pid that exits 127, and
    // running() still reports true.
    pid_ = spawn({kHostapd, std::string(kHostapdDir) + "/hostapd.conf"}, true);
    if (pid_ < 0)
        syslog(LOG_ERR, "cannot start hostapd: %m");
    else
        syslog(LOG_INFO, "authenticator hostapd (pid %d) on %s, its output in %s", pid_,
               peer.c_str(), kHostapdOutput);
}

Authenticator::~Authenticator() {
    if (pid_ > 0) end(pid_, "hostapd");
    if (radius_ > 0) end(radius_, "FreeRADIUS");
}

}  // namespace wlansim
