// The settings application's frame and its choice lists on the GUI main
// loop's path, against the configuration store: opening and leaving, the
// event table, BACK, access and the lock, the network-profile list and its
// save, the menu-position stack, outside text in requests, the alert mode,
// the factory reset, and golden images of the main menu and profile list.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fstream>
#include "apps/settings/choice_lists.h"
#include "apps/settings/network_helpers.h"
#include "apps/settings/security.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "certd/sec_clock.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "golden.h"
#include "gui_env.h"
#include "handset/fifo.h"
#include "libhandset.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "qipc/qipc.h"
#include "record_loop.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "settings_fixture.h"
#include "testkit.h"
#include "ui/mainloop.h"
#include "ui/modules.h"

namespace {

using namespace settingstest;

TEST_F(SettingsApp, OpensOnTheMainMenuAndLeaves) {
    open();
    EXPECT_TRUE(settingsActive());
    EXPECT_EQ(state().page, kPageMain);
    EXPECT_EQ(plain(DStrText(&mainList.title)), "SETTINGS");
    EXPECT_EQ(itemTexts(),
              (Texts{"Phone Settings", "Network Profiles", "Security Configuration",
                     "USB Configuration", "Device Information", "Model Information", "Status"}));
    EXPECT_EQ(softkeyLabels(), (Texts{"", "Exit"}));
    EXPECT_EQ(mainList.highlightIndex, 0);

    // A menu that needs full access answers with the notice and leaves the
    // main menu on screen.
    setAccess(0);
    event("STATUS");
    EXPECT_EQ(prompt(), "That key is not active here");
    EXPECT_EQ(state().page, kPageMain);
    setAccess(1);

    event("KEY_ONHOOK");
    EXPECT_EQ(findSession("settings"), nullptr);
    EXPECT_FALSE(settingsActive());
    EXPECT_EQ(state().page, kPageNone);
}

TEST_F(SettingsApp, CallbackAndEventTable) {
    std::set<std::string> names;
    for (const EventRow& row : eventTable) names.insert(row.event);
    EXPECT_EQ(names.size(), size_t(kEventCount));
    EXPECT_STREQ(eventTable[0].event, "APP_EXIT");
    EXPECT_STREQ(eventTable[kEventCount - 1].event, "REBOOT");

    open();
    const struct {
        const char* text;
        int handled;
    } cases[] = {
        {"href=settings&amp;event=NVSAVE", 1},      {"href=settings&amp;event=CLEAR_DBGLOGS", 1},
        {"href=settings&amp;event=MODE_SELECT", 0},  // posted by a card, handled by none
        {"href=settings&amp;event=nvsave", 0},      {"href=settings", 0},
        {"href=volume&amp;event=NVSAVE", 0},
    };
    for (const auto& c : cases) {
        List* request = parseRequestText(c.text).toDict();
        EXPECT_EQ(settingsApp(request), c.handled) << c.text;
        ListFree(request);
        pumpGuiRecords();
    }
}

// The frame's own events by page: the card each posts, the page it leaves
// the application on, what reaches the signalling process and the store.
TEST_F(SettingsApp, FrameEventsByPage) {
    const struct {
        int page;
        const char* request;
        const char* card;  // "": none posted
        int pageAfter;     // -1: the application has gone
        Texts signalled;
        const char* stored;  // cfgstore's line, or null
    } cases[] = {
        {kPagePhone, "NVSAVE", "SETTINGS_MENU", kPageMain, {}, "recv type 1 code 25 flag 0"},
        {kPageMain, "LDK_REBOOT", "reboot", kPageMain, {}, nullptr},
        {kPageMain, "REBOOT", "", kPageMain, {}, nullptr},  // not asked
        {kPagePhone, "LDK_FACTRESET", "factreset", kPagePhone, {}, nullptr},
        {kPageMain, "MESSAGES", "", -1, {"CALLVM", "SK_GUIREFRESH"}, nullptr},
        {kPageMain, "KEY_OFFHOOK", "", -1, {"KEY_OFFHOOK", "SK_GUIREFRESH"}, nullptr},
        {kPageMain, "KEY_ONHOOK", "", -1, {"SK_GUIREFRESH"}, nullptr},
        {kPageMain, "INPUT&amp;var=EnterPass&amp;val=1", "SETTINGS_MENU", kPageMain, {}, nullptr},
        {kPageMain, "INPUT&amp;var=Other&amp;val=1", "", kPageMain, {}, nullptr},
        {kPageMain, "INPUT&amp;var=EnterPass", "", kPageMain, {}, nullptr},
        {kPageStatus, "INPUT&amp;var=EnterPass&amp;val=1", "", kPageStatus, {}, nullptr},
        {kPageMain, "LDK_DBGLOGS", "", kPageMain, {}, nullptr},
        {kPageMain,
         "HILITE_VAL&amp;keys=netcfginputkeys&amp;num=Number",
         "netcfginputkeys",
         kPageMain,
         {},
         nullptr},
        {kPageMain,
         "TOGGLE&amp;keys=inputkeys&amp;shift=Alpha&amp;alpha=Alpha&amp;num=Number",
         "inputkeys",
         kPageMain,
         {},
         nullptr},
        {kPageUsb,
         "BACK&amp;reason=save",
         "SETTINGS_MENU",
         kPageMain,
         {},
         "recv type 1 code 13 flag 0"},
    };
    for (const auto& c : cases) {
        open();
        unlocked = true;
        state().page = uint8_t(c.page);
        signalled();
        cfgUsb.ipAddr ^= 1;  // so that a save is a change the store announces
        cfgGlobalMode.keypadTone ^= 1;
        testkit::logLines();
        const std::string before = lastCardPosted();
        event(c.request);
        const std::string what = std::to_string(c.page) + " " + c.request;
        if (c.card[0] != '\0') {
            EXPECT_EQ(lastCardPosted(), c.card) << what;
        } else if (c.pageAfter >= 0) {
            EXPECT_EQ(lastCardPosted(), before) << what;
        }
        if (c.pageAfter < 0) {
            EXPECT_EQ(findSession("settings"), nullptr) << what;
        } else {
            EXPECT_EQ(state().page, c.pageAfter) << what;
            post("event=APP_RELEASE&amp;href=settings");
        }
        // Ours, up to the application's end; the basic application's follow.
        const Texts want = c.signalled.empty() ? Texts{"SK_GUIREFRESH"} : c.signalled;
        Texts got = signalled();
        got.resize(std::min(got.size(), want.size()));
        EXPECT_EQ(got, want) << what;
        if (c.stored != nullptr) {
            EXPECT_TRUE(testkit::waitForLogContaining(c.stored)) << what;
        }
    }
}

// BACK by page: where it leads, with the list kind and call-statistics mode
// it starts from.
TEST_F(SettingsApp, BackByPage) {
    const struct {
        int page;
        int kind;
        const char* reason;
        int pageAfter;  // -1: the application has gone
    } cases[] = {
        {kPageLeave, 0, "", -1},
        {kPageMain, 0, "", kPageMain},
        {kPageStatus, 0, "", kPageMain},
        {kPageModelInfo, 0, "", kPageMain},
        {kPageDevConfig, 0, "", kPageMain},
        {kPageSecurity, 0, "", kPageMain},
        {kPagePhone, 0, "", kPageMain},
        {kPageNone, 0, "", kPageNone},
        {19, 0, "", 19},
        {42, 0, "", 42},
        {50, 0, "", 50},
        {kPageProfileMenu, 0, "", kPageList},
        {kPageList, kListProfiles, "", kPageMain},
        {kPageList, kListProfiles, "save", kPageList},  // locked: the list again
    };
    for (const auto& c : cases) {
        open();
        state().page = uint8_t(c.page);
        listKind = c.kind;
        event(std::string("BACK&amp;reason=") + c.reason);
        const std::string what = "BACK on " + std::to_string(c.page) + " " + c.reason;
        if (c.pageAfter < 0) {
            EXPECT_EQ(findSession("settings"), nullptr) << what;
            continue;
        }
        EXPECT_EQ(state().page, c.pageAfter) << what;
        if (c.page == kPageList) {
            EXPECT_EQ(listKind, c.pageAfter == kPageList ? kListProfiles : kListNone) << what;
        }
        post("event=APP_RELEASE&amp;href=settings");
    }
    // In call-statistics mode BACK from the statistics leaves the application.
    open();
    settingsCallStatsMode = true;
    state().page = kPageCallStats;
    event("BACK");
    EXPECT_EQ(findSession("settings"), nullptr);
    EXPECT_FALSE(settingsCallStatsMode);
}

// Access and the lock, as one table: the main menu's grey, the profile
// list's opening, a pick and a save.
TEST_F(SettingsApp, AccessAndLock) {
    const struct {
        int access;
        bool unlock;
        bool grey, listOpens, toggles, saves;
        const char* refusal;  // of the pick, else of the save
    } cases[] = {
        {1, false, false, true, false, false, "Settings Locked!"},
        {1, true, false, true, true, true, ""},
        {2, true, true, false, false, false, "That key is not active here"},
        {0, true, true, false, false, false, "That key is not active here"},
    };
    for (const auto& c : cases) {
        const std::string what =
            "access " + std::to_string(c.access) + (c.unlock ? " unlocked" : " locked");
        setAccess(c.access);
        open();
        event("LISTSELECT&amp;var=netpro&amp;src=netpro");
        EXPECT_EQ(state().page == kPageList, c.listOpens) << what;
        if (!c.listOpens) {
            EXPECT_EQ(prompt(), c.refusal) << what;
            post("event=APP_RELEASE&amp;href=settings");
            continue;
        }
        if (c.unlock) event("LDK_UNLOCK");
        EXPECT_EQ(unlocked, c.unlock) << what;
        promptQueueReset();
        event("LIST_SELECT&amp;src=netpro&amp;sel=1&amp;reason=select");
        EXPECT_EQ(wlanProfiles[1].profileEnabled != 0, c.toggles) << what;
        if (!c.toggles) {
            EXPECT_EQ(prompt(), c.refusal) << what;
        }
        event("BACK&amp;reason=save");
        EXPECT_EQ(stored(1).profileEnabled != 0, c.saves) << what;
        // Stored or not, the list leaves to the main menu unless locked.
        EXPECT_EQ(state().page, c.unlock ? kPageMain : kPageList) << what;
        post("event=APP_RELEASE&amp;href=settings");
        wlanProfiles[1].profileEnabled = 0;
        setWlanProfile(&wlanProfiles[1], 1);
    }
    setAccess(1);
}

TEST_F(SettingsApp, MainMenuGreyedWithoutFullAccess) {
    setAccess(2);
    open();
    // The four greyed items carry the dark grey colour code; Phone
    // Settings does not.
    const uint8_t grey = uint8_t(ColourIndex(0, "DARKGRAY"));
    for (int i = 0; i < mainList.count; ++i) {
        const std::string raw = DStrText(&mainList.items[i]->text);
        const bool hasGrey = raw.find(std::string{char(0x80), char(DC_COLOUR), char(DC_FORE),
                                                  char(grey)}) != std::string::npos;
        EXPECT_EQ(hasGrey, i != 0) << i;
    }
    event("USBCONFIG");
    EXPECT_EQ(prompt(), "That key is not active here");
    setAccess(1);
}

TEST_F(SettingsApp, ProfileListShowsFlagsNamesAndLock) {
    openProfiles();
    EXPECT_EQ(state().page, kPageList);
    EXPECT_EQ(listKind, kListProfiles);
    EXPECT_EQ(plain(DStrText(&mainList.title)), "Network Profiles");
    EXPECT_EQ(plain(DStrText(&mainList.prompt)), "Select network profiles");
    // The third name is shown as typed (over two lines) and posted nothing.
    Texts items = itemTexts();
    ASSERT_EQ(items.size(), 4u);
    std::erase(items[2], ' ');
    EXPECT_EQ(items, (Texts{"Office", "Profile 2", "x&amp;event=FACTRESET<b>", "Spare"}));
    EXPECT_EQ(access("/tmp/do_facrst", F_OK), -1);
    EXPECT_EQ(mainList.highlightIndex, 0);  // the first enabled profile
    // The highlight's SETCURSEL has put the keys of an unchanged list.
    EXPECT_EQ(softkeyLabels(), (Texts{"Change", "Back"}));
    EXPECT_EQ(state().page, kPageList);
}

// Ticking and saving the profiles, against the store: locked, a pick
// changes nothing; unlocked it ticks, an empty SSID cannot be ticked, the
// softkeys offer Save, and Save stores the enabled profiles first.
TEST_F(SettingsApp, ProfileListTickAndSave) {
    openProfiles();
    event("LIST_SELECT&amp;src=netpro&amp;sel=1");
    EXPECT_EQ(prompt(), "Settings Locked!");
    EXPECT_EQ(wlanProfiles[1].profileEnabled, 0);
    event("SETCURSEL&amp;sel=1");
    EXPECT_EQ(softkeyLabels(), (Texts{"Change", "Back"}));

    promptQueueReset();
    event("LDK_UNLOCK");
    EXPECT_EQ(prompt(), "Settings Unlocked!");
    event("MENU_POS_2");
    event("LIST_SELECT&amp;src=netpro&amp;sel=1");
    EXPECT_EQ(wlanProfiles[1].profileEnabled, 1);
    EXPECT_EQ(mainList.highlightIndex, 1);  // the pick keeps its place
    event("LIST_SELECT&amp;src=netpro&amp;sel=0");
    EXPECT_EQ(wlanProfiles[0].profileEnabled, 0);
    promptQueueReset();
    event("LIST_SELECT&amp;src=netpro&amp;sel=3");
    EXPECT_EQ(prompt(), "Can Not Enable: Empty SSID!");
    EXPECT_EQ(wlanProfiles[3].profileEnabled, 0);
    // Numbers that name no profile do nothing.
    for (const char* sel : {"4", "-1", "1x", ""})
        event(std::string("LIST_SELECT&amp;src=netpro&amp;sel=") + sel);
    EXPECT_EQ(wlanProfiles[1].profileEnabled, 1);
    event("SETCURSEL&amp;sel=1");
    EXPECT_EQ(softkeyLabels(), (Texts{"Save", "Change", "Cancel"}));

    event("BACK&amp;reason=save");
    // (The store announces only the profiles that changed.)
    ASSERT_TRUE(testkit::waitForLogContaining("recv type 1 code 2 flag 1 arg 0"));
    const Texts lines = cfgstoreLines();
    const Texts expected = {"recv type 1 code 2 flag 1 arg 1 spare 0",
                            "recv type 1 code 2 flag 1 arg 0 spare 0"};
    EXPECT_TRUE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()) !=
                lines.end());
    EXPECT_EQ(stored(1).profileEnabled, 1);
    EXPECT_EQ(stored(0).profileEnabled, 0);
    EXPECT_EQ(state().page, kPageMain);
    EXPECT_EQ(mainList.highlightIndex, 1);  // back on "Network Profiles"

    // Entering again finds the settings locked.
    post("event=APP_RELEASE&amp;href=settings");
    EXPECT_FALSE(unlocked);
    openProfiles();
    event("LIST_SELECT&amp;src=netpro&amp;sel=0");
    EXPECT_EQ(prompt(), "Settings Locked!");
    // "Change" still opens the profile menu.
    event("LIST_SELECT&amp;src=netpro&amp;sel=2&amp;reason=edit");
    EXPECT_EQ(profileIndex(), 2);
    EXPECT_EQ(state().page, kPageProfileMenu);
    setProfileIndex(0);
}

