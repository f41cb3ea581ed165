// The events of the pages that are not built yet: each answers with the
// "That key is not active here" notice and leaves the screen as it is.  A
// page that lands takes its handlers out of this file.
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"

namespace settings {

namespace {

void notYet() {
    notice(kPhraseKeyNotActive);
}

}  // namespace

// Status pages.
void status(SettingsState&, List*) {
    notYet();
}
void statusMsg(SettingsState&, List*) {
    notYet();
}
void netStat(SettingsState&, List*) {
    notYet();
}
void callStat(SettingsState&, List*) {
    notYet();
}
void firmVer(SettingsState&, List*) {
    notYet();
}
void survey(SettingsState&, List*) {
    notYet();
}
void surveyDetail(SettingsState&, List*) {
    notYet();
}
void clearNetStat(SettingsState&, List*) {
    notYet();
}
void clearStatus(SettingsState&, List*) {
    notYet();
}

}  // namespace settings
