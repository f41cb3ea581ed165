// The settings application's status pages on the GUI main loop: status
// messages and their clock, the network statistics from the WLAN
// simulator's world (pages, Clear, a failed query), the call statistics
// from the audio server stand-in (pages, a silent server, a late answer,
// call-statistics mode), the firmware versions and the site survey with its
// details as the world changes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/msg.h>
#include <sys/socket.h>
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
#include "run_tools.h"
#include "settings_fixture.h"
#include "tiwlan/driver.h"
#include "tiwlan/ti_adapter.h"
#include "ui/shell.h"
#include "world.h"

namespace {

using namespace settingstest;

// The driver the settings' adapters open on: whichever world the test put
// behind it.
using runtools::commandOutput;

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

// The page shows only the file the handset's writers made (another user's,
// planted first, is not read), and any stamp in it, however far out.
TEST_F(StatusPages, StatusMessagesFromTheirOwnFileOnly) {
    openStatus();
    auto records = [](std::initializer_list<std::string> lines) {
        std::string file;
        for (const std::string& line : lines) {
            char record[STATUS_MSG_RECORD_LEN] = {};
            std::snprintf(record, sizeof record, "%s", line.c_str());
            file.append(record, sizeof record);
        }
        return file;
    };
    struct Case {
        std::string file;
        uid_t owner;
        size_t shown;
    } cases[] = {
        {records(
             {"9223372036854775807 far", "-9223372036854775807 back", "99999999999999999999 x"}),
         0, 3},
        {records({"1 forged"}), 1000, 0},
    };
    for (const Case& c : cases) {
        { std::ofstream(STATUS_MSG_FILE, std::ios::binary | std::ios::trunc) << c.file; }
        ASSERT_EQ(chown(STATUS_MSG_FILE, c.owner, c.owner), 0);
        event("STATUSMSG");
        EXPECT_EQ(itemTexts().size(), c.shown) << c.file.c_str();
        event("BACK");
    }
    unlink(STATUS_MSG_FILE);
}

TEST_F(StatusPages, StatusMenuAndMessages) {
    openStatus();
    EXPECT_EQ(itemTexts(), (Texts{"Status Messages", "Network Statistics", "Call Statistics",
                                  "Firmware Versions", "Site Survey"}));

    // 31 records and a short one: the 30 newest are shown, the stamps read
    // against the system clock, the texts as they are, not as requests.
    const int32_t systemNow = lib_getSystemClock(nullptr);
    const time_t wallNow = time(nullptr);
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
        event("STATUSMSG");
        ASSERT_EQ(state().page, kPageStatusMessages);
        const Texts items = itemTexts();
        ASSERT_EQ(items.size(), 30u);
        const bool twelve = form[0] == 'h';
        const std::string first = items[0].substr(0, items[0].find(' '));
        // The stamp's time of day is the wall clock's when the stamp was
        // read, whenever the page is shown; the two clocks, read a moment
        // apart, may be a second apart either way.
        EXPECT_TRUE(first == expectedClock(wallNow - 301, twelve) ||
                    first == expectedClock(wallNow - 300, twelve) ||
                    first == expectedClock(wallNow - 299, twelve))
            << items[0];
        EXPECT_EQ(items[0].find(" x&amp;event="), first.size()) << items[0];
        EXPECT_EQ(items[29].substr(items[29].find(' ')), " line 29");
        EXPECT_EQ(softkeyLabels(), (Texts{"Clear", "Back"}));
        event("BACK");
        EXPECT_EQ(state().page, kPageStatus);
    }
    // A line added now shows the time date gives now, or the second before:
    // as above, the page reads its two clocks a moment apart.
    for (const auto& [form, dateFormat] :
         {std::pair{"HH:mm", "+%H:%M:%S"}, std::pair{"hh:mm a", "+%I:%M:%S%P"}}) {
        SIG3GUI_setTimeTemplate(form);
        auto date = [&](long long second) {
            std::string text =
                commandOutput("date -d @" + std::to_string(second) + " " + dateFormat);
            if (text.size() > 9) text.resize(9);  // "am" -> "a"
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return text;
        };
        auto now = [] { return std::stoll(commandOutput("date +%s")); };
        const long long before = now();
        ASSERT_EQ(GUI_AddStatusMessage(0, "added"), 0);
        const long long after = now();
        event("STATUSMSG");
        const std::string shown = itemTexts().at(0);
        bool matched = false;
        for (long long second = before - 1; second <= after; ++second)
            matched = matched || shown == date(second) + " added";
        EXPECT_TRUE(matched) << shown << " / " << date(before);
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

    // A refresh that comes after the page was left does nothing.  (Cleared
    // at zero, the counters start afresh for the tests after this one.)
    driver->world->onCounters([] { return wlansim::Counters{}; });
    event("NETSTAT&amp;rep=1");
    event("CLEAR_NETSTAT");
    event("BACK");
    EXPECT_EQ(state().page, kPageStatus);
    event("NETSTAT&amp;rep=1");
    EXPECT_EQ(state().page, kPageStatus);
}

// The packets tiwlan0 sent and received, as ip reports them: "RX:" or
// "TX:", a header line, then the numbers (bytes, packets, ...).
std::string ipPackets(const char* direction) {
    FILE* p = popen("ip -s link show tiwlan0", "r");
    if (p == nullptr) return "";
    char line[256];
    bool next = false;
    std::string packets;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        if (next) {
            char bytes[32], count[32];
            if (std::sscanf(line, "%31s %31s", bytes, count) == 2) packets = count;
            next = false;
        }
        next = next || std::strstr(line, direction) != nullptr;
    }
    pclose(p);
    return packets;
}

