// linkmgr as the handset runs it: the staged program with the event hub, the
// configuration store and suppresp, its driver commands in the host back
// end's log.  Statistics round trips from this process, exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include "libhandset.h"
#include "testkit.h"
#include "tiwlan/supp_config.h"

namespace {

const std::string kSim = "/usr/libexec/handset-sim/";

bool exists(const char* path) {
    return access(path, F_OK) == 0;
}

// Runs linkmgr to its end: {exit status, standard output}.
std::pair<int, std::string> runToEnd(std::vector<const char*> argv) {
    argv.insert(argv.begin(), "linkmgr");
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/tmp/linkmgr.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execv("/usr/sbin/linkmgr", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testkit::readFile("/tmp/linkmgr.out")};
}

void script(const std::string& line) {
    std::ofstream("/run/tiwlan/script", std::ios::app) << line << "\n";
}

class Process : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mkdir("/var/run", 0755);
        mkdir("/run/tiwlan", 0755);
        std::ofstream("/tmp/linkmgr-saved.conf") << "[syslog]\nmoduleLevels.10 = 7\n";
        hub = new testkit::Child(kSim + "evhub", {"evhub"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists(EVHUB_SOCKET_PATH); }));
        store =
            new testkit::Child(kSim + "cfgstore", {"cfgstore", "-s", "/tmp/linkmgr-saved.conf"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/cfgstore.sd"); }));
        supp = new testkit::Child(kSim + "suppresp", {"suppresp"});
        ASSERT_TRUE(testkit::waitUntil([] { return exists(SUPP_SERVER_PATH); }));
    }
    static void TearDownTestSuite() {
        delete supp;
        delete store;
        delete hub;
    }
    static inline testkit::Child* hub = nullptr;
    static inline testkit::Child* store = nullptr;
    static inline testkit::Child* supp = nullptr;
};

TEST_F(Process, StatisticsRoundTripsAndTheEnd) {
    std::string first(2 * WLAN_STATS_SIZE, '1'), second(2 * WLAN_STATS_SIZE, '2');
    script("result 0x223810 0 " + first);
    script("result 0x223810 0 " + second);
    script("result 0x223878 -5 " + std::string(2 * WLAN_TX_STATS_SIZE, 'e'));
    script("result 0x223878 0 " + std::string(2 * WLAN_TX_STATS_SIZE, '7'));
    testkit::Child linkmgr("/usr/sbin/linkmgr", {"linkmgr"});
    ASSERT_TRUE(testkit::waitForLogLine("7 linkmgr: Current profile previously chosen 0",
                                        std::chrono::seconds(10)));
    EXPECT_TRUE(testkit::waitForLogLine("6 suppresp: SUPP_CFG_START \"tiwlan0\""));

    std::array<uint8_t, WLAN_STATS_SIZE> stats{};
    ASSERT_EQ(0, WLAN_GetStatistics(stats.data()));
    EXPECT_EQ(0x11, stats.front());
    EXPECT_EQ(0x11, stats.back());
    ASSERT_EQ(0, WLAN_GetStatistics(stats.data()));
    EXPECT_EQ(0x22, stats.front());

    // A refused read still answers, with the area as it was (zeros).
    std::array<uint8_t, WLAN_TX_STATS_SIZE> tx{};
    tx.fill(0x99);
    ASSERT_EQ(0, WLAN_GetTxStatistics(tx.data()));
    EXPECT_EQ(0, tx.front());
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Error getting Tx Statistics"));
    ASSERT_EQ(0, WLAN_GetTxStatistics(tx.data()));
    EXPECT_EQ(0x77, tx.back());

    EXPECT_EQ(0, linkmgr.stop());
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Terminating due to signal 15"));
    EXPECT_TRUE(testkit::waitForLogLine("6 suppresp: SUPP_CFG_STOP"));
    std::string commands = testkit::readFile("/run/tiwlan/commands");
    EXPECT_EQ(0u, commands.find("0x22381c 01000000 -> 0\n")) << commands;
    EXPECT_NE(std::string::npos, commands.find("0x22381c 00000000 -> 0\n")) << commands;
}

TEST_F(Process, ExitStatuses) {
    auto [usage, out] = runToEnd({"-c", "-z"});
    EXPECT_EQ(0, usage);
    EXPECT_EQ(0u, out.find("Usage:\n\t-p [Auto | LongDoze | ShortDoze | Active]")) << out;
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: Command line option not authorized"));

    ASSERT_EQ(0, rename("/voice/country_table", "/voice/country_table.away"));
    EXPECT_EQ(1, runToEnd({}).first);
    ASSERT_EQ(0, rename("/voice/country_table.away", "/voice/country_table"));
    EXPECT_TRUE(testkit::waitForLogLine("3 linkmgr: country table not found"));
}

}  // namespace
