// qdpd in a handset world with a WLAN interface: started beside the event hub
// and configuration store stand-ins, told that the network and the link are
// up, its frames captured on the far end of tiwlan0 and decoded by tshark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "capture.h"
#include "fakes.h"
#include "handset/evhub.h"
#include "handset/sysinfo.h"
#include "testkit.h"

namespace {

constexpr const char* kDefaults = "/tmp/qdp-defaults.conf";
constexpr const char* kPcap = "/tmp/qdp.pcap";

pid_t spawn(std::vector<const char*> argv, const char* out = nullptr) {
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (out) {
            int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Capture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A fixed MAC and an address whose last byte is below 0x80: the
        // odd-length packets then need no special checksum case.
        ASSERT_EQ(0, std::system("ip link set dev tiwlan0 address 02:00:00:00:00:01"));
        std::ofstream("/etc/loads.hist") << "[LOAD1]\n";
        std::ofstream(kDefaults) << "[misc]\nqdp_enabled = 1\n[syslog]\nmoduleLevels.12 = 7\n"
                                    "[status]\nselected_profile = 0\n";
        mkdir("/etc/dhcpc", 0755);
        NetworkConfig net{};
        inet_pton(AF_INET, "10.1.2.3", &net.ipAddr);
        ASSERT_EQ(0, writeNetworkConfig(&net, "tiwlan0"));

        hub = spawn({"/usr/libexec/handset-sim/evhub"});
        ASSERT_TRUE(testkit::waitUntil([] { return access(EVHUB_SOCKET_PATH, F_OK) == 0; }));
        store = spawn({"/usr/libexec/handset-sim/cfgstore", "-d", kDefaults, "-s", "/tmp/saved"});
        ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));

        tshark =
            spawn({"tshark", "-i", "tiwlan0peer", "-F", "pcap", "-w", kPcap}, "/tmp/tshark.log");
        // The file header is written once the capture runs.
        ASSERT_TRUE(testkit::waitUntil([] {
            struct stat st {};
            return stat(kPcap, &st) == 0 && st.st_size >= 24;
        })) << testkit::readFile("/tmp/tshark.log");

        qdpd = spawn({"/usr/sbin/qdpd"});
        ASSERT_TRUE(testkit::waitForLogLine("7 qdpd: device id=QVP020000000001"));
        int32_t up[] = {NETWORK_EVENT_UP, 1};
        ASSERT_EQ(0, sendEventToEvhub(EVHUB_EVENT_NETWORK, 2, up, 0));
        ASSERT_TRUE(testkit::waitForLogLine("7 qdpd: ip=10.1.2.3"));
        int32_t linkUp[] = {CONFIG_STATUS_SELECTED_PROFILE_EVENT, 0};
        ASSERT_EQ(0, sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, 2, linkUp, 0));
        ASSERT_TRUE(testkit::waitUntil([] {
            return count(testkit::readFile(testkit::kLogFile),
                         "7 qdpd: Finished sending on interface tiwlan0") == 3;
        }));
        usleep(300 * 1000);  // let the last frame reach the file
        stop(tshark, SIGINT);
        tshark = -1;
        frames = qdp::test::readPcapPayloads(kPcap);
    }

    static void TearDownTestSuite() {
        stop(tshark, SIGINT);
        stop(qdpd);
        stop(store);
        stop(hub);
    }

    static inline pid_t hub = -1, store = -1, tshark = -1, qdpd = -1;
    static inline std::vector<qdp::test::Frame> frames;
};

TEST_F(Capture, SignalsInitAndAnnouncesThreeTimesOnLinkUp) {
    std::string line = "signal SIGCONT from pid " + std::to_string(qdpd) + " (qdpd)";
    EXPECT_NE(std::string::npos, testkit::readFile("/var/log/init.log").find(line));
    ASSERT_EQ(3u, frames.size());
    for (const auto& f : frames) {
        EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc}),
                  std::vector<uint8_t>(f.destination, f.destination + 6));
        EXPECT_EQ((std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x01}),
                  std::vector<uint8_t>(f.source, f.source + 6));
    }
}

