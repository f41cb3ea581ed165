// The toolkit stand-in: objects live while referenced, events keep a signal
// given before the wait and time out on the clock seam, the call log hides
// secrets, scripts fail calls and raise callbacks with their data.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "odstk/script.h"

namespace {

// Time moves only when a wait with a deadline would block: straight to it.
class JumpClock : public odstk::Clock {
  public:
    // Reads an atomic, so the waiter thread in the events test and the test thread see the same
    // time.
    int64_t nowMs() override { return now; }
    // The caller's lock is held throughout. std::max keeps time from going backwards when the
    // deadline has already passed.
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t deadline) override {
        if (deadline == kForever)
            cv.wait(lock);
        else
            now = std::max<int64_t>(now, deadline);
    }
    // Starts at 1000, so a 250 ms timeout leaves ODSTK_GetTickCount at 1250.
    std::atomic<int64_t> now{1000};
};

class Toolkit : public ::testing::Test {
  protected:
    // The clock is installed before ODSTK_Initialize, so every timed wait the toolkit makes during
    // the test goes through it.
    void SetUp() override {
        odstk::resetScript();
        odstk::setClock(&clock);
        ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_Initialize());
        ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CreateContext(&context));
        ASSERT_EQ(ODSTK_STATUS_SUCCESS,
                  ODSTK_CONTEXT_CreateLink(context, ODSTK_LINK_SYNCHRONOUS, &link));
    }
    // After shutdown the live-object count must be back to zero, which catches any reference a
    // test left behind; the clock is removed only after that.
    void TearDown() override {
        ODSTK_Release(link);
        ODSTK_Release(context);
        EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_Shutdown());
        EXPECT_EQ(0, odstk::liveObjects());
        odstk::setClock(nullptr);
    }
    JumpClock clock;
    ODSTK_HANDLE context = nullptr, link = nullptr;
};

TEST_F(Toolkit, ObjectsLiveWhileReferenced) {
    ODSTK_HANDLE identity = nullptr;
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CONTEXT_CreateIdentity(context, &identity));
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_LINK_SetIdentity(link, identity));
    // ODSTK_Release returns the count of references left.
    EXPECT_EQ(1u, ODSTK_Release(identity));  // the link still holds it
    // The context, the link and the identity.
    EXPECT_EQ(3, odstk::liveObjects());
    // The link keeps the context too: it goes with the link's last reference.
    EXPECT_EQ(1u, ODSTK_Release(context));
    EXPECT_EQ(0u, ODSTK_Release(link));
    EXPECT_EQ(0, odstk::liveObjects());
    // Recreated so that TearDown has a context and a link to release.
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CreateContext(&context));
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CONTEXT_CreateLink(context, 0, &link));
    // A call on what is not a link fails and says so.
    EXPECT_TRUE(ODSTK_FAILED(ODSTK_LINK_PortUp(context)));
    EXPECT_EQ("ODSTK_LINK_PortUp on no link", odstk::callLog().back());
}

TEST_F(Toolkit, EventsKeepASignalAndTimeOutOnTheClock) {
    ODSTK_EVENT* e = ODSTK_EVENT_Create();
    ODSTK_EVENT_Signal(e);
    // The signal given before any wait is kept, so even a zero timeout succeeds.
    EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_EVENT_Wait(e, 0));
    // Auto-reset: the signal was taken.
    EXPECT_EQ(ODSTK_STATUS_TIMEOUT, ODSTK_EVENT_Wait(e, 250));
    // JumpClock moved from 1000 to the 1250 deadline instead of sleeping.
    EXPECT_EQ(1250, ODSTK_GetTickCount());

    std::thread waiter(
        [e] { EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_EVENT_Wait(e, ODSTK_INFINITE)); });
    while (odstk::idleWaiters() == 0) std::this_thread::yield();
    ODSTK_EVENT_Signal(e);
    waiter.join();
    // Back to zero once the woken waiter has left.
    EXPECT_EQ(0, odstk::idleWaiters());
    ODSTK_EVENT_Destroy(e);
}

