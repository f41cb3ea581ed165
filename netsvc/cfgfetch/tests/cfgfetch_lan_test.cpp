// The installed cfgfetch, asked with hs-fetch, against Debian's tftpd-hpa on
// two veth addresses and dnsmasq as the DNS server, with the certd stand-in:
// plain, ".sgn" and ".enc.sgn" files arrive byte for byte, "file not found"
// ends without the second server, a silent first server is given up and the
// second serves, and server names resolve through dnsmasq.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSimDir = "/usr/libexec/handset-sim";

// The words of the network file cfgfetch reads (layout: handset/status.h).
struct NetFile {
    uint8_t bytes[364] = {};
    void word(int index, const char* dotted) {
        const uint32_t a = inet(dotted);
        std::memcpy(bytes + 4 * index, &a, 4);
    }
    void text(int offset, const char* s) {
        std::strncpy(reinterpret_cast<char*>(bytes + offset), s, 63);
    }
    static uint32_t inet(const char* dotted) {
        unsigned a, b, c, d;
        std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
        return a | b << 8 | c << 16 | d << 24;
    }
    void write() const {
        fs::create_directories("/etc/dhcpc");
        std::ofstream("/etc/dhcpc/tiwlan0.cfg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
};

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

void serve(const char* root, const std::string& name, const std::string& content) {
    const std::string path = std::string(root) + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), 0644);
}

struct Outcome {
    int status;
    std::string out;
};

