// qdpd: announcement bytes and checksums (table-driven), start-up order, and
// the event handler's effect on what the link sends, with the daemon's
// surroundings and link replaced.
#include <arpa/inet.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon.h"
#include "fakes.h"
#include "testkit.h"

namespace {

using qdp::test::FakeEnv;
using qdp::test::FakeLink;
using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, and std::stoi
// throws on a pair that is not hex, which fails the test.
Bytes fromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// Gives the IPv4 address in network byte order, as the daemon's surroundings report it. A string
// inet_pton rejects leaves 0, which the cases use for no address.
uint32_t ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Each case pairs an identity with the exact packet buildAnnouncement must return, checksum
// included. The case name is printed on a mismatch.
TEST(Announcement, BytesOfEveryTlvAndTheChecksum) {
    struct Case {
        const char* name;
        qdp::Identity id;
        const char* hex;
    } cases[] = {
        {"full, odd length",
         {"QVP020000000001", "LOAD1", ip("10.1.2.3")},
         "02b41ace000100135156503032303030303030303030310003000a506f727420300004000800000090000500"
         "094c4f4144310006000c56582d333836305700020011000000010101cc00040a010203"},
        {"no address, no device id, no load",
         {"", "", 0},
         "02b42d56000100040003000a506f727420300004000800000090000500040006000c56582d3338363057"},
        {"even length, high address byte",
         {"QVP0A1B2C3D4E5F", "VX3860-1.2.3", ip("192.168.1.200")},
         "02b49955000100135156503041314232433344344535460003000a506f727420300004000800000090000500"
         "105658333836302d312e322e330006000c56582d333836305700020011000000010101cc0004c0a801c8"},
    };
    for (const auto& c : cases) EXPECT_EQ(fromHex(c.hex), qdp::buildAnnouncement(c.id)) << c.name;
}

TEST(Announcement, ChecksumOverUnsignedBytesWithAnOddLastByteHigh) {
    struct Case {
        Bytes bytes;
        uint16_t sum;
    } cases[] = {
        {{0x01}, 0xfeff},
        {{0x12, 0x34, 0x56}, 0x75ed},
        {{0xff, 0xff, 0x80}, 0x7fff},  // 0xffff + 0x8000 folds with the carry
        {{}, 0},
    };
    // Words are built with the first byte low, and an odd last byte becomes the high byte of a
    // final word; the sum is then folded and complemented. For {0x12, 0x34, 0x56}: 0x3412 + 0x5600
    // = 0x8a12, which complements to 0x75ed. For {0x01}: 0x0100 gives 0xfeff. An empty buffer is
    // expected to give 0.
    for (const auto& c : cases)
        EXPECT_EQ(c.sum, qdp::qdpChecksum(c.bytes.data(), static_cast<int>(c.bytes.size())));
    // A packet with its checksum in place sums to zero.
    Bytes p = qdp::buildAnnouncement({"QVP020000000001", "L", ip("10.1.2.3")});
    EXPECT_EQ(0, qdp::qdpChecksum(p.data(), static_cast<int>(p.size())));
}

// Each test gets a daemon that is already started, so its events act on a running daemon.
class Handler : public ::testing::Test {
  protected:
    void SetUp() override {
        openlog("qdpd", LOG_NDELAY, 0);
        ASSERT_EQ(0, daemon.start());
        // start() itself makes calls, so clearing here leaves env.calls with only what the test's
        // own events cause.
        env.calls.clear();
    }
    void event(int cls, std::vector<int32_t> words) {
        // The vector mirrors an event record (class, word count, then the data words), so
        // eventHandler reads it as it would a record from the hub.
        std::vector<int32_t> rec{cls, static_cast<int32_t>(words.size())};
        rec.insert(rec.end(), words.begin(), words.end());
        daemon.eventHandler(reinterpret_cast<const EvqMsg*>(rec.data()));
    }
    // Announcements of one main-loop round.
    size_t tick() {
        // Cleared first so the count holds only the announcements of this one round.
        link.sent.clear();
        daemon.tick();
        return link.sent.size();
    }

