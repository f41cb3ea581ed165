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

// Device information, model information and status pages.
void devConfig(SettingsState&, List*) {
    notYet();
}
void devOsbInfo(SettingsState&, List*) {
    notYet();
}
void devNetInfo(SettingsState&, List*) {
    notYet();
}
void devWlanInfo(SettingsState&, List*) {
    notYet();
}
void devHttpInfo(SettingsState&, List*) {
    notYet();
}
void devLocaleInfo(SettingsState&, List*) {
    notYet();
}
void devSecInfo(SettingsState&, List*) {
    notYet();
}
void devQosInfo(SettingsState&, List*) {
    notYet();
}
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
void modelInfo(SettingsState&, List*) {
    notYet();
}

}  // namespace settings
