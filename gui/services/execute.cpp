// Execute objects, the Response object that reports the last one, and the
// internal URIs of XML services (softkey actions, user data, dialling, key
// presses by name, tones and vibration).
//
// Everything here runs on the GUI main loop (pushed objects are handed to it,
// record 45): it touches the loop's sessions, history, streams and
// vibration.  The item table and the deferred Execute text stay under
// executeMutex all the same.
#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "apps/basic.h"
#include "browser/browser.h"
#include "browser/session.h"
#include "cards/cardmodel.h"
#include "http/http.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "locale/text_helpers.h"
#include "services/sbxml.h"
#include "settings/settings_cache.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

// Set to 1 near the end of every sbxmlExecute call whose text is not null.
std::atomic<int> executeDone{0};

namespace {

// An Execute yields at most three items: readItems and sbxmlHasDeferrable stop after the third
// <ExecuteItem, and the table and deferred text are sized for three.
constexpr int kExecuteItems = 3;
// URLs longer than this are cut to this many characters; url has one more byte for the terminator.
constexpr size_t kExecuteUrlMax = 321;
constexpr int kPhraseBusy = 125;

// One row per read item, from sbxmlExecute to sbxmlBuildResponse. priority is the digit after
// Priority=" (0 without the attribute, 255 without a digit); values other than 0, 1 and 2 run only
// while idle and otherwise keep status 0.
struct ExecuteEntry {
    uint8_t priority;  // 0 at once; 1 once idle; 2 refused while busy
    uint8_t status;    // 0 done, 1 not done
    char url[kExecuteUrlMax + 1];
};

constexpr std::string_view kDeferredHead = "<OrvexIPPhoneExecute>\n";
constexpr std::string_view kDeferredTail = "</OrvexIPPhoneExecute>";
constexpr std::string_view kDeferredItem = "<ExecuteItem URL=\"\"/>\n";
// Three items of the longest URLs fit whole.
constexpr size_t kDeferredSize = kDeferredHead.size() +
                                 kExecuteItems * (kDeferredItem.size() + kExecuteUrlMax) +
                                 kDeferredTail.size() + 1;

// Every function here that touches executeEntries, deferredExecute or responsePort holds this
// lock.
std::mutex executeMutex;
// Allocated by an sbxmlExecute that finds it null and freed by sbxmlBuildResponse; each Execute
// rewrites all three rows, so a Response reports only the latest one.
ExecuteEntry* executeEntries = nullptr;  // from the first Execute to its Response
// Built by deferItem, closed with kDeferredTail by sbxmlExecute, taken by runQueuedExecute; an
// Execute that reads any item drops one not yet run.
char* deferredExecute = nullptr;         // priority-1 items waiting for idle
int responsePort = 0;                    // the receive stream of the last Execute

// The size check keeps strncasecmp inside text, which need not be null-terminated.
bool startsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The XML entities of an attribute value as the characters they stand for.
std::string decodeEntities(std::string_view text) {
    static constexpr struct {
        std::string_view name;
        char out;
    } kEntities[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&apos;", '\''}};
    std::string out;
    // Single pass: "a&amp;b" gives "a&b", an unknown "&nbsp;" is copied unchanged, and "&amp;lt;"
    // gives "&lt;", not "<".
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                if (text.substr(i, e.name.size()) == e.name) {
                    out += e.out;
                    i += e.name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Outside text that must stay one value (a number, an address) ends at the
// first character that could start another pair or tag.
std::string oneValue(std::string_view text) {
    // 0x1F, 0x1E and 0x1D are the bytes the renderer draws as '&', '<' and '>'; "5551234&x" gives
    // "5551234", and with none found npos keeps the whole text.
    const size_t end = text.find_first_of(std::string_view("&<>\x1f\x1e\x1d", 6));
    return std::string(text.substr(0, end));
}

void postSbxml(const std::string& text) {
    sbxmlPostAnyThread(text.c_str());
}

// ---- user data ----

void sendUserDataText(const uint32_t words[4], std::string_view data) {
    uint8_t bytes[16] = {};  // cut to 16 bytes or zero-padded
    std::memcpy(bytes, data.data(), std::min(data.size(), sizeof bytes));
    sendUserData(words, bytes);
}

uint32_t number(std::string_view text) {
    // Copied first because a string_view has no terminator; "12ab" gives 12 and text without
    // digits gives 0.
    return static_cast<uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 10));
}

// Splits "a:b:...:rest" into `count` fields and the text after the last ":".
bool splitFields(std::string_view text, std::string_view* fields, int count,
                 std::string_view* rest) {
    // With count 2, "3:7:a:b" gives fields "3" and "7" and rest "b", the text after the last
    // colon; fewer than count colons gives false.
    for (int i = 0; i < count; ++i) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) return false;
        fields[i] = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    const size_t last = text.rfind(':');
    *rest = last == std::string_view::npos ? text : text.substr(last + 1);
    return true;
}

// uri is the text after "User"; forms it cannot parse send nothing.
void userDataUri(std::string_view uri) {
    std::string_view f[5];
    std::string_view data;
    uint32_t words[4] = {};
    if (startsNoCase(uri, "Data:")) {
        uri.remove_prefix(5);
        // Data:<word>:<data>: only the first word is set, and the data is everything after the
        // first colon, colons included.
        const size_t colon = uri.find(':');
        if (colon == std::string_view::npos) return;
        words[0] = number(uri.substr(0, colon));
        sendUserDataText(words, uri.substr(colon + 1));
    } else if (startsNoCase(uri, "DataSoftKey:")) {
        // 12 is the length of "DataSoftKey:"; the key named in the first field is pressed before
        // the data goes out.
        if (!splitFields(uri.substr(12), f, 2, &data)) return;
        sbxmlPressKey(std::string(f[0]).c_str());
        words[0] = number(f[1]);
        sendUserDataText(words, data);
    } else if (startsNoCase(uri, "CallData:") || startsNoCase(uri, "CallDataSoftKey:")) {
        const bool withKey = startsNoCase(uri, "CallDataSoftKey:");
        // Only the SoftKey form carries a key name before the four word fields.
        uri.remove_prefix(withKey ? 16 : 9);
        std::string_view name;
        if (withKey) {
            const size_t colon = uri.find(':');
            if (colon == std::string_view::npos) return;
            name = uri.substr(0, colon);
            uri.remove_prefix(colon + 1);
        }
        if (!splitFields(uri, f, 4, &data)) return;
        const bool leaving = name == "Exit" || name == "Cancel";
        if (withKey && !leaving) sbxmlPressKey(std::string(name).c_str());
        for (int i = 0; i < 4; ++i) words[i] = number(f[i]);
        sendUserDataText(words, data);
        // Example: "CallDataSoftKey:Soft1:1:2:3:4:Back" presses Soft1, sends words 1 to 4 with
        // data "Back", then asks a current session not named "basic" to release all.
        const bool release = leaving || data == "Dial" || data == "EditDial" || data == "Exit" ||
                             data == "Cancel" || data == "Back";
        AppSession* current = currentSession;
        if (release && current != nullptr && std::strcmp(current->name, "basic") != 0)
            postRequest(current, "event=APP_RELEASE_ALL");
    }
}

// ---- the other internal URIs ----

int softkeyUri(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        const char* event;
    } kSoftkeys[] = {
        {"Cancel", "event=BACK"},
        {"Exit", "event=BACK"},
        {"Back", "event=BACK"},
        {"Search", "event=BACK"},
        {"Select", "event=KEY_ACCEPT"},
        {"Submit", "event=KEY_ACCEPT"},
        {"\x1e\x1e", "event=KEY_DELETE"},
        {"<<", "event=KEY_DELETE"},
        {"EditDial", "event=KEY_ACCEPT&amp;reason=edit"},
        {"Dial", "event=KEY_ACCEPT&amp;reason=dial"},
        {"Update", "event=UPDATE"},
        {"Next", "event=UPDATE"},
    };
    // The first row whose text starts name, case-insensitively, wins: "Cancelled" posts
    // event=BACK. A name matching no row posts nothing, and the result is 1 either way.
    for (const auto& s : kSoftkeys) {
        if (startsNoCase(name, s.name)) {
            postSbxml(s.event);
            break;
        }
    }
    return 1;
}

