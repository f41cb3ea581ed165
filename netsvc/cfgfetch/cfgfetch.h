// cfgfetch: the download daemon.  Requesters send a CfgfetchReq datagram to
// /var/tmp/cfgfetchSock to have a file fetched by TFTP from the provisioning
// servers (and checked by certd), or to learn which server it would use.
//
// Threads and locks: the main thread serves the socket, one request at a
// time, and runs the downloads; the signal thread takes SIGCHLD, SIGTERM,
// SIGHUP, SIGUSR2 and signal 28 from a signalfd.  `mutex_` guards the
// download state, the tool's pid, the staging folder in use and the time-out
// marks kept across requests; the tool is forked with it held, so the signal
// thread cannot reap the tool before its pid is known, and a folder is made
// and removed with it held, so SIGTERM finds it whole or not at all.
// Everything else belongs to the main thread.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "handset/cxx/unique_fd.h"
#include "handset/fifo.h"
#include "handset/settings.h"
#include "handset/status.h"

// The request and reply record on /var/tmp/cfgfetchSock (host byte order).
struct CfgfetchReq {
    int32_t type;               // TC_REQUEST or TC_SERVER; others are ignored
    int32_t replyWanted;        // non-zero: send the record back when done
    int32_t result;             // filled in
    int32_t loadServerOrIndex;  // TC_REQUEST: use the load server; TC_SERVER: index 0..1
    int32_t security;           // 0 plain, 1 signed, 2 signed and encrypted
    int32_t toolArgument;       // the tool's fourth argument, in decimal
    char serverText[16];        // TC_SERVER reply: dotted address
    char sourceFile[255];       // name on the server (the secure suffix is added here)
    char destinationPath[257];  // local path or directory
};
static_assert(sizeof(CfgfetchReq) == 552);
static_assert(offsetof(CfgfetchReq, replyWanted) == 4);
static_assert(offsetof(CfgfetchReq, result) == 8);
static_assert(offsetof(CfgfetchReq, loadServerOrIndex) == 12);
static_assert(offsetof(CfgfetchReq, security) == 16);
static_assert(offsetof(CfgfetchReq, toolArgument) == 20);
static_assert(offsetof(CfgfetchReq, serverText) == 24);
static_assert(offsetof(CfgfetchReq, sourceFile) == 40);
static_assert(offsetof(CfgfetchReq, destinationPath) == 295);

namespace cfgfetch {

inline constexpr int32_t TC_REQUEST = 1;
inline constexpr int32_t TC_SERVER = 2;
inline constexpr const char* kSocketPath = "/var/tmp/cfgfetchSock";
inline constexpr const char* kToolPath = "/sbin/tftp";
inline constexpr const char* kTraceConf = "/etc/trace.conf";
inline constexpr int MAX_TFTP_SERVERS = 2;
inline constexpr int kSyslogModule = 1;
inline constexpr int SIGIPCFG = 28;

// Trust-list verdicts and answers (certd's codes).
enum Verdict { SRVR_FAILED = 1, SRVR_SECURE = 9, SRVR_NONSECURE = 10, SRVR_NOT_FOUND = 11 };

// Results of a TC_REQUEST besides the tool's own exit statuses.
enum Result {
    kFetched = 0,
    kNotFound = 2,
    kDiskFull = 4,
    kNoServer = 5,
    kExecFailed = 8,
    kLocalFailure = 10,
    kTimedOut = 11,
    kSignalled = 12,
    kForkFailed = 13,
    kNotInCtl = 18,
    kNotSecure = 20,
    kCheckFailed = 256,  // plus the check's answer
};
inline constexpr int kToolRunning = 99;

inline constexpr int kPhraseTimeout = 419;
inline constexpr int kPhraseNotAuthorized = 713;

// Where every download goes first (staging.cpp): the destination resolved
// once, by descriptor, from `/` (links of root's or ours followed, another
// user's refused), and a folder made afresh under a random name in the
// directory resolved, which only root may use.  The tool writes there, the
// file takes the owner and mode of the one it replaces, certd checks it
// there, and it is renamed between the held descriptors into the directory
// resolved.
class Staging {
  public:
    Staging() = default;
    ~Staging() { discard(); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // For a destination (a path, or a directory that takes the source's last
    // part) and the source name.  For a checked download every directory on
    // the way must be one nobody else may change (a sticky one will do).
    // False, logged, on a refusal or when the folder cannot be made.
    bool prepare(const char* destination, const char* source, bool checked);
    bool active() const { return folder_.get() >= 0; }
    bool checked() const { return checked_; }
    // The folder held, where the tool works, and the name of the file in it.
    int folder() const { return folder_.get(); }
    const std::string& name() const { return name_; }
    // The staged file's path, through no link and, for a checked download,
    // only directories nobody else may change: certd opens it by this path.
    const std::string& file() const { return file_; }
    // Gives the staged file the owner, group and permission bits the regular
    // file it is to replace had when judged, if that file is still at the name
    // (else it stays as the tool made it); false, logged, when they cannot be set.
    bool takeOwnerAndMode();
    // Renames the staged file into the directory resolved; false, logged,
    // on failure.
    bool place();
    // Removes the folder and whatever is left in it, once.
    void discard();

  private:
    handset::cxx::UniqueFd dir_, folder_;
    std::string folderName_, name_, file_, target_;
    bool existed_ = false;   // a regular file was at the name when judged,
    struct stat judged_ {};  // with this status
    bool checked_ = false;
    bool discarded_ = false;
};

// What the daemon reads from and does to its surroundings; tests override.
class Env {
  public:
    virtual ~Env() = default;
    virtual bool syslogSettings(SyslogSettings& out);
    virtual void applyLogLevel(int level);
    virtual bool readNetworkFile(NetworkConfig& out);
    virtual bool status(StatusInfo& out);
    virtual void armAlarm(unsigned seconds);
    // 0 with the first usable address (network byte order; 0 when none), or
    // minus the resolver's error number.
    virtual int resolve(const char* name, uint32_t& address);
    virtual void sleepSeconds(unsigned seconds);
    virtual void addStatusMessage(int phrase, const char* text);
    virtual void notAuthorizedPrompt(const char* dotted);
    virtual void signalInit();
    virtual const char* toolPath();
};

// One received request and where it came from.
struct Request {
    CfgfetchReq rec{};
    ssize_t length = 0;
    sockaddr_un from{};
    socklen_t fromLen = 0;
};

class Daemon {
  public:
    explicit Daemon(Env& env) : env_(env) {}
    ~Daemon();

