// EAPOL frames per second from a driver event through the adapter's event
// thread, the handler, the ring and the supplicant thread to the toolkit's
// receive call, as a ratio against a bare mutex and condition-variable
// hand-off of the same bytes between two threads, in the same run.  Both
// hand over batches of eight frames (half the ring) and wait for them.
//
// Configuration datagrams per second into OnConfigMessage against a bare
// recvfrom loop on a socket of the same kind, and an SSID datagram to the
// driver's set-SSID against one bare thread wake and answer.
//
// CachePac calls per second with 30 PACs stored, each a crash-safe rewrite
// of the PAC file, against writing, syncing and renaming the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "manager.h"
#include "odstk/script.h"
#include "pac_store.h"
#include "supplicant.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"
#include "toolkit_log.h"
#include "trace.h"

namespace {

using tiwlan::Bytes;
// Frames posted per timed iteration before waiting for them; with 1000 iterations
// SetItemsProcessed counts 8000 frames.
constexpr int kBatch = 8;

// The recorder answers command 0x223838 with this address, and eapolFrame puts it first in every
// frame, as the destination.
const Bytes kOwn{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kAp{0x00, 0x11, 0x22, 0x33, 0x44, 0x01};

// Destination, source and the ethertype 0x888e make a 14-byte header; resize then pads with 0x5a
// to 14 + body bytes, so body 100 gives a 114-byte frame.
Bytes eapolFrame(size_t body) {
    Bytes f(kOwn);
    f.insert(f.end(), kAp.begin(), kAp.end());
    f.insert(f.end(), {0x88, 0x8e});
    f.resize(14 + body, 0x5a);
    return f;
}

// False after ten seconds.
template <typename F>
bool waitUntil(F done) {
    // Polls with yield instead of sleeping, so the wait ends as soon as done holds; a condition
    // that already holds returns at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// Setup stays outside the timed loop; a failed wait is kept in ready and reported as an error by
// the loop's first pass.
void BM_SupplicantRing(benchmark::State& state) {
    auto recorder = std::make_shared<tiwlan::Recorder>();
    recorder->setDefault(0x223838, {0, kOwn});
    recorder->setDefault(0x222004, {0, kAp});
    tiwlan::useDriver(recorder);
    CreateLibLinux();
    ResetStateMachine();
    SUPP_Initialize("tiwlan0");
    SUPP_SetNetworkInfo(2, 1, 0, 1, 0, nullptr, nullptr,
                        reinterpret_cast<const uint8_t*>("handset"), 7);
    // Associated once the driver was told the network: the port opens.
    bool ready = waitUntil([] { return CurrentSuppState() == STATE_WAIT_ASSOCIATED; });
    recorder->postEvent(0);
    ready = ready && waitUntil([] { return PortOpen(); });
    const Bytes frame = eapolFrame(static_cast<size_t>(state.range(0)));
    // Counting starts from the calls already made, since setup or an earlier run of this function
    // may have reached the receive call; the >= test keeps extra calls from stalling the wait.
    uint64_t seen = odstk::callCount("ODSTK_LINK_ReceiveEapol");
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("the frames do not arrive");
            break;
        }
        for (int i = 0; i < kBatch; ++i) recorder->postEvent(8, frame);
        seen += kBatch;
        // A timeout leaves ready false and the next pass skips with an error; the ten seconds
        // spent stay in the measurement.
        ready = waitUntil([seen] { return odstk::callCount("ODSTK_LINK_ReceiveEapol") >= seen; });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    SUPP_Terminate();
    tiwlan::drainEvents();
    ReleaseAdapter();
    DestroyLibLinux();
    tiwlan::useDriver(nullptr);
}

// The same bytes handed from one thread to another under a mutex.
void BM_BareHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Bytes> queue;
    uint64_t taken = 0;
    bool stop = false;
    // The consumer holds the lock except while waiting; one condition variable serves both sides,
    // so notify_all is needed to reach the producer waiting for taken == sent.
    std::thread consumer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            // The producer sets stop only after every frame was taken, so testing it first drops
            // nothing.
            if (stop) return;
            // Copies the bytes past the 14-byte header, so the bare path also pays one copy of the
            // body.
            Bytes body(queue.front().begin() + 14, queue.front().end());
            queue.pop_front();
            benchmark::DoNotOptimize(body.data());
            ++taken;
            cv.notify_all();
        }
    });
    const Bytes frame = eapolFrame(static_cast<size_t>(state.range(0)));
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // Locking and notifying per frame matches the per-frame postEvent of the ring
            // benchmark, and the consumer may start before the batch is complete.
            std::lock_guard lock(mutex);
            queue.push_back(frame);
            cv.notify_all();
        }
        sent += kBatch;
        std::unique_lock lock(mutex);
        // taken never exceeds sent, so equality means the whole batch was taken.
        cv.wait(lock, [&] { return taken == sent; });
    }
    {
        // Set under the lock so the consumer cannot test stop and then miss the wake.
        std::lock_guard lock(mutex);
        stop = true;
        cv.notify_all();
    }
    consumer.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Datagrams of the configuration channel.
