// ipmand's command queue: what each command sends where, with which length,
// and what it starts; records taken from the real queue by the command
// thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "file_size_limit.h"
#include "ipmand_conf.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using ipmand::Daemon;
using ipmand::test::FakeEnv;
using ipmand::test::ip;
using Lines = std::vector<std::string>;

void setWord(IpmandCmdMsg& m, size_t offset, int32_t w) {
    std::memcpy(m.data + (offset - 8), &w, sizeof w);
}
int32_t wordOf(const IpmandCmdMsg& m, size_t offset) {
    int32_t w;
    std::memcpy(&w, m.data + (offset - 8), sizeof w);
    return w;
}
void setText(IpmandCmdMsg& m, size_t offset, const std::string& text) {
    std::memcpy(m.data + (offset - 8), text.data(), text.size());
}
IpmandCmdMsg command(long mtype, int32_t type) {
    IpmandCmdMsg m{};
    m.mtype = mtype;
    m.type = type;
    return m;
}

// A queue made for one test and removed after it.
struct Queue {
    explicit Queue(key_t key) : id(msgget(key, IPC_CREAT | 0600)) {}
    explicit Queue(int index, bool) { createIPCID("test", index, &id); }
    ~Queue() { msgctl(id, IPC_RMID, nullptr); }
    // The next record's text length, or -1 when none is waiting.
    ssize_t take(IpmandCmdMsg& m) { return msgrcv(id, &m, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT); }
    int id = -1;
};

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        openlog("ipmand", LOG_NDELAY, 0);
        ipmand::test::installRecorders();
        fs::remove(ipmand::test::kChildrenLog);
        daemon.startSignalThread();
    }
    bool childrenHas(const std::string& line) {
        return testkit::waitUntil([&] {
            std::ifstream in(ipmand::test::kChildrenLog);
            for (std::string l; std::getline(in, l);)
                if (l == line) return true;
            return false;
        });
    }
    FakeEnv env;
    Daemon daemon{env};
};

// Relays keep the record and its sender and use the length of their kind.
TEST_F(CommandTest, RelaysGoToTheirQueuesWithTheirLengths) {
    struct Case {
        int32_t type;
        int index;  // of the queue table, or -1 for `key`
        key_t key;
        ssize_t length;
    } cases[] = {
        {6, TFTP_RSP_QUE, 0, 8},
        {8, -1, 8, 404},
        {10, -1, 8, 404},
        {62, -1, 8, 404},
        {13, DHCP_PROC_MESSAGE_QUE, 0, 12},
        {15, DHCP_PROC_MESSAGE_QUE, 0, 12},
        {16, DHCP_PROC_MESSAGE_QUE, 0, 12},
        {17, DHCP_PROC_MESSAGE_QUE, 0, 12},
        {31, DHCP_PROC_MESSAGE_QUE, 0, 12},
        {33, DHCP_PROC_MESSAGE_QUE, 0, 12},
        {18, -1, 10, 12},
        {19, -1, 10, 12},
        {20, -1, 9, 12},
        {22, PING_RSP_QUE, 0, 8},
        {38, -1, 10, 348},
        {39, -1, 9, 348},
        {40, DHCP_RET_MESSAGE_QUE, 0, 12},
        {42, CLRTFTP_RET_MESSAGE_QUE, 0, 12},
    };
    for (const auto& c : cases) {
        Queue q = c.index >= 0 ? Queue(c.index, true) : Queue(c.key);
        IpmandCmdMsg m = command(4242, c.type);
        setWord(m, 8, 77);
        daemon.handleCommand(m);
        IpmandCmdMsg got{};
        EXPECT_EQ(c.length, q.take(got)) << c.type;
        EXPECT_EQ(4242, got.mtype) << c.type;
        EXPECT_EQ(c.type, got.type) << c.type;
        EXPECT_EQ(77, wordOf(got, 8)) << c.type;
    }
}

