// The XML-services application: events, navigation and the history, the HTTP
// completion and response processing, and objects shown without a request.
#include "services/sbxml.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "apps/basic.h"
#include "browser/browser.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "http/http.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "markup/btxml.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "render/render.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

AppSession* sbxmlSession = nullptr;
SbxmlHistory* sbxmlHistory = nullptr;
std::atomic<int> launchPending{0};
std::atomic<int> utf8Text{0};
int fromMessagesUrl = 0;
char* urlBuffer = nullptr;
int executeOnly = 0;
int titleIconKind = 0;

namespace {

constexpr int kPhraseRedirecting = 451;
constexpr int kPhraseRequestCancelled = 452;
constexpr int kPhraseHostNotFound = 453;
constexpr int kPhraseParseError = 546;
constexpr int kStateTextObject = 36;
constexpr int kStateText = 53;
constexpr size_t kTitleIconCode = 4;  // display code of a title's leading icon

std::atomic<int> active{0};
// The session for posts from other threads (the HTTP client's notices).
std::atomic<AppSession*> sharedSession{nullptr};
URLSettings urlSettings;

// A chain of redirects: how many were followed since the user last asked
// for a page, and the target whose URL event is on its way (dropped when
// the user cancelled meanwhile).  A server that redirects for ever gets the
// failure card after kRedirectsMax.
constexpr int kRedirectsMax = 20;
int redirectsFollowed = 0;
std::string redirectTarget;
bool redirectCancelled = false;

// A refresh target that could not be reached is tried again after a delay
// that doubles from a second up to the page's refresh interval.
constexpr uint16_t kRetryDelayMax = 60;  // a card timer's target: no interval known
uint16_t refreshInterval = 0;
uint16_t retryDelay = 0;

// savedObject and launchPending change together under this lock.
std::mutex savedMutex;
HttpRequest* savedObject = nullptr;

const char* param(List* dict, const char* name) {
    const char* value = dict != nullptr ? static_cast<const char*>(DictGet(dict, name)) : nullptr;
    return value != nullptr ? value : "";
}

bool startsNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

void post(const char* text) {
    postRequest(sbxmlSession, text);
}

void clearStatusLine() {
    promptLevel1("");
}

void statusPhrase(int id) {
    char text[PHRASE_TRANSLATION_LEN];
    GUI_lookupPhraseByIndex(id, text);
    promptLevel1(text);
}

// The card prompts and the card instruction ("Requesting...").
void clearPromptLine() {
    promptLevel0(nullptr);
    promptLevel4(0, "");
}

void removeSessionParams() {
    if (sbxmlSession == nullptr) return;
    List* params = sbxmlSession->params;
    for (ListNode* n = params->next; n != reinterpret_cast<ListNode*>(params);) {
        ListNode* next = n->next;
        const char* key = static_cast<const char*>(n->key);
        if (std::strcmp(key, "href") != 0 && std::strcmp(key, "event") != 0) ListRemove(params, n);
        n = next;
    }
}

// The user asked for something else: a redirect chain under way ends, and a
// refresh target of ours stops being retried.
void userLeftPage() {
    redirectsFollowed = 0;
    if (!redirectTarget.empty()) redirectCancelled = true;
    retryDelay = 0;
    if (sbxmlSession != nullptr && cardTimer.session == sbxmlSession) {
        cardTimer.seconds = 0;
        DStrFree(&cardTimer.request);
    }
}

void copyText(char* dest, size_t size, std::string_view text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Sets utf8Text from an XML declaration at text: "<?xml" and an
// "encoding=" value (searched in the whole text) that holds "utf-8".
bool declaresUtf8(const char* text, const char* whole) {
    if (text == nullptr || !startsNoCase(text, "<?xml")) return false;
    const char* encoding = std::strstr(whole, "encoding=\"");
    if (encoding == nullptr) return false;
    encoding += 10;
    const char* end = std::strchr(encoding, '"');
    std::string value(encoding, end != nullptr ? size_t(end - encoding) : std::strlen(encoding));
    for (char& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
    return value.find("utf-8") != std::string::npos;
}

void postCopy(HttpRequest* copy) {
    postToGui(kRecSbxmlResponse,
              int32_t(guiHandleAdd(kRecSbxmlResponse, std::make_unique<HttpRef>(copy))));
}

// A saved or pushed object's text travels as its own copy (the record owns it).
void postSavedText(const std::string& text) {
    auto copy = std::make_unique<HttpRequest>();
    copy->ownedBuffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy->ownedBuffer.get(), text.c_str(), text.size() + 1);
    copy->buffer = copy->ownedBuffer.get();
    copy->length = int32_t(text.size());
    copy->state = REQ_DONE;
    copy->status = 200;
    postCopy(copy.release());
}

// ---- the events ----

void appInit(List* request) {
    getURLSettings(&urlSettings);
    active = 1;
    sbxmlSession = findSession("sbxml");
    sharedSession = sbxmlSession;
    if (urlBuffer == nullptr) urlBuffer = static_cast<char*>(std::calloc(1, kSbxmlBuffer + 1));
    post("card=init");
    const bool fresh = sbxmlHistory == nullptr;
    if (fresh) sbxmlHistory = static_cast<SbxmlHistory*>(std::calloc(1, sizeof(SbxmlHistory)));
    if (sbxmlHistory == nullptr || urlBuffer == nullptr) {
        sbxmlRelease();
        return;
    }
    if (fresh) {
        const char* title = param(request, "title");
        copyText(sbxmlHistory->entries[0].title, sizeof sbxmlHistory->entries[0].title,
                 title[0] != '\0' ? title : "XML Services");
    }
    sbxmlHistory->count = 0;
    sbxmlHistory->replaceTop = 0;
    if (const char* url = param(request, "url"); url[0] != '\0') {
        sbxmlNavigate(request, url, kHistoryAdd);
    } else {
        std::unique_lock lock(savedMutex);
        if (savedObject != nullptr && savedObject->buffer[0] != '\0') {
            const std::string text = savedObject->buffer;
            lock.unlock();
            postSavedText(text);
        } else {
            lock.unlock();
            sbxmlRelease();
        }
    }
    launchPending = 0;
}

void appResume(List* request) {
    active = 1;
    if (sbxmlHistory != nullptr && sbxmlHistory->count > 0 &&
        sbxmlHistory->entries[sbxmlHistory->count - 1].url[0] != '\0') {
        sbxmlNavigate(sbxmlSession != nullptr ? sbxmlSession->params : request,
                      sbxmlHistory->entries[sbxmlHistory->count - 1].url, kHistoryLeave);
        return;
    }
    const char* url = param(request, "url");
    if (url[0] == '\0' || sbxmlHistory == nullptr) {
        sbxmlRelease();
        return;
    }
    sbxmlHistory->count = 0;
    sbxmlNavigate(request, url, kHistoryAdd);
}

void appSuspend(List*) {
    userLeftPage();
    xmlResetCard();
    httpCancelRequests();
    if (sbxmlSession != nullptr) pendingListReset(&sbxmlSession->pending);
    active = 0;
    post("event=APP_RELEASE");
}

void appExit(List*) {
    const uint8_t zero = 0;
    setGGuiVarVal(SHM_KIND_BYTE, GGUI_IDLE_URL_LOADED, &zero);
    xmlForgetImageFile();
    titleIconKind = 0;
    stopStreamsOnHook();
    clearStatusLine();
    xmlResetCard();
    std::free(sbxmlHistory);
    sbxmlHistory = nullptr;
    active = 0;
    sbxmlSession = nullptr;
    sharedSession = nullptr;
    redirectsFollowed = 0;
    redirectTarget.clear();
    redirectCancelled = false;
    refreshInterval = retryDelay = 0;
    {
        std::lock_guard lock(savedMutex);
        delete savedObject;  // with its buffer
        savedObject = nullptr;
        launchPending = 0;
    }
    httpClearCookies();
}

void update(List*) {
    if (DStrIsSet(&cardTimer.request) && DStrText(&cardTimer.request)[0] != '\0')
        post(DStrText(&cardTimer.request));
}

void back(List*) {
    userLeftPage();
    if (sbxmlHistory == nullptr || sbxmlHistory->count < 2) {
        sbxmlRelease();
        return;
    }
    --sbxmlHistory->count;
    sbxmlHistory->replaceTop = 0;
    removeSessionParams();
    sbxmlNavigate(sbxmlSession->params, sbxmlHistory->entries[sbxmlHistory->count - 1].url,
                  kHistoryLeave);
}

void cancel(List*) {
    stopStreamsOnHook();
    // The request in flight goes too: a redirect it would bring ends here.
    userLeftPage();
    if (sbxmlSession != nullptr) pendingListReset(&sbxmlSession->pending);
    if (sbxmlHistory == nullptr || sbxmlHistory->count <= 1) {
        sbxmlRelease();
        return;
    }
    --sbxmlHistory->count;
    sbxmlHistory->replaceTop = 0;
    clearPromptLine();
    SoftkeysRestore();
    phrasePrompt(kPhraseRequestCancelled);
}

// True when the URL event is the one the card timer posts (a refresh).
bool refreshTarget(const char* url) {
    return DStrIsSet(&cardTimer.request) &&
           DStrText(&cardTimer.request) == "event=URL&amp;url=" + outsideText(url);
}

void urlEvent(List* request) {
    const char* url = param(request, "url");
    if (!redirectTarget.empty() && redirectTarget == url) {
        redirectTarget.clear();
        if (std::exchange(redirectCancelled, false)) return;  // Cancel or Back came first
    } else if (!refreshTarget(url)) {
        userLeftPage();
    }
    if (url[0] == '\0' || !httpIdle()) return;
    httpCancelRequests();
    sbxmlNavigate(request, url, kHistorySelect);
}

// A page fetch could not connect.  Decided here rather than on the connect
// thread, since the refresh target (the card timer) is main-loop state: a
// pending refresh target is tried again instead.
void connectFail(List*) {
    if (DStrIsSet(&cardTimer.request) && sessionLive(cardTimer.session)) {
        // Tried again through the timer, spaced: a refusing host is not
        // hammered, and leaving the page clears the timer.
        const uint16_t cap = refreshInterval != 0 ? refreshInterval : kRetryDelayMax;
        retryDelay = retryDelay == 0 ? 1 : uint16_t(std::min(retryDelay * 2, int(cap)));
        cardTimer.seconds = std::min(retryDelay, cap);
        return;
    }
    if (active != 0) {
        clearStatusLine();
        post("card=httpfail");
    }
    statusPhrase(kPhraseHostNotFound);
}

void displayEmpty(List*) {
    if (active != 0) post("card=empty");
}

void doDial(List* request) {
    const char* call = static_cast<const char*>(DictGet(request, "call"));
    if (call == nullptr) return;
    std::string digits;
    for (const char* c = call; *c != '\0'; ++c)
        if ((*c >= '0' && *c <= '9') || *c == '*' || *c == '#') digits += *c;
    const char* reason = static_cast<const char*>(DictGet(request, "reason"));
    if (reason == nullptr || std::strcmp(reason, "dial") == 0 ||
        std::strcmp(reason, "offhook") == 0) {
        if (!digits.empty())
            postRequest(nullptr, ("href=basic&amp;event=DO_DIAL&amp;dial=" + digits).c_str());
        return;
    }
    post(("card=editdial&amp;phone=" + digits).c_str());
}

void doCallVm(List*) {
    sbxmlRelease();
    SK_handleEvent("CALLVM", nullptr);
}

void releaseAll(List* request) {
    appSuspend(request);
    settingsReleaseOnResume = true;
    stopStreamsOnHook();
}

void keyOffhook(List*) {
    settingsReleaseOnResume = true;
    sbxmlRelease();
    SK_handleEvent("KEY_OFFHOOK", "");
}

struct Event {
    const char* name;
    void (*handle)(List* request);
};
constexpr Event kEvents[] = {
    {"APP_INIT", appInit},
    {"APP_RESUME", appResume},
    {"APP_SUSPEND", appSuspend},
    {"APP_EXIT", appExit},
    {"UPDATE", update},
    {"BACK", back},
    {"CANCEL", cancel},
    {"URL", urlEvent},
    {"CONNECTFAIL", connectFail},
    {"DISPLAYEMPTY", displayEmpty},
    {"DO_DIAL", doDial},
    {"DO_CALLVM", doCallVm},
    {"APP_RELEASE_ALL", releaseAll},
    {"KEY_OFFHOOK", keyOffhook},
};

// ---- navigation ----

// An RTP URI: true when it was one (and has been passed on).
bool rtpUri(const char* url) {
    struct Rtp {
        const char* prefix;
        const char* stop;
        const char* start;
    };
    static constexpr Rtp kRtp[] = {
        {"RTPRx:", "STOP_RX", "DO_RTPRX"},
        {"RTPMRx:", "STOP_RX", "DO_RTPRX"},
        {"RTPTx:", "STOP_TX", "DO_RTPTX"},
        {"RTPMTx:", "STOP_TX", "DO_RTPTX"},
    };
    for (const Rtp& rtp : kRtp) {
        if (!startsNoCase(url, rtp.prefix)) continue;
        const char* rest = url + std::strlen(rtp.prefix);
        while (*rest == '/') ++rest;
        if (strcasecmp(rest, "Stop") == 0) {
            postRequest(nullptr, (std::string("href=basic&amp;event=") + rtp.stop).c_str());
            return true;
        }
        // Outside text: the address is one value, up to anything that would
        // start another pair.
        const size_t end = std::strcspn(rest, "&<>\x1f\x1e\x1d");
        postRequest(nullptr, (std::string("href=basic&amp;event=") + rtp.start +
                              "&amp;url=" + std::string(rest, end))
                                 .c_str());
        return true;
    }
    return false;
}

std::string requestUrl(List* params, const char* url) {
    std::string out(url, strnlen(url, kSbxmlBuffer));
    const size_t query = out.find('?');
    if (query != std::string::npos) std::replace(out.begin() + long(query), out.end(), ';', '&');
    bool hasQuery = query != std::string::npos;
    if (params != nullptr) {
        for (ListNode* n = params->next; n != reinterpret_cast<ListNode*>(params); n = n->next) {
            const char* key = static_cast<const char*>(n->key);
            const char* value = n->value != nullptr ? static_cast<const char*>(n->value) : "";
            if (value[0] == '\0') continue;
            if (std::strcmp(key, "href") == 0 || std::strcmp(key, "url") == 0 ||
                std::strcmp(key, "event") == 0 || std::strcmp(key, "xMLiD") == 0)
                continue;
            const std::string pair = std::string(key) + "=" + value;
            if (out.find(pair) != std::string::npos) continue;  // already in the URL
            out += hasQuery ? '&' : '?';
            out += pair;
            hasQuery = true;
        }
    }
    if (out.size() > kSbxmlBuffer) out.resize(kSbxmlBuffer);
    return out;
}

// The title of a selected page: the menu item picked, else the card's title.
std::string selectionTitle(List* params) {
    if (const char* index = static_cast<const char*>(DictGet(params, "xMLiD"))) {
        const int i = std::atoi(index);
        if (i >= 0 && i < mainList.count && mainList.items[i] != nullptr)
            return DStrText(&mainList.items[i]->text);
        return "";
    }
    std::string title = DStrIsSet(&mainList.title) ? DStrText(&mainList.title) : "";
    return title.size() > kTitleIconCode ? title.substr(kTitleIconCode + 1) : "";
}

void addHistory(List* params, const char* url, int mode) {
    SbxmlHistory* h = sbxmlHistory;
    if (h == nullptr || h->count > 15 || mode == kHistoryLeave) return;
    if (mode == kHistoryAdd) {
        copyText(h->entries[h->count].url, sizeof h->entries[0].url, url);
        ++h->count;
        return;
    }
    if (h->count > 0 &&
        std::strncmp(h->entries[h->count - 1].url, url, sizeof h->entries[0].url - 1) == 0)
        return;
    if (startsNoCase(url, "Softkey:")) return;
    if (h->replaceTop != 0 && h->count > 0) --h->count;
    SbxmlHistoryEntry& top = h->entries[h->count];
    copyText(top.url, sizeof top.url, url);
    copyText(top.title, sizeof top.title, selectionTitle(params));
    ++h->count;
    h->replaceTop = 0;
}

// ---- responses ----

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307;
}

void removePending(HttpRequest* request) {
    if (sbxmlSession != nullptr) pendingListRemove(&sbxmlSession->pending, request);
}

// A text shown as a Text object through the object handlers.
void showText(const char* text) {
    BTXML_Dispatch(kStateTextObject, BTXML_START, nullptr);
    BTXML_Dispatch(kStateText, BTXML_START, nullptr);
    BTXML_Dispatch(kStateText, BTXML_TEXT, const_cast<char*>(text));
    BTXML_Dispatch(kStateText, BTXML_END, nullptr);
    BTXML_Dispatch(kStateTextObject, BTXML_END, nullptr);
}

}  // namespace

