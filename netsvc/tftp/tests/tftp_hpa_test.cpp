// The installed /sbin/tftp against Debian's tftpd-hpa on a veth address:
// files arrive byte for byte, a missing file and an oversized file end as
// they should, root's links are followed and another user's refused, the
// file reaches the disk before it is placed, and a silent server is given up
// after 24 s of real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kRoot = "/tmp/tftproot";
constexpr const char* kServer = "192.0.2.2";
constexpr const char* kSilent = "192.0.2.4";  // a local address nobody serves

struct Outcome {
    int status;
    std::string out, err;
};

// Adds an option to AddressSanitizer's (in the child that is about to exec).
void addAsanOption(const char* option) {
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string options = (asan && *asan ? asan + std::string(":") : "") + option;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// How a program is run besides plainly: under strace (whose ptrace the leak
// check cannot work under), or with the calls named made to fail
// ("fsync", "close", "fchmod" ...: testkit::failCallEnvironment).
struct Run {
    bool traced = false;
    const char* failing = nullptr;
};

// Runs a program with its standard output and error in files.
Outcome runProgram(std::vector<std::string> args, Run how = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    if (how.failing) env = testkit::failCallEnvironment(how.failing);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/tmp/run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("/tmp/run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (how.traced) addAsanOption("detect_leaks=0");
        if (how.failing)
            execve(argv[0], argv.data(), envp.data());
        else
            execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testkit::readFile("/tmp/run.out"),
            testkit::readFile("/tmp/run.err")};
}

Outcome tftp(const char* server, const std::string& src, const std::string& dst) {
    return runProgram({"/sbin/tftp", "-s", server, src, dst});
}

bool udpPortBound(unsigned port) {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X ", port);
    while (std::getline(udp, line))
        if (line.find(hex) != std::string::npos) return true;
    return false;
}

std::string randomBytes(size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

void serve(const std::string& name, const std::string& content) {
    std::ofstream(std::string(kRoot) + "/" + name, std::ios::binary) << content;
    chmod((std::string(kRoot) + "/" + name).c_str(), 0644);
}

class TftpHpaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testkit::inSandbox());
        // Only inside the sandbox's own network namespace.
        ASSERT_EQ(system("ip addr add 192.0.2.1/24 dev tiwlan0 && "
                         "ip addr add 192.0.2.2/24 dev tiwlan0peer && "
                         "ip addr add 192.0.2.4/24 dev tiwlan0peer && "
                         "ip link set tiwlan0 up && ip link set tiwlan0peer up"),
                  0);
        fs::create_directories(kRoot);
        chmod(kRoot, 0755);
        server_ = fork();
        if (server_ == 0) {
            execl("/usr/sbin/in.tftpd", "in.tftpd", "--foreground", "--address", "192.0.2.2:69",
                  "--secure", kRoot, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(testkit::waitUntil([] { return udpPortBound(69); }));
    }
    static void TearDownTestSuite() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    static pid_t server_;
};
pid_t TftpHpaTest::server_ = -1;

TEST_F(TftpHpaTest, FilesArriveByteForByte) {
    // Empty, one whole block (then an empty one), and past block 1024.
    for (size_t size : {0ul, 512ul, 600000ul}) {
        SCOPED_TRACE(size);
        const std::string content = randomBytes(size);
        serve("file.bin", content);
        const std::string dst = "/tmp/got.bin";
        const Outcome run = tftp(kServer, "file.bin", dst);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(testkit::readFile(dst) == content);
        EXPECT_TRUE(testkit::waitForLogLine("6 tftp: Finished --> rcvd " + std::to_string(size) +
                                            " bytes "));
        if (size > 1024 * 512) {
            EXPECT_NE(run.out.find("/sbin/tftp: 524288 bytes received \n"), std::string::npos);
        }
        fs::remove(dst);
    }
}

TEST_F(TftpHpaTest, MissingFileEndsWithTheServersCodeAndTheOldFileWhole) {
    std::ofstream("/tmp/old.cfg") << "existed before";
    const Outcome run = tftp(kServer, "no-such-file.cfg", "/tmp/old.cfg");
    EXPECT_EQ(run.status, 2);  // code 1, file not found
    EXPECT_EQ(testkit::readFile("/tmp/old.cfg"), "existed before");
    EXPECT_EQ(run.err, "Error --> File not found \n");
}

// Run as root, the tool follows a link of root's own (the file it leads to
// is replaced in its own folder and keeps its mode) and refuses another
// user's link with 10, leaving the link and what it points to as they were;
// a file of that user's own stays theirs with its mode.
TEST_F(TftpHpaTest, LinksAreFollowedOnlyWhenRootsOwn) {
    serve("hello.txt", "fetched");
    fs::create_directories("/tmp/flash");
    fs::create_directories("/tmp/etc");
    std::ofstream("/tmp/flash/x.cfg") << "old x";
    chmod("/tmp/flash/x.cfg", 0600);
    ASSERT_EQ(0, symlink("/tmp/flash/x.cfg", "/tmp/etc/x.cfg"));
    std::ofstream("/tmp/rootfile") << "root's own";
    chmod("/tmp/rootfile", 0600);
    fs::create_directories("/tmp/user");
    ASSERT_EQ(0, chown("/tmp/user", testkit::kOtherUser, testkit::kOtherGroup));
    ASSERT_EQ(0, testkit::asOtherUser([] {
                  std::ofstream("/tmp/user/own.txt") << "old";
                  return symlink("/tmp/rootfile", "/tmp/user/hello.txt") ||
                         chmod("/tmp/user/own.txt", 0640);
              }));
    // Root's link whose way crosses the other user's, and root's link whose
    // text writes a file as a directory.
    ASSERT_EQ(0, symlink("/tmp/user/hello.txt", "/tmp/etc/via.cfg"));
    ASSERT_EQ(0, symlink("/tmp/flash/x.cfg/", "/tmp/etc/slash.cfg"));

    struct Case {
        const char* dst;
        int status;
        const char* file;  // what then holds the text below
        const char* text;
        uid_t owner;
        mode_t mode;
        const char* error;  // for a refusal, what the tool prints
    } cases[] = {
        // A file written as a directory, also by a root link's text: as open(2) has it.
        {"/tmp/flash/x.cfg/.", 10, "/tmp/flash/x.cfg", "old x", 0, 0600, "Not a directory"},
        {"/tmp/etc/slash.cfg", 10, "/tmp/flash/x.cfg", "old x", 0, 0600, "Not a directory"},
        {"/tmp/etc/x.cfg", 0, "/tmp/flash/x.cfg", "fetched", 0, 0600, nullptr},
        {"/tmp/user/hello.txt", 10, "/tmp/rootfile", "root's own", 0, 0600, "Permission denied"},
        {"/tmp/etc/via.cfg", 10, "/tmp/rootfile", "root's own", 0, 0600, "Permission denied"},
        {"/tmp/user/own.txt", 0, "/tmp/user/own.txt", "fetched", testkit::kOtherUser, 0640,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dst);
        const Outcome run = tftp(kServer, "hello.txt", c.dst);
        EXPECT_EQ(run.status, c.status) << run.err;
        struct stat st {};
        ASSERT_EQ(0, lstat(c.file, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(testkit::readFile(c.file), c.text);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.error) {
            EXPECT_NE(run.err.find(std::string("open failed : ") + c.error), std::string::npos)
                << run.err;
        }
    }
    // The links stay links, the other user's victim untouched.
    for (const char* link :
         {"/tmp/etc/x.cfg", "/tmp/user/hello.txt", "/tmp/etc/via.cfg", "/tmp/etc/slash.cfg"})
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(testkit::readFile("/tmp/rootfile"), "root's own");
    struct stat st {};
    ASSERT_EQ(0, lstat("/tmp/rootfile", &st));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing of a transfer is left beside a destination.
    for (const char* dir : {"/tmp/etc", "/tmp/flash", "/tmp/user"}) {
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tftp."), std::string::npos) << e.path();
        fs::remove_all(dir);
    }
    fs::remove("/tmp/rootfile");
    fs::remove(std::string(kRoot) + "/hello.txt");
}

TEST_F(TftpHpaTest, FileBeyondEightMebibytesFailsTheWrite) {
    serve("big.bin", std::string(8388608 + 1, 'x'));
    const Outcome run = tftp(kServer, "big.bin", "/tmp/big.bin");
    EXPECT_EQ(run.status, 15);
    EXPECT_FALSE(fs::exists("/tmp/big.bin"));
    EXPECT_NE(run.err.find("/sbin/tftp: write failed : File too large \n"), std::string::npos);
    fs::remove(std::string(kRoot) + "/big.bin");
}

// A file nothing of a transfer is left beside.
bool nothingStaged(const char* dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tftp.") != std::string::npos) return false;
    return true;
}

// The download reaches the disk before it replaces the old file: traced, its
// fsync and a successful close come before the rename.
TEST_F(TftpHpaTest, TheFileIsSyncedAndClosedBeforeTheRename) {
    serve("synced.cfg", "new settings");
    fs::create_directories("/tmp/sync");
    std::ofstream("/tmp/sync/placed.cfg") << "old settings";
    const char* trace = "/tmp/tftp.strace";
    const Outcome run =
        runProgram({"/usr/bin/strace", "-qq", "-o", trace, "-e",
                    "trace=openat,fsync,close,rename,renameat,renameat2", "/sbin/tftp", "-s",
                    kServer, "synced.cfg", "/tmp/sync/placed.cfg"},
                   {.traced = true});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testkit::readFile("/tmp/sync/placed.cfg"), "new settings");

    std::istringstream lines(testkit::readFile(trace));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    // The staged file: made with O_EXCL, its descriptor and its name.
    const std::regex made(R"re(^openat\(\d+, "(\.tftp\.\d+\.\w+)", [^)]*O_EXCL[^)]*\) = (\d+)$)re");
    std::string name, fd;
    size_t opened = calls.size();
    for (size_t i = 0; i < calls.size() && name.empty(); ++i) {
        std::smatch m;
        if (!std::regex_match(calls[i], m, made)) continue;
        name = m[1];
        fd = m[2];
        opened = i;
    }
    ASSERT_FALSE(name.empty()) << testkit::readFile(trace);
    auto first = [&](const std::string& start, const std::string& part, size_t from) {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].rfind(start, 0) == 0 && calls[i].find(part) != std::string::npos) return i;
        return calls.size();
    };
    const size_t synced = first("fsync(" + fd + ")", " = 0", opened);
    const size_t closed = first("close(" + fd + ")", " = 0", opened);
    const size_t renamed = first("rename", "\"" + name + "\"", opened);
    ASSERT_LT(renamed, calls.size()) << testkit::readFile(trace);
    ASSERT_LT(synced, calls.size()) << "no fsync of the download\n" << testkit::readFile(trace);
    EXPECT_LT(synced, closed) << testkit::readFile(trace);
    EXPECT_LT(closed, renamed) << testkit::readFile(trace);
    fs::remove_all("/tmp/sync");
    fs::remove(trace);
}