TEST_F(CommandTest, MissingQueuesOfOtherProcesses) {
    // No QDP message queue: the port-configuration request is answered on
    // the QDP response queue with minus the error.
    {
        Queue rsp(9);
        IpmandCmdMsg m = command(501, 18);
        setWord(m, 8, 3);
        daemon.handleCommand(m);
        IpmandCmdMsg got{};
        EXPECT_EQ(12, rsp.take(got));
        EXPECT_EQ(501, got.mtype);
        EXPECT_EQ(20, got.type);
        EXPECT_EQ(3, wordOf(got, 8));
        EXPECT_EQ(-ENOENT, wordOf(got, 12));
        // A neighbour request gets a zeroed type-20 record of 348 bytes.
        m = command(502, 38);
        setWord(m, 8, 3);
        daemon.handleCommand(m);
        got = {};
        EXPECT_EQ(348, rsp.take(got));
        EXPECT_EQ(20, got.type);
        EXPECT_EQ(0, wordOf(got, 8));
    }
    // Neither queue: logged and dropped.
    IpmandCmdMsg m = command(503, 19);
    daemon.handleCommand(m);
    EXPECT_TRUE(testkit::waitForLogLine(
        "4 ipmand: qdpMsgQue has not been created : No such file or directory "));
    EXPECT_TRUE(testkit::waitForLogLine(
        "4 ipmand: qdpRspQue has not been created : No such file or directory "));
    m = command(504, 8);
    daemon.handleCommand(m);
    EXPECT_TRUE(testkit::waitForLogLine(
        "4 ipmand: dnsQueryMsgQue has not been created : No such file or directory "));
}

TEST_F(CommandTest, InterfaceRecordsKeptAndHandedOut) {
    Queue get(DHCP_GET_MESSAGE_QUE, true);
    // Before any record: state 0xFFFF, everything else 0.
    NetworkConfig unset{};
    unset.dhcpState = 0xFFFF;
    daemon.setWlanConfig(unset);
    IpmandCmdMsg m = command(600, IPMAND_CMD_DHCP_GET);
    setWord(m, 8, 601);
    daemon.handleCommand(m);
    struct {
        long mtype;
        NetworkConfig c;
    } reply{};
    EXPECT_EQ(364, msgrcv(get.id, &reply, sizeof(NetworkConfig), 0, IPC_NOWAIT));
    EXPECT_EQ(601, reply.mtype);
    EXPECT_EQ(0, std::memcmp(&unset, &reply.c, sizeof unset));

    // A record from a process that is not the WLAN client goes to the USB side.
    NetworkConfig usb{};
    usb.ipAddr = ip("169.254.0.9");
    m = command(700, IPMAND_CMD_DHCP_INFO);
    std::memcpy(m.data, &usb, sizeof usb);
    daemon.handleCommand(m);
    EXPECT_EQ(usb.ipAddr, daemon.usbConfig().ipAddr);
    EXPECT_EQ(0xFFFF, daemon.wlanConfig().dhcpState);

    // From the WLAN client: the WLAN side, then its bulletin tells everyone.
    daemon.setPid(Daemon::kWlanDhcp, 800);
    NetworkConfig wlan{};
    wlan.dhcpState = 4;
    wlan.ipAddr = ip("192.0.2.10");
    m = command(800, IPMAND_CMD_DHCP_INFO);
    std::memcpy(m.data, &wlan, sizeof wlan);
    daemon.handleCommand(m);
    EXPECT_EQ(wlan.ipAddr, daemon.wlanConfig().ipAddr);
    m = command(800, IPMAND_CMD_SIGNAL);
    setWord(m, 8, 28);
    daemon.handleCommand(m);
    EXPECT_EQ((Lines{"gui Network up", "init tiwlan0 1", "post 256 2 1"}), env.take());
    EXPECT_TRUE(testkit::waitForLogLine(
        "7 ipmand: device ip address=192.0.2.10, dhcp state=BOUND         "));
    // The USB client's bulletin.
    m = command(700, IPMAND_CMD_SIGNAL);
    setWord(m, 8, 28);
    daemon.handleCommand(m);
    EXPECT_EQ((Lines{"gui Usb Network up", "post 256 2 2"}), env.take());
    // Another signal number, or a time-out bit: nothing more.
    setWord(m, 8, 27);
    daemon.handleCommand(m);
    wlan.statusBits = 0x2;
    m = command(800, IPMAND_CMD_DHCP_INFO);
    std::memcpy(m.data, &wlan, sizeof wlan);
    daemon.handleCommand(m);
    m = command(800, IPMAND_CMD_SIGNAL);
    setWord(m, 8, 28);
    daemon.handleCommand(m);
    EXPECT_EQ(Lines{}, env.take());
    daemon.setPid(Daemon::kWlanDhcp, 0);
}

