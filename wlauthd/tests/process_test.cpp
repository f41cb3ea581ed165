// wlauthd as a program in the sandbox: its output file, the configuration
// datagrams from socat as linkmgr's library sends them, what it drops, and
// how it ends (the stop datagram, SIGTERM: status 0 within about a second,
// and only once the stop's clean-up is over).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"
#include "tiwlan/supp_config.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kWlauthd = "/usr/sbin/wlauthd";
constexpr const char* kOutput = "/tmp/wlauthd.out";

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

// With `env`, the process gets that environment instead of ours.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>* env = nullptr) {
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = env ? pointers(*env) : std::vector<char*>{};
    pid_t pid = -1;
    posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), env ? envp.data() : environ);
    return pid;
}

// The exit status once the process has ended, -1 if it runs past timeout.
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

// One datagram sent by socat, bound at `from`.
int socat(const std::string& bytes, const std::string& from = SUPP_CLIENT_PATH) {
    std::ofstream("/tmp/datagram", std::ios::binary) << bytes;
    unlink(from.c_str());
    std::string command =
        "socat -u OPEN:/tmp/datagram,rdonly UNIX-SENDTO:" + std::string(SUPP_SERVER_PATH) +
        ",bind=" + from + " 2>&1";
    int status = system(command.c_str());
    unlink(from.c_str());
    return status;
}

std::string datagram(uint32_t code, const std::string& payload = "") {
    return std::string(reinterpret_cast<const char*>(&code), 4) + payload;
}

class Process : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(kOutput).flush();
        mkdir("/var/run", 0755);
    }
    void TearDown() override {
        if (pid > 0 && waitExit(pid, 0ms) == -1) {
            kill(pid, SIGKILL);
            waitExit(pid, 5s);
        }
    }
    // The daemon's main loop looks at its end every millisecond instead of
    // every second, so an end before the stop's clean-up is over is caught
    // every time.
    void start() {
        const std::vector<std::string> env = testkit::fastSleepEnvironment();
        pid = spawn({kWlauthd, kOutput}, &env);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(testkit::waitUntil([] { return access(SUPP_SERVER_PATH, F_OK) == 0; }));
    }
    bool output(const std::string& text) {
        return testkit::waitUntil(
            [&] { return testkit::readFile(kOutput).find(text) != std::string::npos; });
    }
    pid_t pid = -1;
};

TEST_F(Process, AMissingOutputFileEndsItAtOnce) {
    pid = spawn({kWlauthd, "/tmp/no-such-file"});
    EXPECT_EQ(0, waitExit(pid, testkit::kWait));
    EXPECT_NE(
        std::string::npos,
        testkit::readFile("/dev/console").find("/tmp/no-such-file: No such file or directory"));
    EXPECT_NE(0, access("/tmp/no-such-file", F_OK));
}

