// The operations: what each sends, what it returns, and what it copies back.
#include <functional>

#include "certd_fixture.h"
#include "sec_req_internal.h"

namespace {

namespace off = certd::off;

// Scenario text that SimCertd parses into its state: the two item lines give the CTL the two
// entries checked through numEntries, the cert line feeds getCertInfo, and "update result" is the
// value CTLupdate is expected to return in the table below.
constexpr const char* kWorld = R"(
ctl valid=1 timestamp=1700000000 hash=0102030405 signer=5349474e issuer=495353 serial=0a0b
item type=3 ip=10.0.0.5 dns=tftp.example cert=1
item type=4 ip=10.0.0.9 dns=capf.example
cert type=1 valid=1 subject=4c5343 notbefore=100 notafter=200
capf ip=10.0.0.9 dns=capf.example port=3804 prio=1
capfstatus ip=10.0.0.9 status=4 reason=-1
update result=8
)";

// One row of the operation table: the call to make, the type byte and max-seconds word its request
// must carry, the request's exact length in bytes, the expected return value, and an optional
// check of further request bytes.
struct OpCase {
    const char* name;
    std::function<int()> call;
    int type, maxSec, length, want;
    std::function<void(const std::vector<uint8_t>&)> checkReq;  // may be empty
};

// The out-parameters live at namespace scope so that the capture-free lambdas can fill them and
// the checks after the loop can read what each call copied back; gTftp starts at -1 so a 0
// afterwards shows it was written.
CtlItem gItem;
CtlInfo gInfo;
CertInfo gCert;
CapfServer gCapf;
CapfStatus gStatus;
int gTftp = -1;