TEST_F(SettingsApp, UnlockOnlyOnLockPagesAndNotForABlockedProfile) {
    open();
    event("LDK_UNLOCK");  // the main menu has no lock
    EXPECT_FALSE(unlocked);
    UISettings ui{};
    getUISettings(&ui);
    ui.lockWlanProfile[1] = 1;  // the selected profile
    setUISettings(&ui);
    event("SETTINGS");
    state().page = kPageNetwork;
    const int depth = menustack::depth();
    event("LDK_UNLOCK");
    EXPECT_FALSE(unlocked);
    EXPECT_EQ(prompt(), "Profile Blocked!");
    EXPECT_EQ(menustack::depth(), depth);  // nothing left on the stack
    ui.lockWlanProfile[1] = 0;
    setUISettings(&ui);
}

TEST_F(SettingsApp, MenuStack) {
    open();
    menustack::reset();
    // Position 0 (no highlight) is never stored; a full stack drops pushes.
    post("event=MENU_POS_3", session());
    for (int i = 0; i < menustack::kDepth + 3; ++i) menustack::push();
    EXPECT_EQ(menustack::depth(), menustack::kDepth);
    post("event=MENU_POS_1", session());
    menustack::pop();
    pumpGuiRecords();
    EXPECT_EQ(mainList.highlightIndex, 2);
    menustack::reset();
    menustack::pop();  // empty: nothing
    EXPECT_EQ(menustack::depth(), 0);
    const int count = mainList.count;
    mainList.count = 0;
    menustack::push();
    EXPECT_EQ(menustack::depth(), 0);
    mainList.count = uint8_t(count);
}

