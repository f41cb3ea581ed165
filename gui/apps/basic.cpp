// The basic application's request handler, its services card and the status
// icons of the "back" card.
#include "basic.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "images/images.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "locale/text_helpers.h"
#include "power/power.h"
#include "render/measure.h"
#include "settings/settings_cache.h"
#include "ui/callstate.h"
#include "ui/clock.h"
#include "ui/mainloop.h"
#include "ui/modules.h"
#include "ui/shell.h"

// The basic application handles the requests whose href is "basic". The fixed table's events run
// in any state, then the APP_* lifecycle events, and anything else goes to the signalling layer
// along with the dial buffer. The first APP_INIT takes the current session as basicSession. Each
// card this code posts, the services card and the "back" card of status icons, goes to that
// session only while sessionLive reports it alive. Its state sits in one BasicApp record that
// basicInit resets, plus an atomic active flag that setBasicActive also mirrors into shared GUI
// memory.
AppSession* basicSession = nullptr;

namespace {

constexpr int kPhraseKeyNotActive = 350;
constexpr size_t kCardTextMax = 1023;             // the application's card buffer, less the zero
constexpr size_t kDialMax = SK_EVENT_DATA_BYTES;  // what one signalling event carries
// A quarter second in microseconds, the longest gap selectDoublePress accepts between two select
// presses.
constexpr int64_t kDoublePressUs = 250'000;
constexpr int kStatusFont = 2;
// The room on the status line shared by the icons' frame widths and the phone label, in the units
// of iconWidth and TextWidth.
constexpr int kStatusLineWidth = 175;

// The application record.
struct BasicApp {
    const char* defaultName = "basic";
    int state = 1;  // 1 until the first APP_INIT, then 3
    // Set by doDial and basicSetDial; the next APP_RESUME shows the blank services card and clears
    // it.
    bool dialPending = false;
    // One byte more than an event carries, for the zero; snprintf cuts longer numbers to fit.
    char dial[kDialMax + 1] = "";
    // The call state seen at the last select press that did not open call statistics; -1 before
    // any.
    int previousCallState = -1;
    // -1 means no press yet, so the first press can never count as a double press.
    int64_t previousSelectUs = -1;
    std::string lastEvent;  // of the last request past the table
};
BasicApp app;
// Also read by the keypad thread.
std::atomic<bool> activeFlag{false};

// Null when the request lacks the name; every caller checks before use.
const char* param(List* request, const char* name) {
    return static_cast<const char*>(DictGet(request, name));
}

bool is(const char* event, const char* name) {
    return std::strcmp(event, name) == 0;
}

bool registered() {
    return SIG3_getRegisterOk() != 0;
}

// The basic session while it exists: a request for a session that has ended
// would reach freed memory.
AppSession* liveBasicSession() {
    return sessionLive(basicSession) ? basicSession : nullptr;
}

void postForBasic(const std::string& text) {
    if (AppSession* session = liveBasicSession()) postRequest(session, text.c_str());
}

void guiRefresh() {
    SK_handleEvent("SK_GUIREFRESH", nullptr);
}

// ---- the events of the table ----

void doDial(List* request, const char* event) {
    // Without a dial value nothing changes, not even dialPending.
    const char* number = param(request, "dial");
    if (number == nullptr) return;
    app.dialPending = true;
    // A session other than basic that is current is asked to release everything before the dial
    // event goes on.
    if (currentSession != nullptr && currentSession != basicSession)
        postRequest(currentSession, "event=APP_RELEASE_ALL");
    SK_handleEvent(event, number);
}

void predial(List* request) {
    const char* phone = param(request, "phone");
    if (phone == nullptr) return;
    // The phone value is copied into the dial buffer, cut to its size, and the event is handed
    // that copy.
    std::snprintf(app.dial, sizeof app.dial, "%s", phone);
    SK_handleEvent("DIAL_PREDDIAL", app.dial);
}

void rtpTransmit(List* request) {
    const char* url = param(request, "url");
    if (url == nullptr) return;
    uint32_t address = 0;
    int port = 0;
    // The volume parseStreamUrl returns is used only when receiving.
    parseStreamUrl(url, &address, &port);
    startStream(true, address, port);
}

// Declared ahead because kTable names it before its definition.
void rtpReceive(List* request);

struct TableRow {
    const char* event;
    void (*action)(List* request);
};
// The first row whose event matches runs and the request counts as handled; rows run even before
// the first APP_INIT.
constexpr TableRow kTable[] = {
    {"DO_DIAL", [](List* r) { doDial(r, "DIAL_EDITDIAL"); }},
    {"DO_AUTODIAL", [](List* r) { doDial(r, "AUTODIAL"); }},
    {"DIAL_PREDDIAL", predial},
    {"DO_RTPTX", rtpTransmit},
    {"DO_RTPRX", rtpReceive},
    {"STOP_RX", [](List*) { stopStream(false); }},
    {"STOP_TX", [](List*) { stopStream(true); }},
};

void rtpReceive(List* request) {
    const char* url = param(request, "url");
    if (url == nullptr) return;
    uint32_t address = 0;
    int port = 0;
    const int volume = parseStreamUrl(url, &address, &port);
    // Integer scaling: a volume of 50 gives 3, 16 gives 0; zero or less leaves the volume as it
    // was.
    if (volume > 0) setStreamVolume(volume * 6 / 100);
    startStream(false, address, port);
}

// ---- the APP_* sequence and the rest ----

void firstInit() {
    // The session current when APP_INIT arrives becomes the one every later card is posted to.
    basicSession = currentSession;
    setBasicActive(true);
    app.state = 3;
    showServicesCard(false);
    guiRefresh();
}

void resume() {
    setBasicActive(true);
    SK_handleEvent("SK_SKCHECKRESET", nullptr);
    const int state = getCurrentCallState();
    // The blank card is chosen when a dial is pending, or when the call state is known and not
    // idle while the basic view is non-zero.
    if (app.dialPending || (state != kCallStateIdle && state != -1 && getBasicView() != 0)) {
        showServicesCard(true);
        app.dialPending = false;
    } else {
        showServicesCard(false);
    }
    guiRefresh();
}

void keypadAnswer(List* request, bool confirm) {
    // Confirm toggles the lock: status 1 gives 0, any other status gives 1.
    if (confirm) setKeypadLock(GUI_getKeypadLockStatus() == 1 ? 0 : 1);
    showServicesCard(false);
    guiRefresh();
    keyUnlockState = 0;
    // Woken with the keys locked and left unanswered: dim again at the next
    // screen-saver check.
    if (keysLockedOnWake && param(request, "timeout") != nullptr)
        lastKeyTime -= screenSaverSeconds(registered);
}

// A second select press within a quarter second during a call opens the
// settings application's call statistics.  True when it did.
bool selectDoublePress() {
    const int64_t now = guiClock().nowUs();
    // Presses at 1,000,000 and 1,200,000 us give 200,000, under the limit; a first press gives -1
    // and fails the since >= 1 test.
    const int64_t since = app.previousSelectUs < 0 ? -1 : now - app.previousSelectUs;
    app.previousSelectUs = now;
    const int state = getCurrentCallState();
    if (since >= 1 && since < kDoublePressUs && getBasicView() != 0 && state != kCallStateIdle &&
        app.previousCallState != kCallStateIdle && !settingsActive() && !settingsCallStatsMode) {
        settingsCallStatsMode = true;
        postRequest(nullptr, "event=APP_REQUEST&amp;target=settings");
        return true;
    }
    // Updated only when no double press fired, so the next press is checked against this press's
    // state.
    app.previousCallState = state;
    return false;
}

int otherEvent(const char* event) {
    const bool streaming = streamFlags != 0;
    if (is(event, "KEY_OFFHOOK") && streaming) {
        if (isSpeakerPath()) speakerPathOff();
        // Off-hook during a stream is consumed here and never reaches signalling.
        return 1;
    }
    // On-hook during a stream does not return, so it still reaches the checks below and
    // signalling.
    if (is(event, "KEY_ONHOOK") && streaming) {
        if (activeFlag) {
            executeOnly = 0;
            stopStreamsOnHook();
        } else {
            postRequest(currentSession, "event=APP_RELEASE");
        }
    }
    // While basic is inactive these keys make the current session release, and the settings
    // application is marked to release on resume.
    if (!activeFlag && (is(event, "KEY_OFFHOOK") || is(event, "KEY_FLASH") ||
                        (is(event, "KEY_SPEAKER") && !isSpeakerPath()))) {
        settingsReleaseOnResume = true;
        postRequest(currentSession, "event=APP_RELEASE");
    }
    if (is(event, "BASIC_KEY_RIGHT") && !registered()) {
        phrasePrompt(kPhraseKeyNotActive);
        return 1;
    }
    if (is(event, "HOME")) softkeyList.selection = 0;
    if ((is(event, "KEY_EXECUTE") || is(event, "EXECUTE_NULL")) && selectDoublePress()) return 1;
    // Returning 0 leaves APP_REQUEST to the router.
    if (is(event, "APP_REQUEST")) return 0;  // the router's
    // Everything else goes to signalling with the dial buffer as data, and its result becomes the
    // handler's.
    return SK_handleEvent(event, app.dial);
}

// ---- status icons ----

struct Icon {
    std::string name;
    int frames = 1;
};

// Width of one frame of an icon: a spacer's own width, else its image's.
int iconWidth(const Icon& icon) {
    // An absent icon, with an empty name, takes no room.
    if (icon.name.empty()) return 0;
    // "LTSPACE8" is a spacer whose width is atoi("8"), that is 8.
    if (icon.name.compare(0, 7, "LTSPACE") == 0) return std::atoi(icon.name.c_str() + 7);
    const Bitmap* b = ImageBitmap(ImageLoad(icon.name.c_str(), 0, 0));
    // The image holds all frames side by side: a six-frame image 120 wide gives 20.
    return b != nullptr && icon.frames > 0 ? b->width / icon.frames : 0;
}

Icon batteryIcon() {
    const int level = getBatteryLevel();
    if (level == 0) return {"icon_battery0.png"};
    // Levels 1 to 5 give icon_battery0 to icon_battery4, level 0 also gives icon_battery0, and any
    // other level gives no icon.
    if (level >= 1 && level <= 5) return {"icon_battery" + std::to_string(level - 1) + ".png"};
    return {};
}

Icon chargingIcon() {
    if (!IsBatteryChargerConeccted()) return batteryIcon();
    const int status = getChargingStatus();
    syslog(LOG_DEBUG, "icon chg status:%d\n", status);
    switch (status) {
        case kStatusCharging: {
            // Level 5 gives charging_3 with 2 frames; levels 2 and below give charging_0 with 5
            // frames.
            const int n = std::clamp(getBatteryLevel() - 2, 0, 4);
            LED_Set_Status_Color(2, 1, 0, 0);
            return {"charging_" + std::to_string(n) + ".png", 5 - n};
        }
        case kStatusCharged:
            LED_Set_Status_Color(2, 1, 1, 0);
            return {"icon_acplug_fullbat.png"};
        case kStatusOnBattery:
            return batteryIcon();
        default:
            LED_Set_Status_Color(2, 0, 2, 0);
            return {"icon_acplug_nobat.png"};
    }
}

std::string phoneText() {
    if (!registered()) return "";
    char number[24] = "";
    char label[40] = "";
    getPrimaryLineNumber(number, label);
    // Both buffers are ended by force in case the call filled them to the last byte.
    label[sizeof label - 1] = number[sizeof number - 1] = '\0';
    // The line's label is shown when it has one, else the number.
    return label[0] != '\0' ? label : number;
}

std::string ringerIcon() {
    const GlobalModeSettings& g = cfgGlobalMode;
    // Docked, the dock ring volume decides; otherwise silent mode does.
    if (docked ? g.dockRingVolume == 0 : g.silentMode != 0) return "icon_no_ringer.png";
    // When docked with a ring volume, no vibrate or ring icon is shown.
    if (docked) return "";
    if (g.vibrateMode != 0) return "icon_vibrate.png";
    if (g.alertPattern == 2 || g.alertPattern == 4) return "icon_vibring.png";
    return "";
}

std::string audioIcon() {
    if (headsetIn) return "icon_headset.png";
    if (docked) return "icon_docked.png";
    if (isSpeakerPath()) return "icon_speaker.png";
    return "";
}

}  // namespace

