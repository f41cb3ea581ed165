// ipmand's start-up, clean-up, event handler, interface set-up and children,
// with libhandset's side recorded and the programs it starts replaced by
// recorders inside the sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "handset/initclient.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using ipmand::Daemon;
using ipmand::test::FakeEnv;
using ipmand::test::ip;
using Lines = std::vector<std::string>;

// Reads a file into a vector of lines, one per line. A file that is missing or cannot be opened
// fails the stream, so the loop never runs and the result is empty. SetUp removes the record
// files, so a test that has started nothing sees an empty list.
Lines fileLines(const char* path) {
    Lines lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Polls the test log for up to 1500 ms and returns false if the line has not shown up by then.
// Messages are written from the daemon's own threads, so a single read right after the call could
// miss them.
bool logged(const std::string& text) {
    return testkit::waitForLogLine(text, std::chrono::milliseconds(1500));
}

// With flags 0, msgget only opens an existing queue and never creates one. It returns -1 when no
// queue has the key, so this checks whether a queue exists without making one.
bool queueExists(int index) {
    return msgget(ipcQueueKey(index), 0) >= 0;
}

// Each test gets a fresh FakeEnv and a Daemon built over it. Records left by earlier tests are
// deleted before the test starts, so expected call lists and child lists only hold what this test
// caused.
class DaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The set-up deletes files under /tmp and /var and installs recorders in place of real
        // programs, so it stops at once outside the sandbox.
        ASSERT_TRUE(testkit::inSandbox());
        ASSERT_EQ(chdir("/"), 0);
        openlog("ipmand", LOG_NDELAY, 0);
        // The programs are replaced before anything can start them, so every child the daemon
        // starts writes to the children log instead.
        ipmand::test::installRecorders();
        for (const char* f : {ipmand::test::kChildrenLog, ipmand::test::kScriptLog,
                              ipmand::test::kWebdPids, "/tmp/webd.exit", "/tmp/script.status"})
            fs::remove(f);
        // start() reports this as "level 7", which the start-up test checks as the first recorded
        // call.
        env.levels.moduleLevels[SYSLOG_MODULE_IPMAND] = 7;
        // -1 means no profile is selected. The "No profile" step of the DHCP test restores this
        // value to take the network down.
        env.statusInfo.selected_profile = -1;
        env.vcmpSettings.webAccess = 1;  // off
        // A dscpConfig of 184 gives "fwrules 46", because the value is shifted right by two.
        env.vcmpSettings.dscpConfig = 184;
        // The signal thread is what reaps this daemon's children. The test that needs a daemon
        // whose own code reaps nothing builds a second Daemon, which has no such thread.
        daemon.startSignalThread();
    }
    // Builds the raw event layout: the class, then the word count, then the words. For example,
    // event(EVHUB_EVENT_NETWORK, {4, 1}) gives {EVHUB_EVENT_NETWORK, 2, 4, 1}. The buffer is freed
    // when this returns, so the handler's use of it must end within the call.
    void event(int cls, std::vector<int32_t> words) {
        std::vector<int32_t> raw = {cls, static_cast<int32_t>(words.size())};
        raw.insert(raw.end(), words.begin(), words.end());
        daemon.eventHandler(reinterpret_cast<const EvqMsg*>(raw.data()));
    }
    Lines children() { return fileLines(ipmand::test::kChildrenLog); }
    // Each recorded webd writes its pid as one line. The lines are parsed with stoi, so a line
    // that is not a number throws.
    std::vector<pid_t> webdsStarted() {
        std::vector<pid_t> pids;
        for (const auto& l : fileLines(ipmand::test::kWebdPids)) pids.push_back(std::stoi(l));
        return pids;
    }
    // Waits until the given pid has written itself to the pid record, which shows that this
    // server's recorder is running and not merely forked.
    bool webdUp(pid_t pid) {
        return testkit::waitUntil([&] {
            const auto started = webdsStarted();
            return std::find(started.begin(), started.end(), pid) != started.end();
        });
    }
    // kill with signal 0 only tests whether the process exists. A server that has ended but has
    // not been reaped still exists, so it counts as live until it is reaped.
    std::vector<pid_t> liveWebds() {
        std::vector<pid_t> live;
        for (const pid_t p : webdsStarted())
            if (kill(p, 0) == 0) live.push_back(p);
        return live;
    }
    bool called(const std::string& line) {
        return testkit::waitUntil([&] {
            // The daemon's threads append to env.calls while the test reads it, so the read is
            // made under the fake's mutex.
            std::lock_guard lock(env.m);
            return std::find(env.calls.begin(), env.calls.end(), line) != env.calls.end();
        });
    }
    Lines scripts() { return fileLines(ipmand::test::kScriptLog); }
    // Children start asynchronously, so the log is polled until the exact line appears or the wait
    // runs out.
    bool childrenHas(const std::string& line) {
        return testkit::waitUntil([&] {
            for (const auto& l : children())
                if (l == line) return true;
            return false;
        });
    }

    // Declared before daemon, so the environment is built before the Daemon that takes it by
    // reference, and it is destroyed after it.
    FakeEnv env;
    Daemon daemon{env};
};

