// The call-log application ("skclog"): the missed, received and placed
// calls that the signalling process keeps, with dialling, editing before
// dialling, deleting and clearing, and the directory services of the URL
// settings beside them.  Its screens are the cards of the skclog deck, filled
// through request parameters; every outside text (caller names and numbers,
// the URL, device name and locale) enters them as one value.  Main loop only.
#include "apps/calllog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "apps/basic.h"
#include "apps/settings/settings_app.h"
#include "browser/browser.h"
#include "browser/session.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "handset/phrases.h"
#include "handset/signalling.h"
#include "libhandset.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "settings/settings_cache.h"
#include "ui/modules.h"
#include "ui/shell.h"
#include "widgets/widgets.h"

namespace {

// post cuts every card to this length before sending it.
constexpr size_t kCardTextMax = 8191;  // the card text buffer, less the zero
// At most 30 entries are listed, and the shown record count is capped at the same number.
constexpr int kEntriesShown = 30;
constexpr int kPhraseNoRecords = 362;
constexpr int kPhraseRecords = 361;
constexpr int kPhraseCleared = 359;
constexpr int kPhraseDirectoryServices = 4983;
constexpr int32_t kClearedPromptId = 0x60001;
constexpr int kClearedPromptSeconds = 3;
// Pixel widths of the number and name columns, measured in font slot 0.
constexpr int kNumberWidth = 78;
constexpr int kNameWidth = 157;

// Ties a signalling list number to its title phrase, its entry-event tag and its clear event. The
// signalling numbers (0 missed, 2 received, 1 placed) differ from the kLists order, so
// listByNumber searches rather than indexes.
struct CallList {
    int number;  // of the signalling process's lists
    int titlePhrase;
    const char* tag;
    const char* clearEvent;
};
// By callLogState - 1: missed, received, placed.
constexpr CallList kLists[] = {
    {0, 353, "MISSED_CID", "CLR_MISSED"},
    {2, 354, "RECEIVED_CID", "CLR_RECEIVED"},
    {1, 355, "PLACED_CID", "CLR_PLACED"},
};

AppSession* callLogSession = nullptr;
// 0 shows the menu; 1, 2 and 3 show the missed, received and placed lists, as set by action.
int callLogState = 0;
// callLogActive is true from APP_INIT or APP_RESUME until suspend, release or exit. suspended is
// true only between APP_SUSPEND and the next resume, release-all or exit.
bool callLogActive = false;
bool suspended = false;

// Null when the request lacks the parameter; every caller checks before using it.
const char* param(List* request, const char* name) {
    return static_cast<const char*>(DictGet(request, name));
}

std::string phrase(int id) {
    char text[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(id, text);
    return text;
}

void post(const std::string& text) {
    std::string card = text.substr(0, kCardTextMax);
    postRequest(callLogSession, card.c_str());
}

const CallList* listByNumber(int number) {
    for (const CallList& l : kLists)
        if (l.number == number) return &l;
    return nullptr;
}

// Any state other than 1 or 2, including 0, gives the placed list.
const CallList& listOfState() {
    return callLogState == 1 ? kLists[0] : callLogState == 2 ? kLists[1] : kLists[2];
}

// A text cut to the width in the list's font.
std::string cutTo(const std::string& text, int width) {
    std::string cut(text);
    // The keeper holds font slot 0 for the measuring. Returning c_str() drops whatever lies past
    // the first zero that fitting leaves.
    FontSlotKeeper slot(0);
    FitText(cut.data(), width);
    return cut.c_str();
}

// Examples: "0123" is accepted (123 > 0); "0", "*99" and "" are refused; "12abc" is accepted.
bool beginsWithPositiveNumber(const char* number) {
    return std::isdigit(static_cast<unsigned char>(number[0])) != 0 &&
           std::strtol(number, nullptr, 10) > 0;
}

// Carries the list, date format, accumulated parameters and entry index across the iteration's
// callbacks.
struct Walk {
    const CallList* list;
    std::string format;
    std::string text;
    int index = 0;
};

int appendEntry(void* context, int, const CidEntry* entry, int remaining) {
    auto& walk = *static_cast<Walk*>(context);
    // The index grows before the parameters are built, so entry i writes s, p, n and t with suffix
    // i.
    if (walk.index >= kEntriesShown) return 0;
    const int i = walk.index++;
    // The signalling process fills the fields: one that fills its array has
    // no zero byte to end it.
    const std::string name(entry->name1, strnlen(entry->name1, sizeof entry->name1));
    const std::string number(entry->number1, strnlen(entry->number1, sizeof entry->number1));
    // p carries the number only when a name is shown too; n shows the name, or else the number.
    const bool both = !name.empty() && !number.empty();
    const std::string& shown = !name.empty() ? name : number;
    struct tm time {};
    // The signalling month is 1-based while tm_mon is 0-based; a month of 0 or less becomes
    // January.
    time.tm_mon = entry->month > 0 ? entry->month - 1 : 0;
    time.tm_mday = entry->day;
    time.tm_hour = entry->hour;
    time.tm_min = entry->minute;
    const std::string n = std::to_string(i);
    // The s value is the tag plus remaining, for example "MISSED_CID4". action later matches the
    // tag prefix and reads the 4 as the entry's position.
    walk.text += "&amp;s" + n + "=" + walk.list->tag + std::to_string(remaining);
    walk.text += "&amp;p" + n + "=" + (both ? outsideText(cutTo(number, kNumberWidth)) : "");
    walk.text += "&amp;n" + n + "=" + outsideText(cutTo(shown, kNameWidth));
    walk.text += "&amp;t" + n + "=  " + outsideText(ClockFormat(walk.format.c_str(), time));
    // Returns 0 on the 30th entry, so the iteration stops without another callback.
    return walk.index < kEntriesShown ? 1 : 0;
}

void showList(const CallList& list) {
    std::string card = "card=calllist&amp;title=" + outsideText(phrase(list.titlePhrase));
    const int count = SIG3GUI_getCountFromCidList(list.number);
    Walk walk{&list, callLogDateFormat(), {}, 0};
    // A count of 0 or a negative one gives the no-records phrase and the norecordkeys card.
    if (count <= 0) {
        card += "&amp;pro=" + outsideText(phrase(kPhraseNoRecords));
    } else {
        // A translation is a format only when it takes the one number.
        card += "&amp;pro=" + outsideText(settings::phraseWithNumber(
                                  kPhraseRecords, "%d Records", std::min(count, kEntriesShown)));
        SIG3GUI_iterateCidList(appendEntry, &walk, list.number, 1);
        card += walk.text;
    }
    post(card);
    // The keys card's clr names the list's own clear event, such as CLR_MISSED. The push that
    // follows pairs with the pops in the callers that redisplay.
    post(count <= 0 ? "card=norecordkeys"
                    : std::string("card=calllistkeys&amp;clr=") + list.clearEvent);
    menustack::push();
}

void showState() {
    if (callLogState == 0) {
        callLogShowMenu(0);
        menustack::pop();
    } else {
        showList(listOfState());
    }
}

// Releases every call-log screen first, then hands the event to the signalling process and returns
// its result.
int releaseAndSend(const char* event, const char* data) {
    postRequest(callLogSession, "event=APP_RELEASE_ALL");
    return SK_handleEvent(event, data);
}

// The events that name an action (also APP_INIT's action).
int action(List* request, const char* event, bool fromBasic) {
    if (std::strcmp(event, "ALL_LOGS") == 0) {
        callLogState = 0;
        callLogShowMenu(fromBasic ? 1 : 0);
        menustack::pop();
        return 1;
    }
    static constexpr const char* kShow[] = {"MISSED", "RECV", "PLACED"};
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(event, kShow[i]) == 0) {
            callLogState = i + 1;
            showList(kLists[i]);
            return 1;
        }
    if (std::strcmp(event, "KEY_ACCEPT") == 0) {
        // Without a reason the event is not taken. Reasons other than offhook and flash are taken
        // with no action.
        const char* reason = param(request, "reason");
        if (reason == nullptr) return 0;
        if (std::strcmp(reason, "offhook") == 0 || std::strcmp(reason, "flash") == 0) {
            speakerPathOff();
            return releaseAndSend("KEY_OFFHOOK", nullptr);
        }
        return 1;
    }
    if (std::strcmp(event, "EXIT_EDITDIAL") == 0) {
        showList(listOfState());
        return 1;
    }
    if (std::strcmp(event, "CLEARCLOG") == 0) {
        // Clears the three signalling lists 0..2 and shows the timed prompt; the shown screen is
        // not redrawn.
        for (int list = 0; list < 3; ++list) SIG3GUI_clearCidList(list);
        promptLevel5(kClearedPromptId, kClearedPromptSeconds, phrase(kPhraseCleared).c_str());
        return 1;
    }
    for (const CallList& l : kLists)
        if (std::strcmp(event, l.clearEvent) == 0) {
            SIG3GUI_clearCidList(l.number);
            showList(l);
            menustack::pop();
            return 1;
        }
    for (const CallList& l : kLists) {
        const size_t tag = std::strlen(l.tag);
        if (std::strncmp(event, l.tag, tag) == 0)
            return callLogEntryAction(request, event, l.number, std::atoi(event + tag));
    }
    if (std::strncmp(event, "SPDIAL", 6) == 0) return 1;  // the speed-dial query answers nothing
    if (std::strcmp(event, "DIAL_EDITDIAL") == 0) {
        const char* dial = param(request, "dial");
        if (dial == nullptr) return 1;
        // The dial text is cut to 32 characters before going to the shared dial buffer.
        basicSetDial(std::string(dial, strnlen(dial, 32)).c_str());
        return releaseAndSend("DIAL_EDITDIAL", basicDialBuffer());
    }
    // KEY_OFFHOOK releases the screen and then falls through to be forwarded. APP_RELEASE itself
    // is not taken, and any other unmatched event is forwarded with no data.
    if (std::strcmp(event, "KEY_OFFHOOK") == 0) postRequest(callLogSession, "event=APP_RELEASE");
    if (std::strcmp(event, "APP_RELEASE") == 0) return 0;
    return SK_handleEvent(event, nullptr);
}

}  // namespace

