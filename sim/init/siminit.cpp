// The init stand-in: process 1 of a sandbox.  It starts the /dev/log
// collector, runs the command it was given, records every signal that the
// handset's programs send to init, reaps every orphan, and at the end stops
// whatever is left in the sandbox and returns the command's exit status.
//
//   siminit [--echo-log] [--power-off] -- CMD [ARGS...]
//
// It also creates init's command queue (key ftok("/tmp/initmsgq", 0)) and
// records every command it reads there; a network-down command is answered
// with the services-down event, as init does.  With --power-off (a booted
// handset world), a shutdown command powers the world off: CMD is told to
// stop (SIGTERM; sim/boot then stops everything in order), as the power going
// away ends every process, so nothing waits for a power-off that never comes.
//
// Records go to /var/log/init.log, one line each:
//   "signal SIGCONT from pid 12 (qdpd)"
//   "exit pid 12 (qdpd) status 0"   or  "exit pid 12 (qdpd) signal 9"
//   "queue type 254 command 128 length 16 data 7469776c616e3000000000000c000000"
//     (the command's data bytes in hex, as many as its length says)
//   "posted services down"
//   "power off"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kInitLog = "/var/log/init.log";
constexpr const char* kInitQueuePath = "/tmp/initmsgq";
constexpr int kStopGraceMs = 3000;

int gLog = -1;
std::map<pid_t, std::string> gNames;  // what we know of each child, for the records

void record(const std::string& line) {
    std::string l = line + "\n";
    if (gLog >= 0 && write(gLog, l.data(), l.size()) < 0) {
        // Nothing better to do: the record file is on a tmpfs we own.
    }
}

std::string commOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

std::string selfDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