TEST(Tables, NamesOfCommandsStatesAndPidFiles) {
    EXPECT_STREQ("IPMAND_CMD_NONE", ipmand::commandName(0));
    EXPECT_STREQ("IPMAND_CMD_SIGINFO", ipmand::commandName(36));
    EXPECT_STREQ("IPMAND_CMD_QDP_NEIGHBOR", ipmand::commandName(38));
    EXPECT_STREQ("IPMAND_CMD_DNS_RETBYSRV", ipmand::commandName(62));
    // Numbers in the gaps of the table and below its start all map to "UNKNOWN".
    for (int n : {37, 63, -1}) EXPECT_STREQ("UNKNOWN", ipmand::commandName(n)) << n;
    // Padded names are 14 characters wide: the 7 letters of "RESYNCH" plus 7 spaces.
    EXPECT_STREQ("RESYNCH       ", ipmand::dhcpStatePadded(7));
    EXPECT_STREQ("UNKNOWN       ", ipmand::dhcpStatePadded(0xFFFF));
    EXPECT_STREQ("BOUND", ipmand::dhcpStateName(4));
    EXPECT_EQ("/var/tmp/sec/certd.pid", ipmand::pidFilePath(7));
    EXPECT_EQ("/var/run/syslogd.pid", ipmand::pidFilePath(16));
    EXPECT_EQ("/var/run/wlan-driver.pid", ipmand::pidFilePath(12));
    // An index with no pid file gives an empty path rather than an error.
    EXPECT_EQ("", ipmand::pidFilePath(18));
}

// Start-up with nothing selected, USB unplugged and web access on; then
// SIGTERM's clean-up.
TEST_F(DaemonTest, StartUpAndCleanUp) {
    env.vcmpSettings.webAccess = 2;  // on
    daemon.start();
    // start() records exactly these three calls, in this order.
    EXPECT_EQ((Lines{"level 7", "subscribe 456", "SIGCONT"}), env.take());
    EXPECT_TRUE(childrenHas("fwrules 46"));  // 184 >> 2
    EXPECT_TRUE(childrenHas("webd"));
    EXPECT_TRUE(logged("6 ipmand: web access is enabled.. launching webd"));
    EXPECT_TRUE(logged("7 ipmand: usb not plugged in.!"));
    // 0xFFFF is the state that dhcpStatePadded names "UNKNOWN". No DHCP exchange has run yet.
    EXPECT_EQ(0xFFFF, daemon.wlanConfig().dhcpState);
    EXPECT_EQ("tos 0\n", testkit::readFile("/etc/ipmand/tos.conf"));
    for (int q : {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE})
        EXPECT_TRUE(queueExists(q)) << q;

    const pid_t webd = daemon.pid(Daemon::kWebd);
    ASSERT_GT(webd, 1);
    // The exit request is made before run(), so the loop goes straight to clean-up instead of
    // waiting for events.
    daemon.requestExit();
    daemon.run();
    EXPECT_TRUE(childrenHas("ifconfig tiwlan0 down"));
    // The reap logs both the pid that wait returned and the pid held in the webd slot. Here they
    // are equal, and the exit status is 0.
    EXPECT_TRUE(logged("6 ipmand: pid=" + std::to_string(webd) + ", webd=" + std::to_string(webd) +
                       " status=0"));
    // ESRCH shows that the server was both stopped and reaped, since a zombie would still answer
    // kill 0.
    EXPECT_EQ(ESRCH, kill(webd, 0) == 0 ? 0 : errno);
    EXPECT_TRUE(logged("2 ipmand: finished cleanup before exiting"));
    // Clean-up removes all four queues, so a later start-up finds none left over.
    for (int q : {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE})
        EXPECT_FALSE(queueExists(q)) << q;
}

// Another local user who makes ipmand's queues first, open to everybody,
// gets nothing from them: ipmand makes its own, and the user can neither
// send it a command nor read its replies.
TEST_F(DaemonTest, QueuesMadeFirstByAnotherUserAreMadeAgain) {
    const int owned[] = {IPMAND_MESSAGE_QUE, TFTP_RSP_QUE, QDP_RSP_QUE, PING_RSP_QUE};
    // Another user creates all four queues first with mode 0666. The lambda returns 1 if any of
    // them cannot be made.
    ASSERT_EQ(0, testkit::asOtherUser([&] {
                  for (int q : owned)
                      if (msgget(ipcQueueKey(q), IPC_CREAT | 0666) < 0) return 1;
                  return 0;
              }));
    daemon.start();
    for (int q : owned) {
        SCOPED_TRACE(q);
        msqid_ds info{};
        ASSERT_EQ(0, msgctl(msgget(ipcQueueKey(q), 0), IPC_STAT, &info));
        // A creator uid of 0 shows that the queue now there was made by the daemon, not the one
        // the other user left.
        EXPECT_EQ(0u, info.msg_perm.cuid);
        // Only the owner and group may use the queue, so other users are shut out.
        EXPECT_EQ(0660u, info.msg_perm.mode & 0777);
    }
    // errno comes from msgget if the queue cannot be opened, otherwise from msgsnd. IPC_NOWAIT
    // keeps a full queue from blocking the child, so EACCES can only mean permission was refused.
    EXPECT_EQ(EACCES, testkit::asOtherUser([] {
                  IpmandCmdMsg m{};
                  m.mtype = 1;
                  m.type = IPMAND_CMD_TFTP;
                  const int qid = msgget(ipcQueueKey(IPMAND_MESSAGE_QUE), 0);
                  return qid < 0 || msgsnd(qid, &m, IPMAND_CMD_TEXT_LEN, IPC_NOWAIT) != 0 ? errno
                                                                                          : 0;
              }));
    // Stopped through run() so the queues made here are removed before the next test.
    daemon.requestExit();
    daemon.run();
}

