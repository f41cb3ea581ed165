#include "testkit.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testkit {

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::ifstream in(kLogFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool waitForLogLine(std::string_view line, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            for (const auto& l : logLines())
                if (l == line) return true;
            return false;
        },
        timeout);
}

int countLogContaining(std::string_view text) {
    int n = 0;
    for (const auto& l : logLines()) n += l.find(text) != std::string::npos;
    return n;
}

bool waitForLogContaining(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            for (const auto& l : logLines())
                if (l.find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

bool inSandbox() {
    return readFile("/proc/1/comm") == "siminit\n";
}

namespace {

// In a child about to run a step or a program as the other user.
bool dropToOtherUser() {
    return setgroups(0, nullptr) == 0 && setgid(kOtherGroup) == 0 && setuid(kOtherUser) == 0;
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& argv, bool asOtherUser,
             const std::string& output) {
    // Built before fork: the child only execs.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The output is made afresh before the constructor returns: a test that
    // waits for a line in it must not find an earlier run's while the child
    // has yet to be scheduled.
    const int fd = output.empty() ? -1
                                  : open(output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        if (!output.empty() && (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)) _exit(126);
        if (asOtherUser && !dropToOtherUser()) _exit(126);
        execv(path.c_str(), args.data());
        // Said, so that a test waiting for the program's work shows why it
        // never came (another user may not reach a private build tree).
        dprintf(2, "testkit: cannot run %s as uid %d: %s\n", path.c_str(),
                static_cast<int>(getuid()), strerror(errno));
        _exit(127);
    }
    if (fd >= 0) close(fd);
}

Child::~Child() {
    stop();
}

int Child::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t got = waitpid(pid_, &status, 0);
    pid_ = -1;
    return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

// This process's environment with one of the stand-ins' libraries preloaded.
std::vector<std::string> preloadEnvironment(const char* library) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    env.emplace_back(std::string("LD_PRELOAD=/usr/libexec/handset-sim/") + library);
    // AddressSanitizer's runtime wants to be the first library loaded; the
    // preloaded ones only replace a few plain calls.
    const char* asan = getenv("ASAN_OPTIONS");
    env.emplace_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? asan + std::string(":") : "") +
                     "verify_asan_link_order=0");
    return env;
}

}  // namespace

std::vector<std::string> fastSleepEnvironment() {
    return preloadEnvironment("libfastsleep.so");
}

std::vector<std::string> failCallEnvironment(const std::string& calls) {
    std::vector<std::string> env = preloadEnvironment("libfailcall.so");
    std::erase_if(env, [](const std::string& e) { return e.starts_with("HANDSET_FAILCALL="); });
    env.push_back("HANDSET_FAILCALL=" + calls);
    return env;
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

bool writeCapture(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};  // Ethernet
    bool ok = fwrite(head, sizeof head, 1, f) == 1;
    for (const auto& frame : frames) {
        const uint32_t record[4] = {0, 0, static_cast<uint32_t>(frame.size()),
                                    static_cast<uint32_t>(frame.size())};
        ok = ok && fwrite(record, sizeof record, 1, f) == 1 &&
             fwrite(frame.data(), 1, frame.size(), f) == frame.size();
    }
    return fclose(f) == 0 && ok;
}

int asOtherUser(const std::function<int()>& step) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!dropToOtherUser()) _exit(126);
        _exit(step() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testkit
