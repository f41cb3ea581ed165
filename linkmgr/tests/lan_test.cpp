// The whole handset connects: the installed linkmgr, ipmand and qdpd among
// the stand-ins, the WLAN simulator and wlauthd, with Debian's dnsmasq on
// the network side leasing the address through ipmand's DHCP client, and
// tshark there seeing the handset's DHCP and QDP frames only while an
// access point is associated.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "libhandset.h"
#include "testkit.h"
#include "tiwlan/sim_wire.h"

namespace {

using namespace std::chrono_literals;
const std::string kSim = "/usr/libexec/handset-sim/";

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// A capture on the network side of the link, read back by tshark.  All of
// the namespace ("any"): tshark refuses tiwlan0peer while it is down, and
// it is down whenever no access point is associated.
class Capture {
  public:
    explicit Capture(std::string file) : file_(std::move(file)) {
        child_ = std::make_unique<testkit::Child>(
            "/usr/sbin/ip", std::vector<std::string>{"ip", "netns", "exec", "lan", "tshark", "-i",
                                                     "any", "-F", "pcap", "-w", file_});
        // The file header is written once the capture runs.
        EXPECT_TRUE(testkit::waitUntil(
            [&] {
                struct stat st {};
                return stat(file_.c_str(), &st) == 0 && st.st_size >= 24;
            },
            90s));  // tshark takes a while to start on a busy machine
    }
    // Ends the capture; the frames from `mac` that match the filter.
    int frames(const std::string& mac, const std::string& filter) {
        if (child_) {
            usleep(300 * 1000);  // the last frames reach the file
            child_->stop();
            child_.reset();
        }
        const std::string lines =
            testkit::commandOutput("tshark -r " + file_ + " -Y 'sll.src.eth == " + mac + " && (" +
                                   filter + ")' 2>/dev/null");
        return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    }

  private:
    std::string file_;
    std::unique_ptr<testkit::Child> child_;
};

const char* kDhcp = "dhcp";
// QDP: the LLC/SNAP header of its frames (docs/qdp.md).
const char* kQdp = "frame contains aa:aa:03:00:00:0c:20:00";

TEST(HandsetOnLan, ConnectsLeasesAndAnnouncesOnlyWhileAssociated) {
    ASSERT_TRUE(testkit::inSandbox());
    // The shipped settings, with every module logging up to debug.
    std::string defaults = testkit::readFile("/etc/cfgstore/defaults.conf");
    defaults = std::regex_replace(defaults, std::regex(R"((moduleLevels\.\d+) = \d+)"), "$1 = 7");
    std::ofstream("/tmp/defaults.conf") << defaults;
    std::ofstream("/tmp/lan.scenario")
        << "ap AP1\n bssid 02:00:00:00:01:01\n ssid handset\n channel 1\n rssi -45\n";
    const std::string mac = testkit::readFile("/sys/class/net/tiwlan0/address").substr(0, 17);

    testkit::Child devsim(kSim + "devsim", {"devsim"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/run/devsim/socket"); }));
    testkit::Child evhub(kSim + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists(EVHUB_SOCKET_PATH); }));
    testkit::Child wlansim(kSim + "wlansim", {"wlansim", "/tmp/lan.scenario"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists(tiwlan::kSimSocket); }));
    testkit::Child cfgstore(kSim + "cfgstore", {"cfgstore", "-d", "/tmp/defaults.conf"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/cfgstore.sd"); }));
    mkdir("/var/run", 0755);
    testkit::Child wlauthd("/usr/sbin/wlauthd", {"wlauthd"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/run/echo_server"); }));
    testkit::Child dnsmasq(
        "/usr/sbin/ip",
        {"ip", "netns", "exec", "lan", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
         "--user=root", "--interface=tiwlan0peer", "--bind-interfaces", "--port=0",
         "--dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,1h", "--dhcp-leasefile=/tmp/leases"});
    Capture associated("/tmp/associated.pcap");
    testkit::Child qdpd("/usr/sbin/qdpd", {"qdpd"});
    testkit::Child ipmand("/usr/sbin/ipmand", {"ipmand"});
    testkit::Child linkmgr("/usr/sbin/linkmgr", {"linkmgr"});

    // Associated and authenticated through the simulator and wlauthd; the
    // lease from dnsmasq; init hears network up; linkmgr passes the address
    // to the driver.
    EXPECT_TRUE(testkit::waitForLogLine("5 linkmgr: Auth Success Event", 60s));
    EXPECT_TRUE(testkit::waitForLogContaining("6 dhcpc: lease 192.0.2.", 60s));
    EXPECT_TRUE(testkit::waitUntil(
        [] {
            return testkit::readFile("/var/log/init.log")
                       .find("command 16 length 16 data 7469776c616e30") != std::string::npos;
        },
        60s));
    EXPECT_TRUE(testkit::waitForLogContaining("6 linkmgr: IP Address is 192.0.2."));

    // qdpd's link-up burst (its periodic one comes a minute later): three
    // announcements after the count `before`.
    auto burst = [](int before) {
        EXPECT_TRUE(testkit::waitUntil(
            [&] {
                return testkit::countLogContaining("qdpd: Finished sending on interface tiwlan0") >=
                       before + 3;
            },
            20s));
    };
    // The association itself brings it: linkmgr's selected-profile event.
    burst(0);
    EXPECT_EQ("", tiwlan::simulatorScript("drop AP1"));
    EXPECT_TRUE(testkit::waitForLogLine("5 linkmgr: Disassociated Event"));
    EXPECT_TRUE(testkit::waitForLogLine("5 linkmgr: Leaving Service Area"));
    EXPECT_GE(associated.frames(mac, kDhcp), 2);  // discover and request
    EXPECT_GE(associated.frames(mac, kQdp), 3);   // the burst, and a periodic one at times

    // Without an access point nothing reaches the network side, not even a
    // burst asked for by hand.
    Capture away("/tmp/away.pcap");
    const int before = testkit::countLogContaining("qdpd: Finished sending on interface tiwlan0");
    const int32_t linkUp[] = {CONFIG_STATUS_SELECTED_PROFILE_EVENT, 0};
    EXPECT_EQ(0, sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, 2, linkUp, 0));
    burst(before);
    EXPECT_EQ(0, away.frames(mac, kDhcp + std::string(" || ") + kQdp));

    EXPECT_EQ(0, linkmgr.stop());
    if (::testing::Test::HasFailure())
        for (const auto& l : testkit::logLines())
            if (l.find("wlansim: 0x") == std::string::npos) std::printf("%s\n", l.c_str());
}

}  // namespace
