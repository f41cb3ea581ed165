// The init client against the sandbox's init stand-in: what each sender puts
// on init's queue (siminit records every command it reads in
// /var/log/init.log) and which commands are followed by SIGUSR1.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handset/initclient.h"
#include "testkit.h"

namespace {

const std::string kSelf = program_invocation_short_name;
constexpr const char* kInitLog = "/var/log/init.log";

std::string hexOf(const void* bytes, size_t n) {
    std::string s;
    char h[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(h, sizeof h, "%02x", static_cast<const unsigned char*>(bytes)[i]);
        s += h;
    }
    return s;
}

std::string pidHex() {
    int32_t pid = getpid();
    return hexOf(&pid, sizeof pid);
}

int countInitLines(const std::string& line) {
    std::istringstream in(testkit::readFile(kInitLog));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

bool waitForInitLines(const std::string& line, int count) {
    return testkit::waitUntil([&] { return countInitLines(line) >= count; });
}

std::string usr1Line() {
    return "signal SIGUSR1 from pid " + std::to_string(getpid()) + " (" +
           testkit::readFile("/proc/self/comm").substr(0, 15) + ")";
}

struct SenderCase {
    const char* what;
    std::function<int()> send;
    std::string queued;  // siminit's record of the command
    bool urgent;
};

TEST(InitClient, EachSenderQueuesItsCommandAndSignalsUrgentOnes) {
    const std::string pid = pidHex();
    const std::string tiwlan = hexOf("tiwlan0\0\0\0\0\0", 12) + pid;
    const SenderCase cases[] = {
        {"power-on key", SendPowerOnKeyEventToInit, "queue type 255 command 8 length 0", false},
        {"power-down key", SendPowerDownKeyEventToInit, "queue type 254 command 256 length 0",
         true},
        {"reset", SendResetEventToInit, "queue type 254 command 512 length 4 data " + pid, true},
        {"restart", SendRestartEventToInit, "queue type 254 command 32 length 4 data " + pid, true},
        {"upgrade", SendUpgradeEventToInit, "queue type 254 command 1024 length 4 data " + pid,
         true},
        {"charging", [] { return SendBatteryChargingUpdateEventToInit(3); },
         "queue type 255 command 2048 length 4 data 03000000", false},
        {"network up", [] { return SendNetworkEventToInit("tiwlan0", 1); },
         "queue type 255 command 16 length 16 data " + tiwlan, false},
        {"network down", [] { return SendNetworkEventToInit("tiwlan0", 0); },
         "queue type 254 command 128 length 16 data " + tiwlan, true},
        {"long name cut to 10", [] { return SendNetworkEventToInit("abcdefghijklmn", 1); },
         "queue type 255 command 16 length 16 data " + hexOf("abcdefghij\0\0", 12) + pid, false},
    };
    int signals = countInitLines(usr1Line());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int before = countInitLines(c.queued);
        EXPECT_EQ(c.send(), 0);
        EXPECT_TRUE(waitForInitLines(c.queued, before + 1));
        // Wait for each signal before the next send: pending signals merge.
        if (c.urgent) {
            EXPECT_TRUE(waitForInitLines(usr1Line(), ++signals));
        }
    }
    usleep(100000);
    EXPECT_EQ(countInitLines(usr1Line()), signals);  // no signal after the normal ones
    EXPECT_TRUE(testkit::waitForLogLine("7 " + kSelf +
                                        ": SendNetworkEventToInit ifname=tiwlan0, network st=1"));
    EXPECT_TRUE(
        testkit::waitForLogLine("1 " + kSelf + ": ******Sending Restart event to Init*****"));
}

TEST(InitClient, ShutdownAndChargerDisconnectAreAnnouncedAtAlertLevel) {
    EXPECT_EQ(SendShutdownEventToInit(), 0);
    EXPECT_TRUE(waitForInitLines("queue type 254 command 32 length 4 data " + pidHex(), 1));
    EXPECT_TRUE(testkit::waitForLogLine("1 " + kSelf +
                                        ": *****Process [pid=" + std::to_string(getpid()) +
                                        "] Sending shutdown event to Init*****"));
    EXPECT_EQ(SendBatteryChargingUpdateEventToInit(0), 0);
    EXPECT_TRUE(waitForInitLines("queue type 255 command 2048 length 4 data 00000000", 1));
    EXPECT_TRUE(testkit::waitForLogLine("1 " + kSelf +
                                        ": ******Sending  Charging disconnect event to Init*****"));
}

TEST(InitClient, RefusesBadDataWithoutSending) {
    char data[40] = {};
    EXPECT_EQ(sendInitCmd(INIT_MSG_NORMAL, 4096, 33, data), -1);
    EXPECT_EQ(sendInitCmd(INIT_MSG_NORMAL, 4096, 4, nullptr), -2);
    EXPECT_EQ(SendNetworkEventToInit(nullptr, 1), 22);
    // A full 32 bytes go through, and mark the end of this test's sends.
    memset(data, 0xab, sizeof data);
    EXPECT_EQ(sendInitCmd(INIT_MSG_NORMAL, 4096, 32, data), 0);
    const std::string marker = "queue type 255 command 4096 length 32 data " + hexOf(data, 32);
    ASSERT_TRUE(waitForInitLines(marker, 1));
    EXPECT_EQ(countInitLines(marker), 1);
    std::string log = testkit::readFile(kInitLog);
    EXPECT_EQ(log.find("command 4096 length 33"), std::string::npos);
    EXPECT_EQ(log.find("command 4096 length 4"), std::string::npos);
    EXPECT_TRUE(
        testkit::waitForLogLine("3 " + kSelf + ": (sendInitCmd Event) data too big len=33"));
    EXPECT_TRUE(testkit::waitForLogLine("3 " + kSelf + ": (sendInitCmd Event) invalid arg"));
    EXPECT_TRUE(testkit::waitForLogLine("3 " + kSelf + ": Invalid interface name"));
}

std::atomic<bool> signalTaken{false};
void takeSignal(int) {
    signalTaken = true;
}

// Tests that take siminit's queue file away (and may stand a queue of their
// own under its key).  Whatever an assertion cuts short, TearDown frees and
// joins a sender still waiting for room, restores SIGUSR2 and gives init its
// queue back, so a failure neither aborts the binary nor fails later tests.
class InitClientOwnQueue : public ::testing::Test {
  protected:
    static constexpr const char* kAway = "/tmp/initmsgq.away";

