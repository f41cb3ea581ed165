// The status menu and its pages: status messages, network and call
// statistics, firmware versions, and the site survey with its details.  The
// statistics and survey pages refresh themselves each second through their
// cards' timers; a refresh leaves the menu position alone.
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "apps/settings/status_format.h"
#include "containers/containers.h"
#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "settings/settings_cache.h"
#include "tiwlan/ti_adapter.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace settings {

namespace {

constexpr int kLinesPerPage = 7;
constexpr int kPhraseUpTime = 447;
constexpr int kPhraseAm = 673;
constexpr int kPhrasePm = 672;
constexpr int kPhraseExit = 608;
constexpr int kPhraseBack = 493;
constexpr int kTagSoftwareVersion = 1036;
constexpr int kTagUpTime = 1070;
constexpr int kTagLoad = 1086;
constexpr const char* kDefaultBootLoader = "BL-0000060501.BIN";
constexpr int kSurveyItems = 16;
constexpr int kAllStreams = 0;
constexpr auto kAudioAnswerWait = std::chrono::seconds(1);

// ---- formats ----

uint32_t wordAt(const uint8_t* record, size_t at) {
    // memcpy reads the four bytes at any offset, aligned or not, in host byte order.
    uint32_t v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}

// The same four bytes read as signed, so a word above 0x7FFFFFFF comes out negative.
int32_t intAt(const uint8_t* record, size_t at) {
    return static_cast<int32_t>(wordAt(record, at));
}

// A text field of a record, never read past its size.
std::string fieldText(const uint8_t* record, size_t at, size_t size) {
    // strnlen stops at the first NUL or at size, so a field that fills its space with no
    // terminator yields exactly size bytes.
    const auto* text = reinterpret_cast<const char*>(record + at);
    return std::string(text, strnlen(text, size));
}

std::string number(int64_t value) {
    return std::to_string(value);
}

// Pads to at least two digits and never cuts: 6 gives "06", 123 gives "123".
std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Receive counters, in the order of their lines.
constexpr size_t kRxOffsets[] = {208, 212, 224, 232, 240, 252, 260, 264, 268, 272, 276};
// Transmit counters of queue 0; queue 1's lie 64 bytes on for the first five,
// 168 for the others.
constexpr size_t kTxOffsets[] = {32, 36, 44, 52, 60, 212, 216, 220, 224, 228, 232, 236, 240, 244};
// The counter array is laid out as the 11 receive counters, then the 14 queue-0 transmit counters,
// then the 14 queue-1 ones; 11 + 2 * 14 = 39.
constexpr int kRxCount = std::size(kRxOffsets);
constexpr int kTxCount = std::size(kTxOffsets);
static_assert(kRxCount + 2 * kTxCount == kNetCounters);
// Phrase ids of the line names, index for index with kRxOffsets; kTxNames likewise with
// kTxOffsets.
constexpr int kRxNames[kRxCount] = {5810, 5809, 5808, 5807, 5806, 5805,
                                    5804, 5803, 5802, 5801, 5800};
constexpr int kTxNames[kTxCount] = {5799, 5798, 5797, 5796, 5795, 5793, 5792,
                                    4937, 5791, 5790, 5789, 5788, 699,  5787};

// StatLine.name carries its own ": ", so the value can follow directly.
std::string lineName(int phraseId) {
    return phrase(phraseId) + ": ";
}

// The DSCP of a TOS byte by name, or "0" for none.
std::string dscpText(uint8_t tos) {
    // A zero TOS is shown as "0" without asking dscpName.
    if (tos == 0) return "0";
    char name[16];
    return dscpName(tos, name);
}

}  // namespace