std::string callLogDateFormat() {
    char date[32] = "", time[32] = "";
    SIG3GUI_getDateTemplate(date);
    SIG3GUI_getTimeTemplate(time);
    std::string d = date;
    // The year and the separator before it are dropped. Example: "MM/DD/YY" has its year at 6 and
    // becomes "MM/DD". A template starting with the year loses its first two characters, and one
    // of two or fewer characters becomes "".
    const size_t year = d.find_first_of("Yy");
    if (year == 0)
        d = d.size() > 2 ? d.substr(2) : "";
    else if (year != std::string::npos)
        d = d.substr(0, year - 1);
    return std::string(time) + " " + d;
}

void callLogShowMenu(int fromBasic) {
    std::string card = "card=calllogs";
    const std::string directories(cfgUrl.directoriesUrl,
                                  strnlen(cfgUrl.directoriesUrl, sizeof cfgUrl.directoriesUrl));
    if (!directories.empty()) {
        // The setting's first four characters are replaced with "sbxml". The name goes after ";"
        // when the URL already has a query and after "?" otherwise, and the locale is added only
        // when set.
        std::string url = "sbxml" + (directories.size() > 4 ? directories.substr(4) : "");
        url += url.find('?') != std::string::npos ? ";name=" : "?name=";
        url += getDeviceName();
        const std::string locale = userLocaleName();
        if (!locale.empty()) url += ";locale=" + locale;
        card += "&amp;title=" + outsideText(phrase(kPhraseDirectoryServices)) +
                "&amp;url=" + outsideText(url);
    }
    // Posts to currentSession rather than callLogSession.
    postRequest(currentSession, card.substr(0, kCardTextMax).c_str());
    // The new-missed-calls marker is cleared only when the basic application opened the menu while
    // idle.
    if (fromBasic == 1 && isIdle()) SK_handleEvent("CLEAR_NEW_MISSED_CALLS", nullptr);
}

