// The phone settings: sound, display and keypad menus, ring tones per line,
// the six volumes, brightness, keypad auto-lock and the phone lists.  All
// edit the GlobalModeSettings working copy (cfgGlobalMode) and store it
// whole; volumes and brightness reach the hardware while the slider moves
// and are put back when the page is left unsaved.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/basic.h"
#include "apps/settings/choice_lists.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "settings/settings_cache.h"
#include "settings/volume_kinds.h"
#include "ui/callstate.h"

namespace settings {

namespace {

// Phrase identifiers handed to phrase() and phraseWithNumber(); for the latter the call also
// passes a printf-style text with the number.
constexpr int kPhraseChirp = 374;
constexpr int kPhraseLevel = 5730;
constexpr int kPhraseSeconds = 5825;
constexpr int kPhraseDisableWord = 5934;
constexpr int kPhraseSilent = 5952;
constexpr int kPhraseDisabled = 5897;
constexpr int kPhraseEnabled = 5898;
constexpr int kPhraseInvalidInput = 4950;
// Brightness runs from 0 to 15 in steps of 3, and the level shown is brightness / 3 + 1: 0 shows
// Level 1, 15 shows Level 6, and a stored 7 shows Level 3.
constexpr int kMaxBrightness = 15;
constexpr int kBrightnessStep = 3;
// Lines are numbered 1..6; ticks has one more entry so it can be indexed by line number directly,
// and ticks[0] is never read.
constexpr int kLines = 6;
// The buffer in lineNumber is one byte longer and zero-filled, and strnlen stops at 24 bytes, so
// the text is bounded even when no terminator is written.
constexpr int kLineNumberBytes = 24;
constexpr int kRingPause = 10;  // ticks between choosing a ring and redrawing
constexpr int kDockRingPath = 5;
constexpr int kDockRingKeyTone = 22;
constexpr int kDockRingKeyToneMs = 150;
// The longest file name a ring slot takes, which leaves at least one zero byte at the end; putSlot
// refuses longer names.
constexpr size_t kRingSlot = sizeof(GlobalModeSettings::ringTypes[0]) - 1;
constexpr const char* kBuiltInRing = "ring.raw";
// The auto-lock choices in seconds; 0 disables. keypadSet rounds a stored value up to the next
// non-zero choice, and autoLockSelect accepts only these values.
constexpr int kAutoLockOptions[] = {0, 15, 30, 60};

GlobalModeSettings& gm() {
    return cfgGlobalMode;
}

bool is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

std::string levelText(int level) {
    return phraseWithNumber(kPhraseLevel, "Level %d", level);
}

// ---- page-local values ----

const VolumeKind* volumeKind = nullptr;
// The stored volume when the volume page was opened, unclamped; an unsaved BACK writes it back to
// the working copy and the audio server.
int volumeAtEntry = 0;
int volumeNow = 0;
int brightnessNow = 0;
// -1 means no choice is pending; autoLock then starts from the stored value, and the keypad BACK
// resets it to -1.
int autoLockPending = -1;
int ringLine = 0;   // 1..6, 0: the default ring
int ringIndex = 0;  // 0: the built-in ring
// Which lines are ticked on the apply page; ringSelect clears every entry and setRingLine toggles
// one.
bool ticks[kLines + 1];
// True when ring selection was reached from the per-line status page. It decides the radio icons,
// the save keys, whether a selection redraws the page, and which page BACK returns to.
bool lineView = false;

// Pushes a menustack entry and sets returning before calling the page's draw handler with no
// parameters. Handlers here treat that as a redraw and keep their page-local values.
void redrawHere(Handler draw) {
    menustack::push();
    state().returning = 1;
    draw(state(), nullptr);
}

// ---- volumes ----

struct VolumeAudio {
    // valueId goes to AUD_setValue. The event is sent only while the active audio path equals
    // path, so the ring kinds (path -1, no event) only get the value.
    int kind;
    int valueId;
    int path;  // -1: none
    const char* event;
};
// The dock speaker's path is 6, the one the audio server uses for it.
constexpr VolumeAudio kVolumeAudio[] = {
    {VOLUME_HANDSET, 18, 0, "AUD_SET_HANDSET_VOLUME"},
    {VOLUME_HEADSET, 20, 1, "AUD_SET_HEADSET_VOLUME"},
    {VOLUME_RING, 19, -1, nullptr},
    {VOLUME_SPEAKER, 17, 2, "AUD_SET_SPEAKER_VOLUME"},
    {VOLUME_DOCK_RING, 22, -1, nullptr},
    {VOLUME_DOCK_SPEAKER, 21, 6, "AUD_SET_DOCSPEAKER_VOLUME"},
};

// Dock ring volume 0 reads as the silent phrase and any other value as that level. The other kinds
// are shifted by one, so volume 0 shows Level 1 and 4 shows Level 5.
std::string volumeLevel(const VolumeKind& kind, int volume) {
    if (kind.kind == VOLUME_DOCK_RING)
        return volume == 0 ? phrase(kPhraseSilent) : levelText(volume);
    return levelText(volume + 1);
}

// Slot 0 is used only when it is non-empty and has a terminator inside its size; otherwise the
// built-in ring file is played.
const char* defaultRingFile() {
    const char* slot = gm().ringTypes[0];
    return slot[0] != '\0' && std::memchr(slot, '\0', sizeof gm().ringTypes[0]) != nullptr
               ? slot
               : kBuiltInRing;
}

// Always plays the default slot's ring, not a line's own ring, so the volume preview sounds the
// same whichever line is ringing.
void restartRing() {
    AUD_Ring_Stop();
    AUD_Ring_Play(defaultRingFile());
}

void postVolumeStep() {
    CardRequest::card("SETTINGS_RINGVOL")
        .add("ringvol", volumeNow)
        .add("name", phrase(volumeKind->label))
        .add("level", volumeLevel(*volumeKind, volumeNow))
        .add("back", volumeKind->background)
        .add("max", volumeKind->max)
        .post();
}

// Works only on the ring volume page once a kind is chosen. The clamped value goes through
// setKindVolume, so the working copy and the audio server change at once: at max 7, another +1
// stays 7. During an incoming ring the ring is restarted so the new level is heard. For the dock
// ring, that happens only when docked, after switching to the dock path. Undocked, a short key
// tone plays instead, unless keypad tones are off.
void volumeStep(int step) {
    if (state().page != kPageRingVolume || volumeKind == nullptr) return;
    volumeNow = std::clamp(volumeNow + step, 0, volumeKind->max);
    setKindVolume(volumeKind->kind, volumeNow);
    const bool ringing = getCurrentCallState() == kCallStateRinging;
    if (ringing && volumeKind->kind == VOLUME_RING) {
        restartRing();
    } else if (ringing && volumeKind->kind == VOLUME_DOCK_RING) {
        if (docked) {
            AUD_setAudioPath(kDockRingPath);
            restartRing();
        } else if (gm().keypadTone != 0) {
            AUD_KeyPadTone_Start(kDockRingKeyTone, kDockRingKeyToneMs);
        }
    }
    postVolumeStep();
}

// ---- brightness ----

void postBrightness() {
    // Sends the current preview value; the level text uses the same brightness / 3 + 1 mapping.
    CardRequest::card("SETTINGS_BRIGHTNESS")
        .add("bright", brightnessNow)
        .add("max", kMaxBrightness)
        .add("level", levelText(brightnessNow / kBrightnessStep + 1))
        .post();
}

// The preview reaches the LCD only: the working copy keeps what is stored
// until Save.
void brightnessStep(int step) {
    // Ignored outside the brightness page. The step is clamped into 0..15, so 14 + 3 gives 15 and
    // 1 - 3 gives 0.
    if (state().page != kPageBrightness) return;
    brightnessNow = std::clamp(brightnessNow + step, 0, kMaxBrightness);
    setLcdBrightness(brightnessNow);
    postBrightness();
}

// ---- rings ----

// The zero-terminated text of a ring slot ("" when it has no terminator).
std::string slotText(int slot) {
    // strnlen bounds the read to the slot's size, so an unterminated slot yields its full bytes
    // rather than running past them.
    const char* text = gm().ringTypes[slot];
    return std::string(text, strnlen(text, sizeof gm().ringTypes[slot]));
}

// No ring list counts as zero rings, and a count above RING_ENTRIES is capped so indexes never
// pass the arrays.
int ringCount() {
    return ringList != nullptr ? std::min<int>(ringList->count, RING_ENTRIES) : 0;
}

// Ring indexes are 1-based into the list; 0 and anything out of range name the built-in chirp.
std::string ringDisplayName(int index) {
    if (index <= 0 || index > ringCount()) return phrase(kPhraseChirp);
    return std::string(ringList->displayNames[index - 1],
                       strnlen(ringList->displayNames[index - 1], RING_NAME_LEN));
}

std::string ringFile(int index) {
    // Same 1-based mapping as ringDisplayName, with the built-in file for 0 and out-of-range
    // indexes.
    if (index <= 0 || index > ringCount()) return kBuiltInRing;
    return std::string(ringList->fileNames[index - 1],
                       strnlen(ringList->fileNames[index - 1], RING_NAME_LEN));
}

// The ring index of a file name; 0 for the built-in ring and unknown files.
int ringOfFile(const std::string& file) {
    // A linear search in which the first matching entry wins, so duplicate file names always
    // resolve to the lower index.
    for (int i = 1; i <= ringCount(); ++i)
        if (ringFile(i) == file) return i;
    return 0;
}

// The ring a line plays: its own slot, else the default slot.
int lineRing(int line) {
    std::string file = slotText(line);
    if (file.empty()) file = slotText(0);
    return ringOfFile(file);
}

std::string lineNumber(int line) {
    char number[kLineNumberBytes + 1] = {};
    // Lines are 1-based here and 0-based for getMultiLineNumber. A non-zero return yields an empty
    // string, which the pages take to mean the line is absent and skip.
    if (getMultiLineNumber(line - 1, number) != 0) return "";
    return std::string(number, strnlen(number, kLineNumberBytes));
}

// A file name into a slot; false (with the notice) when it does not fit.
bool putSlot(int slot, const std::string& file) {
    // Rejects names longer than kRingSlot with the invalid-input notice and leaves the slot
    // untouched.
    if (file.size() > kRingSlot) {
        notice(kPhraseInvalidInput);
        return false;
    }
    // Zeroing the whole slot before the copy leaves every byte past the name zero, so the name is
    // terminated. Only the working copy changes; saving happens elsewhere.
    std::memset(gm().ringTypes[slot], 0, sizeof gm().ringTypes[slot]);
    std::memcpy(gm().ringTypes[slot], file.data(), file.size());
    return true;
}

void drawApplyPage() {
    CardRequest request = CardRequest::card("SETTINGS_RINGTONE_APPLY");
    request.add("rt", ringDisplayName(ringIndex));
    for (int line = 1; line <= kLines; ++line) {
        const std::string number = lineNumber(line);
        if (number.empty()) continue;
        const std::string n = std::to_string(line);
        request.add("i" + n, ticks[line] ? "checked.png" : "unchecked.png")
            .add("p" + n, "icon_onhook.png")
            .add("r" + n, number);
    }
    showPage(kPageRingtoneApply, request);
}

void reloadGlobalMode() {
    // Discards unsaved edits by reading the stored settings back over the working copy.
    getGlobalModeSettings(&gm());
}

// ---- the phone lists' saves ----

void backFromPhoneList(const char* reason) {
    // listKind is cleared first, so the list is closed whatever happens below.
    const bool save = is(reason, "save");
    const int kind = listKind;
    listKind = kListNone;
    if (kind == kListAlertPattern) {
        if (save) {
            // Saving a ring-only pattern with ring volume 0 would leave calls inaudible, so the
            // volume is raised to 1. Vibrate or silent keeps a zero volume.
            if (gm().ringVolume == 0 && gm().vibrateMode == 0 && gm().silentMode == 0)
                gm().ringVolume = 1;
            saveGlobalMode();
            updateStatusIcons();
        } else {
            // Only the alert list reloads on cancel. Other unsaved list edits stay in the working
            // copy until the sound, display or keypad menu reloads it on entry.
            reloadGlobalMode();
        }
    } else if (save) {
        // Speaker-only hardware stores output 0 whatever the list held.
        if (kind == kListRingOutput && ringOutputSpeakerOnly) gm().ringOutput = 0;
        saveGlobalMode();
    }
    // Returns to the menu that owns the list; the alert and ring-output lists fall to the default
    // and go back to the sound menu.
    switch (kind) {
        case kListDisplayTimeout:
        case kListLed:
            runEvent("DISPLAY_SET");
            break;
        case kListAnyKeyAnswer:
        case kListKeypadTone:
            runEvent("KEYPAD_SET");
            break;
        default:
            runEvent("SOUND_SET");
            break;
    }
}

int32_t timeoutShown() {
    // A stored 0 is shown as 120 seconds, the 2 Minutes item.
    return gm().screenSaverTimeout == 0 ? 120 : gm().screenSaverTimeout;
}

std::string autoLockText(int seconds) {
    return seconds == 0 ? phrase(kPhraseDisableWord)
                        : phraseWithNumber(kPhraseSeconds, "%d Seconds", seconds);
}

bool mayOpenPhone() {
    // A zero settingsAccess blocks the sound, display and keypad menus with the key-not-active
    // notice.
    if (cfgUi.settingsAccess != 0) return true;
    notice(kPhraseKeyNotActive);
    return false;
}

}  // namespace

// ---- the volume-kind setter (also the volume application's) ----

void setKindVolume(int kind, int value) {
    // Unknown kinds are ignored. The value is clamped into 0..max and written through the kind's
    // member pointer into the working copy, then sent to the audio server. With the speaker path
    // (2) active, a speaker volume also sends its event; with the handset path (0) active, it only
    // gets AUD_setValue.
    const VolumeKind* k = findVolumeKind(kind);
    if (k == nullptr) return;
    gm().*(k->field) = uint16_t(std::clamp(value, 0, k->max));
    for (const VolumeAudio& a : kVolumeAudio) {
        if (a.kind != kind) continue;
        AUD_setValue(a.valueId, gm().*(k->field));
        if (a.event != nullptr && AUD_getAudioPath() == a.path)
            AUD_handleEvent(a.event, gm().*(k->field), 0, 0);
    }
}

// ---- the phone lists ----

const ListItem timeoutItems[] = {{10, "10 __Seconds;"},
                                 {30, "30 __Seconds;"},
                                 {60, "1 __Minute;"},
                                 {120, "2 __Minutes;"},
                                 {0, nullptr}};
// The field is ledIndicatorOff, so value 0 is the Enable item.
const ListItem ledItems[] = {{0, "__Enable;"}, {1, "__Disable;"}, {0, nullptr}};
const ListItem anyKeyItems[] = {{1, "__Enable;"}, {0, "__Disable;"}, {0, nullptr}};
const ListItem keyToneItems[] = {{0, "__Disable;"}, {1, "__Normal;"}, {2, "__Loud;"}, {0, nullptr}};
// Values are not in list order: Silent is 3 and Vibrate, Then Ring is 2. Each list ends with a {0,
// nullptr} entry.
const ListItem alertItems[] = {{0, "__Ring Only;"},        {1, "__Vibrate Only;"},
                               {3, "__Silent;"},           {2, "__Vibrate, Then Ring;"},
                               {4, "__Vibrate and Ring;"}, {0, nullptr}};
const ListItem ringOutputItems[] = {
    {0, "__Speaker;"}, {1, "__Headset;"}, {2, "__Speaker and Headset;"}, {0, nullptr}};
const ListItem ringOutputSpeakerItems[] = {{0, "__Speaker;"}, {0, nullptr}};

// Each value/take pair reads or writes one field of the working copy; none of them saves.
int32_t timeoutValue() {
    return timeoutShown();
}
void takeTimeout(int32_t value) {
    gm().screenSaverTimeout = uint16_t(value);
}
int32_t ledValue() {
    return gm().ledIndicatorOff;
}
void takeLed(int32_t value) {
    gm().ledIndicatorOff = value;
}
int32_t anyKeyValue() {
    return gm().anyKeyAnswer;
}
void takeAnyKey(int32_t value) {
    gm().anyKeyAnswer = value;
}
int32_t keyToneValue() {
    return gm().keypadTone;
}
void takeKeyTone(int32_t value) {
    gm().keypadTone = uint16_t(value);
}
int32_t alertValue() {
    // The vibrate and silent flags override the pattern: vibrate gives 1, silent gives 3,
    // otherwise the stored pattern is returned.
    if (gm().vibrateMode != 0) return 1;
    if (gm().silentMode != 0) return 3;
    return gm().alertPattern;
}
void takeAlert(int32_t value) {
    // Choosing 1 or 3 sets only the flags and keeps alertPattern. After take(3), silentMode is 1
    // and alertValue returns 3 while the old pattern stays stored.
    gm().vibrateMode = value == 1 ? 1 : 0;
    gm().silentMode = value == 3 ? 1 : 0;
    if (value != 1 && value != 3) gm().alertPattern = uint16_t(value);
}
int32_t ringOutputValue() {
    // Speaker-only hardware always reports and stores output 0, and shows the one-item list.
    return ringOutputSpeakerOnly ? 0 : gm().ringOutput;
}
void takeRingOutput(int32_t value) {
    gm().ringOutput = uint8_t(ringOutputSpeakerOnly ? 0 : value);
}
const ListItem* ringOutputList() {
    return ringOutputSpeakerOnly ? ringOutputSpeakerItems : ringOutputItems;
}

// ---- menus ----

void phoneSet(SettingsState&, List*) {
    showPage(kPagePhone, CardRequest::card("PHONESET_MENU"));
}

void soundSet(SettingsState&, List*) {
    if (!mayOpenPhone()) return;
    reloadGlobalMode();
    // Uses the same precedence as alertValue, so the menu and the list agree.
    const char* alert = gm().vibrateMode != 0  ? "__Vibrate Only;"
                        : gm().silentMode != 0 ? "__Silent;"
                                               : listText(alertItems, gm().alertPattern);
    showPage(kPageSound, CardRequest::card("SOUNDSET_MENU")
                             .add("alert", alert)
                             .add("ringout", listText(ringOutputList(), gm().ringOutput)));
}

void displaySet(SettingsState&, List*) {
    if (!mayOpenPhone()) return;
    reloadGlobalMode();
    // A timeout above 120, which varSubmit allows, shows as Disabled; 0 shows as the 2 Minutes
    // item.
    const int32_t timeout = timeoutShown();
    showPage(kPageDisplay,
             CardRequest::card("DISPLAYSET_MENU")
                 .add("timeout", timeout > 120 ? phrase(kPhraseDisabled)
                                               : std::string(listText(timeoutItems, timeout)))
                 .add("indicator",
                      phrase(gm().ledIndicatorOff == 1 ? kPhraseDisabled : kPhraseEnabled)));
}

void keypadSet(SettingsState&, List*) {
    if (!mayOpenPhone()) return;
    reloadGlobalMode();
    std::string autoLock = phrase(kPhraseDisabled);
    const int stored = gm().autoKeypadLockTimeout;
    // A stored value is rounded up to the first non-zero choice at or above it: 20 becomes 30, and
    // 200 falls past all choices to the last one, 60. That choice also becomes pending, so the
    // auto-lock page opens on it.
    if (stored != 0) {
        int option = kAutoLockOptions[std::size(kAutoLockOptions) - 1];
        for (const int o : kAutoLockOptions)
            if (o != 0 && o >= stored) {
                option = o;
                break;
            }
        autoLock = autoLockText(option);
        autoLockPending = option;
    }
    showPage(
        kPageKeypad,
        CardRequest::card("KEYPADSET_MENU")
            .add("keyanswer", phrase(gm().anyKeyAnswer == 1 ? kPhraseEnabled : kPhraseDisabled))
            .add("autolockopt", autoLock)
            .add("keytone", gm().keypadTone == 0
                                ? phrase(kPhraseDisabled)
                                : std::string(listText(keyToneItems, gm().keypadTone))));
}

void volumes(SettingsState&, List*) {
    showPage(kPageVolumes, CardRequest::card("VOLUME_MENU"));
}

// ---- brightness ----

void brightness(SettingsState&, List* params) {
    // Drawn again (a resume) the page keeps its value at entry and its
    // preview.
    if (params != nullptr || brightnessOnEntry < 0) {
        // A fresh entry (parameters given) or no recorded entry value reads the stored brightness,
        // capped at 15. A redraw keeps both the entry value and the preview.
        brightnessOnEntry = std::min<int>(gm().lcdBrightness, kMaxBrightness);
        brightnessNow = brightnessOnEntry;
    }
    setLcdBrightness(brightnessNow);
    state().page = kPageBrightness;
    postBrightness();
    navigate();
}

void briUp(SettingsState&, List*) {
    brightnessStep(kBrightnessStep);
}

void briDown(SettingsState&, List*) {
    brightnessStep(-kBrightnessStep);
}

// ---- volumes ----

void ringVol(SettingsState&, List* params) {
    // With parameters the kind comes from src, and the last matching kind wins; an unknown src
    // returns without drawing. Without parameters the earlier kind and preview value are reused.
    if (params != nullptr) {
        const char* src = param(params, "src");
        const VolumeKind* found = nullptr;
        for (const VolumeKind& k : volumeKinds)
            if (is(k.src, src)) found = &k;
        if (found == nullptr) return;
        volumeKind = found;
        volumeAtEntry = gm().*(found->field);
        // The preview is clamped to the kind's max, while volumeAtEntry keeps the raw stored value
        // for an unsaved BACK.
        volumeNow = std::min(volumeAtEntry, found->max);
    }
    if (volumeKind == nullptr) return;
    // Marks that the audio server may hold a preview, so putBackPreviews knows to restore the
    // stored volume.
    ringVolumeShown = true;
    volumePageKind = volumeKind->kind;
    showPage(kPageRingVolume, CardRequest::card("SETTINGS_RINGVOL")
                                  .add("ringvol", volumeNow)
                                  .add("max", volumeKind->max)
                                  .add("name", phrase(volumeKind->label))
                                  .add("level", volumeLevel(*volumeKind, volumeNow))
                                  .add("back", volumeKind->background));
}

void volUp(SettingsState&, List*) {
    volumeStep(1);
}

void volDown(SettingsState&, List*) {
    volumeStep(-1);
}

// ---- keypad auto-lock ----

void autoLock(SettingsState&, List*) {
    // With nothing pending, the stored value is used directly. A stored value that is not a
    // choice, such as 20, selects no radio and leaves hilite at 1.
    if (autoLockPending < 0) autoLockPending = gm().autoKeypadLockTimeout;
    CardRequest request = CardRequest::card("SETTINGS_AUTO_LOCK");
    int hilite = 1;
    for (size_t i = 0; i < std::size(kAutoLockOptions); ++i) {
        const int option = kAutoLockOptions[i];
        const std::string n = std::to_string(i);
        request.add("src" + n, option)
            .add("txt" + n, autoLockText(option))
            .add("i" + n, option == autoLockPending ? "icon_radiosel.png" : "icon_radiounsel.png");
        // hilite is 1-based: 30 seconds, index 2, gives 3.
        if (option == autoLockPending) hilite = int(i) + 1;
    }
    request.add("hilite", hilite);
    showPage(kPageAutoLock, request);
}

void autoLockSelect(SettingsState& s, List* params) {
    // Only acts on the auto-lock page. Any number not among the choices, such as 45, is dropped by
    // the find below, and the choice is kept pending until BACK with save.
    if (s.page != kPageAutoLock) return;
    const int seconds = paramNumber(params, "src", 0, 60);
    if (std::find(std::begin(kAutoLockOptions), std::end(kAutoLockOptions), seconds) ==
        std::end(kAutoLockOptions))
        return;
    autoLockPending = seconds;
    redrawHere(autoLock);
}

// ---- display time-out as a number ----

void varEdit(SettingsState& s, List*) {
    // The input card names VARSUBMIT as its event and starts with the current timeout as the
    // suggestion.
    menustack::push();
    s.page = kPagePhoneInput;
    CardRequest::card("NETCFG_INPUT")
        .add("evt", "VARSUBMIT")
        .add("suggest", gm().screenSaverTimeout)
        .add("var", "timeout")
        .add("flags", "N")
        .add("inputkeys", "varinputkeys")
        .post();
}

void varSubmit(SettingsState& s, List* params) {
    // A negative result from paramNumber is dropped. Any 0..65535 is stored and saved at once: 0
    // later shows as 2 Minutes, and 300 shows as Disabled.
    const int seconds = paramNumber(params, "val", 0, 0xFFFF);
    if (seconds < 0) return;
    gm().screenSaverTimeout = uint16_t(seconds);
    saveGlobalMode();
    s.returning = 1;
    phoneSet(s, nullptr);
}

// ---- ring tones ----

void rings(SettingsState&, List*) {
    // Selection opened from here edits the default slot, shows no radio icons, and returns to this
    // page.
    lineView = false;
    showPage(kPageRings, CardRequest::card("SETTINGS_RINGS"));
}

void curRingtone(SettingsState&, List*) {
    // Each line with a number shows the ring it plays, which is the default ring when its own slot
    // is empty.
    lineView = true;
    CardRequest request = CardRequest::card("SETTINGS_RINGTONE_STATUS");
    for (int line = 1; line <= kLines; ++line) {
        const std::string number = lineNumber(line);
        if (number.empty()) continue;
        const std::string n = std::to_string(line);
        request.add("i" + n, "icon_onhook.png")
            .add("l" + n, number)
            .add("r" + n, ringDisplayName(lineRing(line)));
    }
    showPage(kPageRingtoneStatus, request);
}

void selRingtone(SettingsState& s, List* params) {
    // A line parameter outside 1..6 aborts. With parameters but no line, selection targets the
    // default slot, 0; without parameters the earlier ringLine is kept.
    const bool lineGiven = param(params, "line")[0] != '\0';
    if (params != nullptr) {
        const int line = paramNumber(params, "line", 1, kLines);
        if (lineGiven && line < 0) return;
        ringLine = lineGiven ? line : 0;
    }
    ringSelectionShown = true;
    CardRequest request = CardRequest::card("SETTINGS_RINGTYPE");
    int hilite = 1;
    // Entry 0 is the built-in ring and entries 1..count are the list. hilite is current + 1 in
    // line view because of that extra entry.
    if (ringCount() > 0) {
        const int current = lineRing(ringLine);
        for (int i = 0; i <= ringCount(); ++i) {
            const std::string n = std::to_string(i);
            request.add("n" + n, ringDisplayName(i));
            request.add("i" + n, !lineView      ? ""
                                 : i == current ? "icon_radiosel.png"
                                                : "icon_radiounsel.png");
        }
        if (lineView) hilite = current + 1;
    } else {
        request.add("n0", phrase(kPhraseChirp)).add("i0", "icon_radiosel.png");
        // With no ring list only the built-in ring exists, so a given line's slot is set to it in
        // the working copy.
        if (lineGiven) putSlot(ringLine, kBuiltInRing);
    }
    request.add("hilite", hilite);
    s.page = kPageRingtype;
    request.post();
    // Line view gets the keys that include save; the default-ring view does not.
    CardRequest::card(lineView ? "ringSaveKeys" : "ringNoSaveKeys").post();
    navigate();
}

void ringSelect(SettingsState& s, List* params) {
    if (s.page != kPageRingtype) return;
    const char* ring = param(params, "ring");
    // The ring value must be 'r' plus one or two decimal digits: r3 gives index 3, while r, r123
    // and rx are rejected, as is any index above ringCount. r0 is the built-in ring.
    if (ring[0] != 'r') return;
    const size_t digits = std::strlen(ring + 1);
    if (digits == 0 || digits > 2 || std::strspn(ring + 1, "0123456789") != digits) return;
    const int index = std::atoi(ring + 1);
    if (index > ringCount()) return;
    std::fill(std::begin(ticks), std::end(ticks), false);
    ringIndex = index;
    const char* reason = param(params, "reason");
    // play only previews: no slot changes.
    if (is(reason, "play")) {
        AUD_Ring_Stop();
        AUD_Ring_Play(ringFile(index).c_str());
        return;
    }
    // Any other non-empty reason besides select opens the apply page for the chosen ring, with all
    // ticks cleared.
    if (reason[0] != '\0' && !is(reason, "select")) {
        drawApplyPage();
        return;
    }
    // select and an empty reason write the slot in the working copy only; an empty reason also
    // plays the ring.
    putSlot(ringLine, ringFile(index));
    if (reason[0] == '\0') {
        AUD_Ring_Stop();
        AUD_Ring_Play(ringFile(index).c_str());
    }
    NU_Sleep(kRingPause);
    // In line view the page is redrawn so the radio mark moves to the new ring, then the menustack
    // entry is popped.
    if (lineView) {
        selRingtone(s, nullptr);
        menustack::pop();
    }
}

void ringtoneApply(SettingsState&, List*) {
    drawApplyPage();
}

void setRingLine(SettingsState& s, List* params) {
    // Only acts on the apply page; a line outside 1..6 is ignored.
    if (s.page != kPageRingtoneApply) return;
    const int line = paramNumber(params, "line", 1, kLines);
    if (line < 0) return;
    ticks[line] = !ticks[line];
    s.returning = 0;
    drawApplyPage();
    menustack::pop();
}

void defaultRing(SettingsState& s, List*) {
    // Clearing a line's slot makes it fall back to the default ring, and the clear is saved at
    // once. The default slot itself (ringLine 0) is never cleared here.
    if (ringLine >= 1 && ringLine <= kLines) {
        std::memset(gm().ringTypes[ringLine], 0, sizeof gm().ringTypes[ringLine]);
        saveGlobalMode();
    }
    s.returning = 0;
    rings(s, nullptr);
    menustack::pop();
}

// ---- leaving the application ----

void putBackPreviews() {
    // Resetting to -1 makes the next brightness entry read the stored value again.
    if (brightnessOnEntry >= 0) setLcdBrightness(brightnessOnEntry);
    brightnessOnEntry = -1;
    // The working copy holds what is stored again: the audio server gets it.
    if (ringVolumeShown && volumeKind != nullptr)
        setKindVolume(volumeKind->kind, gm().*(volumeKind->field));
    ringVolumeShown = false;
    volumePageKind = 0;
}

// ---- BACK from the phone pages and lists ----

void backPhone(SettingsState& s, List* params) {
    // Only the reason save commits; any other reason, including none, discards.
    const char* reason = param(params, "reason");
    const bool save = is(reason, "save");
    switch (s.page) {
        case kPageBrightness:
            if (save) {
                gm().lcdBrightness = uint16_t(brightnessNow);
                saveGlobalMode();
            } else if (brightnessOnEntry >= 0) {
                gm().lcdBrightness = uint16_t(brightnessOnEntry);
                setLcdBrightness(brightnessOnEntry);
            }
            brightnessOnEntry = -1;
            runEvent("DISPLAY_SET");
            return;
        case kPageRingVolume:
            if (volumeKind != nullptr) {
                // Either path writes the working copy and the audio server; only save stores it.
                // The dock ring volume also updates the status icons.
                setKindVolume(volumeKind->kind, save ? volumeNow : volumeAtEntry);
                if (save) {
                    saveGlobalMode();
                    if (volumeKind->kind == VOLUME_DOCK_RING) updateStatusIcons();
                }
            }
            ringVolumeShown = false;
            volumePageKind = 0;
            runEvent("VOLUMES");
            return;
        case kPageAutoLock:
            if (save && autoLockPending >= 0) {
                gm().autoKeypadLockTimeout = uint16_t(autoLockPending);
                saveGlobalMode();
            }
            autoLockPending = -1;
            runEvent("KEYPAD_SET");
            return;
        case kPageRingtoneApply:
            // Every ticked line gets the chosen ring. The whole working copy is then stored,
            // including a slot written earlier on the selection page; cancel reloads and discards
            // both.
            if (save) {
                for (int line = 1; line <= kLines; ++line)
                    if (ticks[line]) putSlot(line, ringFile(ringIndex));
                saveGlobalMode();
            } else {
                reloadGlobalMode();
            }
            selRingtone(s, nullptr);
            return;
        case kPageRingtype:
            // Keeps or discards slot edits made on the selection page, then returns to the page
            // that opened it.
            if (save)
                saveGlobalMode();
            else
                reloadGlobalMode();
            ringSelectionShown = false;
            runEvent(lineView ? "CUR_RINGTONE" : "RINGS");
            return;
        case kPageRingtoneStatus:
            runEvent("RINGS");
            return;
        case kPageRings:
        case kPageVolumes:
            runEvent("SOUND_SET");
            return;
        case kPageList:
            backFromPhoneList(reason);
            return;
        default:  // the sound, display and keypad menus, the time-out input
            runEvent("PHONESET");
            return;
    }
}

}  // namespace settings
