// The real program in a handset world: its exit statuses and messages when it
// cannot start, and one short run against itself over loopback (bound to
// port 29000 and connected to 127.0.0.1:29000, it receives its own stream),
// with the call statuses it posts to the event hub and the audio server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "handset/audio.h"
#include "status_fixture.h"
#include "testkit.h"

namespace {

using statustest::Record;
using Records = std::vector<Record>;

constexpr const char* kOut = "/tmp/rtpburst.out";
constexpr int32_t kSetState = 83;  // AUD_SetState

pid_t start(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {RTPBURST};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(kOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

int wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

size_t count(const std::string& s, char c) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

class Program : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        hub_.create();
        unlink(AUD_QUEUE_PATH);
        ASSERT_EQ(0, mkfifo(AUD_QUEUE_PATH, 0666));
        audio_ = open(AUD_QUEUE_PATH, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(audio_, 0);
    }
    void SetUp() override {
        ASSERT_FALSE(HasFatalFailure());
        hub_.events();
        audioRecords();
    }

    // {id, words, a, b, c} of each record on the audio pipe since the last call.
    static Records audioRecords() {
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        for (ssize_t n; (n = read(audio_, buf, sizeof buf)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        Records out;
        for (size_t at = 0; at + 8 <= bytes.size();) {
            int32_t w[5] = {};
            std::memcpy(w, &bytes[at], std::min<size_t>(sizeof w, bytes.size() - at));
            out.push_back({w[0], w[1], w[2], w[3], w[4]});
            at += 8 + 4 * static_cast<size_t>(std::max(w[1], 0));
        }
        return out;
    }

    static inline statustest::StoreAndHub hub_;
    static inline int audio_ = -1;
};

TEST_F(Program, RefusesToStartWithoutItsArgumentOrSocket) {
    // Port 29000 taken: the bind fails.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(29000);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{}, 255, ""},
        {{"127.0.0.1", "127.0.0.2"}, 255, ""},
        {{"127.0.0.1"}, 1, "Sending packets to 127.0.0.1\n\ncannot bind socket\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        EXPECT_EQ(c.status, wait(start(c.args)));
        EXPECT_EQ(c.out, testkit::readFile(kOut));
    }
    close(holder);
    EXPECT_EQ(1, wait(start({"10.0.0.300"})));
    EXPECT_EQ("Sending packets to 10.0.0.300\n\ncannot connect\n", testkit::readFile(kOut));
    // Nothing was marked as in a call.
    EXPECT_EQ(Records{}, hub_.events());
    EXPECT_EQ(Records{}, audioRecords());
}

TEST_F(Program, ExchangesItsStreamWithItselfAndMarksTheCall) {
    pid_t pid = start({"127.0.0.1"});
    ASSERT_TRUE(testkit::waitUntil([] { return count(testkit::readFile(kOut), '\n') >= 4; }))
        << "no line ended: " << testkit::readFile(kOut);
    kill(pid, SIGTERM);
    ASSERT_EQ(0, wait(pid));

    const std::string out = testkit::readFile(kOut);
    const std::string head = "Sending packets to 127.0.0.1\n\nsetRTPStatus...\n";
    ASSERT_EQ(head, out.substr(0, head.size())) << out;
    const size_t reportAt = out.find("\n\ntotal received ");
    ASSERT_NE(std::string::npos, reportAt) << out;
    const std::string events = out.substr(head.size(), reportAt - head.size());
    // Every packet comes back in order: only "s" and "r", and at least one
    // whole second ended by " +".
    EXPECT_EQ(std::string::npos, events.find_first_not_of("sr +\n")) << events;
    EXPECT_NE(std::string::npos, events.find(" +\n")) << events;
    const size_t sent = count(events, 's'), received = count(events, 'r');
    EXPECT_GE(sent, 40u) << events;
    EXPECT_LE(received, sent);
    EXPECT_GE(received + 2, sent) << events;
    // The counted sends start with the first received packet.
    const size_t counted = count(events.substr(events.find('r')), 's');
    const std::string totals = "\n\ntotal received " + std::to_string(received) + "\ntotal sent " +
                               std::to_string(counted) + "\ntotal drop 0\ntotal dupl 0\n";
    EXPECT_EQ(totals, out.substr(reportAt, totals.size())) << out.substr(reportAt);

    constexpr int32_t C = 64;
    EXPECT_EQ((Records{
                  // start: TSPEC, call, RTP in, TOS, RTP out, streams, DSP channels
                  {C, 5, 32, 0, 200, 80000, 0},
                  {C, 3, 19, 1, 0},
                  {C, 3, 19, 5, 0},
                  {C, 3, 23, 46, 0},
                  {C, 3, 19, 7, 0},
                  {C, 3, 20, 2, 0},
                  {C, 3, 21, 2, 0},
                  // stop: TSPEC, RTP out, RTP in, call, (TSPEC unchanged), TOS, ...
                  {C, 5, 32, 0, 0, 0, 0},
                  {C, 3, 19, 5, 0},
                  {C, 3, 19, 1, 0},
                  {C, 3, 19, 0, 0},
                  {C, 3, 23, 0, 0},
                  {C, 3, 20, 0, 0},
                  {C, 3, 21, 0, 0},
              }),
              hub_.events());
    EXPECT_EQ((Records{{kSetState, 20, 1, 0, 0}, {kSetState, 20, 0, 0, 0}}), audioRecords());
}

}  // namespace