Outcome hsFetch(const std::string& args) {
    FILE* p = popen(("/usr/bin/hs-fetch " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    const int st = p ? pclose(p) : -1;
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

int tftpPortsBound() {
    std::ifstream udp("/proc/net/udp");
    int count = 0;
    for (std::string line; std::getline(udp, line);)
        if (line.find(":0045 ") != std::string::npos) ++count;
    return count;
}

// Starts the program args[0] with the argument vector args[1...].
pid_t start(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
        argv.push_back(nullptr);
        execv(args[0].c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

class CfgfetchLanTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_EQ(system("ip addr add 192.0.2.1/24 dev tiwlan0 && "
                         "ip addr add 192.0.2.2/24 dev tiwlan0peer && "
                         "ip addr add 192.0.2.3/24 dev tiwlan0peer && "
                         "ip addr add 192.0.2.4/24 dev tiwlan0peer && "
                         "ip link set tiwlan0 up && ip link set tiwlan0peer up"),
                  0);
        for (const char* root : {"/tmp/tftp2", "/tmp/tftp3"}) {
            fs::create_directories(root);
            chmod(root, 0755);
        }
        tftp2_ = start({"/usr/sbin/in.tftpd", "in.tftpd", "--foreground", "--address",
                        "192.0.2.2:69", "--secure", "/tmp/tftp2"});
        tftp3_ = start({"/usr/sbin/in.tftpd", "in.tftpd", "--foreground", "--address",
                        "192.0.2.3:69", "--secure", "/tmp/tftp3"});
        ASSERT_TRUE(testkit::waitUntil([] { return tftpPortsBound() == 2; }));
        // dnsmasq answers for lan.test only, with nothing upstream.
        dns_ = start({"/usr/sbin/dnsmasq", "dnsmasq", "--keep-in-foreground",
                      "--conf-file=/dev/null", "--user=root", "--listen-address=192.0.2.2",
                      "--bind-interfaces", "--no-resolv", "--no-hosts", "--local=/lan.test/",
                      "--address=/tftp.lan.test/192.0.2.3", "--pid-file="});
        std::ofstream("/etc/resolv.conf") << "nameserver 192.0.2.2\n";
        // Under a umask that narrows even a folder made 0755.
        const mode_t mask = umask(077);
        certd_ = start({std::string(kSimDir) + "/certd", "certd"});
        const bool certdUp = testkit::waitUntil([] { return fs::exists("/tmp/secSrvrSock"); });
        cfgfetch_ = start({"/sbin/cfgfetch", "cfgfetch"});
        umask(mask);
        ASSERT_TRUE(certdUp);
        ASSERT_TRUE(testkit::waitUntil([] { return fs::exists("/var/tmp/cfgfetchSock"); }));
        ASSERT_TRUE(testkit::waitForLogLine(
            "6 cfgfetch: successfully came up. Informing init to continue"));
    }
    static void TearDownTestSuite() {
        // SIGTERM ends cfgfetch at once with status 0.
        if (cfgfetch_ > 0) {
            kill(cfgfetch_, SIGTERM);
            int st = -1;
            waitpid(cfgfetch_, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        stop(certd_);
        stop(dns_);
        stop(tftp2_);
        stop(tftp3_);
    }
    static void scenario(const std::string& text) {
        std::ofstream("/var/tmp/certd.scenario") << text;
    }

    static pid_t tftp2_, tftp3_, dns_, certd_, cfgfetch_;
};
pid_t CfgfetchLanTest::tftp2_ = -1, CfgfetchLanTest::tftp3_ = -1, CfgfetchLanTest::dns_ = -1,
      CfgfetchLanTest::certd_ = -1, CfgfetchLanTest::cfgfetch_ = -1;

TEST_F(CfgfetchLanTest, StartUpTellsInit) {
    EXPECT_TRUE(testkit::waitUntil([] {
        return testkit::readFile("/var/log/init.log").find("(cfgfetch)") != std::string::npos;
    }));
    std::string pid = testkit::readFile("/var/run/cfgfetch.pid");
    EXPECT_EQ(pid, std::to_string(cfgfetch_));
}

// Started under umask 077, the daemons still leave their pid files root's
// 0644 in root's 0755 folders, as under any other umask: ipmand believes
// only files and folders nobody else may write.
TEST_F(CfgfetchLanTest, PidFilesAreRootsOwnWhateverTheUmask) {
    ASSERT_TRUE(testkit::waitUntil([] { return fs::exists("/var/tmp/sec/certd.pid"); }));
    struct Case {
        const char* path;
        mode_t mode;
    } cases[] = {
        {"/var/run/cfgfetch.pid", S_IFREG | 0644},
        {"/var/tmp/sec", S_IFDIR | 0755},
        {"/var/tmp/sec/certd.pid", S_IFREG | 0644},
    };
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(0, lstat(c.path, &st)) << c.path;
        EXPECT_EQ(st.st_uid, 0u) << c.path;
        EXPECT_EQ(st.st_mode, c.mode) << c.path << std::oct << " mode " << st.st_mode;
    }
}

TEST_F(CfgfetchLanTest, PlainSignedAndEncryptedFilesArriveByteForByte) {
    NetFile net;
    net.word(13, "192.0.2.2");
    net.word(14, "192.0.2.3");
    net.write();
    const std::string plain = randomBytes(70000, 1), sgn = randomBytes(513, 2),
                      enc = randomBytes(4096, 3);
    serve("/tmp/tftp2", "SEP1.cnf.xml", plain);
    serve("/tmp/tftp2", "SEP1.cnf.xml.sgn", sgn);
    serve("/tmp/tftp2", "SEP1.cnf.xml.enc.sgn", enc);
    struct Case {
        const char* certd;
        int security;
        const std::string* content;
    } cases[] = {
        {"", 0, &plain},
        {"lookup name=192.0.2.2 result=9\nverify path=/tmp/secure/.cfgfetch.*/got.bin result=12", 1,
         &sgn},
        {"lookup name=192.0.2.2 result=9\nverify path=/tmp/secure/.cfgfetch.*/got.bin result=14", 2,
         &enc},
    };
    // Checked files go to a directory only root may change.
    mkdir("/tmp/secure", 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.security);
        scenario(c.certd);
        unlink("/tmp/secure/got.bin");
        const Outcome r =
            hsFetch("-s " + std::to_string(c.security) + " SEP1.cnf.xml /tmp/secure/got.bin");
        EXPECT_EQ(r.out, "result 0\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(testkit::readFile("/tmp/secure/got.bin") == *c.content);
    }
    // A check that rejects the file: 256 + the answer.
    scenario(
        "lookup name=192.0.2.2 result=9\nverify path=/tmp/secure/.cfgfetch.*/got.bin result=16");
    EXPECT_EQ(hsFetch("-s 1 SEP1.cnf.xml /tmp/secure/got.bin").out, "result 272\n");
}

TEST_F(CfgfetchLanTest, FileNotFoundEndsWithoutTheSecondServer) {
    scenario("");
    NetFile net;
    net.word(13, "192.0.2.2");
    net.word(14, "192.0.2.3");
    net.write();
    serve("/tmp/tftp3", "only-on-3.cfg", "three");
    unlink("/tmp/got.bin");
    EXPECT_EQ(hsFetch("only-on-3.cfg /tmp/got.bin").out, "result 2\n");
    EXPECT_FALSE(fs::exists("/tmp/got.bin") && testkit::readFile("/tmp/got.bin") == "three");
}

TEST_F(CfgfetchLanTest, SilentFirstServerThenTheSecondServes) {
    scenario("");
    NetFile net;
    net.word(16, "192.0.2.4");  // alternate servers: nobody serves .4
    net.word(17, "192.0.2.3");
    net.write();
    serve("/tmp/tftp3", "late.cfg", "from the second");
    unlink("/tmp/got.bin");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(hsFetch("late.cfg /tmp/got.bin").out, "result 0\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_EQ(testkit::readFile("/tmp/got.bin"), "from the second");
    EXPECT_TRUE(testkit::waitForLogLine("5 cfgfetch: request timed out "));
    // The silent server is now skipped: the next request goes to the second at once.
    unlink("/tmp/got.bin");
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(hsFetch("late.cfg /tmp/got.bin").out, "result 0\n");
    // Sooner than the silent server's 20-s timeout, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 20s);
    EXPECT_TRUE(
        testkit::waitForLogLine("7 cfgfetch: earlier request to server 192.0.2.4 timedout. "
                                "Try the next one"));
}

// While cfgfetch is away from its path, another local user bound there is
// not asked: hs-fetch sends only to root's socket.
TEST_F(CfgfetchLanTest, HsFetchAsksOnlyRootsCfgfetch) {
    ASSERT_EQ(rename("/var/tmp/cfgfetchSock", "/var/tmp/cfgfetchSock.away"), 0);
    int asked = -1;
    std::thread impostor([&] {
        asked = testkit::asOtherUser([&] {
            const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            std::strcpy(at.sun_path, "/var/tmp/cfgfetchSock");
            if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 2;
            pollfd p{s, POLLIN, 0};
            return poll(&p, 1, 3000) > 0 ? 1 : 0;
        });
    });
    ASSERT_TRUE(testkit::waitUntil([] {
        struct stat st {};
        return stat("/var/tmp/cfgfetchSock", &st) == 0;
    }));
    const Outcome r = hsFetch("-t 1 -i 0");
    impostor.join();
    unlink("/var/tmp/cfgfetchSock");
    ASSERT_EQ(rename("/var/tmp/cfgfetchSock.away", "/var/tmp/cfgfetchSock"), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "hs-fetch: no cfgfetch at /var/tmp/cfgfetchSock\n");
}

// The children of `parent` whose command name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // "PID (COMM) STATE PPID ...": the name may hold spaces, not ")".
        const std::string stat = testkit::readFile("/proc/" + pid + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            stat.substr(open + 1, close - open - 1) == name)
            found.push_back(std::stoi(pid));
    }
    return found;
}

// SIGTERM in the middle of a download still ends cfgfetch at once with 0,
// having ended the tool and removed its staging folder: left alone the tool
// would go on writing into a folder that nothing removes.  The server sends
// one block and then holds the transfer.
TEST_F(CfgfetchLanTest, SigtermMidDownloadLeavesNoToolAndNoFolder) {
    scenario("");
    NetFile net;
    net.word(13, "192.0.2.4");
    net.write();
    // The network changed: a server that timed out before is asked again.
    const int ipcfgBefore = testkit::countLogContaining("cfgfetch: SIGIPCFG received... ");
    kill(cfgfetch_, 28);
    ASSERT_TRUE(testkit::waitUntil([&] {
        return testkit::countLogContaining("cfgfetch: SIGIPCFG received... ") > ipcfgBefore;
    }));
    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(69);
    at.sin_addr.s_addr = NetFile::inet("192.0.2.4");
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at));
    fs::create_directories("/tmp/held");
    ASSERT_EQ(hsFetch("-n big.bin /tmp/held/big.bin").status, 0);
    auto receive = [&](sockaddr_in& from) {
        pollfd p{server, POLLIN, 0};
        uint8_t packet[600];
        socklen_t len = sizeof from;
        if (poll(&p, 1, 60000) != 1) return std::string();
        const ssize_t n =
            recvfrom(server, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &len);
        return std::string(reinterpret_cast<char*>(packet), n > 0 ? static_cast<size_t>(n) : 0);
    };
    sockaddr_in tool{};
    ASSERT_EQ(receive(tool).substr(0, 9), std::string("\0\1big.bin", 9));
    std::string block = std::string("\0\3\0\1", 4) + std::string(512, 'x');
    sendto(server, block.data(), block.size(), 0, reinterpret_cast<sockaddr*>(&tool), sizeof tool);
    // The tool has the first block (it acknowledges before it writes).
    ASSERT_EQ(receive(tool), std::string("\0\4\0\1", 4));
    const std::vector<pid_t> tools = childrenNamed(cfgfetch_, "tftp");
    ASSERT_EQ(tools.size(), 1u);

    kill(cfgfetch_, SIGTERM);
    int st = -1;
    waitpid(cfgfetch_, &st, 0);
    cfgfetch_ = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const bool toolLeft = kill(tools[0], 0) == 0;
    EXPECT_FALSE(toolLeft) << "the tool still runs";
    if (toolLeft) kill(tools[0], SIGKILL);
    for (const auto& e : fs::directory_iterator("/tmp/held"))
        ADD_FAILURE() << e.path() << " is left";
    fs::remove_all("/tmp/held");
    close(server);

    // The other tests' daemon, started again.
    const int upBefore = testkit::countLogContaining("cfgfetch: successfully came up");
    cfgfetch_ = start({"/sbin/cfgfetch", "cfgfetch"});
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return testkit::countLogContaining("cfgfetch: successfully came up") > upBefore; }));
}

