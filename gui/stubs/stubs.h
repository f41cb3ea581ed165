// What the settings cache, the locale loader and the prompt queue call in gui
// modules that are not built yet.  Each definition lives in a *_stub.cpp of
// this folder and goes when the module that owns it lands.
#pragma once

#include "libhandset.h"

// Rendering: marks a screen pane for redrawing and posts the redraw record.
#include "render/render.h"

// Settings application: the profile its pages work on (the stub: the one
// chosen in profileIndexChosen, else the selected profile of the status
// section, 0 when none) and its WLAN profile copy (the stub: all zero).
int profileIndex();
extern int profileIndexChosen;  // -1: the selected profile
extern WlanProfile wlanProfileCopy;

// Call-log and settings applications: suspended behind another
// application.  The stubs: false.
bool settingsSuspended();
bool callLogSuspended();
