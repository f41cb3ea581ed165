// The volume application on the GUI main loop's path, in virtual time: the
// kind it chooses, the card it draws, its key sequences (vibrate-only,
// silent, the dock ring, the digit hand-over, the card's time-out) against
// the configuration store, the audio server's queue and the device
// simulator, and golden images of the card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "apps/volume.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "devsim_process.h"
#include "font/btfntdrv.h"
#include "golden.h"
#include "gui_env.h"
#include "handset/fifo.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "record_loop.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "settings/volume_kinds.h"
#include "testkit.h"
#include "ui/clock.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "widgets/widgets.h"

namespace {

using Texts = std::vector<std::string>;

JumpClock& clock() {
    static JumpClock* c = new JumpClock;
    return *c;
}

// Every request the basic application is offered ("event | href").
Texts basicSaw;
int basicRecorder(List* request) {
    const char* href = static_cast<const char*>(DictGet(request, "href"));
    if (href != nullptr && std::strcmp(href, "basic") == 0)
        basicSaw.push_back(static_cast<const char*>(DictGet(request, "event")));
    return 0;
}

// What the volume card on screen shows.
struct Shown {
    std::string background, title, level;
    int value = -1, max = -1;  // the slider's
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Shown& s) {
    return o << s.background << " | " << s.title << " | " << s.level << " | " << s.value << "/"
             << s.max;
}

// A display text without its display codes and leading spaces.
std::string plain(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) == 0x80) {
            for (int i = 0; i < 3 && p[1] != '\0'; ++i) ++p;
        } else if (*p != ' ' || !out.empty()) {
            out += *p;
        }
    }
    return out;
}

Shown shown() {
    Shown s;
    s.background = DStrText(&mainList.background);
    s.title = plain(DStrText(&mainList.title));
    s.level = plain(DStrText(&mainList.prompt));
    for (int i = 0; i < mainList.linesUsed; ++i) {
        const std::string line = mainList.lines[i];
        const size_t at = line.find("\x80\x83");
        if (at != std::string::npos && at + 3 < line.size()) {
            s.value = static_cast<unsigned char>(line[at + 2]) - 128;
            s.max = static_cast<unsigned char>(line[at + 3]) - 128;
        }
    }
    return s;
}

constexpr const char* kDefaults = R"([globalMode]
ringVolume = 0
handsetVolume = 3
dockRingVolume = 0
)";

class Volume : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        setGuiClock(&clock());
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        createGuiQueue();
        tickDisable(kRecSecondTick);  // the tests give the ticks themselves
        ASSERT_EQ(T2K_Init(), 0);     // as the gui's start-up does
        mainLoopFirstStart();
        // The basic application's idle cards would bind the volume keys and
        // draw the status line: these tests bind them through volkeys alone.
        for (const char* card : {"init", "back"})
            DeckStore_Put("basic", card, "<card/>", std::strlen("<card/>"));
        registerHandler(basicRecorder);
        audioQueue = fifoCreate(AUD_QUEUE_PATH, 0);
    }

    void SetUp() override {
        ASSERT_TRUE(store.ready());
        ASSERT_TRUE(devsim.ready());
        ASSERT_GE(audioQueue, 0);
        refreshSettingsCache();
        AUD_setInitValues();
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        AUD_setAudioPath(0);
        streamFlags = 0;
        headsetIn = false;
        docked = false;
        if (findSession("basic") == nullptr) post("event=APP_REQUEST&amp;target=basic");
        audioEvents();
        basicSaw.clear();
    }
    void TearDown() override {
        if (findSession("volume") != nullptr) post("event=APP_RELEASE&amp;href=volume");
    }

    static void pump() { pumpGuiRecords(); }
    static void post(const char* text, AppSession* session = nullptr) {
        postRequest(session, text);
        pump();
    }
    static void toVolume(const char* event) {
        post((std::string("event=") + event).c_str(), findSession("volume"));
    }
    static void key(int code, int k) {
        postToGui(code, k);
        pump();
    }
    static void tick() {
        postToGui(kRecSecondTick, 0);
        pump();
    }
    // The named audio events sent since the last call, "NAME a b c".
    static Texts audioEvents() {
        Texts out;
        EvqMsg* msg = nullptr;
        while (fifoRead(audioQueue, &msg, 0) == 0 && msg != nullptr) {
            for (const AudEventEntry* row = audEventTable; row->name != nullptr; ++row)
                if (row->code == msg->id)
                    out.push_back(std::string(row->name) + " " + std::to_string(msg->data[0]) +
                                  " " + std::to_string(msg->data[1]) + " " +
                                  std::to_string(msg->data[2]));
            evqMsgFree(msg);
            msg = nullptr;
        }
        return out;
    }
    static GlobalModeSettings stored() {
        GlobalModeSettings g{};
        getGlobalModeSettings(&g);
        return g;
    }

    static inline int audioQueue = -1;
    guitest::Cfgstore store{kDefaults};
    testkit::DevsimProcess devsim;
};