void acknowledge(const char* uri, int external) {
    if (external != 0) userDataResponse(uri);
}

// what is the text after "Init:". CallHistory clears lists 0 to 2 and sends
// CLEAR_NEW_MISSED_CALLS; Restart is never acknowledged; other texts do nothing and still return
// 1.
int initUri(const char* uri, std::string_view what, int external) {
    if (startsNoCase(what, "AppStatus")) {
        acknowledge(uri, external);
    } else if (startsNoCase(what, "Services")) {
        acknowledge(uri, external);
        sbxmlRelease();
    } else if (startsNoCase(what, "CallHistory")) {
        for (int list = 0; list < 3; ++list) SIG3GUI_clearCidList(list);
        SK_handleEvent("CLEAR_NEW_MISSED_CALLS", nullptr);
        acknowledge(uri, external);
    } else if (startsNoCase(what, "Restart")) {
        SendRestartEventToInit();
    }
    return 1;
}

int vibrateUri(std::string_view args) {
    // Refused (0) while docked or while an earlier vibration still has ticks left.
    if (docked || vibrateTicks != 0) return 0;
    int on = 1000, off = 500, count = 3;
    int a = 0, b = 0, c = 0;
    // All three numbers on:off:count are needed, else 1000, 500 and 3 stand; an out-of-range on or
    // off becomes 500 and count 3, so "100:600:2" gives 500, 600, 2.
    if (std::sscanf(std::string(args).c_str(), "%d:%d:%d", &a, &b, &c) == 3) {
        on = a >= 500 && a <= 65535 ? a : 500;
        off = b >= 500 && b <= 65535 ? b : 500;
        count = c >= 1 && c <= 255 ? c : 3;
    }
    // Defaults give 3 * 1500 / 110 = 40, rounded down.
    vibrateTicks = count * (on + off) / 110;
    vibratorCtrl(1, 0, 0);
    tickEnable(kRecTenthTick);
    return 1;
}

}  // namespace

