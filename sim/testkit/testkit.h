// Helpers for tests that run inside the sandbox: the collected syslog, waits
// with a deadline, scratch paths.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;

// Where the sandbox's /dev/log collector writes, one line per message:
// "<severity> <identity>: <text>" with the severity as a digit (0..7) and the
// message's trailing newlines and carriage returns removed.
inline constexpr const char* kLogFile = "/var/log/messages";

// How long a wait lasts unless the test says otherwise: a wait ends as soon
// as what it waits for holds, so only a failing test pays for it, and a
// sanitizer build on a busy two-core machine may take tens of seconds for
// what is at once alone (a whole handset starting, a TLS handshake).
inline constexpr std::chrono::milliseconds kWait = 60s;

std::vector<std::string> logLines();

// True once a collected log line equals `line` (a message is written by the
// collector a moment after syslog() returns, so tests wait for it).
bool waitForLogLine(std::string_view line, std::chrono::milliseconds timeout = kWait);

// True once a collected log line contains `text`.
bool waitForLogContaining(std::string_view text, std::chrono::milliseconds timeout = kWait);
// The number of collected log lines containing text.
int countLogContaining(std::string_view text);

// Polls `done` every few milliseconds until it holds or the time is up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait);

// True when running inside the sandbox (process 1 is the init stand-in).
bool inSandbox();

std::string readFile(const std::string& path);

// What a shell command writes to its standard output.
std::string commandOutput(const std::string& command);

// Writes Ethernet frames as a capture file (pcap) for tshark to read.
bool writeCapture(const std::string& path, const std::vector<std::vector<uint8_t>>& frames);

// The environment of this process with sleep() made to return after a
// millisecond (a preloaded library of the stand-ins): a daemon started with it
// polls its flags in a main loop that sleeps by seconds a thousand times as
// often, so a test hits a window between a flag and the work behind it every
// time.  For posix_spawn's or execve's envp (owned by the vector).
std::vector<std::string> fastSleepEnvironment();

// The environment of this process with the calls named made to fail (a
// preloaded library of the stand-ins; `calls` as "fchmod,fsync", each failing
// with EIO, or "fchown:1" with that errno), for posix_spawn's or execve's envp.
std::vector<std::string> failCallEnvironment(const std::string& calls);

// The unprivileged user that tests act as when they play another local user
// of the handset (nobody).
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Runs `step` in a child process that has dropped to that user (no extra
// groups, no capabilities) and returns its result, or -1 when the child did
// not end normally.
int asOtherUser(const std::function<int()>& step);

// A program run for a test: started at once, ended with SIGTERM by stop() or
// when it goes.  argv[0] is the name the program sees.  `asOtherUser` runs
// it as the other local user above; with `output`, its standard output and
// error go to that file (made afresh before the constructor returns).
class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& argv, bool asOtherUser = false,
          const std::string& output = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit status after SIGTERM, or -1 (not exited normally, or already
    // stopped).
    int stop();
    // The child's pid while it runs (for signals other than SIGTERM), else -1.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace testkit
