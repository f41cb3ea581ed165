// Event-hub client against a hub socket the test itself serves, so it
// controls exactly which bytes reach the client and when the hub goes away.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evhub_internal.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using ::testing::ElementsAre;
using Words = std::vector<int32_t>;

// What the callbacks saw: which callback, the record's words (header
// included), and whether the byte behind the payload was zero.
struct Seen {
    char by;
    Words words;
    bool trailerZero;
};
std::mutex gSeenMutex;
std::vector<Seen> gSeen;

void record(char by, EvqMsg* msg) {
    Words w(2 + msg->nwords);
    memcpy(w.data(), msg, 4 * w.size());
    bool trailerZero = reinterpret_cast<const char*>(msg)[4 * w.size()] == 0;
    std::lock_guard lock(gSeenMutex);
    gSeen.push_back({by, std::move(w), trailerZero});
}
void callbackA(EvqMsg* msg) {
    record('A', msg);
}
void callbackB(EvqMsg* msg) {
    record('B', msg);
}

std::vector<Seen> seen() {
    std::lock_guard lock(gSeenMutex);
    return gSeen;
}
bool seenCount(std::size_t n) {
    return seen().size() >= n;
}

// The receive thread writes the socket and the class mask atomically; so
// are they read here.
int hubFd() {
    return handset::evhub::socketFd().load();
}
int hubMask() {
    return handset::evhub::classMask().load();
}

std::vector<unsigned> gSlept;
void fakeSleep(unsigned seconds) {
    gSlept.push_back(seconds);
}

bool writeAll(int fd, const void* bytes, std::size_t n) {
    return send(fd, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// The hub's side of the socket.
class FakeHub {
  public:
    explicit FakeHub(int backlog = 4) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, EVHUB_SOCKET_PATH);
        unlink(EVHUB_SOCKET_PATH);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(listener_, backlog), 0);
    }
    ~FakeHub() {
        closeClient();
        close(listener_);
        unlink(EVHUB_SOCKET_PATH);
    }
    // True when a client connected within the time-out.
    bool accept(int timeoutMs = 3000) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        client_ = ::accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }
    bool pendingConnection() {
        pollfd p{listener_, POLLIN, 0};
        return poll(&p, 1, 100) == 1;
    }
    void send(int32_t id, const Words& words) {
        Words rec{id, static_cast<int32_t>(words.size())};
        rec.insert(rec.end(), words.begin(), words.end());
        sendRaw(rec);
    }
    void sendRaw(const Words& rec) { ASSERT_TRUE(writeAll(client_, rec.data(), 4 * rec.size())); }
    void sendAck() {
        Words rec{64, 4, 0, 0, 0, 0};
        memcpy(&rec[2], EVHUB_REG_ACK, EVHUB_REG_ACK_LEN);
        sendRaw(rec);
    }
    // Bytes of a registration, or an empty string at end of connection.
    std::string readRegistration() {
        std::string got(EVHUB_REG_LEN, '\0');
        std::size_t have = 0;
        while (have < got.size()) {
            ssize_t n = recv(client_, &got[have], got.size() - have, 0);
            if (n <= 0) return {};
            have += static_cast<std::size_t>(n);
        }
        return got;
    }
    // True once the client has closed its end.
    bool clientClosed() {
        pollfd p{client_, POLLIN, 0};
        char c;
        return poll(&p, 1, 3000) == 1 && recv(client_, &c, 1, 0) == 0;
    }
    void closeClient() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }

  private:
    int listener_ = -1;
    int client_ = -1;
};

class EvhubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        gSeen.clear();
        gSlept.clear();
        previousSleep_ = handset::evhub::setSleepFunction(fakeSleep);
    }
    void TearDown() override {
        unsubscribeFromEventManager(EVHUB_EVENT_ALL);
        handset::evhub::setSleepFunction(previousSleep_);
        EXPECT_EQ(hubFd(), -1);
    }
    bool disconnected() {
        return testkit::waitUntil([] { return hubFd() == -1 && hubMask() == 0; });
    }
    handset::evhub::SleepFn previousSleep_ = nullptr;
};

TEST_F(EvhubTest, MasksWithoutAKnownClassAreRefused) {
    FakeHub hub;
    EXPECT_EQ(subscribeToEventManager(0x200, callbackA), -3);
    EXPECT_EQ(subscribeToEventManager(0, callbackA), -3);
    EXPECT_EQ(subscribeToEventManagerWithAck(0x400, callbackA, 0), -3);
    EXPECT_FALSE(hub.pendingConnection());
    EXPECT_EQ(hubMask(), 0);

    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_NETWORK, callbackA), 0);
    EXPECT_EQ(unsubscribeFromEventManager(0x200), -3);
    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_USB), -3);  // never subscribed
    EXPECT_EQ(hubMask(), EVHUB_EVENT_NETWORK);
}