TEST_F(DaemonTest, UsbPluggedAtBootWithWebAccessOffListensOnUsb) {
    // A gpio value of 3 reads as plugged in. The parameterised test uses 0 for unplugged.
    env.gpio = 3;
    env.usb.useStatic = 1;
    env.usb.ipAddr = ip("169.254.1.2");
    env.usb.subnetMask = ip("255.255.0.0");
    daemon.start();
    EXPECT_TRUE(daemon.usbUp);
    EXPECT_TRUE(
        logged("6 ipmand: web access is disabled. usb connection detected. launching webd to "
               "listen on usb"));
    EXPECT_TRUE(childrenHas("webd"));
    // At boot the USB script runs twice, INIT and then BOUND, and the second run carries the
    // static address and mask.
    EXPECT_EQ((Lines{"usb0 INIT ip= mask= routers=none dns=none domain=none "
                     "path=.:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin",
                     "usb0 BOUND ip=169.254.1.2 mask=255.255.0.0 routers=none dns=none domain= "
                     "path=.:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin"}),
              scripts());
    // These calls are looked up one by one, so their order among the other recorded calls is not
    // checked.
    const Lines calls = env.take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "write usb0"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "status line 5827"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "arping usb0 169.254.1.2"), calls.end());
}

// The handshake with init, as sequences of class-256 events for the WLAN.
TEST_F(DaemonTest, InitHandshake) {
    // One event's two words, and the calls it must produce, which may be none.
    struct Step {
        std::vector<int32_t> event;
        Lines calls;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"down before any up is ignored", {{{1, 1}, {}}}},
        {"up then down", {{{2, 1}, {"init tiwlan0 1"}}, {{1, 1}, {"init tiwlan0 0"}}}},
        {"an up during the bring-down waits for services-down; then exactly one up",
         {{{2, 1}, {"init tiwlan0 1"}},
          {{1, 1}, {"init tiwlan0 0"}},
          {{2, 1}, {}},
          {{2, 1}, {}},
          {{5, 1}, {"init tiwlan0 1"}},
          {{5, 1}, {}}}},
        {"a second down during the bring-down tells init nothing",
         {{{2, 1}, {"init tiwlan0 1"}}, {{1, 1}, {"init tiwlan0 0"}}, {{1, 1}, {}}}},
        {"the USB interface is not part of it", {{{2, 2}, {}}, {{1, 2}, {}}}},
    };
    for (const auto& c : cases) {
        // Each case gets a new Daemon over the shared env, so the up/down state of one case never
        // carries into the next. take() drops anything recorded while building it.
        Daemon d(env);
        env.take();
        int i = 0;
        for (const auto& s : c.steps) {
            // A network-class event with two words. Going by the case names, the second word picks
            // the interface: 1 is the WLAN and 2 is USB.
            std::vector<int32_t> raw = {EVHUB_EVENT_NETWORK, 2, s.event[0], s.event[1]};
            d.eventHandler(reinterpret_cast<const EvqMsg*>(raw.data()));
            EXPECT_EQ(s.calls, env.take()) << c.name << ", step " << i++;
        }
    }
    // The log is checked once after all cases, because several cases emit these lines.
    EXPECT_TRUE(logged("7 ipmand: network is already down. ignoring .."));
    EXPECT_TRUE(logged("7 ipmand: waiting for init to bring down network services.."));
}

TEST_F(DaemonTest, DuplicateAddressStaticPostsDownDhcpResets) {
    env.files["tiwlan0"].ipAddr = ip("10.0.0.7");
    env.duplicate = true;
    env.profile.useStatic = 1;
    // With useStatic set, bringing the interface up stores the static choice that the
    // duplicate-address event then acts on.
    daemon.bringUpInterface(ipmand::kWlan);  // remembers the static profile
    env.take();
    event(EVHUB_EVENT_NETWORK, {4, 1});
    // For a static profile, the duplicate address ends with the network posted down.
    EXPECT_EQ((Lines{"arping tiwlan0 10.0.0.7", "prompt 5 589825 3 0 429", "status line 429",
                     "post 256 1 1"}),
              env.take());
    EXPECT_TRUE(logged("3 ipmand: Duplicate IP detected on interface=tiwlan0, ip=10.0.0.7"));

    env.profile.useStatic = 0;
    daemon.bringUpInterface(ipmand::kWlan);
    env.take();
    event(EVHUB_EVENT_NETWORK, {4, 1});
    // For DHCP, the same detection ends in a network reset instead of a posted down.
    EXPECT_EQ((Lines{"arping tiwlan0 10.0.0.7", "prompt 5 589825 3 0 429", "status line 429",
                     "reset network"}),
              env.take());
    // The DHCP bring-up started a client, and it is stopped here so it does not outlive the test.
    daemon.terminateProcess(Daemon::kWlanDhcp);
}

