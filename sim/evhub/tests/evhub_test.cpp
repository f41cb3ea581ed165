// The evhub stand-in as its peers see it: records posted to its pipe reach
// every connected socket byte for byte, registrations are acknowledged, dead
// subscribers are dropped, SIGTERM ends it cleanly.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "testkit.h"

namespace {

using Words = std::vector<int32_t>;

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int connectToHub() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, EVHUB_SOCKET_PATH);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
}

// Exactly n bytes, or what came before a 3-second silence or the end.
std::string readBytes(int fd, std::size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1) break;
        ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

std::string bytesOf(const Words& w) {
    return std::string(reinterpret_cast<const char*>(w.data()), 4 * w.size());
}

std::string ackBytes() {
    Words ack{64, 4, 0, 0, 0, 0};
    memcpy(&ack[2], EVHUB_REG_ACK, EVHUB_REG_ACK_LEN);
    return bytesOf(ack);
}

class EvhubStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        startHub();
    }
    void TearDown() override {
        if (!hub_) return;
        EXPECT_EQ(hub_->stop(), 0);
        EXPECT_TRUE(testkit::waitForLogLine("6 evhub: stopped"));
        EXPECT_FALSE(exists(EVHUB_SOCKET_PATH));
    }
    void startHub() {
        hub_.emplace(EVHUB_PROGRAM, std::vector<std::string>{"evhub"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists(EVHUB_SOCKET_PATH); }));
    }
    std::optional<testkit::Child> hub_;
};

TEST_F(EvhubStandIn, RelaysEveryRecordToEveryClient) {
    int a = connectToHub();
    int b = connectToHub();
    // Registering proves the hub has taken each connection; b's text comes
    // in two pieces, as a stream may deliver it.
    ASSERT_EQ(send(a, EVHUB_REG, EVHUB_REG_LEN, 0), EVHUB_REG_LEN);
    ASSERT_EQ(send(b, "EVHUB", 5, 0), 5);
    usleep(20000);
    ASSERT_EQ(send(b, "_REG", 4, 0), 4);
    EXPECT_EQ(readBytes(a, 24), ackBytes());
    EXPECT_EQ(readBytes(b, 24), ackBytes());

    ASSERT_EQ(sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, 1, Words{12}.data(), 5), 0);
    Words big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int32_t>(i * 7919);
    ASSERT_EQ(fifoNameSend(EVHUB_QUEUE_PATH, EVHUB_EVENT_WLAN_MGR, 300, big.data()), 0);

    Words bigRecord{EVHUB_EVENT_WLAN_MGR, 300};
    bigRecord.insert(bigRecord.end(), big.begin(), big.end());
    const std::string expected = bytesOf({64, 2, 12, 1}) + bytesOf(bigRecord);
    EXPECT_EQ(readBytes(a, expected.size()), expected);
    EXPECT_EQ(readBytes(b, expected.size()), expected);
    EXPECT_TRUE(testkit::waitForLogLine("6 evhub: relay [64:2] 12 1 to 2 clients"));

    // A subscriber that went away is dropped; the others still get events.
    close(b);
    ASSERT_TRUE(testkit::waitForLogLine("6 evhub: client 2 gone"));
    ASSERT_EQ(sendEventToEvhub(EVHUB_EVENT_NETWORK, 2, Words{NETWORK_EVENT_DOWN, 1}.data(), 0), 0);
    EXPECT_EQ(readBytes(a, 20), bytesOf({256, 3, 1, 1, 0}));
    close(a);
}

std::mutex gGotMutex;
std::vector<Words> gGot;
void collect(EvqMsg* msg) {
    std::lock_guard lock(gGotMutex);
    gGot.emplace_back(msg->data, msg->data + msg->nwords);
}

// The library's own client and poster against the stand-in.
TEST_F(EvhubStandIn, LibraryClientRegistersAndReceives) {
    ASSERT_EQ(subscribeToEventManagerWithAck(EVHUB_EVENT_USB, collect, 0), 0);
    ASSERT_EQ(sendEventToEvhub(EVHUB_EVENT_DOCKING, 1, Words{0}.data(), 0), 0);
    ASSERT_EQ(sendEventToEvhub(EVHUB_EVENT_USB, 1, Words{2}.data(), 1), 0);
    ASSERT_TRUE(testkit::waitUntil([] {
        std::lock_guard lock(gGotMutex);
        return !gGot.empty();
    }));
    EXPECT_EQ(gGot.size(), 1u);
    EXPECT_EQ(gGot[0], (Words{2, 1}));
    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_USB), 0);
}

// The hub started only once another user has done their part.
class EvhubBesideAnotherUser : public EvhubStandIn {
  protected:
    void SetUp() override { ASSERT_TRUE(testkit::inSandbox()); }
};

