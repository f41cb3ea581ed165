// The choice lists: item-list lookups, the LISTSELECT card (the network
// profiles and the lists of the pages), the highlight (SETCURSEL) and the
// pick (LIST_SELECT).
#include <cstring>
#include <string>

#include "apps/settings/choice_lists.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "containers/containers.h"
#include "settings/settings_cache.h"

namespace settings {

// Zero-based row highlighted in the open list; addList and setCurSel set it, and listSelect shows
// it as hilite plus 1.
int listSelection = 0;
// WEP key being edited, from 0 to 3 as taken from "no"; the title and the KEYSTR variable show it
// plus 1.
int wepKeyNumber = 0;

namespace {

constexpr int kPhraseProfilesTitle = 5905;
constexpr int kPhraseProfilesPrompt = 5904;
constexpr int kPhraseProfileNumber = 5909;
constexpr int kPhraseWepKey = 5962;
constexpr int kPhraseSelectWlan = 5990;
constexpr int kPhraseSelect = 5941;  // "Select ", before a phone list's title
constexpr int kListRows = 10;        // items 0 to 9 of the card

// True only when the two strings are equal.
bool is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// "Profile %d" in the user's language; a translation that does not take
// one number is not used as a format.
std::string profileNumberName(int number) {
    return phraseWithNumber(kPhraseProfileNumber, "Profile %d", number);
}

std::string profileName(const WlanProfile& profile, int index) {
    // strnlen keeps the read inside the field even if the stored name fills it without a
    // terminator.
    const std::string name(profile.profileName,
                           strnlen(profile.profileName, sizeof profile.profileName));
    return name.empty() ? profileNumberName(index + 1) : name;
}

// Compares each profile's enabled state as true or false against savedEnabled; any difference
// means the list has changes to save.
bool profileFlagsChanged() {
    for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i)
        if ((wlanProfiles[i].profileEnabled != 0) != (savedEnabled[i] != 0)) return true;
    return false;
}

// Items of the profile list; the highlight is the first enabled profile.
int addProfiles(CardRequest& request) {
    // "netpro" is the src that listSelect maps back to the profile list.
    request.add("listname", phrase(kPhraseProfilesTitle))
        .add("listpro", phrase(kPhraseProfilesPrompt))
        .add("src", "netpro")
        .add("lock", lockIcon(false));
    int hilite = 0;
    for (int i = 0; i < CFG_NUM_WLAN_PROFILES; ++i) {
        const bool enabled = wlanProfiles[i].profileEnabled != 0;
        const std::string n = std::to_string(i);
        request.add("i" + n, enabled ? "checked.png" : "unchecked.png")
            .add("n" + n, profileName(wlanProfiles[i], i));
        // hilite is 1-based and follows the first enabled profile: if profile 0 is off and profile
        // 1 is on, hilite is 2; with none enabled it is 1.
        if (enabled && hilite == 0) hilite = i + 1;
    }
    return hilite != 0 ? hilite : 1;
}

// Items of a page's list; false when the list refuses to open.
bool addList(CardRequest& request, const ChoiceList& list) {
    // A nonzero phrase id takes precedence over the literal title text.
    std::string title = list.title != 0 ? phrase(list.title) : std::string(list.titleText);
    // The WEP key length title carries the key number, so wepKeyNumber 2 shows as "... 3".
    if (list.kind == kListWepKeyLength) title += " " + std::to_string(wepKeyNumber + 1);
    // WLAN lists get no prompt here; their prompt is added after the items.
    if (isWlanList(list.kind)) {
        request.add("listname", title).add("src", list.src);
    } else {
        // Prompt order: the list's own phrase, then "Select " plus the title for lists saved to
        // the phone, otherwise empty.
        request.add("listname", title)
            .add("listpro", list.prompt != 0               ? phrase(list.prompt)
                            : list.save == ListSave::phone ? phrase(kPhraseSelect) + title
                                                           : std::string())
            .add("src", list.src);
    }
    const int32_t value = list.current();
    const ListItem* items = listItems(list);
    // listRow falls back to the nearest lower value, or row 0, so a stored value that is not in
    // the list still highlights a row.
    const int selected = listRow(items, value);
    // At most kListRows items are shown, stopping earlier at the list terminator.
    for (int row = 0; items[row].text != nullptr && row < kListRows; ++row) {
        const std::string n = std::to_string(row);
        request.add("i" + n, row == selected ? "icon_radiosel.png" : "icon_radiounsel.png")
            .add("n" + n, items[row].text);
    }
    // Stored even when the WLAN check below refuses, in which case the card is never posted.
    listSelection = selected;
    if (isWlanList(list.kind)) {
        request.add("listpro", phrase(kPhraseSelectWlan));
        // A refused WLAN list returns false, and listSelect then shows nothing.
        if (!mayEdit(true)) return false;
    }
    return true;
}

// Saves the menu position, marks the page as being returned to and rebuilds it with no params, so
// listSelect reuses the open listKind.
void redrawList(SettingsState& s) {
    menustack::push();
    s.returning = 1;
    listSelect(s, nullptr);
}

void pickProfile(SettingsState& s, int sel, const char* reason) {
    if (sel >= CFG_NUM_WLAN_PROFILES) return;
    // Editing is allowed while locked: it picks the profile and moves to its menu without
    // redrawing the list.
    if (is(reason, "edit")) {
        setProfileIndex(sel);
        post("event=NWKPROCONFIG");
        return;
    }
    // Save and toggle need the settings unlocked; locked, the notice is shown and the list is
    // still redrawn.
    if (!unlocked) {
        notice(kPhraseSettingsLocked);
    } else if (is(reason, "save")) {
        if (mayOpen()) storeProfiles();
    } else {
        WlanProfile& profile = wlanProfiles[sel];
        // A profile with no SSID (length 0 or less) cannot be enabled; disabling is always
        // allowed, and the flag flips between 0 and 1.
        if (profile.profileEnabled == 0 && profile.ssidLength <= 0)
            notice(kPhraseEmptySsid);
        else
            profile.profileEnabled = profile.profileEnabled == 0 ? 1 : 0;
    }
    // The redraw updates the checkbox icons and, through setCurSel's rule, the save keys.
    redrawList(s);
}

void saveList(const ChoiceList& list) {
    // USB and WLAN values are stored only if maySave allows; the phone's global mode is saved
    // without that check.
    switch (list.save) {
        case ListSave::usb:
            if (maySave()) setUSBSettings(&cfgUsb);
            break;
        case ListSave::phone:
            saveGlobalMode();
            break;
        case ListSave::wlan:
            if (maySave()) storeWlanEditCopy();
            break;
    }
}

}  // namespace