TEST_F(Process, StartsOnTheDatagramAndEndsOnTheStop) {
    start();
    ASSERT_EQ(0, socat(datagram(SUPP_CFG_START, std::string("tiwlan0", 8))));
    EXPECT_TRUE(output("************ Supplicant thread started...\n"));
    // From anywhere but linkmgr's path the stop changes nothing.
    ASSERT_EQ(0, socat(datagram(SUPP_CFG_STOP), "/tmp/elsewhere"));
    EXPECT_TRUE(output("--Server: dropped a datagram from \"/tmp/elsewhere\" uid 0"));
    // Nor from linkmgr's path bound by another user, had the socket's mode
    // let it through.
    chmod("/var/run/", 01777);
    chmod(SUPP_SERVER_PATH, 0666);
    EXPECT_EQ(0, testkit::asOtherUser([] {
                  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
                  sockaddr_un me{}, to{};
                  me.sun_family = to.sun_family = AF_UNIX;
                  strcpy(me.sun_path, SUPP_CLIENT_PATH);
                  strcpy(to.sun_path, SUPP_SERVER_PATH);
                  unlink(SUPP_CLIENT_PATH);
                  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return 1;
                  const uint32_t stop = SUPP_CFG_STOP;
                  ssize_t n = sendto(fd, &stop, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                  unlink(SUPP_CLIENT_PATH);
                  return n == 4 ? 0 : 2;
              }));
    EXPECT_TRUE(output("--Server: dropped a datagram from \"/var/run/echo_client\" uid 65534"));
    EXPECT_EQ(-1, waitExit(pid, 1500ms));

    ASSERT_EQ(0, socat(datagram(SUPP_CFG_STOP)));
    EXPECT_EQ(0, waitExit(pid, testkit::kWait));
    pid = -1;
}

// The certificate's hash as the daemon prints it: each byte of sha1sum's
// digest as "%x ".
TEST_F(Process, PrintsTheCertificateHashAsSha1sumHasIt) {
    // "my/" in the working directory, which the daemon inherits: the
    // sandbox's own /tmp, not the build folder that ctest gives, which the
    // supplicant tests share.
    mkdir("/tmp/process", 0755);
    ASSERT_EQ(0, chdir("/tmp/process"));
    mkdir("my", 0755);
    std::ofstream("my/client.cer") << "certificate bytes\n";
    std::string digest;
    if (FILE* p = popen("sha1sum my/client.cer", "r")) {
        char line[128];
        if (fgets(line, sizeof line, p)) digest.assign(line, 40);
        pclose(p);
    }
    ASSERT_EQ(40u, digest.size());
    std::string expected = "GetMyCertificate: File hash: ";
    for (size_t i = 0; i < 40; i += 2) {
        char byte[4];
        snprintf(byte, sizeof byte, "%x ", std::stoi(digest.substr(i, 2), nullptr, 16));
        expected += byte;
    }
    start();
    ASSERT_EQ(0, socat(datagram(SUPP_CFG_CERT_FILE, std::string("\1\0\0\0client.cer", 15))));
    EXPECT_TRUE(output(expected + "\n")) << testkit::readFile(kOutput);
    kill(pid, SIGTERM);
    EXPECT_EQ(0, waitExit(pid, testkit::kWait));
    pid = -1;
}

// The driver's script (the file recorder opens it before each command) and
// the pipe the stop is held at.
constexpr const char* kScript = "/run/tiwlan/script";
constexpr const char* kHold = "/run/tiwlan/hold";

// True when the string at `address` (hex, as /proc shows it) in the
// process's memory is the script's path.
bool isScriptPath(int mem, const std::string& address) {
    const size_t size = std::strlen(kScript) + 1;
    char at[32] = {};
    return pread(mem, at, size, static_cast<off_t>(std::stoull(address, nullptr, 16))) ==
               static_cast<ssize_t>(size) &&
           std::memcmp(at, kScript, size) == 0;
}

// A file of /proc/PID that needs ptrace access to the process: its bytes, or
// "" with `refused` set to why, when the kernel refuses the look (YAMA's
// ptrace_scope 3, an LSM).  A thread or process that has ended is not refused.
std::string readTraced(const std::string& path, std::string& refused) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    std::string bytes;
    char buffer[512];
    ssize_t n = -1;
    if (fd >= 0) {
        while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
        if (n < 0) error = errno;
        close(fd);
    }
    if (error != 0 && error != ENOENT && error != ESRCH)
        refused = path + ": " + std::strerror(error);
    return error == 0 ? bytes : std::string();
}

// True once a thread of the process is blocked in the open of the script:
// /proc/PID/task/TID/syscall shows a blocked thread's call and arguments the
// same on every kernel (no kernel function names).  With the script a pipe
// without writer, an open of it that stays blocked is the wait for a writer.
// Both it and /proc/PID/mem need ptrace access; where that is refused,
// `refused` says so and the caller stops waiting.
bool opensTheScript(pid_t pid, std::string& refused) {
    const std::string proc = "/proc/" + std::to_string(pid);
    DIR* dir = opendir((proc + "/task").c_str());
    if (!dir) return false;
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0 && errno != ENOENT && errno != ESRCH)
        refused = proc + "/mem: " + std::strerror(errno);
    bool opens = false;
    for (const dirent* task; !opens && mem >= 0 && refused.empty() && (task = readdir(dir));) {
        if (task->d_name[0] == '.') continue;
        // "NR ARG1 ARG2 ... SP PC"; "running" or "-1 ..." when not blocked in a call.
        std::istringstream words(readTraced(proc + "/task/" + task->d_name + "/syscall", refused));
        long call = -1;
        std::string arg1, arg2;
        if (!(words >> call >> arg1 >> arg2)) continue;
        if (call == SYS_openat) opens = isScriptPath(mem, arg2);
#ifdef SYS_open  // not on every architecture
        if (call == SYS_open) opens = isScriptPath(mem, arg1);
#endif
    }
    if (mem >= 0) close(mem);
    closedir(dir);
    return opens;
}

