// The toolkit stand-in: objects live while referenced, events keep a signal
// given before the wait and time out on the clock seam, the call log hides
// secrets, scripts fail calls and raise callbacks with their data.
#include <gtest/gtest.h>

#include <thread>

#include "odstk/script.h"

namespace {

// Time moves only when a wait with a deadline would block: straight to it.
class JumpClock : public odstk::Clock {
  public:
    int64_t nowMs() override { return now; }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   int64_t deadline) override {
        if (deadline == kForever)
            cv.wait(lock);
        else
            now = std::max<int64_t>(now, deadline);
    }
    std::atomic<int64_t> now{1000};
};

class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        odstk::resetScript();
        odstk::setClock(&clock);
        ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_Initialize());
        ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CreateContext(&context));
        ASSERT_EQ(ODSTK_STATUS_SUCCESS,
                  ODSTK_CONTEXT_CreateLink(context, ODSTK_LINK_SYNCHRONOUS, &link));
    }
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
    EXPECT_EQ(1u, ODSTK_Release(identity));  // the link still holds it
    EXPECT_EQ(3, odstk::liveObjects());
    // The link keeps the context too: it goes with the link's last reference.
    EXPECT_EQ(1u, ODSTK_Release(context));
    EXPECT_EQ(0u, ODSTK_Release(link));
    EXPECT_EQ(0, odstk::liveObjects());
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CreateContext(&context));
    ASSERT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_CONTEXT_CreateLink(context, 0, &link));
    // A call on what is not a link fails and says so.
    EXPECT_TRUE(ODSTK_FAILED(ODSTK_LINK_PortUp(context)));
    EXPECT_EQ("ODSTK_LINK_PortUp on no link", odstk::callLog().back());
}

TEST_F(Toolkit, EventsKeepASignalAndTimeOutOnTheClock) {
    ODSTK_EVENT* e = ODSTK_EVENT_Create();
    ODSTK_EVENT_Signal(e);
    EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_EVENT_Wait(e, 0));
    // Auto-reset: the signal was taken.
    EXPECT_EQ(ODSTK_STATUS_TIMEOUT, ODSTK_EVENT_Wait(e, 250));
    EXPECT_EQ(1250, ODSTK_GetTickCount());

    std::thread waiter(
        [e] { EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_EVENT_Wait(e, ODSTK_INFINITE)); });
    while (odstk::idleWaiters() == 0) std::this_thread::yield();
    ODSTK_EVENT_Signal(e);
    waiter.join();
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
    for (const std::string& line : odstk::callLog()) {
        EXPECT_EQ(std::string::npos, line.find("horse")) << line;
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
    auto log = odstk::callLog();
    EXPECT_NE(log.end(),
              std::find(log.begin(), log.end(), "ODSTK_LINK_SetPassphrase <hidden text> ssid=net"));
}

void onCallback(void* context, ODSTK_CB_RECORD* record) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    const uintptr_t* d = ODSTK_CB_DataWords(record);
    std::string s = std::to_string(record->words[1]);
    if (record->words[1] == ODSTK_CB_TRANSMIT_EAPOL)
        s += " " + std::string(reinterpret_cast<const char*>(d[0]), d[1]);
    if (record->words[1] == 22)  // answers with a toolkit-owned text
        ODSTK_CB_DataWords(record)[5] = reinterpret_cast<uintptr_t>(ODSTK_StrDup("x"));
    seen->push_back(s);
}

TEST_F(Toolkit, ScriptsFailCallsAndRaiseCallbacks) {
    std::vector<std::string> seen;
    ODSTK_LINK_SetCallback(link, onCallback, &seen);
    odstk::failCall("ODSTK_LINK_PortDown", ODSTK_STATUS_FAILURE, 1);
    EXPECT_EQ(ODSTK_STATUS_FAILURE, ODSTK_LINK_PortDown(link));
    EXPECT_EQ(ODSTK_STATUS_SUCCESS, ODSTK_LINK_PortDown(link));

    odstk::raiseAfter("ODSTK_LINK_PortUp",
                      odstk::Raise(ODSTK_CB_TRANSMIT_EAPOL).bytes(0, {'h', 'i'}));
    odstk::raiseAfter("ODSTK_LINK_PortUp", odstk::Raise(22));
    odstk::Raise copied = odstk::Raise(ODSTK_CB_TRANSMIT_EAPOL).bytes(0, {'y', 'o'});
    odstk::raiseAfter("ODSTK_LINK_Process", copied);  // a copy points at its own bytes
    ODSTK_LINK_PortUp(link);
    uint32_t wait = 0;
    odstk::setProcessWait(40);
    ODSTK_LINK_Process(link, &wait);
    EXPECT_EQ(40u, wait);
    EXPECT_EQ((std::vector<std::string>{"8 hi", "22", "8 yo"}), seen);
    // The records as the callbacks left them: the answer of type 22.
    auto raised = odstk::raised();
    ASSERT_EQ(3u, raised.size());
    EXPECT_STREQ("x", reinterpret_cast<const char*>(ODSTK_CB_DataWords(&raised[1])[5]));
}

}  // namespace
