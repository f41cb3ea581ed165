// cfgfetch in-process: the server list over network files, trust-list
// verdicts, TC_SERVER answers, and the results and server-loop rules of
// TC_REQUEST with a scripted tool in place of /sbin/tftp (its exit statuses
// from a table) and the pauses in virtual time, and the staging of
// downloads.  certd is the stand-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "certd_fixture.h"
#include "cfgfetch.h"
#include "fail_restore.h"
#include "handset/evhub.h"

namespace {

using namespace cfgfetch;
namespace fs = std::filesystem;

int32_t ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return static_cast<int32_t>(a.s_addr);
}

constexpr const char* kTool = "/tmp/tool.sh";
constexpr const char* kToolStatuses = "/tmp/tool.statuses";
constexpr const char* kToolCalls = "/tmp/tool.calls";
constexpr const char* kClient = "/tmp/requester.sock";
// Downloads go to a directory only root may change, staged first in a
// root-only folder there whose name is made afresh (a pattern here).
constexpr const char* kDstDir = "/tmp/cfg";
constexpr const char* kDst = "/tmp/cfg/dst.cfg";
constexpr const char* kStagingFolder = "/tmp/cfg/.cfgfetch.*";
constexpr const char* kStaged = "/tmp/cfg/.cfgfetch.*/dst.cfg";

// The tool: records its arguments and the directory it works in, exits with
// the next status of the table (0 when the table is used up) and on success
// writes the destination, as the real tool makes a new file: 0644 less the
// umask, never open to others' writes whatever the umask.  "kill" ends it by
// a signal.
constexpr const char* kToolScript = R"sh(#!/bin/sh
echo "$* $PWD" >> /tmp/tool.calls
n=$(wc -l < /tmp/tool.calls)
st=$(sed -n "${n}p" /tmp/tool.statuses 2>/dev/null)
[ "$st" = kill ] && kill -9 $$
[ -n "$st" ] || st=0
[ "$st" = 0 ] && printf 'file of %s' "$3" > "$4" && chmod go-w "$4"
exit "$st"
)sh";

struct FakeEnv : Env {
    std::mutex m;
    bool readable = true;
    NetworkConfig net{};
    StatusInfo st{};
    std::map<std::string, int> names;  // name -> address, or minus h_errno when <= 0
    std::vector<unsigned> sleeps, alarms;
    std::vector<std::string> messages, prompts;
    std::string tool = kTool;

    bool syslogSettings(SyslogSettings& out) override {
        out = SyslogSettings{};
        out.moduleLevels[1] = 6;
        return true;
    }
    void applyLogLevel(int level) override { levels.push_back(level); }
    std::vector<int> levels;
    bool readNetworkFile(NetworkConfig& out) override {
        out = net;
        return readable;
    }
    bool status(StatusInfo& out) override {
        out = st;
        return true;
    }
    void armAlarm(unsigned s) override { alarms.push_back(s); }
    int resolve(const char* name, uint32_t& address) override {
        address = 0;
        auto it = names.find(name);
        if (it == names.end()) return -1;
        if (it->second <= 0) return it->second;
        address = static_cast<uint32_t>(it->second);
        return 0;
    }
    void sleepSeconds(unsigned s) override { sleeps.push_back(s); }
    void addStatusMessage(int phrase, const char* text) override {
        messages.push_back(phrase ? std::to_string(phrase) : std::string(text));
    }
    void notAuthorizedPrompt(const char* dotted) override { prompts.push_back(dotted); }
    void signalInit() override {}
    const char* toolPath() override { return tool.c_str(); }
};

