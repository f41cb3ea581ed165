// Section validators as the store's setters use them: the failed field's
// message number (0 when every checked field is in range), without touching
// the process-wide cfg_errno, so concurrent setters log their own failure.
#pragma once

#include "cfg_errs.h"
#include "handset/settings.h"

namespace handset::cfg {

int checkMisc(const MiscSettings& s);
int checkWlanProfile(const WlanProfile& s);
int checkNetworkProfile(const NetworkProfile& s);
int checkUsb(const USBSettings& s);
int checkGlobalMode(const GlobalModeSettings& s);
int checkSyslog(const SyslogSettings& s);
int checkVcmp(const VCMPSettings& s);
int checkUi(const UISettings& s);
int checkUrl(const URLSettings& s);
int checkSecurity(const SecuritySettings& s);

}  // namespace handset::cfg
