// Without real-time privilege the DSP timer thread falls back to the
// inherited policy: expiries must still reach the callbacks.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "devsim_process.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

std::atomic<int> gCalls{0};
int count(int32_t) {
    return ++gCalls;
}

// Drops CAP_SYS_NICE from this process and allows no real-time priority.
bool dropRealTimePrivilege() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (auto& d : data) {
        d.effective &= ~(1u << CAP_SYS_NICE);
        d.permitted &= ~(1u << CAP_SYS_NICE);
    }
    const rlimit none{0, 0};
    return syscall(SYS_capset, &header, data) == 0 && setrlimit(RLIMIT_RTPRIO, &none) == 0;
}

TEST(DspTimersWithoutRealTime, FallBackToTheInheritedPolicy) {
    static auto* sim = new testkit::DevsimProcess;  // the timer thread waits on it to the end
    ASSERT_TRUE(sim->ready());
    ASSERT_TRUE(dropRealTimePrivilege());

    ASSERT_EQ(KTM_Init(), 0);
    EXPECT_TRUE(
        testkit::waitForLogContaining("KTM_Init: first-in-first-out policy refused, timer thread "
                                      "runs with the inherited policy"));
    KTM_Timer timer{};
    ASSERT_EQ(KTM_AddTimer(&timer, "plain", 0, 0, count, 1, 0), 0);
    ASSERT_EQ(KTM_SetTimer(&timer, 10, 10, 1), 0);
    EXPECT_TRUE(testkit::waitUntil([] { return gCalls >= 2; }));
    EXPECT_EQ(KTM_DelTimer(&timer), 0);
}

}  // namespace
