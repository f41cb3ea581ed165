// Entry points of the gui's other modules that the shell and the keypad
// start or call; each is defined in its module's own folder.
#pragma once

#include <cstdint>
#include <string>

#include "apps/basic.h"
#include "shell.h"

// Record loop (normal mode) and charging loop: thread bodies.
void* guiMainLoop(void*);
void* chargingLoop(void*);
extern bool powerKeyPending;  // the charging loop handed over on the power key

// Browser: posts a request text for the current session (record 44).
void postRequest(const char* text);

// Event-hub callback for the gui's classes.
struct EvqMsg;
void eventHandler(EvqMsg* event);

// Screen panes: true while the idle window flashes a navigation key's
// highlight image.
bool idleFlashActive();
// Softkey pane: push-to-talk softkeys on screen; the held key's request text
// (any thread).
bool pttSoftkeysShown();
void setPttSoftkeysShown(bool shown);
void setHeldKeyText(const char* text);
void clearHeldKeyText();

// Record loop: the screen-saver and idle-page check of the per-second work
// (resets the watchdog; true when the idle page should load).
bool screenSaverCheck();

// Battery (gui/power/power.h): asks for a battery reading while the battery
// timer allows it.
void requestBatteryReading();

// HTTP client and push receiver threads.
void* pushThread(void*);
void* httpReceiveThread(void*);
void httpConnectLoop();

// XML services: the application is active.
bool sbxmlActive();
// XML services: the icon before object titles (0 services, 1 help, 2
// directories).
extern int titleIconKind;

// Settings application: page flags of the ring-tone selection, the
// ring-volume page, and the page shown (36: phone settings menu).
bool settingsRingSelectionShown();
bool settingsRingVolumeShown();
int settingsPageShown();
// Settings application: the statistics pages' scroll indicator (-1 none, 0
// first page, 1 last page, 2 between).
int statsScrollIndicator();
// Keypad auto-lock counter of the record loop's per-second work.
void resetKeypadAutoLock();
extern std::atomic<int> allowedNumberCountdown;  // keypad thread and record loop

// ---- modules the record loop and the browser call ----
struct List;
struct AppSession;
struct HttpRequest;

// Applications: request handlers (non-zero: handled), registered by
// registerApplications (basic through basicInit, volume, settings, call log)
// and the browser (sbxml).
int volumeApp(List* request);
int settingsApp(List* request);
// Registration of the settings application at browser start: its request
// callback, its row buffers and the menu-position stack.
void settingsRegister();
int callLogApp(List* request);
int sbxmlApp(List* request);
extern AppSession* sbxmlSession;  // the XML services' session
// The router ends a session: when it is the XML services', they forget it
// at once (its APP_EXIT comes after the records already queued).
void sbxmlSessionEnded(const AppSession* session);
// The volume application steps a volume while the XML services have the keys.
void volumeStep(bool up);
// XML services: a response (47), an external card file's text shown as an
// XML object (66), an image response (69); the records carry HttpRef
// (http/http.h), looked up in the pending lists before use.
struct HttpRef;
void sbxmlResponse(const HttpRef& ref);
void showXmlObject(const char* text);
// A pushed object (45), handed over by the push thread: shown or executed
// here on the main loop; the push thread learns of it when the record's
// object goes.
struct PushedObject;
void showPushedObject(const PushedObject& object);
void imageResponse(const HttpRef& ref);
// XML services: posts a request text for the sbxml session from any thread
// (the HTTP client's "card=error" and "card=httpfail").
void sbxmlPostAnyThread(const char* text);
// Execute object queued until the phone is idle: whether one waits; run and
// release it.
bool executeQueued();
void runQueuedExecute();

// Settings application: vibrate mode; the flags the basic application sets
// (the application releases itself when resumed; it opens on the call
// statistics) and whether it is active.
void setVibrateMode(bool on);
extern bool settingsReleaseOnResume;
extern bool settingsCallStatsMode;
bool settingsActive();
// Settings application: suspended behind another application.
bool settingsSuspended();

// XML services: a response that held only an Execute object is being
// finished (the RTP streams keep running).
extern int executeOnly;

// Softkey pane: push-to-talk softkeys and their two request texts cleared;
// the request text of a key that repeats while held ("" for none).
void pttSoftkeysClear();
// The push-to-talk item of an XML object: its start and stop requests.
void pttSoftkeysSet(const char* start, const char* stop, AppSession* session);
std::string heldKeyText();

// Battery: the timer of the per-second work, a raw reading (67), the
// charging mode (1: 1 A).
void batteryTimer();
void batteryReading(int32_t raw);
void setChargingMode(int mode);
