// The transport: header bytes, request ids, replies that are short, late,
// missing or for another request, and the slot.
#include <syslog.h>

#include <chrono>
#include <optional>

#include "certd_fixture.h"
#include "sec_req_internal.h"

namespace {

using certd::detail::makeRequestId;

TEST(SecReqIds, FormulaAndWrap) {
    // The id is (pid mod 65536) × 16384 + sequence: a pid of 65536 + 300 gives the same id as 300,
    // e.g. 300 × 16384 + 9999.
    EXPECT_EQ(makeRequestId(300, 1), 300u * 16384 + 1);
    EXPECT_EQ(makeRequestId(65536 + 300, 9999), 300u * 16384 + 9999);
    EXPECT_EQ(makeRequestId(65535, 9999), 65535u * 16384 + 9999);

    SimCertd sim;
    // The next two requests use sequence 9999 and then 1, so the sequence wraps from 9999 back to
    // 1.
    certd::detail::setSequence(9998);
    CtlInfo info;
    ASSERT_EQ(secReq_getCTLInfo(&info), 0);
    ASSERT_EQ(secReq_getCTLInfo(&info), 0);
    const auto reqs = SimCertd::requests();
    ASSERT_EQ(reqs.size(), 2u);
    const auto pid = static_cast<uint32_t>(getpid());
    EXPECT_EQ(static_cast<uint32_t>(le32(reqs[0], 4)), makeRequestId(pid, 9999));
    EXPECT_EQ(static_cast<uint32_t>(le32(reqs[1], 4)), makeRequestId(pid, 1));
}

// Raw slot use: a request of `type` with `seconds`, the reply's status.
int rawRequest(int type, int seconds, int length = 16) {
    // The slot is acquired, its request length set, sent, read back only when the send returned 0,
    // and always freed so later calls don't find it busy.
    SecReqSlot* s = secReq_acquireSlot();
    EXPECT_NE(s, nullptr);
    s->reqLen = length;
    int st = sendSecReq(s, type, seconds);
    if (st == 0) st = recvSecRep(s);
    freeSecReq(s);
    return st;
}

TEST(SecReqTransport, HeaderBytesAndTimeoutClamp) {
    SimCertd sim;
    struct Case {
        int seconds;
        uint32_t wantMaxSec;
    } cases[] = {{5, 5}, {-3, 0}, {0, 0}, {121, 121}};
    CaptureStdout out;
    for (const auto& c : cases) EXPECT_EQ(rawRequest(SEC_REQ_CTL_INFO, c.seconds), 0);
    const auto reqs = SimCertd::requests();
    ASSERT_EQ(reqs.size(), std::size(cases));
    for (size_t i = 0; i < reqs.size(); ++i) {
        const auto& r = reqs[i];
        ASSERT_EQ(r.size(), 16u);
        EXPECT_EQ(r[0], SEC_REQ_CTL_INFO);
        // The type takes one byte; the next three are zero padding.
        EXPECT_EQ(r[1] | r[2] | r[3], 0);
        EXPECT_EQ(static_cast<uint32_t>(le32(r, 8)), static_cast<uint32_t>(getpid()));
        EXPECT_EQ(static_cast<uint32_t>(le32(r, 12)), cases[i].wantMaxSec);
        if (i) {
            // Consecutive requests get ids one apart, because each send advances the sequence by
            // one.
            EXPECT_EQ(le32(r, 4), le32(reqs[i - 1], 4) + 1);
        }
    }
    EXPECT_TRUE(contains(out.text(), "requested timeout 121 (> normal max 120)"));
}

struct Fault {
    std::string scenario;
    int wantRc;
    int32_t wantCode, wantSub;
    std::string wantDesc;
};

TEST(SecReqTransport, FaultyReplies) {
    const std::string desc64(64, 'e');
    const Fault faults[] = {
        {"on CTL_INFO len=83", 1, SEC_ERR_INTERNAL, SEC_INT_BAD_REP, "bad reply size"},
        {"on CTL_INFO len=0", 1, SEC_ERR_INTERNAL, SEC_INT_BAD_REP, "bad reply size"},
        // Long enough for a header but not for the CtlInfo: not a success.
        {"on CTL_INFO len=100", 1, SEC_ERR_INTERNAL, SEC_INT_BAD_REP, "bad reply size"},
        {"on CTL_INFO wrongid=3", 0, 0, 0, ""},
        {"on CTL_INFO wrongid=4", 1, SEC_ERR_INTERNAL, SEC_INT_WRONG_REP, "wrong reply"},
        {"on CTL_INFO status=1 err=7 sub=1 desc=\"no ctl here\"", 1, SEC_ERR_CTL, 1, "no ctl here"},
        {"on CTL_INFO status=3 err=11", 3, SEC_ERR_UNKNOWN, 0, ""},
        // An unterminated description is cut to its field.
        {"on CTL_INFO status=1 err=1 sub=2 desc=" + desc64, 1, SEC_ERR_INTERNAL, 2,
         desc64.substr(0, 63)},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.scenario);
        SimCertd sim(f.scenario);
        CtlInfo info;
        EXPECT_EQ(secReq_getCTLInfo(&info), f.wantRc);
        const SecErr e = secErr_getLast();
        EXPECT_EQ(e.code, f.wantCode);
        EXPECT_EQ(e.subCode, f.wantSub);
        EXPECT_EQ(std::string(e.desc), f.wantDesc);
    }
}

