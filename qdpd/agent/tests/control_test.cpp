// The control server on an ephemeral loopback port, and the TLV generator,
// against interfaces made in the test's own network namespace.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "agent.h"
#include "fakes.h"
#include "testkit.h"

namespace {

// Timer whose set only records the seconds and whose remaining reports them unchanged, so no
// virtual time passes in these tests and any delay on the queue reads exactly as it was scheduled.
struct StillTimer : qdp::AlarmTimer {
    void set(unsigned s) override { left = s; }
    timeval remaining() override { return {left, 0}; }
    long left = 0;
};

class Control : public ::testing::Test {
  protected:
    // The lengths 8 and 7 passed to sethostname and setdomainname are those of "handset1" and
    // "example". The generator test later expects these names as the device ID and, joined by a
    // dot, as type 20.
    static void SetUpTestSuite() {
        // eth0 up with an address, eth1 up without one, eth2 and eth3 down.
        ASSERT_EQ(0,
                  std::system("ip link add eth0 type veth peer name eth1 &&"
                              " ip addr add 10.9.8.7/24 dev eth0 && ip link set eth0 up &&"
                              " ip link set eth1 up && ip link add eth2 type veth peer name eth3"));
        ASSERT_EQ(0, sethostname("handset1", 8));
        ASSERT_EQ(0, setdomainname("example", 7));
    }
    void SetUp() override {
        openlog("qdpd", LOG_NDELAY, 0);
        // Port 0 lets the kernel choose a free port. The checks below confirm the listener is
        // bound to loopback and record its port for connectClient.
        listenFd = agent.openControlSocket(0);
        ASSERT_GE(listenFd, 0);
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), a.sin_addr.s_addr);
        port = ntohs(a.sin_port);
    }
    void TearDown() override { close(listenFd); }

    // Blocking connect to the listener's loopback port. The connection waits in the backlog until
    // the agent accepts it.
    int connectClient() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
        return fd;
    }
    // One request on a new connection; the reply ("" when none).
    std::string ask(const std::string& request) {
        // The request is written before the agent accepts, so its bytes are already queued on the
        // socket. waitUntil keeps polling acceptControlClient until it yields a connection. The 20
        // ms pause lets the data arrive before the single serve call reads it.
        int fd = connectClient();
        EXPECT_EQ(static_cast<ssize_t>(request.size()), write(fd, request.data(), request.size()));
        qdp::qdpd_xml_cxn_t* cxn = nullptr;
        EXPECT_TRUE(
            testkit::waitUntil([&] { return (cxn = agent.acceptControlClient(listenFd)); }));
        usleep(20 * 1000);
        EXPECT_TRUE(agent.serveControlClient(cxn));
        // Closing the agent's side ends the stream, so the read loop below stops at end of file
        // with whatever reply was sent, or with nothing.
        agent.closeControlClient(cxn);
        std::string reply;
        char buf[2048];
        for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) reply.append(buf, n);
        close(fd);
        return reply;
    }

    qdp::test::FakeEnv env;
    qdp::test::FakeLink link;
    qdp::Daemon daemon{env, link};
    StillTimer timer;
    qdp::Agent agent{daemon, timer};
    int listenFd = -1;
    uint16_t port = 0;
};

// Each step runs on its own connection, in order, so state carries from one step to the next. The
// accepted interval of 30 is what the XML-wrapped get returns, and it also bounds the later hold
// times: 30 is refused and 90 accepted.
TEST_F(Control, TimesAndTheirLimits) {
    struct Step {
        const char* request;
        const char* reply;
    } steps[] = {
        {"GetHoldTime", "HoldTime=180\n"},
        {"GetTransmitFrequency", "TransmitFrequency=60\n"},
        {"SetTransmitFrequency=200", "Failure\n"},
        {"SetTransmitFrequency=0", "Failure\n"},
        {"SetTransmitFrequency=30", "Success\n"},
        {"<x>GetTransmitFrequency</x>", "TransmitFrequency=30\n"},
        {"SetHoldTime=3", "Failure\n"},
        {"SetHoldTime=0", "Failure\n"},
        {"SetHoldTime=-5", "Failure\n"},
        {"SetHoldTime=30", "Failure\n"},   // not above the interval
        {"SetHoldTime=255", "Failure\n"},  // beyond an 8-bit TTL
        {"SetHoldTime=90", "Success\n"},
        {"GetHoldTime", "HoldTime=90\n"},
        {"SetHoldTime", "Unknown request!"},
        {"SetHoldTime=", "Unknown request!"},
        {"hello", "Unknown request!"},
    };
    for (const auto& s : steps) EXPECT_EQ(s.reply, ask(s.request)) << s.request;
    // An accepted interval reschedules the periodic broadcast: one second on.
    ASSERT_NE(nullptr, agent.queueHead());
    EXPECT_EQ(qdp::kKindPeriodic, agent.queueHead()->kind);
    EXPECT_EQ(1, agent.queueHead()->delay);
    // A null next shows that the accepted interval replaced the periodic entry rather than adding
    // a second one.
    EXPECT_EQ(nullptr, agent.queueHead()->next);
    // The agent logs the request text it parsed. This line is the one from the successful
    // hold-time step.
    EXPECT_TRUE(testkit::waitForLogLine("3 qdpd: what do we have here in doc: SetHoldTime=90"));
}

