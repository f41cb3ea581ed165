// The display's backlight in the live view: gui sets the level through the
// frame buffer (12 x brightness + 60, so 60 to 240, and 20 while dimmed), and
// the picture shows a dimmed display as the eye would, darker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

inline constexpr int kFullBacklight = 240;
inline constexpr int kLowestLitBacklight = 60;  // below it: the dimmed display

// -1 while no level is known (the display shows as fully lit).
inline bool dimmed(int level) {
    return level >= 0 && level < kLowestLitBacklight;
}

// The level in the device simulator's file ("20\n"), -1 when there is no
// file; `previous` while the file is empty (being rewritten).
int readBacklight(const std::string& path, int previous);

// The RGB565 frame as seen at that level: as it is while the display is lit
// (the picture is then hs-shot's), and while it is dimmed each colour scaled
// by (1 + 3 x level / 240) / 4, about a third of its light at 20.
std::vector<uint8_t> lit(const std::vector<uint8_t>& frame, int level);

// What the page says about the backlight: empty while it is lit.
std::string backlightNote(int level);

}  // namespace viewer
