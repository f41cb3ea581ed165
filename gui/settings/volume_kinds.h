// The six volume kinds: what the volume card and the volume pages show for
// each, and where the phone settings keep it.
#pragma once

#include <cstdint>

#include "libhandset.h"

struct VolumeKind {
    int kind;         // the volume type of setVolume and AUD_setVolume
    const char* src;  // its name in the settings cards' requests
    int label;        // phrase id
    int max;          // highest volume
    const char* background;
    uint16_t GlobalModeSettings::*field;
};

inline constexpr VolumeKind volumeKinds[] = {
    {11, "handset", 5733, 6, "middle_receiver_volume.png", &GlobalModeSettings::handsetVolume},
    {12, "headset", 5956, 6, "middle_headset_volume.png", &GlobalModeSettings::headsetVolume},
    {13, "ring", 5734, 6, "middle_ringer_volume.png", &GlobalModeSettings::ringVolume},
    {14, "speaker", 5732, 6, "middle_speaker_volume.png", &GlobalModeSettings::speakerVolume},
    {15, "docring", 5957, 10, "middle_docring_volume.png", &GlobalModeSettings::dockRingVolume},
    {16, "docspk", 5958, 10, "middle_docspeaker_volume.png",
     &GlobalModeSettings::dockSpeakerVolume},
};

// The row of a volume type, or null.
inline const VolumeKind* findVolumeKind(int kind) {
    for (const VolumeKind& k : volumeKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}