// ---- entry points ----

void basicInit() {
    // Only the record is reset; activeFlag keeps its value.
    app = BasicApp{};
    registerHandler(basicHandler);
}

int basicHandler(List* request) {
    const char* href = param(request, "href");
    const char* event = param(request, "event");
    // Returning 0 passes requests for other hrefs, or without an event, to other handlers.
    if (href == nullptr || !is(href, "basic") || event == nullptr) return 0;
    for (const TableRow& row : kTable) {
        if (is(event, row.event)) {
            row.action(request);
            return 1;
        }
    }
    // Until the first APP_INIT, events outside the table go unhandled.
    if (app.state == 1) {
        if (!is(event, "APP_INIT")) return 0;
        firstInit();
        return 1;
    }
    // Kept only for requests that pass the table and come after the first APP_INIT.
    app.lastEvent = event;
    if (is(event, "APP_INIT")) {
        // A basic session started again after its end takes over the screen
        // as the first did.
        firstInit();
        return 1;
    }
    if (is(event, "APP_SUSPEND")) {
        setBasicActive(false);
        return 1;
    }
    if (is(event, "APP_RESUME")) {
        resume();
        return 1;
    }
    if (is(event, "KEYPAD_CONFIRM") || is(event, "KEYPAD_CANCEL")) {
        keypadAnswer(request, is(event, "KEYPAD_CONFIRM"));
        return 1;
    }
    if (is(event, "BASIC_CANCEL")) {
        showServicesCard(false);
        guiRefresh();
        return 1;
    }
    return otherEvent(event);
}