std::atomic<uint64_t> gConfigured{0};
// Counts after OnConfigMessage returns, so a datagram counts only once handled; the counter is
// atomic because waitUntil reads it on the benchmark thread.
int32_t countConfig(const uint8_t* buffer, uint32_t length) {
    int32_t r = OnConfigMessage(buffer, length);
    ++gConfigured;
    return r;
}

// unlink clears a socket file left by an earlier run, which would make bind fail; copying one byte
// short of sun_path leaves the zeroed struct's terminating NUL. Returns -1 when bind fails.
int boundSocket(const char* path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    std::strncpy(me.sun_path, path, sizeof me.sun_path - 1);
    unlink(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The result of sendto is not checked, so a datagram that is not sent shows up only as the
// caller's timed-out wait.
void sendTo(int fd, const char* path, const void* data, size_t length) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, path, sizeof to.sun_path - 1);
    sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

constexpr int kDatagrams = 32;

void BM_ConfigDatagrams(benchmark::State& state) {
    mkdir("/var/run", 0755);
    ResetSettings(true);
    if (ipc_SetupConfigSocket() != 0 || ipc_CreateInterface() != 0) {
        state.SkipWithError("no configuration socket");
        return;
    }
    const TI_ConfigHandlerRecord record{0, countConfig, 0};
    ipc_RegisterConfigHandler(&record);
    int client = boundSocket(SUPP_CLIENT_PATH);
    // Two 32-bit words: the setting SUPP_CFG_NETWORK_MODE and the value 1.
    const uint32_t datagram[2] = {SUPP_CFG_NETWORK_MODE, 1};
    // gConfigured is global and the benchmark function runs several times, so the target starts
    // from the count already reached, not from 0.
    uint64_t sent = gConfigured;
    bool ok = true;
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("datagrams lost");
            break;
        }
        for (int i = 0; i < kDatagrams; ++i)
            sendTo(client, SUPP_SERVER_PATH, datagram, sizeof datagram);
        sent += kDatagrams;
        ok = waitUntil([sent] { return gConfigured >= sent; });
    }
    state.SetItemsProcessed(state.iterations() * kDatagrams);
    close(client);
    unlink(SUPP_CLIENT_PATH);
    ipc_CloseConfigSocket();
}