    FakeEnv env;
    FakeLink link;
    qdp::Daemon daemon{env, link};
};

TEST(StartUp, OrderIdentityAndSocketFailure) {
    FakeEnv env;
    FakeLink link;
    qdp::Daemon d(env, link);
    ASSERT_EQ(0, d.start());
    // The order is checked: the log level first, then the subscription, then the enabled setting,
    // and init is signalled last.
    EXPECT_EQ((std::vector<std::string>{"level", "subscribe 320", "enabled", "SIGCONT"}),
              env.calls);
    EXPECT_EQ("QVP020000000001", d.identity().deviceId);
    EXPECT_TRUE(d.broadcasting());
    EXPECT_FALSE(d.networkUp());
    EXPECT_TRUE(testkit::waitForLogLine("5 qdpd: Orvex Discovery Protocol daemon 1.0 starting"));
    EXPECT_TRUE(testkit::waitForLogLine("6 qdpd: phone load version=LOAD1"));

    // An empty MAC yields an empty device id, and a link whose open fails makes start() return 1
    // instead of 0.
    FakeEnv noMac;
    noMac.mac = "";
    FakeLink broken;
    broken.openResult = -1;
    qdp::Daemon d2(noMac, broken);
    EXPECT_EQ(1, d2.start());
    EXPECT_EQ("", d2.identity().deviceId);
    EXPECT_TRUE(testkit::waitForLogLine("2 qdpd: QDP socket setup failed, exiting."));
}

TEST_F(Handler, NothingBeforeNetworkUpThenPeriodicWithTheAddress) {
    EXPECT_EQ(0u, tick());
    env.address = ip("10.1.2.3");
    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 2});  // USB: not ours
    EXPECT_EQ(0u, tick());
    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1});
    // Only the network-up event whose second word is 1 turns on periodic sending, at one
    // announcement per round.
    ASSERT_EQ(1u, tick());
    EXPECT_EQ(qdp::buildAnnouncement({"QVP020000000001", "LOAD1", ip("10.1.2.3")}), link.sent[0]);
    EXPECT_EQ(1u, daemon.statistics().packetsSent);
    EXPECT_TRUE(testkit::waitForLogLine("7 qdpd: ip=10.1.2.3"));

    // Another network event stops the periodic sending until the next up.
    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_SERVICES_DOWN, 1});
    // networkUp() stays true after services-down; only the periodic sending stops.
    EXPECT_TRUE(daemon.networkUp());
    EXPECT_EQ(0u, tick());
    env.address = 0;  // network file unreadable: five TLVs
    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1});
    ASSERT_EQ(1u, tick());
    EXPECT_EQ(qdp::buildAnnouncement({"QVP020000000001", "LOAD1", 0}), link.sent[0]);
}

TEST_F(Handler, LinkUpBurstAndLinkDown) {
    env.address = ip("10.1.2.3");
    // A link-up burst sends three announcements at once, with a one-second pause between each two,
    // as env.sleeps shows.
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_SELECTED_PROFILE_EVENT, 0});
    ASSERT_EQ(3u, link.sent.size());  // sent whether or not periodic sending is on
    EXPECT_EQ((std::vector<unsigned>{1, 1}), env.sleeps);
    // No network-up event has been handled yet, so even with env.address set the burst is expected
    // to carry no address.
    EXPECT_EQ(qdp::buildAnnouncement({"QVP020000000001", "LOAD1", 0}), link.sent[2]);
    EXPECT_TRUE(
        testkit::waitForLogLine("6 qdpd: Wireless link is up. Initiating qdp linkup broadcast"));

    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1});
    EXPECT_EQ(1u, tick());
    env.profile = -1;
    // A selected profile of -1 is taken as link down: the network counts as down and rounds send
    // nothing.
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_SELECTED_PROFILE_EVENT, -1});
    EXPECT_FALSE(daemon.networkUp());
    EXPECT_EQ(0u, tick());
    EXPECT_TRUE(testkit::waitForLogLine("6 qdpd: link down event received from wlan manager"));
}

TEST_F(Handler, DisableStopsAtOnceAndEnableResumesOnlyWhileNetworkIsUp) {
    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1});
    env.enabled = 0;
    // With the setting read as 0, a misc configuration event stops sending at once, even while the
    // network is up.
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_MISC_EVENT});
    EXPECT_EQ(0u, tick());
    EXPECT_TRUE(testkit::waitForLogLine("6 qdpd: qdpd_stop(): done"));
    // Disabled: neither a burst nor a network-up event changes anything.
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_SELECTED_PROFILE_EVENT, 0});
    EXPECT_TRUE(link.sent.empty());
    env.enabled = 1;
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_MISC_EVENT});
    // Sending resumes because the network-up from the start of the test is still in force.
    EXPECT_EQ(1u, tick());
    EXPECT_TRUE(testkit::waitForLogLine("6 qdpd: qdpd_start(): done"));

    env.profile = -1;
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_STATUS_SELECTED_PROFILE_EVENT, -1});
    env.enabled = 0;
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_MISC_EVENT});
    env.enabled = 1;
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_MISC_EVENT});
    EXPECT_EQ(0u, tick());  // the network is not known to be up
}

TEST_F(Handler, OtherEventsAndAMissingInterface) {
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_SYSLOG_EVENT});
    // A syslog configuration event only re-applies the log level.
    EXPECT_EQ((std::vector<std::string>{"level"}), env.calls);
    event(EVHUB_EVENT_CONFIG_MGR, {CONFIG_NETWORK_EVENT});
    EXPECT_TRUE(testkit::waitForLogLine(
        "6 qdpd: User configured network settings. Requesting init to restart"));
    event(EVHUB_EVENT_BATTERY_LEVEL, {1});
    EXPECT_TRUE(testkit::waitForLogLine("7 qdpd: Unknown event received"));

    link.index = -1;  // no such interface: nothing is sent
    event(EVHUB_EVENT_NETWORK, {NETWORK_EVENT_UP, 1});
    EXPECT_EQ(0u, tick());
}

}  // namespace