void callLogShowList(int list) {
    // A list number that matches no entry shows nothing.
    if (const CallList* l = listByNumber(list)) showList(*l);
}

int callLogEntryAction(List* request, const char* event, int list, int position) {
    CidEntry entry{};
    SIG3GUI_getCidFromCidList(list, &entry, position);
    // Forces a zero at the number's last byte, whatever the fetch wrote.
    entry.number1[sizeof entry.number1 - 1] = '\0';
    const char* number = entry.number1;
    const char* reason = param(request, "reason");
    const std::string why = reason != nullptr ? reason : "";
    // A reason starting with "edit" opens the edit card, with the number only when it begins with
    // a positive number. One starting with "del" removes the entry and shows the list again, with
    // the same push and pop balance as the clear events.
    if (why.starts_with("edit")) {
        post(std::string("card=editdial&amp;phone=") +
             (beginsWithPositiveNumber(number) ? outsideText(number) : ""));
        return 1;
    }
    if (why.starts_with("del")) {
        SIG3GUI_removeFromCidList(list, &entry, position);
        callLogShowList(list);
        menustack::pop();
        return 1;
    }
    // The speaker changes apply even when there is nothing to dial.
    if (why == "spk") speakerPathOn();
    if (why == "flash" || why == "offhook") speakerPathOff();
    if (number[0] == '\0') return 1;
    // A number that does not begin with a positive number clears the dial buffer, but the event is
    // still sent.
    basicSetDial(beginsWithPositiveNumber(number) ? number : "");
    return releaseAndSend(event, basicDialBuffer());
}