bool basicActive() {
    return activeFlag;
}

void setBasicActive(bool active) {
    activeFlag = active;
    const uint8_t byte = active ? 1 : 0;
    // Mirrored as one byte so other processes reading shared GUI memory see whether basic runs.
    setGGuiVarVal(SHM_KIND_BYTE, GGUI_APP_RUNNING, &byte);
}

void showServicesCard(bool blank) {
    const std::string url = servicesUrl();
    const size_t colon = url.find(':');
    // The part after "://"; a URL that ends sooner gives nothing.
    const std::string rest =
        colon == std::string::npos || colon + 3 > url.size() ? "" : url.substr(colon + 3);
    std::string text = blank ? "card=init&amp;dis= &amp;serviceurl=" : "card=init&amp;serviceurl=";
    // The URL, device and locale names are outside text: one value.
    text += outsideText(rest);
    if (colon != std::string::npos) {
        // The URL's own query is extended with ";", otherwise one is begun with "?".
        text += url.find('?') != std::string::npos ? ";" : "?";
        text += "name=" + outsideText(getDeviceName()) +
                ";locale=" + outsideText(fieldText(cfgUi.userLocaleName));
    }
    // Cut to the application's card buffer before posting.
    if (text.size() > kCardTextMax) text.resize(kCardTextMax);
    postForBasic(text);
}