// ---- keys by name ----

void sbxmlPressKey(const char* name) {
    static constexpr struct {
        const char* name;
        int code;
    } kKeys[] = {
        {"KeyPad0", 0},      {"KeyPad1", 1},   {"KeyPad2", 2},  {"KeyPad3", 3}, {"KeyPad4", 4},
        {"KeyPad5", 5},      {"KeyPad6", 6},   {"KeyPad7", 7},  {"KeyPad8", 8}, {"KeyPad9", 9},
        {"Soft1", 24},       {"Soft2", 25},    {"Soft3", 26},   {"Soft4", 27},  {"KeyPadStar", 10},
        {"KeyPadPound", 11}, {"VolDwn", 23},   {"VolUp", 22},   {"Exec", 29},   {"NavUp", 18},
        {"NavDwn", 19},      {"NavRight", 21}, {"NavLeft", 20}, {"OnHook", 40}, {"OffHook", 41},
        {"PTT", 49},         {"Mute", 32},     {"Speaker", 31},
    };
    static_assert(std::size(kKeys) == 28);
    // Names match exactly and case-sensitively, unlike the URI prefixes; an unknown name presses
    // and logs nothing.
    if (name == nullptr) return;
    for (const auto& k : kKeys) {
        if (std::strcmp(k.name, name) == 0) {
            nprintf("URI SK:%s\n", name);
            pressKey(k.code);
            return;
        }
    }
}

