// The gui's HTTP client against curl, both fetching the same objects from
// nginx on loopback in the same run: 500 sequential GETs each of a 2 KB and
// a 20 KB object, HTTP/1.0 with a connection per request on both sides.
// Printed: requests per second and the p50/p99 time from creating a request
// to its callback (curl: its time_total per transfer), and the client's
// figures as ratios of curl's (requests per second: higher is better;
// times: lower is better).  The two take turns five times per object; each
// figure is the median of the five, each ratio the median of the five
// turns' ratios, so that a busy machine weighs on both alike.
//
// Needs the sandbox (its own loopback); starts and stops nginx itself, the
// configuration store, whose settings the client reads for every request as
// it does on the handset, and the event hub, which takes the WLAN active time
// every request extends.  Like gui at its start, the bench logs only up to the
// level the settings give gui: a request's information and debug lines are
// not sent to the log daemon on the handset either.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cfgstore_process.h"
#include "handset/evhub.h"
#include "http/http.h"
#include "ui/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 500;
constexpr int kPort = 8085;
constexpr int kTurns = 5;

std::mutex doneMutex;
std::condition_variable doneSignal;
bool done = false;
Clock::time_point doneAt;

void completed(HttpRequest*) {
    {
        std::lock_guard lock(doneMutex);
        done = true;
        doneAt = Clock::now();
    }
    doneSignal.notify_one();
}

struct Figures {
    double perSecond = 0, p50Ms = 0, p99Ms = 0;
    int failed = 0;
};

Figures summarise(std::vector<double> ms, double totalSeconds, int failed) {
    std::sort(ms.begin(), ms.end());
    Figures f;
    f.failed = failed;
    if (ms.empty()) return f;
    f.perSecond = double(ms.size()) / totalSeconds;
    f.p50Ms = ms[ms.size() / 2];
    f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return f;
}

Figures client(const std::string& url, uint32_t size) {
    std::vector<char> buffer(size + 1);
    std::vector<double> ms;
    int failed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        {
            std::lock_guard lock(doneMutex);
            done = false;
        }
        const auto created = Clock::now();
        HttpRequest* r = httpCreateRequest(url.c_str(), buffer.data(), size, completed, REQ_GET);
        std::unique_lock lock(doneMutex);
        if (!doneSignal.wait_for(lock, std::chrono::seconds(10), [] { return done; })) {
            if (failed++ == 0) std::fprintf(stderr, "request %d: no callback in 10 s\n", i);
            lock.unlock();
            httpFreeRequest(r);
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(doneAt - created).count());
        const bool whole = r->state == REQ_DONE && uint32_t(r->length) == size;
        lock.unlock();
        if (!whole && failed++ == 0)
            std::fprintf(stderr, "request %d: state %d, status %d, %d of %u bytes\n", i,
                         int(r->state), int(r->status), int(r->length), size);
        httpFreeRequest(r);
    }
    return summarise(ms, std::chrono::duration<double>(Clock::now() - start).count(), failed);
}

Figures curl(const std::string& url) {
    std::string command =
        "curl -s --http1.0 -H 'Connection: close' -w '%{http_code} %{time_total}\\n'";
    for (int i = 0; i < kRequests; ++i) command += " -o /dev/null " + url;
    std::vector<double> ms;
    int failed = 0;
    const auto start = Clock::now();
    if (FILE* p = popen(command.c_str(), "r")) {
        int code = 0;
        double seconds = 0;
        while (std::fscanf(p, "%d %lf", &code, &seconds) == 2) {
            if (code == 200)
                ms.push_back(seconds * 1000);
            else
                ++failed;
        }
        pclose(p);
    }
    return summarise(ms, std::chrono::duration<double>(Clock::now() - start).count(), failed);
}

pid_t startEventHub() {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/libexec/handset-sim/evhub", "evhub", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && access(EVHUB_QUEUE_PATH, F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

pid_t startNginx() {
    mkdir("/tmp/hb", 0755);
    std::ofstream("/tmp/hb/2k.bin") << std::string(2048, 'a');
    std::ofstream("/tmp/hb/20k.bin") << std::string(20480, 'b');
    std::ofstream("/tmp/hb.conf")
        << "user root; daemon off; pid /tmp/hb.pid; error_log stderr; worker_processes 1;\n"
           "events {}\n"
           "http { access_log off; client_body_temp_path /tmp/hb/b; proxy_temp_path /tmp/hb/p;\n"
           "  fastcgi_temp_path /tmp/hb/f; uwsgi_temp_path /tmp/hb/u; scgi_temp_path /tmp/hb/s;\n"
           "  server { listen 127.0.0.1:"
        << kPort << "; root /tmp/hb; } }\n";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/nginx", "nginx", "-e", "stderr", "-c", "/tmp/hb.conf", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && access("/tmp/hb.pid", F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

}  // namespace

int main() {
    const pid_t nginx = startNginx();
    const pid_t store = startConfigStore();
    const pid_t hub = startEventHub();
    setGuiLogMask();
    std::thread(httpReceiveThread, nullptr).detach();
    std::thread(httpConnectLoop).detach();
    for (int i = 0; i < 200 && access("/var/tmp/HTTP2MSG", F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    for (const auto& [name, size] : {std::pair{"2k.bin", 2048u}, std::pair{"20k.bin", 20480u}}) {
        const std::string url = "http://127.0.0.1:" + std::to_string(kPort) + "/" + name;
        struct Side {
            std::vector<double> perSecond, p50, p99;
            int failed = 0;
            void add(const Figures& f) {
                perSecond.push_back(f.perSecond);
                p50.push_back(f.p50Ms);
                p99.push_back(f.p99Ms);
                failed += f.failed;
            }
        } ours, theirs;
        std::vector<double> perSecondRatio, p50Ratio, p99Ratio;
        for (int turn = 0; turn < kTurns; ++turn) {
            const Figures a = client(url, size);
            const Figures b = curl(url);
            ours.add(a);
            theirs.add(b);
            perSecondRatio.push_back(ratio(a.perSecond, b.perSecond));
            p50Ratio.push_back(ratio(a.p50Ms, b.p50Ms));
            p99Ratio.push_back(ratio(a.p99Ms, b.p99Ms));
        }
        std::printf("%-8s gui client %7.0f req/s  p50 %6.3f ms  p99 %6.3f ms  (%d failed)\n", name,
                    median(ours.perSecond), median(ours.p50), median(ours.p99), ours.failed);
        std::printf("%-8s curl       %7.0f req/s  p50 %6.3f ms  p99 %6.3f ms  (%d failed)\n", name,
                    median(theirs.perSecond), median(theirs.p50), median(theirs.p99),
                    theirs.failed);
        std::printf("%-8s ratio to curl: req/s %.2f  p50 %.2f  p99 %.2f  (median of %d turns)\n",
                    name, median(perSecondRatio), median(p50Ratio), median(p99Ratio), kTurns);
        if (ours.failed != 0 || theirs.failed != 0) status = 1;
    }
    kill(nginx, SIGTERM);
    kill(hub, SIGTERM);
    kill(store, SIGTERM);
    return status;
}
