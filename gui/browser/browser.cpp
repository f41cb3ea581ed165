// The browser's request path: postRequest builds a request on any thread and
// queues it as record 44; the dispatcher takes records 0 to 50 on the GUI
// main loop, offers requests to the handlers and everything else to the
// record callbacks and the panes; cards are shown with showCard.
#include "browser/browser.h"

#include <syslog.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/request.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "http/http.h"
#include "images/images.h"
#include "markup/btxml.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "ui/handles.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "widgets/widgets.h"

// Read only on the browser thread, as postRequest(const char*) shows.
AppSession* currentSession = nullptr;
// Created by browserInit.
List* sessionList = nullptr;

namespace {

// Distinct stages of the dispatcher for the watchdog's report.
enum : int {
    // Each dispatch stage stores one of these in progressMark. Pushed objects and sbxml responses
    // share kMarkSbxml.
    kMarkDispatch = 100,
    kMarkCard,
    kMarkRequest,
    kMarkOffboard,
    kMarkSbxml,
    kMarkCallbacks,
    kMarkSecond,
    kMarkRedraw,
    kMarkPanes,
    kMarkKeyEvent,
};

// The decoded text of one request must fit this buffer, terminator included.
constexpr size_t kDecodeBuffer = 4096;
// Longer parameter names are cut to 254 characters.
constexpr size_t kMaxParamName = 254;
constexpr int kPromptId = 0x60001;
constexpr int kPromptSeconds = 3;

// registerHandler inserts at the front, so the most recently registered handler is asked first.
std::vector<RequestHandler> handlers;  // newest first
struct CallbackEntry {
    RecordCallback callback;
    void* user;
};
// Kept in registration order and asked in that order.
std::vector<CallbackEntry> callbacks;
std::atomic<bool> initialised{false};
// Recorded by browserInit. onBrowserThread compares against it.
std::atomic<std::thread::id> browserThread{};

// Guards lastMessages, which postRequest may touch from any thread.
std::mutex messagesLock;
std::string lastMessages;

bool onBrowserThread() {
    // Answers false before browserInit, so early posts are treated as coming from another thread.
    return initialised && std::this_thread::get_id() == browserThread.load();
}

// The keypad's codes that have a KEY name.
const char* keyName(int code) {
    static constexpr const char* kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // Codes 0 to 9 map straight to digit names. Codes not listed return null and keyEvent drops
    // them.
    if (code >= 0 && code <= 9) return kDigits[code];
    switch (code) {
        case 10:
            return "STAR";
        case 11:
            return "POUND";
        case 18:
            return "UP";
        case 19:
            return "DOWN";
        case 20:
            return "LEFT";
        case 21:
            return "RIGHT";
        case 22:
            return "VOL_UP";
        case 23:
            return "VOL_DOWN";
        case 28:
            return "HEADHOOK";
        case 29:
            return "EXECUTE";
        case 30:
            return "HEADSET";
        case 31:
            return "SPEAKER";
        case 32:
            return "MUTE";
        case 40:
            return "ONHOOK";
        case 41:
            return "OFFHOOK";
        case 42:
            return "FLASH";
        case 43:
            return "HALFHOOK";
        default:
            return nullptr;
    }
}

void keyEvent(int code) {
    const char* name = keyName(code);
    if (name == nullptr) return;
    // While sbxml is active, VOL_UP (22) and VOL_DOWN (23) change the volume directly and post
    // nothing.
    if (sbxmlActive() && (code == 22 || code == 23)) {
        volumeStep(code == 22);
        return;
    }
    const std::string event = std::string("KEY_") + name;
    const int index = KeyIndex(event.c_str());
    // A bound key posts its onpick text to the binding's session, falling back to the current
    // session if that one is gone. An unbound key becomes "event=KEY_<name>" for the current
    // session, as code 5 gives "event=KEY_5".
    if (index >= 0 && keyBindings[index] != nullptr) {
        const KeyBinding* binding = keyBindings[index];
        AppSession* session = sessionLive(binding->session) ? binding->session : currentSession;
        postRequest(session, DStrText(&binding->onpick));
        return;
    }
    postRequest(currentSession, ("event=" + event).c_str());
}

void handleRequest(std::unique_ptr<PostedRequest> posted) {
    // A request posted off the browser thread has its session parameters merged here on the GUI
    // thread.
    if (posted->sessionPending) applySession(*posted);
    List* request = posted->params.toDict();
    // The posted request is freed before any handler runs; handlers see only the dictionary.
    posted.reset();
    // Requests with an event go to the handlers until one returns nonzero. Those without an event
    // go straight to routeRequest.
    if (DictGet(request, "event") != nullptr) {
        // A handler may register or unregister others: walk a copy.
        const std::vector<RequestHandler> walk = handlers;
        for (RequestHandler handler : walk)
            if (handler(request) != 0) break;
    } else {
        routeRequest(request);
    }
    ListFree(request);
}

// Casts with no check, so each caller takes the handle under the record code that stored that
// type.
template <typename T>
T* objectOf(GuiObject& obj) {
    return static_cast<T*>(obj.get());
}

}  // namespace

