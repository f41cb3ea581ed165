// What the panes share among themselves.
#pragma once

struct AppSession;
struct List;

// Posts a request for a session through the browser.
void PanePost(AppSession* session, const char* text, const char* name = nullptr,
              const char* value = nullptr, List* extra = nullptr);
// The basic application's idle screen (not in basic view): the idle menu of
// the navigation keys is enabled.
bool IdleMenuEnabled();
// Shows a navigation key's highlight picture over the idle window for a
// moment (keys go nowhere meanwhile), then redraws the idle window.
void IdleFlash(const char* picture);

// The post operation PanePost uses: the browser's postRequest; tests record
// instead.
using PanePoster = void (*)(AppSession* session, const char* text, const char* name,
                            const char* value, List* extra);
extern PanePoster panePoster;

// Lines to add to the main list's top line so that a highlighted item below
// a tall input box stays visible.
int TallInputAdjustment();
