// The router (the handler offered a request last), application sessions,
// the off-board and TFTP fetches, the "ethernet" handler and urlEscape.
#include <strings.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/request.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "http/http.h"
#include "libhandset.h"
#include "locale/codepage.h"
#include "locale/text_helpers.h"
#include "render/render.h"
#include "ui/handles.h"
#include "ui/modules.h"

namespace {

// Application names are cut to this many characters before a session is started or looked up, so a
// target of 400 characters names the same session as its first 319.
constexpr size_t kMaxAppName = 319;
constexpr size_t kMaxForwardText = 383;
// The size of a fetch's receive buffer and also the limit on the whole URL: a URL of 20000 bytes
// is cut to 16383, leaving room for its zero.
constexpr size_t kFetchBuffer = 16384;
// The most characters urlEscape returns; an escape is only written when all three of its
// characters fit.
constexpr size_t kMaxEscaped = 255;
constexpr int kPhraseKeyNotActive = 350;
constexpr int kPhraseUrlNotConfigured = 5871;

bool registered() {
    return SIG3_getRegisterOk() != 0;
}

// calloc zero-fills the session, so nothing reads a pending list before pendingListCreate makes
// one. A failed allocation aborts rather than returning null, so callers never check. The "href"
// standing parameter set to the name makes every request posted with this session carry href=name.
AppSession* newSession(const char* name) {
    auto* session = static_cast<AppSession*>(std::calloc(1, sizeof(AppSession)));
    if (session == nullptr) std::abort();
    session->name = strdup(name);
    session->params = DictNew();
    pendingListCreate(&session->pending);
    DictSet(session->params, "href", name);
    ListAppend(sessionList, session);  // at the front: newest first
    return session;
}

void suspendCurrent() {
    // Posted with the session being left, not the one about to become current, so the event
    // carries the old session's standing parameters.
    if (currentSession != nullptr) postRequest(currentSession, "event=APP_SUSPEND");
}

// The session whose pending list holds the request, or null.
AppSession* ownerOf(const HttpRef& ref) {
    // A request whose session has ended is in no pending list, because endSession destroys that
    // list. That is how offboardResponse recognises a record that is out of date.
    if (sessionList == nullptr) return nullptr;
    for (ListNode* n = sessionList->next; n != reinterpret_cast<ListNode*>(sessionList);
         n = n->next) {
        auto* session = static_cast<AppSession*>(n->value);
        if (pendingListHas(session->pending, ref.request, ref.serial)) return session;
    }
    return nullptr;
}

// A fetched page: a card is shown, an XML object goes to the XML services.
// True when the request is kept (the XML services fetch it again).
bool showPage(const std::string& body, const std::string& url) {
    // Only the text from the first '<' counts: for "  <card>…" at is 2 and the card starts there.
    // A body with no '<', or one that opens with "<?", is neither shown nor kept.
    const size_t at = body.find('<');
    if (at == std::string::npos || body.compare(at, 2, "<?") == 0) return false;
    if (body.compare(at, 5, "<card") == 0) {
        showCard(body.c_str() + at, currentSession != nullptr ? currentSession->params : nullptr);
        return false;
    }
    if (body.compare(at, 13, "<OrvexIPPhone") == 0) {
        // This root is not shown here; it is handed on as an sbxml request, and true keeps the
        // HTTP request pending.
        const std::string text =
            "event=APP_REQUEST&amp;target=sbxml&amp;action=accept&amp;url=" + url;
        postRequest(nullptr, text.c_str());
        return true;
    }
    return false;
}

// On the HTTP receive thread.
void offboardDone(HttpRequest* request) {
    // An aborted request is its pending list's to free.
    if (request->state == REQ_ABORTED) return;
    // Ends the received text so that later string use stops at its length.
    request->buffer[request->length] = '\0';
    // The pending list owns the request: the record only refers to it, and
    // the main loop checks that it is still pending before it looks.
    postHttpRef(kRecOffboardResponse, request);
}

void fetch(List* request, const std::string& url) {
    // With no current session nothing is fetched. The session's pending list is started afresh
    // before the new request is added.
    AppSession* session = currentSession;
    if (session == nullptr) return;
    pendingListReset(&session->pending);
    std::string full = url;
    bool first = true;
    for (ListNode* n = request->next; n != reinterpret_cast<ListNode*>(request); n = n->next) {
        const char* name = static_cast<const char*>(n->key);
        if (std::strcmp(name, "href") == 0) continue;
        full += first ? '?' : '&';
        full += name;
        full += '=';
        full += n->value != nullptr ? static_cast<const char*>(n->value) : "";
        first = false;
    }
    if (full.size() >= kFetchBuffer) full.resize(kFetchBuffer - 1);
    // Only a request that was created is added; a failed create leaves the pending list empty.
    if (HttpRequest* get = httpCreateGet(full.c_str(), kFetchBuffer, offboardDone, true))
        pendingListAdd(&session->pending, get);
}

// "TFTP://" address [":" port] "/" file.
struct TftpSource {
    char host[64];
    int port;
    char file[256];
};

void tftpFetch(const char* href) {
    TftpSource source{};
    source.port = 69;
    const char* at = href + std::strlen("TFTP://");
    const char* slash = std::strchr(at, '/');
    const char* hostEnd = slash != nullptr ? slash : at + std::strlen(at);
    const char* colon = static_cast<const char*>(std::memchr(at, ':', size_t(hostEnd - at)));
    if (colon != nullptr) source.port = std::atoi(colon + 1);
    const size_t hostLength = size_t((colon != nullptr ? colon : hostEnd) - at);
    std::memcpy(source.host, at, std::min(hostLength, sizeof source.host - 1));
    if (slash != nullptr) copyBounded(source.file, slash + 1, int(sizeof source.file));
    // The stack's TFTP source is a stand-in that fetches nothing (it answers 0).
    if (tftpSetSource(&source) == 0) return;
    std::vector<char> buffer(kFetchBuffer + 1, '\0');
    const int length = tftpGet(buffer.data());
    tftpCloseSource(0);
    // Only a positive length is shown, with the href standing as the URL if the page is an XML
    // object.
    if (length > 0) showPage(std::string(buffer.data(), size_t(length)), href);
}

// Removes everything on screen that the session owns: its panes are reset and disowned, and its
// key bindings are freed. Its softkeys are freed and the others close up in order, so [A(s), B,
// C(s), D] becomes [B, D] with a count of 2.
void dropOwned(AppSession* session) {
    for (Pane& pane : panes) {
        if (pane.owner != session) continue;
        if (pane.reset != nullptr) pane.reset(&pane);
        pane.owner = nullptr;
    }
    for (KeyBinding*& binding : keyBindings) {
        if (binding == nullptr || binding->session != session) continue;
        KeyBindingFree(binding);
        binding = nullptr;
    }
    int kept = 0;
    bool dropped = false;
    for (int i = 0; i < softkeyList.count && i < SOFTKEYS; ++i) {
        Item* item = softkeyList.items[i];
        if (item != nullptr && item->session == session) {
            ItemFree(item);
            dropped = true;
        } else {
            softkeyList.items[kept++] = item;
        }
    }
    // Slots past the kept softkeys are cleared so that no freed item stays reachable there.
    for (int i = kept; i < softkeyList.count && i < SOFTKEYS; ++i) softkeyList.items[i] = nullptr;
    softkeyList.count = uint8_t(kept);
    // The softkey pane is redrawn only when a softkey was actually dropped.
    if (dropped) RequestRedraw(PANE_SOFTKEYS);
    // A card timer must not fire for a session that is gone.
    if (cardTimer.session == session) {
        DStrFree(&cardTimer.request);
        cardTimer = CardTimer{};
    }
}

}  // namespace