TEST_F(Volume, KindByStreamHeadsetCallStateDockAndPath) {
    const struct {
        const char* what;
        int stream;
        bool headset, dock;
        int callState, path;
        int kind;
    } cases[] = {
        {"test stream on the speaker", 3, false, false, 2, 2, VOLUME_SPEAKER},
        {"test stream in the dock", 1, false, true, 2, 6, VOLUME_DOCK_SPEAKER},
        {"test stream on the handset", 2, false, false, 2, 0, VOLUME_HANDSET},
        {"test stream with a headset", 3, true, false, 2, 2, VOLUME_HEADSET},
        {"test stream while ringing", 3, false, false, 4, 2, VOLUME_SPEAKER},
        {"ringing", 0, false, false, 4, 0, VOLUME_RING},
        {"ringing in the dock", 0, false, true, 4, 6, VOLUME_DOCK_RING},
        {"ringing with a headset", 0, true, false, 4, 1, VOLUME_RING},
        {"idle on the speaker", 0, false, false, 2, 2, VOLUME_SPEAKER},
        {"call on the speaker", 0, false, false, 6, 2, VOLUME_SPEAKER},
        {"call on the headset", 0, true, false, 6, 1, VOLUME_HEADSET},
        {"idle in the dock", 0, false, true, 2, 6, VOLUME_DOCK_SPEAKER},
        {"idle on the handset", 0, false, false, 2, 0, VOLUME_HANDSET},
        {"headset plugged, handset path", 0, true, false, 2, 0, VOLUME_HANDSET},
        {"unknown path", 0, false, false, 2, 5, VOLUME_HANDSET},
    };
    for (const auto& c : cases) {
        streamFlags = c.stream;
        headsetIn = c.headset;
        docked = c.dock;
        setCurrentCallState(c.callState);
        AUD_setAudioPath(c.path);
        EXPECT_EQ(chooseVolumeKind().kind, c.kind) << c.what;
    }
}

// The volume key bound by "volkeys" starts the card for the current kind,
// each press steps it at once; the card's 3 s timer ends it, and what it set
// is stored.
TEST_F(Volume, VolumeKeysOpenStepAndTimeOut) {
    post("href=volume&amp;card=volkeys");
    key(kRecKeyDown, kKeyVolUp);
    ASSERT_NE(findSession("volume"), nullptr);
    EXPECT_EQ(volumeActive, 1);
    EXPECT_EQ(shown(), (Shown{"middle_receiver_volume.png", "Handset", "Level 4", 3, 6}));
    // (The binding belongs to the basic application's card.)
    EXPECT_EQ(basicSaw, (Texts{"APP_REQUEST", "APP_SUSPEND"}));

    key(kRecKeyDown, kKeyVolUp);
    EXPECT_EQ(shown(), (Shown{"middle_receiver_volume.png", "Handset", "Level 5", 4, 6}));
    EXPECT_EQ(AUD_getVolume(VOLUME_HANDSET), 4);
    for (int i = 0; i < 5; ++i) key(kRecKeyDown, kKeyVolUp);
    EXPECT_EQ(shown().value, 6);           // at most the maximum
    EXPECT_EQ(stored().handsetVolume, 3);  // not before the card ends
    // No tone for the handset's volume.
    for (const std::string& e : audioEvents())
        EXPECT_EQ(e.rfind("AUD_KEYPADTONE_START", 0), std::string::npos) << e;

    tick();
    tick();
    EXPECT_NE(findSession("volume"), nullptr);
    tick();
    EXPECT_EQ(findSession("volume"), nullptr);
    EXPECT_EQ(volumeActive, 0);
    EXPECT_EQ(stored().handsetVolume, 6);
    EXPECT_EQ(cfgGlobalMode.handsetVolume, 6);
    EXPECT_EQ(basicSaw, (Texts{"APP_REQUEST", "APP_SUSPEND", "APP_RESUME"}));
    // The volume keys start the application again.
    key(kRecKeyDown, kKeyVolDown);
    EXPECT_NE(findSession("volume"), nullptr);
}

// Sets the translation of the phrase whose English text is english.
void translate(const char* english, const char* text) {
    void* area = nullptr;
    int semid = -1;
    ASSERT_EQ(getGGuiVarPoint(&area, &semid), 0);
    auto* r = reinterpret_cast<PhraseRecord*>(static_cast<char*>(area) + GGUI_PHRASES);
    for (; r->id != 0; ++r)
        if (std::strcmp(r->english, english) == 0)
            std::snprintf(r->translation, sizeof r->translation, "%s", text);
    releaseGGuiVarPoint(area, &semid);
}

