#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

std::mutex gMutex;
std::vector<int> gFired;  // routine ids in the order they ran
std::atomic<pthread_t> gRoutineThread{};

void record(int32_t id) {
    gRoutineThread = pthread_self();
    std::lock_guard<std::mutex> hold(gMutex);
    gFired.push_back(id);
}
std::vector<int> fired() {
    std::lock_guard<std::mutex> hold(gMutex);
    return gFired;
}
size_t firedCount() {
    return fired().size();
}

// A value the timer threads write under the timer mutex, read under it.
template <typename T>
T locked(const T& field) {
    TM_System_Protect();
    const T value = field;
    TM_System_Unprotect();
    return value;
}

class Timers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(TM_Initialize(), 0); }
    void SetUp() override {
        std::lock_guard<std::mutex> hold(gMutex);
        gFired.clear();
    }
    void TearDown() override {
        for (TM_TCB* t : {&a_, &b_}) {
            if (t->valid != TM_TIMER_VALID) continue;
            TM_Control_Timer(t, 0);
            TM_Delete_Timer(t);
        }
    }
    TM_TCB a_{}, b_{};
};

TEST_F(Timers, ShorterTimerFiresFirstOnItsOwnArming) {
    ASSERT_EQ(TM_Create_Timer(&a_, "long", record, 100, 100, 0, 1), 0);
    ASSERT_EQ(TM_Create_Timer(&b_, "short", record, 50, 50, 0, 1), 0);
    EXPECT_EQ(locked(gTMInterval), 50u);
    EXPECT_EQ(TM_Total_Timers, 2u);
    ASSERT_TRUE(testkit::waitUntil([] { return firedCount() == 2; }));
    EXPECT_EQ(fired(), (std::vector<int>{50, 100}));
    EXPECT_EQ(a_.enabled, 0);
    EXPECT_EQ(a_.expirations, 1u);
    EXPECT_STREQ(a_.name, "long");
    // The routines run on the timer thread, not in whatever thread took the signal.
    EXPECT_FALSE(pthread_equal(gRoutineThread.load(), pthread_self()));
}

TEST_F(Timers, RescheduledTimerRunsAgainUntilDisabled) {
    ASSERT_EQ(TM_Create_Timer(&a_, "tick", record, 1, 30, 20, 1), 0);
    ASSERT_TRUE(testkit::waitUntil([] { return firedCount() >= 4; }));
    EXPECT_EQ(locked(a_.enabled), 1);
    EXPECT_EQ(TM_Delete_Timer(&a_), TM_NOT_DISABLED);  // refused: it keeps running
    EXPECT_TRUE(testkit::waitUntil([] { return firedCount() >= 6; }));
    EXPECT_EQ(TM_Control_Timer(&a_, 0), 0);
    const size_t stopped = firedCount();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(firedCount(), stopped + 1);  // at most one expiry already under way
    EXPECT_EQ(TM_Delete_Timer(&a_), 0);
    EXPECT_EQ(a_.valid, 0u);
    EXPECT_EQ(TM_Control_Timer(&a_, 1), TM_INVALID_TIMER);
}

// Rescheduling clears and sets enabled again within one critical section of
// the expiry thread: a delete or reset racing with it must never see the gap.
std::atomic<int> gTicks{0};
void tick(int32_t) {
    ++gTicks;
}
TEST_F(Timers, RunningPeriodicTimerIsNeverDeleted) {
    gTicks = 0;
    ASSERT_EQ(TM_Create_Timer(&a_, "fast", tick, 1, 1, 1, 1), 0);
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; gTicks < 200 && std::chrono::steady_clock::now() < end; ++i) {
        ASSERT_EQ(TM_Delete_Timer(&a_), TM_NOT_DISABLED) << "attempt " << i;
        ASSERT_EQ(TM_Reset_Timer(&a_, tick, 1, 1, 1), TM_NOT_DISABLED) << "attempt " << i;
    }
    EXPECT_GE(gTicks, 200);
}