TEST_F(Toolkit, CallLogHidesSecrets) {
    const uint8_t ssid[] = {'n', 'e', 't'};
    ODSTK_LINK_SetPassphrase(link, "correct horse", ssid, 3);
    ODSTK_HANDLE identity = nullptr;
    ODSTK_CONTEXT_CreateIdentity(context, &identity);
    ODSTK_IDENTITY_SetPassword(identity, "secret");
    ODSTK_NETWORK_INFO info{};
    info.nLength = sizeof info;
    char pass[] = "correct horse";
    info.pszPassphrase = pass;
    ODSTK_LINK_SetNetworkInfo(link, &info);
    ODSTK_Release(identity);
    // Every line of the call log is searched for both secrets, not only the lines of the setters.
    for (const std::string& line : odstk::callLog()) {
        EXPECT_EQ(std::string::npos, line.find("horse")) << line;
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
    auto log = odstk::callLog();
    EXPECT_NE(log.end(),
              std::find(log.begin(), log.end(), "ODSTK_LINK_SetPassphrase <hidden text> ssid=net"));
}

// words[1] holds the callback type. For EAPOL transmits the first two data words are the frame
// pointer and its length, which is how "8 hi" is built.
void onCallback(void* context, ODSTK_CB_RECORD* record) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    const uintptr_t* d = ODSTK_CB_DataWords(record);
    std::string s = std::to_string(record->words[1]);
    if (record->words[1] == ODSTK_CB_TRANSMIT_EAPOL)
        s += " " + std::string(reinterpret_cast<const char*>(d[0]), d[1]);
    // The answer goes in the sixth data word and is made with ODSTK_StrDup, so the toolkit owns
    // it.
    if (record->words[1] == 22)  // answers with a toolkit-owned text
        ODSTK_CB_DataWords(record)[5] = reinterpret_cast<uintptr_t>(ODSTK_StrDup("x"));
    seen->push_back(s);
}

TEST_F(Toolkit, ScriptsFailCallsAndRaiseCallbacks) {
    std::vector<std::string> seen;
    ODSTK_LINK_SetCallback(link, onCallback, &seen);
    // The count 1 limits the failure to the next call, as the second PortDown succeeding shows.
    odstk::failCall("ODSTK_LINK_PortDown", ODSTK_STATUS_FAILURE, 1);
    EXPECT_EQ(ODSTK_STATUS_FAILURE, ODSTK_LINK_PortDown(link));
    EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_LINK_PortDown(link));

    // Raises queued on the same call fire in queue order, both after the single PortUp below.
    odstk::raiseAfter("ODSTK_LINK_PortUp",
                      odstk::Raise(ODSTK_CB_TRANSMIT_EAPOL).bytes(0, {'h', 'i'}));
    odstk::raiseAfter("ODSTK_LINK_PortUp", odstk::Raise(22));
    odstk::Raise copied = odstk::Raise(ODSTK_CB_TRANSMIT_EAPOL).bytes(0, {'y', 'o'});
    odstk::raiseAfter("ODSTK_LINK_Process", copied);  // a copy points at its own bytes
    ODSTK_LINK_PortUp(link);
    uint32_t wait = 0;
    // ODSTK_LINK_Process reports this value through its out-parameter.
    odstk::setProcessWait(40);
    ODSTK_LINK_Process(link, &wait);
    EXPECT_EQ(40u, wait);
    EXPECT_EQ((std::vector<std::string>{"8 hi", "22", "8 yo"}), seen);
    // The records as the callbacks left them: the answer of type 22.
    auto raised = odstk::raised();
    ASSERT_EQ(3u, raised.size());
    EXPECT_STREQ("x", reinterpret_cast<const char*>(ODSTK_CB_DataWords(&raised[1])[5]));
}

// The frames a link sends through its callback, in hex.
void onFrame(void* context, ODSTK_CB_RECORD* record) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    const uintptr_t* d = ODSTK_CB_DataWords(record);
    std::string hex;
    char two[3];
    // Prints d[1] bytes read from d[0]; a record whose length is zero gives the type followed by a
    // bare space.
    for (size_t i = 0; i < d[1]; ++i) {
        snprintf(two, sizeof two, "%02x", reinterpret_cast<const uint8_t*>(d[0])[i]);
        hex += two;
    }
    seen->push_back(std::to_string(record->words[1]) + " " + hex);
}