// Returns 0 for a null or unknown URI and a refused vibration, 2 for any DialLine: and for a Dial:
// with a digit, 1 otherwise; sbxmlExecute reads 2 as a dial.
int sbxmlInternalUri(const char* uriText, int external) {
    if (uriText == nullptr) return 0;
    const std::string_view uri = uriText;
    if (startsNoCase(uri, "Softkey:")) return softkeyUri(uri.substr(8));
    if (startsNoCase(uri, "User")) {
        userDataUri(uri.substr(4));
        return 1;
    }
    if (startsNoCase(uri, "AppEnable") || startsNoCase(uri, "AppDisable")) {
        acknowledge(uriText, external);
        return 1;
    }
    if (startsNoCase(uri, "Init:")) return initUri(uriText, uri.substr(5), external);
    if (startsNoCase(uri, "DialLine:")) {
        // Skips the prefix and two more characters: "DialLine:1:5551234" dials "5551234"; 2 is
        // returned even when nothing is posted.
        if (uri.size() > 11)
            postRequest(
                nullptr,
                ("href=basic&amp;event=DO_AUTODIAL&amp;dial=" + oneValue(uri.substr(11))).c_str());
        return 2;
    }
    if (startsNoCase(uri, "Dial:")) {
        // Dials from the first digit after the prefix: "Dial:tel 555" dials "555"; without a digit
        // it returns 1.
        const size_t digit = uri.find_first_of("0123456789", 5);
        if (digit == std::string_view::npos) return 1;
        postRequest(
            nullptr,
            ("href=basic&amp;event=DO_AUTODIAL&amp;dial=" + oneValue(uri.substr(digit))).c_str());
        return 2;
    }
    if (startsNoCase(uri, "EditDial:")) {
        postSbxml("event=DO_DIAL&amp;reason=edit&amp;call=" + oneValue(uri.substr(9)));
        return 1;
    }
    if (startsNoCase(uri, "Key:")) {
        const std::string name(uri.substr(4));
        // Prefix tests, so "Info2" also releases; Services releases only while an XML service is
        // active, otherwise it goes to sbxmlPressKey. The URI is acknowledged either way.
        if (startsNoCase(name, "Info") || (startsNoCase(name, "Services") && sbxmlActive()))
            sbxmlRelease();
        else
            sbxmlPressKey(name.c_str());
        acknowledge(uriText, external);
        return 1;
    }
    if (startsNoCase(uri, "Play:")) {
        acknowledge(uriText, external);
        const std::string file(uri.substr(5));
        if (isInCall()) {
            AUD_Play_CallWaiting_Tone();
        } else {
            nprintf("Play %s\n", file.c_str());
            AUD_Ring_Play(file.c_str());
        }
        return 1;
    }
    if (startsNoCase(uri, "Vibrate:")) return vibrateUri(uri.substr(8));
    return 0;
}

// ---- Execute objects ----

bool sbxmlHasDeferrable(const char* text) {
    // True when one of the first three items has a Priority digit 1 to 9 and a case-sensitive
    // URL="http: after that attribute; priority + 10 steps over Priority=" to the digit.
    if (text == nullptr) return false;
    const char* item = text;
    for (int i = 0; i < kExecuteItems; ++i) {
        item = std::strstr(item, "<ExecuteItem");
        if (item == nullptr) return false;
        const char* close = std::strstr(item, "/>");
        const std::string_view element(item,
                                       close != nullptr ? size_t(close - item) : std::strlen(item));
        const size_t priority = element.find("Priority=");
        if (priority != std::string_view::npos && priority + 10 < element.size()) {
            const char digit = element[priority + 10];
            if (digit >= '1' && digit <= '9' &&
                element.find("URL=\"http:", priority) != std::string_view::npos)
                return true;
        }
        item += 12;
    }
    return false;
}