TEST_F(CommandTest, TosFileHoldsExactlyTheNewValue) {
    fs::create_directories("/etc/ipmand");
    fs::remove(kIpmandTosPath);
    IpmandCmdMsg m = command(900, IPMAND_CMD_TOS_SET);
    setWord(m, 8, 46);
    daemon.handleCommand(m);  // no file: nothing is created
    EXPECT_FALSE(fs::exists(kIpmandTosPath));
    std::ofstream(kIpmandTosPath) << "tos 12345\n";
    daemon.handleCommand(m);
    EXPECT_EQ("tos 46", testkit::readFile(kIpmandTosPath));

    // A new line not written whole leaves the old one whole: neither part of
    // the new value over part of the old (another value) nor a cut line.
    struct Case {
        const char* old;
        int32_t tos;
        rlim_t limit;  // the write stops there
    } cases[] = {
        {"tos 0\n", 12345, 7},   // a longer line: "tos 123" was left
        {"tos 12345\n", 46, 5},  // a shorter one: "tos 42" was left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        std::ofstream(kIpmandTosPath, std::ios::trunc) << c.old;
        setWord(m, 8, c.tos);
        ipmand::test::withFileSizeLimit(c.limit, [&] { daemon.handleCommand(m); });
        EXPECT_EQ(c.old, testkit::readFile(kIpmandTosPath));
    }
    EXPECT_TRUE(testkit::waitForLogLine("4 ipmand: set tos write : File too large "));
    EXPECT_TRUE(
        testkit::waitForLogLine("4 ipmand: set tos - /etc/ipmand/tos.conf kept as it was "));
}

TEST_F(CommandTest, ToolsStartedWithArgumentVectors) {
    Queue ping(PING_RSP_QUE, true);
    IpmandCmdMsg m = command(950, IPMAND_CMD_PING);
    setText(m, 8, "950");
    setText(m, 12, "gw.example-1.test");
    daemon.handleCommand(m);
    EXPECT_TRUE(childrenHas("ping gw.example-1.test -b 950"));

    // A target that ping would read as an option, or that is not a name,
    // is answered like a failed start.
    for (const char* bad : {"-f", "a;reboot", "$(reboot)", ""}) {
        m = command(951, IPMAND_CMD_PING);
        setText(m, 8, "951");
        setText(m, 12, bad);
        daemon.handleCommand(m);
        IpmandCmdMsg got{};
        EXPECT_EQ(8, ping.take(got)) << bad;
        EXPECT_EQ(951, got.mtype);
        EXPECT_EQ(22, got.type);
        EXPECT_EQ(1, wordOf(got, 8));
    }

    // A requester that is not a pid would follow "-b" as an option: no ping,
    // and nobody to answer.
    for (const char* bad : {"-f", "9x", ""}) {
        m = command(952, IPMAND_CMD_PING);
        setText(m, 8, bad);
        setText(m, 12, "gw.example-2.test");
        daemon.handleCommand(m);
        IpmandCmdMsg got{};
        EXPECT_EQ(-1, ping.take(got)) << bad;
    }
    m = command(953, IPMAND_CMD_PING);
    setText(m, 8, "953");
    setText(m, 12, "gw.example-3.test");
    daemon.handleCommand(m);
    EXPECT_TRUE(childrenHas("ping gw.example-3.test -b 953"));  // the ones before it would be in
    EXPECT_EQ(testkit::readFile(ipmand::test::kChildrenLog).find("example-2"), std::string::npos);

    // TFTP: every text ends within its field, even without a zero.
    m = command(960, IPMAND_CMD_TFTP);
    setText(m, 8, "12345678");  // fills its 8 bytes
    setText(m, 16, "x");
    setText(m, 24, "y");
    setText(m, 32, "192.0.2.1");
    setText(m, 96, "cfg file.txt");
    setText(m, 351, std::string(161, 'd'));  // to the end of the record
    daemon.handleCommand(m);
    EXPECT_TRUE(
        childrenHas("tftp -s 192.0.2.1 cfg file.txt " + std::string(161, 'd') + " 12345678 x y"));
}

