// The settings application's phone settings on the GUI main loop's path,
// against the configuration store: the sound, display and keypad menus,
// brightness and volume sliders with their previews, auto-lock, the phone
// lists, rings per line, and golden images of the sliders and ring list.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "apps/settings/settings_app.h"
#include "golden.h"
#include "libhandset.h"
#include "settings_fixture.h"

namespace {

using namespace settingstest;

class PhonePages : public SettingsApp {
  protected:
    static GlobalModeSettings storedPhone() {
        GlobalModeSettings g{};
        getGlobalModeSettings(&g);
        return g;
    }
    static void storePhone(void (*change)(GlobalModeSettings&)) {
        GlobalModeSettings g = storedPhone();
        change(g);
        setGlobalModeSettings(&g);
        cfgGlobalMode = g;
    }
    // The second line of the menu item that starts with label.
    static std::string valueOf(const std::string& label) {
        for (const std::string& item : itemTexts())
            if (item.rfind(label, 0) == 0) return item.substr(label.size());
        return "(none)";
    }
};

// The menus' values, and access 0 refusing them.
TEST_F(PhonePages, MenusShowStoredValues) {
    const struct {
        void (*change)(GlobalModeSettings&);
        const char* menu;
        const char* label;
        const char* shown;
    } cases[] = {
        {[](GlobalModeSettings& g) { g.autoKeypadLockTimeout = 20; }, "KEYPAD_SET",
         "Keypad Auto Lock", "30 Seconds"},
        {[](GlobalModeSettings& g) { g.autoKeypadLockTimeout = 90; }, "KEYPAD_SET",
         "Keypad Auto Lock", "60 Seconds"},
        {[](GlobalModeSettings& g) { g.autoKeypadLockTimeout = 0; }, "KEYPAD_SET",
         "Keypad Auto Lock", "Disabled"},
        {[](GlobalModeSettings& g) { g.keypadTone = 2; }, "KEYPAD_SET", "Keypad Tone", "Loud"},
        {[](GlobalModeSettings& g) { g.screenSaverTimeout = 0; }, "DISPLAY_SET", "Display Timeout",
         "2 Minutes"},
        {[](GlobalModeSettings& g) { g.screenSaverTimeout = 200; }, "DISPLAY_SET",
         "Display Timeout", "Disabled"},
        {[](GlobalModeSettings& g) { g.vibrateMode = 1; }, "SOUND_SET", "Alert Pattern",
         "Vibrate Only"},
        {[](GlobalModeSettings& g) { g.ringOutput = 2; }, "SOUND_SET", "Ring Output",
         "Speaker and Headset"},
    };
    for (const auto& c : cases) {
        storePhone(c.change);
        open();
        event("PHONESET");
        EXPECT_EQ(state().page, kPagePhone);
        event(c.menu);
        EXPECT_EQ(valueOf(c.label), c.shown) << c.menu << " " << c.label;
        event("BACK");
        EXPECT_EQ(state().page, kPagePhone);
        post("event=APP_RELEASE&amp;href=settings");
    }
    setAccess(0);
    open();
    event("PHONESET");
    for (const char* menu : {"SOUND_SET", "DISPLAY_SET", "KEYPAD_SET"}) {
        promptQueueReset();
        event(menu);
        EXPECT_EQ(prompt(), "That key is not active here") << menu;
        EXPECT_EQ(state().page, kPagePhone) << menu;
    }
    setAccess(1);
}

// Brightness in steps of 3 on the LCD at once; Cancel puts it back, Save
// stores it.
TEST_F(PhonePages, BrightnessSteps) {
    const struct {
        int stored;
        std::vector<std::string> steps;
        std::vector<int> levels;
        std::vector<std::string> texts;
    } cases[] = {
        {0,
         {"BRI_UP", "BRI_UP", "BRI_UP", "BRI_UP", "BRI_UP", "BRI_UP"},
         {3, 6, 9, 12, 15, 15},
         {"Level 2", "Level 3", "Level 4", "Level 5", "Level 6", "Level 6"}},
        {15,
         {"BRI_DOWN", "BRI_DOWN", "BRI_DOWN", "BRI_DOWN", "BRI_DOWN", "BRI_DOWN"},
         {12, 9, 6, 3, 0, 0},
         {"Level 5", "Level 4", "Level 3", "Level 2", "Level 1", "Level 1"}},
        {14, {"BRI_UP", "BRI_DOWN"}, {15, 12}, {"Level 6", "Level 5"}},
    };
    setLcdPauseForTest([](int) {});  // no display here: its retries need no pause
    for (const auto& c : cases) {
        storePhone([](GlobalModeSettings& g) { g.lcdBrightness = 0; });
        cfgGlobalMode.lcdBrightness = uint16_t(c.stored);
        setGlobalModeSettings(&cfgGlobalMode);
        open();
        event("PHONESET");
        event("DISPLAY_SET");
        event("BRIGHTNESS");
        EXPECT_EQ(state().page, kPageBrightness);
        EXPECT_EQ(getStoredBrightness(), c.stored);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            event(c.steps[i]);
            EXPECT_EQ(getStoredBrightness(), c.levels[i]) << c.stored << " step " << i;
            EXPECT_EQ(plain(DStrText(&mainList.prompt)), c.texts[i]) << c.stored << " step " << i;
        }
        event("BACK");  // Cancel
        EXPECT_EQ(getStoredBrightness(), c.stored);
        EXPECT_EQ(state().page, kPageDisplay);
        event("BRIGHTNESS");
        event(c.steps[0]);
        event("BACK&amp;reason=save");
        EXPECT_EQ(storedPhone().lcdBrightness, c.levels[0]);
        post("event=APP_RELEASE&amp;href=settings");
    }
    // Leaving the application from the page puts the brightness back.
    open();
    event("BRIGHTNESS");
    event("BRI_DOWN");
    post("event=APP_RELEASE&amp;href=settings");
    EXPECT_EQ(getStoredBrightness(), storedPhone().lcdBrightness);
    setLcdPauseForTest(nullptr);
}

