#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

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

// ipmand believes /var/run/syslogd.pid only as root's file nobody else may
// change: so it is made, also under a umask that would open it to the group.
TEST(LogCollector, PidFileIsRootsOwnWhateverTheUmask) {
    ASSERT_TRUE(testkit::inSandbox());
    unlink("/var/run/syslogd.pid");  // the sandbox's collector's
    const mode_t mask = umask(002);
    testkit::Child logd("/usr/libexec/handset-sim/logd",
                        {"logd", "--socket", "/tmp/second.log.sock", "--out", "/tmp/second.log"});
    umask(mask);
    const std::string pid = std::to_string(logd.pid()) + "\n";
    ASSERT_TRUE(
        testkit::waitUntil([&] { return testkit::readFile("/var/run/syslogd.pid") == pid; }));
    struct stat st {};
    ASSERT_EQ(0, lstat("/var/run/syslogd.pid", &st));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode, S_IFREG | 0644u) << std::oct << st.st_mode;
}