// The DHCP clients running now, by their command lines.
int liveDhcpClients() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string cmd = testkit::readFile(e.path().string() + "/cmdline");
        if (cmd.find(ipmand::kDhcpcPath) != std::string::npos &&
            cmd.find("tiwlan0") != std::string::npos)
            ++n;
    }
    return n;
}

// The command and event threads start the client at once: it runs once.
TEST(DhcpClientStart, TwoStartsAtOnceLeaveOneClient) {
    ASSERT_TRUE(testkit::inSandbox());
    ipmand::test::installRecorders();
    // Each start waits a moment here for the other, as a busy machine may.
    struct RacingEnv : FakeEnv {
        std::atomic<int> asking{0};
        std::string hardwareAddress(const char* name) override {
            ++asking;
            testkit::waitUntil([&] { return asking >= 2; }, std::chrono::milliseconds(300));
            return FakeEnv::hardwareAddress(name);
        }
    } env;
    Daemon daemon{env};
    daemon.startSignalThread();
    IpmandCmdMsg ma = command(1, IPMAND_CMD_DHCP_SET), mb = ma;
    std::thread a([&] { daemon.handleCommand(ma); }), b([&] { daemon.handleCommand(mb); });
    a.join();
    b.join();
    EXPECT_TRUE(testkit::waitUntil([] { return liveDhcpClients() == 1; }));
    daemon.terminateProcess(Daemon::kWlanDhcp);
}

TEST_F(CommandTest, LeaseReleaseAndAcquire) {
    IpmandCmdMsg m = command(1, IPMAND_CMD_DHCP_SET);
    daemon.handleCommand(m);  // no client: one is started
    EXPECT_TRUE(childrenHas("dhcpc tiwlan0"));
    ASSERT_GT(daemon.pid(Daemon::kWlanDhcp), 1);
    for (int32_t type : {IPMAND_CMD_DHCP_CLEAR, IPMAND_CMD_DHCP_SET_SHELL}) {
        m = command(1, type);
        daemon.handleCommand(m);
    }
    EXPECT_TRUE(childrenHas("dhcpc USR2"));
    EXPECT_TRUE(childrenHas("dhcpc USR1"));
    daemon.terminateProcess(Daemon::kWlanDhcp);
}

TEST_F(CommandTest, UnknownNumbersAreDropped) {
    std::vector<int32_t> unknown = {0, 12, 23, 30, 37};
    for (int32_t n = 43; n <= 60; ++n) unknown.push_back(n);
    for (int32_t n : unknown) {
        IpmandCmdMsg m = command(5, n);
        daemon.handleCommand(m);
        EXPECT_TRUE(
            testkit::waitForLogLine("7 ipmand: Unknown cmd msg - " + std::to_string(n) + " "))
            << n;
    }
    EXPECT_TRUE(testkit::waitForLogLine("6 ipmand: ipmand cmd received - 37:UNKNOWN "));
    EXPECT_EQ(Lines{}, env.take());
}

