// The key handler: key index to gui key code, keypad tone, the key history
// behind allowed-number dialling and the hidden key sequences, waking the
// display, and the key records for the record loop.
#include <string.h>
#include <syslog.h>

#include <string>
#include <string_view>

#include "handset/audio.h"
#include "handset/cfgstore.h"
#include "handset/guimsg.h"
#include "handset/phrases.h"
#include "handset/signalling.h"
#include "handset/sysinfo.h"
#include "input_event.h"
#include "keypad.h"
#include "prompts/prompt_queue.h"
#include "settings/settings_cache.h"
#include "ui/callstate.h"
#include "ui/clock.h"
#include "ui/modules.h"
#include "ui/shell.h"

const uint8_t keyCodeTable[29] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  0,  10, 11, 18, 19,
                                  20, 21, 29, 40, 41, 24, 25, 49, 31, 22, 23, 32, 29, 28};

// Gui-clock seconds of the last key; remember compares against it before keyHandler updates it,
// and waking the display resets it.
std::atomic<int> lastKeyTime{0};

namespace {

constexpr int kToneMs = 150;
constexpr size_t kHistory = 16;
constexpr size_t kAllowedNumberMax = 19;
constexpr int kHistoryWindowSec = 4;  // keys further apart start a new history
constexpr int kPromptLevel = 5;
constexpr int kPromptId = 0x60001;
constexpr int kPromptTimeoutSec = 3;

// Newest last.  Only the keys pressed since the history was last cleared
// count: the zeros of a cleared history are not presses of key 0.
uint8_t keyHistory[kHistory];
// Valid entries at the end of keyHistory: 1 after a restart, growing by one per key up to 16.
size_t historyLength = 0;

struct HiddenSequence {
    std::string_view keys;
    enum { settingsUnlock, factoryReset, preserveSyslog } what;
};
constexpr HiddenSequence kHiddenSequences[] = {
    {"\x03\x05\x07", HiddenSequence::settingsUnlock},
    {"\x06\x01\x03", HiddenSequence::factoryReset},
    {"\x09\x03\x01\x07\x02\x08\x04", HiddenSequence::preserveSyslog},
};

// Compares the newest keys.size() entries; an empty pattern or one longer than historyLength never
// matches.
bool historyEndsWith(std::string_view keys) {
    if (keys.empty() || keys.size() > historyLength) return false;
    return memcmp(keyHistory + kHistory - keys.size(), keys.data(), keys.size()) == 0;
}

// Example: keys at seconds 10 and 13 shift in and give length 2; a key at 18 comes 5 s after the
// last, so the history is zeroed and restarts with that key alone.
void remember(int code, int now) {
    if (now - lastKeyTime.load() <= kHistoryWindowSec) {
        memmove(keyHistory, keyHistory + 1, kHistory - 1);
        if (historyLength < kHistory) ++historyLength;
    } else {
        memset(keyHistory, 0, sizeof keyHistory);
        historyLength = 1;
    }
    keyHistory[kHistory - 1] = static_cast<uint8_t>(code);
}

bool keypadLocked() {
    return GUI_getKeypadLockStatus() == 1;
}

// No tone for the push-to-talk key, when silent or vibrate mode is on while undocked, with keypad
// tone off, or in charging mode; the two ring screens narrow the keys further.
bool toneFor(int code) {
    if (code == kKeyPtt) return false;
    GlobalModeSettings gm{};
    getGlobalModeSettings(&gm);
    if (!(docked || (gm.silentMode == 0 && gm.vibrateMode == 0)) || gm.keypadTone == 0 ||
        inChargingMode)
        return false;
    if (settingsRingSelectionShown()) {
        switch (code) {
            case kKeyUp:
            case kKeyDown:
            case kKeyLeft:
            case kKeyRight:
            case kKeySoft2:
            case kKeyExecute:
            case kKeyOnhook:
            case kKeyOffhook:
                return true;
            default:
                return false;
        }
    }
    // On the ring volume screen these keys sound only while the call state is idle.
    if (settingsRingVolumeShown() &&
        (code == kKeyUp || code == kKeyDown || code == kKeyVolUp || code == kKeyVolDown))
        return getCurrentCallState() == kCallStateIdle;
    return true;
}

// Allowed numbers of a locked keypad; true when the key goes no further in
// this step.
bool allowedNumber(int code) {
    // A key other than off-hook during the countdown cancels it and is consumed as a TIMEOUT
    // event.
    if (allowedNumberCountdown > 0 && code != kKeyOffhook) {
        allowedNumberCountdown = 0;
        SK_handleEvent("TIMEOUT", nullptr);
        return true;
    }
    UISettings ui{};
    // Without UI settings no number can match and the key goes on.
    if (getUISettings(&ui) != 1) return false;
    std::string_view list(ui.specialNumbers, strnlen(ui.specialNumbers, sizeof ui.specialNumbers));
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Each comma-separated number counts up to 19 characters; its characters minus '0' become
        // the codes matched against the history, e.g. "112" matches a history ending 1, 1, 2.
        std::string_view number = list.substr(0, comma).substr(0, kAllowedNumberMax);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        std::string keys(number);
        for (char& c : keys) c = static_cast<char>(c - '0');
        if (!historyEndsWith(keys)) continue;
        for (char digit : number) {
            char name[] = "DIGIT0";
            // sizeof name is 7, so index 5 is the trailing '0': digit '9' gives "DIGIT9".
            name[sizeof name - 2] = digit;
            SK_handleEvent(name, nullptr);
        }
        // A nonzero countdown makes the next key other than off-hook take the cancel branch above.
        allowedNumberCountdown = 5;
        return true;
    }
    return false;
}

