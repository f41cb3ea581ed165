// ipmand's files: the keywords of "ipmand.conf", the start-up steps that
// prepare "/etc/ipmand" and the queues, and the remote-login listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "file_size_limit.h"
#include "ipmand_conf.h"
#include "qipc/qipc.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
// Log lines name the process by its short invocation name, so every expected line below is built
// from this value rather than from a fixed program name.
const std::string kSelf = program_invocation_short_name;

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::trunc) << content;
}

// Each test starts in "/" with no "/etc/ipmand" and a default ipmandConf, because readIpmandConf
// only ever sets fields and would otherwise carry values from one test into the next.
class IpmandConfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_EQ(chdir("/"), 0);  // ipmandInit leaves it in /etc/ipmand
        fs::remove_all("/etc/ipmand");
        ipmandConf = IpmandConf{};
    }
    // SetUp removed the directory, so it is made again before the file is written.
    void writeConf(const std::string& content) {
        fs::create_directories("/etc/ipmand");
        writeFile(kIpmandConfPath, content);
    }
};

TEST_F(IpmandConfTest, MissingFileLeavesEverythingOffWithOneLine) {
    // With no file, every flag stays false and the MAC stays empty. Expected log lines start with
    // the priority digit, then the program name.
    readIpmandConf();
    EXPECT_FALSE(ipmandConf.sshEnabled || ipmandConf.telnetEnabled || ipmandConf.dhcpNoWait ||
                 ipmandConf.qdpDisabled);
    EXPECT_STREQ(ipmandConf.phoneMac, "");
    EXPECT_TRUE(
        testkit::waitForLogLine("7 " + kSelf + ": /etc/ipmand/ipmand.conf does not exist "));
}

TEST_F(IpmandConfTest, KeywordLines) {
    struct Want {
        bool ssh = false, telnet = false, nowait = false, qdpOff = false;
        std::string sshPath{}, telnetPath{}, mac{};
    };
    struct Case {
        const char* line;
        Want want;
    };
    // Only an exact first word counts ("sshd" does not), and a service needs its program in the
    // sixth field. A "#" anywhere cuts the line, and "\r" is a separator. phone-mac keeps the
    // first twelve characters: "00112233445566778899" gives "001122334455".
    const Case cases[] = {
        {"telnet stream tcp nowait root /sbin/telnetd -x\n",
         {.telnet = true, .telnetPath = "/sbin/telnetd"}},
        {"telnet stream tcp nowait root\n", {}},
        {"ssh\tstream tcp nowait root /usr/sbin/sshd # remote\r\n",
         {.ssh = true, .sshPath = "/usr/sbin/sshd"}},
        {"sshd stream tcp nowait root /usr/sbin/sshd\n", {}},
        {"#ssh stream tcp nowait root /usr/sbin/sshd\n", {}},
        {"ssh stream tcp nowait root #/usr/sbin/sshd\n", {}},
        {"dhcp wait\n", {}},
        {"dhcp nowait\n", {.nowait = true}},
        {"dhcp\n", {}},
        {"qdp disable # not announced\n", {.qdpOff = true}},
        {"qdp enable\n", {}},
        {"phone-mac 00112233445566778899\n", {.mac = "001122334455"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Reset for every row, since a later read would otherwise keep what an earlier row set.
        ipmandConf = IpmandConf{};
        writeConf(c.line);
        readIpmandConf();
        EXPECT_EQ(ipmandConf.sshEnabled, c.want.ssh);
        EXPECT_EQ(ipmandConf.telnetEnabled, c.want.telnet);
        EXPECT_EQ(ipmandConf.dhcpNoWait, c.want.nowait);
        EXPECT_EQ(ipmandConf.qdpDisabled, c.want.qdpOff);
        EXPECT_EQ(ipmandConf.sshPath, c.want.sshPath);
        EXPECT_EQ(ipmandConf.telnetPath, c.want.telnetPath);
        EXPECT_EQ(ipmandConf.phoneMac, c.want.mac);
    }
    // Each accepted keyword logs one line. These checks run after the loop, since any row that set
    // the keyword produced its line.
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": telnet service found "));
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": ssh service found "));
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": DHCP nowait flag set "));
    EXPECT_TRUE(testkit::waitForLogLine("7 " + kSelf + ": QDP disable flag is set "));
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": Phone Macaddress=001122334455"));
}

TEST_F(IpmandConfTest, ReadingAgainNeverClearsWhatWasSet) {
    writeConf("telnet stream tcp nowait root /sbin/telnetd\ndhcp nowait\n");
    readIpmandConf();
    writeConf("# everything off now\nssh stream tcp nowait root /usr/sbin/sshd\n");
    readIpmandConf();
    EXPECT_TRUE(ipmandConf.telnetEnabled);
    EXPECT_STREQ(ipmandConf.telnetPath, "/sbin/telnetd");
    EXPECT_TRUE(ipmandConf.dhcpNoWait);
    EXPECT_TRUE(ipmandConf.sshEnabled);
}

