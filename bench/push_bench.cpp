// A push's round trip: curl posts "<getDeviceCaps/>" to webd, whose relay
// hands it to the push receiver, which answers with the capabilities.  200
// pushes with cached credentials, and a few whose credentials the receiver
// first checks with nginx (the cache emptied before each), against curl
// posting the same body straight to nginx in the same run, a connection per
// post on both sides.  Printed: p50 and p99 in milliseconds (curl's
// time_total per transfer) and the pushes' times as ratios of nginx's (lower
// is better).
//
// Needs the sandbox; starts the configuration store, nginx and webd itself
// and runs the push receiver and the HTTP client in this process.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cfgstore_process.h"
#include "http/http.h"
#include "libhandset.h"
#include "services/push.h"

namespace {

constexpr int kCachedPushes = 200;
constexpr int kUncachedPushes = 5;
constexpr int kNginxPort = 8087;
constexpr const char* kBody = "/tmp/pb/body";

struct Figures {
    double p50Ms = 0, p99Ms = 0;
    int failed = 0;
};

// curl posting the body to url, `count` times in one run (or once a run with
// `before` called ahead of each).
Figures curl(const std::string& url, int count, bool asUser, void (*before)() = nullptr) {
    const std::string head = std::string("curl -s -H 'Connection: close' ") +
                             (asUser ? "-u anna:bench " : "") + "--data-binary @" + kBody +
                             " -w '%{http_code} %{time_total}\\n'";
    std::vector<double> ms;
    Figures f;
    const int runs = before != nullptr ? count : 1;
    const int perRun = before != nullptr ? 1 : count;
    for (int run = 0; run < runs; ++run) {
        if (before != nullptr) before();
        std::string command = head;
        for (int i = 0; i < perRun; ++i) command += " -o /dev/null " + url;
        if (FILE* p = popen(command.c_str(), "r")) {
            int code = 0;
            double seconds = 0;
            while (std::fscanf(p, "%d %lf", &code, &seconds) == 2)
                if (code == 200) ms.push_back(seconds * 1000);
            pclose(p);
        }
    }
    std::sort(ms.begin(), ms.end());
    f.failed = count - int(ms.size());
    if (ms.empty()) return f;
    f.p50Ms = ms[ms.size() / 2];
    f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return f;
}

pid_t spawn(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

void waitFor(const char* path) {
    for (int i = 0; i < 500 && access(path, F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

pid_t startNginx() {
    mkdir("/tmp/pb", 0755);
    std::ofstream("/tmp/pb.conf")
        << "user root; daemon off; pid /tmp/pb.pid; error_log stderr; worker_processes 1;\n"
           "events {}\n"
           "http { access_log off; default_type text/plain;\n"
           "  client_body_temp_path /tmp/pb/b; proxy_temp_path /tmp/pb/p;\n"
           "  fastcgi_temp_path /tmp/pb/f; uwsgi_temp_path /tmp/pb/u; scgi_temp_path /tmp/pb/s;\n"
           "  server { listen 127.0.0.1:"
        << kNginxPort
        << ";\n"
           "    location = /authorize { return 200 AUTHORIZED; }\n"
           "    location = /push { return 200 ok; } } }\n";
    const pid_t pid = spawn({"/usr/sbin/nginx", "-e", "stderr", "-c", "/tmp/pb.conf"});
    waitFor("/tmp/pb.pid");
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void print(const char* name, const Figures& f, const Figures& peer) {
    std::printf(
        "%-26s p50 %8.3f ms  p99 %8.3f ms  ratio to nginx: p50 %7.2f  p99 %7.2f  (%d failed)\n",
        name, f.p50Ms, f.p99Ms, peer.p50Ms > 0 ? f.p50Ms / peer.p50Ms : 0,
        peer.p99Ms > 0 ? f.p99Ms / peer.p99Ms : 0, f.failed);
}

}  // namespace

int main() {
    const pid_t store = startConfigStore();
    URLSettings urls{};
    getURLSettings(&urls);
    std::snprintf(urls.authenticationUrl, sizeof urls.authenticationUrl,
                  "http://127.0.0.1:%d/authorize", kNginxPort);
    setURLSettings(&urls);
    init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    const pid_t nginx = startNginx();
    std::thread(httpReceiveThread, nullptr).detach();
    std::thread(httpConnectLoop).detach();
    std::thread(pushThread, nullptr).detach();
    waitFor(HTTP_POST_PIPE);
    const pid_t webd = spawn({"/usr/libexec/handset-sim/webd", "80"});
    waitFor("/var/run/webd.pid");
    std::ofstream(kBody) << "XML=<getDeviceCaps/>";

    const std::string peerUrl = "http://127.0.0.1:" + std::to_string(kNginxPort) + "/push";
    const Figures peer = curl(peerUrl, kCachedPushes, false);
    curl("http://127.0.0.1/", 1, true);  // the pair checked once: cached from here on
    const Figures cached = curl("http://127.0.0.1/", kCachedPushes, true);
    const Figures uncached =
        curl("http://127.0.0.1/", kUncachedPushes, true, [] { credentialInit(); });
    std::printf("%-26s p50 %8.3f ms  p99 %8.3f ms  (%d failed)\n", "curl to nginx", peer.p50Ms,
                peer.p99Ms, peer.failed);
    print("push, cached credentials", cached, peer);
    print("push, checked with nginx", uncached, peer);

    stop(webd);
    stop(nginx);
    stop(store);
    rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    return peer.failed + cached.failed + uncached.failed == 0 ? 0 : 1;
}
