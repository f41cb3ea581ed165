// linkmgr as the handset runs it: the staged program with the event hub, the
// configuration store, suppresp and the WLAN simulator, its driver commands
// in the simulator's log.  Statistics round trips from this process, exit
// statuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "testkit.h"
#include "tiwlan/sim_wire.h"
#include "tiwlan/supp_config.h"

namespace {

// The directory holding the simulated event hub, configuration store, suppresp and WLAN simulator.
const std::string kSim = "/usr/libexec/handset-sim/";

bool exists(const char* path) {
    return access(path, F_OK) == 0;
}

// Runs linkmgr to its end: {exit status, standard output}.
std::pair<int, std::string> runToEnd(std::vector<const char*> argv) {
    // argv[0] is "linkmgr", and the trailing nullptr ends the list as execv needs.
    argv.insert(argv.begin(), "linkmgr");
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child sends its standard output to a truncated file, so output from an earlier run
        // doesn't remain. If execv fails, it exits with 127.
        int fd = open("/tmp/linkmgr.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execv("/usr/sbin/linkmgr", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    // Waits for the child so the output file is complete before it is read. A child that didn't
    // exit normally gives status -1.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testkit::readFile("/tmp/linkmgr.out")};
}

uint32_t counter(const char* name) {
    uint32_t v = 0;
    // Reads one kernel counter of tiwlan0. If the file can't be read, the result stays 0.
    std::ifstream(std::string("/sys/class/net/tiwlan0/statistics/") + name) >> v;
    return v;
}

// Broadcast frames of a local ethertype from tiwlan0peer to tiwlan0.
void sendFromPeer(int count) {
    // Brings up the peer end of the link, so frames sent there arrive on tiwlan0.
    ASSERT_EQ(0, system("ip link set tiwlan0peer up"));
    handset::cxx::UniqueFd fd(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)));
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("tiwlan0peer"));
    to.sll_halen = 6;
    // A 60-byte frame: broadcast destination, a locally administered source, and ethertype 0x88b5,
    // with zero padding after it.
    uint8_t frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x88, 0xb5};
    // Retries the first send until it goes through, since the peer link may not be ready right
    // after it is brought up.
    ASSERT_TRUE(testkit::waitUntil([&] {
        return sendto(fd.get(), frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == sizeof frame;
    }));
    // The remaining frames are sent once each, without checking the result.
    for (int i = 1; i < count; ++i)
        sendto(fd.get(), frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

uint32_t wordAt(const uint8_t* p) {
    uint32_t v;
    // memcpy reads a host-order word from a byte offset that may not be aligned.
    memcpy(&v, p, 4);
    return v;
}

class Process : public ::testing::Test {
  protected:
    // Starts the hub, store, suppresp and simulator in that order. Each one's socket or file must
    // exist before the next starts, so later services find the ones before them.
    static void SetUpTestSuite() {
        mkdir("/var/run", 0755);
        mkdir("/run/tiwlan", 0755);
        // The saved configuration sets a module log level of 7 for the store to load.
        std::ofstream("/tmp/linkmgr-saved.conf") << "[syslog]\nmoduleLevels.10 = 7\n";
        hub = new testkit::Child(kSim + "evhub", {"evhub"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists(EVHUB_SOCKET_PATH); }));
        store =
            new testkit::Child(kSim + "cfgstore", {"cfgstore", "-s", "/tmp/linkmgr-saved.conf"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/cfgstore.sd"); }));
        supp = new testkit::Child(kSim + "suppresp", {"suppresp"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists(SUPP_SERVER_PATH); }));
        sim = new testkit::Child(kSim + "wlansim", {"wlansim"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists(tiwlan::kSimSocket); }));
    }
    // Stops the services in the reverse of their start order.
    static void TearDownTestSuite() {
        delete sim;
        delete supp;
        delete store;
        delete hub;
    }
    static inline testkit::Child* hub = nullptr;
    static inline testkit::Child* store = nullptr;
    static inline testkit::Child* supp = nullptr;
    static inline testkit::Child* sim = nullptr;
};

TEST_F(Process, StatisticsRoundTripsAndTheEnd) {
    testkit::Child linkmgr("/usr/sbin/linkmgr", {"linkmgr"});
    // These log lines show the daemon has read its profile, started the supplicant and sent its
    // first simulator command.
    ASSERT_TRUE(testkit::waitForLogLine("7 linkmgr: Current profile previously chosen 0"));
    EXPECT_TRUE(testkit::waitForLogLine("6 suppresp: SUPP_CFG_START \"tiwlan0\""));
    EXPECT_TRUE(testkit::waitForLogLine("6 wlansim: 0x22381c 01000000 -> 0"));

    // The simulator fills the records from tiwlan0's kernel counters: five
    // frames from the peer end count.
    sendFromPeer(5);
    ASSERT_TRUE(testkit::waitUntil([] { return counter("rx_packets") >= 5; }));
    std::array<uint8_t, WLAN_STATS_SIZE> stats{};
    // Reading the counter before and after the call brackets the value, because the kernel count
    // can still grow while the call runs.
    uint32_t before = counter("rx_packets");
    ASSERT_EQ(0, WLAN_GetStatistics(stats.data()));
    EXPECT_GE(wordAt(&stats[208]), before);
    EXPECT_LE(wordAt(&stats[208]), counter("rx_packets"));
    EXPECT_TRUE(testkit::waitForLogLine("6 wlansim: 0x223810  -> 0"));

    // A refused read still answers, with the area as it was (zeros).
    ASSERT_EQ("", tiwlan::simulatorScript("fail 0x223878 5 1"));
    std::array<uint8_t, WLAN_TX_STATS_SIZE> tx{};
    // Filling with 0x99 shows that the answer overwrote the whole area with zeros.
    tx.fill(0x99);
    ASSERT_EQ(0, WLAN_GetTxStatistics(tx.data()));
    EXPECT_EQ((std::array<uint8_t, WLAN_TX_STATS_SIZE>{}), tx);
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Error getting Tx Statistics"));
    EXPECT_TRUE(testkit::waitForLogLine("6 wlansim: 0x223878  -> 5"));
    before = counter("tx_packets");
    // The next read is no longer refused and again follows the kernel's tx_packets count.
    ASSERT_EQ(0, WLAN_GetTxStatistics(tx.data()));
    EXPECT_GE(wordAt(&tx[32]), before);
    EXPECT_LE(wordAt(&tx[32]), counter("tx_packets"));

    // Stopping sends signal 15; linkmgr logs it, stops the supplicant, and exits with status 0.
    EXPECT_EQ(0, linkmgr.stop());
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Terminating due to signal 15"));
    EXPECT_TRUE(testkit::waitForLogLine("6 suppresp: SUPP_CFG_STOP"));
    EXPECT_TRUE(testkit::waitForLogLine("6 wlansim: 0x22381c 00000000 -> 0"));
}

TEST_F(Process, ExitStatuses) {
    // The unauthorised option makes linkmgr print its usage from the first byte of output and exit
    // with status 0.
    auto [usage, out] = runToEnd({"-c", "-z"});
    EXPECT_EQ(0, usage);
    EXPECT_EQ(0u, out.find("Usage:\n\t-p [Auto | LongDoze | ShortDoze | Active]")) << out;
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Command line option not authorized"));

    // With the country table moved away, linkmgr exits with status 1. The table is moved back
    // right after the run.
    ASSERT_EQ(0, rename("/voice/country_table", "/voice/country_table.away"));
    EXPECT_EQ(1, runToEnd({}).first);
    ASSERT_EQ(0, rename("/voice/country_table.away", "/voice/country_table"));
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: country table not found"));
}

}  // namespace
