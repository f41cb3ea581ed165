// The basic application on the GUI main loop's path: its event table and
// APP_* sequence, the services card, the status icons, the audio paths, the
// RTP test streams against the audio stand-in, the ring lists against
// xmllint and the DSCP names against iproute2's table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "devsim_process.h"
#include "fake_clock.h"
#include "font/btfntdrv.h"
#include "handset/fifo.h"
#include "handset/shmarea.h"
#include "images/images.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "settings/settings_cache.h"
#include "testkit.h"
#include "ui/clock.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

FakeClock& clock() {
    // Built on first use and never freed, so the pointer handed to setGuiClock in SetUpTestSuite
    // stays valid for the whole process. Every test shares this one clock and only ever advances
    // it.
    static FakeClock* c = new FakeClock(1'000'000'000);
    return *c;
}

using Params = std::map<std::string, std::string>;

// Every request posted to the GUI main loop, in order, as it lies on the
// pipe ({code, handle}); "@session" names the session it is for.
std::vector<Params> requests;
// Looks only at messages with id 44 and at least two words. The object behind the handle in
// data[1] is taken out of the handle table and its parameters are copied. It is then added back
// under a fresh handle written into the same word, so handleRecord, called next in pump, still
// finds the request.
void recordPosted(EvqMsg* msg) {
    if (msg->id != 44 || msg->nwords < 2) return;
    GuiObject object = guiHandleTake(msg->id, static_cast<uint32_t>(msg->data[1]));
    if (!object) return;
    const auto* posted = static_cast<const PostedRequest*>(object.get());
    Params p;
    for (const auto& [name, value] : posted->params.pairs()) p[name] = value;
    // Tagged only while the posting session is live, so tests can check which application a
    // release or dial was aimed at.
    if (sessionLive(posted->session)) p["@session"] = posted->session->name;
    requests.push_back(std::move(p));
    msg->data[1] = static_cast<int32_t>(guiHandleAdd(msg->id, std::move(object)));
}

// The last recorded request that carries card=name.
const Params* lastCard(const char* name) {
    // Searches from the newest request back, so when one pump draws the same card twice the later
    // copy wins. Gives nullptr when the card never appeared.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        auto card = it->find("card");
        if (card != it->end() && card->second == name) return &*it;
    }
    return nullptr;
}

// An application that stays once started.
int gamesApp(List* request) {
    // Registered in SetUpTestSuite as a handler for href=games. It returns nonzero for every APP_*
    // event except APP_RELEASE, and 0 for everything else.
    return std::strcmp(dictText(request, "href"), "games") == 0 &&
           std::strncmp(dictText(request, "event"), "APP_", 4) == 0 &&
           std::strcmp(dictText(request, "event"), "APP_RELEASE") != 0;
}

// Linear scan up to the entry whose name is null. An unknown name gives -1, which no signalled
// event carries, so a misspelt sk() name makes its case fail rather than pass.
int eventCode(const char* name) {
    for (const GuiEventEntry* row = guiEventTable; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->code;
    return -1;
}

// One message from the signalling queue. Defaulted equality lets EXPECT_EQ compare whole vectors
// of them, and operator<< below gives readable failure output.
struct SkEvent {
    int code;
    std::string data;  // the raw 32 bytes, zeros cut from the end
    bool operator==(const SkEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SkEvent& e) {
    return out << "{" << e.code << " \"" << e.data << "\"}";
}
// Builds the expected event from its table name; data defaults to empty, matching an all-zero
// payload after signalled() strips it.
SkEvent sk(const char* name, std::string data = "") {
    return {eventCode(name), std::move(data)};
}

// Stays -1 until SetUpTestSuite creates the signalling queue; signalled() reads it.
int skFifo = -1;
// Drains the queue without waiting (timeout 0) and returns, in order, everything sent since the
// last drain. SetUp calls it to throw away leftovers, so each check sees only its own step's
// events. Each message is freed once copied.
std::vector<SkEvent> signalled() {
    std::vector<SkEvent> out;
    EvqMsg* msg = nullptr;
    while (fifoRead(skFifo, &msg, 0) == 0 && msg != nullptr) {
        const auto* e = reinterpret_cast<const SkEventMsg*>(msg);
        std::string data(e->data, sizeof e->data);
        // An all-zero payload makes find_last_not_of return npos. npos + 1 wraps to 0, so the
        // whole string is erased and compares equal to sk(name) with no data.
        data.erase(data.find_last_not_of('\0') + 1);
        // The event code sits in bits 16 to 23 of the event word, so a word of 0x00070000 gives
        // code 7.
        out.push_back({(e->event >> 16) & 0xFF, data});
        evqMsgFree(msg);
        msg = nullptr;
    }
    return out;
}

// Starts at 0xFF, so a failed read shows up as 255 rather than as a plausible 0 or 1. The tests
// expect 1 while basic is active and 0 once it is suspended.
int guiAreaByte0() {
    uint8_t byte = 0xFF;
    getGGuiVarVal(SHM_KIND_BYTE, GGUI_APP_RUNNING, &byte);
    return byte;
}

class Basic : public ::testing::Test {
  protected:
    // Runs once for the suite. The fake clock is installed and the shared areas and queues exist
    // before the main loop first starts. The games handler and the fonts come after, so every test
    // inherits the same queues, sessions and fonts.
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        setGuiClock(&clock());
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
        initGEvhubVarStruct();
        skFifo = fifoCreate(SK_QUEUE_PATH, 0);
        createGuiQueue();
        // With the one-second tick off, nothing periodic runs between pumps; the tests move time
        // only through the fake clock.
        tickDisable(kRecSecondTick);
        mainLoopFirstStart();
        registerHandler(gamesApp);
        T2K_Init();
        FontLoadDefault("/usr/share/graphics/default.font");
    }

    // Puts the shared globals back to a baseline before every test: registered, call state 2,
    // basic view 0, keypad unlocked, no headset or dock, audio path 0. Settings a test changes
    // outside this list, such as basicActive, must be restored by that test.
    void SetUp() override {
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        setBasicView(0);
        GUI_setKeypadLock(0);
        headsetIn = false;
        docked = false;
        AUD_setAudioPath(0);
        // Handles whatever earlier tests left in the pipe before checking the session. Only if
        // basic is gone is it requested again through the router.
        pump();
        if (!sessionLive(basicSession)) {
            postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
            pump();
        }
        // After this point requests and the signalling queue are emptied, so each test starts with
        // both logs clean.
        ASSERT_TRUE(sessionLive(basicSession));
        requests.clear();
        signalled();
    }

    // Handles what waits in the pipe.  Animated icons start the 100-ms tick;
    // these tests give no ticks.
    static void pump() {
        // At most 100 messages per pump, so a handler that keeps posting cannot hang a test. The
        // loop stops at the first empty read.
        for (int round = 0; round < 100; ++round) {
            EvqMsg* msg = nullptr;
            if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) break;
            // Recorded before handling, because the handler consumes the object behind the handle
            // and it could not be inspected afterwards.
            recordPosted(msg);
            handleRecord(msg);
            freeGuiRecord(msg);
        }
        // Disabled after the loop rather than before, so a tick enabled by any message handled
        // above is turned off again.
        tickDisable(kRecTenthTick);
    }
    // The request straight to the handler: its answer; then what it posted.
    static int handle(const std::string& text) {
        // Bypasses the router: the text is parsed into a dictionary and given straight to
        // basicHandler, so href mismatches and unknown events surface as a 0 return. The pump
        // afterwards records anything the handler posted.
        List* request = parseRequestText(text).toDict();
        const int handled = basicHandler(request);
        ListFree(request);
        pump();
        return handled;
    }
};

