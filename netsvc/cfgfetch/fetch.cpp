// The download of one TC_REQUEST: the file name from the trust-list verdict,
// the TFTP tool run against the servers in turn with the time-out, disk-full
// and error rules, and the file check by certd.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "certd/sec_req_fauth.h"
#include "cfgfetch.h"

namespace cfgfetch {

namespace {

constexpr unsigned kDiskFullPause = 4;

// Appends the secure suffix within the source field; false when it does not fit.
bool appendSuffix(char (&source)[255], const char* suffix) {
    const size_t have = strnlen(source, sizeof source);
    const size_t add = std::strlen(suffix);
    if (have + add >= sizeof source) return false;
    std::memcpy(source + have, suffix, add + 1);
    return true;
}

}  // namespace

int Daemon::timedOutMark(int i) {
    std::lock_guard lock(mutex_);
    return serverTimedOut_[i];
}

void Daemon::setTimedOutMark(int i, int value) {
    std::lock_guard lock(mutex_);
    serverTimedOut_[i] = value;
}

int Daemon::runTool(int k, const char* source, const Staging& stage, const char* argument) {
    const std::string address = dotted(servers_[k]);
    syslog(LOG_DEBUG, "start tftp request, server %d - %s \n", k + 1, address.c_str());
    const char* path = env_.toolPath();
    // The tool works in the staging folder it is handed by descriptor: no
    // path it resolves runs through a directory or link another user may change.
    const std::string destination = "./" + stage.name();
    const char* argv[] = {path,     "-s",   address.c_str(), source, destination.c_str(),
                          argument, nullptr};
    std::unique_lock lock(mutex_);
    downloadState_ = kToolRunning;
    // Forked with the lock held: the signal thread reaps only once the pid is stored.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A daemon killed outright takes its tool along: no download goes on
        // that nobody will place or remove.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(kExecFailed);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fchdir(stage.folder()) != 0) _exit(kExecFailed);
        execv(path, const_cast<char* const*>(argv));
        _exit(kExecFailed);
    }
    if (pid < 0) {
        const int e = errno;
        downloadState_ = kNoServer;
        lock.unlock();
        errno = e;
        syslog(LOG_WARNING, "tftp fork failed : %m \n");
        return -1;
    }
    toolPid_ = pid;
    toolEnded_.wait(lock, [&] { return downloadState_ != kToolRunning; });
    const int state = downloadState_;
    lock.unlock();
    syslog(LOG_DEBUG, "status = %d \n", state);
    return state;
}