// Another user's folders at the names beside the hub's pipe and socket that
// anybody could foresee (the pipe's name + ".new" + a thread id, the
// socket's + ".new") keep it from nothing.
TEST_F(EvhubBesideAnotherUser, StartsPastFoldersAtItsTemporaryNames) {
    static constexpr int kIds = 2000;  // more than this fresh sandbox hands out
    static const std::string queue = std::string(EVHUB_QUEUE_PATH) + ".new";
    struct Folders {
        ~Folders() {
            for (int id = 1; id <= kIds; ++id) rmdir((queue + std::to_string(id)).c_str());
            rmdir(EVHUB_SOCKET_PATH ".new");
        }
    } removedAtTheEnd;
    ASSERT_EQ(testkit::asOtherUser([] {
                  for (int id = 1; id <= kIds; ++id)
                      if (mkdir((queue + std::to_string(id)).c_str(), 0755) != 0) return 1;
                  return mkdir(EVHUB_SOCKET_PATH ".new", 0755) == 0 ? 0 : 1;
              }),
              0);
    ASSERT_NO_FATAL_FAILURE(startHub());
    ASSERT_LT(hub_->pid(), kIds);
    const int a = connectToHub();
    ASSERT_EQ(send(a, EVHUB_REG, EVHUB_REG_LEN, 0), EVHUB_REG_LEN);
    EXPECT_EQ(readBytes(a, 24), ackBytes());
    ASSERT_EQ(sendEventToEvhub(EVHUB_EVENT_USB, 1, Words{2}.data(), 0), 0);
    EXPECT_EQ(readBytes(a, 16), bytesOf({EVHUB_EVENT_USB, 2, 2, 0}));
    close(a);
}

// Another user who holds more connections than the hub has descriptors
// fills its backlog: a subscriber's connect comes back all the same, as
// with no hub, and the hub, unable to accept, says so once and does not
// spin.  Once the user lets go, subscribing works again.
TEST_F(EvhubBesideAnotherUser, AFloodOfConnectionsHoldsNoSubscriber) {
    ASSERT_NO_FATAL_FAILURE(startHub());
    // Its log socket is open: the hub needs no descriptor to say so.
    ASSERT_TRUE(
        testkit::waitForLogLine("6 evhub: relaying /var/tmp/evhubque to /var/tmp/evhubsoc"));
    const rlimit few{48, 48};  // a few connections use them up
    ASSERT_EQ(prlimit(hub_->pid(), RLIMIT_NOFILE, &few, nullptr), 0);

    int saturated[2], filled[2], done[2];
    for (int* p : {saturated, filled, done}) ASSERT_EQ(pipe(p), 0);
    int user = -1;
    std::jthread flood([&] {
        user = testkit::asOtherUser([&] {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            strcpy(addr.sun_path, EVHUB_SOCKET_PATH);
            std::vector<int> held;
            // Connects until told that the hub is out of descriptors, then
            // until its backlog, no longer taken, is full.
            bool told = false;
            for (;;) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0) return 2;
                if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                    held.push_back(fd);
                    continue;
                }
                const int err = errno;
                close(fd);
                if (err != EAGAIN) return 3;
                if (told) break;
                pollfd p{saturated[0], POLLIN, 0};
                told = poll(&p, 1, 2) == 1;
            }
            char c;
            if (write(filled[1], "F", 1) != 1 || read(done[0], &c, 1) != 1) return 4;
            return 0;
        });
    });
    ASSERT_TRUE(testkit::waitForLogLine("3 evhub: accept failed: Too many open files"));
    ASSERT_EQ(write(saturated[1], "S", 1), 1);
    pollfd isFull{filled[0], POLLIN, 0};
    ASSERT_EQ(poll(&isFull, 1, static_cast<int>(testkit::kWait.count())), 1);

    auto subscribed = std::async(std::launch::async, [] {
        return subscribeToEventManagerWithAck(EVHUB_EVENT_USB, collect, 0);
    });
    const bool back = subscribed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(back) << "still in connect";
    if (back) {
        EXPECT_EQ(subscribed.get(), 0);
        EXPECT_EQ(gEvhSocket_fd, -1);
        EXPECT_TRUE(testkit::waitForLogContaining("can't connect to with Ack/var/tmp/evhubsoc"));
    }
    EXPECT_EQ(testkit::countLogContaining("3 evhub: accept failed"), 1);

    ASSERT_EQ(write(done[1], "D", 1), 1);
    flood.join();
    if (!back) subscribed.get();
    EXPECT_EQ(user, 0);
    for (int* p : {saturated, filled, done}) {
        close(p[0]);
        close(p[1]);
    }
    ASSERT_EQ(subscribeToEventManagerWithAck(EVHUB_EVENT_USB, collect, 0), 0);
    EXPECT_NE(gEvhSocket_fd, -1);
    ASSERT_EQ(sendEventToEvhub(EVHUB_EVENT_USB, 1, Words{3}.data(), 0), 0);
    EXPECT_TRUE(testkit::waitUntil([] {
        std::lock_guard lock(gGotMutex);
        return !gGot.empty() && gGot.back() == Words{3, 0};
    }));
    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_USB), 0);
    EXPECT_EQ(testkit::countLogContaining("3 evhub: accept failed"), 1);
}

}  // namespace
