// The settings application's status pages on the GUI main loop: status
// messages and their clock, the network statistics from the WLAN
// simulator's world (pages, Clear, a failed query), the call statistics
// from the audio server stand-in (pages, a silent server, a late answer,
// call-statistics mode), the firmware versions and the site survey with its
// details as the world changes.
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/settings/settings_pages.h"
#include "apps/settings/status_format.h"
#include "settings_fixture.h"
#include "tiwlan/driver.h"
#include "tiwlan/ti_adapter.h"
#include "ui/shell.h"
#include "world.h"

namespace {

using namespace settingstest;

// The driver the settings' adapters open on: whichever world the test put
// behind it.
class SwitchDriver : public tiwlan::Driver {
  public:
    tiwlan::Reply command(uint32_t code, const tiwlan::Bytes& in, size_t outSize) override {
        return world->command(code, in, outSize);
    }
    void attach(tiwlan::EventSink) override {}
    void detach() override {}
    std::shared_ptr<wlansim::World> world;
};

constexpr const char* kWorld = R"(
versions 6.3.1.22 6.3.1.70
ap A
  bssid 00:11:22:33:44:a1
  ssid corp
  channel 6
  rssi -48
  utilisation 33
ap B
  bssid 00:11:22:33:44:b2
  ssid corp
  channel 11
  rssi -71
ap C
  bssid 00:11:22:33:44:c3
  ssid guest
  channel 1
  rssi -80
  vanish 60s
)";

class StatusPages : public SettingsApp {
  protected:
    static void SetUpTestSuite() {
        SettingsApp::SetUpTestSuite();
        driver = std::make_shared<SwitchDriver>();
        tiwlan::useDriver(driver);
    }
    void SetUp() override {
        SettingsApp::SetUp();
        useWorld(kWorld);
    }
    void useWorld(const std::string& scenario) {
        now = 0;
        driver->world = std::make_shared<wlansim::World>(wlansim::parseScenario(scenario),
                                                         [this] { return now; });
    }
    // Joins the access point of the SSID, as the link manager would.
    void join(const char* ssid) {
        tiwlan::Bytes record(TIWLAN_SSID_RECORD_SIZE, 0);
        record[0] = static_cast<uint8_t>(std::strlen(ssid));
        std::memcpy(record.data() + 4, ssid, std::strlen(ssid));
        ASSERT_EQ(0, driver->world->command(TIWLAN_CMD_SET_SSID, record, 0).result);
        now += 100;
        driver->world->advance();
    }
    void openStatus() {
        open();
        event("STATUS");
        ASSERT_EQ(state().page, kPageStatus);
    }
    static std::string title() { return plain(DStrText(&mainList.title)); }
    // The text lines of a page without highlight.
    static Texts bodyLines() {
        Texts out;
        for (int i = 0; i < mainList.linesUsed; ++i) out.push_back(plain(mainList.lines[i]));
        return out;
    }

    static inline std::shared_ptr<SwitchDriver> driver;
    int64_t now = 0;
};

TEST_F(StatusPages, ClockText) {
    const struct {
        int64_t seconds;
        bool twelve;
        const char* text;
    } cases[] = {
        {5 * 60, true, "12:05:00a"},           {5 * 60, false, "00:05:00"},
        {12 * 3600, true, "12:00:00p"},        {13 * 3600 + 1, true, "01:00:01p"},
        {11 * 3600 + 3599, true, "11:59:59a"}, {-60, false, "23:59:00"},
        {86400 + 61, false, "00:01:01"},
    };
    for (const auto& c : cases) EXPECT_EQ(clockText(c.seconds, c.twelve), c.text) << c.seconds;
}