// Returns -1 when no queue exists for the row's key; otherwise its permission bits, e.g. 0660 for
// the queues ipmandInit makes.
int queueMode(int index) {
    const int id = msgget(ipcQueueKey(index), 0);
    if (id < 0) return -1;
    msqid_ds info{};
    msgctl(id, IPC_STAT, &info);
    return info.msg_perm.mode & 0777;
}

TEST_F(IpmandConfTest, InitPreparesTheDirectoryTheFilesAndItsQueues) {
    ipmandInit();
    struct stat st {};
    ASSERT_EQ(stat("/etc/ipmand", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(testkit::readFile(kIpmandTosPath), "tos 0\n");
    ASSERT_EQ(stat(kIpmandTosPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_TRUE(testkit::waitForLogLine("7 " + kSelf + ": /etc/ipmand/tos.conf does not exist "));
    // Only the four queues ipmand owns may exist afterwards. They are removed here so the second
    // ipmandInit below creates them anew.
    for (int index = 0; index < IPC_QUEUE_COUNT; ++index) {
        SCOPED_TRACE(ipcQueueNames[index]);
        const bool owned = index == IPMAND_MESSAGE_QUE || index == TFTP_RSP_QUE ||
                           index == QDP_RSP_QUE || index == PING_RSP_QUE;
        EXPECT_EQ(queueMode(index), owned ? 0660 : -1);
        if (owned) destroyIPCID("test", index);
    }

    // A second start keeps the files as they are and reads the keywords.
    writeFile(kIpmandTosPath, "tos 46");
    writeFile(kIpmandConfPath, "dhcp nowait\n");
    ipmandInit();
    EXPECT_EQ(testkit::readFile(kIpmandTosPath), "tos 46");
    EXPECT_TRUE(ipmandConf.dhcpNoWait);
}

// A first write of "tos.conf" that fails leaves no file, so the next start
// writes it again (a TOS command only rewrites a file that exists).
TEST_F(IpmandConfTest, AFailedFirstWriteOfTheTosFileLeavesNoneForTheNextStart) {
    // Every ipmandInit creates its four queues, so each start is followed by their removal.
    auto removeQueues = [] {
        for (int index : {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE})
            destroyIPCID("test", index);
    };
    // A 3-byte limit stops the 6 bytes of "tos 0\n" part-way. The test expects no partial file to
    // remain.
    ipmand::test::withFileSizeLimit(3, [] { ipmandInit(); });
    removeQueues();
    EXPECT_FALSE(fs::exists(kIpmandTosPath));
    EXPECT_TRUE(testkit::waitForLogLine("4 " + kSelf +
                                        ": write /etc/ipmand/tos.conf failed : File too large "));
    ipmandInit();
    removeQueues();
    EXPECT_EQ(testkit::readFile(kIpmandTosPath), "tos 0\n");
}

// A regular file at "/etc/ipmand" makes the chdir fail.
TEST_F(IpmandConfTest, InitEndsTheProcessWhenTheDirectoryCannotBeMade) {
    writeFile("/etc/ipmand", "not a directory");
    // EXPECT_EXIT runs the call in a forked child; the process ends with the failing call's errno
    // as its exit status.
    EXPECT_EXIT(ipmandInit(), testing::ExitedWithCode(EEXIST), "");
    EXPECT_TRUE(
        testkit::waitForLogLine("4 " + kSelf + ": chdir /etc/ipmand failed : File exists "));
    fs::remove("/etc/ipmand");
}

// The only listening TCP port in the sandbox's own network.
int listeningPort() {
    // The first line of /proc/net/tcp is a header. Each row gives the slot, local and remote
    // "hexaddr:hexport" and a hex state, where "0A" means listening. "00000000:0017" yields port
    // 23.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (state == "0A") return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
    // 0 means nothing listens yet, so the caller keeps polling.
    return 0;
}

TEST_F(IpmandConfTest, ListenerEndsWithoutServices) {
    // With the configuration still at its defaults (no service enabled), the listener returns at
    // once and never marks itself running.
    EXPECT_EQ(ipmandListen(nullptr), nullptr);
    EXPECT_FALSE(ipmandListenerRunning);
}

TEST_F(IpmandConfTest, ListenerStartsTheServiceOnTheConnection) {
    const char* program = "/tmp/telnet-service";
    // The script echoes its own path and the word it read. The reply thus shows the configured
    // program ran with the connection as its input and output.
    writeFile(program, "#!/bin/sh\nread word\necho \"$0 got $word\"\n");
    chmod(program, 0755);
    writeConf(std::string("telnet stream tcp nowait root ") + program + "\n");
    readIpmandConf();
    // The listener never returns once serving, so it gets a detached thread for the rest of the
    // process.
    std::thread(ipmandListen, nullptr).detach();  // runs until the process ends

    int port = 0;
    // The lambda stores the port as it polls, so the loop ends with the port already known.
    ASSERT_TRUE(testkit::waitUntil([&] { return (port = listeningPort()) != 0; }));
    EXPECT_TRUE(ipmandListenerRunning);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(write(fd, "hello\n", 6), 6);
    std::string reply;
    char buf[128];
    // Reads until end of file, which comes once the service exits and the connection closes.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(reply, std::string(program) + " got hello\n");
}

}  // namespace