TEST_F(Control, InterfacesEnableAndDisable) {
    // Each interface's lines, in the order of the interface list.
    auto expect = [](int disabled) {
        return std::vector<std::string>{
            "Number of Interfaces=4\n",
            "Interface Name=Fas 1/1\nInterface IP=10.9.8.7\nStatus=1\nIsInterfaceDisable=" +
                std::to_string(disabled) + "\n",
            "Interface Name=Fas 2/1\nInterface IP=0.0.0.0\nStatus=1\nIsInterfaceDisable=0\n",
            "Interface Name=Fas 3/1\nInterface IP=n/a\nStatus=0\nIsInterfaceDisable=0\n",
            "Interface Name=Fas 4/1\nInterface IP=n/a\nStatus=0\nIsInterfaceDisable=0\n"};
    };
    // A reply matches only if every expected block occurs in it, it begins with the count line,
    // and the block sizes add up to its length. Extra bytes therefore fail the match, but the
    // order of the interface blocks is not checked.
    auto matches = [](const std::vector<std::string>& parts, const std::string& reply) {
        size_t total = 0;
        for (const auto& p : parts) {
            if (reply.find(p) == std::string::npos) return false;
            total += p.size();
        }
        return reply.rfind(parts[0], 0) == 0 && total == reply.size();
    };
    EXPECT_TRUE(matches(expect(0), ask("GetInterface")));
    // Disabling requires the daemon to be running. Setting daemon.running directly is enough for
    // the next request to succeed.
    EXPECT_EQ("Failure: qdp is not running.\n", ask("SetInterfaceDisable=\"Fas 1/1\""));
    daemon.running = true;
    EXPECT_EQ("Success\n", ask("SetInterfaceDisable=\"Fas 1/1\""));
    EXPECT_EQ(qdp::kIfDisabled, agent.interfaceFlags("eth0"));
    // Only bit 0 of the mask is set, for eth0, which the list reports as "Fas 1/1".
    EXPECT_EQ(1u, daemon.disabledEthBits);
    EXPECT_TRUE(matches(expect(1), ask("GetInterface")));
    // For an unknown name, the reply ends with a blank and a newline after "interface".
    EXPECT_EQ("Failure: unknown interface \n", ask("SetInterfaceDisable=\"Fas 0/1\""));
    // A blank after the closing quote makes the request unparsable, so the reply is "Unknown
    // request!" rather than a failure line.
    EXPECT_EQ("Unknown request!", ask("SetInterfaceDisable=\"Fas 1/1\" "));
    EXPECT_EQ("Success\n", ask("SetInterfaceEnable=\"Fas 1/1\""));
    EXPECT_EQ(0u, agent.interfaceFlags("eth0"));
    EXPECT_EQ(0u, daemon.disabledEthBits);

    // With the device list unreadable, GetInterface sends no reply at all and logs the failed open
    // with its errno text.
    agent.procNetDev = "/nonexistent";
    EXPECT_EQ("", ask("GetInterface"));
    EXPECT_TRUE(
        testkit::waitForLogLine("3 qdpd: Can't open /nonexistent: No such file or directory"));
}

// An 1100-byte request makes serveControlClient return false. The connection is dropped from the
// agent's list and an XML error is logged.
TEST_F(Control, OversizedRequestAndClosedPeer) {
    int fd = connectClient();
    std::string big(1100, 'x');
    ASSERT_EQ(1100, write(fd, big.data(), big.size()));
    qdp::qdpd_xml_cxn_t* cxn = nullptr;
    ASSERT_TRUE(testkit::waitUntil([&] { return (cxn = agent.acceptControlClient(listenFd)); }));
    usleep(20 * 1000);
    EXPECT_FALSE(agent.serveControlClient(cxn));
    EXPECT_EQ(nullptr, agent.connections());
    EXPECT_TRUE(testkit::waitForLogLine("3 qdpd: XML error, closing connection."));
    close(fd);

    // A connection that has sent nothing serves as true. Once the peer closes, the next serve sees
    // end of stream, returns false and removes the connection.
    fd = connectClient();
    ASSERT_TRUE(testkit::waitUntil([&] { return (cxn = agent.acceptControlClient(listenFd)); }));
    EXPECT_TRUE(agent.serveControlClient(cxn));  // nothing yet
    close(fd);
    usleep(20 * 1000);
    EXPECT_FALSE(agent.serveControlClient(cxn));
    EXPECT_EQ(nullptr, agent.connections());
    EXPECT_EQ(nullptr, agent.acceptControlClient(listenFd));  // none waiting: no log
}

