// Entry points of the gui's other modules that the shell and the keypad
// start or call.  Until a module exists its entry points live in gui/stubs/,
// one file per module, each the smallest thing that keeps the shell working;
// the module replaces its stub file.
#pragma once

#include <cstdint>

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
// Softkey pane: push-to-talk softkeys on screen; the held key's request text.
bool pttSoftkeysShown();
void clearHeldKeyText();

// Basic application: its idle screen is shown.
bool basicActive();

// Battery: asks for a battery reading.
void requestBatteryReading();

// HTTP client and push receiver threads.
void* pushThread(void*);
void* httpReceiveThread(void*);
void httpConnectLoop();

// XML services: the application is active.
bool sbxmlActive();

// Settings application: page flags of the ring-tone selection, the
// ring-volume page, and the page shown (36: phone settings menu).
bool settingsRingSelectionShown();
bool settingsRingVolumeShown();
int settingsPageShown();
// Keypad auto-lock counter of the record loop's per-second work.
void resetKeypadAutoLock();
extern int allowedNumberCountdown;
