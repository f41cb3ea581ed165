/*
 * Tests the error-name tables, the last-error record, the log line formats and the network
 * helpers. Output checks run on standard output through CaptureStdout, except one test that
 * enables syslog and waits for the resulting lines through testkit. Log switches are process-wide,
 * so each logging test holds a LogSwitches guard. The guard sets the program name to "tester" and
 * turns every switch back off when the test ends.
 */
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "certd/sec_err.h"
#include "certd/sec_log.h"
#include "certd/sec_net_util.h"
#include "certd/sec_records.h"
#include "testkit.h"

namespace {

// Restores every switch on exit so one test's settings never reach the next.
struct LogSwitches {
    LogSwitches() { secLog_setProgName("tester"); }
    ~LogSwitches() {
        secLog_setSourceInfo(0);
        secLog_setDebug(0);
        secLog_setVerbose(0);
        secLog_setInfo(0);
        secLog_setSyslog(0);
    }
};

// Probes each table at its first and last valid entries and one step past them. Code 5 with
// sub-code 11 shows a TLS alert gap, and 4 with 200 shows the packed-library branch.
TEST(SecNames, TablesAndTheirEdges) {
    struct Case {
        const char* got;
        const char* want;
    } cases[] = {
        {secTypeName(1), "SET_MODE"},
        {secTypeName(17), "RAND_BYTES"},
        {secTypeName(0), "UNKNOWN"},
        {secTypeName(18), "UNKNOWN"},
        {secStatusName(5), "FAILED"},
        {secStatusName(7), "OK"},
        {secStatusName(17), "DECR_FAILED"},
        {secStatusName(18), "???"},
        {secStatusName(-1), "???"},
        {secErrName(11), "UNKNOWN_ERR"},
        {secErrName(12), "INVALID_ERR"},
        {secSubErrName(0, 5), "N/A"},
        {secSubErrName(1, 16), "UNKNOWN_ERR"},
        {secSubErrName(1, 17), "INVALID_ERR"},
        {secSubErrName(1, -1), "INVALID_ERR"},
        {secSubErrName(2, 2), "No such file or directory"},
        {secSubErrName(3, 14), "UNKNOWN_ERR"},
        {secSubErrName(3, 15), "INVALID_ERR"},
        {secSubErrName(4, 48), "UNKNOWN_CA"},
        {secSubErrName(5, 100), "NO_RENEGOTIATION"},
        {secSubErrName(5, 11), "UNKNOWN_ERR"},
        {secSubErrName(4, 200), "SSL_LIB_ERR"},
        {secSubErrName(6, 3), "SSL_LIB_ERR"},
        {secSubErrName(7, 20), "UNKNOWN_ERR"},
        {secSubErrName(7, 21), "INVALID_ERR"},
        {secSubErrName(8, 29), "DECR_FAILURE"},
        {secSubErrName(8, 31), "INVALID_ERR"},
        {secSubErrName(9, 3), "N/A"},
        {secSubErrName(10, 10), "BAD_INIT_REASON"},
        {secSubErrName(10, 12), "INVALID_ERR"},
        {secSubErrName(99, 1), "N/A"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
}

// Each case sets the switches before capturing. VERB stays dropped even with debug on because
// verbose is off. Type 9 is out of range, so it prints the "<TYPE ?!>" tag.
TEST(SecLog, LineFormatsOnStandardOutput) {
    LogSwitches guard;
    struct Case {
        int type;
        bool source, debug;
        const char* want;
    } cases[] = {
        {SEC_LOG_EROR, false, false, "tester:EROR:fn: x 1\n"},
        {SEC_LOG_WARN, false, false, "tester:WARN:fn: x 1\n"},
        {SEC_LOG_GENR, false, false, "tester:fn: x 1\n"},
        {SEC_LOG_DBUG, false, false, ""},
        {SEC_LOG_DBUG, false, true, "tester:fn: x 1\n"},
        {SEC_LOG_VERB, false, true, ""},
        {SEC_LOG_EROR, true, false, "tester:EROR:f.cpp[12]:fn: x 1\n"},
        {SEC_LOG_INFO, true, false, ""},
        {9, true, false, "tester:<TYPE ?!>:f.cpp[12]:fn: x 1\n"},
    };
    for (const auto& c : cases) {
        secLog_setSourceInfo(c.source);
        secLog_setDebug(c.debug);
        CaptureStdout out;
        secLog_setLocation(c.type, "f.cpp", 12, "fn");
        secLog_print("x %d", 1);
        EXPECT_EQ(out.text(), c.want) << "type " << c.type;
    }
}

// Expected lines start with the syslog priority (4 warning, 5 notice, 3 error) and the ident given
// to openlog. The sub-code packs lib 20, func 7, reason 65 into 335573057.
TEST(SecLog, SyslogLinesAndErrorDump) {
    ASSERT_TRUE(testkit::inSandbox());
    LogSwitches guard;
    openlog("commontest", 0, LOG_USER);
    secLog_setSyslog(1);
    secLog_setLocation(SEC_LOG_WARN, "f.cpp", 12, "fn");
    secLog_print("careful");
    secLog_setLocation(SEC_LOG_GENR, "f.cpp", 12, "fn");
    secLog_print("plain");
    secLog_setSourceInfo(1);
    secLog_setLocation(SEC_LOG_EROR, "f.cpp", 12, "fn");
    secLog_print("with source");
    secLog_setSourceInfo(0);
    secErr_setLast(SEC_ERR_SSL_LIB, (20 << 24) | (7 << 12) | 65, "handshake");
    secErr_dumpLast("caller");
    for (const char* line : {"4 commontest: WARN:fn: careful", "5 commontest: fn: plain",
                             "3 commontest: EROR:f.cpp[12]:fn: with source",
                             "3 commontest: EROR:caller: ** SEC-ERR: code:6(SSL_LIB) "
                             "subcode:335573057(SSL_LIB_ERR)",
                             "3 commontest: EROR:caller: ** SSL-LIB-ERR: lib:20/func:7/reason:65",
                             "3 commontest: EROR:caller: ** SEC-ERR: desc <handshake>"})
        EXPECT_TRUE(testkit::waitForLogLine(line)) << line;
}

// 18 bytes produce a full row and a two-byte row. 0x01 and 0x7f are not printable, so they show as
// '.'.
TEST(SecLog, HexDumpPadsTheLastLine) {
    LogSwitches guard;
    const unsigned char bytes[18] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',  'I',
                                     'J', 'K', 'L', 'M', 'N', 'O', 'P', 0x01, 0x7f};
    CaptureStdout out;
    secLog_hexDump(bytes, sizeof bytes);
    EXPECT_EQ(out.text(),
              " * 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  [ABCDEFGHIJKLMNOP]\n"
              " * 01 7F" +
                  std::string(14 * 3, ' ') + "  [..]\n");
}

TEST(SecErr, LastErrorIsBoundedAndCleared) {
    // 80 characters exceed the description buffer, so only the first 63 are expected back.
    const std::string longDesc(80, 'd');
    secErr_setLast(SEC_ERR_CTL, 4, longDesc.c_str());
    SecErr e = secErr_getLast();
    EXPECT_EQ(e.code, SEC_ERR_CTL);
    EXPECT_EQ(e.subCode, 4);
    EXPECT_EQ(std::string(e.desc), longDesc.substr(0, 63));
    secErr_clear();
    e = secErr_getLast();
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.desc, "");
}

// Covers value, digit-count, part-count and length limits, trailing space, letters, empty and null
// input.
TEST(SecNetUtil, DottedQuads) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"1.2.3.4", 1},
        {"255.255.255.255", 1},
        {"0.0.0.0", 1},
        {"256.1.1.1", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1..3.4", 0},
        {"1.2.3.4 ", 0},
        {"a.b.c.d", 0},
        {"", 0},
        {nullptr, 0},
        {"0001.2.3.4", 0},
        {"255.255.255.2555", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDottedQuad(c.text), c.want) << (c.text ? c.text : "null");
}