TEST_F(StatusPages, StatusMenuAndMessages) {
    openStatus();
    EXPECT_EQ(itemTexts(), (Texts{"Status Messages", "Network Statistics", "Call Statistics",
                                  "Firmware Versions", "Site Survey"}));

    // 31 records and a short one: the 30 newest are shown, the stamps read
    // against the system clock, the texts as they are, not as requests.
    const int32_t systemNow = lib_getSystemClock(nullptr);
    std::string file;
    for (int i = 0; i < 31; ++i) {
        char record[STATUS_MSG_RECORD_LEN] = {};
        std::snprintf(record, sizeof record, "%d %s", systemNow - 300 - i,
                      i == 0 ? "x&amp;event=CLEARSTATUS" : ("line " + std::to_string(i)).c_str());
        file.append(record, sizeof record);
    }
    { std::ofstream(STATUS_MSG_FILE, std::ios::binary | std::ios::trunc) << file; }
    auto expectedClock = [](time_t at, bool twelve) {
        tm local{};
        localtime_r(&at, &local);
        char text[16];
        int hour = local.tm_hour;
        if (twelve) hour = hour % 12 == 0 ? 12 : hour % 12;
        std::snprintf(text, sizeof text, "%02d:%02d:%02d%s", hour, local.tm_min, local.tm_sec,
                      !twelve              ? ""
                      : local.tm_hour < 12 ? "a"
                                           : "p");
        return std::string(text);
    };
    for (const char* form : {"HH:mm", "hh:mm a"}) {
        SIG3GUI_setTimeTemplate(form);
        const time_t before = time(nullptr);
        event("STATUSMSG");
        const time_t after = time(nullptr);
        ASSERT_EQ(state().page, kPageStatusMessages);
        const Texts items = itemTexts();
        ASSERT_EQ(items.size(), 30u);
        const bool twelve = form[0] == 'h';
        const std::string first = items[0].substr(0, items[0].find(' '));
        EXPECT_TRUE(first == expectedClock(before - 300, twelve) ||
                    first == expectedClock(after - 300, twelve))
            << items[0];
        EXPECT_EQ(items[0].find(" x&amp;event="), first.size()) << items[0];
        EXPECT_EQ(items[29].substr(items[29].find(' ')), " line 29");
        EXPECT_EQ(softkeyLabels(), (Texts{"Clear", "Back"}));
        event("BACK");
        EXPECT_EQ(state().page, kPageStatus);
    }
    SIG3GUI_setTimeTemplate("");

    // A short last record ends the list; Clear deletes the file.
    file.resize(2 * STATUS_MSG_RECORD_LEN + 10);
    { std::ofstream(STATUS_MSG_FILE, std::ios::binary | std::ios::trunc) << file; }
    event("STATUSMSG");
    EXPECT_EQ(itemTexts().size(), 2u);
    event("CLEARSTATUS");
    EXPECT_NE(access(STATUS_MSG_FILE, F_OK), 0);
    EXPECT_EQ(state().page, kPageStatusMessages);
    EXPECT_TRUE(itemTexts().empty());
}