// The first subscription's callback gets every subscribed event, in order;
// events of other classes never reach a callback.  The hub writes its first
// event the moment it accepts, before the client's thread may be running.
TEST_F(EvhubTest, DeliversSubscribedClassesToTheFirstCallback) {
    FakeHub hub;
    std::thread early([&] {
        ASSERT_TRUE(hub.accept());
        hub.send(64, {CONFIG_MISC_EVENT, 0});
    });
    ASSERT_EQ(subscribeToEventManager(0x240, callbackA), 0);
    EXPECT_EQ(hubMask(), EVHUB_EVENT_CONFIG_MGR);
    early.join();

    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_USB, callbackB), 0);
    EXPECT_FALSE(hub.pendingConnection());  // one connection per process
    EXPECT_EQ(hubMask(), EVHUB_EVENT_CONFIG_MGR | EVHUB_EVENT_USB);

    hub.send(EVHUB_EVENT_DOCKING, {0, 1});
    hub.send(EVHUB_EVENT_USB, {2, 0});
    hub.send(0x200, {1});
    hub.send(64, {});
    Words text(2);
    memcpy(text.data(), "EIGHTCHR", 8);  // fills its words: the trailer ends it
    hub.send(64, text);
    ASSERT_TRUE(testkit::waitUntil([] { return seenCount(4); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto got = seen();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_THAT(got[0].words, ElementsAre(64, 2, CONFIG_MISC_EVENT, 0));
    EXPECT_THAT(got[1].words, ElementsAre(8, 2, 2, 0));
    EXPECT_THAT(got[2].words, ElementsAre(64, 0));
    EXPECT_THAT(got[3].words, ElementsAre(64, 2, text[0], text[1]));
    for (const auto& s : got) {
        EXPECT_EQ(s.by, 'A');
        EXPECT_TRUE(s.trailerZero);
    }
}

TEST_F(EvhubTest, RemovingTheLastClassDisconnects) {
    FakeHub hub;
    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR | EVHUB_EVENT_NETWORK, callbackA), 0);
    ASSERT_TRUE(hub.accept());

    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_CONFIG_MGR), 0);
    EXPECT_NE(hubFd(), -1);
    hub.send(EVHUB_EVENT_CONFIG_MGR, {5, 0});
    hub.send(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1, 0});
    ASSERT_TRUE(testkit::waitUntil([] { return seenCount(1); }));
    EXPECT_THAT(seen()[0].words, ElementsAre(256, 3, NETWORK_EVENT_UP, 1, 0));

    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_NETWORK), 0);
    EXPECT_EQ(hubFd(), -1);
    EXPECT_EQ(hubMask(), 0);
    EXPECT_TRUE(hub.clientClosed());
    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_NETWORK), -3);
}

// A callback may drop the last class itself; the thread cannot join itself,
// so it ends on its own once the callback returns.
void unsubscribingCallback(EvqMsg* msg) {
    record('U', msg);
    EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_ALL), 0);
}

TEST_F(EvhubTest, CallbackMayUnsubscribe) {
    FakeHub hub;
    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_USB, unsubscribingCallback), 0);
    ASSERT_TRUE(hub.accept());
    hub.send(EVHUB_EVENT_USB, {3, 0});
    EXPECT_TRUE(hub.clientClosed());
    EXPECT_TRUE(disconnected());
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(EvhubTest, UnreachableHubKeepsTheClassesUntilALaterSubscriptionConnects) {
    unlink(EVHUB_SOCKET_PATH);
    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR, callbackA), 0);
    EXPECT_EQ(hubFd(), -1);
    EXPECT_EQ(hubMask(), EVHUB_EVENT_CONFIG_MGR);
    EXPECT_TRUE(testkit::waitForLogContaining("can't connect to /var/tmp/evhubsoc"));

    FakeHub hub;
    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_NETWORK, callbackB), 0);
    ASSERT_TRUE(hub.accept());
    hub.send(EVHUB_EVENT_CONFIG_MGR, {CONFIG_SYSLOG_EVENT, 0});
    ASSERT_TRUE(testkit::waitUntil([] { return seenCount(1); }));
    EXPECT_EQ(seen()[0].by, 'B');
    EXPECT_THAT(seen()[0].words, ElementsAre(64, 2, CONFIG_SYSLOG_EVENT, 0));
}