// A preview kept through a suspend and resume of the application (another
// application took the screen) is still put back by Cancel or by leaving.
TEST_F(PhonePages, BrightnessPreviewPutBackAfterAResume) {
    setLcdPauseForTest([](int) {});
    storePhone([](GlobalModeSettings& g) { g.lcdBrightness = 6; });
    for (const char* way : {"event=BACK", "event=KEY_ONHOOK"}) {
        open();
        event("DISPLAY_SET");
        event("BRIGHTNESS");
        event("BRI_UP");
        ASSERT_EQ(getStoredBrightness(), 9);
        post("event=APP_REQUEST&amp;target=basic");
        post("event=APP_RELEASE&amp;href=basic");
        ASSERT_EQ(state().page, kPageBrightness);
        EXPECT_EQ(getStoredBrightness(), 9) << way;  // the preview again
        post(way, session());
        EXPECT_EQ(getStoredBrightness(), 6) << way;
        EXPECT_EQ(storedPhone().lcdBrightness, 6) << way;
        if (session() != nullptr) post("event=APP_RELEASE&amp;href=settings");
    }
    setLcdPauseForTest(nullptr);
}

// Every way out of the application from a volume page puts the stored
// volume back into the audio server.
TEST_F(PhonePages, VolumePreviewPutBackOnEveryWayOut) {
    // The audio server's values (made here unless the main loop's start
    // made them).
    const bool made = init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0) == 1;
    constexpr int kRingVolumeValue = 19;
    storePhone([](GlobalModeSettings& g) { g.ringVolume = 2; });
    const char* ways[] = {
        "event=KEY_ONHOOK", "event=KEY_OFFHOOK",
        "event=APP_RELEASE",  // a call coming in
        "",                   // off-hook while the basic application has the screen
    };
    for (const char* way : ways) {
        AUD_setValue(kRingVolumeValue, 2);
        open();
        event("VOLUMES");
        event("RINGVOL&amp;src=ring");
        event("VOL_UP");
        event("VOL_UP");
        ASSERT_EQ(AUD_getValue(kRingVolumeValue), 4) << way;
        if (way[0] != '\0') {
            post(way, session());
        } else {
            post("event=APP_REQUEST&amp;target=basic");
            settingsReleaseOnResume = true;
            post("event=APP_RELEASE&amp;href=basic");
        }
        EXPECT_EQ(findSession("settings"), nullptr) << way;
        EXPECT_EQ(AUD_getValue(kRingVolumeValue), 2) << way;
        EXPECT_EQ(cfgGlobalMode.ringVolume, 2) << way;
    }
    signalled();
    if (made) rm_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0);
}

