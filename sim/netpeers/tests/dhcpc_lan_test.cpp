// The DHCP client stand-in (busybox udhcpc) against Debian's dnsmasq on the
// sandbox's network side: a lease reaches ipmand's queue, the interface file
// and the interface script; ping answers through the queue; SIGUSR2
// releases the lease, SIGUSR1 takes one again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "handset/status.h"
#include "qipc/qipc.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

std::string dotted(int32_t word) {
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(word);
    return inet_ntoa(a);
}

// The next record on ipmand's queue; leases take a few seconds of real time.
bool nextCommand(int queue, IpmandCmdMsg& m) {
    return testkit::waitUntil(
        [&] { return msgrcv(queue, &m, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT) >= 0; }, 60s);
}

TEST(DhcpcOnLan, LeaseReleaseRenew) {
    ASSERT_TRUE(testkit::inSandbox());
    int queue = -1;
    ASSERT_EQ(0, createIPCID("test", IPMAND_MESSAGE_QUE, &queue));
    testkit::Child server(
        "/usr/sbin/ip",
        {"ip", "netns", "exec", "lan", "dnsmasq", "--no-daemon", "--conf-file=/dev/null",
         "--user=root", "--interface=tiwlan0peer", "--bind-interfaces", "--port=0",
         "--dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,1h", "--dhcp-option=6,192.0.2.1",
         "--dhcp-option=15,lan.test", "--dhcp-option=150,192.0.2.9,192.0.2.10",
         "--dhcp-option=66,tftp.lan.test", "--dhcp-leasefile=/tmp/leases"});
    testkit::Child client("/sbin/dhcpc", {"dhcpc", "tiwlan0"});

    IpmandCmdMsg m{};
    ASSERT_TRUE(nextCommand(queue, m));
    ASSERT_EQ(IPMAND_CMD_DHCP_INFO, m.type);
    const long clientPid = m.mtype;
    NetworkConfig lease;
    std::memcpy(&lease, m.data, sizeof lease);
    EXPECT_EQ(4, lease.dhcpState);
    const std::string address = dotted(lease.ipAddr);
    EXPECT_EQ(0, address.rfind("192.0.2.", 0)) << address;
    EXPECT_EQ("255.255.255.0", dotted(lease.subnetMask));
    EXPECT_EQ("192.0.2.1", dotted(lease.router));
    EXPECT_EQ("192.0.2.1", dotted(lease.dnsServers[0]));
    EXPECT_EQ("192.0.2.9", dotted(lease.tftpServers[0]));
    EXPECT_EQ("192.0.2.10", dotted(lease.tftpServers[1]));
    EXPECT_EQ("192.0.2.1", dotted(lease.nextServer));
    int32_t leasedBy = 0;  // the DHCP server's address, at byte 76
    std::memcpy(&leasedBy, lease.bytes72 + 4, sizeof leasedBy);
    EXPECT_EQ("192.0.2.1", dotted(leasedBy));
    EXPECT_STREQ("lan.test", lease.domainName);
    EXPECT_STREQ("tftp.lan.test", lease.serverName);

    ASSERT_TRUE(nextCommand(queue, m));
    EXPECT_EQ(IPMAND_CMD_SIGNAL, m.type);
    EXPECT_EQ(clientPid, m.mtype);
    int32_t signo;
    std::memcpy(&signo, m.data, sizeof signo);
    EXPECT_EQ(28, signo);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lease), sizeof lease),
              testkit::readFile("/etc/dhcpc/tiwlan0.cfg"));
    EXPECT_NE(std::string::npos, testkit::readFile("/var/log/dhcpClient-script.log")
                                     .find("reason=BOUND interface=tiwlan0 ip=" + address +
                                           " mask=255.255.255.0 routers=192.0.2.1 dns=192.0.2.1 "
                                           "domain=lan.test"));
    EXPECT_NE(std::string::npos,
              testkit::readFile("/etc/resolv.conf").find("nameserver 192.0.2.1"));

    // ping answers through ipmand's queue: 0 when the target answered.
    for (const auto& [target, status] : {std::pair{"192.0.2.1", 0}, std::pair{"192.0.2.222", 1}}) {
        ASSERT_EQ(0, system((std::string("/sbin/ping ") + target + " -b 4321").c_str()));
        ASSERT_TRUE(nextCommand(queue, m));
        EXPECT_EQ(IPMAND_CMD_PING_RSP, m.type);
        EXPECT_EQ(4321, m.mtype);
        int32_t got;
        std::memcpy(&got, m.data, sizeof got);
        EXPECT_EQ(status, got) << target;
    }

    // Release: the server drops the lease.
    ASSERT_EQ(0, kill(static_cast<pid_t>(clientPid), SIGUSR2));
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return testkit::readFile("/tmp/leases").find(address) == std::string::npos; }, 60s));
    // Renew: a lease again.
    ASSERT_EQ(0, kill(static_cast<pid_t>(clientPid), SIGUSR1));
    ASSERT_TRUE(nextCommand(queue, m));
    EXPECT_EQ(IPMAND_CMD_DHCP_INFO, m.type);
    EXPECT_EQ(0, client.stop());
    msgctl(queue, IPC_RMID, nullptr);
}

// A lease's domain name with a newline would write lines of its own into
// resolv.conf: the script refuses it and keeps the nameservers.
TEST(DhcpcOnLan, ScriptRefusesADomainNameWithANewline) {
    ASSERT_TRUE(testkit::inSandbox());
    const std::string env =
        "reason=BOUND interface=tiwlan0 new_ip_address=192.0.2.77 new_subnet_mask=255.255.255.0 "
        "new_domain_name_servers='192.0.2.1 x;y' new_domain_name='lan.test\nnameserver 6.6.6.6' ";
    ASSERT_EQ(0, std::system(("env " + env + "/sbin/dhcpClient-script").c_str()));
    EXPECT_EQ("nameserver 192.0.2.1\n", testkit::readFile("/etc/resolv.conf"));
}

}  // namespace