void BM_BareRecvfrom(benchmark::State& state) {
    // Plain sockets under /tmp, so only the socket layer and one reader thread are measured.
    int server = boundSocket("/tmp/bench_server");
    int client = boundSocket("/tmp/bench_client");
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        uint8_t buf[SUPP_MAX_DATAGRAM];
        sockaddr_un from{};
        for (;;) {
            socklen_t size = sizeof from;
            ssize_t n =
                recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // The reader ends on a result of 0 or less; the shutdown at teardown is what brings
            // that about.
            if (n <= 0) return;
            ++received;
        }
    });
    const uint32_t datagram[2] = {SUPP_CFG_NETWORK_MODE, 1};
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDatagrams; ++i)
            sendTo(client, "/tmp/bench_server", datagram, sizeof datagram);
        sent += kDatagrams;
        // The wait's result is ignored here, so a lost datagram costs ten seconds rather than an
        // error.
        waitUntil([&] { return received >= sent; });
    }
    state.SetItemsProcessed(state.iterations() * kDatagrams);
    shutdown(server, SHUT_RDWR);
    reader.join();
    close(server);
    close(client);
}

// The driver's set-SSID of the network, counted.
class SsidRecorder : public tiwlan::Recorder {
  public:
    // Counts commands of code 0x222014 whose input has 'h' at index 4, then forwards to
    // Recorder::command so the reply is unchanged; joins is atomic because the benchmark thread
    // polls it.
    tiwlan::Reply command(uint32_t code, const Bytes& in, size_t outSize) override {
        if (code == 0x222014 && in.size() > 4 && in[4] == 'h') ++joins;
        return Recorder::command(code, in, outSize);
    }
    std::atomic<uint64_t> joins{0};
};

void BM_SsidToDriver(benchmark::State& state) {
    auto recorder = std::make_shared<SsidRecorder>();
    recorder->setDefault(0x223838, {0, kOwn});
    tiwlan::useDriver(recorder);
    ResetSettings(true);
    // Four code bytes, then "tiwlan0" with its terminating NUL (8 bytes), handed straight to
    // OnConfigMessage with no socket in between.
    const std::string start = std::string("\x58\x34\x22\x00", 4) + std::string("tiwlan0", 8);
    OnConfigMessage(reinterpret_cast<const uint8_t*>(start.data()),
                    static_cast<uint32_t>(start.size()));
    // Bytes past those listed are zero; all 40 are handed over on every pass, and each pass waits
    // for one more counted command.
    uint8_t ssid[40] = {0x14, 0x20, 0x22, 0x00, 7, 0, 0, 0, 'h', 'a', 'n', 'd', 's', 'e', 't'};
    uint64_t seen = recorder->joins;
    bool ok = true;
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("the SSID does not reach the driver");
            break;
        }
        OnConfigMessage(ssid, sizeof ssid);
        ++seen;
        ok = waitUntil([&] { return recorder->joins >= seen; });
    }
    state.SetItemsProcessed(state.iterations());
    TerminateTIS_Manager();
    tiwlan::drainEvents();
    tiwlan::useDriver(nullptr);
}

// One wake of another thread and its answer.
void BM_BareWake(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    // Both counters change only under the mutex: in pass 3 asked becomes 3, the other thread sees
    // 3 > 2, sets answered to 3 and wakes the waiter.
    uint64_t asked = 0, answered = 0;
    bool stop = false;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stop || asked > answered; });
            if (stop) return;
            answered = asked;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        ++asked;
        cv.notify_all();
        cv.wait(lock, [&] { return answered == asked; });
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        cv.notify_all();
    }
    other.join();
    state.SetItemsProcessed(state.iterations());
}