pid_t spawn(const std::vector<std::string>& args, const sigset_t& restore,
            bool ownSession = false) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (ownSession) setsid();
    sigprocmask(SIG_SETMASK, &restore, nullptr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "siminit: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// The handset's init command: a type, then 40 bytes {int32 command,
// int32 length, 32 data bytes}.
struct InitCmd {
    long mtype;
    int32_t command;
    int32_t length;
    unsigned char data[32];
};
constexpr size_t kInitCmdText = 40;
static_assert(sizeof(InitCmd) == sizeof(long) + kInitCmdText);

// Creates the queue the handset's init client looks up (it never creates it).
int createInitQueue() {
    int fd = open(kInitQueuePath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    key_t key = ftok(kInitQueuePath, 0);
    int id = key == -1 ? -1 : msgget(key, IPC_CREAT | 0666);
    if (id < 0) std::fprintf(stderr, "siminit: no init queue: %s\n", std::strerror(errno));
    return id;
}

// As init does once it has stopped the network services: posts the
// services-down event (class 256, code 5, interface 1) to the event hub's
// pipe, when the hub is there.
constexpr const char* kEvhubQueue = "/var/tmp/evhubque";
constexpr int32_t kNetworkDownCommand = 128;
constexpr long kUrgentType = 254;
constexpr int32_t kShutdownCommand = 32;

std::atomic<pid_t> gPowerOffTarget{0};  // CMD, with --power-off

void postServicesDown() {
    struct stat st;
    if (stat(kEvhubQueue, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    int fd = open(kEvhubQueue, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const int32_t event[] = {256, 3, 5, 1, 0};  // class, words, code, interface, init report
    if (write(fd, event, sizeof event) == static_cast<ssize_t>(sizeof event))
        record("posted services down");
    close(fd);
}

// Runs on its own thread (every signal blocked, as the main thread's mask
// is inherited): records each command until the queue goes away.
void readInitQueue(int id) {
    for (;;) {
        InitCmd m{};
        ssize_t n = msgrcv(id, &m, kInitCmdText, 0, MSG_NOERROR);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::string line = "queue type " + std::to_string(m.mtype) + " command " +
                           std::to_string(m.command) + " length " + std::to_string(m.length);
        int shown = std::clamp<int32_t>(m.length, 0, static_cast<int32_t>(sizeof m.data));
        if (shown > 0) {
            line += " data ";
            char hex[3];
            for (int i = 0; i < shown; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", m.data[i]);
                line += hex;
            }
        }
        record(line);
        if (m.command == kNetworkDownCommand) postServicesDown();
        if (m.mtype == kUrgentType && m.command == kShutdownCommand) {
            if (pid_t target = gPowerOffTarget.load(); target > 0) {
                record("power off");
                kill(target, SIGTERM);
            }
        }
    }
}

long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

int main(int argc, char** argv) {
    bool echoLog = false;
    bool powerOff = false;
    int first = 1;
    for (; first < argc; ++first) {
        std::string a = argv[first];
        if (a == "--") {
            ++first;
            break;
        }
        if (a == "--echo-log") {
            echoLog = true;
        } else if (a == "--power-off") {
            powerOff = true;
        } else {
            std::fprintf(stderr, "usage: siminit [--echo-log] [--power-off] -- CMD [ARGS...]\n");
            return 2;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: siminit [--echo-log] [--power-off] -- CMD [ARGS...]\n");
        return 2;
    }
    // It signals "every process but itself" at the end: only ever do that as
    // process 1 of a private PID namespace.
    if (getpid() != 1) {
        std::fprintf(stderr, "siminit: must run as process 1 of a sandbox\n");
        return 2;
    }

    gLog = open(kInitLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int sfd = signalfd(-1, &all, SFD_CLOEXEC);
    if (sfd < 0) {
        std::perror("siminit: signalfd");
        return 1;
    }

    int queue = createInitQueue();
    if (queue >= 0) std::thread(readInitQueue, queue).detach();

    std::vector<std::string> logd = {selfDir() + "/logd"};
    if (echoLog) logd.push_back("--echo");
    // In a session of its own: a terminal's Ctrl-C goes to the command, which
    // stops the rest in order, and the log keeps their last lines; logd goes
    // with everything else at the end.  A process group alone is not enough:
    // as a background group of the terminal's session, its first echo under
    // "stty tostop" would stop it (SIGTTOU), and every syslog() behind it.
    // Without a controlling terminal its echo is a plain write.
    pid_t logdPid = spawn(logd, old, true);
    gNames[logdPid] = "logd";
    for (long until = nowMs() + 2000; nowMs() < until;) {
        struct stat st;
        if (stat("/dev/log", &st) == 0) break;
        usleep(2000);
    }

    std::vector<std::string> cmd(argv + first, argv + argc);
    pid_t main = spawn(cmd, old);
    gNames[main] = cmd[0];
    if (powerOff) gPowerOffTarget = main;

    int status = 0;
    bool mainDone = false;
    bool stopping = false;
    long stopDeadline = 0;
    bool killed = false;

    for (;;) {
        int timeout = -1;
        if (stopping) timeout = static_cast<int>(std::max(0L, stopDeadline - nowMs()));
        pollfd p{sfd, POLLIN, 0};
        int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0) {
            signalfd_siginfo si;
            if (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                int sig = static_cast<int>(si.ssi_signo);
                if (sig == SIGCHLD) {
                    // Reaped below.
                } else if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
                    // Told to stop (a terminal's Ctrl-C, the sandbox's owner): stop the
                    // command; the rest follows when it is done.
                    if (!mainDone) kill(main, SIGTERM);
                    record(std::string("signal SIG") + sigabbrev_np(sig) + " from pid " +
                           std::to_string(si.ssi_pid));
                } else {
                    record(std::string("signal SIG") + sigabbrev_np(sig) + " from pid " +
                           std::to_string(si.ssi_pid) + " (" + commOf(si.ssi_pid) + ")");
                }
            }
        }

        for (;;) {
            int st;
            pid_t pid = waitpid(-1, &st, WNOHANG);
            if (pid <= 0) break;
            auto it = gNames.find(pid);
            std::string name = it != gNames.end() ? it->second : "?";
            if (WIFEXITED(st))
                record("exit pid " + std::to_string(pid) + " (" + name + ") status " +
                       std::to_string(WEXITSTATUS(st)));
            else if (WIFSIGNALED(st))
                record("exit pid " + std::to_string(pid) + " (" + name + ") signal " +
                       std::to_string(WTERMSIG(st)));
            if (pid == main) {
                mainDone = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (pid == logdPid) logdPid = -1;
        }

        if (mainDone && !stopping) {
            // The command is done: everything else in the sandbox goes too.
            stopping = true;
            stopDeadline = nowMs() + kStopGraceMs;
            kill(-1, SIGTERM);
        }
        if (stopping) {
            if (kill(-1, 0) < 0 && errno == ESRCH) break;  // nobody left
            if (nowMs() >= stopDeadline) {
                if (killed) break;
                kill(-1, SIGKILL);
                killed = true;
                stopDeadline = nowMs() + 1000;
            }
        }
    }
    return status;
}
