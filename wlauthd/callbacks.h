// The callback the supplicant thread installs on the toolkit's link.
#pragma once

#include "odstk/odstk.h"

void OnSupplicantEvent(void* context, ODSTK_CB_RECORD* record);