bool matches(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

FakeEnv& env() {
    static FakeEnv e;
    return e;
}

// One daemon for the whole program: its signal thread owns SIGCHLD.
Daemon& daemon() {
    static Daemon* d = [] {
        static Daemon instance(env());
        EXPECT_TRUE(instance.startSignals());
        EXPECT_EQ(instance.openSocket(), 0);
        return &instance;
    }();
    return *d;
}

class CfgfetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon();
        FakeEnv& e = env();
        e.readable = true;
        e.net = NetworkConfig{};
        e.st = StatusInfo{};
        e.names.clear();
        e.sleeps.clear();
        e.alarms.clear();
        e.messages.clear();
        e.prompts.clear();
        e.tool = kTool;
        daemon().wantLoadServer = false;
        daemon().setTimedOutMark(0, 0);
        daemon().setTimedOutMark(1, 0);
        mkdir(kDstDir, 0755);
        std::ofstream(kTool) << kToolScript;
        chmod(kTool, 0755);
        unlink(kToolCalls);
        unlink(kToolStatuses);
        client_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", kClient);
        unlink(kClient);
        ASSERT_EQ(bind(client_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override { close(client_); }

    // Sends the record, has the daemon serve it, and collects the replies.
    std::vector<CfgfetchReq> exchange(const CfgfetchReq& req) {
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::snprintf(to.sun_path, sizeof to.sun_path, "%s", kSocketPath);
        EXPECT_EQ(sendto(client_, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof req));
        daemon().serveOne();
        std::vector<CfgfetchReq> replies;
        for (;;) {
            pollfd p{client_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            CfgfetchReq r{};
            EXPECT_EQ(recv(client_, &r, sizeof r, 0), static_cast<ssize_t>(sizeof r));
            replies.push_back(r);
        }
        return replies;
    }
    static CfgfetchReq request(const char* src, int security = 0, int arg = 7) {
        CfgfetchReq r{};
        r.type = TC_REQUEST;
        r.replyWanted = 1;
        r.security = security;
        r.toolArgument = arg;
        std::snprintf(r.sourceFile, sizeof r.sourceFile, "%s", src);
        std::snprintf(r.destinationPath, sizeof r.destinationPath, "%s", kDst);
        return r;
    }
    static CfgfetchReq serverQuery(int index) {
        CfgfetchReq r{};
        r.type = TC_SERVER;
        r.replyWanted = 1;
        r.loadServerOrIndex = index;
        return r;
    }
    static void toolStatuses(const std::vector<std::string>& statuses) {
        std::ofstream out(kToolStatuses);
        for (const auto& s : statuses) out << s << "\n";
    }
    static std::vector<std::string> toolCalls() {
        std::vector<std::string> calls;
        std::ifstream in(kToolCalls);
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }
    static void twoServers(const char* a, const char* b) {
        env().net.tftpServers[0] = ip(a);
        env().net.tftpServers[1] = b ? ip(b) : 0;
    }

    int client_ = -1;
};

TEST_F(CfgfetchTest, ServerListFromNetworkFiles) {
    struct Case {
        const char* name;
        void (*setup)(NetworkConfig&, StatusInfo&);
        bool load;
        int rc;
        const char* first;
        const char* second;
    } cases[] = {
        {"alternate servers win over DHCP",
         [](NetworkConfig& n, StatusInfo&) {
             n.altTftpServers[0] = ip("10.1.0.1");
             n.altTftpServers[1] = ip("10.1.0.2");
             n.tftpServers[0] = ip("10.2.0.1");
         },
         false, 0, "10.1.0.1", "10.1.0.2"},
        {"alternate bit without alternate servers: empty",
         [](NetworkConfig& n, StatusInfo&) {
             n.statusBits = NETWORK_CONFIG_ALT_TFTP;
             n.tftpServers[0] = ip("10.2.0.1");
         },
         false, 0, "0.0.0.0", "0.0.0.0"},
        {"DHCP servers",
         [](NetworkConfig& n, StatusInfo&) {
             n.tftpServers[0] = ip("10.2.0.1");
             n.tftpServers[1] = ip("10.2.0.2");
             std::strcpy(n.serverName, "10.3.0.1");
         },
         false, 0, "10.2.0.1", "10.2.0.2"},
        {"dotted server name, no DNS",
         [](NetworkConfig& n, StatusInfo&) {
             std::strcpy(n.serverName, "10.3.0.1");
             n.nextServer = ip("10.4.0.1");
         },
         false, 0, "10.3.0.1", "0.0.0.0"},
        {"server name resolved",
         [](NetworkConfig& n, StatusInfo&) { std::memcpy(n.serverName, "tftp.lan.test", 13); },
         false, 0, "10.5.0.1", "0.0.0.0"},
        {"server name filling its field",
         [](NetworkConfig& n, StatusInfo&) { std::memset(n.serverName, 'a', 64); }, false, 0,
         "10.5.0.2", "0.0.0.0"},
        {"broadcast name goes to DNS, which fails",
         [](NetworkConfig& n, StatusInfo&) { std::strcpy(n.serverName, "255.255.255.255"); }, false,
         -1, "0.0.0.0", "0.0.0.0"},
        {"unknown name",
         [](NetworkConfig& n, StatusInfo&) {
             std::strcpy(n.serverName, "nowhere.lan.test");
             n.nextServer = ip("10.4.0.1");
         },
         false, -1, "0.0.0.0", "0.0.0.0"},
        {"no DNS server",
         [](NetworkConfig& n, StatusInfo&) { std::strcpy(n.serverName, "again.lan.test"); }, false,
         -2, "0.0.0.0", "0.0.0.0"},
        {"next server",
         [](NetworkConfig& n, StatusInfo&) {
             n.nextServer = ip("10.4.0.1");
             std::strcpy(n.serverName2, "10.6.0.1");
         },
         false, 0, "10.4.0.1", "0.0.0.0"},
        {"boot server name",
         [](NetworkConfig& n, StatusInfo&) { std::strcpy(n.serverName2, "boot.lan.test"); }, false,
         0, "10.6.0.9", "0.0.0.0"},
        {"nothing", [](NetworkConfig&, StatusInfo&) {}, false, 0, "0.0.0.0", "0.0.0.0"},
        {"load server asked for",
         [](NetworkConfig& n, StatusInfo& s) {
             s.loadServer = ip("10.9.0.1");
             n.altTftpServers[0] = ip("10.1.0.1");
         },
         true, 0, "10.9.0.1", "0.0.0.0"},
        {"load server asked for but none",
         [](NetworkConfig& n, StatusInfo&) { n.altTftpServers[0] = ip("10.1.0.1"); }, true, 0,
         "10.1.0.1", "0.0.0.0"},
        {"load server present but not asked for",
         [](NetworkConfig& n, StatusInfo& s) {
             s.loadServer = ip("10.9.0.1");
             n.tftpServers[0] = ip("10.2.0.1");
         },
         false, 0, "10.2.0.1", "0.0.0.0"},
    };
    env().names = {{"tftp.lan.test", ip("10.5.0.1")},
                   {std::string(64, 'a'), ip("10.5.0.2")},
                   {"boot.lan.test", ip("10.6.0.9")},
                   {"again.lan.test", -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env().net = NetworkConfig{};
        env().st = StatusInfo{};
        c.setup(env().net, env().st);
        daemon().wantLoadServer = c.load;
        EXPECT_EQ(daemon().buildServerList(), c.rc);
        EXPECT_EQ(dotted(daemon().server(0)), c.first);
        EXPECT_EQ(dotted(daemon().server(1)), c.second);
    }
    // An unreadable network file keeps the list and arms the alarm that ends the process.
    env().net = NetworkConfig{};
    env().net.tftpServers[0] = ip("10.2.0.1");
    daemon().wantLoadServer = false;
    daemon().buildServerList();
    env().readable = false;
    env().net = NetworkConfig{};
    EXPECT_EQ(daemon().buildServerList(), 0);
    EXPECT_EQ(dotted(daemon().server(0)), "10.2.0.1");
    EXPECT_EQ(env().alarms, std::vector<unsigned>{15});
}

TEST_F(CfgfetchTest, TrustListVerdicts) {
    struct Case {
        const char* scenario;
        const char* second;  // nullptr: one server
        int verdict, first, secondAnswer;
    } cases[] = {
        {"lookup name=10.0.0.1 result=9", "10.0.0.2", 9, 9, 10},  // stand-in has no CTL: 10
        {"lookup name=10.0.0.1 result=10\nlookup name=10.0.0.2 result=9", "10.0.0.2", 9, 10, 9},
        {"lookup name=10.0.0.1 result=11\nlookup name=10.0.0.2 result=10", "10.0.0.2", 10, 11, 10},
        {"lookup name=10.0.0.1 result=1\nlookup name=10.0.0.2 result=9", "10.0.0.2", 10, 1, 9},
        {"lookup name=10.0.0.1 result=11\nlookup name=10.0.0.2 result=11", "10.0.0.2", 11, 11, 11},
        {"lookup name=10.0.0.1 result=7", nullptr, 11, 0, 0},  // other answers are not stored
        {"on LOOKUP_SRVR silent", nullptr, 11, 11, 0},         // no answer: not found
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        SimCertd sim(c.scenario);
        // Virtual time only for the silent certd: a slow answer must not time out.
        std::optional<VirtualClock> clock;
        if (std::strstr(c.scenario, "silent")) clock.emplace();
        env().messages.clear();
        env().prompts.clear();
        twoServers("10.0.0.1", c.second);
        daemon().buildServerList();
        EXPECT_EQ(daemon().lookupServersInCtl(), c.verdict);
        EXPECT_EQ(daemon().lookup(0), c.first);
        EXPECT_EQ(daemon().lookup(1), c.secondAnswer);
        // The stand-in records a request it leaves unanswered a moment later.
        const size_t asked = c.second ? 2u : 1u;
        EXPECT_TRUE(testkit::waitUntil([&] { return SimCertd::requests().size() == asked; }));
        const auto lookups = SimCertd::requests();
        ASSERT_EQ(lookups.size(), asked);
        EXPECT_EQ(le32(lookups[0], certd::off::kLookupType), 1);
        EXPECT_EQ(textAt(lookups[0], certd::off::kLookupName, 64), "10.0.0.1");
        // Each server not found is told to the user.
        std::vector<std::string> told;
        if (c.first == 11) told.push_back("10.0.0.1");
        if (c.secondAnswer == 11) told.push_back("10.0.0.2");
        EXPECT_EQ(env().prompts, told);
        ASSERT_EQ(env().messages.size(), told.size());
        for (size_t i = 0; i < told.size(); ++i)
            EXPECT_EQ(env().messages[i], "TFTP Not Authorized: " + told[i]);
    }
}

TEST_F(CfgfetchTest, ServerQueries) {
    SimCertd sim;
    env().names = {{"again.lan.test", -2}};
    struct Case {
        const char* name;
        int index;
        int result;
        const char* text;
    } cases[] = {
        {"10.2.0.1", 0, 0, "10.2.0.1"},         {"10.2.0.1", 1, 0, "0.0.0.0"},
        {"10.2.0.1", 2, 0, "0.0.0.0"},          {"10.2.0.1", -1, 0, "0.0.0.0"},
        {"nowhere.lan.test", 0, 22, "0.0.0.0"}, {"again.lan.test", 0, 23, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        env().net = NetworkConfig{};
        std::strcpy(env().net.serverName, c.name);
        const auto replies = exchange(serverQuery(c.index));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].type, TC_SERVER);
        EXPECT_EQ(replies[0].result, c.result);
        EXPECT_STREQ(replies[0].serverText, c.text);
    }
    // The load-server flag of the last TC_REQUEST holds for TC_SERVER.
    env().net = NetworkConfig{};
    env().net.tftpServers[0] = ip("10.2.0.1");
    env().st.loadServer = ip("10.9.0.1");
    CfgfetchReq load = request("a.cfg");
    load.loadServerOrIndex = 1;
    load.replyWanted = 0;
    exchange(load);
    EXPECT_STREQ(exchange(serverQuery(0))[0].serverText, "10.9.0.1");
    CfgfetchReq plain = request("a.cfg");
    plain.replyWanted = 0;
    exchange(plain);
    EXPECT_STREQ(exchange(serverQuery(0))[0].serverText, "10.2.0.1");
    // Other types and unwanted replies: nothing comes back.
    CfgfetchReq other = serverQuery(0);
    other.type = 3;
    EXPECT_TRUE(exchange(other).empty());
    other = serverQuery(0);
    other.replyWanted = 0;
    EXPECT_TRUE(exchange(other).empty());
}

// One TC_REQUEST through the socket with the tool's statuses from a table.
struct FetchCase {
    const char* name;
    const char* scenario;  // certd
    const char* second;    // second server, or nullptr
    std::vector<std::string> statuses;
    int security;
    std::vector<int> marksBefore;
    int result;
    std::vector<std::string> calls;  // "SERVER SOURCE" per tool run
    std::vector<int> replies;        // results of the replies, in order
    std::vector<unsigned> sleeps;
    std::vector<int> marksAfter;
    std::vector<std::string> messages;
};

TEST_F(CfgfetchTest, DownloadResultsAndServerLoop) {
    const char* secure =
        "lookup name=10.0.0.1 result=9\nlookup name=10.0.0.2 result=9\n"
        "verify path=/tmp/cfg/.cfgfetch.*/dst.cfg result=12";
    const FetchCase cases[] = {
        {"plain file", "", nullptr, {"0"}, 0, {0, 0}, 0, {"10.0.0.1 f.cfg"}, {0}, {}, {0, 0}, {}},
        {"signed and encrypted from a secure server",
         "lookup name=10.0.0.1 result=9\nverify path=/tmp/cfg/.cfgfetch.*/dst.cfg result=14",
         nullptr,
         {"0"},
         2,
         {0, 0},
         0,
         {"10.0.0.1 f.cfg.enc.sgn"},
         {0},
         {},
         {0, 0},
         {}},
        {"signed from a secure server, check fails",
         "lookup name=10.0.0.1 result=9\nverify path=/tmp/cfg/.cfgfetch.*/dst.cfg result=13",
         nullptr,
         {"0"},
         1,
         {0, 0},
         269,
         {"10.0.0.1 f.cfg.sgn"},
         {269},
         {},
         {0, 0},
         {}},
        {"signed asked of a non-secure server",
         "lookup name=10.0.0.1 result=10",
         nullptr,
         {"0"},
         1,
         {0, 0},
         20,
         {"10.0.0.1 f.cfg"},
         {20},
         {},
         {0, 0},
         {}},
        {"illegal security value: plain, no check",
         secure,
         nullptr,
         {"0"},
         3,
         {0, 0},
         0,
         {"10.0.0.1 f.cfg"},
         {0},
         {},
         {0, 0},
         {}},
        {"no server in the trust list",
         "lookup name=10.0.0.1 result=11",
         nullptr,
         {},
         0,
         {0, 0},
         18,
         {},
         {18},
         {},
         {0, 0},
         {"TFTP Not Authorized: 10.0.0.1"}},
        {"first not in the trust list: skipped",
         "lookup name=10.0.0.1 result=11\nlookup name=10.0.0.2 result=10",
         "10.0.0.2",
         {"0"},
         0,
         {0, 0},
         0,
         {"10.0.0.2 f.cfg"},
         {0},
         {},
         {0, 0},
         {"TFTP Not Authorized: 10.0.0.1"}},
        {"file not found: the second is not tried",
         "",
         "10.0.0.2",
         {"2"},
         0,
         {0, 0},
         2,
         {"10.0.0.1 f.cfg"},
         {2},
         {},
         {0, 0},
         {}},
        {"file not found clears the time-out marks",
         "",
         "10.0.0.2",
         {"2"},
         0,
         {11, 0},
         2,
         {"10.0.0.2 f.cfg"},
         {2},
         {},
         {0, 0},
         {}},
        {"first times out, second serves",
         "",
         "10.0.0.2",
         {"11", "0"},
         0,
         {0, 0},
         0,
         {"10.0.0.1 f.cfg", "10.0.0.2 f.cfg"},
         {0},
         {},
         {11, 0},
         {}},
        {"both time out",
         "",
         "10.0.0.2",
         {"11", "10"},
         0,
         {0, 0},
         10,
         {"10.0.0.1 f.cfg", "10.0.0.2 f.cfg"},
         {10},
         {},
         {0, 0},
         {}},
        {"both time out, status line",
         "",
         "10.0.0.2",
         {"10", "11"},
         0,
         {0, 0},
         11,
         {"10.0.0.1 f.cfg", "10.0.0.2 f.cfg"},
         {11},
         {},
         {0, 0},
         {"419"}},
        {"first timed out earlier, second times out now: first again",
         "",
         "10.0.0.2",
         {"11", "0"},
         0,
         {11, 0},
         0,
         {"10.0.0.2 f.cfg", "10.0.0.1 f.cfg"},
         {0},
         {},
         {0, 11},
         {}},
        {"all skipped", "", "10.0.0.2", {}, 0, {11, 11}, 5, {}, {5}, {}, {11, 11}, {}},
        {"disk full, one server: retried every 4 s",
         "",
         nullptr,
         {"4", "4", "0"},
         0,
         {0, 0},
         0,
         {"10.0.0.1 f.cfg", "10.0.0.1 f.cfg", "10.0.0.1 f.cfg"},
         {4, 4, 0},
         {4, 4},
         {0, 0},
         {}},
        {"disk full, two servers: a pause after each pass",
         "",
         "10.0.0.2",
         {"4", "4", "4", "0"},
         0,
         {0, 0},
         0,
         {"10.0.0.1 f.cfg", "10.0.0.2 f.cfg", "10.0.0.1 f.cfg", "10.0.0.2 f.cfg"},
         {4, 4, 4, 0},
         {4},
         {0, 0},
         {}},
        {"disk full clears the time-out marks",
         "",
         "10.0.0.2",
         {"11", "4", "0"},
         0,
         {0, 0},
         0,
         {"10.0.0.1 f.cfg", "10.0.0.2 f.cfg", "10.0.0.1 f.cfg"},
         {4, 0},
         {},
         {0, 0},
         {}},
        {"a server error passes through",
         "",
         "10.0.0.2",
         {"6"},
         0,
         {0, 0},
         6,
         {"10.0.0.1 f.cfg"},
         {6},
         {},
         {0, 0},
         {}},
        {"tool ended by a signal",
         "",
         nullptr,
         {"kill"},
         0,
         {0, 0},
         12,
         {"10.0.0.1 f.cfg"},
         {12},
         {},
         {0, 0},
         {}},
        {"name that cannot take its suffix",
         secure,
         nullptr,
         {},
         2,
         {0, 0},
         257,
         {},
         {257},
         {},
         {0, 0},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimCertd sim(c.scenario);
        env().net = NetworkConfig{};
        twoServers("10.0.0.1", c.second);
        env().sleeps.clear();
        env().messages.clear();
        daemon().setTimedOutMark(0, c.marksBefore[0]);
        daemon().setTimedOutMark(1, c.marksBefore[1]);
        toolStatuses(c.statuses);
        unlink(kToolCalls);
        unlink(kDst);
        const bool tooLong = std::string(c.name).find("suffix") != std::string::npos;
        CfgfetchReq req = request(tooLong ? std::string(247, 'n').c_str() : "f.cfg", c.security);
        const auto replies = exchange(req);
        std::vector<int> results;
        for (const auto& r : replies) results.push_back(r.result);
        EXPECT_EQ(results, c.replies);
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.back().result, c.result);
        std::vector<std::string> calls;
        for (const auto& line : toolCalls()) {
            std::istringstream words(line);
            std::string flag, server, source, dst, arg, dir;
            words >> flag >> server >> source >> dst >> arg >> dir;
            EXPECT_EQ(flag + " " + arg, "-s 7");
            // Every download is staged.
            EXPECT_EQ(dst, "./dst.cfg");
            EXPECT_PRED2(matches, kStagingFolder, dir);
            calls.push_back(server + " " + source);
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(env().sleeps, c.sleeps);
        EXPECT_EQ(daemon().timedOutMark(0), c.marksAfter[0]);
        EXPECT_EQ(daemon().timedOutMark(1), c.marksAfter[1]);
        EXPECT_EQ(env().messages, c.messages);
        if (tooLong) {
            EXPECT_STREQ(secErr_getLast().desc, "bad expected filename");
        }
    }
}

// A download is fetched into a root-only folder made afresh in its
// directory, checked there when certd is to check it (the file, also when
// the destination names a directory), and placed; a sticky directory others
// may write to (/tmp) will do, whatever name another user took there first.
// For a checked download, a directory another user may change is refused
// before any download, with the local-failure result (not a failed check)
// and a log line.  Links of root's are followed; another user's link is
// refused on every download, also when root's own link leads through it.
TEST_F(CfgfetchTest, DownloadsAreStagedAndPlaced) {
    SimCertd sim(
        "lookup name=10.0.0.1 result=9\n"
        "verify path=/tmp/cfg/.cfgfetch.*/dst.cfg result=12\n"
        "verify path=/tmp/cfg/.cfgfetch.*/f.cfg.sgn result=12\n"
        "verify path=/tmp/cfg/.cfgfetch.*/x.cfg result=12\n"
        "verify path=/tmp/cfg/.cfgfetch.*/rel.cfg result=12\n"
        "verify path=/tmp/.cfgfetch.*/open.cfg result=12");
    twoServers("10.0.0.1", nullptr);
    struct stat tmp {};
    ASSERT_EQ(0, stat("/tmp", &tmp));
    ASSERT_EQ(01777u, tmp.st_mode & 07777);
    // Another user's folder, and one anybody may change.  (Made here: the
    // daemon's signal thread reaps any child of this process, so no step
    // runs as that user.)
    mkdir("/tmp/user", 0755);
    ASSERT_EQ(0, chown("/tmp/user", testkit::kOtherUser, testkit::kOtherGroup));
    mkdir("/tmp/everyone", 0755);
    ASSERT_EQ(0, chmod("/tmp/everyone", 0777));
    // Links another user planted in /tmp: to root's own folder, as the
    // destination and as a directory on its way; and a folder under the
    // staging folder's old fixed name, taken first.
    mkdir("/tmp/rootonly", 0755);
    for (const char* link : {"/tmp/planted.cfg", "/tmp/planted"}) {
        ASSERT_EQ(0, symlink("/tmp/rootonly", link));
        ASSERT_EQ(0, lchown(link, testkit::kOtherUser, testkit::kOtherGroup));
    }
    mkdir("/tmp/.cfgfetch", 0700);
    ASSERT_EQ(0, chown("/tmp/.cfgfetch", testkit::kOtherUser, testkit::kOtherGroup));
    // Root's links: to root's folder (relative text), and one whose text
    // crosses the planted link.
    ASSERT_EQ(0, symlink("cfg", "/tmp/rootlink"));
    ASSERT_EQ(0, symlink("/tmp/planted", "/tmp/rootvia"));
    // Root's link to a file written as a directory.
    ASSERT_EQ(0, symlink("/tmp/cfg/dst.cfg/", "/tmp/rootslash"));
    // A relative destination is taken from the daemon's working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path("/tmp");
    struct Case {
        const char* destination;
        int security;
        int result;
        const char* staged;  // what the tool wrote (and certd checked); nullptr: refused
        const char* placed;  // where it lands; for a refusal, what "secure file refused: " logs
    } cases[] = {
        {kDst, 1, 0, kStaged, kDst},
        // A file is no directory, as for open(2).
        {"/tmp/cfg/dst.cfg/.", 0, 10, nullptr, "no directory for /tmp/cfg/dst.cfg/."},
        {"/tmp/cfg/dst.cfg/", 0, 10, nullptr, "no directory for /tmp/cfg/dst.cfg/"},
        {"/tmp/rootslash", 0, 10, nullptr, "no directory for /tmp/rootslash"},
        {"/tmp/cfg/", 1, 0, "/tmp/cfg/.cfgfetch.*/f.cfg.sgn", "/tmp/cfg/f.cfg.sgn"},
        {"/tmp/cfg/bad.cfg", 1, 256 + 13, "/tmp/cfg/.cfgfetch.*/bad.cfg", "/tmp/cfg/bad.cfg"},
        {"/tmp/open.cfg", 1, 0, "/tmp/.cfgfetch.*/open.cfg", "/tmp/open.cfg"},
        {"cfg/rel.cfg", 1, 0, "/tmp/cfg/.cfgfetch.*/rel.cfg", "/tmp/cfg/rel.cfg"},
        {"/tmp/rootlink/x.cfg", 1, 0, "/tmp/cfg/.cfgfetch.*/x.cfg", "/tmp/cfg/x.cfg"},
        {"/tmp/rootlink", 1, 0, "/tmp/cfg/.cfgfetch.*/f.cfg.sgn", "/tmp/cfg/f.cfg.sgn"},
        {"/tmp/cfg/plain.cfg", 0, 0, "/tmp/cfg/.cfgfetch.*/plain.cfg", "/tmp/cfg/plain.cfg"},
        {"/tmp/everyone/x.cfg", 1, 10, nullptr, "/tmp/everyone may be changed by other users"},
        {"/tmp/user/x.cfg", 1, 10, nullptr, "/tmp/user may be changed by other users"},
        {"/tmp/planted.cfg", 1, 10, nullptr, "/tmp/planted.cfg leads through another user's link"},
        {"/tmp/planted/x.cfg", 1, 10, nullptr,
         "/tmp/planted/x.cfg leads through another user's link"},
        {"/tmp/rootvia/x.cfg", 1, 10, nullptr,
         "/tmp/rootvia/x.cfg leads through another user's link"},
        {"/tmp/planted/x.cfg", 0, 10, nullptr,
         "/tmp/planted/x.cfg leads through another user's link"},
        {"/dev/null", 0, 10, nullptr, "/dev/null is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " security " + std::to_string(c.security));
        unlink(kToolCalls);
        CfgfetchReq req = request("f.cfg", c.security);
        std::snprintf(req.destinationPath, sizeof req.destinationPath, "%s", c.destination);
        EXPECT_EQ(exchange(req).back().result, c.result);
        EXPECT_TRUE(fs::is_empty("/tmp/rootonly"));
        const auto calls = toolCalls();
        if (!c.staged) {
            EXPECT_TRUE(calls.empty());
            EXPECT_TRUE(
                testkit::waitForLogContaining(std::string("secure file refused: ") + c.placed));
            continue;
        }
        const fs::path staged(c.staged);
        const std::string source = c.security ? "f.cfg.sgn" : "f.cfg";
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_PRED2(matches,
                     "-s 10.0.0.1 " + source + " ./" + staged.filename().string() + " 7 " +
                         staged.parent_path().string(),
                     calls[0]);
        EXPECT_EQ(testkit::readFile(c.placed), "file of " + source);
        if (c.security) {
            EXPECT_TRUE(testkit::waitUntil([&] {
                const auto lines = testkit::logLines();
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return matches(std::string("* certd: check ") + c.staged + " *", line);
                });
            }));
        }
        // The folder goes with the request.
        for (const auto& e : fs::directory_iterator(fs::path(c.placed).parent_path()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".cfgfetch."));
    }
    EXPECT_EQ(testkit::readFile(kDst), "file of f.cfg.sgn");
    // A relative destination is judged from "/": the folders above the
    // working directory count too.
    fs::create_directories("/tmp/everyone/root");
    fs::current_path("/tmp/everyone/root");
    constexpr const char* kRefusal =
        "secure file refused: /tmp/everyone may be changed by other users";
    const int refusals = testkit::countLogContaining(kRefusal);
    CfgfetchReq req = request("f.cfg", 1);
    std::snprintf(req.destinationPath, sizeof req.destinationPath, "x.cfg");
    EXPECT_EQ(exchange(req).back().result, 10);
    EXPECT_TRUE(
        testkit::waitUntil([&] { return testkit::countLogContaining(kRefusal) > refusals; }));
    EXPECT_FALSE(fs::exists("/tmp/everyone/root/x.cfg"));
    fs::current_path(cwd);
}

// A placed file keeps the owner, group and mode of the file it replaces, as
// the tool writing over it would, but for the set-id bits: a file kept
// private stays private, also through certd's check (which opens the file to
// everybody for a while); a new file is root's and nobody else's to change.
// A checked file never becomes another user's: over such a file it is
// refused, the file left.
TEST_F(CfgfetchTest, PlacedFileKeepsTheOwnerAndModeOfTheFileItReplaces) {
    SimCertd sim(
        "lookup name=10.0.0.1 result=9\n"
        "verify path=/tmp/cfg/.cfgfetch.*/*.cfg result=12\n"
        "verify path=/tmp/.cfgfetch.*/*.cfg result=12");
    twoServers("10.0.0.1", nullptr);
    struct Case {
        const char* destination;
        int security;
        uid_t owner;  // of the file there before; none when mode is 0
        mode_t mode;
        mode_t placed;  // the placed file's, when there was one
        int result;
    } files[] = {
        {"/tmp/cfg/keep600.cfg", 0, 0, 0600, 0600, 0},
        {"/tmp/cfg/keep600.cfg", 1, 0, 0600, 0600, 0},
        {"/tmp/ukeep.cfg", 0, testkit::kOtherUser, 0640, 0640, 0},  // /tmp is sticky
        {"/tmp/ukeep.cfg", 1, testkit::kOtherUser, 0640, 0640, 10},
        {"/tmp/cfg/new.cfg", 0, 0, 0, 0, 0},
        {"/tmp/cfg/new.cfg", 1, 0, 0, 0, 0},
        // No set-id bit comes along, also through certd's check.
        {"/tmp/cfg/setid.cfg", 0, 0, 04755, 0755, 0},
        {"/tmp/cfg/setid.cfg", 1, 0, 06755, 0755, 0},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(std::string(c.destination) + " security " + std::to_string(c.security));
        unlink(c.destination);
        if (c.mode) {
            std::ofstream(c.destination) << "old text";
            ASSERT_EQ(0, chown(c.destination, c.owner, c.owner));
            ASSERT_EQ(0, chmod(c.destination, c.mode));
        }
        CfgfetchReq req = request("f.cfg", c.security);
        std::snprintf(req.destinationPath, sizeof req.destinationPath, "%s", c.destination);
        EXPECT_EQ(exchange(req).back().result, c.result);
        EXPECT_EQ(testkit::readFile(c.destination), c.result     ? "old text"
                                                    : c.security ? "file of f.cfg.sgn"
                                                                 : "file of f.cfg");
        struct stat st {};
        ASSERT_EQ(0, lstat(c.destination, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.owner);
        if (c.mode)
            EXPECT_EQ(st.st_mode & 07777, c.placed);
        else
            EXPECT_EQ(st.st_mode & 022, 0u);
        if (c.result) {
            EXPECT_TRUE(testkit::waitForLogContaining(std::string("secure file refused: ") +
                                                      c.destination + " is another user's file"));
        }
        unlink(c.destination);
    }
}

// A checked file whose mode and group certd's check could not put back
// (its fchmod fails) may be open to certd's group: it is not placed (10),
// root's private file there stays as it was, and nothing of the download is
// left.
TEST_F(CfgfetchTest, ACheckedFileLeftOpenToCertdIsNotPlaced) {
    SimCertd sim(
        "lookup name=10.0.0.1 result=9\n"
        "verify path=/tmp/cfg/.cfgfetch.*/*.cfg result=12");
    twoServers("10.0.0.1", nullptr);
    constexpr const char* kPrivate = "/tmp/cfg/private.cfg";
    std::ofstream(kPrivate, std::ios::trunc) << "old text";
    ASSERT_EQ(0, chmod(kPrivate, 0600));
    CfgfetchReq req = request("f.cfg", 1);
    std::snprintf(req.destinationPath, sizeof req.destinationPath, "%s", kPrivate);
    {
        const failrestore::Failing failing(false, true);
        EXPECT_EQ(exchange(req).back().result, 10);
    }
    EXPECT_EQ(testkit::readFile(kPrivate), "old text");
    struct stat st {};
    ASSERT_EQ(0, stat(kPrivate, &st));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(testkit::waitForLogContaining("not placed: its mode and group not restored"));
    for (const auto& e : fs::directory_iterator(kDstDir))
        EXPECT_FALSE(e.path().filename().string().starts_with(".cfgfetch.")) << e.path();
    unlink(kPrivate);
}

// Another user makes the name in sticky /tmp while the download runs, or
// swaps its own file there for a new one: only the file judged before the
// download lends its owner and mode, so the download stays root's and
// writable by nobody else.
TEST_F(CfgfetchTest, NameMadeDuringTheDownloadGivesNobodyTheFile) {
    SimCertd sim(
        "lookup name=10.0.0.1 result=9\n"
        "verify path=/tmp/.cfgfetch.*/*.cfg result=12");
    twoServers("10.0.0.1", nullptr);
    constexpr const char* kLate = "/tmp/late.cfg";
    // The tool, as it downloads, lets the other user's file appear at the name;
    // its own it makes as kToolScript does.
    env().tool = "/tmp/planting-tool.sh";
    std::ofstream(env().tool) << "#!/bin/sh\n"
                                 "rm -f /tmp/late.cfg\n"
                                 "install -o 65534 -g 65534 -m 0666 /dev/null /tmp/late.cfg\n"
                                 "printf 'file of %s' \"$3\" > \"$4\" && chmod go-w \"$4\"\n";
    chmod(env().tool.c_str(), 0755);
    struct Case {
        int security;
        bool before;  // the other user's 0640 file at the name before the request
    } cases[] = {{0, false}, {1, false}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("security " + std::to_string(c.security) + (c.before ? ", file before" : ""));
        unlink(kLate);
        if (c.before) {
            std::ofstream(kLate) << "old text";
            ASSERT_EQ(0, chown(kLate, testkit::kOtherUser, testkit::kOtherGroup));
            ASSERT_EQ(0, chmod(kLate, 0640));
        }
        CfgfetchReq req = request("f.cfg", c.security);
        std::snprintf(req.destinationPath, sizeof req.destinationPath, "%s", kLate);
        EXPECT_EQ(exchange(req).back().result, 0);
        EXPECT_EQ(testkit::readFile(kLate), c.security ? "file of f.cfg.sgn" : "file of f.cfg");
        struct stat st {};
        ASSERT_EQ(0, lstat(kLate, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 022, 0u);
    }
    unlink(kLate);
    unlink(env().tool.c_str());
}

// Another user swaps its own directory and its own link to root's directory
// back and forth while checked downloads are asked into that directory: each
// is refused, and nothing ever lands in root's directory.  The path goes on
// below the swapped part, so that a check made in steps spends a while
// between its first look at that part and its last.
TEST_F(CfgfetchTest, LinkSwappedDuringCheckedDownloadsLeadsNowhere) {
    SimCertd sim("lookup name=10.0.0.1 result=9");
    twoServers("10.0.0.1", nullptr);
    std::string below;
    for (int i = 0; i < 16; ++i) below += "/d";
    fs::create_directories("/tmp/rootdir" + below);
    fs::create_directories("/tmp/adir" + below);
    ASSERT_EQ(0, symlink("/tmp/rootdir", "/tmp/alink"));
    for (const char* p : {"/tmp/adir", "/tmp/alink"})
        ASSERT_EQ(0, lchown(p, testkit::kOtherUser, testkit::kOtherGroup));
    int stop[2];
    ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
    std::thread other([&] {
        testkit::asOtherUser([&] {
            close(stop[1]);  // the test's close of its end is the stop
            for (pollfd p{stop[0], POLLIN, 0}; poll(&p, 1, 0) == 0;)
                renameat2(AT_FDCWD, "/tmp/adir", AT_FDCWD, "/tmp/alink", RENAME_EXCHANGE);
            return 0;
        });
    });
    EXPECT_TRUE(testkit::waitUntil([] {  // the first swap made
        struct stat st {};
        return lstat("/tmp/adir", &st) == 0 && S_ISLNK(st.st_mode);
    }));
    std::map<int, int> results;
    for (int i = 0; i < 150; ++i) {
        CfgfetchReq req = request("f.cfg", 1);
        std::snprintf(req.destinationPath, sizeof req.destinationPath, "/tmp/adir%s/x.cfg",
                      below.c_str());
        ++results[exchange(req).back().result];
    }
    close(stop[1]);
    other.join();  // the other user's process has ended
    close(stop[0]);
    EXPECT_EQ(results, (std::map<int, int>{{10, 150}}));
    std::vector<std::string> landed;
    for (const auto& e : fs::recursive_directory_iterator("/tmp/rootdir"))
        if (e.path().filename() != "d") landed.push_back(e.path());
    EXPECT_EQ(landed, std::vector<std::string>{});
}

TEST_F(CfgfetchTest, ToolThatCannotRunAndSignal28) {
    SimCertd sim;
    twoServers("10.0.0.1", "10.0.0.2");
    env().tool = "/tmp/no-such-tool";
    EXPECT_EQ(exchange(request("f.cfg"))[0].result, 8);
    // The next request starts over.
    env().tool = kTool;
    toolStatuses({"11", "0"});
    EXPECT_EQ(exchange(request("f.cfg"))[0].result, 0);
    EXPECT_EQ(daemon().timedOutMark(0), 11);
    // Signal 28: the network changed, every server gets another chance.
    kill(getpid(), SIGIPCFG);
    EXPECT_TRUE(testkit::waitUntil([] { return daemon().timedOutMark(0) == 0; }));
}

TEST_F(CfgfetchTest, SocketTakesRequestsOnlyFromRoot) {
    struct stat st {};
    ASSERT_EQ(stat(kSocketPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Even with the socket opened to everyone, a request from another uid is dropped.
    ASSERT_EQ(chmod(kSocketPath, 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0) _exit(3);
        const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::snprintf(to.sun_path, sizeof to.sun_path, "%s", kSocketPath);
        CfgfetchReq r = serverQuery(0);
        _exit(sendto(s, &r, sizeof r, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof r
                  ? 0
                  : 4);
    }
    int status = -1;
    // The signal thread may reap the child first.
    if (waitpid(child, &status, 0) == child) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    daemon().serveOne();
    EXPECT_TRUE(testkit::waitForLogContaining("request from uid 65534 refused"));
    ASSERT_EQ(chmod(kSocketPath, 0600), 0);
}

TEST_F(CfgfetchTest, RoutinesWithoutCallers) {
    // The trace.conf reader.
    unlink(kTraceConf);
    daemon().readTraceConf();
    EXPECT_TRUE(testkit::waitForLogContaining("/etc/trace.conf does not exist "));
    std::ofstream(kTraceConf) << "# modules\nipmand 3\ncfgfetch 5 x\n";
    daemon().readTraceConf();
    EXPECT_TRUE(testkit::waitForLogContaining("trace mask = 5 "));
    // The hub callback: the syslog event applies module 1's level again.
    gDaemon = &daemon();
    env().levels.clear();
    int32_t words[3] = {64, 1, CONFIG_SYSLOG_EVENT};
    cfgfetchEventHandler(reinterpret_cast<EvqMsg*>(words));
    words[2] = CONFIG_SYSLOG_EVENT + 1;
    cfgfetchEventHandler(reinterpret_cast<EvqMsg*>(words));
    EXPECT_EQ(env().levels, std::vector<int>{6});
    words[0] = 1;
    cfgfetchEventHandler(reinterpret_cast<EvqMsg*>(words));
    EXPECT_TRUE(testkit::waitForLogContaining("Unknown event received"));
    // The certd client's switches are on only for 1.
    cfgfetchSecDebug(1);
    EXPECT_EQ(secLog_getDebug(), 1);
    cfgfetchSecDebug(2);
    EXPECT_EQ(secLog_getDebug(), 0);
    cfgfetchSecVerbose(1);
    EXPECT_EQ(secLog_getVerbose(), 1);
    cfgfetchSecVerbose(0);
    EXPECT_EQ(secLog_getVerbose(), 0);
}

}  // namespace
