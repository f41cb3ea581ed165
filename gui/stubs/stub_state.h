// What the stand-ins answer for the state their modules will keep, settable
// so that tests can reach the key handler's paths that depend on it.  Goes
// with the stand-ins.
#pragma once

struct StubState {
    int settingsPage = 0;  // the settings page shown
};
extern StubState stubState;