// Queues at the keys ipmand relays to are made by their owners (the DHCP
// client and the others, all root).  Another user who makes one first reads
// nothing sent there, and keeping one full (room 0) holds nobody: every
// relay is dropped, a full queue of root's too (logged), and the command
// after them, the exit, is taken.  The command loop runs in a child, as
// the exit ends its process; no signal thread runs here, so none can hold
// the log's lock at the fork.
TEST(CommandQueue, QueuesAtRelayKeysHoldNothingAndGiveOtherUsersNothing) {
    ASSERT_TRUE(testkit::inSandbox());
    openlog("ipmand", LOG_NDELAY, 0);
    struct Case {
        int32_t type;
        key_t key;
        bool byOtherUser;
        bool full;  // room 0: a send must wait for ever
    } cases[] = {
        {IPMAND_CMD_QDP_GETPORTCFG_RSP, 9, true, false},
        {IPMAND_CMD_DHCP_RET_CMD, ipcQueueKey(DHCP_RET_MESSAGE_QUE), true, false},
        {IPMAND_CMD_DNS_RETBYNAME, 8, true, true},
        {IPMAND_CMD_DHCP_RESTART, ipcQueueKey(DHCP_PROC_MESSAGE_QUE), true, true},
        {IPMAND_CMD_DHCP_CLRTFTP_RET_CMD, ipcQueueKey(CLRTFTP_RET_MESSAGE_QUE), false, true},
    };
    const auto make = [](key_t key, int mode, bool full) {
        const int qid = msgget(key, IPC_CREAT | IPC_EXCL | mode);
        msqid_ds ds{};
        if (qid < 0 || msgctl(qid, IPC_STAT, &ds) != 0) return 1;
        if (full) ds.msg_qbytes = 0;
        return msgctl(qid, IPC_SET, &ds) == 0 ? 0 : 1;
    };
    std::vector<int> made;
    for (const auto& c : cases) {
        ASSERT_EQ(0, c.byOtherUser ? testkit::asOtherUser([&] { return make(c.key, 0666, c.full); })
                                   : make(c.key, 0660, c.full))
            << c.type;
        made.push_back(msgget(c.key, 0));
    }
    Queue commands(IPMAND_MESSAGE_QUE, true);
    FakeEnv env;
    Daemon daemon{env};
    const pid_t loop = fork();
    if (loop == 0) {
        daemon.commandLoop();
        _exit(99);
    }
    ASSERT_GT(loop, 0);
    for (const auto& c : cases) {
        IpmandCmdMsg m = command(4343, c.type);
        ASSERT_EQ(0, msgsnd(commands.id, &m, IPMAND_CMD_TEXT_LEN, 0));
    }
    IpmandCmdMsg exit = command(4343, IPMAND_CMD_EXIT);
    setWord(exit, 12, 7);
    ASSERT_EQ(0, msgsnd(commands.id, &exit, IPMAND_CMD_TEXT_LEN, 0));
    int status = -1;
    const bool ended = testkit::waitUntil([&] { return waitpid(loop, &status, WNOHANG) == loop; });
    if (!ended) {
        kill(loop, SIGKILL);
        waitpid(loop, nullptr, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 7) << "exit not taken";
    char dhcpKey[16];
    std::snprintf(dhcpKey, sizeof dhcpKey, "%0x", static_cast<unsigned>(cases[3].key));
    for (const std::string& line :
         {std::string("4 ipmand: queue at key 9 is another user's: not used "),
          "4 ipmand: ipmandDhcpCmd():DHCP_PROC_MESSAGE_QUE_key=" + std::string(dhcpKey) +
              " is another user's queue: not used",
          "4 ipmand: msgsnd to queue " + std::to_string(made[4]) +
              " failed : Resource temporarily unavailable : record dropped "})
        EXPECT_TRUE(testkit::waitForLogLine(line)) << line;
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        if (cases[i].byOtherUser) {
            EXPECT_EQ(ENOMSG, testkit::asOtherUser([&] {
                          IpmandCmdMsg got{};
                          return msgrcv(made[i], &got, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT) < 0
                                     ? errno
                                     : 0;
                      }));
        }
        msgctl(made[i], IPC_RMID, nullptr);
    }
}

// The thread takes records from the queue, one after the other.
TEST_F(CommandTest, CommandThreadReadsTheQueue) {
    Queue q(IPMAND_MESSAGE_QUE, true);
    std::thread reader([&] { daemon.commandLoop(); });
    IpmandCmdMsg m = command(77, IPMAND_CMD_SIGINFO);
    ASSERT_EQ(0, msgsnd(q.id, &m, IPMAND_CMD_TEXT_LEN, 0));
    EXPECT_TRUE(testkit::waitForLogLine("6 ipmand: ipmand cmd received - 36:IPMAND_CMD_SIGINFO "));
    EXPECT_TRUE(testkit::waitForLogLine("6 ipmand: siginfoThrd(): FIX CODE"));
    daemon.exitRequested = true;
    m = command(77, IPMAND_CMD_NONE);
    msgsnd(q.id, &m, IPMAND_CMD_TEXT_LEN, 0);
    reader.join();
}

}  // namespace