int callLogHandler(List* request) {
    const char* href = param(request, "href");
    const char* event = param(request, "event");
    // Anything not addressed to skclog, or without an event, is left for other handlers.
    if (href == nullptr || std::strcmp(href, "skclog") != 0 || event == nullptr) return 0;
    const char* src = param(request, "src");
    const bool fromBasic = src != nullptr && std::strcmp(src, "basic") == 0;
    if (std::strcmp(event, "APP_INIT") == 0) {
        menustack::reset();
        titleIconKind = 2;
        callLogSession = currentSession;
        callLogActive = true;
        suspended = false;
        const char* act = param(request, "action");
        // A missing or empty action opens the menu as ALL_LOGS.
        return action(request, act != nullptr && act[0] != '\0' ? act : "ALL_LOGS", fromBasic);
    }
    if (std::strcmp(event, "APP_RELEASE_ALL") == 0) {
        callLogActive = suspended = false;
        // The flag makes the next APP_RESUME release the screen instead of redrawing it.
        settingsReleaseOnResume = true;
        postRequest(callLogSession, "event=APP_RELEASE");
        return 1;
    }
    if (std::strcmp(event, "APP_SUSPEND") == 0) {
        menustack::push();
        callLogActive = false;
        suspended = true;
        return 1;
    }
    if (std::strcmp(event, "APP_EXIT") == 0) {
        titleIconKind = 0;
        menustack::reset();
        callLogActive = suspended = false;
        callLogSession = nullptr;
        return 1;
    }
    if (std::strcmp(event, "APP_RESUME") == 0) {
        if (settingsReleaseOnResume) {
            settingsReleaseOnResume = false;
            postRequest(callLogSession, "event=APP_RELEASE");
            return 1;
        }
        callLogActive = true;
        suspended = false;
        // Redraws the list or menu that callLogState names.
        showState();
        return 1;
    }
    return action(request, event, fromBasic);
}

int callLogApp(List* request) {
    // Delegates unchanged to callLogHandler.
    return callLogHandler(request);
}

bool callLogSuspended() {
    // Reports the state that APP_SUSPEND set and that APP_RESUME, APP_RELEASE_ALL and APP_EXIT
    // clear.
    return suspended;
}