bool sbxmlActive() {
    return active != 0;
}

void sbxmlPostAnyThread(const char* text) {
    if (AppSession* session = sharedSession.load()) postRequest(session, text);
}

int sbxmlApp(List* request) {
    if (std::strcmp(param(request, "href"), "sbxml") != 0) return 0;
    const char* event = static_cast<const char*>(DictGet(request, "event"));
    if (event == nullptr) return 0;
    for (const Event& e : kEvents) {
        if (std::strcmp(e.name, event) == 0) {
            e.handle(request);
            return 1;
        }
    }
    return 0;
}

void sbxmlRelease() {
    if (sbxmlSession != nullptr) postRequest(nullptr, "href=sbxml&amp;event=APP_RELEASE");
    stopStreamsOnHook();
}

void sbxmlNavigate(List* params, const char* url, int historyMode) {
    if (url == nullptr || rtpUri(url)) return;
    if (sbxmlInternalUri(url, 0) != 0) return;
    if (!startsNoCase(url, "http://")) {
        nprintf("CAN'T HANDLE href=%s\n", url);
        return;
    }
    if (sbxmlSession == nullptr || urlBuffer == nullptr) return;
    pendingListReset(&sbxmlSession->pending);
    const std::string full = requestUrl(params, url);
    std::memset(urlBuffer, 0, kSbxmlBuffer + 1);
    std::memcpy(urlBuffer, full.data(), full.size());
    addHistory(params, url, historyMode);
    SoftkeysSave();
    post("card=keyscancel");
    // Each GET has a body buffer of its own: a request that was reset while
    // the receive thread held it may still write into its buffer.
    if (HttpRequest* get = httpCreateGet(urlBuffer, kSbxmlBuffer, sbxmlHttpDone, true))
        pendingListAdd(&sbxmlSession->pending, get);
}