// Counts entries up to the null text; a null list counts as 0.
int listLength(const ListItem* items) {
    int n = 0;
    while (items != nullptr && items[n].text != nullptr) ++n;
    return n;
}

// Gives the first row with the exact value, otherwise the row with the largest value below it,
// otherwise row 0; with values 0 to 7, the value 9 gives the row of 7 and the value -1 gives row
// 0.
int listRow(const ListItem* items, int32_t value) {
    int best = -1;
    for (int row = 0; row < listLength(items); ++row) {
        if (items[row].value == value) return row;
        if (items[row].value < value && (best < 0 || items[row].value > items[best].value))
            best = row;
    }
    return best < 0 ? 0 : best;
}

const char* listText(const ListItem* items, int32_t value) {
    // Gives an empty string for an empty or null list instead of reading past its end.
    return listLength(items) == 0 ? "" : items[listRow(items, value)].text;
}

const ChoiceList* findChoiceList(int kind) {
    // choiceLists ends with kind 0; the first list with a matching kind is returned.
    for (const ChoiceList* list = choiceLists; list->kind != 0; ++list)
        if (list->kind == kind) return list;
    return nullptr;
}

const ChoiceList* findChoiceList(const char* src) {
    for (const ChoiceList* list = choiceLists; list->kind != 0; ++list)
        if (is(list->src, src)) return list;
    return nullptr;
}

