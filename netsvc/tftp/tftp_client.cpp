// The tool's start-up (log, limits, arguments, destination), the transfer
// and its end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "handset/cfgstore.h"
#include "handset/cxx/unique_fd.h"
#include "handset/initclient.h"
#include "handset/settings.h"
#include "netsvc/destination.h"
#include "tftp.h"

namespace tftp {
namespace {

// All priorities up to the level of module 1 (cfgfetch, whose level tftp
// shares).  Without the settings the mask stays as it is.
void applyLogLevel() {
    SyslogSettings settings{};
    if (getSyslogSettings(&settings) != 1) return;
    const int level = settings.moduleLevels[SYSLOG_MODULE_CFGFETCH];
    setlogmask(level + 1 >= 32 ? 0 : static_cast<int>((1u << (level + 1)) - 1));
}

int tosByte() {
    VCMPSettings vcmp{};
    if (getVCMPSettings(&vcmp) != 1) return 0;
    return vcmp.dscpConfig & 0xff;
}

void limitFileSize() {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = kFileSizeLimit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur)
        limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        printf("tftp: setrlimit on fsize failed : errno=%d \n", errno);
}

void usage() {
    printf(" \n");
    printf("   TFTP: usage - tftp -s address srcFile dstFile \n");
    printf("\ttftpAddr = address of tftp server - ex: 10.1.1.1 \n");
    printf("\tsrcFile  = file to be retrieved - ex: qvpxxx.cnf.xml \n");
    printf("\tdstFile  = filename in HKF file system - ex: /bin/qvpxxx.cnf.xml \n");
    printf(" \n");
}

struct Args {
    std::string address;
    const char* srcFile = nullptr;
    const char* dstFile = nullptr;
    const char* priority = nullptr;
};

// The positional arguments after the option; nullopt for a bad option.
std::optional<Args> parseArgs(int argc, char** argv) {
    Args args;
    int next = 1;
    const char* first = argv[1];
    if (first[0] == '-') {
        if (std::strncmp(first, "-s", 2) != 0) return std::nullopt;
        if (first[2] != '\0') {
            args.address = first + 2;
            next = 2;
        } else {
            args.address = argv[2];
            next = 3;
        }
    }
    args.address = args.address.substr(0, kAddressMax);
    auto at = [&](int i) -> const char* { return i < argc ? argv[i] : nullptr; };
    args.srcFile = at(next);
    args.dstFile = at(next + 1);
    args.priority = at(next + 2);
    return args;
}

// A dotted address as it is, else the first IPv4 address of a look-up.
std::optional<in_addr> resolve(const std::string& address) {
    in_addr in{};
    if (inet_aton(address.c_str(), &in)) return in;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (address.empty() || getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    in = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return in;
}

// The file a transfer writes: a new one beside the destination (in the
// directory the walk resolved and holds), renamed over it once the transfer
// is complete, so a failed transfer leaves an old file whole.  Links on the
// way are judged as cfgfetch judges them: root's (or ours) followed, another
// user's refused.
struct Staged {
    netsvc::Destination at;
    handset::cxx::UniqueFd fd;    // handed to the transfer
    handset::cxx::UniqueFd held;  // the same file, kept to settle its owner and mode
    std::string name;             // in at.dir
};

// What a stop request removes: the staged file, by the directory held.
int gStagedDir = -1;
char gStagedName[64];

// A stop request (TERM, HUP, INT) leaves no partial download behind; unlinkat
// and raise are safe in a handler.
void removeStagedAndStop(int sig) {
    if (gStagedDir >= 0) unlinkat(gStagedDir, gStagedName, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void removeStagedOnStop(const Staged& staged) {
    gStagedDir = staged.at.dir.get();
    snprintf(gStagedName, sizeof gStagedName, "%s", staged.name.c_str());
    struct sigaction sa {};
    sa.sa_handler = removeStagedAndStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction before {};
        // A signal ignored by whoever started the tool stays ignored.
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

// Made with O_EXCL|O_NOFOLLOW under a random name: nobody's file or link is
// ever opened in its place, and nobody can take every name first.  Root's
// (the tool's) and private while the transfer writes it.  On failure errno
// tells why.
std::optional<Staged> stageBeside(const char* dst, const char* src) {
    Staged staged;
    if (netsvc::resolveDestination(dst, src, false, staged.at) != netsvc::Refusal::kNone)
        return std::nullopt;
    const int dir = staged.at.dir.get();
    const std::string prefix = ".tftp." + std::to_string(getpid()) + ".";
    for (unsigned n = 0; staged.fd.get() < 0; ++n) {
        if (!netsvc::randomName(prefix, staged.name)) return std::nullopt;
        staged.fd.reset(openat(dir, staged.name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (staged.fd.get() < 0 && (errno != EEXIST || n == 100)) return std::nullopt;
    }
    staged.held.reset(fcntl(staged.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (staged.held.get() < 0) {
        const int err = errno;
        unlinkat(dir, staged.name.c_str(), 0);
        errno = err;
        return std::nullopt;
    }
    return staged;
}

// Gives the complete file its owner and mode, as writing over the old file
// did: the old file's when the name still holds the file judged; otherwise
// (a new name, or a file made or swapped in since) the tool's own, as a new
// file's.  Returns the call that failed, or null.
const char* settle(const Staged& staged) {
    const int fd = staged.held.get();
    if (staged.at.exists &&
        netsvc::stillAtName(staged.at.dir.get(), staged.at.name, staged.at.file))
        return netsvc::takeOwnerAndMode(fd, staged.at.file);
    const mode_t mask = umask(0);
    umask(mask);
    if (fchown(fd, geteuid(), getegid()) != 0) return "chown";
    return fchmod(fd, 0644 & ~mask) == 0 ? nullptr : "chmod";
}

// The staged name still holds the file written (not one swapped in there).
bool stillStaged(const Staged& staged) {
    struct stat mine {};
    if (fstat(staged.held.get(), &mine) != 0) return false;
    errno = ENOENT;  // another file there; a failed look sets its own
    return netsvc::stillAtName(staged.at.dir.get(), staged.name, mine);
}

// Every ending from the address look-up on.
int finish(int status) {
    if (tftpRequesterPid == 0) return status;
    tftpStatusResponse(tftpRequesterPid, status);
    return 0;
}

}  // namespace

int tftpMain(int argc, char** argv, Io& io) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "tftp";
    openlog("tftp", LOG_CONS | LOG_NDELAY, LOG_USER);
    applyLogLevel();
    limitFileSize();
    const int tos = tosByte();
    syslog(LOG_INFO, "sockTos = 0x%x \n", tos);

    if (argc < 3) {
        usage();
        return kUsage;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        const int err = errno;
        syslog(LOG_ERR, "socket() open failed : %m \n");
        fprintf(stderr, "%s: socket open failed : %s \n", program, strerror(err));
        return err;
    }
    handset::cxx::UniqueFd socketOwner(sock);
    setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);

    const std::optional<Args> args = parseArgs(argc, argv);
    if (!args) return kUsage;
    printf("TFTP Address=%s\n", args->address.c_str());
    if (!args->dstFile) {
        fprintf(stderr, "%s: destination filename not specified \n", program);
        return kUsage;
    }
    const int increment = args->priority ? atoi(args->priority) : 0;
    errno = 0;
    const int priority = nice(increment);
    syslog(LOG_DEBUG, "process priority=%d", priority);

    const std::string srcFile = args->srcFile;
    const std::string dstFile = args->dstFile;

    // The address first: a name that does not resolve leaves dstFile as it was.
    const std::optional<in_addr> server = resolve(args->address);
    if (!server) return finish(kNoAddress);

    // A stop request is held from the staged file's making until its
    // handler can remove the file.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    std::optional<Staged> staged = stageBeside(dstFile.c_str(), srcFile.c_str());
    if (staged) removeStagedOnStop(*staged);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!staged) {
        const int err = errno;
        syslog(LOG_WARNING, "File %s open failed : %m \n", dstFile.c_str());
        fprintf(stderr, "%s: file %s open failed : %s \n", program, dstFile.c_str(), strerror(err));
        return finish(kLocalFailure);
    }

    const int dir = staged->at.dir.get();
    TransferSetup setup{program, sock, staged->fd.release(), staged->name, srcFile, args->address,
                        {},      dir};
    socketOwner.release();  // the transfer owns it now
    setup.server.sin_family = AF_INET;
    setup.server.sin_port = htons(kServerPort);
    setup.server.sin_addr = *server;
    const int status = runTransfer(io, setup);

    if (status != kDone) {
        unlinkat(dir, staged->name.c_str(), 0);  // the endings that kept a partial file
        return finish(status);
    }
    if (const char* failed = settle(*staged)) {
        const int err = errno;
        syslog(LOG_WARNING, "%s failed : %m \n", failed);
        fprintf(stderr, "%s: file %s %s failed : %s \n", program, dstFile.c_str(), failed,
                strerror(err));
        unlinkat(dir, staged->name.c_str(), 0);
        return finish(kLocalFailure);
    }
    const bool ours = stillStaged(*staged);  // else nothing of ours is there to remove
    if (!ours || renameat(dir, staged->name.c_str(), dir, staged->at.name.c_str()) != 0) {
        const int err = errno;
        const std::string placed = staged->at.path();
        syslog(LOG_WARNING, "File %s rename failed : %m \n", placed.c_str());
        fprintf(stderr, "%s: file %s rename failed : %s \n", program, placed.c_str(),
                strerror(err));
        if (ours) unlinkat(dir, staged->name.c_str(), 0);
        return finish(kLocalFailure);
    }
    return finish(status);
}

}  // namespace tftp