    void SetUp() override {
        ASSERT_EQ(rename(INIT_QUEUE_PATH, kAway), 0);
        initmsqid = -1;  // as in a process that has not looked the queue up yet
    }

    void TearDown() override {
        // Removing a queue ends a sender's wait for room in it (EIDRM).
        for (int id : queues_) msgctl(id, IPC_RMID, nullptr);
        if (sender_.joinable()) sender_.join();
        if (usr2Caught_) sigaction(SIGUSR2, &oldUsr2_, nullptr);
        initmsqid = -1;
        if (access(kAway, F_OK) == 0) {
            EXPECT_EQ(rename(kAway, INIT_QUEUE_PATH), 0);
        }
    }

    // A queue under the init key in place of siminit's; -1 when none.
    int ownQueue() {
        if (FILE* f = fopen(INIT_QUEUE_PATH, "w")) fclose(f);
        const int id = msgget(ftok(INIT_QUEUE_PATH, 0), IPC_CREAT | 0600);
        if (id != -1) queues_.push_back(id);
        return id;
    }

    // SIGUSR2 caught without SA_RESTART: a wait it breaks ends with EINTR.
    void catchUsr2() {
        struct sigaction take = {};
        take.sa_handler = takeSignal;
        signalTaken = false;
        usr2Caught_ = sigaction(SIGUSR2, &take, &oldUsr2_) == 0;
    }

    std::thread sender_;
    std::atomic<pid_t> senderTid_{0};
    std::atomic<int> senderResult_{-1};

