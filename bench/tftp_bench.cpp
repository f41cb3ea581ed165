// Transfer rate of a 4 MB file from tftpd-hpa on a veth address: /sbin/tftp
// against Debian's tftp-hpa client in the same run.  Lock-step TFTP is bound
// by round trips, so the target ratio is at least 1.0.
//
// Also a request through cfgfetch (hs-fetch's request to its final reply:
// server list, trust-list lookup with the certd stand-in, fork of /sbin/tftp,
// reply) for the 4 MB file against tftp-hpa and curl's tftp://, and for a
// 1-byte file against a bare /sbin/tftp run: the daemon's own overhead.
//
// Needs the sandbox: it adds tiwlan0/tiwlan0peer (when --tiwlan did not) and
// their addresses inside the sandbox's own network namespace only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cfgstore_process.h"
#include "libhandset.h"

namespace {

constexpr const char* kRoot = "/tmp/tftp_bench_root";
constexpr const char* kFile = "bench.bin";
constexpr const char* kServer = "192.0.2.2";
constexpr const char* kTiny = "tiny.bin";
constexpr long kFileSize = 4L * 1024 * 1024;

bool inSandbox() {
    std::ifstream comm("/proc/1/comm");
    std::string name;
    std::getline(comm, name);
    return name == "siminit";
}

// Runs a program quietly; true when it exits with 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool received(const char* path, long size = kFileSize) {
    struct stat st {};
    return stat(path, &st) == 0 && st.st_size == size;
}

