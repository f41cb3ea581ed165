// Send-time jitter of rtpburst: 500 packets of its 20 ms stream, each packet's
// departure taken by the kernel on the loopback interface, measured as the
// deviation from the ideal 20 ms grid.  The peer in the same run: a minimal
// loop that sends the same packet after clock_nanosleep(TIMER_ABSTIME) on the
// same grid, at the same real-time priority, timed the same way.  rtpburst
// is pointed at 127.0.0.1, so it also receives its own stream, as it would
// receive a peer's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char* kProgram = "/usr/sbin/rtpburst";
constexpr int kPackets = 500;
constexpr double kInterval = 0.020;
constexpr uint16_t kRtpPort = 29000;
constexpr uint16_t kLoopPort = 29002;

// Departure times (s) of UDP datagrams to `port` leaving through lo.
class Departures {
  public:
    Departures() {
        // Only ETH_P_ALL taps see datagrams leaving, not just arriving.
        fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        timeval quiet{2, 0};  // a sender that stopped ends the collection
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Departures() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    std::vector<double> collect(uint16_t port, int count) {
        std::vector<double> times;
        while (static_cast<int>(times.size()) < count) {
            uint8_t frame[256];
            char control[256];
            sockaddr_ll from{};
            iovec iov{frame, sizeof frame};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fd_, &msg, 0);
            if (n < 0) break;
            // On lo each datagram is seen leaving and arriving: take it leaving.
            if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) ||
                n < 28)
                continue;
            const auto* ip = reinterpret_cast<const iphdr*>(frame);
            if (ip->protocol != IPPROTO_UDP) continue;
            const auto* udp = reinterpret_cast<const udphdr*>(frame + ip->ihl * 4);
            if (ntohs(udp->dest) != port) continue;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t;
                    std::memcpy(&t, CMSG_DATA(c), sizeof t);
                    times.push_back(static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9);
                }
            }
        }
        return times;
    }

  private:
    int fd_ = -1;
};

struct Jitter {
    double mean = 0, p99 = 0, max = 0;  // microseconds
};

// Deviations from the grid t0 + 20 ms * i, with t0 chosen as the median
// offset so one late first packet does not shift the whole grid.
Jitter jitter(const std::vector<double>& times) {
    std::vector<double> offsets;
    for (size_t i = 0; i < times.size(); ++i) offsets.push_back(times[i] - kInterval * i);
    std::vector<double> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double t0 = sorted[sorted.size() / 2];
    std::vector<double> dev;
    for (double o : offsets) dev.push_back(std::fabs(o - t0) * 1e6);
    std::sort(dev.begin(), dev.end());
    Jitter j;
    for (double d : dev) j.mean += d / static_cast<double>(dev.size());
    j.p99 = dev[dev.size() * 99 / 100];
    j.max = dev.back();
    return j;
}

// The peer: the same 172 bytes on the same grid, by absolute sleeps.
void sleepLoop() {
    sched_param rr{};
    rr.sched_priority = 50;
    pthread_setschedparam(pthread_self(), SCHED_RR, &rr);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kLoopPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Unconnected: nobody listens on the port, and a connected socket would
    // fail every other send with the port-unreachable error of the last.
    uint8_t packet[172] = {0x80};
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < kPackets + 5; ++i) {
        next.tv_nsec += static_cast<long>(kInterval * 1e9);
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

void BM_SendJitter(benchmark::State& state) {
    for (auto _ : state) {
        Departures capture;
        if (!capture.ok()) {
            state.SkipWithError("no packet socket on lo (needs the sandbox)");
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(kProgram, kProgram, "127.0.0.1", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::vector<double> burst = capture.collect(kRtpPort, kPackets);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);

        std::thread loop(sleepLoop);
        std::vector<double> reference = capture.collect(kLoopPort, kPackets);
        loop.join();

        if (burst.size() < kPackets || reference.size() < kPackets) {
            state.SkipWithError("too few packets captured");
            return;
        }
        const Jitter b = jitter(burst), r = jitter(reference);
        state.counters["rtpburst_mean_us"] = b.mean;
        state.counters["rtpburst_p99_us"] = b.p99;
        state.counters["rtpburst_max_us"] = b.max;
        state.counters["sleep_loop_mean_us"] = r.mean;
        state.counters["sleep_loop_p99_us"] = r.p99;
        state.counters["sleep_loop_max_us"] = r.max;
        state.counters["p99_ratio"] = r.p99 > 0 ? b.p99 / r.p99 : 0;
    }
}
BENCHMARK(BM_SendJitter)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
