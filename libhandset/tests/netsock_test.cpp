/*
 * Exercises the NU_ socket wrappers against real kernel sockets on the loopback interface: the
 * descriptor set, connect, send and receive through a listener, socket type and blocking flags,
 * select timeouts and interruption, and getDSCPValue reading an incoming datagram's TOS byte.
 * Plain socket calls build the peers, with boundUdp making UDP receivers, so each wrapper is
 * checked against what the kernel itself reports. Descriptors sit in UniqueFd so they close at
 * scope end. The wrappers take descriptors as int16_t, hence the casts.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Fd = handset::cxx::UniqueFd;

// A UDP socket bound to an ephemeral loopback port.
int boundUdp(sockaddr_in& where) {
    // The address is zeroed, so sin_port is 0 and bind lets the kernel pick a free port;
    // getsockname then writes the chosen port back into where for the caller to send to.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof where;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &len) != 0) {
        // On a failed bind or lookup the descriptor is closed here and -1 is returned.
        close(fd);
        return -1;
    }
    return fd;
}

// An empty handler, so SIGUSR1 only interrupts a blocking call instead of taking its default
// action of ending the process.
void onSignal(int) {}

}  // namespace

TEST(NuSocket, DescriptorSetLayout) {
    NU_FdSet set;
    // Filling with 0xFF first makes the later zero checks prove that NU_FD_Init clears every word.
    memset(&set, 0xFF, sizeof set);
    NU_FD_Init(&set);
    NU_FD_Set(33, &set);
    // The set holds 32 words of 32 bits: 33 is bit 1 of word 1 (value 2), and 1023 is bit 31 of
    // word 31 (0x80000000).
    NU_FD_Set(1023, &set);
    NU_FD_Set(1024, &set);  // outside the set: ignored
    // -1, like 1024, lies outside 0..1023 and must leave every word untouched.
    NU_FD_Set(-1, &set);
    EXPECT_EQ(set.words[1], 2u);
    EXPECT_EQ(set.words[31], 0x80000000u);
    for (int w = 0; w < 32; ++w) {
        if (w != 1 && w != 31) {
            EXPECT_EQ(set.words[w], 0u) << w;
        }
    }
    EXPECT_EQ(NU_FD_Check(33, &set), 1);
    EXPECT_EQ(NU_FD_Check(32, &set), 0);
    EXPECT_EQ(NU_FD_Check(5000, &set), 0);
}

TEST(NuSocket, ConnectSendAndReceiveOverLoopback) {
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof where;
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&where), len), 0);
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&where), &len), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);

    Fd client(NU_Socket(AF_INET, NU_TYPE_STREAM, 0));
    ASSERT_GE(client.get(), 0);
    // The test expects 1 for a valid socket that is not yet connected, and 0 for -1.
    EXPECT_EQ(NU_Is_Connected(static_cast<int16_t>(client.get())), 1);
    EXPECT_EQ(NU_Is_Connected(-1), 0);
    // The port goes in host order (ntohs of the bound port), as does INADDR_LOOPBACK.
    const NU_AddrStruct address{AF_INET, ntohs(where.sin_port), INADDR_LOOPBACK};
    ASSERT_EQ(NU_Connect(static_cast<int16_t>(client.get()), &address), 0);
    Fd server(accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(server.get(), 0);

    ASSERT_EQ(NU_Send(static_cast<int16_t>(client.get()), "hello", 5, 0), 5);
    NU_FdSet readSet;
    NU_FD_Init(&readSet);
    NU_FD_Set(server.get(), &readSet);
    NU_FD_Set(listener.get(), &readSet);
    // nfds is server+1; the listener was opened earlier, so it is expected to lie below that and
    // be watched too.
    ASSERT_EQ(NU_Select(server.get() + 1, &readSet, nullptr, nullptr, 100), NU_SELECT_READY);
    EXPECT_EQ(NU_FD_Check(server.get(), &readSet), 1);
    EXPECT_EQ(NU_FD_Check(listener.get(), &readSet), 0);  // only ready descriptors stay set
    char buffer[8] = {};
    EXPECT_EQ(NU_Recv(static_cast<int16_t>(server.get()), buffer, sizeof buffer, 0), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(NU_Close_Socket(static_cast<int16_t>(client.get())), 0);
    // NU_Close_Socket already closed the number, so release stops UniqueFd from closing it a
    // second time.
    client.release();  // closed above
}

TEST(NuSocket, TypeCodesAndBlockingFlags) {
    Fd dgram(NU_Socket(AF_INET, NU_TYPE_DGRAM, 0));
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(getsockopt(dgram.get(), SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_DGRAM);

    const auto sd = static_cast<int16_t>(dgram.get());
    // Returns 1 on success, also when the flag is already set, and 0 for an invalid descriptor.
    EXPECT_EQ(NU_SetFlag_Nonblocking(sd), 1);
    EXPECT_TRUE(fcntl(dgram.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(NU_SetFlag_Nonblocking(sd), 1);  // already so
    // NU_Fcntl with NU_SETFLAG returns 0 and, as the next check shows, leaves the socket blocking.
    EXPECT_EQ(NU_Fcntl(sd, NU_SETFLAG), 0);
    EXPECT_FALSE(fcntl(dgram.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(NU_SetFlag_Nonblocking(sd), 1);
    EXPECT_EQ(NU_SetFlag_Blocking(sd), 1);
    EXPECT_FALSE(fcntl(dgram.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(NU_SetFlag_Nonblocking(-1), 0);
    EXPECT_EQ(NU_SetFlag_Blocking(-1), 0);
}

TEST(NuSocket, SelectTimesOutOrIsInterrupted) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    NU_FdSet set;
    NU_FD_Init(&set);
    NU_FD_Set(a.get(), &set);
    auto start = Clock::now();
    // The timeout counts tens of milliseconds: 25 asks for 250 ms, checked here with 10 ms of
    // slack.
    EXPECT_EQ(NU_Select(a.get() + 1, &set, nullptr, nullptr, 25), NU_SELECT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 240ms);

    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: the wait is interrupted
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    // pthread_kill aims the signal at this thread, the one blocked in NU_Select, rather than at
    // any thread of the process.
    const pthread_t self = pthread_self();
    std::thread kicker([self] {
        std::this_thread::sleep_for(100ms);
        pthread_kill(self, SIGUSR1);
    });
    start = Clock::now();
    NU_FD_Init(&set);
    NU_FD_Set(a.get(), &set);
    // An interrupted wait reports NU_SELECT_TIMEOUT, the same as an expired one, and it returns
    // soon after the signal, which comes at about 100 ms.
    EXPECT_EQ(NU_Select(a.get() + 1, &set, nullptr, nullptr, 1000), NU_SELECT_TIMEOUT);
    kicker.join();
    EXPECT_LT(Clock::now() - start, 5s);  // far short of the 10 s asked for

    // A zero timeout only polls: nothing is readable on a, so it reports a timeout at once.
    EXPECT_EQ(NU_Select(a.get() + 1, &set, nullptr, nullptr, 0), NU_SELECT_TIMEOUT);
    Fd closed(socket(AF_INET, SOCK_DGRAM, 0));
    const int gone = closed.get();
    // The number is closed but still known, so selecting on it must fail with NU_SELECT_ERROR.
    close(closed.release());
    NU_FD_Init(&set);
    NU_FD_Set(gone, &set);
    EXPECT_EQ(NU_Select(gone + 1, &set, nullptr, nullptr, 1), NU_SELECT_ERROR);
}

// The TOS byte is set by the sender and read back by the kernel's control
// message: nothing of ours produces it.
TEST(GetDscpValue, ReadsTheTosOfTheWaitingDatagramAndLeavesIt) {
    sockaddr_in where;
    Fd receiver(boundUdp(where));
    ASSERT_GE(receiver.get(), 0);
    Fd sender(socket(AF_INET, SOCK_DGRAM, 0));
    const int tos = 0xB8;
    ASSERT_EQ(setsockopt(sender.get(), IPPROTO_IP, IP_TOS, &tos, sizeof tos), 0);
    ASSERT_EQ(sendto(sender.get(), "rtp", 3, 0, reinterpret_cast<sockaddr*>(&where), sizeof where),
              3);

    // getDSCPValue returns the TOS byte and leaves the datagram queued, as the next lines check.
    EXPECT_EQ(getDSCPValue(receiver.get()), 0xB8);
    char buffer[8] = {};
    // MSG_DONTWAIT makes this fail rather than hang if getDSCPValue had consumed the datagram.
    EXPECT_EQ(recv(receiver.get(), buffer, sizeof buffer, MSG_DONTWAIT), 3);  // still queued
    EXPECT_STREQ(buffer, "rtp");
    int on = -1;
    socklen_t len = sizeof on;
    // IP_RECVTOS must read 0 after the call; on is preset to -1 so an untouched value fails.
    ASSERT_EQ(getsockopt(receiver.get(), IPPROTO_IP, IP_RECVTOS, &on, &len), 0);
    EXPECT_EQ(on, 0);  // switched off again
}

TEST(GetDscpValue, NothingWaitingOrNotAnIpSocket) {
    sockaddr_in where;
    Fd receiver(boundUdp(where));
    // With nothing queued the call does not block: it returns -2 and logs recvmsg's EAGAIN error.
    EXPECT_EQ(getDSCPValue(receiver.get()), -2);
    EXPECT_TRUE(
        testkit::waitForLogContaining("getDSCPValue : recvmsg failed err=Resource temporarily "
                                      "unavailable(11)"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    // A Unix-domain socket has no IP TOS and gives -1.
    EXPECT_EQ(getDSCPValue(a.get()), -1);
}