// Volume pages: level texts, steps into the working copy, Cancel and Save.
TEST_F(PhonePages, VolumeSteps) {
    storePhone([](GlobalModeSettings& g) {
        g.ringVolume = 0;
        g.dockRingVolume = 0;
    });
    open();
    event("VOLUMES");
    event("RINGVOL&amp;src=ring");
    EXPECT_EQ(state().page, kPageRingVolume);
    EXPECT_TRUE(settingsRingVolumeShown());
    EXPECT_EQ(plain(DStrText(&mainList.prompt)), "Level 1");
    event("VOL_UP");
    event("VOL_UP");
    EXPECT_EQ(cfgGlobalMode.ringVolume, 2);
    EXPECT_EQ(plain(DStrText(&mainList.prompt)), "Level 3");
    event("BACK");
    EXPECT_EQ(cfgGlobalMode.ringVolume, 0);
    EXPECT_FALSE(settingsRingVolumeShown());
    EXPECT_EQ(state().page, kPageVolumes);

    event("RINGVOL&amp;src=docring");
    EXPECT_EQ(plain(DStrText(&mainList.prompt)), "Silent");
    event("VOL_DOWN");
    EXPECT_EQ(plain(DStrText(&mainList.prompt)), "Silent");
    event("VOL_UP");
    EXPECT_EQ(plain(DStrText(&mainList.prompt)), "Level 1");
    event("BACK&amp;reason=save");
    EXPECT_EQ(storedPhone().dockRingVolume, 1);

    for (int i = 0; i < 12; ++i) event("VOL_UP");  // not on the volume page: nothing
    EXPECT_EQ(cfgGlobalMode.dockRingVolume, 1);
    event("RINGVOL&amp;src=bogus");
    EXPECT_EQ(state().page, kPageVolumes);
}

// The alert pattern, ring output and auto-lock saves.
TEST_F(PhonePages, AlertRingOutputAndAutoLockSaves) {
    const struct {
        const char* src;
        int sel;
        uint16_t ringVolumeAfter;
        uint16_t silentAfter;
    } alerts[] = {{"alertpt", 2, 0, 1}, {"alertpt", 0, 1, 0}};
    for (const auto& c : alerts) {
        storePhone([](GlobalModeSettings& g) {
            g.ringVolume = 0;
            g.silentMode = 0;
            g.vibrateMode = 0;
        });
        open();
        event("SOUND_SET");
        event(std::string("LISTSELECT&amp;src=") + c.src);
        event(std::string("LIST_SELECT&amp;src=") + c.src + "&amp;sel=" + std::to_string(c.sel));
        event("BACK&amp;reason=save");
        EXPECT_EQ(state().page, kPageSound);
        EXPECT_EQ(storedPhone().ringVolume, c.ringVolumeAfter) << c.sel;
        EXPECT_EQ(storedPhone().silentMode, c.silentAfter) << c.sel;
        post("event=APP_RELEASE&amp;href=settings");
    }

    // An Australian network locale offers the speaker alone and stores 0.
    storePhone([](GlobalModeSettings& g) { g.ringOutput = 1; });
    UISettings ui{};
    getUISettings(&ui);
    std::snprintf(ui.networkLocaleName, sizeof ui.networkLocaleName, "%s", "Australia");
    setUISettings(&ui);
    open();
    event("SOUND_SET");
    EXPECT_EQ(valueOf("Ring Output"), "Speaker");
    event("LISTSELECT&amp;src=ringout");
    EXPECT_EQ(itemTexts(), (Texts{"Speaker"}));
    event("BACK&amp;reason=save");
    EXPECT_EQ(storedPhone().ringOutput, 0);
    post("event=APP_RELEASE&amp;href=settings");
    ui.networkLocaleName[0] = '\0';
    setUISettings(&ui);

    // Auto-lock: a pick is a preview until Save.
    storePhone([](GlobalModeSettings& g) { g.autoKeypadLockTimeout = 0; });
    open();
    event("KEYPAD_SET");
    event("AUTO_LOCK&amp;src=autolockopt");
    EXPECT_EQ(state().page, kPageAutoLock);
    event("AUTOLOCK_SELECT&amp;src=30");
    event("AUTOLOCK_SELECT&amp;src=31");  // not an option
    event("BACK");
    EXPECT_EQ(storedPhone().autoKeypadLockTimeout, 0);
    event("AUTO_LOCK&amp;src=autolockopt");
    event("AUTOLOCK_SELECT&amp;src=30");
    event("BACK&amp;reason=save");
    EXPECT_EQ(storedPhone().autoKeypadLockTimeout, 30);
    EXPECT_EQ(valueOf("Keypad Auto Lock"), "30 Seconds");
}