// A wait of the hub's client shortened for one test (setConnectWait or
// setAnswerWait), restored at its end.
template <std::chrono::milliseconds (*Set)(std::chrono::milliseconds) noexcept>
struct ShortWait {
    ShortWait() { Set(std::chrono::milliseconds(200)); }
    ~ShortWait() { Set(std::chrono::milliseconds(0)); }
};

// A subscription that went as with no hub: 0, no connection, the classes
// kept for the next one, and `refused` logged once more.
void expectAsWithNoHub(const char* refused, int refusedBefore, int result) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(hubFd(), -1);
    EXPECT_EQ(hubMask(), EVHUB_EVENT_CONFIG_MGR);
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return testkit::countLogContaining(refused) == refusedBefore + 1; }));
}

// A hub whose backlog stays full (another user holding more connections
// than it has descriptors for) holds no subscriber: the connect waits a
// while, then the subscription goes as with no hub, the classes kept, and
// the next one connects once there is room.
TEST_F(EvhubTest, AFullBacklogHoldsASubscriptionOnlyForAWhile) {
    ShortWait<handset::evhub::setConnectWait> shortWait;
    FakeHub hub(0);  // a backlog of none still holds one connection: this one
    const int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, EVHUB_SOCKET_PATH);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    for (bool withAck : {false, true}) {
        SCOPED_TRACE(withAck ? "with the handshake" : "without the handshake");
        const char* refused = withAck ? "can't connect to with Ack/var/tmp/evhubsoc"
                                      : "can't connect to /var/tmp/evhubsoc";
        const int refusedBefore = testkit::countLogContaining(refused);
        auto subscribed = std::async(std::launch::async, [withAck] {
            return withAck ? subscribeToEventManagerWithAck(EVHUB_EVENT_CONFIG_MGR, callbackA, 0)
                           : subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR, callbackA);
        });
        const bool back = subscribed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(back) << "still in connect";
        // Else room is made, and the connection that then comes is ended.
        while (!back && hub.accept(100)) hub.closeClient();
        expectAsWithNoHub(refused, refusedBefore, subscribed.get());
    }
    ASSERT_TRUE(hub.accept());  // the filler: room again
    hub.closeClient();
    close(filler);
    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_NETWORK, callbackB), 0);
    ASSERT_TRUE(hub.accept());
    hub.send(EVHUB_EVENT_CONFIG_MGR, {CONFIG_SYSLOG_EVENT, 0});
    ASSERT_TRUE(testkit::waitUntil([] { return seenCount(1); }));
    EXPECT_THAT(seen()[0].words, ElementsAre(64, 2, CONFIG_SYSLOG_EVENT, 0));
}

// A connection the hub's backlog took while the hub could not accept it
// (out of descriptors) is never answered: the registration waits for the
// answer a while only, then fails as when nothing listens (the classes kept
// for the next subscription).
TEST_F(EvhubTest, AHubThatNeverAnswersHoldsASubscriptionOnlyForAWhile) {
    ShortWait<handset::evhub::setAnswerWait> shortWait;
    FakeHub hub;
    const char* refused = "can't connect to with Ack/var/tmp/evhubsoc";
    const int refusedBefore = testkit::countLogContaining(refused);
    auto subscribed = std::async(std::launch::async, [] {
        return subscribeToEventManagerWithAck(EVHUB_EVENT_CONFIG_MGR, callbackA, 0);
    });
    const bool back = subscribed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(back) << "still waiting for the answer";
    if (!back && hub.accept()) hub.sendAck();
    expectAsWithNoHub(refused, refusedBefore, subscribed.get());
}

