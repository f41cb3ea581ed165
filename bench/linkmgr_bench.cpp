// linkmgr's scan-result processing and roam decision latency.
//
// Scan results: fetch (through the adapter), element walk and sort of a
// 64-entry BSSID list, per entry, as a ratio against copying the same list
// and qsort-ing it by RSSI alone in the same run.
//
// Roaming: the daemon against the WLAN simulator's world in real time, with
// an in-process supplicant.  From the simulator's disassociated event to
// linkmgr's first scan request, and to the connected state on the other
// access point, as a ratio against the adapter's bare event round trip
// (event delivered, one command back) in the same run.  The scans' dwell
// times in the simulator are part of the second figure.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "cfgstore_process.h"
#include "collect.h"
#include "daemon.h"
#include "tiwlan/supp_config.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;
using tiwlan::Bytes;

// Reads the name of process 1 from /proc. main refuses to run unless that name is "siminit".
bool inSandbox() {
    std::ifstream comm("/proc/1/comm");
    std::string name;
    std::getline(comm, name);
    return name == "siminit";
}

// Gives milliseconds since the first call, because the static start is fixed then; the first
// caller gets 0. measureRoams hands it to the world as its clock, so the simulation runs in real
// time.
int64_t sinceStart() {
    static const auto start = Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// --- Scan results ---------------------------------------------------------

// 64 access points over both bands, with the elements a network sends.
std::string manyAps() {
    // Each AP gets BSSID last byte i, one of five SSIDs (i % 5), the channel table cycled by i %
    // 8, and RSSI -30 - (i*37)%55, spreading from -30 to -84; e.g. i=2 gives 74%55=19, so -49.
    std::string s;
    const int channels[] = {1, 6, 11, 36, 44, 100, 149, 3};
    for (int i = 0; i < 64; ++i) {
        char ap[320];
        std::snprintf(ap, sizeof ap,
                      "ap A%d\n bssid 02:00:00:00:05:%02x\n ssid \"net %d\"\n channel %d\n"
                      " wmm uapsd\n tim 2\n country DE 1-13-20\n ap-name name%d\n rssi %d\n",
                      i, i, i % 5, channels[i % 8], i, -30 - (i * 37) % 55);
        s += ap;
    }
    return s;
}

// The list the simulator gives after scanning every channel of both bands.
Bytes scannedList() {
    // The world's clock lambda captures now by reference, so raising it moves simulated time
    // without waiting in real time.
    int64_t now = 0;
    wlansim::World timed(wlansim::parseScenario(manyAps()), [&] { return now; });
    for (int band : {0, 1}) {
        std::vector<int> channels;
        if (band == 0)
            for (int c = 1; c <= 14; ++c) channels.push_back(c);
        else
            for (int c : {36, 44, 100, 149}) channels.push_back(c);
        linkmgr::ScanRequest r = linkmgr::makeScanRequest(band, false, "", 1, channels);
        // The scan request is handed to the world as its raw struct bytes.
        const auto* p = reinterpret_cast<const uint8_t*>(&r);
        timed.command(TIWLAN_CMD_START_SCAN, Bytes(p, p + sizeof r), 0);
        now += 10000;
        timed.advance();
    }
    // The full list is fetched with TIWLAN_MAX_BSSID_LIST as the reply's room, and is returned as
    // the bytes ListDriver replays.
    return timed.command(TIWLAN_CMD_GET_FULL_BSSID_LIST, {}, TIWLAN_MAX_BSSID_LIST).out;
}

// A driver that answers every list fetch with the same bytes.
class ListDriver : public tiwlan::Driver {
  public:
    // Replays one fixed list. Any other command code gets a default Reply, and attach/detach
    // ignore the sink, so no events ever arrive.
    explicit ListDriver(Bytes list) : list_(std::move(list)) {}
    tiwlan::Reply command(uint32_t code, const Bytes&, size_t) override {
        return code == TIWLAN_CMD_GET_FULL_BSSID_LIST ? tiwlan::Reply{0, list_} : tiwlan::Reply{};
    }
    void attach(tiwlan::EventSink) override {}
    void detach() override {}

  private:
    Bytes list_;
};

const Bytes& theList() {
    // Built once on first use and shared, so both scan benchmarks work on identical bytes.
    static const Bytes list = scannedList();
    return list;
}

// Each iteration fetches through the adapter, splits the entries, parses every entry's elements
// and sorts. Items processed are iterations × entries, so items_per_second is a per-entry rate
// that main turns into ns per entry.
void BM_LinkmgrScanResults(benchmark::State& state) {
    tiwlan::useDriver(std::make_shared<ListDriver>(theList()));
    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    size_t entries = 0;
    for (auto _ : state) {
        uint8_t* buf = nullptr;
        uint32_t length = 0;
        if (TI_GetFullBSSIDList(h, &buf, &length) != 0) state.SkipWithError("fetch failed");
        std::vector<linkmgr::BssidEntry> list = linkmgr::bssidEntries(buf, length);
        for (const linkmgr::BssidEntry& e : list) {
            linkmgr::ApElements elements;
            linkmgr::parseElements(e, elements);
            benchmark::DoNotOptimize(elements);
        }
        linkmgr::sortByBandMode(list, 4);
        entries = list.size();
        benchmark::DoNotOptimize(list.data());
        // The caller owns the fetched buffer, so it is freed every iteration to keep the heap
        // steady.
        free(buf);
    }
    TI_AdapterDeinit(h);
    tiwlan::useDriver(nullptr);
    // entries holds the last iteration's count; each iteration sees the same list.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries));
}

// Reads each entry's 32-bit RSSI at offset kRssi through memcpy, since entries need not be
// aligned. It sorts strongest first: -40 against -70 returns -1, and equal values return 0.
int byRssi(const void* a, const void* b) {
    int32_t ra, rb;
    std::memcpy(&ra, *static_cast<const uint8_t* const*>(a) + linkmgr::entry::kRssi, 4);
    std::memcpy(&rb, *static_cast<const uint8_t* const*>(b) + linkmgr::entry::kRssi, 4);
    return ra > rb ? -1 : ra < rb;
}

// Walks the same layout linkmgr gets: a 4-byte count, then entries that each begin with their
// 4-byte length. The malloc and copy stand in for the fetch's allocation, so both figures include
// one.
void BM_CopyAndQsort(benchmark::State& state) {
    const Bytes& list = theList();
    size_t entries = 0;
    for (auto _ : state) {
        auto* copy = static_cast<uint8_t*>(malloc(list.size()));
        std::memcpy(copy, list.data(), list.size());
        uint32_t count;
        std::memcpy(&count, copy, 4);
        std::vector<const uint8_t*> p;
        p.reserve(count);
        // The at + 4 bound keeps each length read inside the buffer even if the count claims more
        // entries.
        for (size_t at = 4, i = 0; i < count && at + 4 <= list.size(); ++i) {
            uint32_t len;
            std::memcpy(&len, copy + at, 4);
            p.push_back(copy + at);
            at += len;
        }
        qsort(p.data(), p.size(), sizeof p[0], byRssi);
        entries = p.size();
        benchmark::DoNotOptimize(p.data());
        free(copy);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries));
}