// Thirty PACs of 48-byte PAC-Opaques in a fresh folder.
struct PacFolder {
    // mkdtemp fills the local array and dir copies it before the array goes out of scope; if
    // mkdtemp fails the file lands in /tmp. ForgetPacQueue drops PACs from earlier use before
    // kPacQLimit are cached.
    PacFolder() {
        char path[] = "/tmp/pac-benchXXXXXX";
        dir = mkdtemp(path) ? path : "/tmp";
        file = dir + "/eap-fast-pacs";
        SetPacStorePath(file.c_str());
        ForgetPacQueue();
        for (int i = 0; i < kPacQLimit; ++i) cache(i);
    }
    // The file is removed before the folder, since rmdir removes only an empty folder.
    ~PacFolder() {
        ForgetPacQueue();
        SetPacStorePath(nullptr);
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    // The identity "user<i>" differs per i; the 16-byte A-ID has two set bytes and the 48-byte PAC
    // starts with i, the rest zero.
    void cache(int i) {
        const std::string identity = "user" + std::to_string(i);
        const uint8_t aId[16] = {0xA1, 0xD0};
        uint8_t pac[48] = {uint8_t(i)};
        CachePac(identity.c_str(), aId, sizeof aId, pac, sizeof pac, 86400);
    }
    std::string dir, file;
};

void BM_CachePac(benchmark::State& state) {
    PacFolder folder;
    int i = 0;
    for (auto _ : state) folder.cache(i++ % kPacQLimit);
    state.SetItemsProcessed(state.iterations());
}

void BM_BareWriteSyncRename(benchmark::State& state) {
    PacFolder folder;
    uint8_t* content = nullptr;
    size_t size = 0;
    // Reads back the file PacFolder wrote, so the bare loop writes exactly the bytes CachePac
    // produced.
    if (wlanSecurityReadPacsFile(folder.file.c_str(), &content, &size) != 0) {
        state.SkipWithError("no PAC file");
        return;
    }
    const std::string temporary = folder.file + ".new";
    for (auto _ : state) {
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, content, size) != ssize_t(size) || fsync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        close(fd);
        // rename swaps the new file in at once, so the PAC file holds either the old or the new
        // content.
        rename(temporary.c_str(), folder.file.c_str());
    }
    free(content);
    state.SetItemsProcessed(state.iterations());
}

// Real time is measured because much of the work runs on other threads or waits on I/O; it also
// adds "/real_time" to each name, which main looks up.
BENCHMARK(BM_CachePac)->UseRealTime();
BENCHMARK(BM_BareWriteSyncRename)->UseRealTime();
BENCHMARK(BM_ConfigDatagrams)->UseRealTime();
BENCHMARK(BM_BareRecvfrom)->UseRealTime();
BENCHMARK(BM_SsidToDriver)->UseRealTime();
BENCHMARK(BM_BareWake)->UseRealTime();
BENCHMARK(BM_SupplicantRing)->Arg(100)->Arg(1400)->UseRealTime();
BENCHMARK(BM_BareHandOff)->Arg(100)->Arg(1400)->UseRealTime();

// Keeps items_per_second by full name; a later run under the same name replaces the earlier rate.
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

}  // namespace

// rates[] yields 0 for a name that did not run, and no line is printed then; 40000/s through the
// ring against 80000/s bare prints ratio 0.500.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"100", "1400"}) {
        double ring = reporter.rates[std::string("BM_SupplicantRing/") + size + "/real_time"];
        double bare = reporter.rates[std::string("BM_BareHandOff/") + size + "/real_time"];
        if (ring > 0 && bare > 0)
            std::printf(
                "EAPOL frames of %s bytes: %.0f/s through the ring, %.0f/s bare, ratio %.3f\n",
                size, ring, bare, ring / bare);
    }
    auto ratio = [&](const char* what, const char* ours, const char* bare) {
        double a = reporter.rates[std::string(ours) + "/real_time"];
        double b = reporter.rates[std::string(bare) + "/real_time"];
        if (a > 0 && b > 0) std::printf("%s: %.0f/s, bare %.0f/s, ratio %.3f\n", what, a, b, a / b);
    };
    ratio("Configuration datagrams", "BM_ConfigDatagrams", "BM_BareRecvfrom");
    ratio("SSID datagrams to the driver's set-SSID", "BM_SsidToDriver", "BM_BareWake");
    ratio("CachePac with 30 PACs stored", "BM_CachePac", "BM_BareWriteSyncRename");
    benchmark::Shutdown();
    return 0;
}
