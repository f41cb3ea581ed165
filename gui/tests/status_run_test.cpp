// The status pages in the running gui beside the WLAN simulator: the site
// survey, as hs-shot pictures it, has its columns at x 61, 110 and 150, and
// follows the simulator's world as its timer refreshes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "devsim_process.h"
#include "run_tools.h"
#include "testkit.h"
#include "tiwlan/sim_wire.h"
#include "tiwlan/ti_adapter.h"

namespace {

using namespace std::chrono_literals;
using runtools::commandOutput;
using runtools::idleShown;
using runtools::keyToCard;
using runtools::kSimTools;
using runtools::waitForShot;

constexpr const char* kScenario = "/tmp/status.scenario";
constexpr const char* kSaved = "/tmp/status-saved.conf";

// The rows of the current access point's line and of the survey's second
// entry, and the columns' x positions.
constexpr int kCurrentY = 67, kThirdY = 108, kRowH = 13;
constexpr int kColumns[] = {61, 110, 150};

std::string geometry(int x, int y, int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

// Pixels of the shot's area that differ from the background (the colour
// at the right edge of its rows).
int inked(const std::string& shot, int x, int y, int w, int h) {
    const std::string bg = commandOutput("convert " + shot + " -format '%[pixel:p{174," +
                                         std::to_string(y + h / 2) + "}]' info:");
    const std::string out = commandOutput(
        "convert " + shot + " -crop " + geometry(x, y, w, h) + " +repage /tmp/ink.png && " +
        "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:'" + bg +
        "' /tmp/bg.png && compare -metric AE -fuzz 20% /tmp/ink.png /tmp/bg.png null: 2>&1");
    int n = -1;
    return std::sscanf(out.c_str(), "%d", &n) == 1 ? n : -1;
}

// Pixels of one area that differ between two shots.
int changed(const std::string& a, const std::string& b, int x, int y, int w, int h) {
    const std::string g = geometry(x, y, w, h);
    const std::string out =
        commandOutput("convert " + a + " -crop " + g + " +repage /tmp/a.png && " + "convert " + b +
                      " -crop " + g + " +repage /tmp/b.png && " +
                      "compare -metric AE -fuzz 6% /tmp/a.png /tmp/b.png null: 2>&1");
    int n = -1;
    return std::sscanf(out.c_str(), "%d", &n) == 1 ? n : -1;
}

// Each column begins at its x position: blank just left of it, text from it.
bool columnsAt(const std::string& shot, int y) {
    for (int x : kColumns)
        if (inked(shot, x - 6, y, 6, kRowH) != 0 || inked(shot, x, y, 6, kRowH) <= 0) return false;
    return true;
}

TEST(StatusRun, SurveyFollowsTheSimulator) {
    std::ofstream(kScenario) << "ap A\n bssid 02:00:00:00:01:a1\n ssid corp\n channel 6\n"
                                " rssi -48\n utilisation 33\n"
                                "ap B\n bssid 02:00:00:00:01:b2\n ssid corp\n channel 11\n"
                                " rssi -71\n";
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    testkit::Child evhub(std::string(kSimTools) + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/evhubsoc", F_OK) == 0; }));
    std::ofstream(kSaved) << runtools::kGuiDebugLog;
    testkit::Child cfgstore(std::string(kSimTools) + "cfgstore", {"cfgstore", "-s", kSaved});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
    testkit::Child audiod(std::string(kSimTools) + "audiod", {"audiod"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/audevque", F_OK) == 0; }));
    testkit::Child sigproc(std::string(kSimTools) + "sigproc", {"sigproc"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/skcpque", F_OK) == 0; }));
    testkit::Child wlansim(std::string(kSimTools) + "wlansim", {"wlansim", kScenario});
    ASSERT_TRUE(testkit::waitUntil([] { return access(tiwlan::kSimSocket, F_OK) == 0; }));

    // Associated, as the link manager would leave it.
    TI_HANDLE adapter = TI_AdapterInit("tiwlan0");
    ASSERT_NE(adapter, nullptr);
    ASSERT_EQ(TI_SetSSID(adapter, "corp"), 0);
    ASSERT_TRUE(testkit::waitUntil([&] {
        int32_t state = 0;
        return TI_GetConnectionState(adapter, &state) == 0 && state == TI_CONNECTION_CONNECTED;
    }));

    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogContaining("sigproc: event 85"));  // the idle screen asked for
    ASSERT_TRUE(waitForShot(idleShown)) << "waited for the idle screen's home picture";
    ASSERT_EQ(keyToCard("DOWN", "SETTINGS_MENU", "settings"), 0);
    ASSERT_EQ(keyToCard("7", "SETTINGS_STATUS", "settings"), 0);
    ASSERT_EQ(keyToCard("5", "SURVEY", "settings"), 0);  // Site Survey
    std::string first;
    bool current = false, third = false;
    ASSERT_TRUE(waitForShot([&](const std::string& shot) {
        first = shot;
        current = columnsAt(shot, kCurrentY);
        third = columnsAt(shot, kThirdY);
        return current && third;
    })) << "waited for the survey's columns; the last shot "
        << first << " had them " << (current ? "" : "not ") << "on the current row and "
        << (third ? "" : "not ") << "on the third";

    // The current access point fades: its RSSI changes on the next
    // refresh, its BSSID stays; the other leaves the survey.
    ASSERT_EQ(tiwlan::simulatorScript("rssi A -60"), "");
    ASSERT_EQ(tiwlan::simulatorScript("drop B"), "");
    std::string seen;
    EXPECT_TRUE(waitForShot([&](const std::string& shot) {
        const int rssi = changed(first, shot, 110, kCurrentY, 30, kRowH);
        const int bssid = changed(first, shot, 61, kCurrentY, 40, kRowH);
        const int row = inked(shot, 0, kThirdY, 170, kRowH);
        seen = shot + ": RSSI changed " + std::to_string(rssi) + ", BSSID changed " +
               std::to_string(bssid) + ", third row inked " + std::to_string(row);
        return rssi > 0 && bssid == 0 && row == 0;
    })) << "after the fade and the drop, the last shot against "
        << first << ": " << seen;
    TI_AdapterDeinit(adapter);
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