void sendFrames(const char* ifname, int count) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    ASSERT_GE(fd, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    to.sll_halen = 6;
    uint8_t frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x88, 0xb5};
    std::memset(to.sll_addr, 0xff, 6);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof frame));
    close(fd);
}

// The simulator's records carry tiwlan0's kernel counters: after traffic
// both ways the page shows what ip shows.
TEST_F(StatusPages, NetworkStatisticsAreTheKernels) {
    ASSERT_EQ(0, std::system("ip link set tiwlan0 up && ip link set tiwlan0peer up"));
    sendFrames("tiwlan0", 5);
    sendFrames("tiwlan0peer", 3);
    openStatus();
    event("NETSTAT");
    event("PAGE_DOWN");
    // The link may send packets of its own meanwhile: compare once the
    // counts stand still around the page's read.
    bool equal = false;
    for (int tries = 0; tries < 20 && !equal; ++tries) {
        const std::string rx = ipPackets("RX:"), tx = ipPackets("TX:");
        statsPage = 0;
        event("NETSTAT&amp;rep=1");
        const std::string pageRx = bodyLines()[1];
        statsPage = 1;
        event("NETSTAT&amp;rep=1");
        const std::string pageTx = bodyLines()[5];
        equal = rx == ipPackets("RX:") && tx == ipPackets("TX:") && !rx.empty() &&
                pageRx == "RxPkts: " + rx && pageTx == "TxPkts: " + tx + "/0";
        if (!equal) usleep(100000);
        if (tries == 19) ADD_FAILURE() << pageRx << " " << pageTx << " ip: " << rx << " " << tx;
    }
    EXPECT_TRUE(equal);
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

// A stream-statistics reply; DSCP byte 205 as given.
std::string streamStats(uint8_t dscp205) {
    std::string r(kStreamStatsBytes, '\0');
    auto put = [&](size_t at, int32_t v) { std::memcpy(r.data() + at, &v, 4); };
    auto text = [&](size_t at, const char* t) { std::memcpy(r.data() + at, t, std::strlen(t)); };
    text(152, "G.711u");
    text(108, "G.729");
    put(140, 20);
    put(96, 30);
    put(144, 1500);
    put(100, 1490);
    put(172, 3);
    put(176, 5);
    put(180, 12);
    put(164, 2);
    put(168, 7);
    for (int i = 0; i < 8; ++i) text(208 + 12 * i, ("4." + std::to_string(i)).c_str());
    put(304, 4);
    put(308, 1);
    r[205] = static_cast<char>(dscp205);
    r[204] = 0;
    r[207] = 104;  // AF31
    r[206] = 4;    // no name: DSCP 1
    return r;
}

// Texts that fill their 12-byte fields are read no further.
TEST_F(StatusPages, CallStatisticsTextsStayInTheirFields) {
    std::string r = streamStats(0);
    std::memcpy(r.data() + 108, "ABCDEFGHIJKLZZZZ", 16);
    std::memcpy(r.data() + 292, "MNOPQRSTUVWX", 12);  // the last text, up to 304
    const auto lines = callStatLines(reinterpret_cast<const uint8_t*>(r.data()));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[1].value, "ABCDEFGHIJKL");
    EXPECT_EQ(lines[17].value, "MNOPQRSTUVWX");
    EXPECT_EQ(lines[20].value, "0,0/AF31,1");
}

