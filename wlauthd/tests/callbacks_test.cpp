// The toolkit's callbacks on a started supplicant thread: callback type to
// driver call, trace, toolkit call or default handling; the certificate
// decision, the private-key password and the PAC offer rule.
#include "callbacks.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "manager.h"
#include "pac_store.h"

namespace wlauthd::test {
namespace {

// A record with bytes placed in the record itself from data word i.
ODSTK_CB_RECORD inlineRecord(uint32_t type, size_t word, const Bytes& bytes) {
    // The record is zeroed and words[1] carries the callback type; the bytes are copied into the
    // data words starting at index word, so they lie inside the record itself rather than behind a
    // pointer.
    ODSTK_CB_RECORD r{};
    r.words[1] = type;
    std::memcpy(ODSTK_CB_DataWords(&r) + word, bytes.data(), bytes.size());
    return r;
}
// Bytes first, first+1, ... wrapping modulo 256; counting(4) gives 1 2 3 4.
Bytes counting(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}
// sized(20) is 20 bytes counting from 0x40 whose first four bytes are then overwritten with 20 in
// host byte order, so only bytes 4 to 19 keep the counting values.
Bytes sized(uint32_t n) {  // a record whose first u32 is its length
    Bytes b = counting(n, 0x40);
    std::memcpy(b.data(), &n, 4);
    return b;
}

class Callbacks : public SupplicantTest {
  protected:
    // Started as the manager starts it, which keeps the identities.
    void SetUp() override {
        // The order matters: settings are reset before the manager starts, and sets() and calls()
        // then drop what startup recorded, so each test's first read holds only its own driver
        // settings and toolkit calls.
        prepare();
        ResetSettings(true);
        g_bTerminate = 0;
        ASSERT_EQ(1, InitTIS_Manager("tiwlan0"));
        settle();
        sets();
        calls();
        // mkdtemp replaces the X's with a unique name; the PAC store and the fallback key password
        // file live in this directory for the length of the test.
        char dir[] = "/tmp/cbXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        SetPacStorePath((dir_ + "/eap-fast-pacs").c_str());
        ForgetPacQueue();
        DiscardPrivateKeyPassword();
        // Points the fallback at a file that does not exist in the fresh directory, so no file
        // supplies a password at the start.
        LoadFallbackKeyPassword((dir_ + "/none").c_str());
        // Discards the trace lines that startup wrote.
        traces();
    }
    // The PAC queue and store path are dropped before the directory is removed; the manager is
    // terminated and pending driver events are drained before the base teardown runs.
    void TearDown() override {
        ForgetPacQueue();
        SetPacStorePath(nullptr);
        std::filesystem::remove_all(dir_);
        ResetIdentity();
        TerminateTIS_Manager();
        tiwlan::drainEvents();
        SupplicantTest::TearDown();
    }
    // The record is kept in last_ because the handler writes its outputs into it; word() and last_
    // read them after the call.
    void raise(ODSTK_CB_RECORD r) {
        last_ = r;
        OnSupplicantEvent(nullptr, &last_);
    }
    void raise(const odstk::Raise& r) { raise(r.record()); }
    std::vector<std::string> traces() {
        std::lock_guard lock(gTraceMutex);
        std::vector<std::string> out;
        // Keeps only the text after the first "h ", dropping the prefix the trace hook adds.
        for (const std::string& line : gTrace) out.push_back(line.substr(line.find("h ") + 2));
        gTrace.clear();
        return out;
    }
    // Reads data word i of the last raised record as the handler left it.
    uintptr_t word(size_t i) { return ODSTK_CB_DataWords(&last_)[i]; }