// ---- event table and the APP_* sequence ----

TEST_F(Basic, EventTable) {
    // Each case gives the request text, basicHandler's return and the exact signalling events
    // expected, in order. The loop's signalled() call drains the queue, so no case sees another's
    // events.
    struct Case {
        const char* text;
        int handled;
        std::vector<SkEvent> signalled;
    } cases[] = {
        {"href=basic&amp;event=DO_DIAL&amp;dial=5551234", 1, {sk("DIAL_EDITDIAL", "5551234")}},
        {"href=basic&amp;event=DO_AUTODIAL&amp;dial=77", 1, {sk("AUTODIAL", "77")}},
        {"href=basic&amp;event=DIAL_PREDDIAL&amp;phone=4711", 1, {sk("DIAL_PREDDIAL", "4711")}},
        // Without their parameter the table's events do nothing, handled.
        {"href=basic&amp;event=DO_DIAL", 1, {}},
        {"href=basic&amp;event=DIAL_PREDDIAL", 1, {}},
        {"href=basic&amp;event=DO_RTPTX", 1, {}},
        {"href=basic&amp;event=DO_RTPRX", 1, {}},
        // Everything else goes to the signalling process, which decides.
        {"href=basic&amp;event=KEY_MUTE", 1, {sk("KEY_MUTE")}},
        {"href=basic&amp;event=DIGIT5", 1, {sk("DIGIT")}},
        {"href=basic&amp;event=NOT_AN_EVENT", 0, {}},
        {"href=basic&amp;event=APP_REQUEST&amp;target=x", 0, {}},  // the router's
        {"href=basicx&amp;event=KEY_MUTE", 0, {}},
        {"href=basic", 0, {}},
        {"event=KEY_MUTE", 0, {}},
    };
    // Cases run in table order on one live session. The DO_DIAL case runs first, which matters to
    // tests that look at dial state.
    for (const Case& c : cases) {
        EXPECT_EQ(handle(c.text), c.handled) << c.text;
        EXPECT_EQ(signalled(), c.signalled) << c.text;
    }
}

// Checks that a freshly initialised basic refuses every event, sending nothing, until APP_INIT
// arrives. APP_INIT then keeps the same session object, marks basic active, sets the running byte
// to 1, draws the init card and sends one GUI refresh.
TEST_F(Basic, OnlyAppInitBeforeTheFirstInit) {
    AppSession* session = basicSession;
    // Resets basic to its start-up state while the session pointer saved above stays usable for
    // currentSession.
    basicInit();  // back to the state at start
    EXPECT_EQ(handle("href=basic&amp;event=KEY_MUTE"), 0);
    EXPECT_EQ(handle("href=basic&amp;event=APP_RESUME"), 0);
    EXPECT_TRUE(signalled().empty());

    // Inactive with the saved session as current, as the router would leave things when it
    // delivers APP_INIT.
    setBasicActive(false);
    currentSession = session;
    EXPECT_EQ(handle("href=basic&amp;event=APP_INIT"), 1);
    EXPECT_EQ(basicSession, session);
    EXPECT_TRUE(basicActive());
    EXPECT_EQ(guiAreaByte0(), 1);
    EXPECT_NE(lastCard("init"), nullptr);
    EXPECT_EQ(signalled(), std::vector<SkEvent>{sk("SK_GUIREFRESH")});
}

// The suspend part checks basicActive and the running byte; each resume case then varies dial,
// call state and view. Traced: "after a dial" (state 2, view 0) and "in a call, basic view" (state
// 3, view 1) get dis=" ". Idle, line view and state -1 get no dis.
TEST_F(Basic, SuspendAndResume) {
    EXPECT_EQ(handle("href=basic&amp;event=APP_SUSPEND"), 1);
    EXPECT_FALSE(basicActive());
    EXPECT_EQ(guiAreaByte0(), 0);

    struct Case {
        const char* what;
        bool dialled;
        int callState;
        int basicView;
        bool blank;
    } cases[] = {
        {"idle", false, 2, 1, false},
        {"after a dial", true, 2, 0, true},
        {"in a call, basic view", false, 3, 1, true},
        {"in a call, line view", false, 3, 0, false},
        {"no call state", false, -1, 1, false},
    };
    // Each case suspends again and clears both logs, so the resume's card and events are the only
    // ones checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dialled) handle("href=basic&amp;event=DO_DIAL&amp;dial=1");
        setCurrentCallState(c.callState);
        setBasicView(c.basicView);
        handle("href=basic&amp;event=APP_SUSPEND");
        requests.clear();
        signalled();
        EXPECT_EQ(handle("href=basic&amp;event=APP_RESUME"), 1);
        EXPECT_TRUE(basicActive());
        EXPECT_EQ(guiAreaByte0(), 1);
        const Params* card = lastCard("init");
        ASSERT_NE(card, nullptr);
        // dis must be present exactly when blanking is expected, and then hold a single space.
        EXPECT_EQ(card->count("dis") == 1, c.blank);
        if (c.blank) {
            EXPECT_EQ(card->at("dis"), " ");
        }
        EXPECT_EQ(signalled(), (std::vector<SkEvent>{sk("SK_SKCHECKRESET"), sk("SK_GUIREFRESH")}));
    }
}

// With games current, a dial from basic first posts APP_RELEASE_ALL addressed to games. The test
// then releases games itself and pumps, so later tests find only basic running.
TEST_F(Basic, DialFromAnotherApplicationReleasesIt) {
    postRequest(nullptr, "event=APP_REQUEST&amp;target=games");
    pump();
    AppSession* games = findSession("games");
    ASSERT_NE(games, nullptr);
    currentSession = games;
    requests.clear();
    handle("href=basic&amp;event=DO_DIAL&amp;dial=12");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().at("event"), "APP_RELEASE_ALL");
    EXPECT_EQ(requests.front().at("@session"), "games");
    // Without this release the games session would outlive the test, and SetUp would not clear it.
    releaseSession("games");
    pump();
}