// A static WLAN profile: the script runs twice, the record carries no
// alternate-TFTP bit when the profile has none, and a gateway of 0 gives no
// routers entry even with further gateways set.
TEST_F(DaemonTest, StaticWlanProfileRunsTheScriptAndTellsInit) {
    // The reference edits env.profile in place, so the daemon reads these values when the event
    // arrives.
    NetworkProfile& p = env.profile;
    p.useStatic = 1;
    p.ipAddr = ip("10.1.2.3");
    p.subnetMask = ip("255.255.255.0");
    p.gateways[1] = ip("10.1.2.2");
    p.dnsServers[0] = ip("10.1.2.53");
    p.dnsServers[1] = ip("10.1.2.54");
    p.dnsServers[3] = ip("10.1.2.56");  // after a zero: not passed
    std::strcpy(p.domainName, "example.test");
    env.statusInfo.selected_profile = 0;
    // Config-manager word 15 re-reads the selected profile. Here that is profile 0, with static
    // settings.
    event(EVHUB_EVENT_CONFIG_MGR, {15});
    EXPECT_EQ((Lines{"tiwlan0 INIT ip= mask= routers=none dns=none domain=none "
                     "path=.:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin",
                     "tiwlan0 DISABLED ip=10.1.2.3 mask=255.255.255.0 routers=none "
                     "dns=10.1.2.53 10.1.2.54 domain=example.test "
                     "path=.:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin"}),
              scripts());
    EXPECT_EQ((Lines{"init tiwlan0 1", "setNetworkSettings 10.1.2.3", "post 256 2 1"}), env.take());
    EXPECT_TRUE(
        logged("4 ipmand: Static network settings:  Alternate tftp servers not specified!!"));
    // The status bits are compared as one whole value. No single bit is checked here.
    EXPECT_EQ(0x12300000, daemon.wlanConfig().statusBits);
    // The interface status line is written to the console as well as logged.
    EXPECT_EQ("Status   .........Wireless interface is up\n", testkit::readFile("/dev/console"));
}

TEST_F(DaemonTest, FailingOrMissingScriptMeansNoNetworkUp) {
    env.profile.useStatic = 1;
    env.profile.ipAddr = ip("10.1.2.3");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"killed by a signal",
         [] { ipmand::test::writeScript(ipmand::kScriptPath, "kill -9 $$\n"); }},
        {"cannot be started", [] { fs::remove(ipmand::kScriptPath); }},
    };
    // Each case breaks the script in its own way before the same bring-up. Neither case may
    // produce any recorded call.
    for (const auto& c : cases) {
        c.arrange();
        daemon.bringUpInterface(ipmand::kWlan);
        EXPECT_EQ(Lines{}, env.take()) << c.name;
    }
    EXPECT_TRUE(logged("6 ipmand: failed to configure tiwlan0 interface"));
}

// A script that another wait of the process took: its status is lost, the
// wait says so, and the run counts as done instead of waiting for ever.
TEST_F(DaemonTest, ScriptReapedByAnotherWaitIsDone) {
    // The script publishes its own pid and then waits for a go file, so the test can reap it
    // before the daemon's wait does.
    ipmand::test::writeScript(ipmand::kScriptPath,
                              "echo $$ > /tmp/script.pid\n"
                              "while [ ! -e /tmp/script.go ]; do sleep 0.05; done\n");
    // Leftover files from an earlier run would release the script at once or hand over a stale
    // pid.
    fs::remove("/tmp/script.pid");
    fs::remove("/tmp/script.go");
    // A daemon without a signal thread: none of its own reaps the script.
    Daemon quiet{env};
    std::atomic<int> result{-1};
    // run_script blocks until the script has ended, so it runs on its own thread. result stays -1
    // until it returns.
    std::thread run([&] { result = quiet.run_script(nullptr, "tiwlan0") ? 1 : 0; });
    ASSERT_TRUE(testkit::waitUntil([] { return fs::exists("/tmp/script.pid"); }));
    pid_t pid = 0;
    // The file can exist before echo has written the number, so the read is retried until a
    // positive pid is read.
    ASSERT_TRUE(testkit::waitUntil([&] {
        std::ifstream("/tmp/script.pid") >> pid;
        return pid > 0;
    }));
    std::ofstream("/tmp/script.go").close();
    int status = 0;
    // The test reaps the script first, so the daemon's own wait finds no child and logs "No child
    // processes".
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    run.join();
    // A status lost to another wait still counts as a finished run, so run_script returns true.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(logged("6 ipmand: parent:wait done"));
    EXPECT_TRUE(logged("6 ipmand: wait: No child processes"));
}