std::string clockText(int64_t secondsOfDay, bool twelveHour) {
    constexpr int64_t kDay = 24 * 3600;
    // Wraps any value into 0..86399, negatives too: -1 gives ((-1 % 86400) + 86400) % 86400 =
    // 86399, shown as "23:59:59".
    const int64_t t = ((secondsOfDay % kDay) + kDay) % kDay;
    int hours = static_cast<int>(t / 3600);
    std::string suffix;
    // On the 12-hour clock hour 0 shows as 12 with the first phrase, and hour 13 shows as 01 with
    // the second.
    if (twelveHour) {
        suffix = phrase(hours < 12 ? kPhraseAm : kPhrasePm);
        hours %= 12;
        if (hours == 0) hours = 12;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, static_cast<int>(t / 60 % 60),
                  static_cast<int>(t % 60));
    // The phrase is appended with no space between it and the seconds.
    return text + suffix;
}

void takeReceiveCounters(const uint8_t* record, uint32_t counters[kNetCounters]) {
    // Fills counters 0..10 only, so a failed transmit read leaves those untouched and the reverse.
    for (int i = 0; i < kRxCount; ++i) counters[i] = wordAt(record, kRxOffsets[i]);
}

void takeTransmitCounters(const uint8_t* record, uint32_t counters[kNetCounters]) {
    for (int i = 0; i < kTxCount; ++i) {
        // Queue 0 goes to counters 11..24 and queue 1 to 25..38. The sixth queue-1 counter, for
        // example, is read at 212 + 168 = 380; the highest read is 244 + 168 = 412, which ends
        // well inside the 464-byte record.
        counters[kRxCount + i] = wordAt(record, kTxOffsets[i]);
        counters[kRxCount + kTxCount + i] = wordAt(record, kTxOffsets[i] + (i < 5 ? 64 : 168));
    }
}

std::vector<StatLine> netStatLines(const std::string& upTime, const uint32_t counters[kNetCounters],
                                   const uint32_t atClear[kNetCounters]) {
    // The subtraction is unsigned, so a counter that wrapped since the Clear still gives the right
    // difference: 5 minus 0xFFFFFFFE is 7. A counter that fell below its snapshot shows as
    // negative: 3 minus 10 gives -7.
    auto value = [&](int i) { return number(static_cast<int32_t>(counters[i] - atClear[i])); };
    // Up Time, then 11 receive lines, then 14 transmit lines make the 26 lines.
    std::vector<StatLine> lines{{lineName(kPhraseUpTime), upTime}};
    for (int i = 0; i < kRxCount; ++i) lines.push_back({lineName(kRxNames[i]), value(i)});
    // Each transmit line shows queue 0 and queue 1 as "a/b".
    for (int i = 0; i < kTxCount; ++i)
        lines.push_back(
            {lineName(kTxNames[i]), value(kRxCount + i) + "/" + value(kRxCount + kTxCount + i)});
    return lines;
}

std::vector<StatLine> callStatLines(const uint8_t* r) {
    // Every text field of the reply is at most 12 bytes.
    constexpr size_t kTextSize = 12;
    auto text = [&](size_t at) { return fieldText(r, at, kTextSize); };
    auto num = [&](size_t at) { return number(intAt(r, at)); };
    // The first ten lines are read from fixed offsets of the reply; three of them show two numbers
    // joined by "/" or carry " ms".
    std::vector<StatLine> lines = {
        {lineName(5780), text(152)},
        {lineName(5779), text(108)},
        {lineName(5778), num(140) + " ms"},
        {lineName(5777), num(96) + " ms"},
        {lineName(253), num(144)},
        {lineName(242), num(100)},
        {lineName(5776), num(172) + "/" + num(176)},
        {lineName(5775), num(180)},
        {lineName(5774), num(164)},
        {lineName(248), num(168)},
    };
    // Eight 12-byte text fields at 208, 220, …, 292; the last one ends at byte 304.
    constexpr int kMosNames[] = {5773, 5772, 5771, 5770, 5769, 5768, 5767, 5766};
    for (size_t i = 0; i < std::size(kMosNames); ++i)
        lines.push_back({lineName(kMosNames[i]), text(208 + 12 * i)});
    // The final two words sit at 304 and 308, the last eight bytes of the 312-byte reply.
    lines.push_back({lineName(5765), num(304)});
    lines.push_back({lineName(5764), num(308)});
    // The four TOS bytes at 204..207 are shown pairwise swapped: 205,204 / 207,206. This is the
    // 21st line.
    lines.push_back({"DSCP: ", dscpText(r[205]) + "," + dscpText(r[204]) + "/" + dscpText(r[207]) +
                                   "," + dscpText(r[206])});
    return lines;
}