TEST(SecReqOps, OperationTable) {
    SimCertd sim(kWorld);
    // The table's getCapf(1) is later expected to return this server's address and port, so the
    // simulator reports back what setCapf sent.
    const CapfServer newServer{"10.0.0.10", "capf2", 3805, 2, 0};
    // The rows run in order against one simulator and share its state: setCapf precedes getCapf,
    // and CTLdelete precedes the last lookup, which then gets SEC_ST_NONSECURE instead of
    // SEC_ST_SECURE.
    const OpCase cases[] = {
        {"CTLupdate", [] { return secReq_CTLupdate(&gTftp); }, SEC_REQ_CTL_UPDATE, 0, 16, 8, {}},
        {"LookupSrvr secure", [] { return secReq_LookupSrvr("tftp.example", SEC_SRVR_TFTP); },
         SEC_REQ_LOOKUP_SRVR, 120, 84, SEC_ST_SECURE,
         [](const std::vector<uint8_t>& r) {
             EXPECT_EQ(le32(r, off::kLookupType), SEC_SRVR_TFTP);
             // The name travels in a 64-byte text field.
             EXPECT_EQ(textAt(r, off::kLookupName, 64), "tftp.example");
         }},
        {"LookupSrvr wrong type",
         [] { return secReq_LookupSrvr("10.0.0.5", SEC_SRVR_CAPF); },
         SEC_REQ_LOOKUP_SRVR,
         120,
         84,
         SEC_ST_NOT_FOUND,
         {}},
        {"getCTLItem", [] { return secReq_getCTLItem(1, &gItem); }, SEC_REQ_CTL_ITEM, 120, 20, 0,
         [](const std::vector<uint8_t>& r) { EXPECT_EQ(le32(r, off::kCtlItemIndex), 1); }},
        {"getCTLItem 100", [] { return secReq_getCTLItem(100, &gItem); }, SEC_REQ_CTL_ITEM, 120, 20,
         0, [](const std::vector<uint8_t>& r) { EXPECT_EQ(le32(r, off::kCtlItemIndex), 100); }},
        {"getCTLInfo", [] { return secReq_getCTLInfo(&gInfo); }, SEC_REQ_CTL_INFO, 120, 16, 0, {}},
        {"getCertInfo", [] { return secReq_getCertInfo(SEC_CERT_LSC, &gCert); }, SEC_REQ_CERT_INFO,
         120, 20, 0,
         [](const std::vector<uint8_t>& r) { EXPECT_EQ(le32(r, off::kCertInfoType), 1); }},
        {"setCapf", [&] { return secReq_setCapf(&newServer); }, SEC_REQ_CAPF_SET, 20, 112, 0,
         [&](const std::vector<uint8_t>& r) {
             // 112 bytes are the 16-byte header plus the payload, and the CapfServer struct is
             // copied byte for byte right after the header.
             ASSERT_EQ(r.size(), 112u);
             EXPECT_EQ(std::memcmp(r.data() + 16, &newServer, sizeof newServer), 0);
         }},
        {"getCapf", [] { return secReq_getCapf(1, &gCapf); }, SEC_REQ_CAPF_GET, 20, 20, 0,
         [](const std::vector<uint8_t>& r) { EXPECT_EQ(le32(r, off::kCapfGetIndex), 1); }},
        {"getCapfStatus",
         [] { return secReq_getCapfStatus(&gStatus); },
         SEC_REQ_CAPF_STATUS,
         20,
         16,
         0,
         {}},
        {"initiateCapf", [] { return secReq_initiateCapf(3, 1, "1234"); }, SEC_REQ_CAPF_START, 20,
         88, 0,
         [](const std::vector<uint8_t>& r) {
             EXPECT_EQ(le32(r, off::kCapfStartMode), 3);
             // initiateCapf records CAPF_REASON_MANUAL, while startCapf with an empty string
             // records CAPF_REASON_AUTO.
             EXPECT_EQ(le32(r, off::kCapfStartReason), CAPF_REASON_MANUAL);
             EXPECT_EQ(textAt(r, off::kCapfStartAuth, 64), "1234");
         }},
        {"startCapf without string", [] { return secReq_startCapf(1, ""); }, SEC_REQ_CAPF_START, 20,
         88, 0,
         [](const std::vector<uint8_t>& r) {
             EXPECT_EQ(le32(r, off::kCapfStartReason), CAPF_REASON_AUTO);
         }},
        {"cancelCapf", [] { return secReq_cancelCapf(); }, SEC_REQ_CAPF_CANCEL, 20, 16, 0, {}},
        {"clearCapf", [] { return secReq_clearCapf(); }, SEC_REQ_CAPF_CLEAR, 20, 16, 0, {}},
        {"CTLdelete", [] { return secReq_CTLdelete(); }, SEC_REQ_CTL_DELETE, 120, 16, 0, {}},
        {"LookupSrvr after delete",
         [] { return secReq_LookupSrvr("tftp.example", 1); },
         SEC_REQ_LOOKUP_SRVR,
         120,
         84,
         SEC_ST_NONSECURE,
         {}},
    };
    // Every operation must send exactly one request; the type byte sits at offset 0 and the
    // max-seconds word at offset 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // requests() keeps growing for the whole test, so the count before the call is compared
        // rather than indexing from zero.
        const size_t before = SimCertd::requests().size();
        EXPECT_EQ(c.call(), c.want);
        const auto reqs = SimCertd::requests();
        // ASSERT so that reqs.back() below is the request this call sent.
        ASSERT_EQ(reqs.size(), before + 1);
        const auto& r = reqs.back();
        ASSERT_EQ(static_cast<int>(r.size()), c.length);
        EXPECT_EQ(r[0], c.type);
        // CAPF operations ask for 20 seconds, CTL and lookup operations for 120, and CTLupdate for
        // 0, which with a silent certd waits until certd exits.
        EXPECT_EQ(le32(r, 12), c.maxSec);
        if (c.checkReq) c.checkReq(r);
    }
    // What was copied back to the callers.
    EXPECT_EQ(gTftp, 0);
    // Two, from the two item lines of kWorld.
    EXPECT_EQ(gInfo.numEntries, 2);
    EXPECT_EQ(gInfo.signerLen, 4);
    EXPECT_EQ(std::memcmp(gInfo.signer, "SIGN", 4), 0);
    EXPECT_EQ(gInfo.timestamp, 1700000000u);
    EXPECT_EQ(gCert.certType, 1);
    EXPECT_EQ(gCert.notAfter, 200u);
    // Index 1 now holds the server that setCapf sent, not the one kWorld listed.
    EXPECT_STREQ(gCapf.ipAddr, "10.0.0.10");
    EXPECT_EQ(gCapf.port, 3805);
    // Both values come from the capfstatus line of kWorld.
    EXPECT_EQ(gStatus.status, 4);
    EXPECT_STREQ(gStatus.ipAddr, "10.0.0.9");
}