// ---- sessions ----

bool sessionLive(const AppSession* session) {
    // Compares the pointer with each listed session without reading through it, so a pointer that
    // may be stale can still be checked.
    if (session == nullptr || sessionList == nullptr) return false;
    for (ListNode* n = sessionList->next; n != reinterpret_cast<ListNode*>(sessionList);
         n = n->next)
        if (n->value == session) return true;
    return false;
}

AppSession* findSession(const char* name) {
    if (sessionList == nullptr || name == nullptr) return nullptr;
    for (ListNode* n = sessionList->next; n != reinterpret_cast<ListNode*>(sessionList);
         n = n->next) {
        auto* session = static_cast<AppSession*>(n->value);
        if (std::strcmp(session->name, name) == 0) return session;
    }
    return nullptr;
}

void startApplication(const char* name, List* request) {
    // Removes the reserved names from the caller's dictionary itself. The remaining pairs, joined
    // by "&amp;", are then followed by the event: {target=x, event=APP_REQUEST, a=1} becomes
    // "a=1&amp;event=APP_INIT".
    for (const char* reserved : {"href", "target", "event", "simple"})
        DictRemove(request, reserved);
    std::string text;
    for (ListNode* n = request->next; n != reinterpret_cast<ListNode*>(request); n = n->next) {
        if (!text.empty()) text += "&amp;";
        text += static_cast<const char*>(n->key);
        text += '=';
        text += n->value != nullptr ? static_cast<const char*>(n->value) : "";
    }
    if (!text.empty()) text += "&amp;";
    if (AppSession* found = findSession(name)) {
        // Resuming the session that is already current posts no suspend.
        if (found != currentSession) {
            suspendCurrent();
            currentSession = found;
        }
        text += "event=APP_RESUME";
    } else {
        suspendCurrent();
        currentSession = newSession(name);
        text += "event=APP_INIT";
    }
    postRequest(currentSession, text.c_str());
}