    // Start-up steps 1 to 9; the process ends on a failure of steps 4, 6 or 7.
    void start();
    // Receives and handles one datagram.
    void serveOne();
    [[noreturn]] void run();

    // Start-up pieces, for tests.
    void applyLogLevel();
    // Blocks the daemon's signals in the calling thread and starts the signal
    // thread; false when the signalfd cannot be made.
    bool startSignals();
    // Socket made, bound, owner-only and taking credentials: 0, or the step's
    // failure status.
    int openSocket();
    int socketFd() const { return sock_; }

    void handle(Request& req);
    // Fills cfgfetchServers; 0 or above, or minus the resolver's error.
    int buildServerList();
    int lookupServersInCtl();
    // The download of one TC_REQUEST (the source may get its suffix), staged
    // in `stage`.
    int fetchFile(Request& req, Staging& stage);
    int authorizeFile(const char* path, const char* source, int security);

    // The signal thread's handlers (tests call them directly).
    void reapChildren();
    void catchipcfg();
    void catchhup();
    [[noreturn]] void catchterm();

    // The routines without callers.
    void readTraceConf();

    uint32_t server(int i) const { return servers_[i]; }
    int lookup(int i) const { return serverLookup_[i]; }
    int timedOutMark(int i);
    void setTimedOutMark(int i, int value);
    bool wantLoadServer = false;

  private:
    void reply(const Request& req, const char* what);
    // Removes the request's staging folder, unless SIGTERM did.
    void endStaging(Staging& stage);
    void fillServerList(const NetworkConfig& net);
    int listFromName(const char* text);
    void notAuthorized(const char* dotted);
    int runTool(int k, const char* source, const Staging& stage, const char* argument);
    void signalLoop();

    Env& env_;
    int sock_ = -1;
    int sigFd_ = -1;
    std::thread signalThread_;

    uint32_t servers_[MAX_TFTP_SERVERS] = {};
    NetworkConfig network_{};
    int serverLookup_[MAX_TFTP_SERVERS] = {};
    int requestTimedOut_[MAX_TFTP_SERVERS] = {};

    std::mutex mutex_;
    std::condition_variable toolEnded_;
    int downloadState_ = kNoServer;
    pid_t toolPid_ = 0;
    Staging* staging_ = nullptr;
    int serverTimedOut_[MAX_TFTP_SERVERS] = {};
};

// The dotted text of an address in network byte order.
std::string dotted(uint32_t address);

// The certd client's log switches (each on only for 1); no caller.
void cfgfetchSecDebug(int value);
void cfgfetchSecVerbose(int value);
void cfgfetchSecSyslog(int value);
// The event-hub callback and a poster of one class-128 event; no caller.
void cfgfetchEventHandler(EvqMsg* msg);
int cfgfetchPostEvent(int32_t word);
extern Daemon* gDaemon;

}  // namespace cfgfetch
