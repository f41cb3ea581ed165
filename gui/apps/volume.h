// The volume application: the volume keys open the "volume" card for the
// volume that matters now and step it; on the ring it steps below 0 into
// vibrate-only and silent.  Its request handler (volumeApp) and the step
// without a card (volumeStep) are declared in ui/modules.h.
#pragma once

#include <cstdint>

struct VolumeKind;

// 1 while the volume card is on screen.
extern uint8_t volumeActive;

// The kind whose volume the keys change now: by the RTP test stream, the
// headset, the call state, the dock and the audio path.
const VolumeKind& chooseVolumeKind();