void transferApplication(const char* target, const char* action) {
    // Unlike startApplication, the old session is ended, not suspended. APP_EXIT is posted before
    // endSession frees it.
    if (AppSession* old = currentSession) {
        postRequest(old, "event=APP_EXIT");
        endSession(old);
    }
    // A null action still gives "action=&amp;event=…".
    const std::string act = action != nullptr ? action : "";
    if (AppSession* found = findSession(target)) {
        currentSession = found;
        postRequest(found, ("action=" + act + "&amp;event=APP_RESUME").c_str());
    } else {
        currentSession = newSession(target);
        postRequest(currentSession, ("action=" + act + "&amp;event=APP_INIT").c_str());
    }
}

void releaseSession(const char* name) {
    // An unknown name does nothing. If the released session was current, the newest remaining
    // session becomes current. Whatever session is current then receives APP_RESUME, even if it
    // was current before the release.
    AppSession* session = findSession(name);
    if (session == nullptr) return;
    postRequest(session, "event=APP_EXIT");
    endSession(session);
    if (currentSession == nullptr) {
        ListNode* newest = ListFirst(sessionList);
        currentSession = newest != nullptr ? static_cast<AppSession*>(newest->value) : nullptr;
    }
    if (currentSession != nullptr) postRequest(currentSession, "event=APP_RESUME");
}

void endSession(AppSession* session) {
    // The liveness check makes a second end of the same pointer do nothing. The pending list goes
    // before the unlinking, so a late HTTP record finds no owner.
    if (!sessionLive(session)) return;
    sbxmlSessionEnded(session);
    pendingListDestroy(&session->pending);
    dropOwned(session);
    for (ListNode* n = sessionList->next; n != reinterpret_cast<ListNode*>(sessionList);
         n = n->next) {
        if (n->value == session) {
            ListRemove(sessionList, n);
            break;
        }
    }
    if (currentSession == session) currentSession = nullptr;
    ListFree(session->params);
    std::free(session->name);
    std::free(session);
}

// ---- the router ----

int routeRequest(List* request) {
    // Every path returns 1: as the last handler, the router claims each request it sees, including
    // ones it drops.
    const char* event = dictText(request, "event");
    if (std::strcmp(event, "APP_REQUEST") == 0) {
        const char* target = static_cast<const char*>(DictGet(request, "target"));
        // An APP_REQUEST with no target is claimed and dropped.
        if (target == nullptr) return 1;
        if (!startsWithNoCase(target, "sbxml://")) {
            if (std::strcmp(target, "skclog") == 0 && !registered()) {
                phrasePrompt(kPhraseKeyNotActive);
                return 1;
            }
            const std::string name(target, strnlen(target, kMaxAppName));
            startApplication(name.c_str(), request);
            return 1;
        }
        if (!registered()) {
            phrasePrompt(kPhraseKeyNotActive);
            return 1;
        }
        // No host before the query (an empty URL setting with the device's
        // parameters behind it): nothing to fetch.
        const char* rest = target + std::strlen("sbxml://");
        if (rest[0] == '\0' || rest[0] == '?') {
            phrasePrompt(kPhraseUrlNotConfigured);
            return 1;
        }
        std::string text = "event=APP_REQUEST&amp;target=sbxml&amp;url=http://";
        text += rest;
        // The text is cut to 383 before the title is added, so the title itself is never cut.
        if (text.size() > kMaxForwardText) text.resize(kMaxForwardText);
        if (const char* title = static_cast<const char*>(DictGet(request, "title")))
            text += std::string("&amp;title=") + title;
        postRequest(nullptr, text.c_str());
        return 1;
    }
    if (std::strcmp(event, "APP_TRANSFER") == 0) {
        if (const char* target = static_cast<const char*>(DictGet(request, "target")))
            transferApplication(target, static_cast<const char*>(DictGet(request, "action")));
        return 1;
    }
    if (std::strcmp(event, "APP_RELEASE") == 0) {
        const char* href = dictText(request, "href");
        releaseSession(startsWithNoCase(href, "sbxml://") ? "sbxml" : href);
        return 1;
    }
    const char* href = static_cast<const char*>(DictGet(request, "href"));
    const char* card = static_cast<const char*>(DictGet(request, "card"));
    // The href serves as the deck id. When no stored card matches, the request falls through to
    // the fetches below.
    if (card != nullptr && href != nullptr) {
        if (const char* text = DeckStore_Find(href, card)) {
            showCard(text, request);
            // The card that takes the keys from here on: a key's way is
            // followed by it in the log.
            syslog(LOG_DEBUG, "card %s of %s shown\n", card, href);
            return 1;
        }
    }
    if (href == nullptr) return 1;
    if (startsWithNoCase(href, "http://")) {
        syslog(LOG_INFO, "HTTP off board app %s\n", href);
        fetch(request, href);
    } else if (std::strncmp(href, "btxml://", 8) == 0) {
        syslog(LOG_INFO, "HTTP off board app %s, c=%s\n", href, card != nullptr ? card : "");
        std::string url = std::string("http://") + (href + 8);
        if (url.size() > kMaxForwardText) url.resize(kMaxForwardText);
        fetch(request, url);
    } else if (std::strncmp(href, "TFTP://", 7) == 0) {
        tftpFetch(href);
    }
    return 1;
}