// TLVs of a generated packet, by type.
std::map<int, std::string> tlvsOf(const uint8_t* p, int length) {
    std::map<int, std::string> out;
    // Parsing starts after the 4-byte header and continues while a whole TLV header fits. Each
    // 16-bit length at offset 2 counts the TLV's own 4-byte header, so the value is n - 4 bytes
    // and the next TLV starts n bytes on. A repeated type keeps its last value.
    for (int at = 4; at + 4 <= length;) {
        int n = qdp::get16(p + at + 2);
        out[qdp::get16(p + at)] = std::string(reinterpret_cast<const char*>(p + at + 4), n - 4);
        at += n;
    }
    return out;
}

TEST_F(Control, GeneratedTlvsAndTheReceiveSideAcceptsThem) {
    // The forwarding setting is read from this file rather than from /proc, so the result does not
    // depend on the host.
    std::ofstream("/tmp/ip_forward") << "1\n";
    agent.procIpForward = "/tmp/ip_forward";
    // Version 2, TTL 180 and a zero checksum field. generateTlv appends at len and returns the new
    // length.
    uint8_t p[qdp::kMaxPacket] = {2, 180, 0, 0};
    int len = 4;
    // Nine types are requested, but type 9 adds nothing, so eight TLVs result. That is the count
    // the receive side caches below.
    for (int type : {1, 3, 2, 4, 5, 6, 17, 20, 9}) len = agent.generateTlv(p, len, "eth0", type);
    auto t = tlvsOf(p, len);
    utsname u{};
    uname(&u);
    EXPECT_EQ("handset1", t[1]);
    EXPECT_EQ("Fas 1/1", t[3]);
    EXPECT_EQ(std::string("\0\0\0\1\1\1\xcc\0\4\x0a\x09\x08\x07", 13), t[2]);
    EXPECT_EQ(std::string("\0\0\0\x19", 4), t[4]);
    EXPECT_EQ(std::string(u.sysname) + " " + u.release + " " + u.version, t[5]);
    EXPECT_EQ("Orvex-MXS", t[6]);
    EXPECT_EQ(std::string("\0\0\x05\xdc", 4), t[17]);
    EXPECT_EQ("handset1.example", t[20]);
    EXPECT_EQ(0u, t.count(9));

    // eth2 has no address: the first usable interface's that has one is used.
    EXPECT_EQ(agent.interfaceAddress("eth0"), agent.interfaceAddress("eth2"));

    // The checksum is computed while its field is still zero, then stored low byte first at
    // offsets 2 and 3.
    uint16_t sum = qdp::qdpChecksum(p, len);
    p[2] = static_cast<uint8_t>(sum);
    p[3] = static_cast<uint8_t>(sum >> 8);
    // Receiving on eth0's index sends the generated packet through the agent's full receive
    // checks.
    agent.receiveQdpPacket(p, len, static_cast<int>(if_nametoindex("eth0")));
    ASSERT_NE(nullptr, agent.neighbour("handset1"));
    EXPECT_EQ(8u, vecLen(agent.neighbour("handset1")->tlvs));

    // Near the 2048-byte limit: no room for a header, no room for the value
    // (the type's own line), or an exact fit.
    const struct {
        // Worked sizes for the four cases. At 2045 only 3 bytes remain, fewer than a header. At
        // 2040 the header fits, but 2044 plus the 9 bytes of "Orvex-MXS" is 2053. At 2032, 4 plus
        // the 16 bytes of "handset1.example" reaches 2052. At 2035, 4 plus 9 is exactly 2048.
        int length, type;
        const char* logged;  // "" when the TLV is appended
    } full[] = {
        {2045, 6, "3 qdpd: Generating tlv type 6, packet too large"},
        {2040, 6, "3 qdpd: Generated packet too big adding platform"},
        {2032, 20, "3 qdpd: Generated packet too big adding system name"},
        {2035, 6, ""},
    };
    for (const auto& c : full) {
        int after = agent.generateTlv(p, c.length, "eth0", c.type);
        if (*c.logged) {
            // A TLV that does not fit leaves the length exactly as it was passed in.
            EXPECT_EQ(c.length, after) << c.logged;
            EXPECT_TRUE(testkit::waitForLogLine(c.logged)) << c.logged;
        } else {
            EXPECT_EQ(2048, after);
            // Starting 4 bytes early makes tlvsOf's fixed offset 4 land on the appended TLV. The
            // length 2048 - 2035 + 4 = 17 covers only that one TLV.
            EXPECT_EQ("Orvex-MXS", tlvsOf(p + c.length - 4, after - c.length + 4)[6]);
        }
    }
}

}  // namespace