TEST(SecReqTransport, WaitsInVirtualTime) {
    struct Case {
        const char* name;
        bool server;
        int seconds;
        int32_t wantSub;
        const char* wantDesc;
        int64_t wantMs;
    } cases[] = {
        {"no server", false, 5, SEC_INT_NO_SERVICE, "certd not running", 1600},
        {"silent, 5 s", true, 5, SEC_INT_TIMEOUT, "req to certd timeout", 7000},
        {"silent, 120 s", true, 120, SEC_INT_TIMEOUT, "req to certd timeout", 122000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SimCertd> sim;
        if (c.server) sim.emplace("on CTL_INFO silent");
        VirtualClock clock;
        EXPECT_EQ(rawRequest(SEC_REQ_CTL_INFO, c.seconds), 1);
        const SecErr e = secErr_getLast();
        EXPECT_EQ(e.code, SEC_ERR_INTERNAL);
        EXPECT_EQ(e.subCode, c.wantSub);
        EXPECT_STREQ(e.desc, c.wantDesc);
        EXPECT_GE(clock.elapsed(), c.wantMs);
        EXPECT_LT(clock.elapsed(), c.wantMs + 100);
    }
}

TEST(SecReqTransport, RealTimeLimitAndLateReply) {
    using Clock = std::chrono::steady_clock;
    {
        SimCertd sim("on CTL_INFO silent");
        const auto start = Clock::now();
        EXPECT_EQ(rawRequest(SEC_REQ_CTL_INFO, 1), 1);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_STREQ(secErr_getLast().desc, "req to certd timeout");
        // In real time a 1-second request is given up no sooner than about 2.9 s.
        EXPECT_GE(ms, 2900);
        EXPECT_LT(ms, 6000);
    }
    {
        SimCertd sim("on CTL_INFO delay=1500");
        // A reply 1.5 s late, past the requested second, is still accepted within the extra
        // margin.
        EXPECT_EQ(rawRequest(SEC_REQ_CTL_INFO, 1), 0);
    }
}

TEST(SecReqTransport, UnlimitedWaitEndsWhenCertdExits) {
    // CTLupdate asks for 0 seconds, so only certd's exit ends its wait; the thread stops the
    // simulator after 300 ms.
    SimCertd sim("on CTL_UPDATE silent");
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim.stop();
    });
    int tftpErr = -1;
    EXPECT_EQ(secReq_CTLupdate(&tftpErr), 1);
    killer.join();
    const SecErr e = secErr_getLast();
    EXPECT_EQ(e.subCode, SEC_INT_ERR_EXIT);
    EXPECT_STREQ(e.desc, "certd exited?!");
}

TEST(SecReqTransport, BusySlotGivesUpAfterTwentySeconds) {
    SimCertd sim;
    SecReqSlot* held = secReq_acquireSlot();
    ASSERT_NE(held, nullptr);
    VirtualClock clock;
    CtlItem item;
    CaptureStdout out;
    EXPECT_EQ(secReq_getCTLItem(0, &item), 1);
    EXPECT_TRUE(
        contains(out.text(), "EROR:secReq_getCTLItem: ** resource busy, last request pending"));
    // Exactly 20000 virtual ms pass waiting for the held slot before the busy error is recorded,
    // and no request is sent.
    EXPECT_EQ(clock.elapsed(), 20000);
    const SecErr e = secErr_getLast();
    EXPECT_EQ(e.code, SEC_ERR_INTERNAL);
    EXPECT_EQ(e.subCode, SEC_INT_RESOURCE_BUSY);
    EXPECT_STREQ(e.desc, "resource busy");
    freeSecReq(held);
    EXPECT_TRUE(SimCertd::requests().empty());
}

TEST(SecReqTransport, InvalidRequestSyslogLine) {
    SimCertd sim;
    openlog("reqtest", 0, LOG_USER);
    secLog_setSyslog(1);
    // A request length of 0 is rejected by sendSecReq before anything is sent, which the empty
    // requests() check confirms.
    EXPECT_EQ(rawRequest(SEC_REQ_CTL_INFO, 5, 0), 1);
    secLog_setSyslog(0);
    EXPECT_EQ(secErr_getLast().subCode, SEC_INT_BAD_REQ);
    // The leading 3 is the syslog priority LOG_ERR, followed by the ident set by openlog.
    EXPECT_TRUE(testkit::waitForLogLine("3 reqtest: EROR:sendSecReq: invalid req"));
    EXPECT_TRUE(SimCertd::requests().empty());
}

TEST(SecReqTransport, ClientSocketPath) {
    SimCertd sim;
    // Closing first makes initClient create the socket anew, and the closeClient at the end must
    // remove its path.
    secReq_closeClient();
    const std::string path = "/tmp/secClnt_pid_" + std::to_string(getpid());
    EXPECT_EQ(secReq_initClient(), 0);
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    secReq_closeClient();
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

}  // namespace