void updateStatusIcons() {
    const Icon battery = chargingIcon();
    if (lcdState == 0) {
        logBatteryChecking(LOG_DEBUG,
                           "<-|updateicon cbl:%d BatteryChecking at %d/%d/%d %d:%d:%d \n");
        requestBatteryReading();
    }
    std::string phone = phoneText();

    const int strength = GUI_getSigStrength();
    const Icon signal{strength >= 0 && strength <= 4
                          ? "icon_signal_" + std::to_string(strength) + ".png"
                          : std::string("icon_nosignal.png")};
    const Icon audio{audioIcon()};
    const Icon mute{GUI_getMuteStatus() == 1 ? "icon_mute.png" : ""};
    const Icon lock{GUI_getKeypadLockStatus() == 1 ? "icon_key_lock.png" : ""};
    const Icon ringer{ringerIcon()};
    const Icon ptt{pttSoftkeysShown() ? "icon_ptt.png" : ""};
    const bool forwarded = getCFwdAll() != 0;
    const Icon status = forwarded ? Icon{"icon_forwarded.png", 6} : Icon{"LTSPACE8", 1};
    const int statusDelay = forwarded ? 2 : 0;
    const bool reg = registered();

    {
        FontSlotKeeper font(kStatusFont);
        int room = kStatusLineWidth;
        // The room left is the line width less one frame of each of the eight icons, and it may go
        // negative.
        for (const Icon* icon : {&battery, &signal, &audio, &mute, &ringer, &lock, &ptt, &status})
            room -= iconWidth(*icon);
        if (TextWidth(phone.c_str()) > room) {
            // FitText shortens the text in place, with negative room taken as 0, so the string is
            // resized to the new zero.
            FitText(phone.data(), std::max(room, 0));
            phone.resize(std::strlen(phone.c_str()));
        }
    }
    // Escaped after fitting, so the width is measured on the text as shown.
    phone = outsideText(phone);  // the line's label comes from the call server

    // snprintf cuts the card at 1023 characters if the names run long.
    char text[1024];
    std::snprintf(text, sizeof text,
                  "href=basic&amp;card=back&amp;font=%d&amp;icsig=%s&amp;icbat=%s&amp;batfrm=%d"
                  "&amp;icap=%s&amp;icmute=%s&amp;icvib=%s&amp;iclock=%s&amp;icptt=%s"
                  "&amp;phone=%s&amp;icstat=%s&amp;nframe=%d&amp;ndelay=%d&amp;backimg=%s",
                  kStatusFont, signal.name.c_str(), battery.name.c_str(), battery.frames,
                  audio.name.c_str(), mute.name.c_str(), ringer.name.c_str(), lock.name.c_str(),
                  ptt.name.c_str(), phone.c_str(), status.name.c_str(), status.frames, statusDelay,
                  reg ? "homepage.png" : "home_settings.png");
    std::string request = text;
    // Time and date templates go on the card only when registered and not in a call.
    if (!callActive() && reg) {
        char timeForm[32] = "";
        char dateForm[32] = "";
        SIG3GUI_getTimeTemplate(timeForm);
        SIG3GUI_getDateTemplate(dateForm);
        request += std::string("&amp;tform=") + timeForm + " " + dateForm;
    }
    postForBasic(request);
}

const char* basicDialBuffer() {
    return app.dial;
}

void basicSetDial(const char* number) {
    std::snprintf(app.dial, sizeof app.dial, "%s", number);
    app.dialPending = true;
}
