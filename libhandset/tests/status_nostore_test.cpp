// Without cfgstore's block every status setter fails, and posts nothing.
#include <gtest/gtest.h>

#include "libhandset.h"
#include "status_fixture.h"
#include "testkit.h"

TEST(StatusWithoutStore, SettersFailAndPostNothing) {
    unlink("/var/tmp/evhubque");
    ASSERT_EQ(mkfifo("/var/tmp/evhubque", 0666), 0);
    const int hub = open("/var/tmp/evhubque", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(hub, 0);

    EXPECT_EQ(setRTPOutStatus(1), 0);
    EXPECT_EQ(setTSPECStatus(200, 80000), 0);
    EXPECT_EQ(setAPNameStatus("ap"), 0);
    EXPECT_EQ(incrWlanActiveTimeStatus(1000), 0);
    EXPECT_EQ(setLEDStatusInfo(1, 1, 1), 0);
    EXPECT_TRUE(
        testkit::waitForLogLine(statustest::logLine(3, "Unable to initialize the shared memory")));
    char byte;
    EXPECT_LE(read(hub, &byte, 1), 0);  // nothing on the hub's pipe
    close(hub);
}
