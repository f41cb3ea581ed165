// The installed ipmand among the stand-ins, with Debian's dnsmasq on the
// network side: a lease and network up at boot, DHCP_GET answered with the
// lease, log levels passed on by SIGHUP, USB plugged and unplugged, a second
// holder of the address found by arping and answered with a network reset
// and a new DHCP client, and the clean-up at SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "handset/cfgstore.h"
#include "handset/evhub.h"
#include "handset/initclient.h"
#include "handset/status.h"
#include "qipc/qipc.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
const std::string kSim = "/usr/libexec/handset-sim/";

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

TEST(IpmandOnLan, LeaseDuplicateAddressAndCleanUp) {
    ASSERT_TRUE(testkit::inSandbox());
    // The shipped settings, with every module logging up to debug.
    std::string defaults = testkit::readFile("/etc/cfgstore/defaults.conf");
    defaults = std::regex_replace(defaults, std::regex(R"((moduleLevels\.\d+) = \d+)"), "$1 = 7");
    // Web access off: the web server starts for USB alone.
    defaults = std::regex_replace(defaults, std::regex(R"(webAccess = \d+)"), "webAccess = 1");
    std::ofstream("/tmp/defaults.conf") << defaults;

    testkit::Child devsim(kSim + "devsim", {"devsim"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/run/devsim/socket"); }));
    testkit::Child evhub(kSim + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists(EVHUB_SOCKET_PATH); }));
    testkit::Child cfgstore(kSim + "cfgstore", {"cfgstore", "-d", "/tmp/defaults.conf"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/cfgstore.sd"); }));
    testkit::Child certd(kSim + "certd", {"certd"});
    testkit::Child dnsmasq(
        "/usr/sbin/ip",
        {"ip", "netns", "exec", "lan", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
         "--user=root", "--interface=tiwlan0peer", "--bind-interfaces", "--port=0",
         "--dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,1h", "--dhcp-leasefile=/tmp/leases"});
    testkit::Child ipmand("/usr/sbin/ipmand", {"ipmand"});

    // Init hears network up (command 16 with the interface's name).
    ASSERT_TRUE(testkit::waitUntil(
        [] {
            return testkit::readFile("/var/log/init.log")
                       .find("command 16 length 16 data 7469776c616e30") != std::string::npos;
        },
        60s));
    for (int q : {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE})
        EXPECT_GE(msgget(ipcQueueKey(q), 0), 0) << q;

    // DHCP_GET: the lease comes back on the DHCP side's queue.
    int ipmandQueue = -1, getQueue = -1;
    ASSERT_EQ(0, openIPCID("test", IPMAND_MESSAGE_QUE, &ipmandQueue));
    ASSERT_EQ(0, createIPCID("test", DHCP_GET_MESSAGE_QUE, &getQueue));
    IpmandCmdMsg get{};
    get.mtype = getpid();
    get.type = IPMAND_CMD_DHCP_GET;
    const int32_t replyTo = 31;
    std::memcpy(get.data, &replyTo, sizeof replyTo);
    ASSERT_EQ(0, msgsnd(ipmandQueue, &get, IPMAND_CMD_TEXT_LEN, 0));
    struct {
        long mtype;
        NetworkConfig c;
    } reply{};
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return msgrcv(getQueue, &reply, sizeof reply.c, 31, IPC_NOWAIT) == sizeof reply.c; },
        60s));
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(reply.c.ipAddr);
    const std::string address = inet_ntoa(a);
    EXPECT_EQ(4, reply.c.dhcpState);
    EXPECT_EQ(0, address.rfind("192.0.2.", 0)) << address;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply.c), sizeof reply.c),
              testkit::readFile("/etc/dhcpc/tiwlan0.cfg"));

    // New log levels for the security daemon and syslogd: SIGHUP through
    // their pid files; cfgfetch has none.
    SyslogSettings levels{};
    ASSERT_EQ(1, getSyslogSettings(&levels));
    levels.moduleLevels[SYSLOG_MODULE_SECURITY] = 5;
    levels.moduleLevels[SYSLOG_MODULE_CFGFETCH] = 5;
    ASSERT_EQ(1, setSyslogSettings(&levels));
    EXPECT_TRUE(testkit::waitForLogLine("6 certd: SIGHUP received"));
    EXPECT_TRUE(testkit::waitForLogLine("6 logd: SIGHUP received"));
    EXPECT_TRUE(testkit::waitForLogLine("4 ipmand: pid file /var/run/cfgfetch.pid doesn't exist"));

    // A second holder of the address on the network side: the DHCP profile
    // asks for a network reset, and the client starts again.
    ASSERT_EQ(0, std::system(("ip -n lan addr add " + address + "/32 dev tiwlan0peer").c_str()));
    const int clientsBefore = testkit::countLogContaining("dhcpc: udhcpc[");
    const int32_t check[] = {NETWORK_EVENT_CHECK_DUPLICATE_IP, 1};
    ASSERT_EQ(0, sendEventToEvhub(EVHUB_EVENT_NETWORK, 2, check, 0));
    EXPECT_TRUE(testkit::waitForLogLine(
        "3 ipmand: Duplicate IP detected on interface=tiwlan0, ip=" + address));
    EXPECT_TRUE(testkit::waitForLogLine("3 ipmand: Duplicate IP detected. Resetting the network"));
    EXPECT_TRUE(testkit::waitForLogLine("6 ipmand: processing network reset."));
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return testkit::countLogContaining("dhcpc: udhcpc[") > clientsBefore; }, 60s));
    // Network down went to init (command 128), and init's services-down came back.
    EXPECT_TRUE(
        testkit::waitForLogLine("7 ipmand: init brought down all the network dependent services"));

    // USB plugged (a test veth "usb0"): the static USB settings go on the
    // interface and the web server starts for it; unplugged, both go again.
    ASSERT_EQ(0, std::system("ip link add usb0 type veth peer name usb0peer"));
    const int32_t plugged[] = {2}, unplugged[] = {3};
    ASSERT_EQ(0, sendEventToEvhub(EVHUB_EVENT_USB, 1, plugged, 0));
    EXPECT_TRUE(testkit::waitUntil([] { return exists("/var/run/webd.pid"); }));
    EXPECT_EQ(0, std::system("ip -o addr show usb0 | grep -q 'inet 192.168.1.1/24'"));
    ASSERT_EQ(0, sendEventToEvhub(EVHUB_EVENT_USB, 1, unplugged, 0));
    EXPECT_TRUE(testkit::waitUntil([] { return !exists("/var/run/webd.pid"); }));
    EXPECT_NE(0, std::system("ip -o addr show usb0 | grep -q 'inet '"));

    // SIGTERM: the interface goes down and the four queues go.
    EXPECT_EQ(0, ipmand.stop());
    EXPECT_TRUE(testkit::waitForLogLine("2 ipmand: finished cleanup before exiting"));
    EXPECT_NE(0, std::system("ip -o link show tiwlan0 | grep -q '[<,]UP[,>]'"));
    for (int q : {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE})
        EXPECT_LT(msgget(ipcQueueKey(q), 0), 0) << q;
    msgctl(getQueue, IPC_RMID, nullptr);
    if (::testing::Test::HasFailure())
        for (const auto& l : testkit::logLines())
            if (l.find("dnsmasq") == std::string::npos) std::printf("%s\n", l.c_str());
}

}  // namespace
