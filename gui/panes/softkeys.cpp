// The softkey pane: the two key faces with their labels on the bottom line,
// the numbered menu that the second key opens (nine entries a page), the
// centre picture between the keys, held deleting keys, the push-to-talk
// softkeys and the centre and PTT keys' launches of the XML services on the
// idle screen.  The labels are published in the gui area for other processes.
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "browser/browser.h"
#include "browser/session.h"
#include "cards/cardmodel.h"
#include "handset/phrases.h"
#include "handset/shmarea.h"
#include "handset/signalling.h"
#include "images/images.h"
#include "panes/pane_util.h"
#include "panes/panes.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "ui/modules.h"
#include "widgets/widgets.h"

namespace {

// kKeyReleased is the code whose third argument carries the key that was let go; kNoKey marks that
// no press is remembered.
constexpr int kKeyUp = 18, kKeyDown = 19, kKeyLeft = 20, kKeyRight = 21;
constexpr int kKeySoft1 = 24, kKeySoft2 = 25, kKeyExecute = 29, kKeyOnhook = 40, kKeyPtt = 49;
constexpr int kKeyReleased = 34;
constexpr int kNoKey = -1;

constexpr int kFontSlot = 4;
// Labels are cut to 75 pixels and centred in a 73-pixel field: a label 33 wide starts (73 - 33) /
// 2 = 20 pixels into its field.
constexpr int kLabelWidth = 75, kLabelField = 73;
// The centre picture fills the 20 columns between x 78 and the second face at x 98; the second
// key's "on" face starts 6 pixels further left.
constexpr int kCentreX = 78, kSecondFaceX = 98, kSecondOnX = 92;
// Menu entries are softkeys 1 to count - 1, because softkey 0 is the first face: page one holds
// positions 1 to 9, page two holds 10 onwards.
constexpr int kPageEntries = 9;
constexpr int kEntryHeight = 20, kMenuBorder = 2;
constexpr int kLabelsBytes = 400;  // with the terminator
constexpr int kPhraseOptions = 5813, kPhraseHide = 5814, kPhraseKeyNotActive = 350;
// At most 31 characters of a softkey's query parameter are joined to an item's http request.
constexpr int kQueryParamMax = 31;

// Requests are compared as stored, with the "&amp;" entity left unresolved.
constexpr std::string_view kMore = "MORESK";
constexpr std::string_view kQueryPrefix = "event=URL&amp;url=QueryStringParam:";
constexpr std::string_view kHttpPrefix = "event=URL&amp;url=http:";

SoftkeyList& s = softkeyList;

// Release acts only on the key whose press this pane remembered; any other release forgets the
// press.
int rememberedKey = kNoKey;
int pressedPosition = -1;  // the softkey or menu entry of the remembered press
int executeEntry = -1;     // the menu entry whose onpick waits for EXECUTE's release
// The combined request is built at EXECUTE's press, from the item highlighted then, and posted at
// its release.
std::string executeRequest;

// The talk requests of the push-to-talk softkeys.
std::string talkStart, talkStop;
// The session that the talk requests belong to; it is checked for being live before each post.
AppSession* talkSession = nullptr;

// SoftkeysSave's copy.
int savedCount = 0;
// Owned copies, freed at the next SoftkeysSave and copied again by each restore, so one save can
// be restored several times.
Item* savedItems[SOFTKEYS];

Pane& pane1() {
    return panes[PANE_SOFTKEYS];
}

const char* text(const DStr& field) {
    return DStrText(&field);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

Item* softkey(int position) {
    // A position outside the list gives nullptr, so callers need no bounds check of their own.
    return position >= 0 && position < s.count && position < SOFTKEYS ? s.items[position] : nullptr;
}

AppSession* sessionOf(const Item* item) {
    // A softkey without a session of its own posts through the session that owns the pane.
    return item->session != nullptr ? item->session : pane1().owner;
}

bool menuOpen() {
    // A selection of 0 means the menu is closed; otherwise it holds the selected softkey's
    // position.
    return s.selection != 0;
}

bool secondPage() {
    return s.selection > kPageEntries;
}

// First position and number of the entries on the menu's page.
int pageFirst() {
    return secondPage() ? kPageEntries + 1 : 1;
}
int pageEntries() {
    // With 14 softkeys, page one shows min(13, 9) = 9 entries (1 to 9) and page two shows 14 - 10
    // = 4 entries (10 to 13).
    const int rest = secondPage() ? s.count - (kPageEntries + 1) : s.count - 1;
    return std::min(rest, kPageEntries);
}

bool heldTextSet() {
    return !heldKeyText().empty();
}

void closeMenu() {
    // Setting top to bottom gives the menu view no height; clearing the runtime flags draws the
    // second key up again.
    struct View* menu = View(VIEW_MENU);
    menu->top = menu->bottom;
    s.selection = 0;
    if (Item* second = softkey(1)) second->flags &= ~SOFTKEY_RUNTIME;
    RequestRedraw(PANE_SOFTKEYS);
}

void openMenu() {
    // The menu opens on its first entry, with the second key drawn as shown and pressed in.
    s.selection = 1;
    if (Item* second = softkey(1))
        second->flags = (second->flags & ~SOFTKEY_SHOWN_PRESSED) | SOFTKEY_SHOWN | SOFTKEY_PRESSED;
    RequestRedraw(PANE_SOFTKEYS);
}

void turnPage() {
    // From page two the selection moves to entry 9, the last of page one; from page one it moves
    // to entry 10, the first of page two.
    s.selection = secondPage() ? kPageEntries : kPageEntries + 1;
    RequestRedraw(PANE_SOFTKEYS);
}

// A deleting onpick becomes the held-key text (and a pending character of an
// input stays where it is); any other empties it.
void holdIfEditing(const Item* item) {
    const char* onpick = text(item->onpick);
    if (IsEditRequest(onpick)) {
        InputStopCountdown();
        setHeldKeyText(onpick);
    } else {
        clearHeldKeyText();
    }
}

const Item* highlightedListItem() {
    const MainList& m = mainList;
    // A highlight of 0 or an index past the list's end means no item is highlighted.
    if (m.highlight == 0 || m.highlightIndex >= m.count) return nullptr;
    return m.items[m.highlightIndex];
}

// A softkey's http request takes the highlighted item's query parameter, and
// a softkey's query parameter joins the item's http request.
std::string combineQuery(const Item* key) {
    // For example, a key posting "event=URL&amp;url=http:x" while the item holds
    // "event=URL&amp;url=QueryStringParam:a=1" gives "event=URL&amp;url=http:x&amp;a=1". Requests
    // of any other shape pass unchanged.
    const std::string request = text(key->onpick);
    const Item* item = highlightedListItem();
    if (item == nullptr) return request;
    const std::string_view itemRequest = text(item->onpick);
    if (startsWith(itemRequest, kQueryPrefix) && startsWith(request, kHttpPrefix))
        return request + "&amp;" + std::string(itemRequest.substr(kQueryPrefix.size()));
    if (startsWith(itemRequest, kHttpPrefix) && startsWith(request, kQueryPrefix))
        return std::string(itemRequest) + "&amp;" +
               request.substr(kQueryPrefix.size(), kQueryParamMax);
    return request;
}

void post(const Item* item, const char* request, bool withNameValue) {
    // A softkey's request never counts as a list pick, so the browser adds no standing parameters
    // to it.
    listItemRequest = false;
    PanePost(sessionOf(item), request, withNameValue ? text(item->name) : nullptr,
             withNameValue ? text(item->value) : nullptr);
}

// A softkey's request may read an input's value: the letter still being
// tapped is written first.
void postPick(const Item* item, const char* request) {
    WidgetsReleaseInput();
    post(item, request, true);
}

void pick(int position) {
    Item* item = softkey(position);
    if (item == nullptr || DStrLength(&item->onpick) == 0) return;
    const char* onpick = text(item->onpick);
    // MORESK only turns the menu page and posts nothing.
    if (onpick == kMore) {
        turnPage();
        return;
    }
    // The first key always closes the menu. A deleting entry picked from the open menu leaves it
    // open, so that deletions can repeat.
    if (position == 0 || !menuOpen() || !IsEditRequest(onpick)) closeMenu();
    postPick(item, combineQuery(item).c_str());
}

void pressSoftkey(int key) {
    // Called only when the key exists, so the item is never null here.
    const int position = key == kKeySoft1 ? 0 : 1;
    Item* item = softkey(position);
    rememberedKey = key;
    pressedPosition = position;
    // With more than two keys the second key opens the menu instead of acting, so it sets no held
    // text.
    if (position == 0 || s.count == 2) holdIfEditing(item);
    if (position == 1 && menuOpen() && (item->flags & SOFTKEY_SHOWN))
        item->flags = (item->flags & ~SOFTKEY_SHOWN) | SOFTKEY_SHOWN_PRESSED;
    item->flags |= SOFTKEY_PRESSED;
    // The onhilite is posted without name and value, and only for a key that acts by itself.
    if (position == 0 || s.count < 3) post(item, text(item->onhilite), false);
    RequestRedraw(PANE_SOFTKEYS);
}

void pressDigit(int digit) {
    // Digits count within the page: on page two, digit 3 maps to position 3 + 10 - 1 = 12.
    const int position = digit + pageFirst() - 1;
    rememberedKey = digit;
    pressedPosition = position;
    // A digit past the page's last entry is still remembered, but finds no item; at release,
    // pressedPosition >= count stops the pick.
    const Item* item = position < pageFirst() + pageEntries() ? softkey(position) : nullptr;
    if (item == nullptr) return;
    if (IsEditRequest(text(item->onpick))) {
        InputStopCountdown();
        setHeldKeyText(text(item->onpick));
    } else if (DStrLength(&item->onhilite) != 0) {
        PanePost(sessionOf(item), text(item->onhilite), text(item->name), text(item->value));
    } else {
        clearHeldKeyText();
    }
}

void executeInMenu() {
    // An entry without an onhilite posts its pick at once. With one, the onhilite is posted now
    // and the pick waits for EXECUTE's release.
    Item* item = softkey(s.selection);
    if (item == nullptr || DStrLength(&item->onpick) == 0) return;
    const char* onpick = text(item->onpick);
    if (onpick == kMore) {
        turnPage();
        return;
    }
    holdIfEditing(item);
    if (DStrLength(&item->onhilite) == 0) {
        if (!IsEditRequest(onpick)) closeMenu();
        postPick(item, onpick);
        return;
    }
    // The onpick waits for EXECUTE's release; the menu stays meanwhile.
    if (Item* second = softkey(1)) second->flags |= SOFTKEY_PRESSED;
    executeEntry = s.selection;
    executeRequest = combineQuery(item);
    rememberedKey = kKeyExecute;
    post(item, text(item->onhilite), true);
    RequestRedraw(PANE_SOFTKEYS);
}

void releaseExecute() {
    // The entry is forgotten before posting, so a second release finds nothing pending.
    Item* item = softkey(executeEntry);
    executeEntry = -1;
    if (item == nullptr) return;
    if (!IsEditRequest(text(item->onpick))) closeMenu();
    postPick(item, executeRequest.c_str());
}

// The text after a URL's scheme: after the first ":" and two more characters
// (the "//"), never beyond the end; empty without a ":".
std::string withoutScheme(const char* url, size_t size) {
    const std::string_view u(url, strnlen(url, size));
    const size_t colon = u.find(':');
    if (colon == std::string_view::npos) return {};
    return std::string(u.substr(std::min(colon + 3, u.size())));
}

bool idleLaunchPossible() {
    return IdleMenuEnabled() && mainList.count == 0;
}

// The centre key on the idle screen opens the information pages.
void launchInformation() {
    // Unregistered, the key only shows the phrase prompt and neither flashes nor posts.
    if (SIG3_getRegisterOk() == 0) {
        phrasePrompt(kPhraseKeyNotActive);
        return;
    }
    IdleFlash("highlight_help.png");
    titleIconKind = 1;
    // Each configuration text is bounded by its array, so a field without a terminator cannot run
    // on.
    const std::string request =
        "event=APP_REQUEST&amp;simple=true&amp;target=sbxml://" +
        withoutScheme(cfgUrl.informationUrl, sizeof cfgUrl.informationUrl) + "?locale=" +
        std::string(cfgUi.userLocaleName,
                    strnlen(cfgUi.userLocaleName, sizeof cfgUi.userLocaleName)) +
        ";name=" + getDeviceName() + ";id=4021";
    listItemRequest = false;
    PanePost(currentSession, request.c_str());
}

// The PTT key on the idle screen opens the push-to-talk page.
void launchPtt() {
    const char* url = cfgUrl.pttUrl;
    // A URL without ':' within its array counts as unset, and the key reports that it is not
    // active.
    const bool hasScheme = std::memchr(url, ':', strnlen(url, sizeof cfgUrl.pttUrl)) != nullptr;
    if (SIG3_getRegisterOk() == 0 || !hasScheme) {
        phrasePrompt(kPhraseKeyNotActive);
        return;
    }
    IdleFlash("highlight_globe.png");
    titleIconKind = 0;
    std::string target = withoutScheme(url, sizeof cfgUrl.pttUrl);
    constexpr std::string_view kDeviceName = "#DEVICENAME#";
    // Only the first "#DEVICENAME#" is replaced.
    if (const size_t at = target.find(kDeviceName); at != std::string::npos)
        target.replace(at, kDeviceName.size(), getDeviceName());
    const std::string request = "event=APP_REQUEST&amp;simple=true&amp;target=sbxml://" + target;
    PanePost(currentSession, request.c_str());
}

AppSession* talkSessionNow() {
    return sessionLive(talkSession) ? talkSession : currentSession;
}

int pressPtt() {
    // Away from the idle menu, or with list items, PTT posts the known start request; without one
    // the key is not consumed.
    if (!IdleMenuEnabled() || mainList.count != 0) {
        if (talkStart.empty()) return 0;
        PanePost(talkSessionNow(), talkStart.c_str());
        return 1;
    }
    launchPtt();
    return 1;
}

int release(int key) {
    // PTT release posts the stop request first; if there is no stop request, it falls through and,
    // not being remembered, goes unconsumed.
    if (key == kKeyPtt && !talkStop.empty()) {
        PanePost(talkSessionNow(), talkStop.c_str());
        rememberedKey = kNoKey;
        return 1;
    }
    if (key == kKeyExecute && executeEntry >= 0 && rememberedKey == kKeyExecute) {
        rememberedKey = kNoKey;
        releaseExecute();
        return 1;
    }
    // A softkey is drawn up again at its release, remembered or not; the
    // second of more than two stays down while its menu is open.
    if (key == kKeySoft1 || (key == kKeySoft2 && s.count <= 2))
        if (Item* item = softkey(key - kKeySoft1)) {
            item->flags &= ~SOFTKEY_PRESSED;
            RequestRedraw(PANE_SOFTKEYS);
        }
    // A release of a key this pane did not take forgets whatever press was remembered and is not
    // consumed.
    if (key != rememberedKey) {
        rememberedKey = kNoKey;
        return 0;
    }
    rememberedKey = kNoKey;
    // The second of three or more keys toggles the menu at its release rather than picking.
    if (key == kKeySoft2 && s.count > 2) {
        if (menuOpen())
            closeMenu();
        else
            openMenu();
        return 1;
    }
    // Digits pick only while the menu is open.
    if (key == kKeySoft1 || key == kKeySoft2 || (key >= 1 && key <= 9 && menuOpen())) {
        if (pressedPosition < s.count) pick(pressedPosition);
        return 1;
    }
    return 0;
}

// ---- drawing ----

void drawLabel(const char* label, int x, bool shown, struct View* view) {
    std::string cut(label);
    cut.append(3, '\0');
    // FitText returns the fitted width, which centres the label; a shown key gets blue text on
    // light gray.
    const int width = FitText(cut.data(), kLabelWidth);
    cut.resize(std::strlen(cut.c_str()));
    DrawTextAt(cut.c_str(), int(cut.size()), x + (kLabelField - width) / 2, 0,
               shown ? COLOUR_BLUE : COLOUR_WHITE, shown ? COLOUR_LIGHTGRAY : colourSoftkeyLabel,
               view);
}

std::string phrase(int id) {
    // The buffer starts empty, so a failed lookup yields an empty label.
    char label[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(id, label);
    return label;
}

void drawMenu() {
    struct View* menu = View(VIEW_MENU);
    const int entries = pageEntries();
    if (!menuOpen() || entries <= 0) {
        menu->top = menu->bottom;
        return;
    }
    // The menu grows upwards by 20 rows for each entry plus a 2-row border top and bottom: four
    // entries take 84 rows. A single entry gets both the top and the bottom picture.
    menu->top = uint8_t(menu->bottom - (entries * kEntryHeight + 2 * kMenuBorder));
    const int first = pageFirst();
    for (int n = 0; n < entries; ++n) {
        const int y = kMenuBorder + n * kEntryHeight;
        if (n == 0) DrawPicture("softkeymenu_top.png", 0, 0, menu);
        if (n == entries - 1)
            DrawPicture("softkeymenu_bottom.png", 0, y, menu);
        else if (n > 0)
            DrawPicture("softkeymenu_middle.png", 0, y, menu);
        const bool selected = first + n == s.selection;
        if (selected) DrawPicture("softkeymenu_selection.png", 6, y + 1, menu);
        const Item* item = softkey(first + n);
        // Entries are numbered 1 to 9 on each page, matching the digit keys.
        std::string entry = std::to_string(n + 1) + "  " + (item ? text(item->text) : "");
        entry.append(3, '\0');
        FitText(entry.data(), kLabelWidth);
        entry.resize(std::strlen(entry.c_str()));
        DrawTextAt(entry.c_str(), int(entry.size()), 9, y, selected ? colourBackground : colourText,
                   selected ? COLOUR_WHITE : colourListBackground, menu);
    }
}

// The labels for other processes, "%s, " each, within the area's 400 bytes.
void publishLabels() {
    std::string labels;
    for (int i = 0; i < s.count; ++i) {
        const Item* item = softkey(i);
        const char* label = item != nullptr ? text(item->text) : "";
        // For example, the labels "OK", "" and "Back" publish "OK, NULL, Back, ".
        const char* shown = label[0] == '\0'                      ? "NULL"
                            : std::strcmp(label, "\x1e\x1e") == 0 ? "EditBack"
                            : std::strcmp(label, ">>") == 0       ? "EditFwd"
                                                                  : label;
        const std::string piece = std::string(shown) + ", ";
        // A piece that would reach 400 bytes is logged and skipped, and the rest of the labels are
        // still tried, so the published text always leaves room for its terminator.
        if (labels.size() + piece.size() >= size_t(kLabelsBytes)) {
            syslog(LOG_WARNING, "KeyBuffer overflow! %s#%s\n", labels.c_str(), shown);
            continue;
        }
        labels += piece;
    }
    setGGuiVarVal(SHM_KIND_TEXT, GGUI_KEY_LABELS, labels.c_str());
}

bool contains(const char* haystack, const char* part) {
    return std::strstr(haystack, part) != nullptr;
}

// The push-to-talk softkeys of the card, remembered until the main loop or
// the XML services clear them.
void findTalkRequests() {
    // Talk requests that are already known are only rebound to the current session; the scan runs
    // only while neither is set.
    if (!talkStart.empty() || !talkStop.empty()) {
        talkSession = currentSession;
        setPttSoftkeysShown(true);
        return;
    }
    for (int i = 0; i < s.count; ++i) {
        const Item* item = softkey(i);
        if (item == nullptr) continue;
        const char* onpick = text(item->onpick);
        bool found = false;
        // Stop is tested first because "url=RTPTx:Stop" also contains "url=RTPTx:" and would
        // otherwise count as a start.
        if (contains(onpick, "stopTalk=Y") || contains(onpick, "url=RTPTx:Stop") ||
            contains(onpick, "url=RTPMTx:Stop")) {
            talkStop = onpick;
            found = true;
        } else if (contains(onpick, "startTalk=Y") || contains(onpick, "url=RTPTx:") ||
                   contains(onpick, "url=RTPMTx:")) {
            talkStart = onpick;
            found = true;
        }
        const char* onhilite = text(item->onhilite);
        // Only the onhilite's first "RTP" is examined: it must begin "RTPTx:" or "RTPMTx:" to
        // count as a start request.
        if (const char* rtp = std::strstr(onhilite, "RTP")) {
            if (startsWith(rtp, "RTPTx:") || startsWith(rtp, "RTPMTx:")) {
                talkStart = onhilite;
                found = true;
            }
        }
        if (found) {
            talkSession = currentSession;
            setPttSoftkeysShown(true);
        }
    }
}

void drawCentre(struct View* view) {
    // The picture has transparent parts: the line under it is put back first.
    if (const Bitmap* line = BMP_GetImageMapByURL("softkeyline.png"))
        DrawBitmapPart(line, kCentreX, 0, kSecondFaceX - kCentreX, view->bottom - view->top,
                       kCentreX, 0, view);
    DrawPicture(SoftkeyCentrePicture(), kCentreX, 0, view);
}

}  // namespace

const char* SoftkeyCentrePicture() {
    // Ten or fewer softkeys fit the menu on one page. When the main view is closed, the 4-way
    // picture is shown.
    if (menuOpen()) return s.count <= 10 ? "softkey_middle.png" : "softkey_center_up-down.png";
    const MainList& m = mainList;
    if (!ViewOpen(View(VIEW_MAIN))) return "softkey_center_4way.png";
    const int page = linesPerPage;
    if (m.firstLineItemLine == NO_LINE_ITEM) {
        const int scroll = statsScrollIndicator();
        // The statistics indicator, when it is 0 or more, decides: 0 means down, 1 means up,
        // anything else both.
        if (scroll >= 0)
            return scroll == 0   ? "softkey_center_down.png"
                   : scroll == 1 ? "softkey_center_up.png"
                                 : "softkey_center_up-down.png";
        const bool onePage = m.linesUsed <= page;
        const Item* item = highlightedListItem();
        if (item != nullptr && (item->flags & ITEM_BY_DIGIT))
            return onePage ? "softkey_center_left-right.png" : "softkey_center_4way.png";
        if (onePage) return "softkey_middle.png";
        if (m.topLine == 0) return "softkey_center_down.png";
        if (m.topLine >= m.linesUsed - page) return "softkey_center_up.png";
        return "softkey_center_up-down.png";
    }
    if (m.lineMode != 1) return "softkey_center_left.png";
    return m.firstLineItemLine < page ? "softkey_center_left-right.png" : "softkey_center_4way.png";
}

bool IsEditRequest(const char* request) {
    // Only exact matches count, so a deleting request with anything appended does not repeat.
    if (request == nullptr) return false;
    for (const char* edit :
         {"event=KEY_DELETE", "event=URL&amp;url=SoftKey:<<", "event=URL&amp;url=SoftKey:\x1e\x1e"})
        if (std::strcmp(request, edit) == 0) return true;
    return false;
}

void SoftkeyPaneReset(Pane* pane) {
    WidgetsDestroy(pane);
    // An open menu is collapsed to zero height, and every press, pending EXECUTE pick and
    // remembered key is forgotten.
    if (s.selection != 0) {
        struct View* menu = View(VIEW_MENU);
        menu->top = menu->bottom;
    }
    SoftkeysClear();
    rememberedKey = kNoKey;
    pressedPosition = executeEntry = -1;
}

void SoftkeyPaneDone(Pane*) {}

void SoftkeyPaneDraw(Pane* pane) {
    struct View* view = View(VIEW_SOFTKEYS);
    FontSlotKeeper slot(kFontSlot);
    WidgetsBegin(pane);
    // Fewer than three keys have no menu, and a selection past the shrunken list is dropped.
    if (s.count <= 2 || s.selection >= s.count) s.selection = 0;
    const bool held = heldTextSet();
    const Item* first = softkey(0);
    Item* second = softkey(1);
    // A menu closed by another pane (a panel that opened) leaves the key up.
    if (second != nullptr && !menuOpen() &&
        (second->flags & (SOFTKEY_SHOWN | SOFTKEY_SHOWN_PRESSED)))
        second->flags &= ~SOFTKEY_RUNTIME;

    DrawPicture("softkeyline.png", 0, 0, view);
    // A face is also drawn down while its deleting request is the held text; for the second key
    // this applies only with exactly two keys.
    const bool firstDown = first != nullptr && ((first->flags & SOFTKEY_PRESSED) ||
                                                (held && IsEditRequest(text(first->onpick))));
    DrawPicture(firstDown ? "softkey_pressed.png" : "softkey_idle.png", 0, 0, view);
    drawCentre(view);
    const bool secondShown = second != nullptr && menuOpen() &&
                             (second->flags & (SOFTKEY_SHOWN | SOFTKEY_SHOWN_PRESSED));
    const bool secondDown =
        second != nullptr && ((second->flags & SOFTKEY_PRESSED) ||
                              (s.count == 2 && held && IsEditRequest(text(second->onpick))));
    // The "on" face appears only while the menu is open and the key is pressed.
    if (secondDown && secondShown)
        DrawPicture("softkey_on.png", kSecondOnX, 0, view);
    else
        DrawPicture(secondDown ? "softkey_pressed2.png" : "softkey_idle2.png", kSecondFaceX, 0,
                    view);

    if (first != nullptr) drawLabel(text(first->text), 2, false, view);
    if (second != nullptr) {
        // With three or more keys, the second key's label is the Options phrase while the menu is
        // closed and the Hide phrase while it is open.
        const std::string label = s.count <= 2 ? std::string(text(second->text))
                                  : menuOpen() ? phrase(kPhraseHide)
                                               : phrase(kPhraseOptions);
        drawLabel(label.c_str(), view->right - view->left - 76, secondShown, view);
    }
    drawMenu();
    // Every draw republishes the labels and rescans for talk requests, so both follow each change
    // of the softkeys.
    publishLabels();
    findTalkRequests();
    WidgetsEnd(pane);
}

void SoftkeyCentreDraw() {
    drawCentre(View(VIEW_SOFTKEYS));
}

int SoftkeyPaneKey(Pane*, int code, int released) {
    if (code == kKeyReleased) return release(released);
    if (code == kKeyPtt) return pressPtt();
    // A softkey press is taken only when that key exists.
    if ((code == kKeySoft1 && s.count >= 1) || (code == kKeySoft2 && s.count >= 2)) {
        pressSoftkey(code);
        return 1;
    }
    if (code == kKeyExecute && !menuOpen()) {
        // EXECUTE with the menu closed launches the information pages only on the idle menu with
        // an empty list; otherwise the key passes on.
        if (!idleLaunchPossible()) return 0;
        launchInformation();
        return 1;
    }
    if (!menuOpen()) return 0;
    switch (code) {
        case kKeyExecute:
            executeInMenu();
            return 1;
        case kKeyUp:
        case kKeyDown: {
            const int last = s.count - 1;
            // The selection wraps over both pages: with 14 keys, Down at 13 gives 1 and Up at 1
            // gives 13. Crossing entry 9 switches the page, because the page is derived from the
            // selection.
            int selection = s.selection + (code == kKeyDown ? 1 : -1);
            if (selection > last) selection = 1;
            if (selection < 1) selection = last;
            s.selection = uint8_t(selection);
            RequestRedraw(PANE_SOFTKEYS);
            return 1;
        }
        case kKeyLeft:
        case kKeyRight:
            // Left and Right are swallowed while the menu is open.
            return 1;
        case kKeyOnhook:
            // On-hook closes the menu but is not consumed, so the other panes still see it.
            closeMenu();
            return 0;
        default:
            break;
    }
    if (code >= 1 && code <= 9) {
        pressDigit(code);
        return 1;
    }
    return 0;
}

void pttSoftkeysSet(const char* start, const char* stop, AppSession* session) {
    talkStart = start;
    talkStop = stop;
    talkSession = session;
    // The softkeys count as shown when either request is set.
    setPttSoftkeysShown(!talkStart.empty() || !talkStop.empty());
}

void pttSoftkeysClear() {
    talkStart.clear();
    talkStop.clear();
    talkSession = nullptr;
    setPttSoftkeysShown(false);
}

void SoftkeysSave() {
    // The previous copies are freed first; at most SOFTKEYS keys are copied.
    for (int i = 0; i < savedCount; ++i) ItemFree(savedItems[i]);
    savedCount = 0;
    for (int i = 0; i < s.count && i < SOFTKEYS; ++i)
        savedItems[savedCount++] = ItemCopy(s.items[i]);
}

void SoftkeysRestore() {
    // The menu closes first, so no selection points into the restored list.
    if (menuOpen()) closeMenu();
    SoftkeysClear();
    for (int i = 0; i < savedCount; ++i) {
        s.items[i] = ItemCopy(savedItems[i]);
        // Restored keys lose their runtime flags and are drawn up.
        if (s.items[i] != nullptr) s.items[i]->flags &= ~SOFTKEY_RUNTIME;
    }
    s.count = uint8_t(savedCount);
    RequestRedraw(PANE_SOFTKEYS);
}