void sbxmlHttpDone(HttpRequest* request) {
    if (request->state != REQ_ABORTED && request->buffer != nullptr)
        request->buffer[request->length] = '\0';
    // The card timer and the history are the main loop's: record 47 sets
    // them before the response is processed.
    postHttpRef(kRecSbxmlResponse, request);
}

void sbxmlSessionEnded(const AppSession* session) {
    if (session == nullptr || session != sbxmlSession) return;
    sbxmlSession = nullptr;
    sharedSession = nullptr;
}

void sbxmlResponse(const HttpRef& ref) {
    if (ref.copy != nullptr) {
        // Shown only while the session lives: it may have ended meanwhile.
        if (active != 0 && sbxmlSession != nullptr) sbxmlProcessResponse(ref.copy.get());
        return;
    }
    if (sbxmlSession == nullptr || !pendingListHas(sbxmlSession->pending, ref.request, ref.serial))
        return;  // let go meanwhile
    HttpRequest* request = ref.request;
    if (request->state == REQ_ABORTED || active == 0) {
        removePending(request);
        return;
    }
    retryDelay = 0;  // the server answered
    if (request->refreshSeconds != 0) {
        refreshInterval = request->refreshSeconds;
        cardTimer.seconds = request->refreshSeconds;
        cardTimer.session = sbxmlSession;
        // The timer posts a request text: the target goes as the URL event's
        // one value.
        if (request->url[0] != '\0')
            DStrSet(&cardTimer.request, ("event=URL&amp;url=" + outsideText(request->url)).c_str());
    } else {
        cardTimer.seconds = 0;
        DStrFree(&cardTimer.request);
    }
    if (sbxmlHistory != nullptr)
        sbxmlHistory->replaceTop =
            (request->expired != 0 && sbxmlHistory->count > 0) || request->refreshSeconds != 0 ? 1
                                                                                               : 0;
    sbxmlProcessResponse(request);
}