// While the hub is down anyone may bind its name.  Another user's socket
// there is no hub: a subscription fails as with no hub at all (the classes
// kept for the next one), and the socket is not even knocked at (a connect
// would hang on its full backlog, and anything it sent could be a forged
// network reset).  The next subscription finds root's hub.
TEST_F(EvhubTest, AnotherUsersSocketAtTheHubsNameIsNoHub) {
    for (bool withAck : {false, true}) {
        SCOPED_TRACE(withAck ? "with the handshake" : "without the handshake");
        gSeen.clear();
        unlink(EVHUB_SOCKET_PATH);
        int ready[2], done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        int user = -1;
        std::jthread other([&] {
            user = testkit::asOtherUser([&] {
                const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                strcpy(addr.sun_path, EVHUB_SOCKET_PATH);
                // A backlog of none, filled by the user's own connection: a
                // subscriber that knocked would hang in connect().
                const int own = socket(AF_UNIX, SOCK_STREAM, 0);
                if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                    listen(listener, 0) != 0 ||
                    connect(own, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                    write(ready[1], "L", 1) != 1)
                    return 2;
                char c;
                if (read(done[0], &c, 1) != 1) return 3;  // until the subscriber is done
                // Nobody but the user's own connection knocked.
                const int first = accept(listener, nullptr, nullptr);
                const int flags = fcntl(listener, F_GETFL);
                fcntl(listener, F_SETFL, flags | O_NONBLOCK);
                return first >= 0 && accept(listener, nullptr, nullptr) < 0 ? 0 : 5;
            });
        });
        pollfd listening{ready[0], POLLIN, 0};  // until the user's socket listens
        ASSERT_EQ(poll(&listening, 1, static_cast<int>(testkit::kWait.count())), 1);
        const char* refused = withAck ? "can't connect to with Ack/var/tmp/evhubsoc"
                                      : "can't connect to /var/tmp/evhubsoc";
        const int refusedBefore = testkit::countLogContaining(refused);
        EXPECT_EQ(withAck ? subscribeToEventManagerWithAck(EVHUB_EVENT_CONFIG_MGR, callbackA, 0)
                          : subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR, callbackA),
                  0);
        ASSERT_EQ(write(done[1], "D", 1), 1);
        EXPECT_EQ(hubFd(), -1);
        EXPECT_EQ(hubMask(), EVHUB_EVENT_CONFIG_MGR);
        other.join();
        for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
        EXPECT_EQ(user, 0);
        EXPECT_TRUE(seen().empty());
        EXPECT_TRUE(testkit::waitUntil(
            [&] { return testkit::countLogContaining(refused) == refusedBefore + 1; }));

        FakeHub hub;
        ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_NETWORK, callbackB), 0);
        ASSERT_TRUE(hub.accept());
        hub.send(EVHUB_EVENT_CONFIG_MGR, {CONFIG_SYSLOG_EVENT, 0});
        ASSERT_TRUE(testkit::waitUntil([] { return seenCount(1); }));
        EXPECT_THAT(seen()[0].words, ElementsAre(64, 2, CONFIG_SYSLOG_EVENT, 0));
        EXPECT_EQ(unsubscribeFromEventManager(EVHUB_EVENT_ALL), 0);
    }
}

// A lost connection ends the thread and clears the mask; nothing reconnects
// until the next subscription.  A word count beyond the limit is a lost
// connection too: nothing after it can be framed.
TEST_F(EvhubTest, ConnectionLossEndsTheReceiveThread) {
    struct Case {
        const char* name;
        Words lastBytes;  // what the hub sends before closing (empty: just closes)
        const char* logged;
    };
    const Case cases[] = {
        {"hub closes", {}, nullptr},
        {"count above limit", {64, 65537, 1}, "read_que_agrc_error:65537"},
        {"negative count", {64, -1}, "read_que_agrc_error:-1"},
        {"payload cut short", {64, 3, 1}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gSeen.clear();
        FakeHub hub;
        ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR, callbackA), 0);
        ASSERT_TRUE(hub.accept());
        hub.sendRaw(c.lastBytes);
        hub.closeClient();
        EXPECT_TRUE(disconnected());
        if (c.logged) {
            EXPECT_TRUE(testkit::waitForLogContaining(c.logged));
        }
        EXPECT_TRUE(seen().empty());
    }
    // The next subscription reconnects.
    FakeHub hub;
    ASSERT_EQ(subscribeToEventManager(EVHUB_EVENT_CONFIG_MGR, callbackB), 0);
    ASSERT_TRUE(hub.accept());
    hub.send(64, {CONFIG_UI_EVENT, 0});
    ASSERT_TRUE(testkit::waitUntil([] { return seenCount(1); }));
    EXPECT_EQ(seen()[0].by, 'B');
}

// The hub answers every registration with an ordinary event, and the
// acknowledgement after `ordinaryAnswers` of them (never when negative).
// Returns the number of registrations it read.
int serveHandshake(FakeHub& hub, int ordinaryAnswers) {
    EXPECT_TRUE(hub.accept());
    int registrations = 0;
    for (;;) {
        std::string reg = hub.readRegistration();
        if (reg.empty()) return registrations;
        EXPECT_EQ(reg, EVHUB_REG);
        if (registrations++ == ordinaryAnswers) {
            hub.sendAck();
            return registrations;
        }
        hub.send(EVHUB_EVENT_USB, {2, 0});
    }
}