// One fetch by the program `args` into `dst`, per iteration.
void fetchLoop(benchmark::State& state, const std::vector<std::string>& args, const char* dst,
               long size) {
    for (auto _ : state) {
        unlink(dst);
        if (!run(args) || !received(dst, size)) state.SkipWithError(args[0].c_str());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_CfgfetchRequest(benchmark::State& state) {
    fetchLoop(state, {"/usr/bin/hs-fetch", kFile, "/tmp/bench.cfgfetch"}, "/tmp/bench.cfgfetch",
              kFileSize);
}

void BM_CurlTftp(benchmark::State& state) {
    fetchLoop(state,
              {"/usr/bin/curl", "-s", "-o", "/tmp/bench.curl",
               std::string("tftp://") + kServer + "/" + kFile},
              "/tmp/bench.curl", kFileSize);
}

void BM_CfgfetchTinyFile(benchmark::State& state) {
    fetchLoop(state, {"/usr/bin/hs-fetch", kTiny, "/tmp/tiny.cfgfetch"}, "/tmp/tiny.cfgfetch", 1);
}

void BM_HandsetTftpTinyFile(benchmark::State& state) {
    fetchLoop(state, {"/sbin/tftp", "-s", kServer, kTiny, "/tmp/tiny.handset"}, "/tmp/tiny.handset",
              1);
}

void BM_HandsetTftp(benchmark::State& state) {
    for (auto _ : state) {
        unlink("/tmp/bench.handset");
        if (!run({"/sbin/tftp", "-s", kServer, kFile, "/tmp/bench.handset"}) ||
            !received("/tmp/bench.handset"))
            state.SkipWithError("/sbin/tftp failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_TftpHpa(benchmark::State& state) {
    for (auto _ : state) {
        unlink("/tmp/bench.hpa");
        if (!run(
                {"/usr/bin/tftp", "-m", "binary", kServer, "-c", "get", kFile, "/tmp/bench.hpa"}) ||
            !received("/tmp/bench.hpa"))
            state.SkipWithError("tftp-hpa failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_TftpHpa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandsetTftp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTftp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfgfetchRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandsetTftpTinyFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfgfetchTinyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Single runs, or the mean of repetitions.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
            times[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
    std::map<std::string, double> times;  // per iteration, in the run's unit
};

// Starts a program and waits until `ready` exists; -1 when it does not appear.
pid_t startDaemon(const char* path, const char* name, const char* ready) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(path, name, static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st {};
    for (int i = 0; i < 200 && stat(ready, &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return stat(ready, &st) == 0 ? pid : -1;
}

// cfgfetch with the server in the WLAN network file and certd's stand-in
// answering its trust-list lookups.
std::vector<pid_t> startCfgfetch() {
    NetworkConfig net{};
    net.tftpServers[0] = static_cast<int32_t>(inet_addr(kServer));
    mkdir("/etc/dhcpc", 0755);
    if (writeNetworkConfig(&net, "tiwlan0") != 0) return {};
    std::vector<pid_t> pids;
    pids.push_back(startDaemon("/usr/libexec/handset-sim/certd", "certd", "/tmp/secSrvrSock"));
    pids.push_back(startDaemon("/sbin/cfgfetch", "cfgfetch", "/var/tmp/cfgfetchSock"));
    for (pid_t p : pids)
        if (p < 0) return {};
    return pids;
}

pid_t startServer() {
    if (system("ip link show tiwlan0 >/dev/null 2>&1 || "
               "ip link add tiwlan0 type veth peer name tiwlan0peer") != 0 ||
        system("ip addr add 192.0.2.1/24 dev tiwlan0 && ip addr add 192.0.2.2/24 dev tiwlan0peer "
               "&& ip link set tiwlan0 up && ip link set tiwlan0peer up") != 0)
        return -1;
    mkdir(kRoot, 0755);
    {
        std::ofstream out(std::string(kRoot) + "/" + kFile, std::ios::binary);
        std::string chunk(4096, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        for (long n = 0; n < kFileSize; n += static_cast<long>(chunk.size())) out << chunk;
    }
    chmod((std::string(kRoot) + "/" + kFile).c_str(), 0644);
    std::ofstream(std::string(kRoot) + "/" + kTiny) << 'x';
    chmod((std::string(kRoot) + "/" + kTiny).c_str(), 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/in.tftpd", "in.tftpd", "--foreground", "--address", "192.0.2.2:69",
              "--secure", kRoot, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ready once a request is answered.
    for (int i = 0; i < 100; ++i) {
        if (run({"/usr/bin/tftp", "-m", "binary", kServer, "-c", "get", kFile, "/tmp/bench.hpa"}))
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!inSandbox()) {
        std::fprintf(stderr, "tftp_bench: run it in the sandbox (./run-bench)\n");
        return 2;
    }
    // The configuration store with its defaults, so /sbin/tftp logs at the
    // handset's default level as it would on the handset.
    const pid_t store = startConfigStore();
    const pid_t server = startServer();
    if (server < 0) {
        std::fprintf(stderr, "tftp_bench: tftpd-hpa could not be started\n");
        return 1;
    }
    const std::vector<pid_t> fetcher = startCfgfetch();
    if (fetcher.empty()) {
        std::fprintf(stderr, "tftp_bench: cfgfetch could not be started\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double hpa = reporter.rates["BM_TftpHpa"];
    const double ours = reporter.rates["BM_HandsetTftp"];
    if (hpa > 0)
        std::printf(
            "\n4 MB from tftpd-hpa: /sbin/tftp %.1f MB/s, tftp-hpa %.1f MB/s, ratio %.3f "
            "(target >= 1.0)\n",
            ours / 1e6, hpa / 1e6, ours / hpa);
    const double viaCfgfetch = reporter.rates["BM_CfgfetchRequest"];
    const double curl = reporter.rates["BM_CurlTftp"];
    if (hpa > 0 && curl > 0)
        std::printf(
            "4 MB through cfgfetch: %.1f MB/s, ratio %.3f against tftp-hpa, %.3f against curl "
            "(target >= 1.0)\n",
            viaCfgfetch / 1e6, viaCfgfetch / hpa, viaCfgfetch / curl);
    const double tiny = reporter.times["BM_CfgfetchTinyFile"];
    const double bare = reporter.times["BM_HandsetTftpTinyFile"];
    if (bare > 0)
        std::printf("1-byte file through cfgfetch: %.2f ms, bare /sbin/tftp %.2f ms, ratio %.2f\n",
                    tiny, bare, tiny / bare);
    for (pid_t pid : fetcher) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    for (pid_t pid : {server, store}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    benchmark::Shutdown();
    return 0;
}