namespace {

// Reads up to three items into the table; the number read.
int readItems(const char* text) {
    int count = 0;
    const char* item = text;
    // Stops at the third item, the end of text, or the first item without URL=, leaving later
    // items unread.
    for (; count < kExecuteItems; ++count) {
        item = item != nullptr ? std::strstr(item, "<ExecuteItem") : nullptr;
        if (item == nullptr) break;
        const char* close = std::strstr(item, "/>");
        const std::string_view element(item,
                                       close != nullptr ? size_t(close - item) : std::strlen(item));
        const size_t url = element.find("URL=");
        if (url == std::string_view::npos) break;
        ExecuteEntry& e = executeEntries[count];
        const size_t priority = element.find("Priority=");
        e.priority = 0;
        if (priority != std::string_view::npos) {
            const char digit = priority + 10 < element.size() ? element[priority + 10] : '\0';
            e.priority = digit >= '0' && digit <= '9' ? uint8_t(digit - '0') : uint8_t(255);
        }
        e.status = 0;
        std::string_view value;
        // The value runs from the first double quote after URL= to the next one, capped at
        // kExecuteUrlMax characters; without a closing quote it runs to the element's end.
        const size_t open = element.find('"', url + 4);
        if (open != std::string_view::npos) {
            value = element.substr(open + 1);
            value = value.substr(0, std::min(value.find('"'), kExecuteUrlMax));
        }
        // Without its quotes the URL is empty (and the view has no data).
        if (!value.empty()) std::memcpy(e.url, value.data(), value.size());
        e.url[value.size()] = '\0';
        item = close != nullptr ? close : item + 12;
    }
    // Unread rows get an empty URL, which sbxmlExecute and sbxmlBuildResponse skip.
    for (int i = count; i < kExecuteItems; ++i) executeEntries[i].url[0] = '\0';
    return count;
}

// The first call writes kDeferredHead; each call appends one item with its URL still
// entity-encoded; kDeferredSize holds three maximal items and the tail.
void deferItem(const char* url) {
    if (deferredExecute == nullptr) {
        deferredExecute = new char[kDeferredSize];
        std::memcpy(deferredExecute, kDeferredHead.data(), kDeferredHead.size());
        deferredExecute[kDeferredHead.size()] = '\0';
    }
    const size_t used = std::strlen(deferredExecute);
    std::snprintf(deferredExecute + used, kDeferredSize - used, "<ExecuteItem URL=\"%s\"/>\n", url);
}

// Starts gathered over one Execute and made after its loop; a later start of the same direction
// overwrites an earlier one.
struct Streams {
    bool receive = false, transmit = false;
    uint32_t rxAddress = 0, txAddress = 0;
    int rxPort = 0, txPort = 0, volume = 0;
};

// An RTP stream item: a stop at once, a start remembered for the end.
void streamItem(ExecuteEntry& e, const std::string& url, Streams& streams) {
    const bool receive = url.starts_with("RTPRx:") || url.starts_with("RTPMRx:");
    const bool transmit = url.starts_with("RTPTx:") || url.starts_with("RTPMTx:");
    if (!receive && !transmit) return;  // some other RTP text: nothing
    const std::string_view rest = std::string_view(url).substr(url.find(':') + 1);
    // streamFlags bit 1 is receive, bit 2 transmit; a start while its bit is set only marks the
    // row status 1, while a Stop acts at once.
    const int bit = transmit ? 2 : 1;
    if (rest.starts_with("Stop")) {
        stopStream(transmit);
    } else if ((streamFlags & bit) != 0) {
        e.status = 1;
    } else if (transmit) {
        streams.transmit = true;
        parseStreamUrl(oneValue(rest).c_str(), &streams.txAddress, &streams.txPort);
    } else {
        streams.receive = true;
        streams.volume =
            parseStreamUrl(oneValue(rest).c_str(), &streams.rxAddress, &streams.rxPort);
    }
}

}  // namespace

