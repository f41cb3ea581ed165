// The GUI main loop: first start, the outer loop over normal-mode periods,
// record batches and the record table of /var/tmp/XMLMSG.
#include "mainloop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "browser/browser.h"
#include "font/btfntdrv.h"
#include "handles.h"
#include "handset/cxx/io.h"
#include "handset/fifo.h"
#include "handset/shmarea.h"
#include "http/http.h"
#include "keypad/keypad.h"
#include "libhandset.h"
#include "locale/keymaps.h"
#include "locale/phrase_loader.h"
#include "locale/text_helpers.h"
#include "modules.h"
#include "power/power.h"
#include "prompts/prompt_queue.h"
#include "render/render.h"
#include "settings/settings_cache.h"
#include "shell.h"
#include "ui/callstate.h"
#include "widgets/widgets.h"

// Counted down by each tenth-tick record while nonzero; screenSaverCheck treats a nonzero value as
// key activity.
std::atomic<int> vibrateTicks{0};
// Unlock sequence state for keyPathConsumes: 0 idle, 1 unlock card requested, 2 the requesting key
// released.
uint8_t keyUnlockState = 0;
bool pttUrlSet = false;
bool pttDown = false;
uint8_t enrolStatus = 0;
uint8_t capfStatus = 0;
// Translated result texts of records 60 and 61, bounded to RESULT_TEXT_LEN.
char enrolResult[RESULT_TEXT_LEN];
char capfResult[RESULT_TEXT_LEN];
uint8_t streamStats[STREAM_STATS_LEN];
// secondTick counts this up and re-detects at 10; -1 stops it, so starting at 0 re-detects ten
// seconds in.
int redetectCountdown = 0;
// Consumed by enterNormalMode, which sends the power-on key event to init after creating the pipe.
bool powerKeyPending = false;

// The key path (keypath.cpp): true when the record goes no further.
bool keyPathConsumes(int code, int32_t value);

