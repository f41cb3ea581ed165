// What the settings cache, the locale loader and the prompt queue call in gui
// modules that are not built yet.  Each definition lives in a *_stub.cpp of
// this folder and goes when the module that owns it lands.
#pragma once

#include "libhandset.h"

// Rendering: marks a screen pane for redrawing and posts the redraw record.
#include "render/render.h"

// Call-log application: suspended behind another application
// (apps/calllog.cpp).
bool callLogSuspended();
