// The volume application.  It works on the phone settings' copy of
// GlobalModeSettings (cfgGlobalMode) and stores it when it ends.
#include "apps/volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <handset/cxx/printf_format.h>

#include "browser/browser.h"
#include "browser/request.h"
#include "containers/containers.h"
#include "libhandset.h"
#include "settings/settings_cache.h"
#include "settings/volume_kinds.h"
#include "ui/callstate.h"
#include "ui/clock.h"
#include "ui/modules.h"

// Set to 1 by APP_INIT and APP_RESUME, and back to 0 by KEY_ACCEPT, APP_SUSPEND, CANCEL and
// APP_EXIT.
uint8_t volumeActive;

namespace {

constexpr int kPhraseLevel = 5730;
constexpr int kPhraseVibrateOnly = 5946;
constexpr int kPhraseSilent = 5952;
// These are the same numbers that keyName in the browser gives VOL_UP and VOL_DOWN, passed here as
// keypad tone keys.
constexpr int kToneUp = 22;
constexpr int kToneDown = 23;
constexpr int kToneMs = 150;
constexpr int kVibrator = 21;
// The vibrator stays powered for 250,000 microseconds, a quarter of a second, per pulse.
constexpr int64_t kPulseUs = 250'000;

// Dereferences the lookup's result with no check, so callers pass only the VOLUME_ kind constants.
const VolumeKind& kind(int number) {
    return *findVolumeKind(number);
}

// Stays the handset kind until choose() replaces it on APP_INIT or APP_RESUME.
const VolumeKind* shown = &kind(VOLUME_HANDSET);
// Kept within 0..shown->max: choose clamps it, volumeUp caps it and volumeDown lowers it only
// while it is above 0.
int volumeLevel;
// Set by APP_INIT and cleared by APP_EXIT.
AppSession* session;
// Keys to hand to the basic application when the card has gone ("event=
// DIGIT5", "event=STAR"); more than one when keys came faster than the
// card closed.
std::vector<std::string> pendingKeys;

bool isRing() {
    return shown->kind == VOLUME_RING;
}
bool isDockRing() {
    return shown->kind == VOLUME_DOCK_RING;
}
bool isAnyRing() {
    return isRing() || isDockRing();
}

// The ring's alert mode as the card shows it: 0 ringing, else the phrase.
int ringMode() {
    // Vibrate is tested first, so if both flags are set the card shows vibrate-only.
    if (cfgGlobalMode.vibrateMode != 0) return kPhraseVibrateOnly;
    if (cfgGlobalMode.silentMode != 0) return kPhraseSilent;
    return 0;
}

std::string phrase(int id) {
    char text[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(id, text);
    // Forces a terminator in case the lookup fills the whole buffer.
    text[sizeof text - 1] = '\0';
    return text;
}

// "Level %d" in the user's language; a translation that does not take one
// number is not used as a format.
std::string levelText(int level) {
    static constexpr const char* kEnglish = "Level %d";
    std::string format = phrase(kPhraseLevel);
    if (!handset::cxx::sameConversions(format.c_str(), kEnglish)) format = kEnglish;
    char text[PHRASE_TRANSLATION_LEN];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // snprintf truncates to PHRASE_TRANSLATION_LEN, so a long translation is cut short rather than
    // overrunning the buffer.
    std::snprintf(text, sizeof text, format.c_str(), level);
#pragma GCC diagnostic pop
    return text;
}

void choose() {
    shown = &chooseVolumeKind();
    // A stored volume outside the kind's range is clamped, so the card never starts past either
    // end.
    volumeLevel = std::clamp(AUD_getVolume(shown->kind), 0, shown->max);
}

void draw() {
    int max = shown->max;
    std::string level;
    // Ring in vibrate-only or silent shows the mode phrase with max 0. Dock ring shows level n as
    // "Level n", and 0 as the silent phrase. Every other kind shows one more than the level, so
    // handset level 3 reads "Level 4".
    if (const int mode = isRing() ? ringMode() : 0) {
        max = 0;
        level = phrase(mode);
    } else if (isDockRing()) {
        level = volumeLevel == 0 ? phrase(kPhraseSilent) : levelText(volumeLevel);
    } else {
        level = levelText(volumeLevel + 1);
    }
    // Translated phrases come from the language files: outside text.
    const std::string text = std::string("card=volume&amp;back=") + shown->background +
                             "&amp;vol=" + outsideText(phrase(shown->label)) +
                             "&amp;volume=" + std::to_string(volumeLevel) +
                             "&amp;max=" + std::to_string(max) + "&amp;level=" + outsideText(level);
    postRequest(session, text.c_str());
}

void vibrationPulse() {
    devicePowerCtrl(kVibrator, 1);
    // Blocks the calling thread for the length of the pulse.
    guiClock().sleepUntilUs(guiClock().nowUs() + kPulseUs);
    devicePowerCtrl(kVibrator, 0);
}

void tone(int key) {
    // Only the ring kinds sound a tone, so the user hears how loud the ring will be.
    if (isAnyRing()) AUD_KeyPadTone_Start(key, kToneMs);
}

void volumeUp() {
    // Upward the ring steps from silent to vibrate-only (with a pulse), then from vibrate-only to
    // ringing at the unchanged volume, and only then raises the level.
    if (isRing() && cfgGlobalMode.vibrateMode == 0 && cfgGlobalMode.silentMode != 0) {
        cfgGlobalMode.silentMode = 0;
        cfgGlobalMode.vibrateMode = 1;
        updateStatusIcons();
        vibrationPulse();
    } else if (isRing() && cfgGlobalMode.vibrateMode != 0) {
        // Ringing again at the volume it had.
        cfgGlobalMode.vibrateMode = 0;
        cfgGlobalMode.silentMode = 0;
        updateStatusIcons();
    } else {
        volumeLevel = std::min(volumeLevel + 1, shown->max);
        setVolume(shown->kind, volumeLevel);
        // Leaving level 0 on the dock ring changes the icons, because level 0 there means silent.
        if (isDockRing() && volumeLevel == 1) updateStatusIcons();
    }
    tone(kToneUp);
}

void volumeDown() {
    // Downward the ring steps from vibrate-only to silent. Silent is the floor, so a further press
    // changes nothing.
    if (isRing() && ringMode() != 0) {
        // Below ringing the key steps the mode and keeps the volume, which
        // the card does not show here.
        if (cfgGlobalMode.vibrateMode != 0) {
            cfgGlobalMode.vibrateMode = 0;
            cfgGlobalMode.silentMode = 1;
            updateStatusIcons();
        }
    } else if (volumeLevel > 0) {
        --volumeLevel;
    } else if (isRing()) {
        // Reached only on the ring at level 0 while ringing, so silentMode is already 0 and only
        // vibrate is set.
        cfgGlobalMode.vibrateMode = 1;
        updateStatusIcons();
        vibrationPulse();
    }
    // Runs on every path, even when the level did not change.
    setVolume(shown->kind, volumeLevel);
    tone(kToneDown);
    if (isDockRing() && volumeLevel == 0) updateStatusIcons();
}

bool isHandedOverKey(const char* event, std::string& key) {
    // "KEY_5" gives "event=DIGIT5" and "KEY_POUND" gives "event=POUND". A two-character name such
    // as "KEY_10" fails the name[1] test and is not handed over.
    if (std::strncmp(event, "KEY_", 4) != 0) return false;
    const char* name = event + 4;
    if (name[0] >= '0' && name[0] <= '9' && name[1] == '\0') {
        key = std::string("event=DIGIT") + name[0];
        return true;
    }
    if (std::strcmp(name, "STAR") == 0 || std::strcmp(name, "POUND") == 0) {
        key = std::string("event=") + name;
        return true;
    }
    return false;
}

void release() {
    postRequest(session, "event=APP_RELEASE");
}

}  // namespace

const VolumeKind& chooseVolumeKind() {
    // A nonzero streamFlags wins first, and within it headsetIn comes before the path. A ringing
    // call comes next, then the audio path alone.
    const int path = AUD_getAudioPath();
    if (streamFlags != 0) {
        if (headsetIn) return kind(VOLUME_HEADSET);
        if (path == AUD_PATH_SPEAKER) return kind(VOLUME_SPEAKER);
        if (path == AUD_PATH_DOCSPEAKER) return kind(VOLUME_DOCK_SPEAKER);
        return kind(VOLUME_HANDSET);
    }
    if (getCurrentCallState() == kCallStateRinging)
        return kind(docked ? VOLUME_DOCK_RING : VOLUME_RING);
    switch (path) {
        case AUD_PATH_SPEAKER:
            return kind(VOLUME_SPEAKER);
        case AUD_PATH_HEADSET:
            return kind(VOLUME_HEADSET);
        case AUD_PATH_DOCSPEAKER:
            return kind(VOLUME_DOCK_SPEAKER);
        default:
            return kind(VOLUME_HANDSET);
    }
}

int volumeApp(List* request) {
    const char* event = static_cast<const char*>(DictGet(request, "event"));
    // Returning 0 leaves the request to the next handler in the list.
    if (std::strcmp(dictText(request, "href"), "volume") != 0 || event == nullptr) return 0;
    const std::string e = event;
    std::string key;
    if (e == "APP_INIT") {
        session = findSession("volume");
        volumeActive = 1;
        choose();
        if (isAnyRing() && getCurrentCallState() != kCallStateRinging)
            AUD_KeyPadTone_Start(kToneUp, kToneMs);
    } else if (isHandedOverKey(event, key)) {
        saveGlobalMode();
        release();
        pendingKeys.push_back(key);
        return 0;
    } else if (e == "KEY_ACCEPT") {
        saveGlobalMode();
        volumeActive = 0;
        postRequest(session, "card=volkeys");
        release();
        return 1;
    } else if (e == "APP_SUSPEND" || e == "CANCEL") {
        volumeActive = 0;
        postRequest(session, "card=volkeys");
        release();
        return 1;
    } else if (e == "APP_EXIT") {
        volumeActive = 0;
        // Outside any session, so that the volume keys start us again.
        postRequest(nullptr, "href=volume&amp;card=volkeys");
        // Keys are posted in the order they arrived, then the queue is emptied.
        for (const std::string& k : pendingKeys) postRequest(basicSession, k.c_str());
        pendingKeys.clear();
        saveGlobalMode();
        session = nullptr;
        return 1;
    } else if (e == "APP_RESUME") {
        choose();
        volumeActive = 1;
    } else if (e == "KEY_VOL_UP") {
        volumeUp();
    } else if (e == "KEY_VOL_DOWN") {
        volumeDown();
    } else {
        return 0;
    }
    // Every event that keeps the card open redraws it from the current state.
    draw();
    return 1;
}

// Steps the current kind by one with no card, no ring modes and no tone, clamping to 0..max. At
// max 7, an up press at 7 stays at 7. keyEvent calls it while sbxml is active.
void volumeStep(bool up) {
    const VolumeKind& k = chooseVolumeKind();
    const int level = std::clamp(AUD_getVolume(k.kind), 0, k.max);
    setVolume(k.kind, std::clamp(level + (up ? 1 : -1), 0, k.max));
}
