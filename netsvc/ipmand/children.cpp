// The children ipmand keeps: starting them, the signal thread that reaps
// every one of them, and stopping, relaunching and signalling them.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "handset/cxx/unique_fd.h"
#include "ipmand.h"
#include "ipmand_conf.h"

namespace ipmand {

namespace {

sigset_t daemonSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGHUP, SIGCONT, SIGTERM}) sigaddset(&set, s);
    return set;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (const auto& t : texts) p.push_back(const_cast<char*>(t.c_str()));
    p.push_back(nullptr);
    return p;
}

}  // namespace

pid_t Daemon::spawnChild(const Spawn& spawn, bool awaited, int* execErrno, Slot slot) {
    // Everything the child needs is built first: between fork and exec it
    // only makes async-signal-safe calls.
    std::vector<char*> argv = pointers(spawn.argv);
    std::vector<char*> envp = pointers(spawn.envp);
    sigset_t none;
    sigemptyset(&none);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;

    pid_t pid;
    {
        // Held across fork so that the reaper knows the pid before it can
        // see the child end.
        std::lock_guard children(childMutex_);
        pid = fork();
        if (pid == 0) {
            close(report[0]);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (spawn.ownEnvironment)
                execve(spawn.path, argv.data(), envp.data());
            else
                execv(spawn.path, argv.data());
            const int err = errno;
            [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
            _exit(spawn.execFailStatus);
        }
        if (pid > 0) spawned_.insert(pid);
        if (pid > 0 && awaited) awaited_.insert(pid);
        if (pid > 0 && slot != kSlots) {
            std::lock_guard lock(mutex_);
            pids_[slot] = pid;
        }
    }
    close(report[1]);
    int err = 0;
    if (pid > 0) {
        ssize_t n;
        do n = read(report[0], &err, sizeof err);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof err)) err = 0;  // the exec succeeded
    } else {
        err = errno;
    }
    close(report[0]);
    if (execErrno) *execErrno = err;
    return pid;
}

int Daemon::waitChild(pid_t pid) {
    std::unique_lock lock(childMutex_);
    for (;;) {
        auto it = ended_.find(pid);
        if (it != ended_.end()) {
            const int status = it->second;
            ended_.erase(it);
            awaited_.erase(pid);
            return status;
        }
        // The reaper takes a child and files its status under this lock: a
        // child that is gone without a status was reaped by another wait of
        // the process, and no status will come.
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            awaited_.erase(pid);
            spawned_.erase(pid);
            errno = ECHILD;
            return -1;
        }
        childCv_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

int Daemon::runAndWait(const Spawn& spawn) {
    const pid_t pid = spawnChild(spawn, true, nullptr);
    if (pid < 0) return -1;
    return waitChild(pid);
}

void Daemon::reapChildren() {
    // Only the children started here: libhandset waits for its own (the
    // duplicate-address probe), and must not find them taken.
    std::vector<pid_t> ours;
    {
        std::lock_guard children(childMutex_);
        ours.assign(spawned_.begin(), spawned_.end());
    }
    for (const pid_t pid : ours) {
        int status = 0;
        {
            // Taken and filed under one hold of the lock (waitChild relies
            // on it); WNOHANG never waits.  At clean-up every end is kept:
            // the clean-up waits for the children it stops.
            std::lock_guard children(childMutex_);
            if (waitpid(pid, &status, WNOHANG) != pid) continue;
            spawned_.erase(pid);
            if (awaited_.count(pid) || exitRequested) {
                ended_[pid] = status;
                childCv_.notify_all();
                continue;
            }
        }
        cathchild(pid, status);
    }
}

void Daemon::cathchild(pid_t pid, int status) {
    if (exitRequested) return;
    bool webdEnded = false;
    {
        std::lock_guard lock(mutex_);
        for (Slot s : {kWlanDhcp, kUsbDhcp, kWebd})
            if (stopping_[s] && pids_[s] == pid) {
                // terminateProcess sees the flag go and clears the slot.
                stopping_[s] = false;
                if (s != kWebd) pids_[s] = 0;
                return;
            }
        if (pid == pids_[kWebd]) {
            syslog(LOG_CRIT, "webd[%d] exited unexpectedly:status=%d", pid,
                   WIFEXITED(status) ? WEXITSTATUS(status) : 0);
            // Cleared at once: the pid is gone (and may soon be another
            // process's), so nothing may signal it or count it as a server.
            pids_[kWebd] = 0;
            webdRelaunchWanted = true;
            webdEnded = true;
        }
        syslog(LOG_DEBUG, "..catchchild(%d)", pid);
        for (Slot s : {kUsbDhcp, kWlanDhcp, kEthDhcp})
            if (pid == pids_[s]) {
                stopping_[s] = false;
                pids_[s] = 0;
            }
    }
    // The relaunch loop may be in its day-long nap: the server is to be back
    // after the loop's short pause, not at its next wake-up.
    if (webdEnded) env_.wake();
}

void Daemon::catchhup() {
    syslog(LOG_DEBUG, "catchhup():SIGHUP received... \n");
    std::lock_guard lock(confMutex_);
    readIpmandConf();
}

void Daemon::catchipcfg() {
    syslog(LOG_DEBUG, "SIGIPCFG received \n");
}

void Daemon::requestExit() {
    exitRequested = true;
    env_.wake();
}

void Daemon::startSignalThread() {
    if (signalThread_.joinable()) return;
    const sigset_t set = daemonSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalThread_ = std::thread([this] { signalLoop(); });
}

void Daemon::signalLoop() {
    const sigset_t set = daemonSignals();
    for (;;) {
        siginfo_t info;
        const int sig = sigwaitinfo(&set, &info);
        if (stopSignals_) return;
        switch (sig) {
            case SIGCHLD:
                syslog(LOG_DEBUG, "cathchild()");
                reapChildren();
                break;
            case SIGTERM:
                requestExit();
                break;
            case SIGHUP:
                catchhup();
                env_.wake();
                break;
            case SIGCONT:
                syslog(LOG_DEBUG, "SIGCONT received \n");
                env_.wake();
                break;
            default:
                break;
        }
    }
}

void Daemon::stopThreads() {
    if (commandThread_.joinable()) {
        exitRequested = true;
        // A record of no command wakes a thread that waits on the queue.
        if (const int q = commandQueue_; q >= 0) {
            IpmandCmdMsg wake{};
            wake.mtype = getpid();
            msgsnd(q, &wake, IPMAND_CMD_TEXT_LEN, IPC_NOWAIT);
        }
        commandThread_.join();
    }
    if (signalThread_.joinable()) {
        stopSignals_ = true;
        pthread_kill(signalThread_.native_handle(), SIGCONT);
        signalThread_.join();
    }
}

pid_t Daemon::pid(Slot s) {
    std::lock_guard lock(mutex_);
    return pids_[s];
}

void Daemon::setPid(Slot s, pid_t p) {
    std::lock_guard lock(mutex_);
    pids_[s] = p;
}

bool Daemon::stopping(Slot s) {
    std::lock_guard lock(mutex_);
    return stopping_[s];
}

void Daemon::terminateProcess(Slot s) {
    pid_t target;
    {
        std::lock_guard lock(mutex_);
        stopping_[s] = true;
        target = pids_[s];
    }
    for (pid_t p = target; p > 1; p = pid(s)) {
        syslog(LOG_DEBUG, "kill(%d)", p);
        if (kill(p, SIGTERM) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "terminateProcess():kill(): %m:enum=%d", err);
            if (err == ESRCH) break;
        }
        env_.sleepSeconds(2);
        if (!stopping(s)) break;
    }
    syslog(LOG_DEBUG, " terminated process=%d successfully", target);
    std::lock_guard lock(mutex_);
    stopping_[s] = false;
    pids_[s] = 0;
}