std::string surveyLine(int channel, const uint8_t bssid[6], int rssi, int utilisation) {
    // Builds a four-byte sequence whose third byte is the x position; the other bytes are passed
    // to the card unchanged.
    auto at = [](int x) { return std::string{'\x80', '\x8a', static_cast<char>(x), '\x80'}; };
    char tail[8];
    // Only the last two BSSID bytes are shown: a BSSID ending …:3c:0f gives "3c:0f".
    std::snprintf(tail, sizeof tail, "%02x:%02x", bssid[4], bssid[5]);
    return twoDigits(channel) + at(61) + tail + at(110) + number(rssi) + at(150) +
           number(utilisation);
}

namespace {

// ---- the pages' state ----

uint32_t netCounters[kNetCounters] = {};
// The counters as they were at the last Clear. All zeros until the first Clear, so raw counters
// are shown until then.
uint32_t netAtClear[kNetCounters] = {};
// The last answered stream-statistics reply. It is left as it was when a request fails, so the
// page then shows the previous values (zeros before any answer).
uint8_t streamStats[kStreamStatsBytes] = {};
// The detail page's selection, kept for calls made without parameters.
int surveySel = 0;

// A refresh by the card's timer ("rep" or "repeat" present and not "0"):
// it acts only on its own page, which it draws without moving the menu
// position.
bool isRefresh(List* params, const char* name) {
    // An empty value or "0" is not a refresh; any other text is.
    const char* value = param(params, name);
    return value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// A refresh only sets the page and posts the card, leaving the menu stack alone; any other call
// goes through showPage.
void show(uint8_t page, const CardRequest& request, bool refresh) {
    if (refresh) {
        state().page = page;
        request.post();
    } else {
        showPage(page, request);
    }
}

// Seven lines from line 7 times the page number; lines past the table are
// sent empty.
void addStatLines(CardRequest& request, const std::vector<StatLine>& lines) {
    // statsPage is shared by both statistics pages. On page 3 of the 26 network lines, indices
    // 21..27 are sent and the last two are empty.
    for (int n = 0; n < kLinesPerPage; ++n) {
        const size_t i = static_cast<size_t>(statsPage * kLinesPerPage + n);
        const bool in = i < lines.size();
        request.add("name" + std::to_string(n), in ? lines[i].name : "");
        request.add("val" + std::to_string(n), in ? lines[i].value : "");
    }
}

std::string tagText(int tag) {
    char text[128] = "";
    // A failed read gives an empty text rather than whatever the call left in the buffer.
    if (getDeviceConfigText(tag, text, sizeof text, nullptr) != 0) text[0] = '\0';
    return text;
}

void readNetStatistics() {
    // Both reads use the information adapter, not the survey one.
    TI_HANDLE h = wlanInfoAdapter();
    uint8_t rx[TIWLAN_STATISTICS_SIZE];
    uint8_t tx[TIWLAN_TX_STATISTICS_SIZE];
    // Each half is read on its own: a failure is logged and that half keeps its previous counters.
    if (TI_GetStatistics(h, rx) == 0)
        takeReceiveCounters(rx, netCounters);
    else
        syslog(LOG_ERR, "Error TI_GetStatistics()\n");
    if (TI_GetTxStatistics(h, tx) == 0)
        takeTransmitCounters(tx, netCounters);
    else
        syslog(LOG_ERR, "Error TI_GetTxStatistics()\n");
}

void drawNetStatistics(bool refresh) {
    CardRequest request = CardRequest::card("netstat");
    addStatLines(request, netStatLines(tagText(kTagUpTime), netCounters, netAtClear));
    show(kPageNetStats, request, refresh);
}

// The audio server's answer to the stream-statistics request, waited for at
// most a second: the library's own call waits without limit, and a silent
// server would hold the main loop until the watchdog ends it.  A late
// answer to an earlier request is drained first.
bool askStreamStats(uint8_t* out) {
    // The request's event code is found by name in audEventTable; without that entry there is no
    // request.
    const AudEventEntry* row = audEventTable;
    while (row->name != nullptr && std::strcmp(row->name, "AUD_GetStreamStats") != 0) ++row;
    if (row->name == nullptr) return false;
    // -1 means the reply queue is not set up yet. One throw-away request is sent to set it up; if
    // it is still -1 afterwards, the request is given up.
    if (g_AudEventRspQueue == -1) {
        // A request that wants no answer sets the reply queue up.
        int32_t none = 0;
        AUD_handleEventWithRsp(row->name, kAllStreams, 0, 0, 0, &none);
        if (g_AudEventRspQueue == -1) return false;
    }
    // The mutex is held across draining, sending and waiting, so other requests on the reply queue
    // cannot interleave between them.
    pthread_mutex_lock(&mutexAudRsp);
    struct {
        long type;
        uint8_t data[kStreamStatsBytes];
    } late;
    // msgtyp 0 takes any message. IPC_NOWAIT makes msgrcv fail once the queue is empty, which ends
    // the loop, and MSG_NOERROR cuts an oversized message instead of leaving it stuck in the
    // queue.
    while (msgrcv(g_AudEventRspQueue, &late, sizeof late.data, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
    AudEventMsg msg{};
    // The request asks for all streams and a 312-byte answer on the reply queue.
    msg.args[0] = kAllStreams;
    msg.rspLength = kStreamStatsBytes;
    msg.rspQueue = g_AudEventRspQueue;
    bool answered = false;
    if (sendAudioEventMsgQueue(row->code, AUD_EVENT_WORDS, &msg) == 0) {
        // The answer goes to a local buffer, so out changes only when a whole answer arrived.
        uint8_t answer[kStreamStatsBytes] = {};
        const auto until = std::chrono::steady_clock::now() + kAudioAnswerWait;
        // The receive is retried until it returns a non-negative result or the one-second deadline
        // passes.
        while (!answered && std::chrono::steady_clock::now() < until)
            answered = rcvAudioEventRspQueue(answer, sizeof answer) >= 0;
        if (answered) std::memcpy(out, answer, sizeof answer);
    }
    pthread_mutex_unlock(&mutexAudRsp);
    return answered;
}

void drawCallStatistics(bool refresh) {
    CardRequest request = CardRequest::card("callstat");
    // The soft key label is chosen by settingsCallStatsMode.
    request.add("key", phrase(settingsCallStatsMode ? kPhraseExit : kPhraseBack));
    addStatLines(request, callStatLines(streamStats));
    show(kPageCallStats, request, refresh);
}

// ---- the survey ----

struct Survey {
    // While connected is false every other field keeps its default.
    bool connected = false;
    std::string ssid;
    int channel = 0;
    uint8_t bssid[6] = {};
    int32_t rssi = 0;
    int32_t utilisation = 0;
    // At most kSurveyItems entries, as the list call returns them.
    std::vector<TI_SurveyEntry> heard;
};

Survey readSurvey() {
    Survey s;
    // The survey has its own adapter object, opened on first use.
    TI_HANDLE h = wlanSurveyAdapter();
    int32_t connection = 0;
    // A failed state query counts as not connected.
    if (TI_GetConnectionState(h, &connection) != 0 || connection != TI_CONNECTION_CONNECTED)
        return s;
    s.connected = true;
    uint8_t record[TIWLAN_SSID_RECORD_SIZE] = {};
    // The SSID record holds its length word at 0 and the text from byte 4; the length is capped at
    // TIWLAN_MAX_SSID, and strnlen also stops at a NUL.
    if (TI_GetCurrentSSID(h, record) == 0)
        s.ssid = fieldText(record, 4, std::min<uint32_t>(wordAt(record, 0), TIWLAN_MAX_SSID));
    int32_t channel = 0;
    if (TI_GetCurrentChannel(h, &channel) == 0) s.channel = channel;
    TI_GetBSSID(h, s.bssid);
    TI_GetRSSI(h, &s.rssi, &s.utilisation);
    struct {
        uint32_t count;
        TI_SurveyEntry entries[kSurveyItems];
    } list{};
    if (TI_GetSurveyList(h, &list, sizeof list) == 0)
        s.heard.assign(list.entries, list.entries + std::min<uint32_t>(list.count, kSurveyItems));
    return s;
}

std::string bssidText(const uint8_t b[6]) {
    // Six pairs and five colons make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return text;
}

}  // namespace

// ---- the status menu ----

void status(SettingsState&, List*) {
    if (!mayOpen()) return;
    showPage(kPageStatus, CardRequest::card("SETTINGS_STATUS"));
}

// The status lines, newest first: 64-byte records "%d %s" whose number is
// the system clock when the line was added.
void statusMsg(SettingsState&, List*) {
    // The card is shown even when the file cannot be opened or is not accepted; it then carries no
    // lines.
    CardRequest request = CardRequest::card("STATUSMSG");
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO at that path
    // from blocking the open.
    handset::cxx::UniqueFd file(
        open(STATUS_MSG_FILE, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Only the file the handset's own writers made: another user's file
    // planted first in the shared /var/tmp is not shown.
    if (file.get() >= 0 && fstat(file.get(), &st) == 0 && handset::cxx::ownSingleFile(st)) {
        char form[GVCMP_TEMPLATE_SIZE + 1] = "";
        SIG3GUI_getTimeTemplate(form);
        // A time template starting with 'h' selects the 12-hour clock.
        const bool twelveHour = form[0] == 'h';
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        const int64_t timeOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        const int64_t systemNow = lib_getSystemClock(nullptr);
        char record[STATUS_MSG_RECORD_LEN];
        // Up to STATUS_MSG_RECORDS whole records are read, numbered msg1 onward; a short read ends
        // the list.
        for (int n = 1; n <= STATUS_MSG_RECORDS && read(file.get(), record, sizeof record) ==
                                                       static_cast<ssize_t>(sizeof record);
             ++n) {
            const std::string line =
                fieldText(reinterpret_cast<uint8_t*>(record), 0, sizeof record);
            const size_t space = line.find(' ');
            // A stamp is the 32-bit system clock; anything beyond it is cut
            // there, so the arithmetic below stays in range.
            const int64_t stamp = std::clamp<long long>(std::strtoll(line.c_str(), nullptr, 10),
                                                        INT32_MIN, INT32_MAX);
            // The text is whatever follows the first space; a record with no space gets an empty
            // text.
            const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
            // The age of the stamp is taken back from the local time of day, counting clock units
            // as seconds. At 10:00:00 (36000) with the clock at 5000, a stamp of 4400 gives 35400,
            // shown as "09:50:00".
            request.add("msg" + std::to_string(n),
                        clockText(timeOfDay + stamp - systemNow, twelveHour) + " " + text);
        }
    }
    showPage(kPageStatusMessages, request);
}

void clearStatus(SettingsState& s, List*) {
    // After the file is removed, statusMsg redraws the page empty.
    unlink(STATUS_MSG_FILE);
    menustack::push();
    s.returning = 1;
    statusMsg(s, nullptr);
}

void netStat(SettingsState& s, List* params) {
    const bool refresh = isRefresh(params, "rep");
    // A refresh that arrives after its page was left is dropped. Only a fresh open goes back to
    // the first page; a refresh keeps the page number.
    if (refresh && s.page != kPageNetStats) return;
    if (!refresh) statsPage = 0;
    readNetStatistics();
    drawNetStatistics(refresh);
}

void clearNetStat(SettingsState& s, List*) {
    // Clear acts only while the network page is showing. The snapshot makes every counter read 0
    // until it moves again, and the page is redrawn in place as a refresh.
    if (s.page != kPageNetStats) return;
    std::memcpy(netAtClear, netCounters, sizeof netAtClear);
    drawNetStatistics(true);
}

void callStat(SettingsState& s, List* params) {
    const bool refresh = isRefresh(params, "rep");
    if (refresh && s.page != kPageCallStats) return;
    if (!refresh) statsPage = 0;
    // The result is not checked; after a failed request the previous reply is shown.
    askStreamStats(streamStats);
    drawCallStatistics(refresh);
}

void firmVer(SettingsState&, List*) {
    char bootLoader[64] = "";
    // Without boot-loader information, the fixed default name is shown.
    if (getBootLoaderInfo(bootLoader, sizeof bootLoader, 0) != 0)
        std::snprintf(bootLoader, sizeof bootLoader, "%s", kDefaultBootLoader);
    uint8_t driver[4] = {};
    uint8_t firmware[4] = {};
    if (TI_GetFirmwareVersion(wlanInfoAdapter(), driver, firmware) != 0) {
        std::memset(driver, 0, sizeof driver);
        std::memset(firmware, 0, sizeof firmware);
    }
    auto dotted = [](const uint8_t v[4]) {
        char text[20];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
        return std::string(text);
    };
    CardRequest request = CardRequest::card("FIRMVER");
    request.add("SwVer", tagText(kTagSoftwareVersion))
        .add("CurrLoad", tagText(kTagLoad))
        .add("BL", std::string(bootLoader) + (batteryOffset == 0 ? "*" : ""))
        .add("drv", dotted(driver))
        .add("fw", dotted(firmware));
    showPage(kPageFirmware, request);
}

void survey(SettingsState& s, List* params) {
    // The survey's timer marks refreshes with "repeat"; the other pages use "rep".
    const bool refresh = isRefresh(params, "repeat");
    if (refresh && s.page != kPageSurvey) return;
    CardRequest request = CardRequest::card("SURVEY");
    const Survey now = readSurvey();
    // When not connected the card carries no SSID and no lines.
    if (now.connected) {
        request.add("ssid", now.ssid)
            .add("detail", "SURVEYDETAIL")
            .add("current", surveyLine(now.channel, now.bssid, now.rssi, now.utilisation));
        for (size_t i = 0; i < now.heard.size(); ++i) {
            const TI_SurveyEntry& e = now.heard[i];
            request.add("other" + std::to_string(i),
                        surveyLine(e.channel, e.bssid, e.rssi - 256, e.channelUtilisation));
        }
    }
    show(kPageSurvey, request, refresh);
}

// "sel" 0 is the current access point, N the survey's entry N-1; one that
// is not there (or has left) shows empty values.  The card's timer marks its
// refreshes with "rep": one that arrives after the page was left is dropped.
void surveyDetail(SettingsState& s, List* params) {
    const bool refresh = isRefresh(params, "rep");
    if (refresh && s.page != kPageSurveyDetail) return;
    // "sel" is read with 0 as its default and with 0 and kSurveyItems as its bounds.
    const int sel = paramNumber(params, "sel", 0, kSurveyItems);
    // A call without parameters keeps the previous selection.
    if (params != nullptr) surveySel = sel;
    CardRequest request = CardRequest::card("SURVEYDETAIL");
    request.add("sel", surveySel);
    const Survey now = readSurvey();
    if (now.connected && surveySel == 0) {
        request.add("ssid", now.ssid)
            .add("chan", twoDigits(now.channel))
            .add("bssid", bssidText(now.bssid))
            .add("rssi", now.rssi)
            .add("cu", now.utilisation);
    } else if (now.connected && surveySel > 0 &&
               static_cast<size_t>(surveySel) <= now.heard.size()) {
        // Entry N of the selection is survey entry N-1, already checked against the list size.
        const TI_SurveyEntry& e = now.heard[static_cast<size_t>(surveySel - 1)];
        request.add("ssid", now.ssid)
            .add("chan", twoDigits(e.channel))
            .add("bssid", bssidText(e.bssid))
            .add("rssi", e.rssi - 256)
            .add("cu", e.channelUtilisation);
    }
    show(kPageSurveyDetail, request, refresh);
}

}  // namespace settings