// ---- requests ----

void setLastMessagesRequest(const std::string& text) {
    std::lock_guard hold(messagesLock);
    lastMessages = text;
}

std::string lastMessagesRequest() {
    std::lock_guard hold(messagesLock);
    return lastMessages;
}

std::string messagesRequest(const char* url) {
    const std::string rest = url + std::strlen("http://");
    const std::string target =
        rest + (rest.find('?') != std::string::npos ? ";name=" : "?name=") + getDeviceName();
    setLastMessagesRequest(target);
    return "event=APP_REQUEST&amp;simple=true&amp;target=sbxml://" + target;
}

namespace {

// forCurrent: the request is for the session current when it is handled
// (posted from a thread that may not look at sessions).
void post(AppSession* session, bool forCurrent, const char* text, const char* name,
          const char* value, List* extra) {
    // A null text is treated as empty.
    std::string request = text != nullptr ? text : "";
    if (request == "event=CALLVM") {
        URLSettings urls{};
        getURLSettings(&urls);
        // Forces a terminator in case the setting fills its field.
        urls.messagesUrl[sizeof urls.messagesUrl - 1] = '\0';
        if (std::strncmp(urls.messagesUrl, "http://", 7) == 0) {
            request = messagesRequest(urls.messagesUrl);
            SK_handleEvent("TIMEOUT", nullptr);
        }
    }
    // Any text containing "<card" is markup. It is queued whole and shown on the basic session,
    // and the session, name and extra arguments are ignored.
    if (request.find("<card") != std::string::npos) {
        postToGui(kRecCardText, static_cast<int32_t>(guiHandleAdd(
                                    kRecCardText, std::make_unique<std::string>(request))));
        return;
    }
    auto posted = std::make_unique<PostedRequest>();
    posted->params = parseRequestText(request);
    if (extra != nullptr) {
        // Walks the circular list until it comes back to its head. Null values become empty, and a
        // name also given in the text takes the extra value.
        for (ListNode* n = extra->next; n != reinterpret_cast<ListNode*>(extra); n = n->next)
            posted->params.set(static_cast<const char*>(n->key),
                               n->value != nullptr ? static_cast<const char*>(n->value) : "");
    }
    posted->session = session;
    posted->forCurrent = forCurrent;
    // Session parameters are merged only when a session is given or the current one is wanted. On
    // the browser thread this happens now and records listItemRequest. Elsewhere it waits for
    // handleRequest.
    if (session != nullptr || forCurrent) {
        posted->hasName = name != nullptr;
        if (name != nullptr) posted->name = name;
        if (value != nullptr) posted->value = value;
        posted->sessionPending = true;
        if (onBrowserThread()) {
            posted->fromListItem = listItemRequest;
            applySession(*posted);
        }
    }
    postToGui(kRecRequest, static_cast<int32_t>(guiHandleAdd(kRecRequest, std::move(posted))));
}

}  // namespace

void postRequest(AppSession* session, const char* text, const char* name, const char* value,
                 List* extra) {
    post(session, false, text, name, value, extra);
}