// Every expiry re-arms through the arming thread while callers read the time
// left: the armed interval and its time stamp are shared by all three.
TEST_F(Timers, ExpiriesAndArmingInterleave) {
    gTicks = 0;
    ASSERT_EQ(TM_Create_Timer(&a_, "fast", tick, 1, 1, 1, 1), 0);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (gTicks < 300 && std::chrono::steady_clock::now() < end) {
        TM_System_Protect();
        const uint32_t left = TM_Read_Timer();
        const uint32_t armed = gTMInterval;
        TM_System_Unprotect();
        ASSERT_LE(left, armed);
    }
    EXPECT_GE(gTicks, 300);
}

TEST_F(Timers, OneShotRunsOnceAndAgainWhenEnabledAgain) {
    ASSERT_EQ(TM_Create_Timer(&a_, "once", record, 7, 20, 0, 1), 0);
    ASSERT_TRUE(testkit::waitUntil([] { return firedCount() == 1; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(firedCount(), 1u);
    EXPECT_EQ(TM_Control_Timer(&a_, 1), 0);
    EXPECT_TRUE(testkit::waitUntil([] { return firedCount() == 2; }));
}

// A routine may use the timer service itself (it runs outside the lock).
void startOther(int32_t) {
    extern TM_TCB* gOther;
    TM_Control_Timer(gOther, 1);
}
TM_TCB* gOther = nullptr;

TEST_F(Timers, RoutineStartsAnotherTimer) {
    gOther = &b_;
    ASSERT_EQ(TM_Create_Timer(&b_, "second", record, 2, 20, 0, 0), 0);
    ASSERT_EQ(TM_Create_Timer(&a_, "first", startOther, 1, 20, 0, 1), 0);
    EXPECT_TRUE(testkit::waitUntil([] { return firedCount() == 1; }));
    EXPECT_EQ(fired(), std::vector<int>{2});
}

TEST_F(Timers, RefusedArguments) {
    EXPECT_EQ(TM_Create_Timer(nullptr, "x", record, 1, 10, 0, 0), TM_INVALID_TIMER);
    EXPECT_EQ(TM_Create_Timer(&a_, "x", nullptr, 1, 10, 0, 0), TM_INVALID_FUNCTION);
    EXPECT_EQ(TM_Create_Timer(&a_, "x", record, 1, 10, 0, 2), TM_INVALID_ENABLE);
    EXPECT_EQ(TM_Create_Timer(&a_, "x", record, 1, 0, 0, 0), TM_INVALID_TIME);
    EXPECT_EQ(TM_Total_Timers, 0u);
    ASSERT_EQ(TM_Create_Timer(&a_, "a-long-name", record, 1, 10000, 0, 0), 0);
    EXPECT_STREQ(a_.name, "a-long-");
    EXPECT_EQ(TM_Control_Timer(&a_, 3), TM_INVALID_ENABLE);
    EXPECT_EQ(TM_Reset_Timer(&a_, record, 0, 0, 0), TM_INVALID_TIME);
    EXPECT_EQ(TM_Reset_Timer(&a_, nullptr, 5, 0, 0), TM_INVALID_FUNCTION);
    // Long enough to be still running at the second reset on a busy machine.
    EXPECT_EQ(TM_Reset_Timer(&a_, record, 2000, 0, 1), 0);
    EXPECT_EQ(TM_Reset_Timer(&a_, record, 5, 0, 1), TM_NOT_DISABLED);
    EXPECT_TRUE(testkit::waitUntil([] { return firedCount() == 1; }));
    EXPECT_EQ(TM_Delete_Timer(&a_), 0);
    EXPECT_EQ(TM_Delete_Timer(&a_), TM_INVALID_TIMER);
}

TEST(CircularList, PlaceAfterHeadRemoveToPredecessor) {
    CSC_Node n[3]{};
    CSC_Node* head = nullptr;
    for (auto& node : n) CSC_Place_On_List(&head, &node);
    // head n0, then n2 (placed right after the head), then n1.
    EXPECT_EQ(head, &n[0]);
    EXPECT_EQ(n[0].next, &n[2]);
    EXPECT_EQ(n[2].next, &n[1]);
    EXPECT_EQ(n[1].next, &n[0]);
    EXPECT_EQ(n[0].previous, &n[1]);
    CSC_Remove_From_List(&head, &n[0]);
    EXPECT_EQ(head, &n[1]);
    EXPECT_EQ(n[1].next, &n[2]);
    CSC_Remove_From_List(&head, &n[1]);
    CSC_Remove_From_List(&head, &n[2]);
    EXPECT_EQ(head, nullptr);
}

// The DSP's timers through the device seam and the simulated driver.
std::atomic<int> gDspCalls{0};
std::atomic<int> gDspArg{0};
int dspCallback(int32_t arg) {
    gDspArg = arg;
    return ++gDspCalls;
}

constexpr const char* kHangUpChild = "KTM_HANGUP_CHILD=1";

// The child side of the next case, in a process of its own: it is started
// by exec, since a forked copy of this process could inherit, held for ever,
// a lock that one of its timer threads held at the fork.
TEST(DspTimers, HangUpChildSide) {
    if (getenv("KTM_HANGUP_CHILD") == nullptr) GTEST_SKIP() << "run by HangUpEndsTheProcess";
    if (KTM_Init() != 0) _exit(3);
    pause();
    _exit(4);
}

// The driver hanging up ends the process with status 1 (run first: once
// this process has a timer thread, its driver has to stay).
TEST(DspTimers, HangUpEndsTheProcess) {
    auto sim = std::make_unique<testkit::DevsimProcess>();
    ASSERT_TRUE(sim->ready());
    // Made before the fork: the child only execs.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(kHangUpChild));
    env.push_back(nullptr);
    char filter[] = "--gtest_filter=DspTimers.HangUpChildSide";
    char self[] = "timers_test";
    char* argv[] = {self, filter, nullptr};
    pid_t child = fork();
    if (child == 0) {
        execve("/proc/self/exe", argv, env.data());
        _exit(5);
    }
    ASSERT_TRUE(testkit::waitForLogContaining("KTM thread running"));
    // The driver reports its hang-up to a wait it holds; a wait asked for
    // after it went away only fails. So it goes once the child's wait is in.
    ASSERT_TRUE(testkit::waitForLogContaining("] -> waiting"));
    sim.reset();  // the driver goes away
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(testkit::waitForLogContaining("KTM exit at signal POLLHUP"));
}

TEST(DspTimers, ExpiriesReachTheCallbackUntilDeleted) {
    // Left running: the timer thread of this process waits on it to the end.
    static auto* sim = new testkit::DevsimProcess;
    ASSERT_TRUE(sim->ready());
    KTM_Timer timer{};
    EXPECT_EQ(KTM_AddTimer(&timer, "none", 0, 0, nullptr, 0, 0), -1);
    EXPECT_TRUE(
        testkit::waitForLogContaining("addTimer: none exit - no callback function defined"));

    ASSERT_EQ(KTM_Init(), 0);
    ASSERT_GE(dspTimerFd, 0);
    EXPECT_EQ(KTM_AddTimer(&timer, "ring", 1, 2, dspCallback, 77, 1), 0);
    EXPECT_NE(timer.timerId, 0);
    EXPECT_STREQ(timer.name, "ring");
    EXPECT_TRUE(testkit::waitForLogContaining("addTimer -ring- to dsp driver, timer_id:"));
    EXPECT_TRUE(testkit::waitForLogContaining("KTM thread running"));

    EXPECT_EQ(KTM_SetTimer(&timer, 20, 20, 1), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("KTM_SetTimer: timer_id:"));
    ASSERT_TRUE(testkit::waitUntil([] { return gDspCalls >= 3; }));
    EXPECT_EQ(gDspArg, 77);
    EXPECT_TRUE(testkit::waitForLogContaining("KTM timedout: -ring- id"));

    const std::string id = std::to_string(timer.timerId);
    EXPECT_EQ(KTM_DelTimer(&timer), 0);
    EXPECT_TRUE(testkit::waitForLogLine("6 devsim: /dev/misc/dsp request 11 [" + id + "] -> 0 [" +
                                        id + "]"));
    const int calls = gDspCalls;
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(gDspCalls, calls + 1);
}

}  // namespace
