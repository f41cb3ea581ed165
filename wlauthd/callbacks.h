// The callback the supplicant thread installs on the toolkit's link: keys,
// EAPOL frames, WVX and FHKM payloads to the driver; certificate decisions,
// the private-key password and the EAP-FAST PAC store for the toolkit.
#pragma once

#include <cstdint>

#include "odstk/odstk.h"

void OnSupplicantEvent(void* context, ODSTK_CB_RECORD* record);

// The private-key password used when the configuration brings none: the
// first line of a root-only file (owner root, no group or other access),
// else "plum".  Read once at start; never traced or logged.
inline constexpr const char* kFallbackKeyPasswordFile = "/etc/wlauthd/private-key-password";
// False (the default kept, a message without the value printed) when the
// file exists but is not root-only or cannot be read.
bool LoadFallbackKeyPassword(const char* path = kFallbackKeyPasswordFile);
const char* FallbackKeyPassword();