TEST_F(EvhubTest, HandshakeGivesUpAfterElevenAttempts) {
    FakeHub hub;
    int registrations = 0;
    std::thread server([&] { registrations = serveHandshake(hub, -1); });
    EXPECT_EQ(subscribeToEventManagerWithAck(EVHUB_EVENT_CONFIG_MGR, callbackA, 0), -1);
    server.join();

    EXPECT_EQ(registrations, 11);
    EXPECT_THAT(gSlept, ElementsAre(1, 2, 4, 8, 16, 32, 64, 1, 2, 4, 8));
    EXPECT_EQ(std::accumulate(gSlept.begin(), gSlept.end(), 0u), 142u);
    EXPECT_EQ(hubFd(), -1);
    EXPECT_EQ(hubMask(), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 " + std::string(program_invocation_short_name) +
                                        ": recv event[8:2]"));
}

TEST_F(EvhubTest, HandshakeAcknowledgedThenEventsFlow) {
    FakeHub hub;
    std::thread server([&] { EXPECT_EQ(serveHandshake(hub, 2), 3); });
    EXPECT_EQ(subscribeToEventManagerWithAck(EVHUB_EVENT_USB, callbackA, 0), 0);
    server.join();
    EXPECT_THAT(gSlept, ElementsAre(1, 2));
    EXPECT_TRUE(testkit::waitForLogContaining("recv_reg_ack"));

    hub.send(EVHUB_EVENT_USB, {3, 1});
    ASSERT_TRUE(testkit::waitUntil([] { return seenCount(1); }));
    EXPECT_THAT(seen()[0].words, ElementsAre(8, 2, 3, 1));
}

TEST_F(EvhubTest, HandshakeWithHubUnreachableStillSubscribes) {
    unlink(EVHUB_SOCKET_PATH);
    EXPECT_EQ(subscribeToEventManagerWithAck(EVHUB_EVENT_USB, callbackA, 0), 0);
    EXPECT_EQ(hubFd(), -1);
    EXPECT_EQ(hubMask(), EVHUB_EVENT_USB);
    EXPECT_TRUE(testkit::waitForLogContaining("can't connect to with Ack/var/tmp/evhubsoc"));
}

// Posting: the bytes on the hub's pipe, read raw.
TEST_F(EvhubTest, PostsOneRecordWithTheInitFlagClamped) {
    struct Case {
        int cls;
        Words words;
        int initReport;
        Words onPipe;
    };
    const Case cases[] = {
        {64, {12}, 5, {64, 2, 12, 1}},
        {64, {12}, -3, {64, 2, 12, 0}},
        {256, {NETWORK_EVENT_CHECK_DUPLICATE_IP, 1}, 1, {256, 3, 4, 1, 1}},
        {2, {}, 0, {2, 1, 0}},
    };
    int fd = fifoCreate(EVHUB_QUEUE_PATH, 0);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        ASSERT_EQ(
            sendEventToEvhub(c.cls, static_cast<int>(c.words.size()), c.words.data(), c.initReport),
            0);
        Words got(c.onPipe.size() + 1);
        ssize_t n = read(fd, got.data(), 4 * got.size());
        ASSERT_EQ(n, static_cast<ssize_t>(4 * c.onPipe.size()));  // one record, nothing more
        got.pop_back();
        EXPECT_EQ(got, c.onPipe);
    }
    EXPECT_EQ(sendEventToEvhub(0x200, 1, Words{1}.data(), 0), -3);
    EXPECT_EQ(sendEventToEvhub(64, -1, nullptr, 0), -1);
    close(fd);
    unlink(EVHUB_QUEUE_PATH);
    EXPECT_EQ(sendEventToEvhub(64, 1, Words{1}.data(), 0), -1);  // no hub pipe
}

// Every way a receive can fail is the one code callers test for.
TEST(EvhubRecv, EndOfConnectionErrorsAndBadCountsAreMinusTwo) {
    struct Case {
        const char* what;
        Words bytes;  // sent, then the hub's end is closed
    };
    const Case cases[] = {
        {"end of connection", {}},
        {"end inside the payload", {64, 3, 1}},
        {"negative word count", {64, -1}},
        {"oversized word count", {64, 1 << 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_TRUE(c.bytes.empty() || writeAll(sv[1], c.bytes.data(), 4 * c.bytes.size()));
        close(sv[1]);
        handset::evhub::socketFd().store(sv[0]);
        EvqMsg* msg = reinterpret_cast<EvqMsg*>(1);
        EXPECT_EQ(msgRecv(&msg), -2);
        EXPECT_EQ(msg, nullptr);
        close(sv[0]);
    }
    handset::evhub::socketFd().store(-1);  // a receive error: not a descriptor
    EvqMsg* msg = nullptr;
    EXPECT_EQ(msgRecv(&msg), -2);
}

}  // namespace