void postRequest(const char* text) {
    // Only the record loop's thread may look at the current session; others
    // post for the session that is current when the request is handled.
    const bool here = onBrowserThread();
    post(here ? currentSession : nullptr, !here, text, nullptr, nullptr, nullptr);
}

void applySession(PostedRequest& request) {
    // Cleared first, so handleRequest does not merge the same parameters a second time.
    request.sessionPending = false;
    if (request.forCurrent) request.session = currentSession;
    AppSession* session = request.session;
    // A session that is gone or has no parameters contributes nothing.
    if (!sessionLive(session) || session->params == nullptr) return;
    if (request.hasName) {
        // An empty value removes the standing parameter, and any other value sets it.
        if (request.value.empty())
            DictRemove(session->params, request.name.c_str());
        else
            DictSet(session->params, request.name.c_str(), request.value.c_str());
    }
    const std::string* event = request.params.get("event");
    const bool urlEvent = event != nullptr && *event == "URL";
    List* standing = session->params;
    for (ListNode* n = standing->next; n != reinterpret_cast<ListNode*>(standing); n = n->next) {
        const char* key = static_cast<const char*>(n->key);
        const char* value = n->value != nullptr ? static_cast<const char*>(n->value) : "";
        // Standing parameters overwrite request values of the same name. For event=URL only an
        // http: url goes over raw, and href, or every key when the request came from a list item,
        // goes over escaped. Other keys are skipped.
        if (!urlEvent) {
            request.params.set(key, value);
        } else if (std::strcmp(key, "url") == 0 && std::strncmp(value, "http:", 5) == 0) {
            request.params.set(key, value);
        } else if (request.fromListItem || std::strcmp(key, "href") == 0) {
            request.params.set(key, urlEscape(value));
        }
    }
}

RequestParams parseRequestText(const std::string& text) {
    // Characters that would end or split the decoded text are kept out of
    // the decoder's way and put back in the values.
    static constexpr const char* kEntities[] = {"&amp;", "&quot;", "&gt;",
                                                "&lt;",  "&nbsp;", "&apos;"};
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only a '&' that starts one of these entities or a numeric reference reaches the decoder.
        // A bare '&' comes back as a literal '&' inside a value, so callers separate parameters
        // with "&amp;", as draw does.
        if (c == '&') {
            bool entity = text.compare(i, 2, "&#") == 0;
            for (const char* e : kEntities)
                entity = entity || text.compare(i, std::strlen(e), e) == 0;
            escaped += entity ? '&' : '\x1f';
        } else if (c == '<') {
            escaped += '\x1e';
        } else if (c == '>') {
            escaped += '\x1d';
        } else {
            escaped += c;
        }
    }
    char decoded[kDecodeBuffer];
    BTXML_DecodeRun(escaped.c_str(), decoded, sizeof decoded);

    auto restore = [](std::string s) {
        for (char& c : s) {
            if (c == '\x1f') c = '&';
            if (c == '\x1e') c = '<';
            if (c == '\x1d') c = '>';
        }
        return s;
    };
    RequestParams params;
    const char* p = decoded;
    for (;;) {
        const char* eq = std::strchr(p, '=');
        if (eq == nullptr) break;
        const char* end = std::strchr(eq + 1, '&');
        // The name runs from the segment start to the next '='. The value runs to the next decoded
        // '&', or to the end if there is none.
        std::string name(p, std::min(size_t(eq - p), kMaxParamName));
        std::string value = end != nullptr ? std::string(eq + 1, end) : std::string(eq + 1);
        params.set(restore(std::move(name)), restore(std::move(value)));
        if (end == nullptr) break;
        p = end + 1;
    }
    return params;
}

void RequestParams::set(std::string name, std::string value) {
    // A repeated name keeps its first position and takes the latest value.
    for (auto& pair : pairs_) {
        if (pair.first == name) {
            pair.second = std::move(value);
            return;
        }
    }
    pairs_.emplace_back(std::move(name), std::move(value));
}

void RequestParams::remove(const std::string& name) {
    std::erase_if(pairs_, [&](const auto& pair) { return pair.first == name; });
}