void offboardResponse(const HttpRef& ref) {
    AppSession* owner = ownerOf(ref);
    if (owner == nullptr) return;  // no longer pending: its session let it go
    HttpRequest* request = ref.request;
    const std::string body(request->buffer, size_t(request->length));
    // A shown card or an ignored body leaves the pending list. An XML object is kept there for its
    // second fetch.
    if (!showPage(body, request->url)) pendingListRemove(&owner->pending, request);
}

int ethernetHandler(List* request) {
    // Only href "ethernet" is taken. Init and resume show the disconnect card, suspend and exit
    // are taken with no action, and other events return 0 so that later handlers see them.
    if (std::strcmp(dictText(request, "href"), "ethernet") != 0) return 0;
    const char* event = dictText(request, "event");
    if (std::strcmp(event, "APP_INIT") == 0 || std::strcmp(event, "APP_RESUME") == 0) {
        postRequest(currentSession, "card=disconnect");
        return 1;
    }
    return std::strcmp(event, "APP_SUSPEND") == 0 || std::strcmp(event, "APP_EXIT") == 0;
}

// ---- urlEscape, outsideText ----

std::string outsideText(std::string_view text) {
    // Each character is mapped on its own: "a&b<c>" becomes "a", 31, "b", 30, "c", 29.
    std::string out(text);
    for (char& c : out) {
        if (c == '&') c = '\x1f';
        if (c == '<') c = '\x1e';
        if (c == '>') c = '\x1d';
    }
    return out;
}

std::string outsideText(const char* text) {
    return outsideText(std::string_view(text != nullptr ? text : ""));
}

void outsideTextInto(char* to, const char* text, size_t size) {
    // Size 0 writes nothing. Otherwise at most size-1 bytes are copied and a zero is always
    // written. With size 4, "a&bcd" becomes "a", 31, "b" and a zero; a null text gives "".
    if (size == 0) return;
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        to[i] = c == '&' ? '\x1f' : c == '<' ? '\x1e' : c == '>' ? '\x1d' : c;
    }
    to[n] = '\0';
}

std::string urlEscape(const char* text) {
    static constexpr char kReserved[] = " <>\"#%{}|+&$@=?!;:,\\^~[]`";
    // Fails the build if a character is added to the list or dropped from it.
    static_assert(sizeof kReserved - 1 == 25);
    std::string source = text != nullptr ? text : "";
    if (getUnicodeSB() != 0) {
        // Four bytes per character plus four bounds the UTF-8 text of any source character.
        std::vector<char> utf8(source.size() * 4 + 4);
        toUtf8(source.c_str(), utf8.data(), utf8.size());
        source = utf8.data();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : source) {
        // For example, "a b" gives "a%20b", and "é" in UTF-8 gives "%c3%a9". Near the limit, an
        // escape that no longer fits is skipped, but a later plain character may still be added.
        if (c > 127 || std::memchr(kReserved, c, sizeof kReserved - 1) != nullptr) {
            if (out.size() + 3 > kMaxEscaped) continue;
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (out.size() < kMaxEscaped) {
            out += char(c);
        }
    }
    return out;
}
