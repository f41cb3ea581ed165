// Audio client internals shared by its files.
#pragma once

#include "handset/audio.h"

namespace handset::audio {

// The row of audEventTable named exactly `name`, or null.
const AudEventEntry* findAudEvent(const char* name);

}  // namespace handset::audio