// Puts the script back as it was (its bytes, or no file) and removes the
// pipe however the test ends: a script left linked to the pipe holds every
// later daemon, and a pipe left fails the next run's mkfifo.
class ScriptRestorer {
  public:
    ScriptRestorer() {
        struct stat st {};
        had_ = stat(kScript, &st) == 0 && S_ISREG(st.st_mode);
        if (had_) bytes_ = testkit::readFile(kScript);
    }
    ~ScriptRestorer() {
        unlink(kHold);
        if (!had_) {
            unlink(kScript);
            return;
        }
        // Renamed into place: a daemon that opens it meanwhile reads all or nothing.
        const std::string spare = std::string(kScript) + ".restored";
        std::ofstream(spare, std::ios::binary) << bytes_;
        rename(spare.c_str(), kScript);
    }
    ScriptRestorer(const ScriptRestorer&) = delete;
    ScriptRestorer& operator=(const ScriptRestorer&) = delete;

  private:
    bool had_ = false;
    std::string bytes_;
};

// How often the process's main thread gave up the processor of its own
// accord: with sleep() preloaded, one more at every look of the main loop.
long mainThreadSleeps(pid_t pid) {
    const std::string status = testkit::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                                 std::to_string(pid) + "/status");
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 24);
}

// The stop is held at the first driver command it sends (the driver opens its
// script, a pipe then) while the main loop looks every millisecond: a daemon
// that ended before the stop's clean-up was over would free what the stop
// still uses, which the sanitizers report (a status not 0).
TEST_F(Process, SigtermActsAsTheStop) {
    // The commands file holds what earlier tests' daemons sent too.
    constexpr const char* kCommands = "/run/tiwlan/commands";
    auto count = [&](const std::string& what) {
        const std::string text = testkit::readFile(kCommands);
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    constexpr size_t kDriverEvents = 7;  // the registrations the supplicant thread makes
    const size_t registeredBefore = count("0x22382c"), unregisteredBefore = count("0x223830");
    start();
    ASSERT_EQ(0, socat(datagram(SUPP_CFG_START, std::string("tiwlan0", 8))));
    ASSERT_TRUE(output("Supplicant thread started"));
    ASSERT_TRUE(
        testkit::waitUntil([&] { return count("0x22382c") == registeredBefore + kDriverEvents; }));
    const ScriptRestorer restorer;
    ASSERT_EQ(0, mkfifo(kHold, 0600));
    unlink(kScript);
    ASSERT_EQ(0, link(kHold, kScript));
    kill(pid, SIGTERM);
    std::string refused;
    const bool opens =
        testkit::waitUntil([&] { return opensTheScript(pid, refused) || !refused.empty(); });
    ASSERT_EQ("", refused) << "the kernel refuses this test a look at the daemon's threads";
    ASSERT_TRUE(opens);
    // The main loop looks at its end a hundred times more while the stop is
    // held; a main that left the loop no longer sleeps there.
    const long held = mainThreadSleeps(pid);
    EXPECT_TRUE(testkit::waitUntil([&] { return mainThreadSleeps(pid) >= held + 100; }))
        << "the main loop stopped looking before the stop was over";
    std::ofstream("/run/tiwlan/script.empty").flush();
    ASSERT_EQ(0, rename("/run/tiwlan/script.empty", kScript));
    // Without blocking: a daemon that already ended left no reader.
    const int release = open(kHold, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) close(release);
    EXPECT_EQ(0, waitExit(pid, testkit::kWait)) << testkit::readFile(kOutput);
    pid = -1;
    // Every driver registration was undone.
    EXPECT_EQ(unregisteredBefore + kDriverEvents, count("0x223830"));
}

}  // namespace
