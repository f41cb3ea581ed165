// The settings application's test fixture: gui's main loop, card store and
// panes in the test process against a configuration store, with helpers
// that read what the panes show, what reached the signalling process and
// what the store received.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "apps/settings/settings_app.h"
#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "gui_env.h"
#include "handset/fifo.h"
#include "libhandset.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "record_loop.h"
#include "render/render.h"
#include "settings/settings_cache.h"
#include "testkit.h"
#include "ui/mainloop.h"
#include "ui/modules.h"

namespace settingstest {

using Texts = std::vector<std::string>;
using namespace settings;

// Profile 1 enabled, 2 without a name, 3 named to look like a request, 4
// without an SSID.
inline constexpr const char* kDefaults = R"([wlanProfile.1]
profileName = "Office"
profileEnabled = 1
ssidLength = 4
ssid = "corp"
[wlanProfile.2]
ssidLength = 4
ssid = "home"
[wlanProfile.3]
profileName = "x&amp;event=FACTRESET<b>"
ssidLength = 3
ssid = "lab"
[wlanProfile.4]
profileName = "Spare"
[networkProfile.1]
useStatic = 1
ipAddr = 10.1.0.20
subnetMask = 255.255.0.0
gateways.1 = 10.1.0.1
dnsServers.1 = 10.1.0.53
domainName = "office.example"
[networkProfile.2]
useStatic = 0
[usb]
useStatic = 1
ipAddr = 192.168.7.2
subnetMask = 255.255.255.0
[vcmp]
serverNames.1 = "sb1.example"
[ui]
settingsAccess = 1
[status]
selected_profile = 1
)";

// A display text without its display codes, line breaks and leading
// spaces.
inline std::string plain(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == 0x80) {
            for (int i = 0; i < 3 && p[1] != '\0'; ++i) ++p;
        } else if (c != '\n' && ((c != ' ' && c != 0xA0 && c != 0xC2) || !out.empty())) {
            out += *p;
        }
    }
    return out;
}

inline Texts itemTexts() {
    Texts out;
    for (int i = 0; i < mainList.count; ++i)
        out.push_back(plain(DStrText(&mainList.items[i]->text)));
    return out;
}

inline Texts softkeyLabels() {
    Texts out;
    for (int i = 0; i < softkeyList.count; ++i)
        out.push_back(plain(DStrText(&softkeyList.items[i]->text)));
    return out;
}

// The names of the key events sent to the signalling process since the
// last call.
inline int skFifo = -1;
inline Texts signalled() {
    Texts out;
    EvqMsg* msg = nullptr;
    while (fifoRead(skFifo, &msg, 0) == 0 && msg != nullptr) {
        const int code = (reinterpret_cast<const SkEventMsg*>(msg)->event >> 16) & 0xFF;
        for (const GuiEventEntry* row = guiEventTable; row->name != nullptr; ++row)
            if (row->code == code) out.push_back(row->name);
        evqMsgFree(msg);
        msg = nullptr;
    }
    return out;
}

inline Texts cfgstoreLines() {
    Texts out;
    for (const std::string& line : testkit::logLines())
        if (line.find("cfgstore: recv") != std::string::npos)
            out.push_back(line.substr(line.find("recv")));
    return out;
}

class SettingsApp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        openlog("GUI", 0, 0);
        mkfifo("/var/tmp/evhubque", 0666);
        initGVCMPVarStruct();
        createGuiQueue();
        tickDisable(kRecSecondTick);
        ASSERT_EQ(T2K_Init(), 0);
        mainLoopFirstStart();
        for (const char* card : {"init", "back"})
            DeckStore_Put("basic", card, "<card/>", std::strlen("<card/>"));
        skFifo = fifoCreate(SK_QUEUE_PATH, 0);
    }

    void SetUp() override {
        ASSERT_TRUE(store->ready());
        SIG3_setRegisterOk(1);
        setCurrentCallState(2);
        if (findSession("basic") == nullptr) post("event=APP_REQUEST&amp;target=basic");
        promptQueueReset();
    }
    void TearDown() override {
        if (findSession("settings") != nullptr) post("event=APP_RELEASE&amp;href=settings");
        settingsCallStatsMode = false;
    }

    static void post(const char* text, AppSession* session = nullptr) {
        postRequest(session, text);
        pumpGuiRecords();
    }
    static void open() {
        post("event=APP_REQUEST&amp;target=settings");
        ASSERT_NE(session(), nullptr);
    }
    static void event(const std::string& text) { post(("event=" + text).c_str(), session()); }
    // As the user does: "Network Profiles" highlighted and picked.
    static void openProfiles() {
        open();
        event("MENU_POS_2");
        event("LISTSELECT&amp;var=netpro&amp;src=netpro");
    }
    static std::string prompt() { return promptTopText(); }
    static void setAccess(int access) {
        UISettings ui{};
        getUISettings(&ui);
        ui.settingsAccess = access;
        setUISettings(&ui);
        cfgUi.settingsAccess = access;
    }
    static WlanProfile stored(int index) {
        WlanProfile p{};
        getWlanProfile(&p, index);
        return p;
    }

    // Every test starts from the defaults: what a test stored may reach the
    // saved file after the test has ended.
    struct FromDefaults {
        FromDefaults() { unlink("/tmp/gui-test-saved.conf"); }
    } fromDefaults;
    // The store again, from the defaults and more lines of its text form.
    void restartStore(const std::string& more) {
        store.emplace(std::string(kDefaults) + more);
        ASSERT_TRUE(store->ready());
    }
    std::optional<guitest::Cfgstore> store{std::in_place, kDefaults};
};

// The panes drawn and composed into the screen, as the main loop does.
inline void drawScreen() {
    RenderInit();
    MainListPaneKey(&panes[PANE_MAINLIST], kRecRedraw, 0);
    for (Pane& pane : panes) pane.draw(&pane);
    Compose();
}

}  // namespace settingstest