TEST(SecNetUtil, BlockingSwitchesAndNames) {
    int fds[2];
    // A new socketpair descriptor starts blocking, so the first check expects 1.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    EXPECT_EQ(isBlocking(fds[0]), 1);
    EXPECT_EQ(setNonBlocking(fds[0]), 0);
    EXPECT_EQ(isBlocking(fds[0]), 0);
    EXPECT_EQ(setBlocking(fds[0]), 0);
    EXPECT_EQ(isBlocking(fds[0]), 1);
    close(fds[0]);
    close(fds[1]);
    {
        // A -1 descriptor makes both calls log at EROR level, and the capture collects those lines
        // from stdout.
        CaptureStdout out;
        EXPECT_EQ(isBlocking(-1), 0);
        EXPECT_EQ(setBlocking(-1), 1);
        const std::string text = out.text();
        EXPECT_NE(text.find("invalid sock -1"), std::string::npos);
        EXPECT_NE(text.find("failed to set blocking on sock -1"), std::string::npos);
    }
    EXPECT_EQ(hasSlash("/tmp/x"), 1);
    EXPECT_EQ(hasSlash("x"), 0);
    // A numeric literal resolves to itself; an empty name returns an empty string without a
    // lookup.
    EXPECT_STREQ(hostToDotted("127.0.0.1"), "127.0.0.1");
    EXPECT_STREQ(hostToDotted(""), "");
    EXPECT_STREQ(addrToHostName("not an address"), "");
}

}  // namespace