TEST(SecReqOps, ItemCopiedAndPrefilled) {
    SimCertd sim(kWorld);
    CtlItem item;
    // Index 0 is the first item line of kWorld, the one with type=3 and cert=1.
    ASSERT_EQ(secReq_getCTLItem(0, &item), 0);
    EXPECT_EQ(item.hasItem, 1);
    EXPECT_EQ(item.itemType, 3);
    EXPECT_STREQ(item.ipAddr, "10.0.0.5");
    EXPECT_STREQ(item.dnsName, "tftp.example");
    EXPECT_EQ(item.hasCert, 1);
    // No reply: the caller keeps the prefilled record.
    SimCertd broken("on CTL_ITEM len=83");
    // Filling with 0x55 makes any field the function leaves alone show up; the checks prove it
    // writes a default record (itemType -1, hasItem 0, empty name) before asking and keeps that
    // record when no usable reply arrives.
    std::memset(&item, 0x55, sizeof item);
    EXPECT_EQ(secReq_getCTLItem(0, &item), 1);
    EXPECT_EQ(item.itemType, -1);
    EXPECT_EQ(item.hasItem, 0);
    EXPECT_STREQ(item.dnsName, "");
}

// Each bad argument returns 1, records SEC_ERR_INTERNAL/SEC_INT_BAD_ARG with the row's text as
// description, and sends nothing; since indexes 100 and 0 were accepted above, 101 and -1 mark the
// valid range 0..100.
TEST(SecReqOps, ArgumentErrorsSendNothing) {
    SimCertd sim(kWorld);
    CtlItem item;
    CapfServer server{};
    const CapfServer badPort{"1.2.3.4", "", -1, 0, 0};
    struct Case {
        const char* desc;
        std::function<int()> call;
    } cases[] = {
        {"invalid index", [&] { return secReq_getCTLItem(101, &item); }},
        {"invalid index", [&] { return secReq_getCTLItem(-1, &item); }},
        {"NULL arg", [] { return secReq_getCTLItem(0, nullptr); }},
        {"NULL arg", [] { return secReq_getCTLInfo(nullptr); }},
        {"NULL arg", [] { return secReq_getCertInfo(0, nullptr); }},
        {"invalid cert type",
         [] {
             CertInfo c;
             // Cert type 2 is rejected, while SEC_CERT_LSC, sent as 1 in the table, is accepted.
             return secReq_getCertInfo(2, &c);
         }},
        {"bad srvr name", [] { return secReq_LookupSrvr("", SEC_SRVR_TFTP); }},
        {"bad srvr name", [] { return secReq_LookupSrvr(nullptr, SEC_SRVR_TFTP); }},
        {"null info arg", [] { return secReq_setCapf(nullptr); }},
        {"bad port/prio arg", [&] { return secReq_setCapf(&badPort); }},
        {"bad index arg", [&] { return secReq_getCapf(-1, &server); }},
        {"null info arg", [] { return secReq_getCapf(0, nullptr); }},
        {"null status arg", [] { return secReq_getCapfStatus(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.call(), 1);
        const SecErr e = secErr_getLast();
        EXPECT_EQ(e.code, SEC_ERR_INTERNAL);
        EXPECT_EQ(e.subCode, SEC_INT_BAD_ARG);
        EXPECT_STREQ(e.desc, c.desc);
    }
    // This checks the whole test: none of the rejected calls reached the simulator.
    EXPECT_TRUE(SimCertd::requests().empty());
}

TEST(SecReqOps, ResultsWhenCertdFailsOrIsSilent) {
    struct Case {
        const char* scenario;
        std::function<int()> call;
        // For replies that carry a status, that status is returned as it stands, e.g. status=5
        // gives 5 and status=3 gives 3.
        int want;
    } cases[] = {
        // A lookup without an answer means "not in the CTL".
        {"on LOOKUP_SRVR len=83", [] { return secReq_LookupSrvr("x", 1); }, SEC_ST_NOT_FOUND},
        {"on LOOKUP_SRVR status=1 err=7 sub=13", [] { return secReq_LookupSrvr("x", 1); }, 1},
        {"on CTL_UPDATE len=83", [] { return secReq_CTLupdate(&gTftp); }, 1},
        {"on CTL_UPDATE status=5 err=9 sub=2", [] { return secReq_CTLupdate(&gTftp); }, 5},
        {"on CAPF_CANCEL status=3 err=10 sub=6", [] { return secReq_cancelCapf(); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Each scenario gets a fresh simulator made only from its own "on" line.
        SimCertd sim(c.scenario);
        EXPECT_EQ(c.call(), c.want);
    }
    EXPECT_EQ(gTftp, 2);  // the TFTP error of the failed update
}

TEST(SecReqOps, CtlUpdateTftpFailureIsReported) {
    SimCertd sim("on CTL_UPDATE status=5 err=9 sub=4");
    CaptureStdout out;
    int tftpErr = 0;
    // The reply's status is returned, and its sub-code 4 is copied into the caller's TFTP error.
    EXPECT_EQ(secReq_CTLupdate(&tftpErr), 5);
    EXPECT_EQ(tftpErr, 4);
    EXPECT_TRUE(contains(out.text(),
                         "WARN:secReq_CTLupdate: TFTP operation failed during CTL "
                         "Update, tftperr=4"));
}

TEST(SecReqOps, GetCapfWithAnotherIndexKeepsTheData) {
    // The poke overwrites reply bytes at offset 84, where the test's log message shows the reply's
    // index is read, so it says 5 while 0 was requested.
    SimCertd sim(std::string(kWorld) + "on CAPF_GET poke=84:05000000\n");
    CapfServer server{};
    CaptureStdout out;
    // The call returns 1, yet the server record is still filled from the reply.
    EXPECT_EQ(secReq_getCapf(0, &server), 1);
    EXPECT_STREQ(server.ipAddr, "10.0.0.9");
    EXPECT_EQ(server.port, 3804);
    EXPECT_TRUE(contains(out.text(), "requested index 0, got index 5, ignoring"));
}

TEST(SecReqOps, LongAuthStringIsCutAndNeverShown) {
    SimCertd sim(kWorld);
    // 70 characters, longer than the 64-byte auth field.
    const std::string secret = std::string(35, 'Q') + std::string(35, 'W');
    // Verbose and debug output are both on, so anything the dump could print would be caught here.
    secLog_setVerbose(1);
    secLog_setDebug(1);
    CaptureStdout out;
    EXPECT_EQ(secReq_initiateCapf(1, 1, secret.c_str()), 0);
    secLog_setVerbose(0);
    secLog_setDebug(0);
    const std::string text = out.text();
    const auto r = SimCertd::requests().back();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + off::kCapfStartAuth), 64),
              secret.substr(0, 63) + '\0');
    EXPECT_TRUE(contains(text, "auth string is too big"));
    EXPECT_TRUE(contains(text, "   (to avoid exposure, auth string is not printed)\n"));
    EXPECT_TRUE(contains(text, "   <hidden text>\n"));
    EXPECT_FALSE(contains(text, "QQQQ"));
    EXPECT_FALSE(contains(text, "51 51 51"));  // 'Q' in hex
}

TEST(SecReqOps, CapfStatusCacheWhileSlotIsBusy) {
    SimCertd sim(kWorld);
    CapfStatus st;
    // A successful poll caches status 4 so the busy polls below have something to return.
    ASSERT_EQ(secReq_getCapfStatus(&st), 0);
    ASSERT_EQ(st.status, 4);
    {
        VirtualClock clock;
        // While this slot is held, every poll finds the transport busy; the VirtualClock lets
        // those waits pass without real time.
        SecReqSlot* held = secReq_acquireSlot();
        ASSERT_NE(held, nullptr);
        // The first ten busy polls still return 0 and hand back the cached status unchanged.
        for (int poll = 1; poll <= 10; ++poll) {
            EXPECT_EQ(secReq_getCapfStatus(&st), 0);
            EXPECT_EQ(st.status, 4) << poll;
            EXPECT_EQ(st.reason, -1) << poll;
        }
        EXPECT_EQ(secReq_getCapfStatus(&st), 0);  // the eleventh busy poll
        // On the eleventh busy poll the status becomes -1 with reason 2, and on the twelfth reason
        // drops to -1 as well.
        EXPECT_EQ(st.status, -1);
        EXPECT_EQ(st.reason, 2);
        EXPECT_EQ(secReq_getCapfStatus(&st), 0);
        EXPECT_EQ(st.status, -1);
        EXPECT_EQ(st.reason, -1);
        freeSecReq(held);
    }
    // After another failure a known status is marked as lost (reason 2).
    ASSERT_EQ(secReq_getCapfStatus(&st), 0);
    ASSERT_EQ(st.status, 4);
    // A certd that never answers: the known status 4 is kept, and reason 2 marks it as lost.
    SimCertd silent("on CAPF_STATUS silent");
    VirtualClock clock;
    EXPECT_EQ(secReq_getCapfStatus(&st), 0);
    EXPECT_EQ(st.status, 4);
    EXPECT_EQ(st.reason, 2);
}

TEST(SecReqOps, ReplyTextsAndLengthsStayInTheirFields) {
    // CTL_ITEM dns name (offset 128) and CtlInfo signer length (offset 200)
    // as a careless certd might send them.
    const std::string dns64 =
        "6161616161616161616161616161616161616161616161616161616161616161"
        "6161616161616161616161616161616161616161616161616161616161616161";
    // The first poke writes 64 bytes with no terminator into the DNS name field; the second
    // overwrites the signer length with an oversized value and fills offset 116 with all-ones
    // bytes.
    SimCertd sim(std::string(kWorld) + "on CTL_ITEM poke=128:" + dns64 +
                 "\non CTL_INFO poke=200:e8030000 poke=116:ffffffff\n");
    secLog_setDebug(1);
    CaptureStdout out;
    CtlItem item;
    ASSERT_EQ(secReq_getCTLItem(0, &item), 0);
    // The name is cut to 63 characters plus its terminator.
    EXPECT_EQ(std::string(item.dnsName), std::string(63, 'a'));
    CtlInfo info;
    ASSERT_EQ(secReq_getCTLInfo(&info), 0);
    secLog_setDebug(0);
    // The copied lengths stay in range: the signer length is limited to 80, and the hash length
    // comes out as 0.
    EXPECT_EQ(info.signerLen, 80);
    EXPECT_EQ(info.hashLen, 0);
    const std::string text = out.text();
    EXPECT_TRUE(contains(text, "   dns name    : " + std::string(63, 'a') + "\n"));
    // The debug dump prints the length as it arrived, while the caller's record holds the limited
    // one.
    EXPECT_TRUE(contains(text, "   signer len : 1000\n"));
}

TEST(SecReqDump, LookupRequestAndReplyLines) {
    SimCertd sim(kWorld);
    secLog_setDebug(1);
    CaptureStdout out;
    EXPECT_EQ(secReq_LookupSrvr("tftp.example", SEC_SRVR_TFTP), SEC_ST_SECURE);
    secLog_setDebug(0);
    const std::string text = out.text();
    // The request id printed in the dump is the word at offset 4 of the sent request.
    const std::string id = std::to_string(le32(SimCertd::requests().back(), 4));
    const std::string pid = std::to_string(getpid());
    for (const std::string& line :
         {"BEGIN SEC REQ:\n   req-type     : 4 (LOOKUP_SRVR)\n   req-id       : " + id +
              " (pid:" + pid + "/seq:",
          "   clnt-pid     : " + pid +
              " \n   max-sec      : 120 (seconds)\n  LOOKUP REQ:\n"
              "   srvr name     : tftp.example\n   srvr type     : 1 (TFTP)\nEND SEC REQ\n",
          std::string("   status       : 0 (OK) \n   errcode      : 0 (NONE)\n"
                      "   sub-errcode  : 0 (N/A)\n   err-desc     : <>\n  LOOKUP REP:\n"
                      "   srvr name     : tftp.example\n   srvr type     : 1 (TFTP)\n"
                      "   lookup result : 9 (SECURE)\nEND SEC REP\n")})
        EXPECT_TRUE(contains(text, line)) << line << "\nin:\n" << text;
}

TEST(SecReqDump, RandomBytesAreHidden) {
    // A reply built by hand: type byte, a count of 256, then 256 payload bytes.
    uint8_t rep[344] = {};
    rep[0] = SEC_REQ_RAND_BYTES;
    certd::detail::write32(rep, off::kRepRandCount, 256);
    std::memset(rep + off::kRepRandBytes, 'R', 256);
    secLog_setVerbose(1);
    CaptureStdout out;
    certd::detail::dumpReply(rep, sizeof rep);
    uint8_t shortRep[90] = {};
    shortRep[0] = SEC_REQ_RAND_BYTES;
    certd::detail::dumpReply(shortRep, sizeof shortRep);  // too short for payload lines
    // 15 bytes are fewer than the 16-byte header, so the dump prints the null/bad marker instead
    // of fields.
    certd::detail::dumpRequest(shortRep, 15);
    secLog_setVerbose(0);
    const std::string text = out.text();
    EXPECT_TRUE(contains(text,
                         "  GET RAND BYTES REP:\n   num bytes : 256\n"
                         "   (to avoid exposure, rand data is not printed)\n"
                         "  REP DUMP (344 b):\n"));
    EXPECT_TRUE(contains(text, "   <hidden text>\n"));
    EXPECT_FALSE(contains(text, "RRRR"));
    EXPECT_FALSE(contains(text, "52 52"));
    // The heading appears only once, so the 90-byte reply printed no payload section.
    EXPECT_EQ(text.find("GET RAND BYTES REP"), text.rfind("GET RAND BYTES REP"));
    EXPECT_TRUE(contains(text, "BEGIN SEC REQ:\n   *** null/bad req ***\nEND SEC REQ\n"));
}

}  // namespace
