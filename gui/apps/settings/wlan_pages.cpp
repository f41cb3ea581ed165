// The WLAN page of a network profile: its card, the value inputs with their
// checks, the primary WEP key, and the WLAN choice lists.  Everything edits
// the edit copy (wlanProfileCopy) and stores it whole.
//
// Secrets (password, pre-shared key, WEP keys) never leave the record: the
// page shows stars, and their inputs offer neither a suggestion nor the
// current value.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/settings/choice_lists.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "locale/codepage.h"
#include "settings/settings_cache.h"

namespace settings {

namespace {

constexpr int kPhraseDisabled = 5897;
constexpr int kPhraseEnabled = 5898;
constexpr int kPhraseHexDigits = 4948;
constexpr int kPhraseKeyLength = 4949;
constexpr int kPhraseMinimumLength = 5872;
constexpr int kPhraseEmptySsidHere = 5723;
constexpr int kSecurityAkm = 5;  // "Auto (AKM)": the pre-shared key's mode
// Bits of staticKeyStyle: bit 1 marks ASCII WEP keys and bit 2 a hex pre-shared key.
constexpr int32_t kStyleAsciiWep = 1;
constexpr int32_t kStyleHexPsk = 2;
// A hex pre-shared key is exactly 64 digits; an ASCII one is limited to 63 characters (see
// fitRowToKeyStyle).
constexpr size_t kPskHexDigits = 64;
constexpr size_t kPskMinimum = 8;
// One byte less than the field leaves room for a terminating zero.
constexpr size_t kNameBytes = sizeof(WlanProfile::profileName) - 1;
constexpr size_t kTextBytes = sizeof(WlanProfile::userName) - 1;
constexpr const char* kStars = "********";

bool is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// Every getter and setter works on this edit copy, never on the stored table.
WlanProfile& edit() {
    return wlanProfileCopy;
}

bool pskMode() {
    return edit().securityMode == kSecurityAkm;
}

// 1 when the keys the page shows are typed as ASCII: the pre-shared key's
// bit in PSK mode, the WEP keys' otherwise.
int32_t keyStyleAscii() {
    const int32_t style = edit().staticKeyStyle;
    // The PSK bit means hex, so its sense is inverted: a style of 3 gives 0 (hex) in PSK mode and
    // 1 (ASCII) otherwise.
    if (pskMode()) return (style & kStyleHexPsk) == 0 ? 1 : 0;
    return style & kStyleAsciiWep;
}

// KEYSTR1..KEYSTR4: the key's number 0..3, else -1.
int wepKeyOfRow(const VarRow& row) {
    // "KEYSTR3" gives 2; "KEYSTR5", "KEYSTR0" and "KEYSTR12" give -1.
    if (std::strncmp(row.name, "KEYSTR", 6) != 0) return -1;
    const int n = row.name[6] - '1';
    return n >= 0 && n < 4 && row.name[7] == '\0' ? n : -1;
}

bool isSecretRow(const VarRow& row) {
    return wepKeyOfRow(row) >= 0 || is(row.name, "WEPPASS") || is(row.name, "WEPPHRASE");
}

int wepTextLength(int key) {
    return wepKeyTextLength(edit().wepKeys[key].keyLength,
                            (edit().staticKeyStyle & kStyleAsciiWep) != 0);
}

// The length of text cut to at most max bytes without splitting a
// character of a double-byte character set.
size_t wholeCharacters(const char* text, size_t max) {
    const size_t length = std::strlen(text);
    // Outside double-byte encodings the text is cut at max bytes.
    if (!isDoubleByteEncoding(localeEncoding)) return std::min(length, max);
    size_t at = 0;
    while (at < length) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Bytes below 0x80, and in Shift-JIS also bytes 0xA1..0xDF, are single characters; any
        // other byte starts a pair.
        const bool single = c < 0x80 || (localeEncoding == ENC_SHIFT_JIS && c >= 0xA1 && c <= 0xDF);
        const size_t width = single ? 1 : 2;
        // The cut stops before a character that would pass max, and before a lead byte that has no
        // second byte. For example, with max 5 and "ab" followed by two double-byte characters,
        // the result is 4.
        if (at + width > max || at + width > length) break;
        at += width;
    }
    return at;
}

// A text field of the record: the first n bytes and zeros after them.
void putField(char* field, size_t size, const char* text, size_t n) {
    std::memset(field, 0, size);
    // With n at most size - 1 the field keeps a terminating zero; the SSID may fill its field
    // entirely.
    std::memcpy(field, text, std::min(n, size));
}

void refuseKey(int phraseId) {
    // Key refusals are posted as an NC_INVALID card; the pass phrase's refusals go through notice
    // instead.
    CardRequest::card("NC_INVALID").add("msg", phrase(phraseId)).post();
}

void setText(VarRow& row, const char* text) {
    // snprintf cuts the text to kRowText - 1 bytes.
    std::snprintf(row.value, kRowText, "%s", text);
}

// The flags and maximum of the rows whose kind follows the key style.
void fitRowToKeyStyle(VarRow& row) {
    const int key = wepKeyOfRow(row);
    if (key >= 0) {
        // This also selects the key that the key-length list reads and sets, through wepKeyNumber.
        wepKeyNumber = key;
        row.maxlen = wepTextLength(key);
        row.flags = (edit().staticKeyStyle & kStyleAsciiWep) ? kRowText8 | kRowMasked
                                                             : kRowHex | kRowMasked;
    } else if (is(row.name, "WEPPHRASE")) {
        const bool hex = (edit().staticKeyStyle & kStyleHexPsk) != 0;
        // Hex means exactly 64 digits; ASCII allows at most 63 characters.
        row.maxlen = hex ? int(kPskHexDigits) : int(kPskHexDigits - 1);
        row.flags = hex ? kRowHex | kRowMasked : kRowText8 | kRowMasked;
    }
}

std::string inputFlags(const VarRow& row) {
    if (row.flags & kRowHex) return (row.flags & kRowMasked) ? "*h" : "h";
    std::string flags = (row.flags & kRowText8) ? "AN" : "N.";
    if (row.flags & kRowMasked) flags += "*";
    return flags;
}

bool hexText(const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

// The pre-shared key's checks; 0 when the text may be stored.
int pskRefusal(const char* text) {
    // An empty text is accepted and clears the key. A hex key must be exactly 64 hex digits, and a
    // wrong length gets the minimum-length phrase. An ASCII key needs at least 8 characters, so
    // "secret1" is refused.
    const size_t length = std::strlen(text);
    if (length == 0) return 0;  // clears the key
    if (edit().staticKeyStyle & kStyleHexPsk) {
        if (length != kPskHexDigits) return kPhraseMinimumLength;
        return hexText(text) ? 0 : kPhraseHexDigits;
    }
    return length < kPskMinimum ? kPhraseMinimumLength : 0;
}

// The entered text into the edit copy; false (with the refusal shown) when
// it is refused.
bool takeValue(VarRow& row, const char* text) {
    WlanProfile& p = edit();
    const size_t length = std::strlen(text);
    if (is(row.name, "WLANNAME")) {
        // The profile name is cut on a character boundary, so a double-byte character is never
        // split.
        putField(p.profileName, sizeof p.profileName, text, wholeCharacters(text, kNameBytes));
    } else if (is(row.name, "WLANSSID")) {
        // The SSID may fill its whole field; its length is stored separately in ssidLength.
        const size_t n = std::min(length, sizeof p.ssid);
        putField(p.ssid, sizeof p.ssid, text, n);
        p.ssidLength = int32_t(n);
    } else if (is(row.name, "WEPUSER")) {
        putField(p.userName, sizeof p.userName, text, std::min(length, kTextBytes));
    } else if (is(row.name, "WEPPASS")) {
        putField(p.password, sizeof p.password, text, std::min(length, kTextBytes));
    } else if (is(row.name, "WEPPHRASE")) {
        if (const int refusal = pskRefusal(text)) {
            notice(refusal);
            return false;
        }
        putField(p.passPhrase, sizeof p.passPhrase, text, std::min(length, kPskHexDigits));
    } else if (const int key = wepKeyOfRow(row); key >= 0) {
        // A key of neither 40 nor 128 bits takes no text, not even none.
        if (wepTextLength(key) == 0 || length != size_t(wepTextLength(key))) {
            refuseKey(kPhraseKeyLength);
            return false;
        }
        // Hex keys are stored upper-case: "0a1b…" is stored as "0A1B…".
        std::string keyText(text);
        if ((p.staticKeyStyle & kStyleAsciiWep) == 0) {
            if (!hexText(text)) {
                refuseKey(kPhraseHexDigits);
                return false;
            }
            for (char& c : keyText) c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        WepKey& wep = p.wepKeys[key];
        // The key material is zeroed first, so a shorter key leaves no bytes of the previous one.
        std::memset(wep.keyMaterial, 0, sizeof wep.keyMaterial);
        std::memcpy(wep.keyMaterial, keyText.data(), keyText.size());
    }
    return true;
}

}  // namespace

// ---- the WLAN lists ----

const ListItem wlanModeItems[] = {{0, "__802.11b/g;"}, {1, "__802.11a;"},   {2, "__Auto-b/g;"},
                                  {3, "__Auto-a;"},    {4, "__Auto-RSSI;"}, {0, nullptr}};
const ListItem securityModeItems[] = {{0, "__Open;"}, {1, "__Open+WEP;"}, {2, "__Shared+WEP;"},
                                      {3, "__LEAP;"}, {4, "__EAP-FAST;"}, {5, "__Auto (AKM);"},
                                      {0, nullptr}};
const ListItem singleApItems[] = {{0, "__Disable;"}, {1, "__Enable;"}, {0, nullptr}};
const ListItem powerSaveItems[] = {{0, "__U-APSD/PS-Poll;"}, {3, "__None;"}, {0, nullptr}};
const ListItem keyStyleItems[] = {{0, "__HEX;"}, {1, "__ASCII;"}, {0, nullptr}};
const ListItem wepKeyLengthItems[] = {{40, "__40 Bits;"}, {128, "__128 Bits;"}, {0, nullptr}};

int32_t wlanModeValue() {
    return edit().agMode;
}
void takeWlanMode(int32_t value) {
    edit().agMode = value;
}
int32_t securityModeValue() {
    return edit().securityMode;
}
void takeSecurityMode(int32_t value) {
    edit().securityMode = value;
}
int32_t singleApValue() {
    return edit().singleAp;
}
void takeSingleAp(int32_t value) {
    edit().singleAp = value;
}
int32_t powerSaveValue() {
    return edit().voicePsp;
}
void takePowerSave(int32_t value) {
    edit().voicePsp = value;
}
int32_t keyStyleValue() {
    return keyStyleAscii();
}
void takeKeyStyle(int32_t value) {
    int32_t& style = edit().staticKeyStyle;
    // This is the inverse of keyStyleAscii. In PSK mode, 0 (HEX) sets the hex bit and any other
    // value clears it; otherwise the ASCII bit follows the value.
    if (pskMode())
        style = value == 0 ? style | kStyleHexPsk : style & ~kStyleHexPsk;
    else
        style = (style & ~kStyleAsciiWep) | (value != 0 ? kStyleAsciiWep : 0);
}
int32_t wepKeyLengthValue() {
    // wepKeyNumber is the key last opened through fitRowToKeyStyle.
    return edit().wepKeys[wepKeyNumber].keyLength;
}
void takeWepKeyLength(int32_t value) {
    edit().wepKeys[wepKeyNumber].keyLength = value;
}

// ---- storing ----

void storeWlanEditCopy() {
    const int index = profileIndex();
    // The table takes the edit copy but keeps its own pending enable flag. The stored record
    // instead carries savedEnabled, so a field edit changes neither.
    const int32_t pending = wlanProfiles[index].profileEnabled;
    wlanProfiles[index] = wlanProfileCopy;
    wlanProfiles[index].profileEnabled = pending;
    WlanProfile record = wlanProfileCopy;
    record.profileEnabled = savedEnabled[index];
    setWlanProfile(&record, index);
}

// ---- the page ----

void wlanCfg(SettingsState&, List*) {
    const int index = profileIndex();
    // Each opening reloads the edit copy from the table, which discards any edits that were not
    // stored.
    wlanProfileCopy = wlanProfiles[index];
    const WlanProfile& p = edit();
    const bool locked = !unlocked || profileBlocked();
    const int mode = p.securityMode;
    CardRequest request = CardRequest::card("SETTINGS_WLANCFG");
    request.add("src", "wlan")
        .add("lock", lockIcon(true))
        .add("wlankeys", locked ? "wlannoeditkeys" : "wlaneditkeys")
        .add("wepkeys", locked ? "wepnoeditkeys" : "wepeditkeys")
        .add("pname", utf8Field(p.profileName, sizeof p.profileName))
        .add("ssid", utf8Field(p.ssid, size_t(std::clamp<int32_t>(p.ssidLength, 0, sizeof p.ssid))))
        .add("wlanmode", listText(wlanModeItems, p.agMode))
        .add("secmode", listText(securityModeItems, mode))
        .add("singleap", phrase(p.singleAp == 1 ? kPhraseEnabled : kPhraseDisabled))
        .add("voicepsp", listText(powerSaveItems, p.voicePsp))
        .add("keystyle", listText(keyStyleItems, keyStyleAscii()))
        .add("h1", mode == 1 || mode == 2 ? 0 : 1)
        .add("h2", mode >= 3 && mode <= 5 ? 0 : 1)
        .add("h3", pskMode() ? 0 : 1);
    for (int key = 0; key < 4; ++key) {
        const std::string n = std::to_string(key);
        request.add("wepic" + n, key == p.txkey ? "icon_radiosel.png" : "icon_radiounsel.png")
            .add("wepkey" + n, std::string(size_t(wepTextLength(key)), '*'));
    }
    request.add("user", utf8Field(p.userName, sizeof p.userName))
        .add("pass", p.password[0] != '\0' ? kStars : "")
        .add("phrase", p.passPhrase[0] != '\0' ? kStars : "");
    showPage(kPageWlan, request);
}

void wlanEdit(SettingsState& s, List* params) {
    if (!mayEdit(true)) return;
    VarRow* row = findRow(wlanTable, param(params, "var"));
    if (row == nullptr) return;
    fitRowToKeyStyle(*row);
    const bool secret = isSecretRow(*row);
    // Secrets are never loaded into the row buffer, and a failed read also leaves the buffer
    // empty.
    if (secret || getDeviceConfigText(row->tag, row->value, kRowText, nullptr) != 0)
        row->value[0] = '\0';
    std::string current(row->value);
    if (!secret) {
        // Three bytes per input byte, plus the NUL, leave room for the UTF-8 text.
        char shown[3 * kRowText + 1];
        toUtf8(row->value, shown, sizeof shown);
        current = shown;
    }
    menustack::push();
    // The input page chosen here tells wlanValidate where to return.
    s.page = is(row->name, "WLANNAME") ? kPageProfileNameInput
             : wepKeyOfRow(*row) >= 0  ? kPageWepKeyInput
                                       : kPageWlanInput;
    CardRequest::card(secret ? "NETCFG_INPUT2" : "NETCFG_INPUT")
        .add("evt", "WLANVALIDATE")
        .add("max", row->maxlen)
        .add("suggest", secret ? "" : row->value)
        .add("curval", secret ? "" : current)
        .add("var", row->name)
        .add("flags", inputFlags(*row))
        .add("inputkeys", "wlancfginputkeys")
        .post();
}

void wlanValidate(SettingsState& s, List* params) {
    if (!mayEdit(true)) return;
    VarRow* row = findRow(wlanTable, param(params, "var"));
    if (row == nullptr) return;
    const char* text = param(params, "val");
    // A secret's text is never kept in the row buffer.
    if (!isSecretRow(*row)) setText(*row, text);
    // The copy from before the change is put back whenever a value is refused.
    const WlanProfile before = wlanProfileCopy;
    if (!takeValue(*row, text)) {
        wlanProfileCopy = before;
        return;
    }
    // Without full access the value stays only in the edit copy and is not stored.
    if (!accessFull()) {
        notice(kPhraseKeyNotActive);
    } else if (edit().ssidLength <= 0 && savedEnabled[profileIndex()] != 0) {
        wlanProfileCopy = before;
        row->value[0] = '\0';
        notice(kPhraseEmptySsidHere);
        post("event=KEY_CLEAR");
        return;
    } else {
        storeWlanEditCopy();
    }
    s.returning = 1;
    // The profile name returns to the profile page. A WEP key drops one menu level before the WLAN
    // page is redrawn.
    if (s.page == kPageProfileNameInput) {
        nwkProConfig(s, nullptr);
    } else {
        if (s.page == kPageWepKeyInput) menustack::drop();
        wlanCfg(s, nullptr);
    }
}

// CFGSAVE with src "wlan": the "Primary" key of a WEP key item, or a save.
void wlanCfgSave(SettingsState& s, List* params) {
    const bool primary = param(params, "primary")[0] != '\0';
    if (primary) {
        // The key number is read with 0 and 3 as its bounds; a negative result, or no edit
        // permission, ends the call unchanged.
        const int key = paramNumber(params, "primary", 0, 3);
        if (!mayEdit(true) || key < 0) return;
        edit().txkey = key;
    }
    // Without permission to save, nothing is stored, but the page is still redrawn.
    if (maySave()) storeWlanEditCopy();
    s.returning = 1;
    if (primary) {
        menustack::push();
        wlanCfg(s, nullptr);
    } else {
        nwkProConfig(s, nullptr);
    }
}

}  // namespace settings