// A call the placing relies on that fails places nothing: a failed fsync or
// close of the download is a failed write, and an owner or mode that cannot
// be given a local failure (as root, a refused chown is no reason to give
// another user's file to root).  The old file stays whole and private, and
// nothing is left beside it.
TEST_F(TftpHpaTest, AFailedCallPlacesNothing) {
    serve("synced.cfg", "new settings");
    fs::create_directories("/tmp/sync");
    struct Case {
        const char* failing;
        uid_t owner;  // of the old file
        int status;
        const char* printed;
        const char* logged;
    } cases[] = {
        {"fsync", 0, 15, "/sbin/tftp: write failed : Input/output error \n",
         "3 tftp: fsync(): failed: Input/output error"},
        {"close", 0, 15, "/sbin/tftp: write failed : Input/output error \n",
         "3 tftp: close(): failed: Input/output error"},
        {"fchmod", 0, 10,
         "/sbin/tftp: file /tmp/sync/placed.cfg chmod failed : Input/output error \n",
         "4 tftp: chmod failed : Input/output error "},
        {"fchown", testkit::kOtherUser, 10,
         "/sbin/tftp: file /tmp/sync/placed.cfg chown failed : Input/output error \n",
         "4 tftp: chown failed : Input/output error "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        std::ofstream("/tmp/sync/placed.cfg") << "old settings";
        ASSERT_EQ(0, chown("/tmp/sync/placed.cfg", c.owner, c.owner));
        ASSERT_EQ(0, chmod("/tmp/sync/placed.cfg", 0600));
        const Outcome run =
            runProgram({"/sbin/tftp", "-s", kServer, "synced.cfg", "/tmp/sync/placed.cfg"},
                       {.failing = c.failing});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(testkit::readFile("/tmp/sync/placed.cfg"), "old settings");
        struct stat st {};
        ASSERT_EQ(0, lstat("/tmp/sync/placed.cfg", &st));
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(nothingStaged("/tmp/sync"));
        EXPECT_NE(run.err.find(c.printed), std::string::npos) << run.err;
        EXPECT_TRUE(testkit::waitForLogLine(c.logged));
    }
    fs::remove_all("/tmp/sync");
}

// A stop request while the transfer waits leaves no partial download beside
// the destination, and the old file whole.
TEST_F(TftpHpaTest, StopRequestLeavesNothingStaged) {
    fs::create_directories("/tmp/stop");
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        std::ofstream("/tmp/stop/x.cfg") << "old";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // A child of a test may start with these ignored: the tool must see them.
            for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
            execl("/sbin/tftp", "/sbin/tftp", "-s", kSilent, "f.cfg", "/tmp/stop/x.cfg",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(testkit::waitUntil([] { return !nothingStaged("/tmp/stop"); }));
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(nothingStaged("/tmp/stop"));
        EXPECT_EQ(testkit::readFile("/tmp/stop/x.cfg"), "old");
    }
    fs::remove_all("/tmp/stop");
}

TEST_F(TftpHpaTest, SilentServerIsGivenUpAfterTwentyFourSeconds) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = tftp(kSilent, "file.bin", "/tmp/silent.bin");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 11);
    EXPECT_FALSE(fs::exists("/tmp/silent.bin"));
    std::string timeouts;
    for (int i = 0; i < 5; ++i) timeouts += "Timeout --> retransmit the last packet \n";
    EXPECT_EQ(run.err, timeouts);
    EXPECT_GE(elapsed, std::chrono::milliseconds(23500));
}

}  // namespace
