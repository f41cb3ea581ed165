// The real, static mtdunlock on a regular file standing in for /dev/mtd0.
// strace decodes the two MTD requests and injects their outcomes (a regular
// file answers every request with ENOTTY); where strace can only inject one
// outcome per system call, a seccomp filter refuses MEMUNLOCK as flash
// without lock support would.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>  // the request macros mtd-user.h uses

#include <mtd/mtd-user.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

constexpr const char* kLog = "/tmp/strace.log";
constexpr const char* kErr = "/tmp/mtdunlock.err";

// MEMUNLOCK fails with `err` in this process and what it runs.
bool refuseUnlock(int err) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MEMUNLOCK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & 0xffff)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// The highest descriptor open in this process, from /proc/self/fd, or -1.
// For a forked child, so no allocation: getdents64 into a buffer on the stack.
// The open limit can be 2^30 in a container, too many to close one by one.
int highestOpenDescriptor() {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int highest = dir;
    alignas(8) char buffer[4096];
    ssize_t n;
    while ((n = getdents64(dir, buffer, sizeof buffer)) > 0)
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            int fd = 0;
            bool number = entry->d_name[0] != '\0';
            for (const char* c = entry->d_name; *c && number; ++c)
                if (*c < '0' || *c > '9')
                    number = false;
                else
                    fd = fd * 10 + (*c - '0');
            if (number && fd > highest) highest = fd;
            at += entry->d_reclen;
        }
    close(dir);
    return n == 0 ? highest : -1;
}

struct Traced {
    int status;
    std::string err;
    std::vector<std::string> requests;  // the traced MTD requests
};

Traced traced(const std::vector<std::string>& inject, const std::vector<std::string>& args,
              int unlockErr = 0) {
    std::vector<std::string> words = {"strace", "-qq", "-o", kLog, "-e", "trace=ioctl,openat"};
    for (const auto& i : inject) words.insert(words.end(), {"-e", "inject=ioctl:" + i});
    words.push_back(MTDUNLOCK);
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(kErr, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // The device is then descriptor 3, as on the handset.  close_range
        // came with Linux 5.9; before it, one by one up to the highest open.
        if (close_range(3, ~0u, 0) != 0) {
            const int highest = highestOpenDescriptor();
            if (highest < 0) {
                static const char kNoFds[] = "mtdunlock test: /proc/self/fd unreadable\n";
                (void)!write(2, kNoFds, sizeof kNoFds - 1);
                _exit(125);
            }
            for (int i = 3; i <= highest; ++i) close(i);
        }
        if (unlockErr != 0 && !refuseUnlock(unlockErr)) _exit(126);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Traced r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testkit::readFile(kErr), {}};
    std::istringstream log(testkit::readFile(kLog));
    for (std::string line; std::getline(log, line);)
        if (line.find("/dev/mtd") != std::string::npos ||
            line.find("MEMGETINFO") != std::string::npos ||
            line.find("MEMUNLOCK") != std::string::npos)
            r.requests.push_back(line);
    return r;
}

class Strace : public ::testing::Test {
  protected:
    void SetUp() override { std::ofstream("/dev/mtd0") << std::string(4096, '\xff'); }
};

TEST_F(Strace, RequestsAndOutcomes) {
    // Each traced line: a text it holds and the outcome it ends with.  (A
    // regular file gives strace no hint which driver family the request
    // numbers belong to, so it names both readings of each.)
    struct Line {
        std::string holds, ends;
    };
    const Line open = {"openat(AT_FDCWD, \"/dev/mtd0\", O_RDWR|O_CLOEXEC)", " = 3"};
    const std::string info = "MEMGETINFO, 0x";
    const std::string infoInjected = "MEMGETINFO, {type=MTD_ABSENT, flags=0, size=0, erasesize=0";
    const std::string unlock = "MEMUNLOCK, {start=0, length=0})";
    const std::string enotty = " = -1 ENOTTY (Inappropriate ioctl for device)";
    struct Case {
        const char* name;
        std::vector<std::string> inject;
        std::vector<std::string> args;
        int unlockErr;
        int status;
        std::string err;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"a plain file is no MTD device",
         {},
         {"/dev/mtd0"},
         0,
         1,
         "Could not get MTD device info from /dev/mtd0\n",
         {open, {info, enotty}}},
        {"information refused",
         {"error=EOPNOTSUPP"},
         {"/dev/mtd0"},
         0,
         1,
         "Could not get MTD device info from /dev/mtd0\n",
         {open, {info, " = -1 EOPNOTSUPP (Operation not supported) (INJECTED)"}}},
        {"unlocked",
         {"retval=0"},
         {"/dev/mtd0"},
         0,
         0,
         "",
         {open, {infoInjected, " = 0 (INJECTED)"}, {unlock, " = 0 (INJECTED)"}}},
        {"unlock fails",
         {"retval=0:when=1"},
         {"/dev/mtd0"},
         0,
         1,
         "Could not unlock MTD device: /dev/mtd0\n",
         {open, {infoInjected, " = 0 (INJECTED)"}, {unlock, enotty}}},
        {"unlock fails, quiet",
         {"retval=0:when=1"},
         {"-q", "/dev/mtd0"},
         0,
         1,
         "",
         {open, {infoInjected, " = 0 (INJECTED)"}, {unlock, enotty}}},
        {"no lock support",
         {"retval=0:when=1"},
         {"/dev/mtd0"},
         EOPNOTSUPP,
         0,
         "Could not unlock MTD device: /dev/mtd0\n",
         {open,
          {infoInjected, " = 0 (INJECTED)"},
          {unlock, " = -1 EOPNOTSUPP (Operation not supported)"}}},
        {"no such device",
         {},
         {"/dev/mtd9"},
         0,
         1,
         "Could not open mtd device: /dev/mtd9\n",
         {{"openat(AT_FDCWD, \"/dev/mtd9\", O_RDWR|O_CLOEXEC)",
           " = -1 ENOENT (No such file or directory)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Traced r = traced(c.inject, c.args, c.unlockErr);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        ASSERT_EQ(c.lines.size(), r.requests.size()) << testkit::readFile(kLog);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const std::string& got = r.requests[i];
            const Line& want = c.lines[i];
            EXPECT_NE(std::string::npos, got.find(want.holds)) << got;
            EXPECT_TRUE(got.size() >= want.ends.size() &&
                        got.compare(got.size() - want.ends.size(), want.ends.size(), want.ends) ==
                            0)
                << got;
        }
    }
}

// Statically linked: no program interpreter, no dynamic section.
TEST(MtdUnlockBinary, IsStatic) {
    std::ifstream in(MTDUNLOCK, std::ios::binary);
    Elf64_Ehdr eh{};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&eh), sizeof eh));
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        in.seekg(static_cast<std::streamoff>(eh.e_phoff + i * eh.e_phentsize));
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&ph), sizeof ph));
        EXPECT_NE(PT_INTERP, ph.p_type);
        EXPECT_NE(PT_DYNAMIC, ph.p_type);
    }
}

}  // namespace