// Returns 0 when an http: item posted a navigation, else 1. An item runs now if its priority is 0,
// or the phone is idle and no dial URI has run in this call; otherwise priority 1 is deferred and
// 2 marked busy.
int sbxmlExecute(const char* text, HttpRequest* request, int external) {
    if (text == nullptr) return 1;
    std::lock_guard lock(executeMutex);
    if (executeEntries == nullptr) executeEntries = new ExecuteEntry[kExecuteItems]{};
    const int read = readItems(text);
    // An Execute with no items keeps the deferred text.
    if (read > 0 && deferredExecute != nullptr) {
        delete[] deferredExecute;
        deferredExecute = nullptr;
    }
    int result = 1, deferred = 0;
    bool navigated = false, dialled = false;
    Streams streams;
    for (int i = 0; i < read; ++i) {
        ExecuteEntry& e = executeEntries[i];
        if (e.url[0] == '\0') continue;
        const std::string url = decodeEntities(e.url);
        if (e.priority == 0 || (isIdle() && !dialled)) {
            if (startsNoCase(url, "RTP")) {
                streamItem(e, url, streams);
            } else if (navigated || !startsNoCase(url, "http:")) {
                if (sbxmlInternalUri(url.c_str(), external) == 2) dialled = true;
            } else {
                // The new page replaces the history top if the request expired with history not
                // empty, or while cardTimer counts.
                if (request != nullptr && sbxmlHistory != nullptr &&
                    ((request->expired != 0 && sbxmlHistory->count > 0) || cardTimer.seconds != 0))
                    sbxmlHistory->replaceTop = 1;
                NU_Sleep(1);
                postSbxml("href=sbxml&amp;event=URL&amp;url=" + outsideText(url));
                navigated = true;
                result = 0;
            }
        } else if (e.priority == 1) {
            deferItem(e.url);
            ++deferred;
        } else if (e.priority == 2) {
            e.status = 1;  // the phone was busy
        }
    }
    if (deferred > 0) {
        const size_t used = std::strlen(deferredExecute);
        std::snprintf(deferredExecute + used, kDeferredSize - used, "%s", kDeferredTail.data());
    }
    // Receive starts before transmit; volume changes only for a nonzero parseStreamUrl result, and
    // responsePort is read after the start.
    if (streams.receive) {
        startStream(false, streams.rxAddress, streams.rxPort);
        if (streams.volume != 0) GUI_AdjustVolume(streams.volume);
        responsePort = receivePort;
    }
    if (streams.transmit) startStream(true, streams.txAddress, streams.txPort);
    executeDone = 1;
    // Skipped when every read item was deferred or none was read.
    if (deferred < read) setLcdState(0);
    return result;
}

// One ResponseItem per row with a URL: Data is the port for a receive item without Stop, else the
// busy phrase for status 1 or Success. The table is freed; the caller owns the malloc'd text,
// which is nullptr if malloc fails.
char* sbxmlBuildResponse() {
    std::lock_guard lock(executeMutex);
    std::string text = "<?xml version=\"1.0\"?>\r\n<OrvexIPPhoneResponse>\r\n";
    char busy[PHRASE_TRANSLATION_LEN] = {};
    GUI_lookupPhraseByIndex(kPhraseBusy, busy);
    for (int i = 0; executeEntries != nullptr && i < kExecuteItems; ++i) {
        ExecuteEntry& e = executeEntries[i];
        if (e.url[0] == '\0') continue;
        text += "\t<ResponseItem Status=\"" + std::to_string(e.status) + "\" Data=\"";
        const std::string_view url = e.url;
        if ((url.starts_with("RTPRx:") || url.starts_with("RTPMRx:")) &&
            url.find("Stop") == std::string_view::npos)
            text += std::to_string(responsePort);
        else
            text += e.status == 1 ? busy : "Success";
        text += std::string("\" URL=\"") + e.url + "\"/>\r\n";
        e.url[0] = '\0';
    }
    text += "</OrvexIPPhoneResponse>\r\n";
    delete[] executeEntries;
    executeEntries = nullptr;
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    syslog(LOG_DEBUG, "<<< AUTO.RESPONSE: %.80s\n", out);
    return out;
}

bool executeQueued() {
    std::lock_guard lock(executeMutex);
    return deferredExecute != nullptr;
}

// The text is taken out under the lock and shown after release, so executeMutex is free while
// sbxmlShowObject runs; delete[] matches deferItem's new[].
void runQueuedExecute() {
    char* text = nullptr;
    {
        std::lock_guard lock(executeMutex);
        std::swap(text, deferredExecute);
    }
    if (text == nullptr) return;
    sbxmlShowObject(text, 0);
    delete[] text;
}
