// What the stand-ins answer for the state their modules will keep, settable
// so that tests can reach the key handler's paths that depend on it.  Goes
// with the stand-ins.
#pragma once

struct StubState {
    bool basicActive = false;  // the basic application shows its idle screen
    int settingsPage = 0;      // the settings page shown
};
extern StubState stubState;