class AudioServer {
  public:
    explicit AudioServer(const std::string& reply) {
        mkdir("/run/audiod", 0755);
        std::ofstream("/run/audiod/stream-stats", std::ios::binary | std::ios::trunc) << reply;
        child_ = std::make_unique<testkit::Child>("/usr/libexec/handset-sim/audiod",
                                                  std::vector<std::string>{"audiod"});
        struct stat st;
        ready_ = testkit::waitUntil([&] { return stat(AUD_QUEUE_PATH, &st) == 0; });
    }
    bool ready() const { return ready_; }

  private:
    std::unique_ptr<testkit::Child> child_;
    bool ready_ = false;
};

TEST_F(StatusPages, CallStatisticsPagesSilenceAndLateAnswers) {
    auto audiod = std::make_unique<AudioServer>(streamStats(184));  // EF
    ASSERT_TRUE(audiod->ready());
    openStatus();
    event("CALLSTAT");
    ASSERT_EQ(state().page, kPageCallStats);
    EXPECT_EQ(softkeyLabels(), (Texts{"", "Back"}));
    Texts lines = bodyLines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Rcvr Codec: G.711u");
    EXPECT_EQ(lines[1], "Sender Codec: G.729");
    EXPECT_EQ(lines[2], "Rcvr Size: 20 ms");
    EXPECT_EQ(lines[5], "Sender Packets: 1490");
    EXPECT_EQ(lines[6], "Avg Jitter: 3/5");

    // Down to lines 7-13, 14-20, and no further.
    const Texts expected[] = {
        {"Max Jitter: 12", "Rcvr Discarded: 2", "Rcvr Lost Packets: 7", "MOS LQK: 4.0",
         "Avg MOS LQK: 4.1", "Min MOS LQK: 4.2", "Max MOS LQK: 4.3"},
        {"MOS LQK version: 4.4", "CumConcealRatio: 4.5", "IntConcealRatio: 4.6",
         "MaxConcealRatio: 4.7", "Conceal Secs: 4", "SevConcealSecs: 1", "DSCP: EF,0/AF31,1"},
        {"MOS LQK version: 4.4", "CumConcealRatio: 4.5", "IntConcealRatio: 4.6",
         "MaxConcealRatio: 4.7", "Conceal Secs: 4", "SevConcealSecs: 1", "DSCP: EF,0/AF31,1"},
    };
    for (const Texts& page : expected) {
        event("PAGE_DOWN");
        event("CALLSTAT&amp;rep=1");
        lines = bodyLines();
        lines.resize(7);
        EXPECT_EQ(lines, page);
    }

    // A server that takes the request and never answers: the values stay.
    audiod.reset();
    const int silent = fifoCreate(AUD_QUEUE_PATH, 0);
    ASSERT_GE(silent, 0);
    event("CALLSTAT&amp;rep=1");
    EXPECT_EQ(bodyLines()[6], "DSCP: EF,0/AF31,1");
    fifoClose(silent);
    fifoDelete(AUD_QUEUE_PATH);

    // Its answer comes late: the next request drains it and shows the
    // fresh one.
    struct {
        long type = 1;
        char data[kStreamStatsBytes] = {};
    } late;
    ASSERT_EQ(0, msgsnd(g_AudEventRspQueue, &late, sizeof late.data, IPC_NOWAIT));
    audiod = std::make_unique<AudioServer>(streamStats(40));  // AF11
    ASSERT_TRUE(audiod->ready());
    event("CALLSTAT&amp;rep=1");
    EXPECT_EQ(bodyLines()[6], "DSCP: AF11,0/AF31,1");
}