TEST_F(CfgfetchLanTest, ServerNamesThroughDnsmasq) {
    ASSERT_TRUE(
        testkit::waitUntil([] { return system("getent hosts tftp.lan.test >/dev/null") == 0; }));
    struct Case {
        const char* name;
        const char* out;
    } cases[] = {
        {"tftp.lan.test", "result 0 server 192.0.2.3\n"},
        {"nowhere.lan.test", "result 22 server 0.0.0.0\n"},
        {"192.0.2.2", "result 0 server 192.0.2.2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetFile net;
        net.text(236, c.name);
        net.write();
        EXPECT_EQ(hsFetch("-i 0").out, c.out);
    }
    // And a file by name.  Time-out marks belong to list positions and
    // outlive requests; signal 28 (the network changed) clears them.
    kill(cfgfetch_, 28);
    ASSERT_TRUE(testkit::waitForLogLine("7 cfgfetch: SIGIPCFG received... "));
    scenario("");
    NetFile net;
    net.text(236, "tftp.lan.test");
    net.write();
    serve("/tmp/tftp3", "byname.cfg", "by name");
    EXPECT_EQ(hsFetch("byname.cfg /tmp/byname.cfg").out, "result 0\n");
    EXPECT_EQ(testkit::readFile("/tmp/byname.cfg"), "by name");
}

}  // namespace