void Daemon::launchWebd() {
    std::lock_guard start(webdStartMutex_);
    // A server started here (web access or USB) stands in for a relaunch
    // still pending, which would otherwise start a second one.
    webdRelaunchWanted = false;
    startWebd();
}

void Daemon::startWebd() {
    if (stopping(kWebd)) env_.sleepSeconds(2);
    // One server at a time: the relaunch loop and the event handler both start it.
    if (pid(kWebd) != 0) return;
    syslog(LOG_DEBUG, "launchWebd():... execl( .. ");
    int err = 0;
    const pid_t p = spawnChild({kWebdPath, {kWebdPath}, {}, false, 2}, false, &err, kWebd);
    if (p <= 0) return;
    syslog(LOG_INFO, "webd_pid=%d\n", p);
    if (err != 0) {
        errno = err;
        syslog(LOG_WARNING, "launchWebd():error %m \n");
    }
}

void Daemon::sighupModule(int module) {
    const std::string path = pidFilePath(module);
    const size_t slash = path.rfind('/');
    // The pid is believed only from root's own file in a folder only root
    // may change (/var/run is a link to it): /var/tmp is anybody's, and a pid
    // planted there would have root signal any process.  The file is not
    // opened through a link, nor so that a pipe blocks.
    handset::cxx::UniqueFd dir(
        open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    handset::cxx::UniqueFd file(dir.get() < 0
                                    ? -1
                                    : openat(dir.get(), path.c_str() + slash + 1,
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        syslog(LOG_WARNING, "pid file %s doesn't exist\n", path.c_str());
        return;
    }
    struct stat d {};
    struct stat f {};
    if (fstat(dir.get(), &d) != 0 || fstat(file.get(), &f) != 0 || d.st_uid != 0 ||
        (d.st_mode & 022) != 0 || !S_ISREG(f.st_mode) || f.st_uid != 0 || (f.st_mode & 022) != 0) {
        syslog(LOG_WARNING, "pid file %s ignored: not root's own\n", path.c_str());
        return;
    }
    char text[16] = {};
    const ssize_t n = read(file.get(), text, sizeof text - 1);
    int p = 0;
    if (n <= 0 || std::sscanf(text, "%d", &p) != 1) p = 0;
    // A pid file never sends process 1 or a process group a signal.
    if (p <= 1) return;
    syslog(LOG_DEBUG, "sending SIGHUP to pid=%d", p);
    kill(p, SIGHUP);
}

}  // namespace ipmand