TEST_F(SettingsApp, RequestsStayWithinTheirBufferAndOutsideTextStaysInside) {
    CardRequest request = CardRequest::card("LISTSELECT");
    request.add("n0", "a&b<c>d").add("n1", std::string(3980, 'x')).add("n2", "kept");
    EXPECT_EQ(request.text(),
              "card=LISTSELECT&amp;n0=a\x1f"
              "b\x1e"
              "c\x1d"
              "d&amp;n2=kept");
    EXPECT_TRUE(testkit::waitForLogContaining("settings: n1 left out of a full request"));
    const RequestParams params = parseRequestText(request.text());
    ASSERT_NE(params.get("n0"), nullptr);
    EXPECT_EQ(*params.get("n0"), "a&b<c>d");
    EXPECT_EQ(params.pairs().size(), 3u);
}

TEST_F(SettingsApp, ItemListLookups) {
    static constexpr ListItem kList[] = {{0, "__U-APSD/PS-Poll;"}, {3, "__None;"}, {0, nullptr}};
    const struct { int value, row; } cases[] = {{0, 0}, {3, 1}, {2, 0}, {7, 1}, {-5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(listRow(kList, c.value), c.row) << c.value;
        EXPECT_STREQ(listText(kList, c.value), kList[c.row].text) << c.value;
    }
    static constexpr ListItem kEmpty[] = {{0, nullptr}};
    EXPECT_STREQ(listText(kEmpty, 1), "");
}

TEST_F(SettingsApp, AlertModeFromOutside) {
    cfgGlobalMode.silentMode = 1;
    cfgGlobalMode.alertPattern = 2;
    setVibrateMode(true);
    GlobalModeSettings g{};
    getGlobalModeSettings(&g);
    EXPECT_EQ(g.vibrateMode, 1);
    EXPECT_EQ(g.silentMode, 0);
    EXPECT_EQ(g.alertPattern, 2);
    setVibrateMode(false);
    getGlobalModeSettings(&g);
    EXPECT_EQ(g.vibrateMode, 0);
    EXPECT_EQ(g.alertPattern, 0);
    EXPECT_TRUE(testkit::waitForLogContaining("recv type 1 code 25 flag 0"));
}

// Factory reset and reboot act only after their question.
TEST_F(SettingsApp, FactoryResetOnlyAfterItsQuestion) {
    open();
    unlink(FACTORY_RESET_MARKER);
    event("FACTRESET");
    EXPECT_EQ(access(FACTORY_RESET_MARKER, F_OK), -1);
    event("LDK_FACTRESET");
    EXPECT_EQ(prompt(), "Start factory reset now?");
    event("FACTRESET");
    EXPECT_EQ(access(FACTORY_RESET_MARKER, F_OK), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("recv type 5 kind 0"));
    EXPECT_TRUE(testkit::waitForLogContaining("SIG3_UnRegAndWatchDogStop:TBD"));
    unlink(FACTORY_RESET_MARKER);
}

TEST_F(SettingsApp, StatisticsPagesScroll) {
    open();
    EXPECT_EQ(statsScrollIndicator(), -1);
    state().page = kPageNetStats;
    statsPage = 0;
    EXPECT_EQ(statsScrollIndicator(), 0);
    const int expected[] = {1, 2, 3, 3};  // 25 lines, 7 a page
    for (int want : expected) {
        event("PAGE_DOWN");
        EXPECT_EQ(statsPage, want);
    }
    EXPECT_EQ(statsScrollIndicator(), 1);
    event("PAGE_UP");
    EXPECT_EQ(statsScrollIndicator(), 2);
    state().page = kPageMain;
    event("PAGE_DOWN");
    EXPECT_EQ(statsPage, 2);
}

TEST_F(SettingsApp, ResumeDrawsThePageAgainOrReleases) {
    open();
    event("LISTSELECT&amp;src=netpro");
    post("event=APP_REQUEST&amp;target=basic");
    EXPECT_TRUE(settingsSuspended());
    EXPECT_FALSE(settingsActive());
    post("event=APP_RELEASE&amp;href=basic");
    EXPECT_TRUE(settingsActive());
    EXPECT_EQ(state().page, kPageList);
    EXPECT_EQ(itemTexts().size(), 4u);

    post("event=APP_REQUEST&amp;target=basic");
    settingsReleaseOnResume = true;
    post("event=APP_RELEASE&amp;href=basic");
    EXPECT_EQ(findSession("settings"), nullptr);
    EXPECT_FALSE(settingsReleaseOnResume);
}

TEST_F(SettingsApp, GoldenMainMenuAndProfileList) {
    open();
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_menu");
    post("event=APP_RELEASE&amp;href=settings");

    setAccess(2);
    open();
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_menu_greyed");
    post("event=APP_RELEASE&amp;href=settings");
    setAccess(1);

    openProfiles();
    drawScreen();
    EXPECT_SCREEN_GOLDEN("settings_profiles");
}

// ---- network profiles, network and USB pages ----

class NetworkPages : public SettingsApp {
  protected:
    // The release choices outlive an opening of the application.
    void TearDown() override {
        SettingsApp::TearDown();
        std::fill(std::begin(dhcpRelease), std::end(dhcpRelease), 0);
        dhcpReleaseAtEntry = 0;
    }
    // The network page of profile n (0-based), unlocked when asked.
    void openNetwork(int n, bool unlock = true) {
        openProfiles();
        if (unlock) event("LDK_UNLOCK");
        event("LIST_SELECT&amp;src=netpro&amp;sel=" + std::to_string(n) + "&amp;reason=edit");
        ASSERT_EQ(state().page, kPageProfileMenu);
        event("NETCFG");
        ASSERT_EQ(state().page, kPageNetwork);
    }
    // A value typed on the input card: the input item leaves it as the
    // session's "val", which the validating event then carries.
    void enter(const char* event, const char* var, const char* val) {
        DictSet(session()->params, "val", val);
        this->event(std::string(event) + "&amp;var=" + var);
    }
    // "NCVALIDATE&amp;var=X&amp;val=Y" as typed on the input card.
    void act(const std::string& e) {
        const std::string prefix = "NCVALIDATE&amp;var=", sep = "&amp;val=";
        const size_t at = e.find(sep);
        if (e.rfind(prefix, 0) != 0 || at == std::string::npos) return event(e);
        enter("NCVALIDATE", e.substr(prefix.size(), at - prefix.size()).c_str(),
              e.substr(at + sep.size()).c_str());
    }
    // The NC_INVALID card's message, or the notice, of the last refusal.
    static std::string refusal() {
        if (lastCardPosted() == "NC_INVALID" && mainList.linesUsed > 0) {
            std::string text;
            for (int i = 0; i < mainList.linesUsed; ++i) text += plain(mainList.lines[i]);
            return text;
        }
        return prompt();
    }
    static NetworkProfile storedProfile(int n) {
        NetworkProfile p{};
        getNetworkProfile(&p, n);
        return p;
    }
    static int32_t ip(const char* text) {
        uint8_t bytes[4] = {};
        parseIpv4(text, bytes);
        int32_t word;
        std::memcpy(&word, bytes, 4);
        return word;
    }
    // ipmand's queue, for the test to read the commands on (its id, or -1),
    // and tiwlan0's address bound as a lease leaves it.
    int queueWithBoundAddress() {
        int queue = -1;
        if (createIPCID("test", IPMAND_MESSAGE_QUE, &queue) != 0) return -1;
        mkdir(NETWORK_CONFIG_DIR, 0755);
        NetworkConfig live{};
        live.ipAddr = ip("10.0.0.42");
        live.subnetMask = ip("255.255.252.0");
        EXPECT_EQ(writeNetworkConfig(&live, "tiwlan0"), 0);
        return queue;
    }
    // The commands on ipmand's queue since the last call.
    static std::vector<int32_t> commands(int queue) {
        std::vector<int32_t> out;
        IpmandCmdMsg msg{};
        while (msgrcv(queue, &msg, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT) > 0) out.push_back(msg.type);
        return out;
    }
    // From the profile menu to the network page of profile n, read anew.
    void networkPageOf(int n) {
        event("BACK&amp;src=netpro");
        event("LIST_SELECT&amp;src=netpro&amp;sel=" + std::to_string(n) + "&amp;reason=edit");
        event("NETCFG");
        event("BACK");  // the next page reads the store again
        event("NETCFG");
        ASSERT_EQ(state().page, kPageNetwork);
    }
    static std::string itemStartingWith(const std::string& label) {
        for (const std::string& item : itemTexts())
            if (item.rfind(label, 0) == 0) return item;
        return "(none)";
    }
};

TEST_F(NetworkPages, ProfileMenuAndNetworkPage) {
    openProfiles();
    event("LIST_SELECT&amp;src=netpro&amp;sel=1&amp;reason=edit");
    EXPECT_EQ(plain(DStrText(&mainList.title)), "Network Profile 2");
    EXPECT_EQ(itemTexts(), (Texts{"Profile NameNetwork Profile 2", "Network Configuration",
                                  "WLAN Configuration"}));
    event("BACK&amp;src=netpro");
    EXPECT_EQ(state().page, kPageList);

    event("LIST_SELECT&amp;src=netpro&amp;sel=0&amp;reason=edit");
    EXPECT_EQ(plain(DStrText(&mainList.title)), "Office");
    event("NETCFG");
    // Another profile than the selected one: its own values, no DHCP-release
    // line.
    Texts items = itemTexts();
    ASSERT_EQ(items.size(), 17u);
    EXPECT_EQ(items[3], "DHCP Enabled NO");
    EXPECT_EQ(items[4], "IP Address10.1.0.20");
    EXPECT_EQ(items[6], "Default Router 110.1.0.1");
    EXPECT_EQ(items[7], "Domain Nameoffice.example");
    EXPECT_EQ(items[15], "Erase Configuration NO");
    event("BACK");
    EXPECT_EQ(state().page, kPageProfileMenu);
    event("BACK&amp;src=netpro");
    event("LIST_SELECT&amp;src=netpro&amp;sel=1&amp;reason=edit");
    event("NETCFG");
    items = itemTexts();
    ASSERT_EQ(items.size(), 18u);
    EXPECT_EQ(items[3], "DHCP Enabled YES");
    EXPECT_EQ(items[15].rfind("DHCP Address Released", 0), 0u) << items[15];
}

// Refusals, as the user meets them: the row edited or the value entered,
// with DHCP on or off, and what the page answers.
TEST_F(NetworkPages, Refusals) {
    const struct {
        int profile;  // 0 static, 1 DHCP
        std::vector<std::string> events;
        const char* shown;
    } cases[] = {
        {1, {"NCEDIT&amp;var=IPAddr"}, "That key is not active here"},
        {1, {"NCEDIT&amp;var=TFTPSrvr1"}, "That key is not active here"},
        {0, {"NCEDIT&amp;var=DHCP_REL"}, "DHCP Disabled"},
        {0, {"NCVALIDATE&amp;var=IPAddr&amp;val=0"}, "Invalid Input Value"},
        {0, {"NCVALIDATE&amp;var=Subnet&amp;val=256.0.0.0"}, "Invalid Input Value"},
        {0, {"NCVALIDATE&amp;var=DNS1&amp;val=1.2.3"}, "Invalid Input Value"},
        {0, {"NCVALIDATE&amp;var=Router&amp;val=0.0.0.0"}, "Invalid Input Value"},
        {0, {"NCVALIDATE&amp;var=Domain&amp;val=a;reboot"}, "Invalid Input Value"},
        {0, {"NCVALIDATE&amp;var=Domain&amp;val=-a.example"}, "Invalid Input Value"},
        {0, {"NCVALIDATE&amp;var=TFTPSrvr1&amp;val=10.1.0.9"}, "TFTP Not in CTL"},
        {0,
         {"NCVALIDATE&amp;var=IPAddr&amp;val=0.0.0.0", "CFGSAVE&amp;src=net"},
         "IP Address Required"},
        {0,
         {"NCVALIDATE&amp;var=Router&amp;val=10.2.0.1", "CFGSAVE&amp;src=net"},
         "Router Not On Subnet"},
        {0,
         {"NCVALIDATE&amp;var=Subnet&amp;val=0.0.0.0", "CFGSAVE&amp;src=net"},
         "Invalid Subnet mask"},
    };
    for (const auto& c : cases) {
        const std::string what = c.events.back();
        openNetwork(c.profile);
        promptQueueReset();
        testkit::logLines();
        for (const std::string& e : c.events) act(e);
        EXPECT_EQ(refusal(), c.shown) << what;
        post("event=APP_RELEASE&amp;href=settings");
    }
    // Nothing was stored by any of them.
    EXPECT_EQ(storedProfile(0).subnetMask, int32_t(0x0000FFFF));
    // Locked, no value changes.
    openNetwork(0, false);
    event("NCEDIT&amp;var=QDP");
    EXPECT_EQ(prompt(), "Settings Locked!");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(prompt(), "Settings Locked!");
}

TEST_F(NetworkPages, StaticSaveStoresTheProfileAndMisc) {
    openNetwork(0);
    enter("NCVALIDATE", "IPAddr", "10.1.0.21");
    EXPECT_EQ(state().page, kPageNetwork);
    EXPECT_TRUE(unsavedNetwork);
    enter("NCVALIDATE", "Domain", "lab.example");
    event("NCEDIT&amp;var=QDP");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(state().page, kPageProfileMenu);
    EXPECT_FALSE(unsavedNetwork);
    const NetworkProfile p = storedProfile(0);
    uint8_t bytes[4];
    std::memcpy(bytes, &p.ipAddr, 4);
    EXPECT_EQ(bytes[3], 21);
    EXPECT_STREQ(p.domainName, "lab.example");
    EXPECT_EQ(p.useStatic, 1);
    MiscSettings misc{};
    getMiscSettings(&misc);
    EXPECT_EQ(misc.qdp_enabled, 1);
    EXPECT_TRUE(testkit::waitForLogContaining("recv type 1 code 5 flag 0"));
}

// The DHCP release of the selected profile: on, then off again, as ipmand's
// queue and the signalling process see them.
TEST_F(NetworkPages, DhcpReleaseAndAcquire) {
    int queue = -1;
    ASSERT_EQ(createIPCID("test", IPMAND_MESSAGE_QUE, &queue), 0);
    openNetwork(1);  // the selected profile, with DHCP
    signalled();
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    IpmandCmdMsg msg{};
    ASSERT_EQ(msgrcv(queue, &msg, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT),
              ssize_t(IPMAND_CMD_TEXT_LEN));
    EXPECT_EQ(msg.mtype, getpid());
    EXPECT_EQ(msg.type, IPMAND_CMD_DHCP_CLEAR);
    int32_t word2 = 0;
    std::memcpy(&word2, msg.data, 4);
    EXPECT_EQ(word2, getpid());
    EXPECT_TRUE(testkit::waitForLogContaining("release ip"));
    EXPECT_EQ(signalled(), (Texts{"SK_DHCPRELEASE"}));
    EXPECT_EQ(dhcpRelease[1], 1);

    event("NETCFG");
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    ASSERT_EQ(msgrcv(queue, &msg, IPMAND_CMD_TEXT_LEN, 0, IPC_NOWAIT),
              ssize_t(IPMAND_CMD_TEXT_LEN));
    EXPECT_EQ(msg.type, IPMAND_CMD_DHCP_SET);
    EXPECT_TRUE(testkit::waitForLogContaining("reboot phone due to dhcp release"));
    EXPECT_TRUE(testkit::waitForLogContaining("Sending Restart event to Init"));
    destroyIPCID("test", IPMAND_MESSAGE_QUE);
}

// A release that cannot be queued is logged and the save goes on: a full
// queue does not hold the main loop up, and without memory for the message
// nothing is sent.
TEST_F(NetworkPages, ReleaseThatCannotBeQueued) {
    int queue = -1;
    ASSERT_EQ(createIPCID("test", IPMAND_MESSAGE_QUE, &queue), 0);
    const struct {
        bool full;
        CommandAlloc alloc;
        const char* logged;
    } cases[] = {
        {true, nullptr,
         "3 GUI: msgsnd(IPMAND_CMD_DHCP_CLEAR):failed Reason:Resource temporarily "
         "unavailable"},
        {false,
         [](size_t, size_t) -> void* {
             errno = ENOMEM;
             return nullptr;
         },
         "3 GUI: pDhcpCmd: malloc failed: Cannot allocate memory"},
    };
    for (const auto& c : cases) {
        int queued = 0;
        IpmandCmdMsg filler{};
        filler.mtype = 1;
        while (c.full && msgsnd(queue, &filler, IPMAND_CMD_TEXT_LEN, IPC_NOWAIT) == 0) ++queued;
        setCommandAllocForTest(c.alloc);
        openNetwork(1);
        event("NCEDIT&amp;var=DHCP_REL");
        event("CFGSAVE&amp;src=net");
        setCommandAllocForTest(nullptr);
        EXPECT_TRUE(testkit::waitForLogLine(c.logged)) << c.logged;
        EXPECT_EQ(state().page, kPageProfileMenu) << c.logged;
        EXPECT_EQ(commands(queue), std::vector<int32_t>(size_t(queued), IPMAND_CMD_NONE))
            << c.logged;
        post("event=APP_RELEASE&amp;href=settings");
        std::fill(std::begin(dhcpRelease), std::end(dhcpRelease), 0);
    }
    destroyIPCID("test", IPMAND_MESSAGE_QUE);
}

// The release flag belongs to the profile whose page set it: set on
// another profile it neither shows on the selected one nor makes a save of
// it release or acquire the address.
TEST_F(NetworkPages, DhcpReleaseOfAnotherProfileStaysWithIt) {
    const int queue = queueWithBoundAddress();
    ASSERT_GE(queue, 0);
    openNetwork(2);  // not the selected profile; DHCP
    signalled();
    const int restarts = testkit::countLogContaining("Sending Restart event to Init");
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(commands(queue), std::vector<int32_t>{});

    networkPageOf(1);  // the selected profile
    EXPECT_TRUE(itemStartingWith("DHCP Address Released").ends_with(" No"));
    EXPECT_EQ(itemStartingWith("IP Address"), "IP Address10.0.0.42");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(commands(queue), std::vector<int32_t>{});
    EXPECT_EQ(signalled(), Texts{});

    // Off again on the profile that set it: no acquire, no restart.
    networkPageOf(2);
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(commands(queue), std::vector<int32_t>{});
    syslog(LOG_INFO, "test: profile 3 saved");
    ASSERT_TRUE(testkit::waitForLogContaining("test: profile 3 saved"));
    EXPECT_EQ(testkit::countLogContaining("Sending Restart event to Init"), restarts);
    destroyIPCID("test", IPMAND_MESSAGE_QUE);
}

// A choice made on a profile before the handset moved to it released
// nothing: once selected, its page shows the address bound, a save sends
// nothing, and turning the release on there does release.
TEST_F(NetworkPages, ReleaseChoiceOfAProfileThatBecomesSelected) {
    const int queue = queueWithBoundAddress();
    ASSERT_GE(queue, 0);
    openNetwork(2);  // not the selected profile; DHCP
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    post("event=APP_RELEASE&amp;href=settings");
    ASSERT_EQ(setSelectedProfileStatus(2, nullptr, 0), 1);  // the handset moved to it

    openNetwork(2);
    signalled();
    const int restarts = testkit::countLogContaining("Sending Restart event to Init");
    EXPECT_TRUE(itemStartingWith("DHCP Address Released").ends_with(" No"));
    EXPECT_EQ(itemStartingWith("IP Address"), "IP Address10.0.0.42");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(commands(queue), std::vector<int32_t>{});
    EXPECT_EQ(signalled(), Texts{});

    event("NETCFG");
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    EXPECT_EQ(commands(queue), std::vector<int32_t>{IPMAND_CMD_DHCP_CLEAR});
    EXPECT_EQ(signalled(), Texts{"SK_DHCPRELEASE"});
    syslog(LOG_INFO, "test: profile 3 released");
    ASSERT_TRUE(testkit::waitForLogContaining("test: profile 3 released"));
    EXPECT_EQ(testkit::countLogContaining("Sending Restart event to Init"), restarts);
    destroyIPCID("test", IPMAND_MESSAGE_QUE);
}

// A released address empties only what the DHCP server gave: once the
// selected profile is static its own servers stay, and a save keeps them.
TEST_F(NetworkPages, StaticProfileKeepsItsServersWhileReleased) {
    NetworkProfile p = storedProfile(1);
    p.ipAddr = ip("10.1.0.21");
    p.subnetMask = ip("255.255.0.0");
    p.gateways[0] = ip("10.1.0.1");
    p.tftpServers[0] = ip("10.1.0.69");
    p.dnsServers[0] = ip("10.1.0.53");
    std::snprintf(p.domainName, sizeof p.domainName, "office.example");
    mkdir(NETWORK_CONFIG_DIR, 0755);
    NetworkConfig live{};
    live.ipAddr = p.ipAddr;
    live.subnetMask = p.subnetMask;
    live.router = p.gateways[0];
    live.tftpServers[0] = p.tftpServers[0];
    live.dnsServers[0] = p.dnsServers[0];
    std::snprintf(live.domainName, sizeof live.domainName, "office.example");
    ASSERT_EQ(writeNetworkConfig(&live, "tiwlan0"), 0);

    openNetwork(1);  // still with DHCP
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");  // released (ipmand is not there to hear it)
    p.useStatic = 1;               // made static since
    ASSERT_EQ(setNetworkProfile(&p, 1), 1);
    networkPageOf(1);
    const std::pair<const char*, const char*> shown[] = {{"IP Address", "10.1.0.21"},
                                                         {"TFTP Server 1", "10.1.0.69"},
                                                         {"DNS Server 1", "10.1.0.53"},
                                                         {"Domain Name", "office.example"}};
    for (const auto& [label, value] : shown)
        EXPECT_EQ(itemStartingWith(label), std::string(label) + value);
    event("CFGSAVE&amp;src=net");
    const NetworkProfile saved = storedProfile(1);
    EXPECT_EQ(saved.tftpServers[0], ip("10.1.0.69"));
    EXPECT_EQ(saved.dnsServers[0], ip("10.1.0.53"));
    EXPECT_STREQ(saved.domainName, "office.example");
    EXPECT_EQ(saved.ipAddr, ip("10.1.0.21"));
}

TEST_F(NetworkPages, EraseOnTheSelectedProfileEmptiesCallControlToo) {
    openNetwork(1);
    event("NCEDIT&amp;var=ECFG");
    event("CFGSAVE&amp;src=net");
    VCMPSettings vcmp{};
    getVCMPSettings(&vcmp);
    EXPECT_STREQ(vcmp.serverNames[0], "");
    EXPECT_EQ(state().page, kPageProfileMenu);
}

TEST_F(NetworkPages, UsbPageListInputAndSave) {
    open();
    event("USBCONFIG");
    EXPECT_EQ(state().page, kPageUsb);
    EXPECT_EQ(itemTexts(),
              (Texts{"DHCPDisabled", "IP Address192.168.7.2", "Subnet Mask255.255.255.0"}));
    event("USBEDIT&amp;var=USBIP");
    EXPECT_EQ(prompt(), "Settings Locked!");
    event("LDK_UNLOCK");
    event("USBEDIT&amp;var=USBIP");
    EXPECT_EQ(state().page, kPageUsbInput);
    enter("USBVALIDATE", "USBIP", "192.168.7.300");
    fprintf(stderr, "DBG page %d card %s prompt %s lines %d\n", state().page,
            lastCardPosted().c_str(), prompt().c_str(), mainList.linesUsed);
    for (ListNode* n = session()->params->next; n != reinterpret_cast<ListNode*>(session()->params);
         n = n->next)
        fprintf(stderr, "DBG %s=%s\n", (const char*)n->key, (const char*)n->value);
    EXPECT_EQ(refusal(), "Invalid Input Value");
    enter("USBVALIDATE", "USBIP", "192.168.7.9");
    EXPECT_EQ(state().page, kPageUsb);
    event("LISTSELECT&amp;src=usbdhcp");
    EXPECT_EQ(itemTexts(), (Texts{"Enable", "Disable"}));
    EXPECT_EQ(mainList.highlightIndex, 1);
    event("LIST_SELECT&amp;src=usbdhcp&amp;sel=0");
    EXPECT_EQ(cfgUsb.useStatic, 0);
    event("BACK&amp;reason=save");
    EXPECT_EQ(state().page, kPageUsb);
    USBSettings stored{};
    getUSBSettings(&stored);
    EXPECT_EQ(stored.useStatic, 0);
    uint8_t bytes[4];
    std::memcpy(bytes, &stored.ipAddr, 4);
    EXPECT_EQ(bytes[3], 9);
    EXPECT_TRUE(testkit::waitForLogContaining("recv type 1 code 13 flag 0"));
}

// Debian's arping on a link whose peer (its own network namespace, its
// kernel answering) holds the address typed.
TEST_F(NetworkPages, DuplicateAddressOnTheLink) {
    ASSERT_EQ(std::system("ip netns add peer && "
                          "ip link add tiwlan0 type veth peer name peer0 netns peer && "
                          "ip addr add 10.77.0.1/24 dev tiwlan0 && ip link set tiwlan0 up && "
                          "ip -n peer addr add 10.77.0.2/24 dev peer0 && "
                          "ip -n peer link set peer0 up"),
              0);
    openNetwork(0);
    enter("NCVALIDATE", "IPAddr", "10.77.0.2");
    EXPECT_EQ(refusal(), "Duplicate IP Address");
    enter("NCVALIDATE", "IPAddr", "10.77.0.3");
    EXPECT_EQ(state().page, kPageNetwork);
    EXPECT_STREQ(findRow(networkTable, "IPAddr")->value, "10.77.0.3");
}

// ---- security pages ----

// certd's clock, jumping over every wait: a pause after a real millisecond,
// a wait for certd's answer after the answer or 20 real milliseconds (a busy
// machine may keep certd from answering sooner; a silent certd costs two
// fifths of its time).
class JumpSecClock final : public certd::SecClock {
  public:
    int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override {
        usleep(1000);
        now_ += ms;
    }
    void waitReadableMs(int fd, int ms) override {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
        now_ += ms;
    }
    int64_t now_ = 1'000'000;
};

class SecurityPages : public SettingsApp {
  protected:
    // certd with the scenario's lines (docs in sim/certd/scenario.h).
    void startCertd(const std::string& scenario) {
        // The one before goes first: it unlinks the socket path as it ends.
        certd_.reset();
        std::ofstream("/tmp/certd.scenario") << scenario;
        unlink("/tmp/secSrvrSock");
        certd_ = std::make_unique<testkit::Child>("/usr/libexec/handset-sim/certd",
                                                  Texts{"certd", "-s", "/tmp/certd.scenario"});
        ASSERT_TRUE(testkit::waitUntil([] { return access("/tmp/secSrvrSock", F_OK) == 0; }));
    }
    void TearDown() override {
        certd::setSecClock(nullptr);
        SettingsApp::TearDown();
        certd_.reset();
    }
    static std::string ctlScenario(int items) {
        std::string s = "ctl hash=000102030405060708090a0b0c0d0e0f10111213\n";
        for (int i = 0; i < items; ++i)
            s += "item type=3 ip=10.0.0." + std::to_string(i + 1) + "\n";
        return s;
    }
    std::unique_ptr<testkit::Child> certd_;
};

TEST_F(SecurityPages, MenuTrustListAndCtlFromCertd) {
    startCertd(ctlScenario(40));
    SecuritySettings security{};
    security.deviceSecurityMode = 2;
    std::snprintf(security.capfNodeName, sizeof security.capfNodeName, "capf.example");
    security.capfPort = 3804;
    setSecuritySettings(&security);
    open();
    event("SECCONFIG");
    ASSERT_EQ(state().page, kPageSecurity);
    const Texts items = itemTexts();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[1], "Security ModeAuthenticated");
    EXPECT_EQ(items[2], "MICNot Installed");
    // Twenty hash bytes on lines of seven, seven and six (the line breaks
    // are gone from the item's text).
    EXPECT_EQ(items[4], "CTL File00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 ");
    EXPECT_EQ(items[6], "CAPF Servercapf.example:3804");

    event("TRUSTLIST");
    EXPECT_EQ(state().page, kPageTrustList);
    EXPECT_EQ(itemTexts().size(), size_t(kSecurityEntries));  // the first 32 of 40
    EXPECT_EQ(itemTexts()[0], "TFTP Server10.0.0.1");
    event("BACK");
    EXPECT_EQ(state().page, kPageSecurity);

    event("CTLFILE");
    EXPECT_EQ(state().page, kPageCtlFile);
    EXPECT_EQ(itemTexts().size(), size_t(kSecurityEntries) + 1);
    EXPECT_EQ(lastCardPosted(), "CTLKeys");  // locked: no Erase
    event("CTLERASE");
    EXPECT_EQ(prompt(), "Settings Locked!");
    EXPECT_NE(findSession("settings"), nullptr);

    EXPECT_EQ(isServerInCTL("10.0.0.3"), 1);
    EXPECT_EQ(isServerInCTL("10.9.9.9"), 0);
}