// Two select presses in a call open the call statistics straight away;
// "Exit" leaves the application.
TEST_F(StatusPages, CallStatisticsMode) {
    AudioServer audiod(streamStats(0));
    ASSERT_TRUE(audiod.ready());
    settingsCallStatsMode = true;
    open();
    EXPECT_EQ(state().page, kPageCallStats);
    EXPECT_EQ(softkeyLabels(), (Texts{"", "Exit"}));
    EXPECT_EQ(bodyLines()[0], "Rcvr Codec: G.711u");
    event("BACK");
    EXPECT_EQ(findSession("settings"), nullptr);
    EXPECT_FALSE(settingsCallStatsMode);
}

TEST_F(StatusPages, SurveyAndDetailsFollowTheWorld) {
    openStatus();
    // Not connected: the header line alone.
    event("SURVEY&amp;repeat=0");
    ASSERT_EQ(state().page, kPageSurvey);
    EXPECT_EQ(itemTexts(), (Texts{"ChannelBSSIDRSSICU"}));

    join("corp");
    event("SURVEY&amp;repeat=1");
    EXPECT_EQ(title(), "SSID:corp");
    EXPECT_EQ(itemTexts(), (Texts{"ChannelBSSIDRSSICU", "0644:a1-4833", "0644:a1-4833",
                                  "1144:b2-710", "0144:c3-800"}));
    // The columns stand at x 61, 110 and 150; the current line is red.
    const std::string current = DStrText(&mainList.items[1]->text);
    for (const char* at : {"\x80\x8a\x3d\x80", "\x80\x8a\x6e\x80", "\x80\x8a\x96\x80"})
        EXPECT_NE(current.find(at), std::string::npos);

    // Each refresh reads the world anew: C has left, A faded and got busier.
    now = 70000;
    ASSERT_EQ("", driver->world->script("rssi A -60"));
    ASSERT_EQ("", driver->world->script("utilisation A 90"));
    event("SURVEY&amp;repeat=1");
    EXPECT_EQ(itemTexts(),
              (Texts{"ChannelBSSIDRSSICU", "0644:a1-6090", "0644:a1-6090", "1144:b2-710"}));

    // Details of the current access point, then of a surveyed one; one that
    // is not (or no longer) in the survey shows empty values.
    event("SURVEYDETAIL&amp;sel=0");
    ASSERT_EQ(state().page, kPageSurveyDetail);
    EXPECT_EQ(bodyLines(),
              (Texts{"SSID:corp", "Channel:06", "BSSID:00:11:22:33:44:a1", "RSSI:-60", "CU:90"}));
    event("SURVEYDETAIL&amp;sel=2");
    EXPECT_EQ(bodyLines()[2], "BSSID:00:11:22:33:44:b2");
    // The card's own refresh keeps the page; one that arrives after BACK
    // is dropped, as the survey's and the statistics' are.
    const std::string refresh = DStrText(&cardTimer.request);
    post(refresh.c_str(), session());
    EXPECT_EQ(state().page, kPageSurveyDetail);
    EXPECT_EQ(bodyLines()[2], "BSSID:00:11:22:33:44:b2");
    event("BACK");
    post(refresh.c_str(), session());
    EXPECT_EQ(state().page, kPageSurvey);
    EXPECT_EQ(lastCardPosted(), "SURVEY");
    event("SURVEYDETAIL&amp;sel=2");
    ASSERT_EQ("", driver->world->script("drop B"));
    event("SURVEYDETAIL&amp;sel=2");
    EXPECT_EQ(bodyLines()[2], "BSSID:");
    event("BACK");
    EXPECT_EQ(state().page, kPageSurvey);
    event("BACK");
    EXPECT_EQ(state().page, kPageStatus);
}

TEST_F(StatusPages, SurveyListsSixteenOfTwenty) {
    std::string scenario;
    for (int i = 0; i < 20; ++i) {
        char ap[160];
        std::snprintf(ap, sizeof ap,
                      "ap P%d\n bssid 00:11:22:33:55:%02x\n ssid corp\n channel %d\n rssi %d\n", i,
                      i, 1 + i % 11, -40 - i);
        scenario += ap;
    }
    useWorld(scenario);
    join("corp");
    openStatus();
    event("SURVEY&amp;repeat=0");
    const Texts items = itemTexts();
    ASSERT_EQ(items.size(), 18u);  // header, current, 16 others
    EXPECT_EQ(items[1], "0155:00-400");
    EXPECT_EQ(items[17], "0555:0f-550");
}

}  // namespace
