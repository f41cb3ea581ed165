// The WLAN adapter objects of the settings application: one for the
// information and statistics pages, made at the first APP_INIT, and one for
// the site survey, made when the survey is first shown.  Both live as long
// as the process.
#include <syslog.h>

#include "apps/settings/settings_pages.h"
#include "tiwlan/ti_adapter.h"

namespace settings {

namespace {

constexpr const char* kInterface = "tiwlan0";

TI_HANDLE infoAdapter = nullptr;
TI_HANDLE surveyAdapter = nullptr;

TI_HANDLE open(const char* what) {
    TI_HANDLE h = TI_AdapterInit(kInterface);
    if (h == nullptr) syslog(LOG_ERR, "settings: no WLAN adapter for the %s\n", what);
    return h;
}

}  // namespace

void openWlanAdapter() {
    if (infoAdapter == nullptr) infoAdapter = open("information pages");
}

TiAdapter* wlanInfoAdapter() {
    return infoAdapter;
}

TiAdapter* wlanSurveyAdapter() {
    if (surveyAdapter == nullptr) surveyAdapter = open("site survey");
    return surveyAdapter;
}

}  // namespace settings
