#include "tool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "handset/audio.h"
#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "handset/sysinfo.h"
#include "stream.h"

namespace rtpburst {
namespace {

using handset::cxx::UniqueFd;

constexpr int kTimerValue = 0x12345678;

class Timer {
  public:
    Timer() {
        sigevent ev{};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGUSR1;
        ev.sigev_value.sival_int = kTimerValue;
        if (timer_create(CLOCK_REALTIME, &ev, &id_) == 0) created_ = true;
    }
    ~Timer() {
        if (created_) timer_delete(id_);
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    bool start() {
        itimerspec every{};
        every.it_value.tv_nsec = kIntervalNs;
        every.it_interval.tv_nsec = kIntervalNs;
        return created_ && timer_settime(id_, 0, &every, nullptr) == 0;
    }

  private:
    timer_t id_{};
    bool created_ = false;
};

class RealClock : public Clock {
  public:
    timespec now() override {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }
};

// Unbuffered standard output, so each event shows the moment it happens.
class StdOut : public Output {
  public:
    void write(std::string_view text) override {
        handset::cxx::writeFull(STDOUT_FILENO, text.data(), text.size());
    }
};

// The handset is in a call with one RTP stream each way while the tester
// runs, so the link manager and the audio server act as in a real call.
void setCallStatuses() {
    AUD_MT_SetState(1);
    setTSPECStatus(200, 80000);
    setCallStateStatus(1);
    setRTPInStatus(4);
    setTOSValueStatus(46);
    setRTPOutStatus(2);
    setRTPStreamsStatus(2);
    setDSPChannelsStatus(2);
}

void clearCallStatuses() {
    setTSPECStatus(0, 0);
    setRTPOutStatus(0);
    setRTPInStatus(0);
    setCallStateStatus(0);
    setTSPECStatus(0, 0);
    setTOSValueStatus(0);
    setRTPStreamsStatus(0);
    setDSPChannelsStatus(0);
    AUD_MT_SetState(0);
}

// The connected socket, or -1 after printing why.
int openSocket(const char* peer, Output& out) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        out.write("Cannot Open socket\n");
        return -1;
    }
    UniqueFd owner(fd);
    int tos = kTos;
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
        out.write("cannot set socket options\n");
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        out.write("cannot bind socket\n");
        return -1;
    }
    // A text that is no IPv4 address is refused rather than sent to
    // whatever it happens to parse into.
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kPort);
    if (inet_pton(AF_INET, peer, &remote.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        out.write("cannot connect\n");
        return -1;
    }
    return owner.release();
}

}  // namespace

int run(const char* peer) {
    StdOut out;
    // Real-time round robin keeps the 20 ms rhythm under load; without the
    // privilege the tester still runs, only less evenly.
    sched_param rr{};
    rr.sched_priority = 50;
    sched_setscheduler(0, SCHED_RR, &rr);

    out.write(std::string("Sending packets to ") + peer + "\n\n");
    RealClock clock;
    Stream stream(clock, out);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
    if (signalFd.get() < 0) {
        perror("signalfd");
        return 1;
    }

    UniqueFd sock(openSocket(peer, out));
    if (sock.get() < 0) return 1;

    out.write("setRTPStatus...\n");
    setCallStatuses();
    // Armed only now that the socket is connected.
    Timer timer;
    if (!timer.start()) {
        perror("timer");
        clearCallStatuses();
        return 1;
    }

    const SendFn send = [&](const void* data, size_t size) {
        return ::send(sock.get(), data, size, 0) < 0 ? errno : 0;
    };
    // One thread takes both the ticks and the datagrams, so an event is
    // always recorded and printed whole before the next one starts.
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {sock.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            perror("poll");
            status = 1;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd.get(), &info, sizeof(info)) == sizeof(info)) {
                if (info.ssi_signo == SIGUSR1) {
                    stream.tick(send);
                } else {
                    break;  // SIGTERM or SIGINT
                }
            }
        }
        if (fds[1].revents != 0) {
            uint8_t buf[sizeof(Packet)];
            ssize_t n = recv(sock.get(), buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) stream.receive(buf, static_cast<size_t>(n));
        }
    }

    clearCallStatuses();
    shutdown(sock.get(), SHUT_RDWR);
    out.write(stream.finish());
    return status;
}

}  // namespace rtpburst