int Daemon::fetchFile(Request& req, Staging& stage) {
    CfgfetchReq& rec = req.rec;
    const std::string argument = std::to_string(rec.toolArgument);
    {
        std::lock_guard lock(mutex_);
        downloadState_ = kNoServer;
    }
    requestTimedOut_[0] = requestTimedOut_[1] = 0;

    buildServerList();
    const int verdict = lookupServersInCtl();
    if (verdict == SRVR_NOT_FOUND) {
        syslog(LOG_NOTICE, "TFTP servers not found in CTL list - file not requested \n");
        return kNotInCtl;
    }
    bool checked = false;  // by certd, once fetched
    if (rec.security != 0) {
        syslog(LOG_NOTICE, "Secure file requested \n");
        if (verdict == SRVR_SECURE) {
            const char* suffix = rec.security == 1   ? ".sgn"
                                 : rec.security == 2 ? ".enc.sgn"
                                                     : nullptr;
            if (!suffix) {
                syslog(LOG_NOTICE,
                       "illegal value passed for secure - %ld, request a non-secure file  \n",
                       static_cast<long>(rec.security));
            } else {
                // A name that cannot take its suffix would be fetched and
                // checked under another name: refused like a bad check argument.
                if (!appendSuffix(rec.sourceFile, suffix)) {
                    secErr_setLast(SEC_ERR_INTERNAL, SEC_INT_BAD_ARG, "bad expected filename");
                    return kCheckFailed + int{SEC_ST_FAILED};
                }
                syslog(LOG_NOTICE,
                       rec.security == 1 ? "authenticated file approved - add .sgn -- %s  \n"
                                         : "encrypted file approved - add .enc.sgn -- %s  \n",
                       rec.sourceFile);
                checked = true;
            }
        } else {
            syslog(LOG_NOTICE, "Non secure file approved  -- %s  \n", rec.sourceFile);
        }
    } else {
        syslog(LOG_NOTICE, "Non secure file requested  \n");
    }
    // A destination refused (logged) cannot take the file: the local file
    // failure, as when the tool cannot open it, not a check that failed.
    {
        // Known to SIGTERM from here on, also a folder made by a failed prepare.
        std::lock_guard lock(mutex_);
        staging_ = &stage;
        if (!stage.prepare(rec.destinationPath, rec.sourceFile, checked)) return kLocalFailure;
    }

    int state = kNoServer;
    for (int k = 0; k < MAX_TFTP_SERVERS && servers_[k] != 0;) {
        int n = k + 1;
        const int mark = timedOutMark(k);
        if (serverLookup_[k] == 0 || serverLookup_[k] == SRVR_NOT_FOUND || mark) {
            const std::string address = dotted(servers_[k]);
            if (mark)
                syslog(LOG_DEBUG, "earlier request to server %s timedout. Try the next one",
                       address.c_str());
            if (serverLookup_[k] == SRVR_NOT_FOUND)
                syslog(LOG_DEBUG, "server %s not in CTL. skip it", address.c_str());
            k = n;
            continue;
        }
        state = runTool(k, rec.sourceFile, stage, argument.c_str());
        if (state < 0) return kForkFailed;
        bool diskFull = false;
        switch (state) {
            case kFetched:
                return verdict == SRVR_NONSECURE && rec.security != 0 ? kNotSecure : kFetched;
            case kNotFound:
                setTimedOutMark(0, 0);
                setTimedOutMark(1, 0);
                return kNotFound;
            case kDiskFull:
                if (rec.replyWanted) {
                    rec.result = kDiskFull;
                    if (sendto(sock_, &rec, static_cast<size_t>(req.length), 0,
                               reinterpret_cast<const sockaddr*>(&req.from), req.fromLen) < 0)
                        syslog(LOG_WARNING, "DISFULL - sendto() failed : %m \n");
                }
                diskFull = true;
                break;
            case kLocalFailure:
            case kTimedOut:
                syslog(LOG_NOTICE, "request timed out \n");
                requestTimedOut_[k] = 1;
                setTimedOutMark(k, SRVR_NOT_FOUND);
                break;
            default:
                return state;
        }
        bool stepE = false;
        if (k == 1 && (requestTimedOut_[0] || requestTimedOut_[1])) {
            stepE = true;
            syslog(LOG_DEBUG, "tftperr timeout...  \n");
            for (int i = 0; i < MAX_TFTP_SERVERS; ++i) {
                if (requestTimedOut_[i]) continue;
                syslog(LOG_DEBUG, "clear list avail %d...  \n", i);
                setTimedOutMark(i, 0);
                n = 0;
            }
            syslog(LOG_DEBUG, "sleep 4 secs...  \n");
        }
        if (diskFull) {
            syslog(LOG_DEBUG, "disk full...  \n");
            requestTimedOut_[0] = requestTimedOut_[1] = 0;
            setTimedOutMark(0, 0);
            setTimedOutMark(1, 0);
            if (n == MAX_TFTP_SERVERS) {
                syslog(LOG_DEBUG, "disk full... k == MAX_TFTP_SERVERS \n");
                if (!stepE) {
                    syslog(LOG_DEBUG, "reset k ---> %d, sleep 4 secs ...  \n", 0);
                    env_.sleepSeconds(kDiskFullPause);
                }
                n = 0;
            } else if (servers_[n] == 0) {
                syslog(LOG_DEBUG, "disk full... only 1 server \n");
                env_.sleepSeconds(kDiskFullPause);
                if (n == 1) n = 0;
            }
        }
        k = n;
    }
    if (state == kLocalFailure || state == kTimedOut) {
        setTimedOutMark(0, 0);
        setTimedOutMark(1, 0);
        if (state == kTimedOut) env_.addStatusMessage(kPhraseTimeout, nullptr);
    }
    return state;
}

int Daemon::authorizeFile(const char* path, const char* source, int security) {
    return secReq_Auth_N_Decr(path, source, security == 2 ? 1 : 0);
}

void Daemon::reapChildren() {
    syslog(LOG_DEBUG, "SIGCHILD received... \n");
    std::lock_guard lock(mutex_);
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (pid != toolPid_) continue;
        downloadState_ = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalled;
        toolPid_ = 0;
        toolEnded_.notify_all();
    }
}

void Daemon::endStaging(Staging& stage) {
    std::lock_guard lock(mutex_);
    staging_ = nullptr;
    stage.discard();
}

void Daemon::catchipcfg() {
    syslog(LOG_DEBUG, "SIGIPCFG received... \n");
    std::lock_guard lock(mutex_);
    serverTimedOut_[0] = serverTimedOut_[1] = 0;
}

}  // namespace cfgfetch