// The first confirm locks the keypad. Once keyUnlockState is 2, the same event unlocks it and
// resets that state to 0.
TEST_F(Basic, KeypadAnswers) {
    handle("href=basic&amp;event=KEYPAD_CONFIRM");
    EXPECT_EQ(GUI_getKeypadLockStatus(), 1);
    // keyUnlockState is written directly, so this test depends on nothing but the confirm handler
    // to read and reset it.
    keyUnlockState = 2;
    handle("href=basic&amp;event=KEYPAD_CONFIRM");
    EXPECT_EQ(GUI_getKeypadLockStatus(), 0);
    EXPECT_EQ(keyUnlockState, 0);

    // Woken with the keys locked and timed out: the screen dims at the next
    // check, by the time-out the screen saver goes by (0, or any setting
    // while not registered, is 120 s).
    keysLockedOnWake = true;
    // Each case gives the screen-saver setting, the registration flag and how far lastKeyTime must
    // move back.
    struct {
        int setting;
        int registered;
        int pushedBack;
    } cases[] = {{30, 1, 30}, {0, 1, 120}, {30, 0, 120}};
    // Traced: setting 30 while registered moves lastKeyTime from 1000 to 970. Setting 0, or any
    // setting while unregistered, moves it to 880. Moving the last key time back by the whole
    // time-out makes the next idle check find it already expired.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        cfgGlobalMode.screenSaverTimeout = uint16_t(c.setting);
        SIG3_setRegisterOk(c.registered);
        lastKeyTime = 1000;
        handle("href=basic&amp;event=KEYPAD_CANCEL&amp;timeout=1");
        EXPECT_EQ(lastKeyTime, 1000 - c.pushedBack);
    }
    // Only a cancel carrying timeout=1 while keysLockedOnWake is set moves the time; the two calls
    // below check both halves.
    SIG3_setRegisterOk(1);
    lastKeyTime = 1000;
    handle("href=basic&amp;event=KEYPAD_CANCEL");
    EXPECT_EQ(lastKeyTime, 1000);  // no time-out: the user answered
    keysLockedOnWake = false;
    handle("href=basic&amp;event=KEYPAD_CANCEL&amp;timeout=1");
    EXPECT_EQ(lastKeyTime, 1000);
    EXPECT_EQ(GUI_getKeypadLockStatus(), 0);  // cancel leaves the lock alone
    EXPECT_NE(lastCard("init"), nullptr);
}

TEST_F(Basic, KeysOnTheWayToTheSignallingProcess) {
    // Right key without registration: a prompt, nothing sent.
    SIG3_setRegisterOk(0);
    // Unregistered, the right key is answered locally with a prompt and counts as handled, so
    // nothing reaches the signalling queue.
    EXPECT_EQ(handle("href=basic&amp;event=BASIC_KEY_RIGHT"), 1);
    EXPECT_TRUE(signalled().empty());
    EXPECT_NE(promptTopText().find("That key is not active here"), std::string::npos);
    SIG3_setRegisterOk(1);
    handle("href=basic&amp;event=BASIC_KEY_RIGHT");
    EXPECT_EQ(signalled(), std::vector<SkEvent>{sk("BASIC_KEY_RIGHT")});

    // HOME closes the softkey menu and still reaches the signalling process.
    softkeyList.selection = 3;
    // The softkey selection is reset to 0 and the key is still forwarded; closing the menu does
    // not swallow it.
    handle("href=basic&amp;event=HOME");
    EXPECT_EQ(softkeyList.selection, 0);
    EXPECT_EQ(signalled(), std::vector<SkEvent>{sk("HOME")});

    // Behind another application an off-hook key releases it for good.
    setBasicActive(false);
    // Cleared first so the assertion below proves KEY_OFFHOOK set it. The release posted is
    // APP_RELEASE for the application in front, and the key is forwarded after.
    settingsReleaseOnResume = false;
    handle("href=basic&amp;event=KEY_OFFHOOK");
    EXPECT_TRUE(settingsReleaseOnResume);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().at("event"), "APP_RELEASE");
    EXPECT_EQ(signalled(), std::vector<SkEvent>{sk("KEY_OFFHOOK")});
    // SetUp never resets basicActive, so leaving it false would break every later test.
    setBasicActive(true);
}

