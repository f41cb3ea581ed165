/*
 * Turns the backlight level the device simulator writes into what the live view shows:
 * readBacklight parses the level file, dimmed() decides whether lit() darkens an RGB565 frame, and
 * backlightNote() gives the page's text for that level.
 */
#include "backlight.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "handset/cxx/unique_fd.h"

namespace viewer {

int readBacklight(const std::string& path, int previous) {
    if (path.empty()) return -1;
    handset::cxx::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    char text[16];
    const ssize_t n = read(fd.get(), text, sizeof text);
    // An empty read keeps the last level, so a rewrite caught between truncation and writing does
    // not flicker the picture.
    if (n == 0) return previous;
    int level = -1;
    // from_chars stops at the trailing newline, so "20\n" gives 20; a negative number or a
    // non-digit start gives -1.
    if (n < 0 || std::from_chars(text, text + n, level).ec != std::errc() || level < 0) return -1;
    return level;
}

std::vector<uint8_t> lit(const std::vector<uint8_t>& frame, int level) {
    if (!dimmed(level)) return frame;
    // At level 20, num is 300 and den 960: white's red 31 becomes 9, green 63 becomes 19, blue 9,
    // so 0xffff turns to 0x4a69.
    const unsigned num = kFullBacklight + 3u * static_cast<unsigned>(level);
    const unsigned den = 4u * kFullBacklight;
    std::vector<uint8_t> out(frame.size());
    for (size_t i = 0; i + 1 < frame.size(); i += 2) {
        const unsigned p = frame[i] | frame[i + 1] << 8;
        const unsigned r = (p >> 11) * num / den, g = (p >> 5 & 0x3f) * num / den,
                       b = (p & 0x1f) * num / den;
        const unsigned q = r << 11 | g << 5 | b;
        out[i] = static_cast<uint8_t>(q);
        out[i + 1] = static_cast<uint8_t>(q >> 8);
    }
    return out;
}

std::string backlightNote(int level) {
    if (!dimmed(level)) return "";
    return "The display is dimmed (it dims after its time-out): an arrow, OK, a soft or volume key "
           "only wakes it.";
}

}  // namespace viewer