// LISTSELECT: "src" names the list (none: the open one again).
void listSelect(SettingsState& s, List* params) {
    const char* src = param(params, "src");
    if (src[0] != '\0') {
        // Reset first, so an unknown src or a rejected key number leaves no list open and a later
        // redraw with an empty src shows nothing.
        listKind = kListNone;
        if (is(src, "netpro")) {
            listKind = kListProfiles;
        } else if (const ChoiceList* list = findChoiceList(src)) {
            if (list->kind == kListWepKeyLength) {
                // The key number must be 0 to 3; a negative result means it was rejected.
                const int no = paramNumber(params, "no", 0, 3);
                if (no < 0) return;
                wepKeyNumber = no;
            }
            listKind = list->kind;
        } else {
            return;  // a list this application does not have
        }
    }
    CardRequest request = CardRequest::card("LISTSELECT");
    int hilite = 0;
    if (listKind == kListProfiles) {
        // Opening the profile list needs the same open check as the other pages.
        if (!mayOpen()) return;
        hilite = addProfiles(request);
    } else if (const ChoiceList* list = findChoiceList(listKind)) {
        if (!addList(request, *list)) return;
        hilite = listSelection + 1;
    } else {
        return;
    }
    request.add("hilite", hilite);
    // Only while the page is kPageList do setCurSel and listSelected act.
    s.page = kPageList;
    request.post();
    // The WEP key length list gets its own soft-key card.
    CardRequest::card(listKind == kListWepKeyLength ? "listselkeys2" : "listselkeys").post();
    navigate();
}

// SETCURSEL: the highlight moved to item "sel".
void setCurSel(SettingsState& s, List* params) {
    if (s.page != kPageList) return;
    // The range for sel is the profile count, the open list's item count, or 0 when no list is
    // open.
    const int count = listKind == kListProfiles ? CFG_NUM_WLAN_PROFILES
                      : findChoiceList(listKind) != nullptr
                          ? listLength(listItems(*findChoiceList(listKind)))
                          : 0;
    const int sel = paramNumber(params, "sel", 0, count - 1);
    if (sel < 0) return;
    listSelection = sel;
    if (listKind != kListProfiles) return;
    // Only the profile list changes its keys: locked or unchanged flags keep edit and back keys,
    // otherwise the save keys appear.
    post(!unlocked || !profileFlagsChanged() ? "card=listeditbackkeys" : "card=listsaveeditkeys");
}

// LIST_SELECT: item "sel" was picked ("reason": save, edit or select).
void listSelected(SettingsState& s, List* params) {
    if (s.page != kPageList) return;
    const char* reason = param(params, "reason");
    if (listKind == kListProfiles) {
        // An out-of-range sel is dropped without a redraw.
        const int sel = paramNumber(params, "sel", 0, CFG_NUM_WLAN_PROFILES - 1);
        if (sel >= 0) pickProfile(s, sel, reason);
        return;
    }
    const ChoiceList* list = findChoiceList(listKind);
    if (list == nullptr) return;
    const ListItem* items = listItems(*list);
    const int sel = paramNumber(params, "sel", 0, listLength(items) - 1);
    if (sel < 0) return;
    // The lock keeps the network, WLAN and USB values as they are.
    if (list->save != ListSave::phone && !mayEdit(list->save == ListSave::wlan)) return;
    // take changes the setting's working value; only the reason "save" stores it.
    list->take(items[sel].value);
    if (is(reason, "save")) {
        saveList(*list);
        // After a key length is saved, the user goes straight to editing that key's string instead
        // of back to the list.
        if (list->kind == kListWepKeyLength) {
            post(("event=WLANEDIT&amp;var=KEYSTR" + std::to_string(wepKeyNumber + 1) +
                  "&amp;reason=edit")
                     .c_str());
            return;
        }
    }
    // The redraw moves the radio mark to the value just taken.
    redrawList(s);
}

}  // namespace settings