void sbxmlProcessResponse(HttpRequest* request) {
    if (!isRedirect(request->status)) redirectsFollowed = 0;  // a chain ends with a page
    const char* body = request->buffer != nullptr ? request->buffer : "";
    const char* markup = std::strchr(body, '<');
    if (markup != nullptr && !isRedirect(request->status)) {
        for (const char* amp = std::strchr(markup, '&'); amp != nullptr;
             amp = std::strchr(amp + 1, '&')) {
            if (IsInvalidEscapeSeq(amp) == 0) continue;
            clearStatusLine();
            post("card=parseError");
            removePending(request);
            return;
        }
    }
    executeOnly = 0;
    utf8Text = declaresUtf8(markup, body) ? 1 : 0;
    if (markup != nullptr && startsNoCase(markup, "<?xml")) markup = std::strchr(markup + 1, '<');
    if ((request->contentKind & kContentUtf8) != 0) utf8Text = 1;

    if (markup != nullptr && startsNoCase(markup, "<OrvexIPPhone")) {
        if (startsNoCase(markup + 13, "Execute")) {
            SoftkeysRestore();
            clearPromptLine();
            const int stayed =
                sbxmlExecute(markup + std::strlen("<OrvexIPPhoneExecute"), request, 0);
            if (stayed != 0 && mainList.count == 0) {  // 0: an item navigated
                executeOnly = 1;
                sbxmlRelease();
            }
            return;  // the request stays pending
        }
        mainList.topLine = 0;
        clearStatusLine();
        if (markupText != nullptr) std::memset(markupText, 0, markupTextSize);
        keepSpaces = 0;
        const std::string last = lastMessagesRequest();
        fromMessagesUrl =
            !last.empty() && startsNoCase(request->url, "http://") && last == request->url + 7 ? 1
                                                                                               : 0;
        entityParams = sbxmlSession != nullptr ? sbxmlSession->params : nullptr;
        {
            // One pass draws the object once the card it asks for is set.
            RedrawPostHold drawAfterwards;
            const char* position = markup;
            if (BTXML_Parse(&position, 2) == 0) {
                for (int p = 0; p < PANES; ++p) PaneReset(p);
                statusPhrase(kPhraseParseError);
                post("card=parseError");
            }
            entityParams = nullptr;
            drawPanes();
        }
        removePending(request);
        return;
    }
    mainList.topLine = 0;
    clearStatusLine();
    const char* text = markup != nullptr ? markup : body;
    const int status = request->status;
    if (status == 200) {
        if (std::strstr(text, "<card") != nullptr || (request->contentKind & kContentXml) != 0)
            post("card=parseError");
        else
            showText(text);
    } else if (isRedirect(status)) {
        if (sbxmlHistory != nullptr && sbxmlHistory->count > 0) {
            --sbxmlHistory->count;
            sbxmlHistory->replaceTop = 0;
        }
        if (++redirectsFollowed > kRedirectsMax) {
            redirectsFollowed = 0;
            post("card=httpfail");
        } else {
            statusPhrase(kPhraseRedirecting);
            redirectTarget = request->url;
            redirectCancelled = false;
            postRequest(sbxmlSession, "event=URL", "url", request->url);
        }
    } else if (status != 0) {
        removeSessionParams();
        post("card=error");
    }
    removePending(request);
}