const std::string* RequestParams::get(const std::string& name) const {
    for (const auto& pair : pairs_)
        if (pair.first == name) return &pair.second;
    return nullptr;
}

List* RequestParams::toDict() const {
    List* dict = DictNew();
    // Entries are added in the order the parameters were first set.
    for (const auto& [name, value] : pairs_) DictSet(dict, name.c_str(), value.c_str());
    return dict;
}

// ---- handlers and callbacks ----

void registerHandler(RequestHandler handler) {
    // Registering a handler twice has no effect.
    for (RequestHandler h : handlers)
        if (h == handler) return;
    handlers.insert(handlers.begin(), handler);
}

void unregisterHandler(RequestHandler handler) {
    std::erase(handlers, handler);
}

void addRecordCallback(RecordCallback callback, void* user) {
    // Duplicates are matched by callback alone, so a second registration with another user pointer
    // is ignored.
    for (const CallbackEntry& e : callbacks)
        if (e.callback == callback) return;
    callbacks.push_back({callback, user});
}

// ---- the dispatcher ----

void dispatchRecord(int code, int32_t value) {
    // lastDispatchedCode and progressMark record how far this dispatch got. A record whose handle
    // is already gone is dropped.
    lastDispatchedCode = code;
    progressMark = kMarkDispatch;
    switch (code) {
        case kRecCardText: {
            progressMark = kMarkCard;
            GuiObject text = guiHandleTake(code, static_cast<uint32_t>(value));
            if (text && sessionLive(basicSession))
                showCard(objectOf<std::string>(text)->c_str(), basicSession->params);
            return;
        }
        case kRecRequest: {
            progressMark = kMarkRequest;
            GuiObject obj = guiHandleTake(code, static_cast<uint32_t>(value));
            if (!obj) return;
            handleRequest(
                std::unique_ptr<PostedRequest>(static_cast<PostedRequest*>(obj.release())));
            return;
        }
        case kRecOffboardResponse: {
            progressMark = kMarkOffboard;
            GuiObject obj = guiHandleTake(code, static_cast<uint32_t>(value));
            if (obj) offboardResponse(*objectOf<HttpRef>(obj));
            return;
        }
        case kRecPushedObject: {
            progressMark = kMarkSbxml;
            GuiObject obj = guiHandleTake(code, static_cast<uint32_t>(value));
            if (obj) showPushedObject(*objectOf<PushedObject>(obj));
            return;
        }
        case kRecSbxmlResponse: {
            progressMark = kMarkSbxml;
            GuiObject obj = guiHandleTake(code, static_cast<uint32_t>(value));
            if (obj) sbxmlResponse(*objectOf<HttpRef>(obj));
            return;
        }
        default:
            break;
    }
    progressMark = kMarkCallbacks;
    // Records the handlers did not take are offered to each callback, and the first one to return
    // nonzero ends the dispatch.
    for (const CallbackEntry& e : callbacks)
        if (e.callback(e.user, code, value) != 0) return;
    // After secondTick the record goes on to the panes like any other record.
    if (code == kRecSecondTick) {
        progressMark = kMarkSecond;
        secondTick();
    }
    if (code == kRecRedraw) {
        progressMark = kMarkRedraw;
        // The panes see the redraw message first: by it the main list opens
        // or closes the main panel.
        for (int p = PANES - 1; p >= 0; --p)
            if (panes[p].key != nullptr) panes[p].key(&panes[p], kRecRedraw, 0);
        RedrawMarked();
        return;
    }
    if (code == kRecKeyRepeat) {
        // Held UP, DOWN and VOL keys (18, 19, 22, 23) repeat as fresh key-downs. Any other held
        // key posts heldKeyText to the current session, if there is any.
        if (value == 18 || value == 19 || value == 22 || value == 23) {
            code = kRecKeyDown;
        } else {
            const std::string held = heldKeyText();
            if (!held.empty()) postRequest(currentSession, held.c_str());
            return;
        }
    }
    // For a key-down the pane sees the key code. For any other record it sees the record code
    // itself.
    const int key = code == kRecKeyDown ? value : code;
    // Beside the card lines: which card a key reached.
    if (code == kRecKeyDown) syslog(LOG_DEBUG, "key %d taken\n", key);
    progressMark = kMarkPanes;
    for (int p = PANES - 1; p >= 0; --p) {
        Pane& pane = panes[p];
        // Panes are asked from the last to the first. The first to return nonzero takes the key,
        // and only key-ups pass their value as the second argument.
        if (pane.key != nullptr && pane.key(&pane, key, code == kRecKeyUp ? value : 0) != 0) return;
    }
    progressMark = kMarkKeyEvent;
    keyEvent(key);
}