void togglePreserveSyslog() {
    StatusInfo status{};
    getStatusInfo(&status);
    // Flips the stored flag, then shows the title phrase and the new state's phrase, joined by a
    // colon, as a level 5 prompt for 3 seconds.
    const int on = status.preserveSyslog ? 0 : 1;
    setPreserveSyslogStatus(on);
    char title[PHRASE_TRANSLATION_LEN];
    char state[PHRASE_TRANSLATION_LEN];
    GUI_lookupPhraseByIndex(5794, title);
    GUI_lookupPhraseByIndex(on ? 5898 : 5897, state);
    const std::string text = std::string(title) + ":" + state;
    promptLevel5(kPromptId, kPromptTimeoutSec, text.c_str());
}

// Hidden sequences; true when the key is kept back.
bool hiddenSequences() {
    // Every sequence is tested against the same history; only the factory reset one, and only on
    // settings page 36, keeps the key back.
    for (const HiddenSequence& s : kHiddenSequences) {
        if (!historyEndsWith(s.keys)) continue;
        switch (s.what) {
            case HiddenSequence::settingsUnlock:
                postRequest("event=LDK_UNLOCK");
                break;
            case HiddenSequence::factoryReset:
                if (settingsPageShown() == 36) {
                    postRequest("event=LDK_FACTRESET");
                    return true;
                }
                break;
            case HiddenSequence::preserveSyslog:
                if (basicActive()) togglePreserveSyslog();
                break;
        }
    }
    return false;
}

// While the display is not on, a key down is passed to the gui as well as waking it only for these
// call keys, codes up to pound, or any key when the keypad is locked.
bool wakesAndPasses(int code, bool locked) {
    switch (code) {
        case kKeyMute:
        case kKeyOnhook:
        case kKeyOffhook:
        case kKeyHeadhook:
        case kKeySpeaker:
        case kKeyPtt:
            return true;
        default:
            return code <= kKeyPound || locked;
    }
}

// Masks carry index i in bit i-1: mask 0x14 has ctz 2 and gives index 3; an empty mask gives index
// 0.
int lowestIndex(int mask) {
    return mask == 0 ? 0 : __builtin_ctz(static_cast<unsigned>(mask)) + 1;
}

}  // namespace

// Microseconds of the gui clock truncated to whole seconds.
int keyClockSeconds() {
    return static_cast<int>(guiClock().nowUs() / 1000000);
}

// Sets the state directly, without the notifications applyLcdState sends.
void markDisplayStarted() {
    lcdState = 0;
    lastKeyTime = keyClockSeconds();
}

void keyHandler(int key, int event) {
    // Up events carry an index already; other events carry a mask reduced to its lowest key.
    const int index = event == kKeyEventUp ? key : lowestIndex(key);
    if (index < 0 || index > kKeyIndexMax) return;
    const int code = keyCodeTable[index];
    const bool locked = keypadLocked();

    // Tone and the auto-lock reset happen only on an unlocked keypad, and before the idle flash
    // check can drop the key.
    if (!locked) {
        if (event == kKeyEventDown && toneFor(code)) AUD_KeyPadTone_Start(code, kToneMs);
        resetKeypadAutoLock();
    }
    // While the idle flash is active the key changes neither the history nor lastKeyTime.
    if (idleFlashActive()) return;

    bool keptBack = false;
    const int now = keyClockSeconds();
    if (event == kKeyEventDown) {
        // Only downs enter the history; allowed numbers apply only when locked with no call, and
        // hidden sequences only when no allowed number took the key.
        remember(code, now);
        bool done = false;
        if (locked && getCurrentCallState() == kCallStateIdle) done = allowedNumber(code);
        if (!done) keptBack = hiddenSequences();
    }
    // Updated after remember, so remember's window measures the gap from the previous key.
    lastKeyTime = now;

    // A key on a dim or off display wakes it and is otherwise consumed: ups and repeats never
    // reach the gui, and keptBack is not consulted.
    if (lcdState != 0) {
        if (event == kKeyEventDown && wakesAndPasses(code, locked)) postToGui(kRecKeyDown, code);
        setLcdState(0);
        keysLockedOnWake = locked;
        return;
    }
    if (keptBack) return;
    switch (event) {
        case kKeyEventDown:
            clearHeldKeyText();
            syslog(LOG_INFO, "KEY %d DOWN \n", code);
            postToGui(kRecKeyDown, code);
            break;
        case kKeyEventUp:
            clearHeldKeyText();
            syslog(LOG_INFO, "KEY %d UP \n", code);
            postToGui(kRecKeyUp, code);
            break;
        case kKeyEventRepeat:
            // Repeats are dropped while push-to-talk softkeys are shown.
            if (pttSoftkeysShown()) break;
            syslog(LOG_INFO, "KEY %d REPEAT \n", code);
            postToGui(kRecKeyRepeat, code);
            break;
        default:
            syslog(LOG_INFO, "unknown KEY action\n");
            break;
    }
}

// Only key records count; index 0 is skipped, so only the codes of indices 1 to 28 match.
bool isMappedKey(int recordCode, int key) {
    if (recordCode != kRecKeyUp && recordCode != kRecKeyDown) return false;
    for (int i = 1; i <= kKeyIndexMax; ++i)
        if (keyCodeTable[i] == key) return true;
    return false;
}