void sbxmlShowObject(const char* text, int external) {
    if (text == nullptr || std::strstr(text, "<OrvexIPPhone") == nullptr ||
        std::strchr(text, '<') == nullptr)
        return;
    std::unique_lock lock(savedMutex);
    if (savedObject == nullptr) {
        savedObject = new HttpRequest{};
        savedObject->ownedBuffer = std::make_unique<char[]>(kSbxmlBuffer + 1);
        savedObject->buffer = savedObject->ownedBuffer.get();
    }
    utf8Text = declaresUtf8(std::strchr(text, '<'), text) ? 1 : 0;
    if (const char* tag = std::strstr(text, "<OrvexIPPhoneExecute>")) {
        const bool webUrl = std::strstr(text, "URL=\"http:") != nullptr;
        const char* items = tag + std::strlen("<OrvexIPPhoneExecute>");
        if (!webUrl || active != 0) {
            lock.unlock();
            sbxmlExecute(items, nullptr, external);
            if (external != 0 && webUrl) userDataResponse(nullptr);
            return;
        }
        if (launchPending != 0) return;  // a launch is on its way: dropped
        if (sbxmlHasDeferrable(text) && !isIdle()) {
            lock.unlock();
            sbxmlExecute(items, nullptr, external);
            return;
        }
    }
    setLcdState(0);
    copyText(savedObject->buffer, kSbxmlBuffer + 1, text);
    if (active == 0) {
        launchPending = 1;
        lock.unlock();
        postRequest(nullptr, "event=APP_REQUEST&amp;simple=true&amp;target=sbxml");
    } else {
        const std::string copy = savedObject->buffer;
        lock.unlock();
        postSavedText(copy);
    }
    if (external != 0) userDataResponse(nullptr);
}

void showXmlObject(const char* text) {
    sbxmlShowObject(text, 1);
}
