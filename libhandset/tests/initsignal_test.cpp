#include <signal.h>

#include <gtest/gtest.h>

#include "libhandset.h"
#include "testkit.h"

// In the sandbox pid 1 is the init stand-in, which records what it receives.
TEST(SignalInitProcess, ReachesTheInitStandIn) {
    ASSERT_TRUE(testkit::inSandbox());
    ASSERT_EQ(signalInitProcess(SIGCONT), 0);
    EXPECT_TRUE(testkit::waitUntil([] {
        return testkit::readFile("/var/log/init.log").find("SIGCONT") != std::string::npos;
    }));
}