// A certd that errs or stays silent: the pages show the all-zero record,
// within the 5-second budget of a page action.
TEST_F(SecurityPages, CertdThatErrsOrIsSilent) {
    const struct {
        const char* what;
        const char* behaviour;
        bool virtualTime;
    } cases[] = {
        {"errs", "on CTL_INFO status=1 err=1\n", false},
        {"silent", "on CTL_INFO silent\non LOOKUP_SRVR silent\n", true},
        {"silent entries", "on CTL_ITEM silent\n", true},
    };
    for (const auto& c : cases) {
        startCertd(ctlScenario(3) + c.behaviour);
        JumpSecClock clock;
        if (c.virtualTime) certd::setSecClock(&clock);
        open();
        event("SECCONFIG");
        const Texts items = itemTexts();
        ASSERT_EQ(items.size(), 7u) << c.what;
        if (std::string(c.what) == "silent entries") {
            // The CTL is there; its entries are not.
            EXPECT_EQ(items[4].rfind("CTL File00 01", 0), 0u) << c.what;
        } else {
            EXPECT_EQ(items[1], "Security ModeUnknown") << c.what;
            EXPECT_EQ(items[4], "CTL FileNot Found") << c.what;
        }
        if (c.virtualTime) {
            EXPECT_LE(clock.now_ - 1'000'000, 5'100) << c.what;
            EXPECT_GE(clock.now_ - 1'000'000, 5'000) << c.what;
            if (std::string(c.what) == "silent") {
                // A TFTP server certd does not answer for is not in the CTL.
                EXPECT_EQ(isServerInCTL("10.0.0.1"), 0);
                EXPECT_LE(clock.now_ - 1'000'000, 10'200);
            }
        }
        certd::setSecClock(nullptr);
        post("event=APP_RELEASE&amp;href=settings");
    }
}

TEST_F(SecurityPages, LscSubmitStartsCapfagent) {
    startCertd("");
    SecuritySettings security{};
    security.capfAuthMode = 1;
    setSecuritySettings(&security);
    open();
    event("SECCONFIG");
    event("LSC_UPDATE");
    EXPECT_EQ(prompt(), "Settings Locked!");
    state().page = kPageSecurity;
    event("LDK_UNLOCK");
    event("LSC_UPDATE");
    ASSERT_EQ(state().page, kPageLscUpdate);
    for (const char* refused : {"123", "12a4", "12345678901"}) {
        promptQueueReset();
        DictSet(session()->params, "authstr", refused);
        event("LSC_SUBMIT&amp;var=authstr");
        EXPECT_EQ(prompt(), "Minimum length required") << refused;
        EXPECT_EQ(state().page, kPageLscUpdate) << refused;
    }
    DictSet(session()->params, "authstr", "1234");
    event("LSC_SUBMIT&amp;var=authstr");
    // Running (1) until the tool's result, which the stand-in posts at once.
    EXPECT_TRUE(capfStatus == 1 || capfStatus == 4) << int(capfStatus);
    EXPECT_EQ(state().page, kPageSecurity);
    EXPECT_TRUE(testkit::waitUntil([] {
        pumpGuiRecords();
        return capfStatus == 4;
    }));
    EXPECT_STREQ(capfResult, "Success");
    EXPECT_TRUE(testkit::waitForLogContaining("capfagent: started with \"1234\""));
    EXPECT_TRUE(testkit::waitForLogContaining("Forked a process to start capfagent process"));
    // The LSC line offers Stop; Stop cancels through certd.
    event("LSC_CANCEL");
    EXPECT_EQ(capfStatus, 2);
    EXPECT_STREQ(capfResult, "Select security setting");
    capfStatus = 0;
}

TEST_F(SecurityPages, MicUpdateStartsLscfetch) {
    startCertd("");
    open();
    event("SECCONFIG");
    event("MIC_UPDATE");
    EXPECT_EQ(prompt(), "Settings Locked!");
    event("LDK_UNLOCK");
    event("MIC_UPDATE");
    EXPECT_TRUE(testkit::waitForLogContaining(
        "lscfetch: started with \"-f /etc/lscfetch.conf -d -l /var/log/lscfetch.log\""));
    // Its result clears the running flag and draws the menu again.
    EXPECT_TRUE(testkit::waitUntil([] {
        pumpGuiRecords();
        return enrolStatus == 0 && std::strcmp(enrolResult, "Success") == 0;
    }));
    EXPECT_EQ(state().page, kPageSecurity);
}

TEST_F(SecurityPages, CtlEraseDeletesThenResets) {
    startCertd(ctlScenario(2));
    open();
    event("SECCONFIG");
    state().page = kPageCtlFile;
    event("LDK_UNLOCK");
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(lastCardPosted(), "CTLEraseKeys");
    event("CTLERASE");
    EXPECT_TRUE(testkit::waitForLogContaining("CTL File erased"));
    EXPECT_TRUE(testkit::waitForLogContaining("Resetting the device"));
    EXPECT_EQ(findSession("settings"), nullptr);
    // certd has no CTL any more.
    SecurityRecord record;
    EXPECT_TRUE(buildSecurityRecord(record));
    EXPECT_EQ(record.hasCtl, 0);
}

}  // namespace

// ---- the WLAN page of a profile ----

class WlanPages : public NetworkPages {
  protected:
    // Profile 1 ("Office", enabled) with the given security mode, key style
    // and WEP key lengths, stored before the settings open.
    void openWlan(int securityMode, int32_t keyStyle = 0, int32_t keyBits = 128,
                  bool unlock = true) {
        WlanProfile p = stored(0);
        p.securityMode = securityMode;
        p.staticKeyStyle = keyStyle;
        for (WepKey& key : p.wepKeys) key.keyLength = keyBits;
        std::snprintf(p.password, sizeof p.password, "%s", "hunter22");
        std::snprintf(p.passPhrase, sizeof p.passPhrase, "%s", "pass phrase 1");
        std::memcpy(p.wepKeys[0].keyMaterial, "ABCDEFGHIJKLM", 13);
        std::memset(p.wepKeys[1].keyMaterial, 0, sizeof p.wepKeys[1].keyMaterial);
        std::memcpy(p.ssid, "corp", 4);
        p.ssidLength = 4;
        p.txkey = 1;
        setWlanProfile(&p, 0);
        openProfiles();
        if (unlock) event("LDK_UNLOCK");
        event("LIST_SELECT&amp;src=netpro&amp;sel=0&amp;reason=edit");
        event("WLANCFG");
        ASSERT_EQ(state().page, kPageWlan);
    }
};

// What each security mode shows, with secrets as stars only.
TEST_F(WlanPages, LinesBySecurityMode) {
    const struct {
        int mode;
        const char* name;
        int32_t style;
        Texts shown;  // besides SSID, security mode and the last three
    } cases[] = {
        {0, "Open", 0, {}},
        {2,
         "Shared+WEP",
         1,
         {"Key StyleASCII", "Static WEP Key 1:*************", "Static WEP Key 2:*************",
          "Static WEP Key 3:*************", "Static WEP Key 4:*************"}},
        {3, "LEAP", 0, {"UserName", "Password********"}},
        {5,
         "Auto (AKM)",
         0,
         {"UserName", "Password********", "Key StyleASCII", "Pre-shared Key********"}},
        {5,
         "Auto (AKM)",
         2,
         {"UserName", "Password********", "Key StyleHEX", "Pre-shared Key********"}},
    };
    for (const auto& c : cases) {
        openWlan(c.mode, c.style);
        Texts want = {"SSIDcorp", std::string("Security Mode") + c.name};
        for (const std::string& s : c.shown) want.push_back(s);
        for (const char* s : {"802.11 Mode802.11b/g", "Single Access PointDisabled",
                              "Call Power Save ModeU-APSD/PS-Poll"})
            want.push_back(s);
        const std::string what = "mode " + std::to_string(c.mode);
        EXPECT_EQ(itemTexts(), want) << what;
        EXPECT_EQ(softkeyLabels().back(), "Back") << what;
        post("event=APP_RELEASE&amp;href=settings");
    }
    // The input of a secret offers nothing of it.
    openWlan(5);
    event("WLANEDIT&amp;var=WEPPASS");
    EXPECT_EQ(state().page, kPageWlanInput);
    for (int i = 0; i < mainList.count; ++i)
        EXPECT_EQ(std::string(DStrText(&mainList.items[i]->text)).find("hunter22"),
                  std::string::npos);
    for (int i = 0; i < mainList.linesUsed; ++i)
        EXPECT_EQ(std::string(mainList.lines[i]).find("hunter22"), std::string::npos);
}

// Values typed into the inputs: what is refused and what is stored.
TEST_F(WlanPages, ValidateTable) {
    const std::string long40(40, 's');
    const std::string hex64 = std::string(63, 'a') + "F";
    const struct {
        int32_t style;
        int32_t bits;
        const char* var;
        std::string val;
        const char* refusal;  // "" when stored
        std::string (*field)(const WlanProfile&);
        std::string want;  // the stored field afterwards
    } cases[] = {
        {1, 128, "KEYSTR2", "abcdefghijklm", "",
         [](const WlanProfile& p) {
             return std::string(reinterpret_cast<const char*>(p.wepKeys[1].keyMaterial));
         },
         "abcdefghijklm"},
        {1, 128, "KEYSTR2", "abcdefghijkl", "Invalid key string length",
         [](const WlanProfile& p) {
             return std::string(reinterpret_cast<const char*>(p.wepKeys[1].keyMaterial));
         },
         ""},
        {0, 128, "KEYSTR2", "0123456789abcdef0123456789", "",
         [](const WlanProfile& p) {
             return std::string(reinterpret_cast<const char*>(p.wepKeys[1].keyMaterial));
         },
         "0123456789ABCDEF0123456789"},
        {0, 40, "KEYSTR2", "01234567g9", "Invalid key string: must be HEX digits",
         [](const WlanProfile& p) {
             return std::string(reinterpret_cast<const char*>(p.wepKeys[1].keyMaterial));
         },
         ""},
        {0, 64, "KEYSTR2", "12345", "Invalid key string length",
         [](const WlanProfile& p) {
             return std::string(reinterpret_cast<const char*>(p.wepKeys[1].keyMaterial));
         },
         ""},
        {0, 64, "KEYSTR2", "", "Invalid key string length",
         [](const WlanProfile& p) {
             return std::string(reinterpret_cast<const char*>(p.wepKeys[1].keyMaterial));
         },
         ""},
        {0, 128, "WEPPHRASE", "1234567", "Minimum length required",
         [](const WlanProfile& p) { return std::string(p.passPhrase); }, "pass phrase 1"},
        {0, 128, "WEPPHRASE", "12345678", "",
         [](const WlanProfile& p) { return std::string(p.passPhrase); }, "12345678"},
        {0, 128, "WEPPHRASE", "", "",
         [](const WlanProfile& p) { return std::string(p.passPhrase); }, ""},
        {2, 128, "WEPPHRASE", hex64.substr(1), "Minimum length required",
         [](const WlanProfile& p) { return std::string(p.passPhrase); }, "pass phrase 1"},
        {2, 128, "WEPPHRASE", hex64, "",
         [](const WlanProfile& p) { return std::string(p.passPhrase, sizeof p.passPhrase); },
         hex64},
        {0, 128, "WLANSSID", long40, "",
         [](const WlanProfile& p) { return std::string(p.ssid, size_t(p.ssidLength)); },
         long40.substr(0, 32)},
        {0, 128, "WLANSSID", "", "Empty SSID Not Allowed Here!",
         [](const WlanProfile& p) { return std::string(p.ssid, size_t(p.ssidLength)); }, "corp"},
        {0, 128, "WLANNAME", std::string(70, 'n'), "",
         [](const WlanProfile& p) {
             return std::string(p.profileName, strnlen(p.profileName, sizeof p.profileName));
         },
         std::string(63, 'n')},
    };
    for (const auto& c : cases) {
        openWlan(5, c.style, c.bits);
        const std::string what = std::string(c.var) + "=" + c.val;
        event(std::string("WLANEDIT&amp;var=") + c.var);
        promptQueueReset();
        enter("WLANVALIDATE", c.var, c.val.c_str());
        if (c.refusal[0] != '\0') {
            EXPECT_EQ(refusal(), c.refusal) << what;
        } else {
            EXPECT_NE(state().page, kPageWepKeyInput) << what;
        }
        EXPECT_EQ(c.field(stored(0)), c.want) << what;
        post("event=APP_RELEASE&amp;href=settings");
    }
}

// A pick with Save stores the profile at once; a key length saved opens
// that key's input; a pending tick of the profile list is not stored.
TEST_F(WlanPages, ListPicksAndPrimary) {
    const struct {
        const char* src;
        int mode;
        int sel;
        int32_t (*field)(const WlanProfile&);
        int32_t want;
    } cases[] = {
        {"secmode", 0, 5, [](const WlanProfile& p) { return p.securityMode; }, 5},
        {"wlanmode", 0, 4, [](const WlanProfile& p) { return p.agMode; }, 4},
        {"voicepsp", 0, 1, [](const WlanProfile& p) { return p.voicePsp; }, 3},
        {"singleap", 0, 1, [](const WlanProfile& p) { return p.singleAp; }, 1},
        {"keystyle", 2, 1, [](const WlanProfile& p) { return p.staticKeyStyle; }, 1},
        {"keystyle", 5, 0, [](const WlanProfile& p) { return p.staticKeyStyle; }, 2},
    };
    for (const auto& c : cases) {
        openWlan(c.mode);
        testkit::logLines();
        event(std::string("LISTSELECT&amp;src=") + c.src);
        ASSERT_EQ(state().page, kPageList) << c.src;
        event(std::string("LIST_SELECT&amp;src=") + c.src + "&amp;sel=" + std::to_string(c.sel) +
              "&amp;reason=save");
        EXPECT_EQ(c.field(stored(0)), c.want) << c.src;
        EXPECT_TRUE(testkit::waitForLogContaining("recv type 1 code 2 flag 1 arg 0")) << c.src;
        post("event=APP_RELEASE&amp;href=settings");
    }

    // Key 3's length, then its input at once.
    openWlan(2, 0, 40);
    event("LISTSELECT&amp;src=wepkeylen&amp;no=2");
    EXPECT_EQ(plain(DStrText(&mainList.title)), "WEP Key 3");
    event("LIST_SELECT&amp;src=wepkeylen&amp;sel=1&amp;reason=save");
    EXPECT_EQ(stored(0).wepKeys[2].keyLength, 128);
    EXPECT_EQ(state().page, kPageWepKeyInput);
    event("BACK");
    EXPECT_EQ(state().page, kPageList);
    post("event=APP_RELEASE&amp;href=settings");

    // The primary key; locked, nothing changes.
    openWlan(2);
    event("CFGSAVE&amp;src=wlan&amp;primary=3");
    EXPECT_EQ(stored(0).txkey, 3);
    EXPECT_EQ(state().page, kPageWlan);
    post("event=APP_RELEASE&amp;href=settings");
    openWlan(2, 0, 128, false);
    promptQueueReset();
    event("CFGSAVE&amp;src=wlan&amp;primary=2");
    EXPECT_EQ(prompt(), "Settings Locked!");
    EXPECT_EQ(stored(0).txkey, 1);
    post("event=APP_RELEASE&amp;href=settings");

    // Profile 4 ticked on the list but not saved: a WLAN save of it keeps
    // it disabled in the store.
    openProfiles();
    event("LDK_UNLOCK");
    event("LIST_SELECT&amp;src=netpro&amp;sel=1&amp;reason=select");
    event("LIST_SELECT&amp;src=netpro&amp;sel=1&amp;reason=edit");
    event("WLANCFG");
    event("LISTSELECT&amp;src=singleap");
    event("LIST_SELECT&amp;src=singleap&amp;sel=1&amp;reason=save");
    EXPECT_EQ(stored(1).singleAp, 1);
    EXPECT_EQ(stored(1).profileEnabled, 0);
}

// Golden images of the WLAN page by security mode.
TEST_F(WlanPages, GoldenBySecurityMode) {
    for (const auto& [mode, name] : {std::pair{0, "settings_wlan_open"},
                                     {2, "settings_wlan_shared_wep"},
                                     {3, "settings_wlan_leap"},
                                     {5, "settings_wlan_akm"}}) {
        openWlan(mode, 0, 40);
        drawScreen();
        EXPECT_SCREEN_GOLDEN(name);
        post("event=APP_RELEASE&amp;href=settings");
    }
}