// Rings per line: the lines view, choosing a ring for a line, applying it
// to ticked lines.
TEST_F(PhonePages, RingsOfLines) {
    static RingList list{};
    parseRingList(
        "<RingList><Ring><DisplayName>Bell</DisplayName><FileName>bell.raw</FileName>"
        "</Ring><Ring><DisplayName>Harp</DisplayName><FileName>harp.raw</FileName>"
        "</Ring></RingList>",
        &list);
    ASSERT_EQ(list.count, 2);
    setMultiLineNumber(0, "1001");
    setMultiLineNumber(1, "1002");
    storePhone([](GlobalModeSettings& g) {
        std::memset(g.ringTypes, 0, sizeof g.ringTypes);
        std::strcpy(g.ringTypes[2], "harp.raw");
    });
    open();
    RingList* saved = ringList;
    ringList = &list;
    event("SOUND_SET");
    event("RINGS");
    event("CUR_RINGTONE");
    EXPECT_EQ(itemTexts(), (Texts{"1001Chirp 1", "1002Harp"}));
    event("SEL_RINGTONE&amp;line=1");
    EXPECT_EQ(state().page, kPageRingtype);
    EXPECT_TRUE(settingsRingSelectionShown());
    EXPECT_EQ(itemTexts(), (Texts{"Chirp 1", "Bell", "Harp"}));
    event("RING_SELECT&amp;ring=r1&amp;reason=select");
    EXPECT_STREQ(cfgGlobalMode.ringTypes[1], "bell.raw");
    event("RING_SELECT&amp;ring=r9&amp;reason=select");  // no such ring
    EXPECT_STREQ(cfgGlobalMode.ringTypes[1], "bell.raw");
    event("BACK&amp;reason=save");
    EXPECT_STREQ(storedPhone().ringTypes[1], "bell.raw");
    EXPECT_FALSE(settingsRingSelectionShown());
    EXPECT_EQ(itemTexts(), (Texts{"1001Bell", "1002Harp"}));

    // Harp applied to both lines.
    event("BACK");
    event("SEL_RINGTONE");
    event("RING_SELECT&amp;ring=r2&amp;reason=apply");
    EXPECT_EQ(state().page, kPageRingtoneApply);
    event("SET_RINGLINE&amp;line=1");
    // Another application takes the screen and gives it back: the apply
    // page comes back with its tick.
    post("event=APP_REQUEST&amp;target=basic");
    post("event=APP_RELEASE&amp;href=basic");
    EXPECT_EQ(state().page, kPageRingtoneApply);
    EXPECT_EQ(lastCardPosted(), "SETTINGS_RINGTONE_APPLY");
    event("SET_RINGLINE&amp;line=2");
    event("BACK&amp;reason=save");
    EXPECT_STREQ(storedPhone().ringTypes[1], "harp.raw");
    EXPECT_STREQ(storedPhone().ringTypes[2], "harp.raw");
    ringList = saved;
    cleanAllLineNumber();
}

// The largest request of the application: a full ring list of the longest
// names, with the radio icons of the lines view, fits its buffer whole.
TEST_F(PhonePages, FullRingListFitsItsRequest) {
    static RingList list{};
    list.count = RING_ENTRIES;
    for (int i = 0; i < RING_ENTRIES; ++i) {
        std::snprintf(list.displayNames[i], RING_NAME_LEN, "%02d%s", i,
                      std::string(RING_NAME_LEN - 3, 'w').c_str());
        std::snprintf(list.fileNames[i], RING_NAME_LEN, "r%02d.raw", i);
    }
    setMultiLineNumber(0, "1001");
    // Line 1 rings the last one: the highlight, which follows every item,
    // lands on it only when the request arrived whole.
    storePhone([](GlobalModeSettings& g) { std::strcpy(g.ringTypes[1], "r49.raw"); });
    open();
    RingList* saved = ringList;
    ringList = &list;
    event("CUR_RINGTONE");
    event("SEL_RINGTONE&amp;line=1");
    const Texts items = itemTexts();
    ASSERT_EQ(items.size(), size_t(RING_ENTRIES + 1));
    std::string last = items.back();
    std::erase(last, ' ');
    EXPECT_EQ(last, list.displayNames[RING_ENTRIES - 1]);
    EXPECT_EQ(mainList.highlightIndex, RING_ENTRIES);
    ringList = saved;
    cleanAllLineNumber();
}

// Golden images: the two sliders and the ring list.
TEST_F(PhonePages, GoldenSlidersAndRingList) {
    setLcdPauseForTest([](int) {});
    storePhone([](GlobalModeSettings& g) {
        g.lcdBrightness = 9;
        g.ringVolume = 3;
    });
    open();
    event("BRIGHTNESS");
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_brightness");
    event("BACK");
    event("RINGVOL&amp;src=ring");
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_ring_volume");
    event("BACK");
    static RingList list{};
    parseRingList(
        "<RingList><Ring><DisplayName>Bells</DisplayName><FileName>bells.raw</FileName>"
        "</Ring><Ring><DisplayName>Marimba</DisplayName><FileName>marimba.raw"
        "</FileName></Ring></RingList>",
        &list);
    setMultiLineNumber(0, "1001");
    storePhone([](GlobalModeSettings& g) { std::strcpy(g.ringTypes[1], "marimba.raw"); });
    RingList* saved = ringList;
    ringList = &list;
    event("CUR_RINGTONE");
    event("SEL_RINGTONE&amp;line=1");
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_ring_list");
    ringList = saved;
    cleanAllLineNumber();
    setLcdPauseForTest(nullptr);
}

}  // namespace
