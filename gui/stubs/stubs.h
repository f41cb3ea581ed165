// What the settings cache, the locale loader and the prompt queue call in gui
// modules that are not built yet.  Each definition lives in a *_stub.cpp of
// this folder and goes when the module that owns it lands.
#pragma once

#include "libhandset.h"

// Rendering: marks a screen pane for redrawing and posts the redraw record.
#include "render/render.h"

// Basic application: audio paths and ring lists.  The stubs change nothing.
extern int rememberedPath;  // the path to return to after headset or dock use
void headsetPathOn();
void headsetPathOff();
void dockPathOn();
void dockPathOff();
void loadRingLists();

// Settings application: the profile its pages work on (the stub: the one
// chosen in profileIndexChosen, else the selected profile of the status
// section, 0 when none) and its WLAN profile copy (the stub: all zero).
int profileIndex();
extern int profileIndexChosen;  // -1: the selected profile
extern WlanProfile wlanProfileCopy;