TEST_F(DaemonTest, DhcpClientStartsOncePerInterfaceAndProfileChanges) {
    // The profile starts with alternate TFTP on, so the later change to off can be seen as a
    // change.
    env.profile.useAlternateTftp = 1;
    env.statusInfo.selected_profile = 1;
    event(EVHUB_EVENT_CONFIG_MGR, {15});
    EXPECT_TRUE(childrenHas("dhcpc tiwlan0"));
    const pid_t first = daemon.pid(Daemon::kWlanDhcp);
    ASSERT_GT(first, 1);
    // Starting the client records this single prompt call.
    EXPECT_EQ((Lines{"prompt 1 0 -1 5 459"}), env.take());

    // The same profile selected again: the first client is stopped first.
    event(EVHUB_EVENT_CONFIG_MGR, {15});
    const pid_t second = daemon.pid(Daemon::kWlanDhcp);
    // A new pid together with ESRCH for the old one shows that the first client was stopped and
    // reaped before the second started.
    EXPECT_NE(first, second);
    EXPECT_EQ(ESRCH, kill(first, 0) == 0 ? 0 : errno);
    env.take();

    // DHCP to DHCP, alternate TFTP unchanged: the file is rewritten, no restart.
    env.files["tiwlan0"].ipAddr = ip("10.9.9.9");
    // Config-manager word 3 reports a change to the current profile. Here the settings file is
    // rewritten between posting the network down and posting it up again.
    event(EVHUB_EVENT_CONFIG_MGR, {3});
    EXPECT_EQ((Lines{"post 256 1 1", "setNetworkSettings 10.9.9.9", "sleep 4", "post 256 2 1"}),
              env.take());
    // The client is kept, because DHCP stayed DHCP and alternate TFTP did not change.
    EXPECT_EQ(second, daemon.pid(Daemon::kWlanDhcp));

    // Alternate TFTP yes to no: the client restarts after 4 s.
    env.profile.useAlternateTftp = 0;
    event(EVHUB_EVENT_CONFIG_MGR, {3});
    const Lines calls = env.take();
    EXPECT_EQ("post 256 1 1", calls.front());
    EXPECT_EQ("prompt 1 0 -1 5 459", calls.back());
    // Only the first and last calls are fixed here. Between them, the 4 s wait must appear
    // somewhere.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sleep 4"), calls.end());
    EXPECT_TRUE(logged("6 ipmand: changed from alternate tftp yes to no. Need to restart dhcp"));
    const pid_t third = daemon.pid(Daemon::kWlanDhcp);
    EXPECT_GT(third, 1);
    EXPECT_NE(second, third);

    // DHCP to static: the client goes, the static set-up follows.
    env.profile.useStatic = 1;
    event(EVHUB_EVENT_CONFIG_MGR, {3});
    // A slot of 0 means no client is held. ESRCH on the next line shows that it was reaped too.
    EXPECT_EQ(0, daemon.pid(Daemon::kWlanDhcp));
    EXPECT_EQ(ESRCH, kill(third, 0) == 0 ? 0 : errno);
    EXPECT_TRUE(logged("6 ipmand: changed from dhcp ip configuration to static ip configuration"));

    // No profile: network down; no client left to stop.
    env.statusInfo.selected_profile = -1;
    env.take();
    event(EVHUB_EVENT_CONFIG_MGR, {15});
    // With no profile and no client left, posting the network down is the only call made.
    EXPECT_EQ((Lines{"post 256 1 1"}), env.take());
}

TEST_F(DaemonTest, NoHardwareAddressNoClient) {
    // An empty hardware address makes the bring-up stop before any client is started or any call
    // is made.
    env.hw = "";
    daemon.bringUpInterface(ipmand::kWlan);
    EXPECT_EQ(0, daemon.pid(Daemon::kWlanDhcp));
    EXPECT_EQ(Lines{}, env.take());
}

TEST_F(DaemonTest, WebdRelaunchedThreeTimesThenGivenUp) {
    // With /tmp/webd.exit present, each started server ends by itself. SetUp removes the file
    // before every test.
    std::ofstream("/tmp/webd.exit");
    env.vcmpSettings.webAccess = 2;  // on: a server that ends is still wanted
    daemon.launchWebd();
    // Four passes: the first three relaunch the server, and the fourth finds the count used up and
    // gives up.
    for (int pass = 1; pass <= 4; ++pass) {
        ASSERT_TRUE(testkit::waitUntil([&] { return daemon.webdRelaunchWanted.load(); }))
            << "pass " << pass;
        daemon.relaunchPass();
    }
    EXPECT_TRUE(logged("2 ipmand: Relaunched webd for 3 times so far. Giving up"));
    // Four children in all: the first launch and three relaunches.
    EXPECT_TRUE(testkit::waitUntil([&] { return children().size() == 4; }));
    EXPECT_EQ(0, daemon.webdRelaunchesLeft);
    // The wish to relaunch stays set after giving up, because nothing clears it once no relaunches
    // are left.
    EXPECT_TRUE(daemon.webdRelaunchWanted);  // the last end is not followed
    EXPECT_TRUE(logged("2 ipmand: webd[" + std::to_string(webdsStarted().back()) +
                       "] exited unexpectedly:status=3"));
}