// A second KEY_EXECUTE opens call statistics only when it follows the first by more than 0 and
// less than 250 000 us, in call state 3 or 5 and basic view 1. Traced: 249 999 us opens; 250 000
// us, 0 us, state 2 and view 0 do not. The bound is strict and simultaneous presses do not pair.
TEST_F(Basic, SelectDoublePressOpensCallStatistics) {
    struct Case {
        int64_t gapUs;
        int callState;
        int basicView;
        bool opens;
    } cases[] = {
        {200'000, 3, 1, true}, {249'999, 5, 1, true},  {250'000, 3, 1, false},
        {0, 3, 1, false},      {200'000, 2, 1, false}, {200'000, 3, 0, false},
    };
    // The statistics stay up until the settings application is left.
    auto leaveSettings = [] {
        // Releases settings only if it is running, so cases that never opened it post no stray
        // release.
        if (findSession("settings") == nullptr) return;
        postRequest(nullptr, "event=APP_RELEASE&amp;href=settings");
        pump();
    };
    // The extra second before each first press puts it outside the window of the previous case's
    // presses, so each pair is judged alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gapUs) + " us, state " + std::to_string(c.callState));
        leaveSettings();
        settingsCallStatsMode = false;
        setCurrentCallState(c.callState);
        setBasicView(c.basicView);
        // The advance comes before the first press, not after, so the gap the case sets is the
        // only time between its two presses.
        clock().advance(1'000'000);
        handle("href=basic&amp;event=KEY_EXECUTE");
        requests.clear();
        clock().advance(c.gapUs);
        const int handled = handle("href=basic&amp;event=KEY_EXECUTE");
        const bool opened = !requests.empty() && requests.front().count("target") == 1 &&
                            requests.front().at("target") == "settings";
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(settingsCallStatsMode, c.opens);
        // Otherwise the press is the signalling process's, which has no
        // use for it.
        EXPECT_EQ(handled, c.opens ? 1 : 0);
    }
    // Opened once: a third press while the statistics are up opens nothing.
    settingsCallStatsMode = false;
    setCurrentCallState(3);
    setBasicView(1);
    int opened = 0;
    // Three presses 100 ms apart all fall inside the window, yet only one posts a settings
    // request. The mode flag stays set until settings is left, and leaving clears it.
    for (int press = 0; press < 3; ++press) {
        clock().advance(100'000);
        requests.clear();
        handle("href=basic&amp;event=KEY_EXECUTE");
        opened += !requests.empty() && requests.front().count("target") == 1;
    }
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(settingsCallStatsMode);
    leaveSettings();
    EXPECT_FALSE(settingsCallStatsMode);
}

// ---- services card ----

TEST_F(Basic, ServicesCard) {
    std::snprintf(cfgUi.userLocaleName, sizeof cfgUi.userLocaleName, "%s", "English_US");
    const std::string tail = std::string("name=") + getDeviceName() + ";locale=English_US";
    struct Case {
        const char* url;
        std::string serviceurl;
    } cases[] = {
        {"http://10.1.1.5/services", "10.1.1.5/services?" + tail},
        {"http://svc/app?x=1", "svc/app?x=1;" + tail},
        {"", ""},
        {"services", ""},
        {"x:", "?" + tail},  // shorter than its scheme: nothing read past the end
        {"x:/", "?" + tail},
        // Outside text stays one value.
        {"http://svc/a?x=1&amp;card=evil", "svc/a?x=1&amp;card=evil;" + tail},
    };
    // Each case clears requests before drawing, so lastCard sees only this draw. Without the blank
    // flag, no dis parameter may appear.
    for (const Case& c : cases) {
        std::snprintf(cfgUrl.servicesUrl, sizeof cfgUrl.servicesUrl, "%s", c.url);
        requests.clear();
        showServicesCard(false);
        pump();
        const Params* card = lastCard("init");
        ASSERT_NE(card, nullptr) << c.url;
        EXPECT_EQ(card->at("serviceurl"), c.serviceurl) << c.url;
        EXPECT_EQ(card->count("dis"), 0u);
    }
    requests.clear();
    // With true, the same card carries dis=" ", the blanking seen on resume.
    showServicesCard(true);
    pump();
    ASSERT_NE(lastCard("init"), nullptr);
    EXPECT_EQ(lastCard("init")->at("dis"), " ");
}

// ---- status icons ----

class Icons : public Basic {
  protected:
    // Adds a device-simulator baseline on top of Basic's: charger line low, battery level 3,
    // signal 2, unmuted, no forwarding, no line number, all ring modes off and dock ring volume 3.
    // IconTable calls this again before each case.
    void SetUp() override {
        Basic::SetUp();
        ASSERT_TRUE(devsim_.ready());
        script("set gpio 0");
        setBatteryLevel(3);
        GUI_setSigStrength(2);
        GUI_setMuteStatus(0);
        setCFwdAll(0);
        setPrimaryLineNumber("", "");
        cfgGlobalMode.silentMode = 0;
        cfgGlobalMode.vibrateMode = 0;
        cfgGlobalMode.alertPattern = 0;
        cfgGlobalMode.dockRingVolume = 3;
        lcdState = 1;  // no battery readings asked for
        pump();
    }
    // Sends one command line to the device simulator and fails the test unless it answers "ok".
    static void script(const std::string& line) {
        ASSERT_EQ(testkit::DevsimProcess::script(line), "ok") << line;
    }
    // The "back" request's parameters.
    static Params icons() {
        requests.clear();
        updateStatusIcons();
        pump();
        const Params* back = lastCard("back");
        return back != nullptr ? *back : Params{};
    }
    testkit::DevsimProcess devsim_;
};

// Unregistered, backimg is home_settings.png and no tform is sent. Registered, phone carries the
// line label or else the number, backimg switches to homepage.png, and tform joins the time and
// date templates with one space.
TEST_F(Icons, IdleLineAsRegistered) {
    SIG3_setRegisterOk(0);
    Params p = icons();
    const Params want{
        {"href", "basic"},
        {"card", "back"},
        {"font", "2"},
        {"icsig", "icon_signal_2.png"},
        {"icbat", "icon_battery2.png"},
        {"batfrm", "1"},
        {"icap", ""},
        {"icmute", ""},
        {"icvib", ""},
        {"iclock", ""},
        {"icptt", ""},
        {"phone", ""},
        {"icstat", "LTSPACE8"},
        {"nframe", "1"},
        {"ndelay", "0"},
        {"backimg", "home_settings.png"},
    };
    // operator[] turns a missing parameter into "", so for these keys absence and an empty value
    // look alike; tform is checked with count instead.
    for (const auto& [name, value] : want) EXPECT_EQ(p[name], value) << name;
    EXPECT_EQ(p.count("tform"), 0u);

    // Registered: the line's label, else its number; the date form.
    SIG3_setRegisterOk(1);
    SIG3GUI_setTimeTemplate("%I:%M%p");
    SIG3GUI_setDateTemplate("%m/%d");
    setPrimaryLineNumber("4711", "Front desk");
    p = icons();
    EXPECT_EQ(p["phone"], "Front desk");
    EXPECT_EQ(p["backimg"], "homepage.png");
    EXPECT_EQ(p["tform"], "%I:%M%p %m/%d");
    setPrimaryLineNumber("4711", "");
    EXPECT_EQ(icons()["phone"], "4711");
    // A label is outside text: it stays one value.
    setPrimaryLineNumber("4711", "A&amp;icsig=x");
    p = icons();
    EXPECT_EQ(p["phone"], "A&amp;icsig=x");
    // Checks that icsig still starts with "icon_", showing the '&' inside the label did not add a
    // second icsig value.
    EXPECT_EQ(p["icsig"].rfind("icon_", 0), 0u);
}

// Each case starts from the Icons baseline and changes one thing; only the parameters it lists are
// compared. Traced: battery level 5 gives icon_battery4.png and level 6 gives no icon. Charging
// code 7 at level 4 gives charging_2.png with 3 frames, and at level 1 charging_0.png with 5
// frames.
TEST_F(Icons, IconTable) {
    struct Case {
        const char* what;
        void (*set)();
        Params want;
    } cases[] = {
        {"battery empty", [] { setBatteryLevel(0); }, {{"icbat", "icon_battery0.png"}}},
        {"battery full", [] { setBatteryLevel(5); }, {{"icbat", "icon_battery4.png"}}},
        {"battery unknown", [] { setBatteryLevel(6); }, {{"icbat", ""}}},
        {"charging",
         [] {
             script("set gpio 1");
             script("set charging 7");
             setBatteryLevel(4);
         },
         {{"icbat", "charging_2.png"}, {"batfrm", "3"}}},
        {"charging, low",
         [] {
             script("set gpio 1");
             script("set charging 7");
             setBatteryLevel(1);
         },
         {{"icbat", "charging_0.png"}, {"batfrm", "5"}}},
        {"charged",
         [] {
             script("set gpio 1");
             script("set charging 2");
         },
         {{"icbat", "icon_acplug_fullbat.png"}, {"batfrm", "1"}}},
        {"charger on battery",
         [] {
             script("set gpio 1");
             script("set charging 9");
         },
         {{"icbat", "icon_battery2.png"}}},
        {"charger fault",
         [] {
             script("set gpio 1");
             script("set charging 4");
         },
         {{"icbat", "icon_acplug_nobat.png"}}},
        {"no signal", [] { GUI_setSigStrength(5); }, {{"icsig", "icon_nosignal.png"}}},
        {"headset",
         [] {
             headsetIn = true;
             docked = true;
         },
         {{"icap", "icon_headset.png"}}},
        {"docked", [] { docked = true; }, {{"icap", "icon_docked.png"}, {"icvib", ""}}},
        {"docked, silent dock",
         [] {
             docked = true;
             cfgGlobalMode.dockRingVolume = 0;
         },
         {{"icvib", "icon_no_ringer.png"}}},
        {"docked, vibrate ignored",
         [] {
             docked = true;
             cfgGlobalMode.vibrateMode = 1;
         },
         {{"icvib", ""}}},
        {"speaker", [] { AUD_setAudioPath(2); }, {{"icap", "icon_speaker.png"}}},
        {"muted", [] { GUI_setMuteStatus(1); }, {{"icmute", "icon_mute.png"}}},
        {"locked", [] { GUI_setKeypadLock(1); }, {{"iclock", "icon_key_lock.png"}}},
        {"silent",
         [] {
             cfgGlobalMode.silentMode = 1;
             cfgGlobalMode.vibrateMode = 1;
         },
         {{"icvib", "icon_no_ringer.png"}}},
        {"vibrate", [] { cfgGlobalMode.vibrateMode = 1; }, {{"icvib", "icon_vibrate.png"}}},
        {"vibrate and ring",
         [] { cfgGlobalMode.alertPattern = 4; },
         {{"icvib", "icon_vibring.png"}}},
        {"forwarded",
         [] { setCFwdAll(1); },
         {{"icstat", "icon_forwarded.png"}, {"nframe", "6"}, {"ndelay", "2"}}},
    };
    for (const Case& c : cases) {
        // Rerunning the fixture's SetUp resets every global the cases touch, so no case inherits
        // the previous case's change. devsim_ itself is not recreated.
        SetUp();
        c.set();
        pump();
        Params p = icons();
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(p[name], value) << c.what << ": " << name;
    }
    headsetIn = docked = false;
}

// A 39-character label, with forwarding and mute icons also shown, must be cut to a prefix of
// itself. That prefix must be the longest whose width fits the 175-pixel line minus the icons
// drawn beside it.
TEST_F(Icons, PhoneTextCutToTheRoomTheIconsLeave) {
    const std::string label(39, 'W');
    setPrimaryLineNumber("1", label.c_str());
    setCFwdAll(1);
    GUI_setMuteStatus(1);
    const std::string phone = icons()["phone"];
    ASSERT_FALSE(phone.empty());
    EXPECT_LT(phone.size(), label.size());
    EXPECT_EQ(label.compare(0, phone.size(), phone), 0);
    // Each icon's frame: what is left of the line holds the text, one more
    // character would not fit.
    int room = 175;
    // The battery, signal and mute icons each take their full width from the room.
    for (const char* icon : {"icon_battery2.png", "icon_signal_2.png", "icon_mute.png"}) {
        Bitmap* b = ImageBitmap(ImageLoad(icon, 0, 0));
        ASSERT_NE(b, nullptr);
        room -= b->width;
    }
    // The forwarded icon is a 6-frame strip (nframe 6 in IconTable), so only one frame's width,
    // width / 6, is taken from the room.
    room -= ImageBitmap(ImageLoad("icon_forwarded.png", 0, 0))->width / 6;
    // Widths are measured in font 2, the font the back card asks for, so they match what the card
    // draws.
    FontSlotKeeper font(2);
    EXPECT_LE(TextWidth(phone.c_str()), room);
    EXPECT_GT(TextWidth((phone + "W").c_str()), room);
}

// ---- audio paths ----

TEST_F(Basic, AudioPaths) {
    // Each case sets headset and dock presence, the current and remembered paths, and default 9 as
    // a marker. It then runs one operation. Traced: "headset off" from path 1, remembered 2,
    // undocked, ends on path 0, keeps 2 remembered and sets the default to 0. "speaker on" from
    // path 0 ends on path 2 with 0 remembered.
    struct Case {
        const char* op;
        void (*run)();
        bool headset, dock;
        int path, remembered;
        int pathAfter, rememberedAfter;
        int defaultAfter;  // -1: left at 9
    } cases[] = {
        {"headset on", headsetPathOn, false, false, 2, 0, 1, 2, -1},
        {"headset on, from headset", headsetPathOn, false, false, 1, 2, 1, 2, -1},
        {"headset on, docked", headsetPathOn, false, true, 6, 0, 1, 0, -1},
        {"dock on", dockPathOn, false, false, 2, 0, 6, 2, -1},
        {"dock on, headset in", dockPathOn, true, false, 1, 0, 1, 0, -1},
        {"speaker on", speakerPathOn, false, false, 0, 0, 2, 0, -1},
        {"speaker on, headset", speakerPathOn, true, false, 1, 0, 1, 2, -1},
        {"speaker on, docked", speakerPathOn, false, true, 6, 0, 6, 2, -1},
        {"speaker off", speakerPathOff, false, false, 2, 0, 0, 0, -1},
        {"speaker off, headset", speakerPathOff, true, false, 1, 2, 1, 0, -1},
        {"speaker off, docked", speakerPathOff, false, true, 6, 2, 6, 0, -1},
        {"headset off", headsetPathOff, false, false, 1, 2, 0, 2, 0},
        {"headset off, docked", headsetPathOff, false, true, 1, 2, 6, 2, -1},
        {"dock off", dockPathOff, false, false, 6, 2, 0, 2, 0},
        {"dock off, headset in", dockPathOff, true, false, 1, 2, 1, 2, -1},
        {"restore", restorePath, false, false, 1, 2, 2, 2, -1},
    };
    for (const Case& c : cases) {
        headsetIn = c.headset;
        docked = c.dock;
        AUD_setAudioPath(c.path);
        rememberedPath = c.remembered;
        // 9 is a marker only; a case with defaultAfter -1 proves its operation left the default
        // untouched.
        GUI_setDefaultAudioPath(9);
        c.run();
        EXPECT_EQ(AUD_getAudioPath(), c.pathAfter) << c.op;
        EXPECT_EQ(rememberedPath, c.rememberedAfter) << c.op;
        EXPECT_EQ(GUI_getDefaultAudioPath(), c.defaultAfter < 0 ? 9 : c.defaultAfter) << c.op;
    }
    headsetIn = docked = false;
    // Of the four paths checked, only 2 and 6 count as speaker paths.
    for (int path : {0, 1, 2, 6}) {
        AUD_setAudioPath(path);
        EXPECT_EQ(isSpeakerPath(), path == 2 || path == 6) << path;
    }
}

// ---- RTP test streams ----

TEST(StreamUrl, Forms) {
    // parseStreamUrl returns the volume and writes the address and port. A leading "//" is
    // skipped, the fields split at ':', and anything from '/' on is ignored. A port above 65535 or
    // a volume of 500 counts as missing (0), and a non-numeric host gives 0.0.0.0.
    struct Case {
        const char* text;
        const char* address;
        int port, volume;
    } cases[] = {
        {"//239.1.1.1:20000:50", "239.1.1.1", 20000, 50},
        {"224.0.1.1:5000", "224.0.1.1", 5000, 0},
        {"10.0.0.7", "10.0.0.7", 0, 0},
        {"10.0.0.7::30", "10.0.0.7", 0, 30},
        {"//10.0.0.7:4000/ignored:9", "10.0.0.7", 4000, 0},
        {"10.0.0.7:70000:500", "10.0.0.7", 0, 0},  // out of range: as missing
        {"10.0.0.7:x1:5", "10.0.0.7", 0, 5},
        {"host.example:5000", "0.0.0.0", 5000, 0},
        {"", "0.0.0.0", 0, 0},
    };
    for (const Case& c : cases) {
        // Started at 1 and -1, so every case shows that both outputs are written even when the
        // text is empty.
        uint32_t address = 1;
        int port = -1;
        EXPECT_EQ(parseStreamUrl(c.text, &address, &port), c.volume) << c.text;
        char text[16];
        inet_ntop(AF_INET, &address, text, sizeof text);
        EXPECT_STREQ(text, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    for (const auto& [text, multicast] :
         std::vector<std::pair<const char*, bool>>{{"224.0.1.1", false},
                                                   {"225.0.0.1", true},
                                                   {"239.255.255.255", true},
                                                   {"240.0.0.1", false},
                                                   {"10.0.0.1", false}}) {
        uint32_t address;
        int port;
        parseStreamUrl(text, &address, &port);
        EXPECT_EQ(isMulticast(address), multicast) << text;
    }
}

// Each test runs its own audio daemon and waits until its queue path exists before anything is
// sent to it. TearDown expects a clean exit 0 and removes the queue path, so the next test's wait
// cannot be satisfied by a leftover file.
class Streams : public Basic {
  protected:
    static constexpr const char* kAudiod = "/usr/libexec/handset-sim/audiod";
    void SetUp() override {
        Basic::SetUp();
        audiod_ = std::make_unique<testkit::Child>(kAudiod, std::vector<std::string>{"audiod"});
        struct stat st;
        ASSERT_TRUE(testkit::waitUntil([&] { return stat(AUD_QUEUE_PATH, &st) == 0; }));
        executeOnly = 0;
    }
    void TearDown() override {
        EXPECT_EQ(audiod_->stop(), 0);
        unlink(AUD_QUEUE_PATH);
    }
    // Waits for an exact log line written by audiod at priority 6.
    static bool heard(const std::string& line) {
        return testkit::waitForLogLine("6 audiod: " + line);
    }
    std::unique_ptr<testkit::Child> audiod_;
};

// Traced: with speaker volume 5, a receive URL with volume 50 logs speaker volume 3 and opens an
// egress channel on 20000. streamFlags becomes 1 and, with nothing on, the speaker path 2 is
// taken. The transmit stream adds 2 to the flags and opens ingress with tos 184. On-hook restores
// volume 5, closes both channels and sends STOP_RX, STOP_TX, then KEY_ONHOOK.
TEST_F(Streams, MulticastReceiveAndUnicastTransmitUntilOnHook) {
    AUD_setVolume(AUD_VOL_SPEAKER, 5);
    EXPECT_EQ(handle("href=basic&amp;event=DO_RTPRX&amp;url=239.1.1.1:20000:50"), 1);
    EXPECT_TRUE(heard("volume AUD_SET_SPEAKER_VOLUME = 3"));
    EXPECT_TRUE(heard("open one-way egress channel port 20000 remote 239.1.1.1"));
    // Receive is worth 1 and transmit 2 in streamFlags, as the 3, 1 and 0 read later confirm.
    EXPECT_EQ(streamFlags, 1);
    EXPECT_EQ(AUD_getAudioPath(), 2);  // nothing was on: the speaker

    EXPECT_EQ(handle("href=basic&amp;event=DO_RTPTX&amp;url=224.0.1.1:5000"), 1);
    EXPECT_TRUE(heard("open ingress channel port 5000 remote 224.0.1.1 tos 184"));
    EXPECT_EQ(streamFlags, 3);
    EXPECT_EQ(signalled(), (std::vector<SkEvent>{sk("RTPRX"), sk("RTPTX")}));

    // Off-hook during a stream only takes the speaker away.
    EXPECT_EQ(handle("href=basic&amp;event=KEY_OFFHOOK"), 1);
    EXPECT_EQ(AUD_getAudioPath(), 0);
    EXPECT_TRUE(signalled().empty());

    // Off-hook during streams only changed the path and forwarded nothing; on-hook is what stops
    // both streams.
    handle("href=basic&amp;event=KEY_ONHOOK");
    EXPECT_EQ(streamFlags, 0);
    EXPECT_TRUE(heard("volume AUD_SET_SPEAKER_VOLUME = 5"));
    EXPECT_TRUE(heard("event AUD_CloseHootNHollerEgressChannel: 2 0 0"));
    EXPECT_TRUE(heard("event AUD_CloseHootNHollerIngressChannel: 2 0 0"));
    EXPECT_EQ(signalled(), (std::vector<SkEvent>{sk("STOP_RX"), sk("STOP_TX"), sk("KEY_ONHOOK")}));
}

// A receive URL with no port makes basic ask audiod for one; the channel then opens on port 20000
// for the unicast remote.
TEST_F(Streams, UnicastReceiveTakesAPortAndMulticastTransmit) {
    handle("href=basic&amp;event=DO_RTPRX&amp;url=//10.1.2.3");
    EXPECT_TRUE(heard("answered AUD_RTPGetPortNumber with 4 bytes"));
    EXPECT_TRUE(testkit::waitForLogContaining("open egress channel port 20000 (area"));
    EXPECT_TRUE(testkit::waitForLogContaining("remote 10.1.2.3"));
    handle("href=basic&amp;event=DO_RTPTX&amp;url=//239.9.9.9:6000");
    EXPECT_TRUE(heard("open one-way ingress channel port 6000 remote 239.9.9.9"));

    // A response that held only an Execute object keeps the streams.
    executeOnly = 1;
    stopStreamsOnHook();
    EXPECT_EQ(streamFlags, 3);
    executeOnly = 0;
    // With executeOnly back at 0, each stop clears only its own bit: 3 goes to 1, then 0. With no
    // stream left, the speaker path is dropped.
    handle("href=basic&amp;event=STOP_TX");
    EXPECT_EQ(streamFlags, 1);
    handle("href=basic&amp;event=STOP_RX");
    EXPECT_EQ(streamFlags, 0);
    EXPECT_EQ(AUD_getAudioPath(), 0);  // idle: the speaker goes
}

// ---- user data ----

TEST_F(Basic, UserDataBlocks) {
    // The block sent is the four words in host byte order followed by the 16 data bytes, 32 bytes
    // in all.
    const uint32_t words[4] = {1, 2, 3, 0x41424344};
    uint8_t data[16];
    for (int i = 0; i < 16; ++i) data[i] = uint8_t('a' + i);
    sendUserData(words, data);
    std::string block(reinterpret_cast<const char*>(words), sizeof words);
    block.append(reinterpret_cast<const char*>(data), sizeof data);
    EXPECT_EQ(signalled(), std::vector<SkEvent>{sk("SK_SENDUSERDATA", block)});

    // The two-byte text arrives zero-filled, and signalled() strips the zeros back to "ok".
    userDataResponse("ok");  // a short text goes zero-filled, never read past
    EXPECT_EQ(signalled(), std::vector<SkEvent>{sk("SK_USERDATA_RESP", "ok")});
}

// ---- ring lists ----

std::string ringXml(int entries, const char* prefix) {
    // Entries are numbered from 1: ringXml(2, "Alt") lists "Alt 1"/"Alt1.raw" and "Alt
    // 2"/"Alt2.raw".
    std::string xml = "<?xml version=\"1.0\"?>\n<RingList>\n";
    for (int i = 1; i <= entries; ++i)
        xml += "  <Ring>\n    <DisplayName>" + std::string(prefix) + " " + std::to_string(i) +
               "</DisplayName>\n    <FileName>" + prefix + std::to_string(i) +
               ".raw</FileName>\n  </Ring>\n";
    return xml + "</RingList>\n";
}

void writeFile(const char* path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any loader reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// What xmllint finds for an XPath expression, one value a line.
std::vector<std::string> xpath(const char* file, const char* expression) {
    // The expression is passed in single quotes; only the fixed expressions in this file are used.
    // A failed popen gives an empty list.
    const std::string command = std::string("xmllint --xpath '") + expression + "' " + file;
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string l = line;
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

// The listed files are concatenated in order and each value is cut to 39 characters. Collection
// stops at 50 entries in all. Traced: 45 rings plus 10 distinctive gives 45 + 5 = 50, and 60 rings
// fill all 50 from the first file.
std::vector<std::pair<std::string, std::string>> expectedRings(
    std::initializer_list<const char*> files) {
    std::vector<std::pair<std::string, std::string>> rings;
    for (const char* file : files) {
        auto names = xpath(file, "//Ring/DisplayName/text()");
        auto paths = xpath(file, "//Ring/FileName/text()");
        EXPECT_EQ(names.size(), paths.size()) << file;
        for (size_t i = 0; i < names.size() && i < paths.size() && rings.size() < 50; ++i)
            rings.emplace_back(names[i].substr(0, 39), paths[i].substr(0, 39));
    }
    return rings;
}

// Copies the loaded arrays in index order for direct comparison with expectedRings.
std::vector<std::pair<std::string, std::string>> loaded(const RingList& list) {
    std::vector<std::pair<std::string, std::string>> rings;
    for (int i = 0; i < list.count; ++i)
        rings.emplace_back(list.displayNames[i], list.fileNames[i]);
    return rings;
}

// When the ring list exists, the loaded list is the ring file followed by the distinctive file, up
// to 50. When it is missing, the distinctive file alone fills it. The distinctive list always
// matches its own file.
TEST(RingLists, AgreeWithXmllint) {
    const std::string fixtures = GUI_TEST_DATA "/rings/";
    struct Case {
        const char* what;
        std::string rings;
        std::string distinctive;
    } cases[] = {
        {"sample files", fixtures + "Ringlist.xml", fixtures + "DistinctiveRingList.xml"},
        {"60 rings: the distinctive list adds nothing", ringXml(60, "Tone"), ringXml(5, "Alt")},
        {"45 rings and 10 distinctive: 5 fit", ringXml(45, "Tone"), ringXml(10, "Alt")},
        {"no ring list", "", ringXml(3, "Alt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(RING_LIST_PATH);
        unlink(DISTINCTIVE_RING_LIST_PATH);
        // An empty source leaves the file absent. A source starting with '/' is a fixture file to
        // copy; anything else is XML text written as is.
        auto place = [](const std::string& source, const char* path) {
            if (source.empty()) return;
            if (source[0] == '/') {
                std::ifstream in(source);
                std::stringstream text;
                text << in.rdbuf();
                writeFile(path, text.str());
            } else {
                writeFile(path, source);
            }
        };
        place(c.rings, RING_LIST_PATH);
        place(c.distinctive, DISTINCTIVE_RING_LIST_PATH);
        loadRingLists();
        std::vector<std::pair<std::string, std::string>> want;
        // Checked after loading, so the expectation follows whether the ring file was actually
        // placed.
        if (access(RING_LIST_PATH, F_OK) == 0)
            want = expectedRings({RING_LIST_PATH, DISTINCTIVE_RING_LIST_PATH});
        else
            want = expectedRings({DISTINCTIVE_RING_LIST_PATH});
        EXPECT_EQ(loaded(*ringList), want);
        EXPECT_EQ(loaded(*distinctiveRingList), expectedRings({DISTINCTIVE_RING_LIST_PATH}));
    }
}

// The lists come from outside: a link is not followed, a pipe is no list
// (and never blocks the loop), and only the first 64 KiB are read.  They lie
// in the shared /var/tmp: a file another user put there first, or a second
// name of a file elsewhere, is no list either.
TEST(RingLists, OnlyRegularFilesAndBounded) {
    // Every case must leave both lists empty. The distinctive file carries 70 KiB of spaces before
    // its XML, beyond the 64 KiB read, so it never yields a ring. The last case adds a second hard
    // link, inside /var/tmp, to a regular file there.
    const std::string elsewhere = "/tmp/elsewhere.xml";
    const char* second = "/var/tmp/elsewhere.xml";
    writeFile(elsewhere.c_str(), ringXml(3, "Tone"));
    writeFile(second, ringXml(3, "Tone"));
    writeFile(DISTINCTIVE_RING_LIST_PATH, std::string(70 * 1024, ' ') + ringXml(1, "Alt"));
    const struct {
        const char* what;
        std::function<int()> make;
    } cases[] = {
        {"a link", [&] { return symlink(elsewhere.c_str(), RING_LIST_PATH); }},
        {"a pipe", [] { return mkfifo(RING_LIST_PATH, 0666); }},
        {"another user's file",
         [] {
             writeFile(RING_LIST_PATH, ringXml(3, "Tone"));
             return chown(RING_LIST_PATH, testkit::kOtherUser, testkit::kOtherGroup);
         }},
        {"a second name", [&] { return link(second, RING_LIST_PATH); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(RING_LIST_PATH);
        // ASSERT, so a case whose setup fails, such as chown without the rights, stops instead of
        // passing with empty lists.
        ASSERT_EQ(c.make(), 0);
        loadRingLists();
        EXPECT_EQ(ringList->count, 0);
        EXPECT_EQ(distinctiveRingList->count, 0);
    }
    unlink(RING_LIST_PATH);
    unlink(DISTINCTIVE_RING_LIST_PATH);
    unlink(second);
}

// Traced: a Ring with no FileName is dropped, and the FileName and DisplayName tags may come in
// either order. Unclosed tags still give the text up to the next tag. An empty FileName at the end
// of the text gives "", and a bare opening tag gives nothing.
TEST(RingLists, BrokenFilesStopTheParse) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> rings;
    } cases[] = {
        {"<Ring><DisplayName>A</DisplayName><FileName>a.raw</FileName></Ring>"
         "<Ring><DisplayName>B</DisplayName></Ring>",
         {{"A", "a.raw"}}},
        {"<Ring><FileName>a.raw</FileName><DisplayName>A</DisplayName>", {{"A", "a.raw"}}},
        {"<Ring><DisplayName>A<FileName>a.raw", {{"A", "a.raw"}}},
        {"<Ring><DisplayName>", {}},
        {"<Ring><DisplayName>A</DisplayName><FileName>", {{"A", ""}}},
        {"<Ring>", {}},
        {"", {}},
    };
    // list is zero-initialised per case, so count starts at 0 and no entries carry over between
    // cases.
    for (const Case& c : cases) {
        RingList list{};
        // The text alone on the heap: a read past its end is caught.
        std::unique_ptr<char[]> text(new char[std::strlen(c.text) + 1]);
        std::strcpy(text.get(), c.text);
        parseRingList(text.get(), &list);
        EXPECT_EQ(loaded(list), c.rings) << c.text;
    }
}

// Index 0 is always the built-in "Chirp 1", and indices 1 to count map to the loaded entries. With
// 3 entries, 3 gives "Tone 3", while 4 gives "" and logs an error at priority 3; -1 also gives "".
TEST(RingLists, Names) {
    unlink(DISTINCTIVE_RING_LIST_PATH);
    writeFile(RING_LIST_PATH, ringXml(3, "Tone"));
    loadRingLists();
    // Sized with RING_NAME_LEN, the buffer length ringName writes into.
    char name[RING_NAME_LEN];
    EXPECT_STREQ(ringName(0, name), "Chirp 1");
    EXPECT_STREQ(ringName(1, name), "Tone 1");
    EXPECT_STREQ(ringName(3, name), "Tone 3");
    EXPECT_STREQ(ringName(4, name), "");
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: Invalid ring type 4"));
    EXPECT_STREQ(ringName(-1, name), "");
}

// ---- queries ----

TEST(Dscp, NamesAgreeWithIproute2) {
    // Tries the usual location first, then the one some distributions use.
    std::ifstream table("/etc/iproute2/rt_dsfield");
    if (!table) table.open("/usr/share/iproute2/rt_dsfield");
    ASSERT_TRUE(table) << "iproute2's rt_dsfield";
    std::string line;
    int checked = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string value, name;
        // Skips blank, short and '#' comment lines. Base 0 in stoi below accepts the table's hex
        // values such as 0x2e.
        if (!(fields >> value >> name) || value[0] == '#') continue;
        char buffer[16];
        // dscpName gets the whole byte as the table lists it; ours must equal the table's name for
        // every listed row.
        std::string ours = dscpName(std::stoi(value, nullptr, 0), buffer);
        // The default class is a phrase of the handset's language files.
        if (ours == "__Default;") ours = "default";
        EXPECT_EQ(ours, name) << line;
        ++checked;
    }
    // Exactly 21 named rows are expected, so a table with more or fewer rows fails here.
    EXPECT_EQ(checked, 21);
    char buffer[16];
    // Unlisted values come back as the byte shifted right by two, in decimal: 0x2C gives 11, 0xB9
    // gives 46 and 0xFF gives 63.
    EXPECT_STREQ(dscpName(0x2C, buffer), "11");
    EXPECT_STREQ(dscpName(0xB9, buffer), "46");  // EF with an ECN bit is not listed
    EXPECT_STREQ(dscpName(0xFF, buffer), "63");
}

// Only state 2 is idle; states 3, 5 and 12 count as in a call, while 4 and -1 are neither.
TEST_F(Basic, SignallingQueries) {
    struct StateCase {
        int state;
        bool idle, inCall;
    } states[] = {{2, true, false},  {3, false, true},  {5, false, true},
                  {12, false, true}, {4, false, false}, {-1, false, false}};
    for (const StateCase& c : states) {
        setCurrentCallState(c.state);
        EXPECT_EQ(isIdle(), c.idle) << c.state;
        EXPECT_EQ(isInCall(), c.inCall) << c.state;
    }
    // An empty code falls back to "en", and an underscore becomes a hyphen, so "en_US" gives
    // "en-US".
    for (const auto& [code, want] : std::vector<std::pair<const char*, const char*>>{
             {"", "en"}, {"de", "de"}, {"en_US", "en-US"}}) {
        std::snprintf(cfgUi.langCode, sizeof cfgUi.langCode, "%s", code);
        EXPECT_EQ(httpLanguage(), want) << code;
    }
    // No store here: the status cannot be read.
    EXPECT_FALSE(callActive());
    // The failed read logs this line at priority 3 and callActive reports false.
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: getcallstate error"));

    // Sets the primary server name that fitServerName(1, …) reads; the two numeric arguments are
    // not otherwise checked here.
    SIG3GUI_setPrimaryOSB("callcontrol.example.net", 1, 2);
    const std::string full = fitServerName(1, 1000);
    EXPECT_EQ(full, "callcontrol.example.net");
    // A limit exactly the width of "callcontrol" keeps those 11 characters, so a prefix whose
    // width equals the limit fits.
    const std::string cut = fitServerName(1, TextWidth("callcontrol"));
    EXPECT_EQ(cut, "callcontrol");
    // Index 4 has no name set here and gives an empty string.
    EXPECT_EQ(fitServerName(4, 1000), "");
}

// Each placeholder logs its own name followed by ":TBD" at priority 6. Their fixed answers are
// checked: web access 1, version text "TBD", and 0 for the callback state, the version number and
// the device info entry.
TEST(Placeholders, LogTheirNames) {
    // This test is not in the fixture, so it opens the log itself to get the "GUI" prefix its
    // checks look for.
    openlog("GUI", 0, 0);
    char version[8] = "";
    SIG3_UnRegAndWatchDogStop();
    SIG3_getGuiState();
    Sig3Unregister();
    // Called between the logging calls, so its own log line is expected in the same loop below.
    EXPECT_EQ(getHasWebAccessFromTFTP(), 1);
    SIG3GUI_getOsbVersion(version);
    EXPECT_STREQ(version, "TBD");
    EXPECT_EQ(getCallbackState(), 0);
    EXPECT_EQ(getOsbVersion(), 0);
    CheckSuspenedTxTask();
    SIG3GUI_ClearOnHookNumber();
    // Every name must log once; the order of the checks does not depend on the order of the calls
    // above.
    for (const char* name : {"SIG3_UnRegAndWatchDogStop", "SIG3_getGuiState", "Sig3Unregister",
                             "getHasWebAccessFromTFTP", "SIG3GUI_getOsbVersion", "getCallbackState",
                             "getOsbVersion", "CheckSuspenedTxTask", "SIG3GUI_ClearOnHookNumber"})
        EXPECT_TRUE(testkit::waitForLogLine(std::string("6 GUI: ") + name + ":TBD")) << name;
    EXPECT_EQ(getDeviceInfoEntry(), 0);
}

}  // namespace
