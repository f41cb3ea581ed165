// hs-fetch: sends cfgfetch one request from a bound socket of its own and
// prints every reply, one line each.  A developer tool; tests use it too.
//
//   hs-fetch [-n] [-l] [-s SECURITY] [-a ARGUMENT] [-t SECONDS] SOURCE DESTINATION
//   hs-fetch [-n] [-t SECONDS] -i INDEX
//
// -n asks for no reply; -l asks for the load server; -i asks which server
// entry INDEX is.  Replies print as "result N" or "result N server A.B.C.D";
// the tool ends after the final one (disk-full replies, result 4, come
// before it).  Exit status: 0 when the final result is 0, 1 for another
// result or no reply in time, 2 for bad use.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgfetch.h"
#include "handset/cxx/peer.h"

namespace {

char ownPath[sizeof(sockaddr_un::sun_path)];

void removeSocket(int) {
    unlink(ownPath);
    _exit(1);
}

int usage() {
    std::fprintf(stderr,
                 "usage: hs-fetch [-n] [-l] [-s SECURITY] [-a ARGUMENT] [-t SECONDS] SOURCE "
                 "DESTINATION\n       hs-fetch [-n] [-t SECONDS] -i INDEX\n");
    return 2;
}

bool putText(char* field, size_t size, const char* text) {
    if (std::strlen(text) >= size) return false;
    std::memcpy(field, text, std::strlen(text) + 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CfgfetchReq req{};
    req.type = cfgfetch::TC_REQUEST;
    req.replyWanted = 1;
    int timeoutMs = -1;
    for (int opt; (opt = getopt(argc, argv, "nls:a:t:i:")) != -1;) {
        switch (opt) {
            case 'n':
                req.replyWanted = 0;
                break;
            case 'l':
                req.loadServerOrIndex = 1;
                break;
            case 's':
                req.security = std::atoi(optarg);
                break;
            case 'a':
                req.toolArgument = std::atoi(optarg);
                break;
            case 't':
                timeoutMs = std::atoi(optarg) * 1000;
                break;
            case 'i':
                req.type = cfgfetch::TC_SERVER;
                req.loadServerOrIndex = std::atoi(optarg);
                break;
            default:
                return usage();
        }
    }
    if (req.type == cfgfetch::TC_REQUEST) {
        if (argc - optind != 2) return usage();
        if (!putText(req.sourceFile, sizeof req.sourceFile, argv[optind]) ||
            !putText(req.destinationPath, sizeof req.destinationPath, argv[optind + 1])) {
            std::fprintf(stderr, "hs-fetch: name too long\n");
            return 2;
        }
    } else if (argc != optind) {
        return usage();
    }

    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::perror("hs-fetch: socket");
        return 1;
    }
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    std::snprintf(own.sun_path, sizeof own.sun_path, "/tmp/hs-fetch.%d",
                  static_cast<int>(getpid()));
    std::memcpy(ownPath, own.sun_path, sizeof ownPath);
    unlink(ownPath);
    signal(SIGINT, removeSocket);
    signal(SIGTERM, removeSocket);
    if (bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        !handset::cxx::passCredentials(sock)) {
        std::perror("hs-fetch: bind");
        unlink(ownPath);
        return 1;
    }
    // Only root's cfgfetch is asked and heard: anyone may bind its path
    // while it is down.
    if (!handset::cxx::rootSocket(cfgfetch::kSocketPath)) {
        std::fprintf(stderr, "hs-fetch: no cfgfetch at %s\n", cfgfetch::kSocketPath);
        unlink(ownPath);
        return 1;
    }
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", cfgfetch::kSocketPath);
    int status = 1;
    if (sendto(sock, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        std::perror("hs-fetch: send");
    } else if (!req.replyWanted) {
        status = 0;
    } else {
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) {
                std::fprintf(stderr, "hs-fetch: no reply\n");
                break;
            }
            CfgfetchReq rep{};
            long sender = -1;
            if (handset::cxx::recvWithUid(sock, &rep, sizeof rep, 0, sender) < 0) continue;
            if (sender != 0) {
                std::fprintf(stderr, "hs-fetch: a reply from uid %ld ignored\n", sender);
                continue;
            }
            rep.serverText[sizeof rep.serverText - 1] = '\0';
            if (rep.type == cfgfetch::TC_SERVER)
                std::printf("result %d server %s\n", rep.result, rep.serverText);
            else
                std::printf("result %d\n", rep.result);
            std::fflush(stdout);
            if (rep.type == cfgfetch::TC_REQUEST && rep.result == cfgfetch::kDiskFull) continue;
            status = rep.result == 0 ? 0 : 1;
            break;
        }
    }
    unlink(ownPath);
    return status;
}
