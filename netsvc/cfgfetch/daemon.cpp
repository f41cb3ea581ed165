// cfgfetch start-up, the request socket, the signal thread and the routines
// that no path calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "certd/sec_req_fauth.h"
#include "cfgfetch.h"
#include "handset/cxx/peer.h"
#include "handset/cxx/replace_file.h"
#include "handset/evhub.h"
#include "qipc/cfgreader.h"

namespace cfgfetch {

Daemon* gDaemon = nullptr;

namespace {

constexpr int kSignals[] = {SIGCHLD, SIGTERM, SIGHUP, SIGUSR2, SIGIPCFG};
constexpr size_t kTraceFields = 17;

sigset_t daemonSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// ipmand believes the pid only from root's file that nobody else may
// change: its mode is set whatever the umask, and it is made afresh, never
// written through what is at its name.
void writePidFile() {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s.pid", "/var/run", "cfgfetch");
    const std::string pid = std::to_string(getpid());
    if (handset::cxx::replaceFile(path, ".new", pid.data(), pid.size(), 0644) != 0)
        std::fprintf(stderr, "Failed to open the cfgfetch pid file\n: %s\n", std::strerror(errno));
}

// The request texts end within their fields, whatever the sender put there.
void terminateTexts(CfgfetchReq& rec) {
    rec.serverText[sizeof rec.serverText - 1] = '\0';
    rec.sourceFile[sizeof rec.sourceFile - 1] = '\0';
    rec.destinationPath[sizeof rec.destinationPath - 1] = '\0';
}

}  // namespace

Daemon::~Daemon() {
    if (signalThread_.joinable()) signalThread_.detach();
    if (sock_ >= 0) close(sock_);
}

void Daemon::applyLogLevel() {
    SyslogSettings s{};
    const int level = env_.syslogSettings(s) ? s.moduleLevels[kSyslogModule] : LOG_DEBUG;
    env_.applyLogLevel(level);
    syslog(LOG_DEBUG, "Setting my trace level to %d\n", level);
}

bool Daemon::startSignals() {
    const sigset_t set = daemonSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    sigFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (sigFd_ < 0) return false;
    signalThread_ = std::thread([this] { signalLoop(); });
    return true;
}

void Daemon::signalLoop() {
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t n = read(sigFd_, &info, sizeof info);
        if (n != sizeof info) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        switch (static_cast<int>(info.ssi_signo)) {
            case SIGCHLD:
                reapChildren();
                break;
            case SIGTERM:
                catchterm();
            case SIGHUP:
                catchhup();
                break;
            case SIGIPCFG:
                catchipcfg();
                break;
            default:  // SIGUSR2: only interrupts a wait
                break;
        }
    }
}

void Daemon::catchhup() {
    applyLogLevel();
}

void Daemon::catchterm() {
    // Held to the end: no tool starts and no folder is made after this.
    std::lock_guard lock(mutex_);
    syslog(LOG_DEBUG, "SIGTERM received...cfgfetch is exiting %d \n", downloadState_);
    // Left running, the tool would go on writing into a staging folder that
    // nothing removes any more (its name is random).
    if (toolPid_ > 0) {
        kill(toolPid_, SIGKILL);
        waitpid(toolPid_, nullptr, 0);
    }
    if (staging_) staging_->discard();
    _exit(0);
}

int Daemon::openSocket() {
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) return 2;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocketPath);
    unlink(kSocketPath);
    if (bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    // A request makes root write any path: only root may send one.
    if (chmod(kSocketPath, 0600) != 0 || !handset::cxx::passCredentials(sock_)) return errno;
    return 0;
}

void Daemon::start() {
    openlog("cfgfetch", LOG_CONS, 0);
    applyLogLevel();
    writePidFile();
    if (!startSignals()) std::exit(12);
    syslog(LOG_NOTICE, "pid = %d \n", static_cast<int>(getpid()));
    env_.readNetworkFile(network_);
    if (const int rc = openSocket(); rc != 0) std::exit(rc);
    // The request record lives in the daemon; nothing is left to allocate.
    secLog_setProgName("cfgfetch");
    secReq_initClient();
    syslog(LOG_INFO, "successfully came up. Informing init to continue");
    env_.signalInit();
}

void Daemon::reply(const Request& req, const char* what) {
    if (sendto(sock_, &req.rec, static_cast<size_t>(req.length), 0,
               reinterpret_cast<const sockaddr*>(&req.from), req.fromLen) < 0)
        syslog(LOG_WARNING, "%s - sendto() failed : %m \n", what);
}

void Daemon::serveOne() {
    Request req;
    iovec iov{&req.rec, sizeof req.rec};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &req.from;
    msg.msg_namelen = sizeof req.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    req.length = recvmsg(sock_, &msg, 0);
    req.fromLen = msg.msg_namelen;
    if (req.length < 0) return;
    if (const long uid = handset::cxx::senderUid(msg); uid != 0) {
        syslog(LOG_WARNING, "request from uid %ld refused \n", uid);
        return;
    }
    // Fields beyond a short datagram read as zero.
    handle(req);
}

