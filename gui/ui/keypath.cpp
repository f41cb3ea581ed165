// The main loop's key path (ringing, speaker key, key unlock, locked keypad,
// push-to-talk, held keys) and its per-second work (screen saver and idle
// page, held-key actions, prompts, keypad auto-lock).
#include <syslog.h>

#include <cstring>
#include <optional>
#include <string>

#include "browser/browser.h"
#include "clock.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "locale/text_helpers.h"
#include "mainloop.h"
#include "modules.h"
#include "prompts/prompt_queue.h"
#include "render/render.h"
#include "settings/settings_cache.h"
#include "shell.h"
#include "ui/callstate.h"

// Seconds left before secondTick sends the TIMEOUT softkey event; counted down once a second, and
// only while above zero.
std::atomic<int> allowedNumberCountdown{0};

namespace {

constexpr int kPromptId = 0x60001;
constexpr int kPromptSeconds = 3;
// secondTick re-detects headset and dock once redetectCountdown has counted up to this.
constexpr int kRedetectSecond = 10;
constexpr int kLcdOffSecond = 10;
constexpr int kScreenSaverDefault = 120;

// Held-key actions as heldKeyTrack(0, 0) reports them to heldAction; any other value does nothing.
enum HeldAction { kHeldPower = 1, kHeldPound = 2, kHeldStar = 3, kHeldOne = 4 };

std::atomic<int> autoLockSeconds{0};

// Sleeps forever in 5-second steps, so the loop thread stays here until the power goes;
// setPowerOffWaitForTest can swap it out, and a null there brings this back.
void waitForPowerOff() {
    for (;;) guiClock().sleepUntilUs(guiClock().nowUs() + 5'000'000);
}
PowerOffWait powerOffWait = waitForPowerOff;

void pause(int64_t us) {
    guiClock().sleepUntilUs(guiClock().nowUs() + us);
}

bool registered() {
    return SIG3_getRegisterOk() != 0;
}

bool keypadLocked() {
    return GUI_getKeypadLockStatus() == 1;
}

// The buffer starts empty and its last byte is forced to zero, so a lookup that fills it or finds
// nothing still gives a terminated string.
std::string phrase(int id) {
    char text[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(id, text);
    text[sizeof text - 1] = '\0';
    return text;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isVolumeKey(int key) {
    return key == kKeyVolUp || key == kKeyVolDown;
}

// Ringing: true when the key goes no further; `skip` set when it goes
// straight to the held-key tracking and the dispatcher.
bool ringingKey(int code, int key, bool& skip) {
    // Stops the ringer and posts a prompt on an on-hook key down, or on a volume key down when
    // undocked.
    if (code == kRecKeyDown && (key == kKeyOnhook || (isVolumeKey(key) && !docked))) {
        AUD_MT_StopRinger();
        promptPost(7, kPromptId, 0xFFFFFFFFu, 2, 0, phrase(5944).c_str());
    }
    skip = true;
    // With any-key answer off, only undocked volume keys are consumed; with it on and basic
    // active, every key but the two softkeys and on-hook is consumed, and only a key down sends
    // ANYKEY.
    if (cfgGlobalMode.anyKeyAnswer == 0) return isVolumeKey(key) && !docked;
    if (!basicActive()) return false;
    if (key == kKeySoft1 || key == kKeySoft2 || key == kKeyOnhook) return false;
    if (code == kRecKeyDown) SK_handleEvent("ANYKEY", nullptr);
    return true;
}

// Toggles on the speaker key's release: with audio path 0 the speaker turns on with default path
// 2, otherwise it turns off and the default goes back to 0 only with neither dock nor headset
// present. Ringing or a disabled speaker setting changes nothing.
void speakerRelease() {
    const int state = getCurrentCallState();
    if (state == kCallStateRinging || cfgUi.disableSpeaker != 0) return;
    if (AUD_getAudioPath() == 0) {
        speakerPathOn();
        GUI_setDefaultAudioPath(2);
    } else {
        speakerPathOff();
        if (!docked && !headsetIn) GUI_setDefaultAudioPath(0);
    }
    updateStatusIcons();
}

void loadIdlePage() {
    // The store's fields may fill their whole room without a zero.
    const std::string url = fieldText(cfgUrl.idleUrl);
    if (!startsWith(url.c_str(), "http://")) {
        syslog(LOG_ERR, "Invalid IdleURL:%s\n", url.c_str());
        return;
    }
    const std::string rest = url.substr(std::strlen("http://"));
    const std::string text = "event=APP_REQUEST&amp;simple=true&amp;target=sbxml://" + rest +
                             (rest.find('?') != std::string::npos ? ";locale=" : "?locale=") +
                             fieldText(cfgUi.userLocaleName) + ";name=" + getDeviceName();
    postRequest(currentSession, text.c_str());
    const uint8_t one = 1;
    setGGuiVarVal(SHM_KIND_BYTE, GGUI_IDLE_URL_LOADED, &one);
    syslog(LOG_INFO, "Load IdleURL:%s\n", url.c_str());
}

void powerKeyHeld() {
    drawImageFile("shutdown.png", 0, 0, 0);
    frameFrozen = true;
    // With the charger connected the handset tells init to power down to charging, waits a second
    // and posts the leave record, which ends the record loop's batches so it hands the pipe to the
    // charging loop.
    if (IsBatteryChargerConeccted() == 1) {
        syslog(LOG_INFO, "Power Down to charging\n");
        SendPowerDownKeyEventToInit();
        pause(1'000'000);
        postToGui(kRecLeave, 0);
        return;
    }
    syslog(LOG_INFO, "Phone shut down\n");
    if (SendShutdownEventToInit() == 0) {
        powerOffWait();
        return;
    }
    // Init never got the command: no power-off is coming, so the handset
    // goes on and shows its screen again.
    syslog(LOG_ERR, "Failed to shut down\n");
    frameFrozen = false;
    Compose();
}

void starHeld() {
    // Vibration counts as on when vibrate mode is set or the alert pattern is 2 or 4; turning it
    // on also pulses device control 21 for 250 ms.
    const bool on = cfgGlobalMode.vibrateMode != 0 || cfgGlobalMode.alertPattern == 2 ||
                    cfgGlobalMode.alertPattern == 4;
    int shown;
    if (on) {
        setVibrateMode(false);
        shown = 5835;
    } else {
        setVibrateMode(true);
        shown = 5834;
        devicePowerCtrl(21, 1);
        pause(250'000);
        devicePowerCtrl(21, 0);
    }
    phrasePrompt(shown);
    SK_handleEvent("TIMEOUT", nullptr);
}

void heldAction(int action) {
    switch (action) {
        case kHeldPower:
            powerKeyHeld();
            break;
        case kHeldPound:
            if (basicActive() && !keypadLocked()) {
                setKeypadLock(1);
                SK_handleEvent("TIMEOUT", nullptr);
            }
            break;
        case kHeldStar:
            if (basicActive() && !docked) starHeld();
            break;
        case kHeldOne:
            if (basicActive() && registered()) {
                URLSettings urls{};
                getURLSettings(&urls);
                urls.messagesUrl[sizeof urls.messagesUrl - 1] = '\0';
                if (startsWith(urls.messagesUrl, "http://")) {
                    postRequest(currentSession, messagesRequest(urls.messagesUrl).c_str());
                    SK_handleEvent("TIMEOUT", nullptr);
                } else {
                    SK_handleEvent("CALLVM", nullptr);
                }
            }
            break;
        default:
            break;
    }
}

// With a limit of 30, the keypad locks on the 30th consecutive second that meets every condition;
// any second that fails one resets the count.
void autoLock() {
    const int limit = cfgGlobalMode.autoKeypadLockTimeout;
    if (limit != 0 && basicActive() && !keypadLocked() && getBasicView() == 0 &&
        getCurrentCallState() == kCallStateIdle && registered()) {
        if (++autoLockSeconds >= limit) {
            autoLockSeconds = 0;
            setKeypadLock(1);
        }
    } else {
        autoLockSeconds = 0;
    }
}

}  // namespace

// Setting 60 while registered gives 60; setting 0 or not registered gives 120. isRegistered is
// called only for a nonzero setting.
int screenSaverSeconds(const std::function<bool()>& isRegistered) {
    const int setting = cfgGlobalMode.screenSaverTimeout;
    return setting == 0 || !isRegistered() ? kScreenSaverDefault : setting;
}

// Screen saver and idle page; true when the idle page should load.  The
// charging loop runs it too, for the watchdog and the display.
bool screenSaverCheck() {
    stuckCount = 0;
    // The signalling area's words are read only where they decide: each read
    // attaches and detaches the area, and this runs every second.
    std::optional<bool> reg;
    auto isRegistered = [&reg] {
        if (!reg) reg = registered();
        return *reg;
    };
    int limit;
    // Charging mode dims after 10 idle seconds; in normal mode a setting above 120 turns off both
    // the dimming and the idle page.
    if (inChargingMode) {
        limit = 10;
    } else {
        if (cfgGlobalMode.screenSaverTimeout > 120) return false;
        limit = screenSaverSeconds(isRegistered);
    }
    const int now = keyClockSeconds();
    // A running vibration counts as activity: the idle clock restarts and nothing dims.
    if (vibrateTicks != 0) {
        lastKeyTime = now;
        return false;
    }
    if (!lcdDimSecond(kLcdOffSecond) && now - lastKeyTime > limit) {
        if (!(isRegistered() && getCurrentCallState() == kCallStateRinging)) setLcdState(1);
    }
    // The idle page is due once idle time reaches the idle timeout, with a URL set, registered, no
    // call, and basic active with view 0.
    return cfgUrl.idleTimeout > 0 && now - lastKeyTime >= cfgUrl.idleTimeout &&
           cfgUrl.idleUrl[0] != '\0' && isRegistered() && getCurrentCallState() == kCallStateIdle &&
           basicActive() && getBasicView() == 0;
}

void setPowerOffWaitForTest(PowerOffWait wait) {
    powerOffWait = wait != nullptr ? wait : waitForPowerOff;
}

void resetKeypadAutoLock() {
    autoLockSeconds = 0;
}

bool keyPathConsumes(int code, int32_t value) {
    const bool keyRecord = code == kRecKeyDown || code == kRecKeyUp || code == kRecKeyRepeat;
    const int key = value;
    bool skip = false;
    // Every read of the call state attaches and detaches the signalling area,
    // which costs more than the rest of a key's way to the screen: it is read
    // once, and only for a record that needs it.
    std::optional<int> state;
    auto callState = [&state] {
        if (!state) state = getCurrentCallState();
        return *state;
    };
    // Ringing takes the first look at mapped keys; when ringingKey declines a key, skip still
    // sends it past the checks below, straight to held-key tracking.
    if (isMappedKey(code, key) && callState() == kCallStateRinging && ringingKey(code, key, skip))
        return true;
    if (!skip && keyRecord) {
        // The speaker key is consumed when registered and either unlocked or in a call; it acts
        // only on release.
        if (key == kKeySpeaker && registered() &&
            (!keypadLocked() || callState() != kCallStateIdle)) {
            if (code == kRecKeyUp) speakerRelease();
            return true;
        }
        // Unlock sequence: a locked key down posts card=keyunlock and sets 1; the next key up
        // (that key's own release) sets 2; the key up after that confirms on Soft1, cancels on any
        // other key and returns to 0. Repeats never count.
        if (keyUnlockState != 0 && code != kRecKeyRepeat) {
            if (code == kRecKeyUp) {
                if (keyUnlockState == 1) {
                    keyUnlockState = 2;
                } else {
                    postRequest(currentSession,
                                key == kKeySoft1 ? "event=KEYPAD_CONFIRM" : "event=KEYPAD_CANCEL");
                    keyUnlockState = 0;
                }
            }
            return true;
        }
        if (code == kRecKeyDown && keypadLocked() && getBasicView() == 0 &&
            callState() == kCallStateIdle && !sbxmlActive()) {
            if (key != kKeySoft1 && key != kKeySoft2) {
                postRequest(currentSession, "card=keyunlock");
                keyUnlockState = 1;
            }
            return true;
        }
        if (code == kRecKeyRepeat && keypadLocked()) return true;
        // PTT rereads the PTT URL on each key down. With no URL and no PTT softkeys, an idle key
        // down sends PTT_DOWN and the matching up sends PTT_UP; otherwise the record goes straight
        // to the dispatcher, skipping held-key tracking.
        if (key == kKeyPtt) {
            if (code == kRecKeyDown) {
                URLSettings urls{};
                getURLSettings(&urls);
                pttUrlSet = urls.pttUrl[0] != '\0';
            }
            if (!pttSoftkeysShown() && !pttUrlSet) {
                if (code == kRecKeyDown && callState() == kCallStateIdle) {
                    SK_handleEvent("PTT_DOWN", nullptr);
                    pttDown = true;
                } else if (code == kRecKeyUp && pttDown) {
                    SK_handleEvent("PTT_UP", nullptr);
                    pttDown = false;
                }
                return true;
            }
            dispatchRecord(code, value);
            return true;
        }
    }
    // Unconsumed key records feed held-key tracking; the false result makes the caller dispatch
    // the record.
    if (keyRecord) heldKeyTrack(code, key);
    return false;
}

void secondTick() {
    reloadRingListsIfAsked();
    // A redetectCountdown of -1 is off; from 0 it counts up and on the 10th second re-detects,
    // stops at -1 and posts record 65 so the status icons refresh.
    if (redetectCountdown >= 0 && ++redetectCountdown >= kRedetectSecond) {
        detectHeadsetAndDock(false);
        redetectCountdown = -1;
        postToGui(65, 0);
    }
    if (allowedNumberCountdown > 0 && --allowedNumberCountdown == 0)
        SK_handleEvent("TIMEOUT", nullptr);
    if (screenSaverCheck()) loadIdlePage();
    batteryTimer();
    heldAction(heldKeyTrack(0, 0));
    promptTick();
    // The call state is read only when an object waits for it.
    if (executeQueued() && getCurrentCallState() == kCallStateIdle) runQueuedExecute();
    autoLock();
    if (statsBlock != nullptr) {
        uint32_t seconds;
        // The counter is copied in and out rather than reached through a cast pointer, so the
        // block needs no particular alignment.
        std::memcpy(&seconds, statsBlock, sizeof seconds);
        ++seconds;
        std::memcpy(statsBlock, &seconds, sizeof seconds);
    }
}

void setKeypadLock(int on) {
    GUI_setKeypadLock(on);
    const std::string text = phrase(on ? 5838 : 5839);
    if (!text.empty()) promptLevel5(kPromptId, kPromptSeconds, text.c_str());
    postToGui(65, 0);
}

void registerApplications() {
    promptQueueReset();
    basicInit();
    registerHandler(volumeApp);
    settingsRegister();
    registerHandler(callLogApp);
}