    std::string dir_;
    ODSTK_CB_RECORD last_{};
};

TEST_F(Callbacks, DriverTypesSendTheirBytesWithTheirCode) {
    // The FHKM request below claims a length of 26 and is expected to send all 34 bytes (26 + 8);
    // claiming 27 sends nothing.
    const Bytes fhkm = counting(26 + 8);
    Bytes tooLong = sized(20);
    tooLong[0] = 81;  // runs past the record
    struct Case {
        ODSTK_CB_RECORD record;
        std::vector<std::string> sets;
        std::string trace;
    };
    const Case cases[] = {
        {inlineRecord(5, 0, counting(44)), {"0x223404 slot 5"}, "From Suppl: ODSTK_CB_SET_WEP\n"},
        {inlineRecord(6, 2, sized(20)),
         {"0x223434 " + tiwlan::toHex(sized(20))},
         "From Suppl: ODSTK_CB_ADD_KEY\n"},
        {inlineRecord(6, 2, tooLong), {}, "From Suppl: ODSTK_CB_ADD_KEY\n"},
        {inlineRecord(7, 0, counting(14)),
         {"0x223438 " + tiwlan::toHex(counting(14))},
         "From Suppl: ODSTK_CB_REMOVE_KEY\n"},
        {inlineRecord(9, 1, counting(24)),
         {"0x223474 " + tiwlan::toHex(counting(24))},
         "ODSTK_CB_WVX_ROGUE_AP (Detected)\n"},
        {inlineRecord(10, 1, counting(6)),
         {"0x223478 " + tiwlan::toHex(counting(6))},
         "ODSTK_CB_WVX_REPORT_ROGUE_APS\n"},
        {inlineRecord(17, 1, counting(42)),
         {"0x2234a0 " + tiwlan::toHex(counting(42))},
         "ODSTK_CB_WVX_NOTIFY_AUTH_SUCCESS\n"},
        {odstk::Raise(18).word(0, reinterpret_cast<uintptr_t>(fhkm.data())).word(1, 26).record(),
         {"0x22347c " + tiwlan::toHex(fhkm)},
         "ODSTK_CB_WVX_FHKM_REQUEST\n"},
        {odstk::Raise(18).word(0, reinterpret_cast<uintptr_t>(fhkm.data())).word(1, 27).record(),
         {},
         "ODSTK_CB_WVX_FHKM_REQUEST\n"},
        {odstk::Raise(19).word(0, 2).record(), {"0x223480 2"}, "ODSTK_CB_WVX_FHKM_RESULT\n"},
        {inlineRecord(20, 0, sized(28)),
         {"0x2234a4 " + tiwlan::toHex(sized(28))},
         "ODSTK_CB_SET_PMKID_MAP \n"},
    };
    // Each record must yield exactly its listed driver settings and exactly one trace line;
    // traces() first discards anything left over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace + std::to_string(c.record.words[1]));
        traces();
        raise(c.record);
        EXPECT_EQ(sets(), c.sets);
        EXPECT_EQ(traces(), std::vector<std::string>{c.trace});
    }
}

TEST_F(Callbacks, EapolFramesGoToTheBssidAndThePreauthTarget) {
    // Joining first gives the handler a BSSID: the type 8 frame goes to kAp1 with EtherType
    // 0x888E, and the type 25 frame goes to the record's target kAp3 with 0x88C7, both from kOwn.
    ASSERT_NO_FATAL_FAILURE(joined());
    const Bytes body{0x01, 0x01, 0x00, 0x00};
    raise(odstk::Raise(8).bytes(0, body));
    raise(odstk::Raise(25).target(kAp3.data()).bytes(0, body));
    EXPECT_EQ(sets(), (std::vector<std::string>{
                          "0x223444 " + tiwlan::toHex(frame(kAp1, kOwn, 0x888E, body)),
                          "0x223444 " + tiwlan::toHex(frame(kAp3, kOwn, 0x88C7, body))}));
}

TEST_F(Callbacks, UnhandledTypesGoToTheToolkit) {
    // Each of these types must produce exactly one default toolkit call carrying its own type and
    // nothing else.
    for (uint32_t type : {11u, 12u, 13u, 21u, 24u, 26u, 29u, 31u, 36u, 40u, 44u, 48u, 99u}) {
        raise(odstk::Raise(type));
        EXPECT_EQ(calls(),
                  std::vector<std::string>{"ODSTK_DefaultCallback " + std::to_string(type)});
    }
    // These four types are handled locally with no toolkit call and no driver setting; the four
    // raises give only three trace lines, so one of the types traces nothing.
    for (uint32_t type : {3u, 4u, 16u, 23u}) raise(odstk::Raise(type));
    EXPECT_EQ(calls(), std::vector<std::string>{});
    EXPECT_EQ(sets(), std::vector<std::string>{});
    EXPECT_EQ(traces(), (std::vector<std::string>{
                            "ODSTK_CB_CONNECTION_ERROR SetEvent(g_hEvent) - Currently ignoring\n",
                            "From Suppl: ODSTK_CB_MEDIA_ROAM\n",
                            "Roaming: will suppress media disconnect until timeout\n"}));
}

// No identity has been set in this test, so the link is given none, followed by a period of 3600.
TEST_F(Callbacks, StartAuthenticationHandsTheLinkTheIdentity) {
    raise(odstk::Raise(15));
    EXPECT_EQ(calls(), (std::vector<std::string>{"ODSTK_LINK_SetIdentity none",
                                                 "ODSTK_LINK_SetPeriod 3600"}));
    EXPECT_EQ(traces(), std::vector<std::string>{"ODSTK_CB_START_AUTHENTICATION \n"});
}

TEST_F(Callbacks, CertificateDecisionFollowsTheLastIdentity) {
    ODSTK_HANDLE first = nullptr;
    // The last argument of CreateIdentity decides the certificate callbacks: with 1, types 14 and
    // 30 keep data word 1 at 7 and pass to the default callback; with 0, the word is cleared to 0
    // and the toolkit is not called.
    for (uint32_t flag : {0u, 1u}) {
        CreateIdentity("user", "pw", 13, nullptr, nullptr, 0, nullptr, 0, nullptr, flag);
        if (first) ODSTK_Release(first);  // only the newest stays the manager's
        first = g_hIdentity;
        // Drops the calls made while the identity was created.
        calls();
        for (uint32_t type : {14u, 30u}) {
            raise(odstk::Raise(type).word(1, 7));
            EXPECT_EQ(word(1), flag ? 7u : 0u);
            EXPECT_EQ(calls(), flag ? std::vector<std::string>{"ODSTK_DefaultCallback " +
                                                               std::to_string(type)}
                                    : std::vector<std::string>{});
        }
    }
}

TEST_F(Callbacks, PrivateKeyPasswordIsTheConfiguredOneElseTheFallback) {
    // Type 22 returns a pointer to the password text in data word 5.
    auto password = [&] {
        raise(odstk::Raise(22));
        return std::string(reinterpret_cast<const char*>(word(5)));
    };
    EXPECT_EQ(password(), "plum");
    // An empty configured password also falls back to "plum"; only a non-empty one replaces it.
    SetPassword("");
    EXPECT_EQ(password(), "plum");
    SetPassword("secret");
    EXPECT_EQ(password(), "secret");
    DiscardPrivateKeyPassword();

    const std::string file = dir_ + "/key-password";
    std::ofstream(file) << "grape\nignored\n";
    chmod(file.c_str(), 0640);
    EXPECT_FALSE(LoadFallbackKeyPassword(file.c_str()));  // readable by the group
    EXPECT_EQ(password(), "plum");
    chmod(file.c_str(), 0600);
    // With mode 0600 the file is accepted and only its first line becomes the fallback.
    EXPECT_TRUE(LoadFallbackKeyPassword(file.c_str()));
    EXPECT_EQ(password(), "grape");
    // No trace line may contain the fallback password.
    for (const std::string& line : traces()) EXPECT_EQ(line.find("grape"), std::string::npos);
}

TEST_F(Callbacks, PacOfferedThreeTimesInARowUntilAResult) {
    const Bytes aId{0xA1, 0xD0}, pac{0x50, 0x41, 0x43};
    auto cache = [&](uint32_t type, const Bytes& bytes) {
        raise(odstk::Raise(type).text(0, "alice").bytes(2, aId).bytes(4, bytes).word(6, 9));
    };
    // Each offer sets the low byte of data word 6 to 1 and returns the PAC through a pointer in
    // word 4 and a length in word 5; a null pointer means nothing is offered.
    auto offer = [&](uint32_t type) {
        raise(odstk::Raise(type).text(0, "alice").bytes(2, aId));
        EXPECT_EQ(last_.words[ODSTK_CB_DATA + 6] & 0xFF, 1u);  // done
        const auto* p = reinterpret_cast<const uint8_t*>(word(4));
        return p ? Bytes(p, p + word(5)) : Bytes{};
    };
    auto result = [&](uint32_t type, uintptr_t value) {
        raise(odstk::Raise(type).word(0, value).text(1, "alice").bytes(3, aId));
    };

    // Types 38 and 46 count toward the same limit: after three offers in a row the fourth returns
    // nothing. A result of 0 (type 39) starts the count again, a result of 0x2000 (type 47) stops
    // the offers, and a newly cached PAC (type 45) resumes them with the new bytes.
    EXPECT_EQ(offer(38), Bytes{});  // nothing stored yet
    cache(37, pac);
    EXPECT_EQ(offer(38), pac);
    EXPECT_EQ(offer(46), pac);
    EXPECT_EQ(offer(38), pac);
    EXPECT_EQ(offer(38), Bytes{});  // three offers without a result
    result(39, 0);
    EXPECT_EQ(offer(46), pac);
    result(47, 0x2000);  // a failure stops the offers
    EXPECT_EQ(offer(38), Bytes{});
    cache(45, {0x51});  // until a new PAC arrives
    EXPECT_EQ(offer(38), Bytes{0x51});
    EXPECT_EQ(FindCachedPac("alice", aId.data(), 2)->tExpiration, 9);
    EXPECT_EQ(sets(), std::vector<std::string>{});
    for (const std::string& line : traces()) EXPECT_EQ(line.find("PAC"), std::string::npos);
}

TEST_F(Callbacks, TracesLinkAndAuthenticationStates) {
    // States 1 to 8 each have a name; 0 and 9 both trace as unknown.
    for (uintptr_t state : {1, 2, 3, 4, 5, 6, 7, 8, 0, 9}) raise(odstk::Raise(1).word(0, state));
    EXPECT_EQ(
        traces(),
        (std::vector<std::string>{
            "Link state: idle\n", "Link state: authenticating\n", "Link state: key wait\n",
            "Link state: open/authenticated\n", "Link state: unauthenticated key wait\n",
            "Link state: open/unauthenticated\n", "Link state: open/timeout\n",
            "Link state: open/FHKM handoff\n", "Link state: unknown\n", "Link state: unknown\n"}));

    // Data word 1 selects the auth state line. State 5 adds the text at word 6 as the identity
    // request; state 7 reports result 0x1234 as success and adds the type text from word 5; state
    // 3 traces failure with the result from word 3 (0xE000 unknown, 0x12000 account disabled) and
    // any text at word 7 as a notification.
    raise(odstk::Raise(2).word(1, 5).text(6, "hello"));
    raise(odstk::Raise(2).word(1, 7).word(3, 0x1234).text(5, "EAP-FAST"));
    raise(odstk::Raise(2).word(1, 3).word(3, 0xE000).text(7, "go away"));
    raise(odstk::Raise(2).word(1, 3).word(3, 0x12000));
    raise(odstk::Raise(2).word(1, 8));
    EXPECT_EQ(traces(),
              (std::vector<std::string>{
                  "Auth state = acquired\n", "Identity request message = hello\n",
                  "Auth state = authenticated\n", "Auth result = success\n",
                  "Authentication type = EAP-FAST\n", "Auth state = authentication failed\n",
                  "Auth result = unknown\n", "Notification message = go away\n",
                  "Auth state = authentication failed\n", "Auth result = account disabled\n",
                  "Auth state = unknown\n"}));
}

}  // namespace
}  // namespace wlauthd::test