  private:
    std::vector<int> queues_;
    struct sigaction oldUsr2_ = {};
    bool usr2Caught_ = false;
};

TEST_F(InitClientOwnQueue, WithoutTheQueueEverySenderFailsAndTheLookupIsRetried) {
    EXPECT_EQ(SendPowerOnKeyEventToInit(), 2);
    EXPECT_EQ(SendResetEventToInit(), 2);
    EXPECT_EQ(SendNetworkEventToInit("tiwlan0", 1), 2);
    EXPECT_EQ(SendUpgradeEventToInit(), -4);
    EXPECT_EQ(initmsqid, -1);
    EXPECT_TRUE(
        testkit::waitForLogLine("3 " + kSelf + ": init_clnt: ftok(/tmp/initmsgq) failed, errno 2"));
    EXPECT_TRUE(testkit::waitForLogLine("3 " + kSelf + ": sending cmd to init failed( ret=2)"));

    // A key whose queue does not exist.
    FILE* f = fopen(INIT_QUEUE_PATH, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(SendPowerOnKeyEventToInit(), 2);
    EXPECT_TRUE(testkit::waitForLogLine(
        "3 " + kSelf + ": init_clnt: msgget failed, msqkey</tmp/initmsgq>, errno 2"));

    // Init's queue is back: the next send finds it.
    ASSERT_EQ(rename(kAway, INIT_QUEUE_PATH), 0);
    EXPECT_EQ(SendBatteryChargingUpdateEventToInit(77), 0);
    EXPECT_NE(initmsqid, -1);
    EXPECT_TRUE(waitForInitLines("queue type 255 command 2048 length 4 data 4d000000", 1));
    EXPECT_TRUE(testkit::waitForLogLine("7 " + kSelf +
                                        ": init_clnt: msqkey </tmp/initmsgq> initmsqid<" +
                                        std::to_string(initmsqid) + ">"));
}

TEST_F(InitClientOwnQueue, AQueueRemovedFailsTheSendAndOneMadeAnewGetsTheNext) {
    const int first = ownQueue();
    ASSERT_NE(first, -1);
    EXPECT_EQ(SendPowerOnKeyEventToInit(), 0);
    EXPECT_EQ(initmsqid, first);

    ASSERT_EQ(msgctl(first, IPC_RMID, nullptr), 0);
    const int err = SendPowerOnKeyEventToInit();
    EXPECT_TRUE(err == EIDRM || err == EINVAL) << err;
    EXPECT_EQ(initmsqid, -1);
    EXPECT_TRUE(testkit::waitForLogLine("3 " + kSelf + ": sendInitCmd:msgsnd failed,errno " +
                                        std::to_string(err)));
    EXPECT_TRUE(testkit::waitForLogLine(
        "3 " + kSelf + ": sending cmd to init failed( ret=" + std::to_string(err) + ")"));

    const int second = ownQueue();
    ASSERT_NE(second, -1);
    EXPECT_EQ(SendBatteryChargingUpdateEventToInit(5), 0);
    InitCmdMsg got{};
    ASSERT_EQ(msgrcv(second, &got, sizeof got - sizeof got.mtype, 0, IPC_NOWAIT),
              static_cast<ssize_t>(sizeof got - sizeof got.mtype));
    EXPECT_EQ(got.command, INIT_CMD_CHARGING);
    EXPECT_EQ(got.length, 4);
}

// The text of /proc/self/task/TID/syscall: the number of the call a blocked
// thread is in first.
bool blockedIn(pid_t tid, long call) {
    const std::string text =
        testkit::readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return text.rfind(std::to_string(call) + " ", 0) == 0;
}

TEST_F(InitClientOwnQueue, ASignalDuringTheWaitForRoomDoesNotLoseTheCommand) {
    const int queue = ownQueue();
    ASSERT_NE(queue, -1);
    // Room for one command: the first fills the queue.
    msqid_ds ds{};
    ASSERT_EQ(msgctl(queue, IPC_STAT, &ds), 0);
    ds.msg_qbytes = sizeof(InitCmdMsg) - sizeof(long);
    ASSERT_EQ(msgctl(queue, IPC_SET, &ds), 0);
    ASSERT_EQ(SendBatteryChargingUpdateEventToInit(1), 0);

    catchUsr2();
    sender_ = std::thread([this] {
        senderTid_ = gettid();
        senderResult_ = SendPowerOnKeyEventToInit();
    });
    ASSERT_TRUE(testkit::waitUntil(
        [this] { return senderTid_ != 0 && blockedIn(senderTid_, SYS_msgsnd); }));
    pthread_kill(sender_.native_handle(), SIGUSR2);
    ASSERT_TRUE(testkit::waitUntil([] { return signalTaken.load(); }));
    // Room again: the interrupted command goes now.
    InitCmdMsg got{};
    const ssize_t text = sizeof got - sizeof got.mtype;
    EXPECT_EQ(msgrcv(queue, &got, text, 0, 0), text);
    sender_.join();
    EXPECT_EQ(senderResult_, 0);
    EXPECT_EQ(msgrcv(queue, &got, text, 0, IPC_NOWAIT), text);
    EXPECT_EQ(got.command, INIT_CMD_POWER_ON_KEY);
}

TEST(InitClient, TraceLogsItsTextAsData) {
    EXPECT_EQ(Trace(4, "%s %d", "50% done %n", 7), 0);
    EXPECT_TRUE(testkit::waitForLogLine("4 " + kSelf + ": 50% done %n 7"));
    std::string longText(2000, 'x');
    EXPECT_EQ(Trace(6, "<%s", longText.c_str()), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": <" + std::string(1022, 'x')));
}

}  // namespace