// tshark's own dissectors: every field and TLV, and its checksum verdict.
TEST_F(Capture, TsharkDecodesEveryFieldAndAGoodChecksum) {
    // Only the SNAP frames of OUI 00-00-0C: the kernel's own IPv6 frames
    // have checksums too.
    std::string text =
        run(std::string("tshark -r ") + kPcap + " -V -Y 'llc.oui == 0x00000c' 2>/dev/null");
    ASSERT_EQ(3u, count(text, "Frame Number: ")) << text;
    // Lines of the three frames, each given by texts they hold.
    const std::vector<std::vector<const char*>> expected = {
        {"Destination: ", "(01:00:0c:cc:cc:cc)"},
        {"Source: 02:00:00:00:00:01"},
        {"Length: 87"},  // an 802.3 length (LLC/SNAP and 79 bytes), not a type
        {"DSAP: SNAP (0xaa)"},
        {"SSAP: SNAP (0xaa)"},
        {"Control field: U, func=UI (0x03)"},
        {"Organization Code: 00:00:0c"},
        {"PID: ", "(0x2000)"},
        {"Version: 2"},
        {"TTL: 180 seconds"},
        {"Checksum: 0x", "[correct]"},
        {"[Checksum Status: Good]"},
        {"Type: Device ID (0x0001)"},
        {"Device ID: QVP020000000001"},
        {"Type: Port ID (0x0003)"},
        {"Interface: Port 0"},
        {"Type: Capabilities (0x0004)"},
        {"Capabilities: 0x00000090"},
        {"Type: Software version (0x0005)"},
        {"Software version: LOAD1"},
        {"Type: Platform (0x0006)"},
        {"Platform: VX-3860W"},
        {"Type: Addresses (0x0002)"},
        {"Length: 17"},
        {"Number of addresses: 1"},
        {"Protocol type: NLPID (0x01)"},
        {"Protocol length: 1"},
        {"Protocol: IP"},
        {"Address length: 4"},
        {"IP Address: 10.1.2.3"},
    };
    for (const auto& parts : expected) {
        size_t lines = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            bool all = true;
            for (const char* p : parts) all = all && line.find(p) != std::string::npos;
            lines += all;
        }
        EXPECT_LE(3u, lines) << parts[0] << "\n" << text;
    }
    EXPECT_EQ(3u, count(text, "[Checksum Status: Good]")) << text;
    EXPECT_EQ(0u, count(text, "Malformed")) << text;
}

// The receive side takes the daemon's frames that carry all six required
// TLVs (those sent once the network is up).
TEST_F(Capture, ReceiveSideCachesTheCapturedFrames) {
    // Time stands still: what was set stays left.
    struct StillTimer : qdp::AlarmTimer {
        void set(unsigned s) override { left = s; }
        timeval remaining() override { return {left, 0}; }
        long left = 0;
    } timer;
    qdp::test::FakeEnv env;
    qdp::test::FakeLink link;
    qdp::Daemon daemon(env, link);
    qdp::Agent agent(daemon, timer);
    int index = static_cast<int>(if_nametoindex("tiwlan0peer"));
    ASSERT_EQ(3u, frames.size());
    for (const auto& f : frames)
        agent.receiveQdpPacket(f.payload.data(), static_cast<int>(f.payload.size()), index);
    EXPECT_EQ(1, agent.neighbourCount());
    EXPECT_EQ(0u, agent.statistics().checksumFailures + agent.statistics().tlvErrors);
    const qdp::AlarmEntry* n = agent.neighbour("QVP020000000001");
    ASSERT_NE(nullptr, n);
    EXPECT_STREQ("tiwlan0peer", n->interface);
    EXPECT_EQ(180, n->delay);
    ASSERT_EQ(6u, vecLen(n->tlvs));
    const qdp::CachedTlv& address = n->tlvs[5];
    EXPECT_EQ(qdp::kTlvAddresses, address.type);
    EXPECT_EQ(0, std::memcmp(address.value + 9, "\x0a\x01\x02\x03", 4));
}

}  // namespace
