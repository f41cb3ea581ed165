// EAPOL frames per second from a driver event through the adapter's event
// thread, the handler, the ring and the supplicant thread to the toolkit's
// receive call, as a ratio against a bare mutex and condition-variable
// hand-off of the same bytes between two threads, in the same run.  Both
// hand over batches of eight frames (half the ring) and wait for them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "odstk/script.h"
#include "supplicant.h"
#include "tiwlan/recorder.h"
#include "trace.h"

namespace {

using tiwlan::Bytes;
constexpr int kBatch = 8;

const Bytes kOwn{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kAp{0x00, 0x11, 0x22, 0x33, 0x44, 0x01};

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
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::yield();
    return true;
}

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
    uint64_t seen = odstk::callCount("ODSTK_LINK_ReceiveEapol");
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("the frames do not arrive");
            break;
        }
        for (int i = 0; i < kBatch; ++i) recorder->postEvent(8, frame);
        seen += kBatch;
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
    std::thread consumer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) return;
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
            std::lock_guard lock(mutex);
            queue.push_back(frame);
            cv.notify_all();
        }
        sent += kBatch;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return taken == sent; });
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        cv.notify_all();
    }
    consumer.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_SupplicantRing)->Arg(100)->Arg(1400)->UseRealTime();
BENCHMARK(BM_BareHandOff)->Arg(100)->Arg(1400)->UseRealTime();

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
    benchmark::Shutdown();
    return 0;
}