void Daemon::handle(Request& req) {
    CfgfetchReq& rec = req.rec;
    terminateTexts(rec);
    // A path of the whole field's length comes without a terminator.
    const size_t pathLen = req.fromLen > offsetof(sockaddr_un, sun_path)
                               ? req.fromLen - offsetof(sockaddr_un, sun_path)
                               : 0;
    const std::string senderPath(
        req.from.sun_path, strnlen(req.from.sun_path, std::min(pathLen, sizeof req.from.sun_path)));
    const char* sender = senderPath.c_str();
    switch (rec.type) {
        case TC_REQUEST: {
            syslog(LOG_NOTICE, "tftp request rcv'd from %s, srcFile = %s, dstFile = %s \n", sender,
                   rec.sourceFile, rec.destinationPath);
            wantLoadServer = rec.loadServerOrIndex != 0;
            Staging stage;
            int result = fetchFile(req, stage);
            const bool fetched = (result == kFetched || result == kNotSecure) && stage.active();
            // Placed with wider rights than the file it replaces, a file
            // kept private (it may hold pass phrases) would become readable.
            if (fetched && !stage.takeOwnerAndMode()) {
                result = kLocalFailure;
            } else if (fetched) {
                // The file stored, not the directory it went to, is checked;
                // it is placed also when rejected (the requester removes it),
                // but not when the check left it open to certd's group.
                bool placeable = true;
                if (result == kFetched && stage.checked()) {
                    const int answer =
                        authorizeFile(stage.file().c_str(), rec.sourceFile, rec.security);
                    syslog(LOG_NOTICE, "authorize file = %d, isEncr = %d \n", answer,
                           rec.security == 2 ? 1 : 0);
                    if (answer == SEC_ST_FAILED && secReq_fileAccessNotRestored()) {
                        syslog(LOG_WARNING, "%s not placed: its mode and group not restored \n",
                               stage.file().c_str());
                        placeable = false;
                        result = kLocalFailure;
                    } else if (answer != SEC_ST_VFY_SUCCESS && answer != SEC_ST_VFY_DECR_SUCCESS) {
                        result = kCheckFailed + answer;
                    }
                }
                if (placeable && !stage.place()) result = kLocalFailure;
            }
            endStaging(stage);
            rec.result = result;
            if (rec.replyWanted) reply(req, "TC_REQUEST");
            break;
        }
        case TC_SERVER: {
            syslog(LOG_INFO, "request server %ld from %s \n",
                   static_cast<long>(rec.loadServerOrIndex), sender);
            const int rc = buildServerList();
            if (rc == -1) {
                rec.result = 22;
                syslog(LOG_DEBUG, "couldn't resolve the server's DNS name \n");
            } else if (rc < 0) {
                rec.result = 23;
                syslog(LOG_DEBUG, "couldn't find a DNS server \n");
            } else {
                rec.result = 0;
            }
            // An index outside the list answers like an empty entry.
            const int i = rec.loadServerOrIndex;
            const uint32_t address = i >= 0 && i < MAX_TFTP_SERVERS ? servers_[i] : 0;
            std::snprintf(rec.serverText, sizeof rec.serverText, "%s", dotted(address).c_str());
            if (rec.replyWanted) reply(req, "TC_SERVER");
            syslog(LOG_NOTICE, "request server %ld ---> %s \n",
                   static_cast<long>(rec.loadServerOrIndex), rec.serverText);
            break;
        }
        default:
            break;
    }
}

void Daemon::run() {
    for (;;) serveOne();
}

void Daemon::readTraceConf() {
    const int fd = open(kTraceConf, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_INFO, "%s does not exist \n", kTraceConf);
        return;
    }
    for (char* line; (line = readConfigLine(fd));) {
        char* fields[kTraceFields + 1];
        const int count = splitConfigLine(fields, line);
        if (count >= 1 && std::strcmp(fields[0], "cfgfetch") == 0)
            syslog(LOG_INFO, "trace mask = %d \n", count >= 2 ? std::atoi(fields[1]) : 0);
    }
    close(fd);
}

void cfgfetchSecDebug(int value) {
    secLog_setDebug(value == 1 ? 1 : 0);
}
void cfgfetchSecVerbose(int value) {
    secLog_setVerbose(value == 1 ? 1 : 0);
}
void cfgfetchSecSyslog(int value) {
    secLog_setSyslog(value == 1 ? 1 : 0);
}

void cfgfetchEventHandler(EvqMsg* msg) {
    if (!msg) return;
    if (msg->id != EVHUB_EVENT_CONFIG_MGR) {
        syslog(LOG_ERR, "Unknown event received");
        return;
    }
    if (msg->nwords > 0 && msg->data[0] == CONFIG_SYSLOG_EVENT && gDaemon) gDaemon->applyLogLevel();
}

int cfgfetchPostEvent(int32_t word) {
    return sendEventToEvhub(EVHUB_EVENT_WLAN_MGR, 1, &word, 0);
}

}  // namespace cfgfetch
