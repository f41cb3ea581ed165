// Records per second through fifoSend/fifoNameSend -> fifoRead, as a ratio
// against raw write/read of the same bytes on a pipe in the same run, and the
// system calls each record costs (counted by running this program's own send
// loops under strace and subtracting an empty run).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libhandset.h"

namespace {

// Payload sizes in bytes, the same as the Arg values. main finds each rate under the name plus "/"
// plus the size.
constexpr int kPayloads[] = {8, 64, 512};

// The process id keeps apart the pipes of concurrent runs and of the strace children, each of
// which is its own process.
std::string pipePath() {
    return "/tmp/fifo_bench." + std::to_string(getpid());
}

// The channel's pipe, as its reader creates it.
struct Pipe {
    // Each benchmark run makes a fresh pipe and deletes it on exit. The same fd is both written
    // and read, so no second process is needed.
    std::string path = pipePath();
    int fd = fifoCreate(path.c_str(), 0);
    ~Pipe() {
        fifoClose(fd);
        fifoDelete(path.c_str());
    }
};

void readRecord(benchmark::State& state, int fd) {
    EvqMsg* msg = nullptr;
    if (fifoRead(fd, &msg, 0) != 0) state.SkipWithError("fifoRead failed");
    evqMsgFree(msg);
}

void BM_RawPipe(benchmark::State& state) {
    Pipe pipe;
    // A record carries two 32-bit header words (type, word count), as the batch in countLoop lays
    // them out, plus the payload. The raw write therefore moves the same bytes: a 64-byte payload
    // gives 72.
    const size_t len = 8 + static_cast<size_t>(state.range(0));
    std::vector<char> out(len, 'r'), in(len);
    for (auto _ : state) {
        if (write(pipe.fd, out.data(), len) != static_cast<ssize_t>(len) ||
            read(pipe.fd, in.data(), len) != static_cast<ssize_t>(len))
            state.SkipWithError("raw pipe failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FifoSend(benchmark::State& state) {
    Pipe pipe;
    // The payload in 32-bit words: 8 bytes gives 2 words, 512 gives 128.
    std::vector<int32_t> words(static_cast<size_t>(state.range(0)) / 4, 0x61616161);
    for (auto _ : state) {
        if (fifoSend(pipe.fd, 51, static_cast<int>(words.size()), words.data()) != 0)
            state.SkipWithError("fifoSend failed");
        readRecord(state, pipe.fd);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FifoNameSend(benchmark::State& state) {
    Pipe pipe;
    std::vector<int32_t> words(static_cast<size_t>(state.range(0)) / 4, 0x61616161);
    for (auto _ : state) {
        // Given the pipe's path rather than its fd; the record is read back through the fd.
        if (fifoNameSend(pipe.path.c_str(), 51, static_cast<int>(words.size()), words.data()) != 0)
            state.SkipWithError("fifoNameSend failed");
        readRecord(state, pipe.fd);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawPipe)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_FifoSend)->Arg(8)->Arg(64)->Arg(512);
BENCHMARK(BM_FifoNameSend)->Arg(8)->Arg(64)->Arg(512);

// Keeps each run's rate so the ratios can be printed after the table.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// --count=MODE:N: the loop strace watches.  MODE send: fifoSend; name:
// fifoNameSend; read: fifoRead of records already on the pipe.
int countLoop(const std::string& mode, long n) {
    Pipe pipe;
    const int32_t words[2] = {0x61616161, 0x61616161};
    std::vector<char> sink(65536);
    // For the read loop: 1024 records laid on the pipe with one raw write.
    std::vector<int32_t> batch;
    // 1024 records of 4 words (16 KiB) go on with one write and are refilled every 1024 reads. The
    // pipe is never empty when fifoRead runs, and the write adds only 1/1024 of a call per record.
    for (int k = 0; k < 1024; ++k) batch.insert(batch.end(), {51, 2, words[0], words[1]});
    for (long i = 0; i < n; ++i) {
        if (mode == "read") {
            if (i % 1024 == 0 && write(pipe.fd, batch.data(), batch.size() * 4) !=
                                     static_cast<ssize_t>(batch.size() * 4))
                return 1;
            EvqMsg* msg = nullptr;
            if (fifoRead(pipe.fd, &msg, 0) != 0) return 1;
            evqMsgFree(msg);
            continue;
        }
        int rc = mode == "send" ? fifoSend(pipe.fd, 51, 2, words)
                                : fifoNameSend(pipe.path.c_str(), 51, 2, words);
        if (rc != 0) return 1;
        // Every 1024 sends (16 KiB), one read of up to 64 KiB empties the pipe so it never fills
        // and blocks the next send.
        if (i % 1024 == 1023) (void)!read(pipe.fd, sink.data(), sink.size());
    }
    return 0;
}

// System calls by name of one counted run of this program under strace.
std::map<std::string, long> straceCounts(const std::string& mode, long n) {
    std::map<std::string, long> counts;
    std::string out = "/tmp/fifo_bench.strace." + std::to_string(getpid());
    char self[4096];
    // readlink does not NUL-terminate, hence the room kept for the terminator and the store at
    // self[len].
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return counts;
    self[len] = 0;
    pid_t pid = fork();
    if (pid == 0) {
        std::string arg = "--count=" + mode + ":" + std::to_string(n);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // -f follows children, -c writes a summary table to the -o file, and -U keeps only the
        // calls and name columns, so each data line parses as a count then a name.
        execlp("strace", "strace", "-f", "-c", "-U", "calls,name", "-o", out.c_str(), self,
               arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // Any failure, such as a missing strace or a nonzero exit of the loop, returns an empty map,
    // which the caller prints as not counted.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return counts;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long calls;
        std::string name;
        // Header and separator lines fail the numeric parse and are skipped, as is the "total"
        // row.
        if (fields >> calls >> name && name != "total") counts[name] = calls;
    }
    unlink(out.c_str());
    return counts;
}

void printSyscallsPerRecord() {
    constexpr long kRecords = 20000;
    std::printf("\nSystem calls per record (%ld records, less an empty run):\n", kRecords);
    for (const char* mode : {"send", "name", "read"}) {
        // The n=0 run counts the process's own start-up calls, which are subtracted per name. For
        // example, a call seen 20,025 times loaded and 25 times empty counts 1.00 per record; a
        // name absent from the empty run counts as 0.
        auto base = straceCounts(mode, 0);
        auto loaded = straceCounts(mode, kRecords);
        if (loaded.empty()) {
            std::printf("  %s: strace not available, not counted\n", mode);
            continue;
        }
        double total = 0;
        std::string detail;
        for (const auto& [name, calls] : loaded) {
            double per = static_cast<double>(calls - base[name]) / kRecords;
            // Calls below 0.005 per record would print as 0.00, so they are left out of both the
            // detail and the total.
            if (per < 0.005) continue;
            total += per;
            char part[64];
            std::snprintf(part, sizeof part, " %s %.2f", name.c_str(), per);
            detail += part;
        }
        const char* label = std::strcmp(mode, "send") == 0   ? "fifoSend    "
                            : std::strcmp(mode, "name") == 0 ? "fifoNameSend"
                                                             : "fifoRead    ";
        std::printf("  %s %.2f:%s\n", label, total, detail.c_str());
    }
    std::printf("  target for fifoSend: 3 (lock, write, unlock)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The strace children take this path, which skips the benchmark library. A spec without ':'
    // exits with 2.
    if (argc == 2 && std::strncmp(argv[1], "--count=", 8) == 0) {
        std::string spec = argv[1] + 8;
        auto colon = spec.find(':');
        if (colon == std::string::npos) return 2;
        return countLoop(spec.substr(0, colon), std::atol(spec.c_str() + colon + 1));
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRecords per second against raw write+read of the same bytes on a pipe:\n");
    std::printf("  %-8s %14s %14s %8s %14s %8s\n", "payload", "raw/s", "fifoSend/s", "ratio",
                "fifoNameSend/s", "ratio");
    for (int payload : kPayloads) {
        const std::string arg = "/" + std::to_string(payload);
        double raw = reporter.rates["BM_RawPipe" + arg];
        double send = reporter.rates["BM_FifoSend" + arg];
        double name = reporter.rates["BM_FifoNameSend" + arg];
        // A zero raw rate (for example, that run was filtered out) skips the row instead of
        // dividing by it.
        if (raw <= 0) continue;
        std::printf("  %-8d %14.0f %14.0f %8.3f %14.0f %8.3f\n", payload, raw, send, send / raw,
                    name, name / raw);
    }
    // Runs after the table: two strace children per mode, six in all.
    printSyscallsPerRecord();
    benchmark::Shutdown();
    return 0;
}