// ---- cards ----

void showCard(const char* text, List* params) {
    if (markupText == nullptr || text == nullptr) return;
    // The markup buffer is zeroed before each parse, so no text from the previous card remains.
    std::memset(markupText, 0, markupTextSize);
    // entityParams is set only while the parse runs, so entities resolve from these parameters and
    // from nothing afterwards.
    entityParams = params;
    const char* position = text;
    if (BTXML_Parse(&position, 2) == 0)
        for (int p = 0; p < PANES; ++p) PaneReset(p);
    entityParams = nullptr;
    drawPanes();
}

void drawPanes() {
    for (int p = 0; p < PANES; ++p) {
        Pane& pane = panes[p];
        // The flag is read before done runs and cleared after it, so a change that done makes to
        // the flag causes no redraw.
        const bool changed = pane.changed != 0;
        if (pane.done != nullptr) pane.done(&pane);
        if (changed) RequestRedraw(p);
        pane.changed = 0;
    }
}

// ---- start-up ----

void browserInit() {
    // The thread is recorded even on a repeat call, which changes the thread that onBrowserThread
    // accepts. The rest runs once.
    browserThread = std::this_thread::get_id();
    if (initialised.exchange(true)) return;
    markupText = static_cast<char*>(std::calloc(1, MARKUP_TEXT_SIZE));
    // If the allocation fails the size stays 0, and showCard then returns without drawing.
    markupTextSize = markupText != nullptr ? MARKUP_TEXT_SIZE : 0;
    for (KeyBinding*& binding : keyBindings) binding = nullptr;
    RenderInit();
    sessionList = ListNew(nullptr, nullptr, nullptr);
    DeckStore_Init();
    ImageCacheReset();
    currentSession = nullptr;
    // Each registration goes to the front, so routeRequest stays last and MainListEvent is asked
    // before the handlers registered earlier here.
    registerHandler(routeRequest);
    registerHandler(ethernetHandler);
    registerHandler(sbxmlApp);
    registerApplications();
    httpInit();
    registerHandler(MainListEvent);
    for (Pane& pane : panes) {
        // Every pane starts marked, so the first drawPanes requests a redraw of each one.
        pane.changed = 1;
        pane.redraw = 1;
    }
    addRecordCallback(WidgetRecordCallback, nullptr);
    startTickTasks();
}

bool browserInitialised() {
    return initialised;
}

// ---- helpers no path reaches ----

void postDefaultApplication() {
    postRequest(currentSession, "event=APP_REQUEST&amp;target=basic");
}

void postRecord(int code) {
    postToGui(code, 0);
}

size_t requestSize(const char* text) {
    // The count includes the terminator, and a null text counts 0.
    return text != nullptr ? std::strlen(text) + 1 : 0;
}

// ---- shared helpers ----

const char* dictText(List* dict, const char* name) {
    // Returns "" for a null dictionary or a missing name, so callers can strcmp the result
    // directly, as volumeApp does.
    auto* value = dict != nullptr ? static_cast<const char*>(DictGet(dict, name)) : nullptr;
    return value != nullptr ? value : "";
}

bool startsWithNoCase(const char* text, const char* prefix) {
    // Compares only the prefix's length, so an empty prefix always matches.
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

void phrasePrompt(int phraseId) {
    char text[PHRASE_TRANSLATION_LEN];
    GUI_lookupPhraseByIndex(phraseId, text);
    // The translated phrase is shown with kPromptId and kPromptSeconds.
    promptLevel5(kPromptId, kPromptSeconds, text);
}