namespace {

constexpr const char* kFontFile = "/etc/3860-font.dat";
constexpr const char* kDefaultFontFile = "/usr/share/graphics/default.font";
constexpr const char* kExtCardPrefix = "/var/tmp/xmlfile.";
constexpr size_t kExtCardMax = 8192;
constexpr size_t kCardTextMax = 8191;
constexpr size_t kKeyBindTextMax = 4095;
constexpr size_t kStatusTextMax = 100;
constexpr int kPhraseDhcpReleased = 500;

// Codes above 50 go to recordTable; codes 0 to 50 go through the key path and the dispatcher.
enum : int {
    kRecSbxmlText = 51,
    kRecHref = 52,
    kRecCard = 53,
    kRecKeyBind = 54,
    kRecWake = 55,
    kRecNone = 56,
    kRecRelease = 57,
    kRecStatusText = 59,
    kRecEnrolResult = 60,
    kRecCapfResult = 61,
    kRecReload = 62,
    kRecStatusPrompt = 63,
    kRecDhcpReleased = 64,
    kRecRefresh = 65,
    kRecExtCardFile = 66,
    kRecBatteryVoltage = 67,
    kRecStreamStats = 68,
};

// Distinct stages of the loop for the watchdog's report.
enum : int { kMarkWaiting = 0, kMarkBatch = 1, kMarkRecord = 2, kMarkTable = 3 };

// A result of 1 from init_shstruct ends here; anything else logs, removes the area and creates it
// again without checking the second result.
void createArea(int key, int size, const char* again) {
    if (init_shstruct(key, size, key, 1, 0) == 1) return;
    syslog(LOG_ERR, "%s", again);
    rm_shstruct(key, size, key, 1, 0);
    init_shstruct(key, size, key, 1, 0);
}

// Zeroes an area that already exists; one that cannot be attached is left alone.
void zeroArea(int (*get)(void**, int*), int (*release)(void*, int*), size_t size) {
    void* addr = nullptr;
    int semid = -1;
    if (get(&addr, &semid) != 0) return;
    std::memset(addr, 0, size);
    release(addr, &semid);
}

// A text of the gui area, at most maxChars long (the stored text may run on).
bool readAreaText(int offset, size_t maxChars, std::string& out) {
    void* addr = nullptr;
    int semid = -1;
    if (getGGuiVarPoint(&addr, &semid) != 0) return false;
    const char* text = static_cast<const char*>(addr) + offset;
    // strnlen keeps the copy within maxChars even when no zero follows.
    out.assign(text, strnlen(text, maxChars));
    releaseGGuiVarPoint(addr, &semid);
    return true;
}

// Marks normal mode: the gui marker is written and the charging marker removed.
void markMode() {
    makeBootMarker(kGuiStatPath);
    unlink(kChgStatPath);
}

void loadFont() {
    if (FontLoadDefault(kFontFile) != 0) FontLoadDefault(kDefaultFontFile);
}

std::string startupCard() {
    // Signal 3 gives icon_signal_3.png and 5 or more icon_nosignal.png; battery level 0 or 1 gives
    // icon_battery0.png, 4 gives icon_battery3.png, and a level outside 0..5 leaves icbat empty.
    const int signal = GUI_getSigStrength();
    std::string sig = signal < 5 ? "icon_signal_" + std::to_string(signal) + ".png"
                                 : std::string("icon_nosignal.png");
    const int level = getBatteryLevel();
    std::string bat = level == 0 ? std::string("icon_battery0.png")
                      : level >= 1 && level <= 5
                          ? "icon_battery" + std::to_string(level - 1) + ".png"
                          : std::string();
    return "href=basic&amp;card=startup&amp;icsig=" + sig + "&amp;icbat=" + bat;
}

// The basic application's session while it exists.
AppSession* liveBasic() {
    return sessionLive(basicSession) ? basicSession : nullptr;
}

// Hands a card text to the dispatcher as record 48 would.
void dispatchCardText(std::string text) {
    // The string is filed in the handle table under kRecCardText, and only its handle is passed as
    // the record value.
    dispatchRecord(kRecCardText,
                   static_cast<int32_t>(
                       guiHandleAdd(kRecCardText, std::make_unique<std::string>(std::move(text)))));
}

std::string payloadText(const EvqMsg* msg) {
    // A received record keeps one zero byte behind its words.
    const char* text = reinterpret_cast<const char*>(msg->data);
    // Reading is capped at the words' byte count, 4 per word.
    return std::string(text, strnlen(text, size_t(msg->nwords) * 4));
}

void translateResult(const std::string& text, char (&result)[RESULT_TEXT_LEN]) {
    char translated[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhrase(text.c_str(), translated);
    copyBounded(result, translated, sizeof result);
}

bool containsFailed(const std::string& text) {
    return text.find("failed") != std::string::npos || text.find("Failed") != std::string::npos;
}

void dynamicCard(int code) {
    // Runs only with no session or basic in front. Record 53 reads up to 8191 chars of the card
    // text, 54 up to 4095 of the keybind text; a failed attach drops it, and only the first 80
    // chars are logged.
    promptLevel0(nullptr);
    if (currentSession != nullptr && currentSession != liveBasic()) return;
    const bool card = code == kRecCard;
    std::string text;
    if (!readAreaText(card ? GGUI_CARD_TEXT : GGUI_KEYBIND_TEXT,
                      card ? kCardTextMax : kKeyBindTextMax, text))
        return;
    syslog(LOG_DEBUG, ">>> AUTO(%s), pData=%s\n", card ? "CARD_MSG" : "KEYBIND_MSG",
           text.substr(0, 80).c_str());
    dispatchCardText(std::move(text));
}

void hrefMessage(const std::string& text) {
    // While basic exists behind another session, only texts starting href=basic&amp;card=back
    // reach it and the rest are dropped. Otherwise a text starting <card is dispatched as a card
    // and anything else is posted to basic.
    AppSession* basic = liveBasic();
    if (basic != nullptr && basic != currentSession) {
        if (text.rfind("href=basic&amp;card=back", 0) == 0) postRequest(basic, text.c_str());
        return;
    }
    if (text.rfind("<card", 0) == 0)
        dispatchCardText(text);
    else
        postRequest(basic, text.c_str());
}

// Record 66: only a card file that libhandset wrote in this process's user:
// read without following a link, only when it is a regular file of that user
// with no other name (a hard link to another file is refused).
void externalCardFile(const std::string& path) {
    const size_t prefix = std::strlen(kExtCardPrefix);
    // Only the prefix followed by exactly four digits passes, e.g. /var/tmp/xmlfile.0042;
    // xmlfile.42 or xmlfile.00a1 is refused.
    bool named = path.size() == prefix + 4 && path.compare(0, prefix, kExtCardPrefix) == 0;
    for (size_t i = prefix; named && i < path.size(); ++i) named = path[i] >= '0' && path[i] <= '9';
    if (!named) {
        syslog(LOG_ERR, "External card file %s refused\n", path.c_str());
        return;
    }
    std::string text;
    struct stat st {};
    if (handset::cxx::readRegularFile(path.c_str(), kExtCardMax, text, &st) != 0) {
        if (errno != ENOENT)  // gone: ignored
            syslog(LOG_ERR, "External card file %s refused\n", path.c_str());
        return;
    }
    if (st.st_uid != geteuid() || st.st_nlink != 1) {
        syslog(LOG_ERR, "External card file %s refused\n", path.c_str());
        return;
    }
    // The file is removed before display, so each card file is shown once.
    unlink(path.c_str());
    showXmlObject(text.c_str());
}

// A record shorter than its layout is dropped.
bool payloadFits(const EvqMsg* msg, size_t bytes) {
    // A negative word count fails as too short.
    if (msg->nwords >= 0 && size_t(msg->nwords) * 4 >= bytes) return true;
    syslog(LOG_ERR, "Record %d too short: %d words\n", msg->id, msg->nwords);
    return false;
}

void recordTable(const EvqMsg* msg) {
    switch (msg->id) {
        case kRecSbxmlText:
            if (sessionLive(sbxmlSession)) postRequest(sbxmlSession, payloadText(msg).c_str());
            break;
        case kRecHref:
            hrefMessage(payloadText(msg));
            break;
        case kRecCard:
        case kRecKeyBind:
            dynamicCard(msg->id);
            break;
        case kRecWake:
            setLcdState(0);
            break;
        case kRecRelease:
            if (currentSession != nullptr && currentSession != liveBasic())
                postRequest(currentSession,
                            sbxmlActive() ? "event=APP_RELEASE_ALL" : "event=APP_RELEASE");
            break;
        case kRecStatusText: {
            std::string text = payloadText(msg);
            // An empty payload falls back to the status text of the gui area, at most 99 chars.
            if (text.empty()) readAreaText(GGUI_STATUS_TEXT, kStatusTextMax - 1, text);
            promptLevel1(text.c_str());
            break;
        }
        case kRecEnrolResult: {
            const std::string text = payloadText(msg);
            translateResult(text, enrolResult);
            // Enrolment status resets to 0 on Success or a failure text; any other text leaves it
            // as is.
            if (text == "Success" || containsFailed(text)) enrolStatus = 0;
            postRequest(currentSession, "event=SECCONFIG");
            break;
        }
        case kRecCapfResult: {
            const std::string text = payloadText(msg);
            translateResult(text, capfResult);
            // Success sets 4, a failed or cancelled text sets 3, and anything else leaves the
            // status unchanged.
            if (text == "Success")
                capfStatus = 4;
            else if (containsFailed(text) || text.find("cancelled") != std::string::npos)
                capfStatus = 3;
            postRequest(currentSession, "event=SECCONFIG&amp;repeat=1");
            break;
        }
        case kRecReload:
            // Reloads both phrase files, key maps and font, then asks the softkey handler to
            // redraw.
            loadPhraseFile(1);
            loadPhraseFile(0);
            loadKeyMaps();
            loadFont();
            SK_handleEvent("SK_GUIREFRESH", nullptr);
            break;
        case kRecStatusPrompt: {
            if (!payloadFits(msg, sizeof(StatusPromptMsg))) break;
            StatusPromptMsg prompt;
            // Copied into a local struct rather than cast, and the text is given a terminating
            // zero that the record's field may lack.
            std::memcpy(&prompt, msg->data, sizeof prompt);
            char text[STATUS_PROMPT_TEXT_LEN + 1];
            std::memcpy(text, prompt.text, STATUS_PROMPT_TEXT_LEN);
            text[STATUS_PROMPT_TEXT_LEN] = '\0';
            promptPost(prompt.level, prompt.promptId, prompt.mask, prompt.timeout, prompt.priority,
                       text);
            break;
        }
        case kRecDhcpReleased:
            phrasePrompt(kPhraseDhcpReleased);
            break;
        case kRecRefresh:
            updateStatusIcons();
            break;
        case kRecExtCardFile:
            externalCardFile(payloadText(msg));
            break;
        case kRecBatteryVoltage:
            if (payloadFits(msg, 4)) batteryReading(msg->data[0]);
            break;
        case kRecStreamStats:
            if (payloadFits(msg, sizeof streamStats))
                std::memcpy(streamStats, msg->data, sizeof streamStats);
            break;
        case kRecImageResponse: {
            if (msg->nwords < 2) break;
            // Taking the object here means freeGuiRecord's later release of the same handle finds
            // nothing, so the object is freed once, when obj leaves scope.
            GuiObject obj = guiHandleTake(kRecImageResponse, static_cast<uint32_t>(msg->data[1]));
            if (obj) imageResponse(*static_cast<const HttpRef*>(obj.get()));
            break;
        }
        default:
            break;  // 56 and unknown codes: nothing
    }
}

void stopVibration() {
    vibrateTicks = 0;
    vibratorCtrl(0, 0, 0);
    WidgetsNeedTick();
}

}  // namespace

void mainLoopFirstStart() {
    recordThreadId(kThreadRecordLoop);
    if (browserInitialised()) {
        // A restarted loop thread: the areas exist and are ours.
        zeroArea(getGGuiVarPoint, releaseGGuiVarPoint, GGUIVAR_SIZE);
        zeroArea(getGAudioVarPoint, releaseGAudioVarPoint, GAUDIOVAR_SIZE);
    } else {
        createArea(GGUIVAR_KEY, GGUIVAR_SIZE, "Reinit GUI shm\n");
        createArea(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, "Reinit AUDIO shm\n");
    }
    const uint8_t zero = 0;
    // Clears the idle-URL-loaded flag that loadIdlePage sets.
    setGGuiVarVal(SHM_KIND_BYTE, GGUI_IDLE_URL_LOADED, &zero);
    if (IsBatteryChargerConeccted() == 1) showChargingStatus();
    browserInit();
    loadEnglishPhrases();
    // English phrases load first, then phrase files 1 and 0, in the same order as the reload
    // record.
    loadPhraseFile(1);
    loadPhraseFile(0);
    resetKeyMaps();
    loadKeyMaps();
    loadFont();
}

void enterNormalMode() {
    markMode();
    heldKeysIdle();
    pttSoftkeysClear();
    // The pipe is created before anything posts to it; postToGui drops records while no pipe is
    // open.
    createGuiQueue();
    if (powerKeyPending) {
        powerKeyPending = false;
        SendPowerOnKeyEventToInit();
    }
    // Brings basic to the front, then posts the startup card with the current signal and battery
    // icons.
    postRequest(currentSession, "event=APP_REQUEST&amp;target=basic");
    postRequest(currentSession, startupCard().c_str());
    SK_handleEvent("SK_GUIREFRESH", nullptr);
    SK_handleEvent("STOP_RX", nullptr);
    SK_handleEvent("STOP_TX", nullptr);
    detectHeadsetAndDock(true);
}

void handleRecord(const EvqMsg* msg) {
    const int code = msg->id;
    // Codes 0 to 50 with fewer than 2 words get value 0 here and are dropped below, after the
    // vibration check.
    const int32_t value = msg->nwords >= 2 ? msg->data[1] : 0;
    if (code >= 0 && code <= 50) {
        // While vibrating, each tenth tick counts down (3 left stops it on the third tick); an
        // on-hook or volume key down stops it at once and, unless a call is ringing, goes no
        // further.
        if (vibrateTicks != 0) {
            if (code == kRecTenthTick) {
                if (--vibrateTicks <= 0) stopVibration();
            } else if (code == kRecKeyDown &&
                       (value == kKeyOnhook || value == kKeyVolUp || value == kKeyVolDown)) {
                stopVibration();
                if (getCurrentCallState() != kCallStateRinging) return;
            }
        }
        if (msg->nwords < 2) {
            syslog(LOG_ERR, "Record %d too short: %d words\n", code, msg->nwords);
            return;
        }
        if (!keyPathConsumes(code, value)) dispatchRecord(code, value);
        return;
    }
    progressMark = kMarkTable;
    recordTable(msg);
}

bool handleBatch() {
    // The progress marks tell the watchdog whether the loop is blocked waiting, gathering a batch
    // or handling a record.
    progressMark = kMarkWaiting;
    EvqMsg* batch[RECORD_BATCH];
    int count = 0;
    // Blocks for the first record, then takes up to RECORD_BATCH - 1 more without waiting.
    batch[count++] = waitForGuiRecord();
    progressMark = kMarkBatch;
    while (count < RECORD_BATCH) {
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) break;
        batch[count++] = msg;
    }
    bool stay = true;
    for (int i = 0; i < count; ++i) {
        EvqMsg* msg = batch[i];
        if (!stay) {
            freeGuiRecord(msg);
            continue;
        }
        currentRecordCode = msg->id;
        progressMark = kMarkRecord;
        // A leave record ends the batch: it and every later record in the batch are freed
        // unhandled, which also releases their filed objects.
        if (msg->id == kRecLeave) {
            stay = false;
        } else if (!(msg->id == kRecRedraw && i + 1 < count && batch[i + 1]->id == kRecRedraw)) {
            handleRecord(msg);
        }
        // Every record is freed here; for object records, any object still filed under its handle
        // is released.
        freeGuiRecord(msg);
    }
    return stay;
}

void* guiMainLoop(void*) {
    mainLoopFirstStart();
    for (;;) {
        // Each turn: wait for the pipe, run normal mode until a leave record, then close the pipe
        // and wake the charging loop.
        waitForTurn(GuiLoop::record);
        enterNormalMode();
        while (handleBatch()) {
        }
        handOver(GuiLoop::record);
    }
    return nullptr;
}