// --- Roaming --------------------------------------------------------------

// The bare round trip: an event delivered on the adapter's thread, whose
// handler sends one command back.
class EchoDriver : public tiwlan::Driver {
  public:
    // Only the driver-state command signals the waiter. It sets the flag under the mutex so the
    // waiting thread cannot miss the notify.
    tiwlan::Reply command(uint32_t code, const Bytes&, size_t) override {
        if (code == TIWLAN_CMD_GET_DRIVER_STATE) {
            std::lock_guard lock(m);
            answered = true;
            cv.notify_all();
        }
        return {};
    }
    // The sink is kept so bareRoundTripUs can inject events as if the driver raised them.
    void attach(tiwlan::EventSink s) override { sink = std::move(s); }
    void detach() override {}
    tiwlan::EventSink sink;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
};

// Global because the event handler receives only the event data, with no context pointer.
TI_HANDLE gEchoAdapter = nullptr;

// Sending the driver-state command is what completes one round trip.
void echoHandler(const TI_EventData*) {
    int32_t state;
    TI_GetDriverState(gEchoAdapter, &state);
}

// Averages 2000 round trips. Each clears the flag under the lock before injecting event 1 (the
// registered id), so a previous answer cannot end this wait. cv.wait releases the lock while the
// adapter's thread answers.
double bareRoundTripUs() {
    auto driver = std::make_shared<EchoDriver>();
    tiwlan::useDriver(driver);
    gEchoAdapter = TI_AdapterInit("tiwlan0");
    TI_EventRecord r{1, {}, echoHandler};
    TI_RegisterEvent(gEchoAdapter, &r);
    constexpr int kRuns = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        std::unique_lock lock(driver->m);
        driver->answered = false;
        driver->sink(1, {});
        driver->cv.wait(lock, [&] { return driver->answered; });
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRuns;
    tiwlan::drainEvents();
    TI_AdapterDeinit(gEchoAdapter);
    tiwlan::useDriver(nullptr);
    return us;
}

