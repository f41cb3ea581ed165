#include <syslog.h>

#include <gtest/gtest.h>

#include "logline.h"
#include "testkit.h"

TEST(LogLine, Formats) {
    struct Case {
        const char* datagram;
        const char* line;
    } cases[] = {
        {"<11>Dec 14 05:50:01 linkmgr[42]: can't connect\n", "3 linkmgr: can't connect"},
        {"<30>Dec  4 05:50:01 GUI: text", "6 GUI: text"},
        {"<15>Jan  1 00:00:00 ipmand: sendInitCmd :sending SIGUSR1 to init\n\r",
         "7 ipmand: sendInitCmd :sending SIGUSR1 to init"},
        {"<13>Jan  1 00:00:00 qdpd: \nfile.c:12: a\tb\x01", "5 qdpd: file.c:12: a\tb#001"},
        {"no priority at all", "6 : no priority at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(logd::formatLine(c.datagram), c.line) << c.datagram;
}

// The sandbox's collector really receives what syslog(3) sends.
TEST(LogCollector, WritesSyslogMessagesToTheLogFile) {
    ASSERT_TRUE(testkit::inSandbox());
    openlog("logtest", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "hello %d\n", 42);
    closelog();
    EXPECT_TRUE(testkit::waitForLogLine("3 logtest: hello 42"));
}
