#include "stubs/stubs.h"

WlanProfile wlanProfileCopy;
int profileIndexChosen = -1;

int profileIndex() {
    if (profileIndexChosen >= 0) return profileIndexChosen;
    StatusInfo status{};
    if (getStatusInfo(&status) != 1) return 0;
    return status.selected_profile >= 0 && status.selected_profile <= 3 ? status.selected_profile
                                                                        : 0;
}

bool settingsSuspended() {
    return false;
}
bool callLogSuspended() {
    return false;
}