// The world in real time, noting when it drops the link and when the next
// scan request comes.
class TimedWorld : public wlansim::World {
  public:
    using World::World;
    // Wraps the sink so the disassociation is stamped before linkmgr sees the event.
    void attach(tiwlan::EventSink sink) override {
        World::attach([this, sink = std::move(sink)](uint32_t id, Bytes data) {
            if (id == linkmgr::EVENT_DISASSOCIATED && armed) lostAt = Clock::now();
            sink(id, std::move(data));
        });
    }
    tiwlan::Reply command(uint32_t code, const Bytes& in, size_t out) override {
        // Only the first scan request after an armed loss is stamped; later scans of the same roam
        // leave scanAt unchanged.
        if (code == TIWLAN_CMD_START_SCAN && armed && lostAt && !scanAt) scanAt = Clock::now();
        return World::command(code, in, out);
    }
    // armed is set by the measuring thread and read on the event and command paths. lostAt and
    // scanAt are reset before each drop.
    std::atomic<bool> armed{false};
    std::optional<Clock::time_point> lostAt, scanAt;
};

// Environment without an event hub: subscribe reports 0 and delivers nothing, and no stop signal
// is watched, so the daemon is stopped only through requestStop.
class NoHub : public linkmgr::Env {
  public:
    int subscribe(int, EvhubCallback) override { return 0; }
    void unsubscribe(int) override {}
    void watchStopSignal(linkmgr::Daemon&) override {}
    void stopWatching() override {}
};

// Two access points of the network, both too weak for the driver to roam
// between them on its own, strong enough for linkmgr's scans to hear.
const char* kRoamScenario = R"(
ap AP1
  bssid 02:00:00:00:06:01
  ssid handset
  channel 1
  rssi -78
ap AP2
  bssid 02:00:00:00:06:06
  ssid handset
  channel 6
  rssi -80
)";

// One value per completed roam in each vector. Both are appended together, so their sizes match.
struct RoamTimes {
    std::vector<double> toScanMs, toConnectedMs;
};