// rfind at position 0 matches only at the start, which makes this a prefix filter over the call
// log.
std::vector<std::string> logged(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : odstk::callLog())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST_F(Toolkit, EapCoreStartsAnswersTheIdentityAndRefusesOtherMethods) {
    std::vector<std::string> seen;
    ODSTK_LINK_SetCallback(link, onFrame, &seen);
    ODSTK_HANDLE identity = nullptr;
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CONTEXT_CreateIdentity(context, &identity));
    const uint32_t fast[] = {43};
    ODSTK_IDENTITY_SetUserName(identity, "bob");
    ODSTK_IDENTITY_SetOuterIdentity(identity, "anonymous");
    ODSTK_IDENTITY_SetMethods(identity, 0, fast, 1);
    ODSTK_IDENTITY_Commit(identity);

    ODSTK_NETWORK_INFO info{};
    ODSTK_LINK_SetNetworkInfo(link, &info);
    ODSTK_LINK_PortUp(link);  // not 802.1X: nothing to start
    info.b8021X = 1;
    ODSTK_LINK_SetNetworkInfo(link, &info);
    ODSTK_LINK_PortUp(link);
    // Only the second PortUp, with b8021X set, sent a frame.
    ASSERT_EQ((std::vector<std::string>{"8 01010000"}), seen);
    seen.clear();

    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        std::string sent;  // empty: nothing
    };
    const Case cases[] = {
        {"identity request", {2, 0, 0, 5, 1, 7, 0, 5, 1}, "8 0100000e0207000e01616e6f6e796d6f7573"},
        {"notification",
         {1, 0, 0, 6, 1, 8, 0, 6, 2, 'x'},
         "8 01000005020800050"
         "2"},
        {"PEAP refused for FAST", {1, 0, 0, 6, 1, 9, 0, 6, 25, 0x21}, "8 0100000602090006032b"},
        {"EAP length past the frame", {1, 0, 0, 5, 1, 11, 0, 9, 1}, ""},
        {"EAPOL length past the body", {1, 0, 0, 9, 1, 12, 0, 5, 1}, ""},
        {"not an EAP packet", {1, 3, 0, 0}, ""},
        {"a response", {1, 0, 0, 5, 2, 13, 0, 5, 1}, ""},
        {"too short", {1, 0, 0}, ""},
    };
    // Each case feeds one frame on its own; an empty sent string means the callback must see no
    // frame at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        ODSTK_LINK_ReceiveEapol(link, c.frame.data(), static_cast<uint32_t>(c.frame.size()));
        EXPECT_EQ(c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent},
                  seen);
    }
    // The call log names each frame sent, in order; the rejected frames and the response add no
    // line.
    EXPECT_EQ((std::vector<std::string>{"EAPOL transmit EAPOL-Start",
                                        "EAPOL transmit EAP-Response/Identity anonymous",
                                        "EAPOL transmit EAP-Response/Notification",
                                        "EAPOL transmit EAP-Response/Nak 25 -> 43"}),
              logged("EAPOL transmit"));

    // EAP-FAST: the PAC store is asked for the authority's PAC (callback
    // 38), and without one the ClientHello of anonymous provisioning goes
    // out.
    seen.clear();
    const std::vector<uint8_t> fastStart{1,    0, 0, 14, 1, 10,   0,    14,   43,
                                         0x21, 0, 4, 0,  3, 0xA1, 0xD0, 0x0E, 0};
    ODSTK_LINK_ReceiveEapol(link, fastStart.data(), static_cast<uint32_t>(fastStart.size()));
    // Two records: the PAC request, whose data words hold no bytes (hence "38 "), then the
    // transmitted frame.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("38 ", seen[0]);
    EXPECT_EQ(0u, seen[1].find("8 010000"));
    EXPECT_EQ((std::vector<std::string>{
                  "EAPOL transmit EAP-FAST ClientHello for provisioning a-id=a1d00e"}),
              logged("EAPOL transmit EAP-FAST"));

    // Without an outer identity the user name goes out; without methods a
    // Nak offers none.
    ODSTK_IDENTITY_SetOuterIdentity(identity, nullptr);
    ODSTK_IDENTITY_SetMethods(identity, 0, nullptr, 0);
    seen.clear();
    const std::vector<uint8_t> request{1, 0, 0, 5, 1, 1, 0, 5, 1},
        md5{1, 0, 0, 6, 1, 2, 0, 6, 4, 0};
    ODSTK_LINK_ReceiveEapol(link, request.data(), 9);
    ODSTK_LINK_ReceiveEapol(link, md5.data(), 10);
    EXPECT_EQ((std::vector<std::string>{"8 010000080201000801626f62",
                                        "8 010000060202000603"
                                        "00"}),
              seen);
    ODSTK_Release(identity);
}

// Answers the password (22) and PAC (38) callbacks with toolkit-owned
// copies, as the daemon does.
void answerWithCopies(void* context, ODSTK_CB_RECORD* record) {
    uintptr_t* d = ODSTK_CB_DataWords(record);
    if (record->words[1] == 22) {
        // ODSTK_StrDup makes the copy toolkit-owned, so the toolkit, not this callback, must free
        // it once read.
        d[5] = reinterpret_cast<uintptr_t>(ODSTK_StrDup("plum"));
        // Counts answers, so the test can check that each start was answered exactly once.
        ++*static_cast<int*>(context);
    } else if (record->words[1] == 38) {
        const uint8_t pac[64] = {};
        // A 64-byte all-zero PAC is handed over through ODSTK_SetBuffer at the fifth data word.
        ODSTK_SetBuffer(d + 4, pac, sizeof pac);
        ++*static_cast<int*>(context);
    }
}