// Translated phrases are outside text: each stays one value of the card's
// request.
TEST_F(Volume, TranslationsStayOneValue) {
    translate("Handset", "Hand&amp;back=x.png");
    translate("Level %d", "Stufe %d&amp;max=99");
    post("href=volume&amp;card=volkeys");
    key(kRecKeyDown, kKeyVolUp);
    const Shown s = shown();
    EXPECT_EQ(s.background, "middle_receiver_volume.png");
    EXPECT_EQ(s.title, "Hand&amp;back=x.png");
    EXPECT_EQ(s.level, "Stufe " + std::to_string(s.value + 1) + "&amp;max=99");
    EXPECT_EQ(s.max, 6);
    translate("Handset", "");
    translate("Level %d", "");
    post("event=APP_RELEASE&amp;href=volume");
}

// Key sequences on the card: each row starts the application, sends the
// events in turn and checks the level text, slider and flags after each.
TEST_F(Volume, KeySequences) {
    struct Step {
        const char* event;
        std::string level;
        int value, max;
        int vibrate, silent;
        int pulses;  // vibration pulses so far
    };
    const struct {
        const char* what;
        bool dock;
        int startVolume;
        int kind;
        std::vector<Step> steps;
    } cases[] = {
        {"ring at 0 down into vibrate-only and silent, and back up",
         false,
         0,
         VOLUME_RING,
         {{"APP_INIT", "Level 1", 0, 6, 0, 0, 0},
          {"KEY_VOL_DOWN", "Vibrate Only", 0, 0, 1, 0, 1},
          {"KEY_VOL_DOWN", "Silent", 0, 0, 0, 1, 1},
          {"KEY_VOL_DOWN", "Silent", 0, 0, 0, 1, 1},
          {"KEY_VOL_UP", "Vibrate Only", 0, 0, 1, 0, 2},
          {"KEY_VOL_UP", "Level 1", 0, 6, 0, 0, 2},
          {"KEY_VOL_UP", "Level 2", 1, 6, 0, 0, 2}}},
        {"ring at 2 goes down to 0 before vibrating",
         false,
         2,
         VOLUME_RING,
         {{"APP_INIT", "Level 3", 2, 6, 0, 0, 0},
          {"KEY_VOL_DOWN", "Level 2", 1, 6, 0, 0, 0},
          {"KEY_VOL_DOWN", "Level 1", 0, 6, 0, 0, 0},
          {"KEY_VOL_DOWN", "Vibrate Only", 0, 0, 1, 0, 1}}},
        {"dock ring shows the volume itself and Silent at 0",
         true,
         1,
         VOLUME_DOCK_RING,
         {{"APP_INIT", "Level 1", 1, 10, 0, 0, 0},
          {"KEY_VOL_DOWN", "Silent", 0, 10, 0, 0, 0},
          {"KEY_VOL_DOWN", "Silent", 0, 10, 0, 0, 0},
          {"KEY_VOL_UP", "Level 1", 1, 10, 0, 0, 0},
          {"KEY_VOL_UP", "Level 2", 2, 10, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        cfgGlobalMode.vibrateMode = cfgGlobalMode.silentMode = 0;
        setVolume(c.kind, c.startVolume);
        docked = c.dock;
        setCurrentCallState(4);
        audioEvents();
        const int64_t start = clock().nowUs();
        post("event=APP_REQUEST&amp;target=volume");
        for (const Step& s : c.steps) {
            if (std::strcmp(s.event, "APP_INIT") != 0) toVolume(s.event);
            const std::string where = std::string(c.what) + ", after " + s.event;
            EXPECT_EQ(shown(), (Shown{findVolumeKind(c.kind)->background,
                                      c.dock ? "Docking Ring" : "Ring", s.level, s.value, s.max}))
                << where;
            EXPECT_EQ(cfgGlobalMode.vibrateMode, s.vibrate) << where;
            EXPECT_EQ(cfgGlobalMode.silentMode, s.silent) << where;
            // Each pulse holds the vibrator on for 250 ms of virtual time.
            EXPECT_EQ(clock().nowUs() - start, s.pulses * 250'000) << where;
        }
        // Tones for each key (22 up, 23 down, 150 ms); none at the start while
        // ringing; the dock ring's volume reaches the audio server as an event.
        int tones = 0;
        for (const std::string& e : audioEvents()) {
            if (e.rfind("AUD_KEYPADTONE_START 0 2", 0) == 0) {
                EXPECT_TRUE(e == "AUD_KEYPADTONE_START 0 22 150" ||
                            e == "AUD_KEYPADTONE_START 0 23 150")
                    << e;
                ++tones;
            }
        }
        EXPECT_EQ(tones, int(c.steps.size()) - 1) << c.what;
        post("event=APP_RELEASE&amp;href=volume");
        EXPECT_EQ(stored().vibrateMode, cfgGlobalMode.vibrateMode) << c.what;
        EXPECT_EQ(stored().silentMode, cfgGlobalMode.silentMode) << c.what;
    }
    // The pulses as the device simulator saw them: on, then off.
    const Texts lines = testkit::logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("devsim: /dev/TPS request 21 [1 ") !=
                                       std::string::npos;
                            }),
              3);
}

TEST_F(Volume, DigitStarAndPoundReachTheBasicApplication) {
    post("event=APP_REQUEST&amp;target=volume");
    ASSERT_NE(findSession("volume"), nullptr);
    setVolume(VOLUME_HANDSET, 5);
    // Three keys before the card has gone: none is lost.
    for (int k : {5, int(kKeyStar), int(kKeyPound)}) {
        postToGui(kRecKeyDown, k);
        postToGui(kRecKeyUp, k);
    }
    pump();
    EXPECT_EQ(findSession("volume"), nullptr);
    EXPECT_EQ(basicSaw, (Texts{"APP_SUSPEND", "APP_RESUME", "DIGIT5", "STAR", "POUND"}));
    EXPECT_EQ(stored().handsetVolume, 5);
}

// Each ending gives the volume keys back and stores what was set.  (No card
// of the deck posts KEY_ACCEPT past the list pane: it goes to the handler.)
TEST_F(Volume, EndingsGiveTheKeysBackAndStore) {
    for (const char* event : {"KEY_ACCEPT", "CANCEL"}) {
        post("event=APP_REQUEST&amp;target=volume");
        setVolume(VOLUME_HANDSET, 2);
        List* request = DictNew();
        DictSet(request, "href", "volume");
        DictSet(request, "event", event);
        EXPECT_EQ(volumeApp(request), 1) << event;
        ListFree(request);
        pump();
        EXPECT_EQ(findSession("volume"), nullptr) << event;
        EXPECT_EQ(stored().handsetVolume, 2) << event;
        EXPECT_EQ(basicSaw.back(), "APP_RESUME") << event;
        ASSERT_NE(keyBindings[KeyIndex("KEY_VOL_UP")], nullptr) << event;
        EXPECT_STREQ(DStrText(&keyBindings[KeyIndex("KEY_VOL_UP")]->onpick),
                     "event=APP_REQUEST&amp;target=volume")
            << event;
        setVolume(VOLUME_HANDSET, 3);
        saveGlobalMode();
    }
    // Another application taking the screen suspends the card, which ends.
    post("event=APP_REQUEST&amp;target=volume");
    post("event=APP_REQUEST&amp;target=basic");
    EXPECT_EQ(findSession("volume"), nullptr);
    EXPECT_EQ(volumeActive, 0);
}

// The volume keys while the XML services hold the keys: a step without a card.
TEST_F(Volume, StepWithoutACard) {
    setVolume(VOLUME_HANDSET, 6);
    volumeStep(true);
    EXPECT_EQ(AUD_getVolume(VOLUME_HANDSET), 6);
    volumeStep(false);
    EXPECT_EQ(AUD_getVolume(VOLUME_HANDSET), 5);
    setVolume(VOLUME_RING, 0);
    setCurrentCallState(4);
    volumeStep(false);  // no vibrate-only without the card
    EXPECT_EQ(AUD_getVolume(VOLUME_RING), 0);
    EXPECT_EQ(cfgGlobalMode.vibrateMode, 0);
    EXPECT_EQ(findSession("volume"), nullptr);
}

TEST_F(Volume, GoldenRingAndDockRingCards) {
    const struct {
        const char* name;
        bool dock;
        int kind, volume;
    } cases[] = {{"volume_ring", false, VOLUME_RING, 3},
                 {"volume_docring", true, VOLUME_DOCK_RING, 7}};
    for (const auto& c : cases) {
        setVolume(c.kind, c.volume);
        docked = c.dock;
        setCurrentCallState(4);
        post("event=APP_REQUEST&amp;target=volume");
        RenderInit();
        MainListPaneKey(&panes[PANE_MAINLIST], kRecRedraw, 0);  // opens the main panel
        for (Pane& pane : panes) pane.draw(&pane);
        Compose();
        EXPECT_SCREEN_GOLDEN(c.name);
        post("event=APP_RELEASE&amp;href=volume");
    }
}

}  // namespace