// A ticker advances the world every millisecond against sinceStart. A datagram socket at
// SUPP_SERVER_PATH feeds the collector, and the daemon runs on its own thread. Shutdown stops the
// daemon before clearing running, then joins the ticker and supplicant.
RoamTimes measureRoams(int roams) {
    RoamTimes t;
    auto world = std::make_shared<TimedWorld>(wlansim::parseScenario(kRoamScenario), sinceStart);
    std::atomic<bool> running{true};
    std::thread ticker([&] {
        while (running) {
            world->advance();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The supplicant: configuration datagrams joined with the world.
    mkdir("/var/run", 0755);
    // Removes a socket file left by an earlier run; bind would fail on an existing path.
    unlink(SUPP_SERVER_PATH);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    std::strncpy(me.sun_path, SUPP_SERVER_PATH, sizeof me.sun_path - 1);
    bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    // The 100 ms receive timeout lets the supplicant loop recheck running; without it, join could
    // block forever on recv.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::thread supplicant([&] {
        suppresp::Collector collector(world);
        uint8_t buf[SUPP_MAX_DATAGRAM];
        while (running) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) collector.take(buf, static_cast<size_t>(n));
        }
    });

    tiwlan::useDriver(world);
    linkmgr::Clock clock;
    NoHub env;
    linkmgr::Daemon daemon(clock, env);
    // daemon.run blocks on this thread until requestStop.
    std::thread main([&] {
        char name[] = "linkmgr";
        char* argv[] = {name, nullptr};
        daemon.run(1, argv);
    });
    auto connected = [&] { return (daemon.snapshot().word & linkmgr::LINK_STATE_CONNECTED) != 0; };
    // Polls every 200 µs until done or the deadline and returns a final check, so success right at
    // the deadline still counts. The polling adds up to 200 µs to each connected time.
    auto waitFor = [&](auto done, int seconds) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!done() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return done();
    };
    std::string current = "AP1";
    if (waitFor(connected, 60)) {
        // Picks the starting AP by the associated BSSID's last byte: 0x06 is AP2 in kRoamScenario,
        // anything else AP1.
        current = world->associated() && (*world->associated())[5] == 0x06 ? "AP2" : "AP1";
        for (int i = 0; i < roams; ++i) {
            const std::string other = current == "AP1" ? "AP2" : "AP1";
            // Stamps are cleared before arming so a roam is timed only from its own drop.
            world->lostAt.reset();
            world->scanAt.reset();
            world->armed = true;
            world->script("drop " + current);
            // Waits up to 10 s for the link to fall, then up to 60 s to reconnect. Either timeout
            // ends the series, keeping only completed roams.
            if (!waitFor([&] { return !connected(); }, 10) || !waitFor(connected, 60)) break;
            // Stamped right after detection, before disarming, so toConnectedMs spans from loss to
            // observed connection.
            const auto done = Clock::now();
            world->armed = false;
            if (!world->lostAt || !world->scanAt) break;
            t.toScanMs.push_back(
                std::chrono::duration<double, std::milli>(*world->scanAt - *world->lostAt).count());
            t.toConnectedMs.push_back(
                std::chrono::duration<double, std::milli>(done - *world->lostAt).count());
            // Restores the dropped AP so the next round can roam back to it.
            world->script("restore " + current);
            current = other;
        }
    }
    daemon.requestStop(SIGTERM);
    main.join();
    tiwlan::drainEvents();
    running = false;
    ticker.join();
    supplicant.join();
    close(fd);
    tiwlan::useDriver(nullptr);
    return t;
}

// Records items_per_second per benchmark function. Aggregates other than the mean are skipped, so
// with repetitions the mean, reported after the runs, is the rate kept.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// An empty vector gives 0 rather than dividing by zero.
double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

}  // namespace

BENCHMARK(BM_CopyAndQsort);
BENCHMARK(BM_LinkmgrScanResults);

int main(int argc, char** argv) {
    if (!inSandbox()) {
        std::fprintf(stderr, "linkmgr_bench: run it in the sandbox (./run-bench)\n");
        return 2;
    }
    // The handset's default log mask: the walk's debug lines cost no write.
    setlogmask(LOG_UPTO(LOG_ERR));
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Rates are items per second, so 1e9/rate is ns per entry, and peer/ours is linkmgr's time
    // over copy-and-qsort's. For example, 2e6/s against 1e7/s gives 500 ns, 100 ns and a ratio of
    // 5.00.
    const double ours = reporter.rates["BM_LinkmgrScanResults"];
    const double peer = reporter.rates["BM_CopyAndQsort"];
    if (ours > 0 && peer > 0)
        std::printf("\nScan results, ns per entry: linkmgr %.1f, copy and qsort %.1f, ratio %.2f\n",
                    1e9 / ours, 1e9 / peer, peer / ours);

    // The configuration store runs only around the roaming measurements and is stopped and reaped
    // afterwards.
    const pid_t store = startConfigStore();
    const double bare = bareRoundTripUs();
    const RoamTimes roams = measureRoams(5);
    kill(store, SIGTERM);
    waitpid(store, nullptr, 0);
    if (roams.toConnectedMs.empty()) {
        std::fprintf(stderr, "linkmgr_bench: no roam completed\n");
        return 1;
    }
    const double scan = mean(roams.toScanMs), connected = mean(roams.toConnectedMs);
    // Times in ms are multiplied by 1000 to divide by the round trip in µs; a 3 ms scan against a
    // 20 µs round trip prints 150x.
    std::printf(
        "Roaming over %zu drops: disassociated -> first scan request %.2f ms (%.0fx the "
        "bare event round trip of %.1f us), -> connected on the other access point "
        "%.1f ms (%.0fx)\n",
        roams.toConnectedMs.size(), scan, scan * 1000 / bare, bare, connected,
        connected * 1000 / bare);
    benchmark::Shutdown();
    return 0;
}