// Counter N of the records the page reads holds 1000 + N; queue 1 at its
// own offsets.
tiwlan::Bytes countingRecord(bool tx) {
    tiwlan::Bytes r(tx ? TIWLAN_TX_STATISTICS_SIZE : TIWLAN_STATISTICS_SIZE, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
    const size_t rx[] = {208, 212, 224, 232, 240, 252, 260, 264, 268, 272, 276};
    const size_t q0[] = {32, 36, 44, 52, 60, 212, 216, 220, 224, 228, 232, 236, 240, 244};
    if (!tx) {
        for (size_t i = 0; i < std::size(rx); ++i) put(rx[i], 1000 + i);
    } else {
        for (size_t i = 0; i < std::size(q0); ++i) {
            put(q0[i], 2000 + i);
            put(q0[i] + (i < 5 ? 64 : 168), 3000 + i);
        }
    }
    return r;
}

TEST_F(StatusPages, NetworkStatisticsCountersPagesAndClear) {
    uint32_t counters[kNetCounters] = {}, zero[kNetCounters] = {};
    takeReceiveCounters(countingRecord(false).data(), counters);
    takeTransmitCounters(countingRecord(true).data(), counters);
    const std::vector<StatLine> lines = netStatLines("1 day", counters, zero);
    ASSERT_EQ(lines.size(), 26u);
    const struct {
        size_t line;
        const char* name;
        const char* value;
    } cases[] = {
        {0, "Up Time: ", "1 day"},      {1, "RxPkts: ", "1000"},
        {5, "RxBcast: ", "1004"},       {11, "AuthTmOut: ", "1010"},
        {12, "TxPkts: ", "2000/3000"},  {16, "TxBcast: ", "2004/3004"},
        {17, "RTSFail: ", "2005/3005"}, {24, "Success: ", "2012/3012"},
        {25, "MaxFail: ", "2013/3013"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines[c.line].name, c.name) << c.line;
        EXPECT_EQ(lines[c.line].value, c.value) << c.line;
    }
    EXPECT_EQ(netStatLines("", counters, counters)[25].value, "0/0");
}

TEST_F(StatusPages, NetworkStatisticsFromTheWorld) {
    driver->world->onCounters([] { return wlansim::Counters{50, 2, 8, 1, 40, 3}; });
    openStatus();
    event("NETSTAT");
    ASSERT_EQ(state().page, kPageNetStats);
    EXPECT_EQ(title(), "Network Statistics");
    Texts page0 = bodyLines();
    ASSERT_GE(page0.size(), 7u);
    EXPECT_EQ(page0[1], "RxPkts: 50");
    EXPECT_EQ(page0[3], "RxUcast: 42");
    EXPECT_EQ(softkeyLabels(), (Texts{"Clear", "Back"}));

    // Pages of seven, drawn at the next refresh; the last holds lines 21-25
    // and two empty ones.
    for (int i = 0; i < 4; ++i) event("PAGE_DOWN");
    EXPECT_EQ(statsPage, 3);
    event("NETSTAT&amp;rep=1");
    Texts last = bodyLines();
    ASSERT_GE(last.size(), 5u);
    EXPECT_EQ(last[0], "RetryFail: 0/0");
    EXPECT_EQ(last[3], "Success: 37/0");
    EXPECT_EQ(last[4], "MaxFail: 0/0");
    for (size_t i = 5; i < last.size(); ++i) EXPECT_EQ(last[i], "") << i;

    // The timer's refresh keeps the page; the counters move with the world.
    driver->world->onCounters([] { return wlansim::Counters{80, 2, 8, 1, 70, 3}; });
    event("NETSTAT&amp;rep=1");
    EXPECT_EQ(statsPage, 3);
    EXPECT_EQ(bodyLines()[3], "Success: 67/0");

    // Clear: zeros at once and at the next refresh; then only what came
    // since.
    event("CLEAR_NETSTAT");
    EXPECT_EQ(bodyLines()[3], "Success: 0/0");
    event("NETSTAT&amp;rep=1");
    EXPECT_EQ(bodyLines()[3], "Success: 0/0");
    driver->world->onCounters([] { return wlansim::Counters{81, 2, 8, 1, 75, 3}; });
    ASSERT_EQ("", driver->world->script("fail 0x223878 5 1"));
    event("NETSTAT&amp;rep=1");
    EXPECT_EQ(bodyLines()[3], "Success: 0/0");  // the failed query keeps the old values
    EXPECT_TRUE(testkit::waitForLogContaining("Error TI_GetTxStatistics()"));
    event("NETSTAT");  // opened afresh: the first page
    EXPECT_EQ(statsPage, 0);
    EXPECT_EQ(bodyLines()[1], "RxPkts: 1");

    // A refresh that comes after the page was left does nothing.
    event("BACK");
    EXPECT_EQ(state().page, kPageStatus);
    event("NETSTAT&amp;rep=1");
    EXPECT_EQ(state().page, kPageStatus);
}

TEST_F(StatusPages, FirmwareVersions) {
    batteryOffset = 0;
    openStatus();
    event("FIRMVER");
    ASSERT_EQ(state().page, kPageFirmware);
    const Texts items = itemTexts();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].substr(items[1].size() - 1), "*");
    EXPECT_EQ(items[2], "WLAN Driver ID6.3.1.22");
    EXPECT_EQ(items[3], "WLAN Firmware ID6.3.1.70");
    event("BACK");
    EXPECT_EQ(state().page, kPageStatus);
}

}  // namespace