// A web server that ended on its own leaves its slot at once and wakes the
// relaunch loop from its day-long nap: the server is back after the loop's
// 5 s.  One started meanwhile for a web-access change stands in for the
// relaunch (no second server), and web access off stops the one there is.
TEST_F(DaemonTest, EndedWebdIsBackAfterTheLoopsPauseAndOnlyOnce) {
    env.vcmpSettings.webAccess = 2;  // on
    // Long naps now really wait, so the run loop stays asleep until something wakes it.
    env.longNapsWait = true;
    daemon.start();
    ASSERT_TRUE(childrenHas("webd"));
    const pid_t first = daemon.pid(Daemon::kWebd);
    ASSERT_GT(first, 1);

    // Ended while web access is toggled off and on: the toggle starts the
    // server, and the loop's pass finds nothing left to relaunch.
    ASSERT_EQ(0, kill(first, SIGKILL));
    // The reaped server sets the relaunch wish. The next line shows that its slot was emptied at
    // once.
    ASSERT_TRUE(testkit::waitUntil([&] { return daemon.webdRelaunchWanted.load(); }));
    EXPECT_EQ(0, daemon.pid(Daemon::kWebd));
    env.vcmpSettings.webAccess = 1;
    event(EVHUB_EVENT_CONFIG_MGR, {4});
    env.vcmpSettings.webAccess = 0;
    event(EVHUB_EVENT_CONFIG_MGR, {4});
    // Turning web access off and on again starts a new server, while the loop has not yet run a
    // pass.
    const pid_t second = daemon.pid(Daemon::kWebd);
    ASSERT_GT(second, 1);
    ASSERT_TRUE(webdUp(second));
    env.take();
    std::thread loop([&] { daemon.run(); });
    // A recorded day-long nap means a full pass is over. That pass found a live server and
    // relaunched nothing, so the count stays at 3.
    ASSERT_TRUE(called("nap 86400"));
    EXPECT_EQ((std::vector<pid_t>{second}), liveWebds());
    EXPECT_EQ(second, daemon.pid(Daemon::kWebd));
    EXPECT_EQ(3, daemon.webdRelaunchesLeft);

    // Ended during the day-long nap: back after one 5-s nap.
    env.take();
    ASSERT_EQ(0, kill(second, SIGKILL));
    EXPECT_TRUE(called("nap 86400"));
    // Exactly one 5 s nap separates the kill from the next day-long nap, which shows the day-long
    // nap was cut short.
    EXPECT_EQ((Lines{"nap 5", "nap 86400"}), env.take());
    const pid_t third = daemon.pid(Daemon::kWebd);
    ASSERT_GT(third, 1);
    ASSERT_TRUE(webdUp(third));
    EXPECT_EQ((std::vector<pid_t>{third}), liveWebds());
    EXPECT_TRUE(logged("2 ipmand: Relaunching webd after abnormal termination"));

    env.vcmpSettings.webAccess = 1;  // off, USB not up: the server stops
    event(EVHUB_EVENT_CONFIG_MGR, {4});
    EXPECT_EQ(std::vector<pid_t>{}, liveWebds());
    EXPECT_EQ(0, daemon.pid(Daemon::kWebd));
    daemon.requestExit();
    loop.join();
}

// A server that ended is relaunched after the loop's 5-s pause only if web
// access or USB still wants it then, by the rule a toggle of either follows.
struct RelaunchCase {
    // A case name, the web-access and USB state at start, what happens during the 5 s pause, and
    // whether a relaunch is expected.
    const char* name;
    bool webOn;
    bool usbIn;
    enum { kNothing, kWebOff, kUsbPulled } duringPause;
    bool relaunched;
    // Lets gtest print a case by its name when it reports failures.
    friend void PrintTo(const RelaunchCase& c, std::ostream* os) { *os << c.name; }
};

class WebdRelaunchTest : public DaemonTest, public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(WebdRelaunchTest, EndedWebdIsRelaunchedOnlyWhileWanted) {
    const RelaunchCase& c = GetParam();
    env.vcmpSettings.webAccess = c.webOn ? 2 : 1;
    // 3 reads as plugged in, 0 as unplugged, as in the boot-time USB test.
    env.gpio = c.usbIn ? 3 : 0;
    env.usb.useStatic = 1;
    env.usb.ipAddr = ip("169.254.1.2");
    env.longNapsWait = true;
    daemon.start();
    const pid_t first = daemon.pid(Daemon::kWebd);
    ASSERT_GT(first, 1);
    ASSERT_TRUE(webdUp(first));
    // Set before the loop runs, armed once the server ended.
    std::atomic<bool> armed{false};
    // The hook runs on the loop thread. exchange lets it act only on the first 5 s nap after
    // arming, so later pauses are left alone.
    env.onNap = [&](unsigned s) {
        if (s != 5 || !armed.exchange(false)) return;
        if (c.duringPause == RelaunchCase::kWebOff) {
            {
                // The fake's settings are read under env.m, so the change is made under the same
                // lock.
                std::lock_guard lock(env.m);
                env.vcmpSettings.webAccess = 1;
            }
            event(EVHUB_EVENT_CONFIG_MGR, {4});
        } else if (c.duringPause == RelaunchCase::kUsbPulled) {
            // USB word 3 is the unplug that the plug-and-unplug test also sends.
            event(EVHUB_EVENT_USB, {3});
        }
    };
    std::thread loop([&] { daemon.run(); });
    ASSERT_TRUE(called("nap 86400"));
    env.take();
    // Armed before the kill, so the pause that follows this server's end is the one the case
    // changes.
    armed = true;
    ASSERT_EQ(0, kill(first, SIGKILL));
    ASSERT_TRUE(called("nap 86400"));  // the pass after the pause is over

