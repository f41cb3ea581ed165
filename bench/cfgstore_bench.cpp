// get<Section>/set<Section> round trips per second for a small section
// (MiscSettings, 108 bytes) and the largest (URLSettings, 2,064 bytes), as a
// ratio against a plain memcpy of the same bytes in and out under a SysV
// semaphore, measured in the same run.  Every set stores a changed section,
// so it also validates and sends its change notice to a listener that drains
// the cfgstore socket.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "libhandset.h"

namespace {

union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// The block, its semaphores and a draining cfgstore socket, as cfgstore
// would provide them.
struct Store {
    int shmid = shmget(ftok("/tmp", 'y'), CFG_SHM_SIZE, IPC_CREAT | 0666);
    int semid = semget(ftok("/tmp", 'x'), CFG_NUM_SEMS, IPC_CREAT | 0666);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    std::thread drain;

    Store() {
        unsigned short ones[CFG_NUM_SEMS];
        for (auto& v : ones) v = 1;
        SemArg arg;
        arg.array = ones;
        semctl(semid, 0, SETALL, arg);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, CFGSTORE_SOCKET);
        unlink(a.sun_path);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        drain = std::thread([fd = listener] {
            int c = accept(fd, nullptr, nullptr);
            char buf[4096];
            while (c >= 0 && read(c, buf, sizeof buf) > 0) {
            }
        });
        drain.detach();
    }
};

Store& store() {
    static Store s;
    return s;
}

void lockedCopy(int semid, void* to, const void* from, size_t n) {
    sembuf down{0, -1, SEM_UNDO}, up{0, 1, SEM_UNDO};
    semop(semid, &down, 1);
    std::memcpy(to, from, n);
    semop(semid, &up, 1);
}

// Peer: the same bytes in and out under a semaphore, `iterations` times.
double peerSeconds(size_t size, int64_t iterations) {
    auto* shm = static_cast<uint8_t*>(shmat(store().shmid, nullptr, 0));
    std::vector<uint8_t> mine(size, 1);
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
        mine[0] = static_cast<uint8_t>(i);
        lockedCopy(store().semid, shm + 6232, mine.data(), size);
        lockedCopy(store().semid, mine.data(), shm + 6232, size);
        benchmark::DoNotOptimize(mine.data());
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shmdt(shm);
    return s;
}

template <typename T, int (*Set)(const T*), int (*Get)(T*), size_t TextOffset>
void roundTrip(benchmark::State& state) {
    store();
    T section{};
    Get(&section);
    auto* text = reinterpret_cast<char*>(&section) + TextOffset;
    int64_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        text[0] = static_cast<char>('a' + (n++ % 26));  // always a change
        Set(&section);
        Get(&section);
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["x_locked_memcpy"] = ours / peerSeconds(sizeof(T), n);
}

BENCHMARK(
    roundTrip<MiscSettings, setMiscSettings, getMiscSettings, offsetof(MiscSettings, greetingMsg)>)
    ->Name("cfg_round_trip/MiscSettings_108B");
BENCHMARK(
    roundTrip<URLSettings, setURLSettings, getURLSettings, offsetof(URLSettings, servicesUrl) + 7>)
    ->Name("cfg_round_trip/URLSettings_2064B");

}  // namespace

BENCHMARK_MAIN();