// A client certificate and its key in the store, "my/" under a fresh
// working directory; its SHA-1 out.
void storeClientCertificate(uint8_t sha1[20]) {
    // A self-signed 1024-bit RSA certificate valid for one hour from now; its key is written as
    // PEM with no cipher argument.
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("handset"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    ASSERT_GT(X509_sign(x, key, EVP_sha256()), 0);
    unsigned n = 0;
    // The SHA-1 is taken over the certificate, and the test later gives it to the identity through
    // SetCertificateHash.
    X509_digest(x, EVP_sha1(), sha1, &n);
    // mkdir fails if "my" already exists, hence the fresh directory; an ASSERT here only returns
    // from this function, and the caller goes on.
    ASSERT_EQ(0, mkdir("my", 0700));
    FILE* f = fopen("my/client.cer", "w");
    PEM_write_X509(f, x);
    fclose(f);
    f = fopen("my/client.key", "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
}

// An authenticator that keeps restarting EAP-TLS and EAP-FAST: each start
// asks the host for the key's password or the PAC, and each copy the host
// answers with goes once read, not at ODSTK_Shutdown.
TEST_F(Toolkit, CopiesAnsweredToCallbacksGoOnceRead) {
    // mkdtemp fills in the X's with a unique name. The working directory moves there, so the
    // relative "my/" paths land inside it, and is restored before the directory is removed.
    char dir[] = "/tmp/odstk-copies-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    char* home = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(dir));
    uint8_t sha1[20];
    storeClientCertificate(sha1);
    int answered = 0;
    ODSTK_LINK_SetCallback(link, answerWithCopies, &answered);
    ODSTK_HANDLE identity = nullptr;
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CONTEXT_CreateIdentity(context, &identity));
    const uint32_t methods[] = {13, 43};
    ODSTK_IDENTITY_SetUserName(identity, "bob");
    ODSTK_IDENTITY_SetMethods(identity, 0, methods, 2);
    ODSTK_IDENTITY_SetCertificateHash(identity, sha1);
    ODSTK_IDENTITY_Commit(identity);
    ODSTK_Release(identity);
    ODSTK_NETWORK_INFO info{};
    info.b8021X = 1;
    ODSTK_LINK_SetNetworkInfo(link, &info);

    const std::vector<uint8_t> tlsStart{1, 0, 0, 6, 1, 1, 0, 6, 13, 0x20};
    const std::vector<uint8_t> fastStart{1,    0, 0, 14, 1, 2,    0,    14,   43,
                                         0x21, 0, 4, 0,  3, 0xA1, 0xD0, 0x0E, 0};
    // 500 rounds of both starts, 1000 in all; ownedCopies is checked after every single start, so
    // a copy kept even once fails at that restart.
    for (int i = 0; i < 500; ++i)
        for (const auto* start : {&tlsStart, &fastStart}) {
            ODSTK_LINK_ReceiveEapol(link, start->data(), static_cast<uint32_t>(start->size()));
            ASSERT_EQ(0u, odstk::ownedCopies()) << "after restart " << i;
        }
    // One answer per start: 500 × 2 = 1000.
    EXPECT_EQ(1000, answered);
    ASSERT_EQ(0, chdir(home));
    free(home);
    std::filesystem::remove_all(dir);
}

// 802.1X's start period: EAPOL-Start again every 30 s, three in all,
// until the authenticator says anything.
TEST_F(Toolkit, EapolStartRepeatsUntilTheAuthenticatorAnswers) {
    std::vector<std::string> seen;
    ODSTK_LINK_SetCallback(link, onFrame, &seen);
    ODSTK_NETWORK_INFO info{};
    info.b8021X = 1;
    ODSTK_LINK_SetNetworkInfo(link, &info);
    uint32_t wait = 0;
    auto starts = [&] { return std::count(seen.begin(), seen.end(), "8 01010000"); };

    ODSTK_LINK_PortUp(link);
    ODSTK_LINK_Process(link, &wait);
    // The next EAPOL-Start is due 30000 ms after the first.
    EXPECT_EQ(30000u, wait);
    clock.now += 29999;
    ODSTK_LINK_Process(link, &wait);
    EXPECT_EQ(1, starts());
    // 30000 − 29999 = 1 ms is left of the period, and no second start has gone out yet.
    EXPECT_EQ(1u, wait);
    // Four more periods pass, yet only two more starts go out, after which nothing is scheduled.
    for (int i = 0; i < 4; ++i) {
        clock.now += 30000;
        ODSTK_LINK_Process(link, &wait);
    }
    EXPECT_EQ(3, starts());
    EXPECT_EQ(ODSTK_INFINITE, wait);

    // An identity request ends the repetition.
    seen.clear();
    ODSTK_LINK_PortUp(link);
    const std::vector<uint8_t> request{1, 0, 0, 5, 1, 1, 0, 5, 1};
    ODSTK_LINK_ReceiveEapol(link, request.data(), 9);
    // Two full periods pass without another start, because the request stopped the repetition.
    clock.now += 60000;
    ODSTK_LINK_Process(link, &wait);
    EXPECT_EQ(1, starts());
    EXPECT_EQ(ODSTK_INFINITE, wait);
}

}  // namespace