    if (c.relaunched) {
        const pid_t second = daemon.pid(Daemon::kWebd);
        ASSERT_GT(second, 1);
        ASSERT_TRUE(webdUp(second));
        EXPECT_EQ((std::vector<pid_t>{second}), liveWebds());
        // One relaunch takes the count from 3 to 2.
        EXPECT_EQ(2, daemon.webdRelaunchesLeft);
        EXPECT_TRUE(logged("2 ipmand: Relaunching webd after abnormal termination"));
    } else {
        EXPECT_EQ(0, daemon.pid(Daemon::kWebd));
        // Only the first server was ever started, so the pause left nothing to relaunch.
        EXPECT_EQ((std::vector<pid_t>{first}), webdsStarted());
        EXPECT_FALSE(daemon.webdRelaunchWanted);
        EXPECT_EQ(3, daemon.webdRelaunchesLeft);
    }
    daemon.requestExit();
    loop.join();
}

// Three cases: web access turned off during the pause, USB pulled during it, and USB still in.
// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    DaemonTest, WebdRelaunchTest,
    ::testing::Values(RelaunchCase{"WebAccessTurnedOff", true, false, RelaunchCase::kWebOff, false},
                      RelaunchCase{"UsbPulled", false, true, RelaunchCase::kUsbPulled, false},
                      RelaunchCase{"UsbStillIn", false, true, RelaunchCase::kNothing, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaemonTest, WebAccessAndTosChanges) {
    // The first server starts with web access off, which is the value SetUp sets.
    daemon.launchWebd();
    ASSERT_TRUE(childrenHas("webd"));
    const pid_t first = daemon.pid(Daemon::kWebd);
    env.vcmpSettings.webAccess = 0;  // on: the flag changed, the server restarts
    // 160 shifted right by two gives the "fwrules 40" checked below.
    env.vcmpSettings.dscpConfig = 160;
    event(EVHUB_EVENT_CONFIG_MGR, {4});
    // The changed flag stops the old server and reaps it, then starts a new one.
    EXPECT_EQ(ESRCH, kill(first, 0) == 0 ? 0 : errno);
    EXPECT_GT(daemon.pid(Daemon::kWebd), 1);
    EXPECT_NE(first, daemon.pid(Daemon::kWebd));
    EXPECT_TRUE(childrenHas("fwrules 40"));
    EXPECT_TRUE(logged("7 ipmand: web access flag changed from no to yes ..terminating webd[pid=" +
                       std::to_string(first) + "].."));

    // Off again, USB not up: the server is stopped and not started.
    env.vcmpSettings.webAccess = 1;
    event(EVHUB_EVENT_CONFIG_MGR, {4});
    EXPECT_EQ(0, daemon.pid(Daemon::kWebd));
}

TEST_F(DaemonTest, UsbPlugAndUnplug) {
    env.usb.useStatic = 1;
    env.usb.ipAddr = ip("169.254.1.2");
    // USB word 2 is the plug event. With web access off, the plug alone starts a server.
    event(EVHUB_EVENT_USB, {2});
    EXPECT_TRUE(daemon.usbUp);
    EXPECT_TRUE(childrenHas("webd"));
    EXPECT_TRUE(
        logged("6 ipmand: web access disabled but usb connection on,  launching webd for usb..."));
    env.take();
    // The script log is cleared so the next check sees only the runs made by the unplug.
    fs::remove(ipmand::test::kScriptLog);

    event(EVHUB_EVENT_USB, {3});
    EXPECT_FALSE(daemon.usbUp);
    EXPECT_EQ(0, daemon.pid(Daemon::kWebd));
    EXPECT_EQ((Lines{"usb0 DECONFIGURE ip= mask= routers=none dns=none domain=none "
                     "path=.:/usr/ucb:/usr/bin:/usr/sbin:/bin:/sbin"}),
              scripts());
    const Lines calls = env.take();
    // Only the first three calls of the unplug are fixed. Any calls after them are not checked.
    EXPECT_EQ((Lines{"sleep 1", "prompt 5 589825 3 0 5826", "status line 5826"}),
              Lines(calls.begin(), calls.begin() + 3));
    event(EVHUB_EVENT_USB, {3});  // already down
    EXPECT_EQ(Lines{}, env.take());
}

// A stand-in for the security daemon that records its SIGHUP, its pid
// written to `pidFile` as the daemons write theirs: 0644, whatever the
// test's umask.
testkit::Child startCertd(const std::string& pidFile) {
    // The script traps SIGHUP and appends "hup" to the children log. It writes "up" only after its
    // pid file exists, so a test that waits for "up" can rely on the file.
    ipmand::test::writeScript("/tmp/hup",
                              "trap 'echo hup >>/tmp/children.log' HUP\n"
                              "umask 022\n"
                              "echo $$ >" +
                                  pidFile +
                                  "\n"
                                  "echo up >>/tmp/children.log\n"
                                  "while :; do sleep 0.05; done\n");
    // The script is started directly as a child of the test, not through the daemon.
    return testkit::Child("/tmp/hup", {"hup"});
}

// The security daemon's folder as it makes it: 0755, whatever the umask.
void makeSecFolder() {
    fs::create_directories("/var/tmp/sec");
    // Setting the mode explicitly gives 0755 whatever umask the test runs under.
    fs::permissions("/var/tmp/sec", fs::perms(0755));
}

TEST_F(DaemonTest, LogLevelsSighupThroughPidFiles) {
    makeSecFolder();
    std::ofstream("/var/run/syslogd.pid") << "1\n";  // never process 1
    // Owned by root with mode 0644, like the pid files the daemons write.
    fs::permissions("/var/run/syslogd.pid", fs::perms(0644));
    // With no cfgfetch pid file, that module's level change can only be logged as missing.
    fs::remove("/var/run/cfgfetch.pid");
    testkit::Child certd = startCertd("/var/tmp/sec/certd.pid");
    // Waits for "up", which shows that the pid file is complete before the event makes the daemon
    // read it.
    ASSERT_TRUE(childrenHas("up"));

    env.levels.moduleLevels[SYSLOG_MODULE_CFGFETCH] = 5;
    env.levels.moduleLevels[SYSLOG_MODULE_SECURITY] = 3;
    env.levels.moduleLevels[SYSLOG_MODULE_IPMAND] = 4;
    // Config-manager word 7 re-reads the log levels and signals each module whose level changed,
    // through that module's pid file.
    event(EVHUB_EVENT_CONFIG_MGR, {7});
    EXPECT_TRUE(childrenHas("hup"));
    EXPECT_TRUE(logged("4 ipmand: pid file /var/run/cfgfetch.pid doesn't exist"));
    // The daemon's own level change is applied directly and recorded as "level 4".
    EXPECT_EQ((Lines{"level 4"}), env.take());
    for (const auto& l : testkit::logLines()) EXPECT_NE("7 ipmand: sending SIGHUP to pid=1", l);
}

// /var/tmp is anybody's: a pid file there is believed only as root's own
// file in root's own folder, read through no link.
TEST_F(DaemonTest, PidFileOnlyBelievedAsRootsOwn) {
    // The real pid file sits in /tmp. Each case copies it into a fresh /var/tmp/sec and then
    // spoils it in its own way.
    testkit::Child certd = startCertd("/tmp/hup.pid");
    ASSERT_TRUE(childrenHas("up"));
    struct Case {
        const char* name;
        void (*plant)();
    } cases[] = {
        {"another user's folder",
         [] { ASSERT_EQ(0, chown("/var/tmp/sec", testkit::kOtherUser, testkit::kOtherGroup)); }},
        {"another user's file",
         [] {
             ASSERT_EQ(0,
                       chown("/var/tmp/sec/certd.pid", testkit::kOtherUser, testkit::kOtherGroup));
         }},
        {"a link to root's file",
         [] {
             fs::remove("/var/tmp/sec/certd.pid");
             ASSERT_EQ(0, symlink("/tmp/hup.pid", "/var/tmp/sec/certd.pid"));
         }},
    };
    // Counts the SIGHUP lines already logged, so the end of the test can show that none were
    // added.
    const int hups = testkit::countLogContaining("sending SIGHUP to pid");
    int level = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The level rises in every case, so each event is a real change that would signal certd if
        // its pid file were believed.
        env.levels.moduleLevels[SYSLOG_MODULE_SECURITY] = ++level;  // a change: certd is told
        fs::remove_all("/var/tmp/sec");
        makeSecFolder();
        fs::copy_file("/tmp/hup.pid", "/var/tmp/sec/certd.pid");
        c.plant();
        const int before = testkit::countLogContaining("pid file /var/tmp/sec/certd.pid");
        event(EVHUB_EVENT_CONFIG_MGR, {7});
        // Each refused pid file is logged by name, so waiting for a new such line shows that the
        // event has been handled.
        EXPECT_TRUE(testkit::waitUntil([&] {
            return testkit::countLogContaining("pid file /var/tmp/sec/certd.pid") > before;
        }));
        env.take();
    }
    EXPECT_EQ(hups, testkit::countLogContaining("sending SIGHUP to pid"));
    const Lines lines = children();
    // No "hup" in the children log shows that certd never received the signal in any of the three
    // cases.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hup"), 0);
}

}  // namespace
