// What the tests of the running gui use beside it: the stand-ins' tools
// (hs-shot, hs-key, ...) and the output of a command (ImageMagick's answers).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit.h"

namespace runtools {

inline constexpr const char* kSimTools = "/usr/libexec/handset-sim/";

// Runs a tool of the stand-ins with its arguments; its exit status.
inline int simTool(const std::string& args) {
    return std::system((kSimTools + args).c_str());
}

// hs-key with its steps, once gui's keypad reader holds the pipe: the
// reader opens it on its own thread, after the queues the tests wait for,
// and hs-key without a reader fails at once.  Its exit status.
inline int hsKey(const std::string& steps) {
    testkit::waitUntil(
        [] {
            const int fd = open("/dev/input/event1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            return fd >= 0;
        },
        testkit::kWait);
    return simTool("hs-key " + steps);
}

// Waits until the record loop has marked normal mode on disk: it makes
// /var/tmp/guistat before it removes /var/tmp/chgstat, so a test that saw
// the one could still find the other.  A failure says which it saw last.
inline bool waitForNormalModeMarked() {
    const auto present = [](const char* path) { return access(path, F_OK) == 0; };
    if (testkit::waitUntil(
            [&] { return present("/var/tmp/guistat") && !present("/var/tmp/chgstat"); }))
        return true;
    fprintf(stderr, "guistat %s, chgstat %s\n", present("/var/tmp/guistat") ? "present" : "absent",
            present("/var/tmp/chgstat") ? "present" : "absent");
    return false;
}

// What the command wrote to its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
        pclose(p);
    }
    return text;
}

inline constexpr const char* kGraphics = "/usr/share/graphics/";

// Pixels where the picture, laid over the shot's w x h area at x, y, is
// opaque and differs: 0 when the picture is there.
inline int covered(const std::string& shot, const std::string& picture, int x, int y, int w,
                   int h) {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const std::string out = commandOutput(
        "convert " + shot + " -crop " + geometry + " +repage /tmp/crop.png && convert " +
        "/tmp/crop.png " + kGraphics + picture + " -composite /tmp/want.png && " +
        "compare -metric AE -fuzz 6% /tmp/crop.png /tmp/want.png null: 2>&1");
    int n = -1;
    return std::sscanf(out.c_str(), "%d", &n) == 1 ? n : -1;
}

// The slider's images (v_scale.png 8 x 60, v_button.png 14 x 8) and where
// the volume card's layout (and the settings' slider cards, laid out alike)
// puts the scale: four 32-pixel spacers and a
// non-breaking space into the wide window's first line, 10 pixels below it.
inline constexpr int kScaleX = 134, kScaleY = 53, kScaleW = 8, kScaleH = 60;
inline constexpr int kButtonW = 14, kButtonH = 8;

// Where the formula puts the button's top-left corner at `volume` of `max`.
inline int buttonTop(int volume, int max) {
    const int travel = kScaleH - kButtonH;
    return kScaleY + travel - travel * volume / max;
}
inline int buttonLeft() {
    return kScaleX - 2 * (kButtonW - kScaleW) / 3;
}

// Pixels of area (w x h at x, y of the shot) that differ from the same
// area of `picture` laid over it: 0 when the picture's opaque pixels are
// there (within the 16-bit screen's rounding).
inline std::string sliderPartDiffers(const std::string& shot, const std::string& picture, int px,
                                     int py, int x, int y, int w, int h) {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const std::string part = std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(px) + "+" + std::to_string(py);
    if (std::system(
            ("convert " + shot + " -crop " + geometry + " +repage /tmp/crop.png").c_str()) != 0)
        return "no crop";
    if (std::system(("convert /tmp/crop.png \\( " + std::string(kGraphics) + picture + " -crop " +
                     part + " +repage \\) -composite /tmp/want.png")
                        .c_str()) != 0)
        return "no picture";
    return commandOutput("compare -metric AE -fuzz 4% /tmp/crop.png /tmp/want.png null: 2>&1");
}

// True when the shot shows the scale with the button at `volume` of `max`:
// the button where the formula puts it, the scale above and below it.
inline bool sliderShows(const std::string& shot, int volume, int max) {
    const int top = buttonTop(volume, max);
    const int left = buttonLeft();
    const std::string button =
        sliderPartDiffers(shot, "v_button.png", 0, 0, left, top, kButtonW, kButtonH);
    std::string above = "0", below = "0";
    if (top > kScaleY)
        above =
            sliderPartDiffers(shot, "v_scale.png", 0, 0, kScaleX, kScaleY, kScaleW, top - kScaleY);
    if (top + kButtonH < kScaleY + kScaleH)
        below = sliderPartDiffers(shot, "v_scale.png", 0, top + kButtonH - kScaleY, kScaleX,
                                  top + kButtonH, kScaleW, kScaleY + kScaleH - top - kButtonH);
    if (button != "0" || above != "0" || below != "0")
        fprintf(stderr, "%s, volume %d: button %s, scale %s above, %s below\n", shot.c_str(),
                volume, button.c_str(), above.c_str(), below.c_str());
    return button == "0" && above == "0" && below == "0";
}

// The shots' numbers, one count for every wait: a count of each wait's own
// (a static of the template, one per check) would start again at 0 and
// overwrite a shot that a test keeps to compare later ones against.
inline int shotsTaken = 0;

// The saved settings' section that sets gui's log level to debug: gui then
// logs each key its main loop takes and each card it shows ("key 7 taken",
// "card SETTINGS_STATUS of settings shown"), which keyToCard waits for and
// reportSeen shows.  (Module 9 is gui's; a section is read whole, so the
// other modules log at level 0.)
inline constexpr const char* kGuiDebugLog = "[syslog]\nmoduleLevels.9 = 7\n";

// What a failed wait saw, where the test's output (and CI's log) keeps it:
// gui's last log lines, and the shot (if any) as a base64 PNG, which
// "base64 -d > shot.png" makes a picture again.
inline void reportSeen(const std::string& shot) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::logLines())
        if (line.find(" GUI: ") != std::string::npos) lines.push_back(line);
    const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
    fprintf(stderr, "gui's log, its last %zu lines:\n", lines.size() - from);
    for (size_t i = from; i < lines.size(); ++i) fprintf(stderr, "  %s\n", lines[i].c_str());
    if (shot.empty() || access(shot.c_str(), R_OK) != 0) return;
    fprintf(stderr, "%s as a base64 PNG:\n%s\n", shot.c_str(),
            commandOutput("base64 -w 0 " + shot).c_str());
}

// Takes screen shots (/tmp/shotN.png) until one satisfies `shows`, for at
// most a minute; a failure names the last shot (the checks print why it
// did not satisfy them) and reports it with gui's log.
template <typename Check>
bool waitForShot(Check shows) {
    std::string shot;
    if (testkit::waitUntil([&] {
            shot = "/tmp/shot" + std::to_string(shotsTaken++) + ".png";
            if (simTool("hs-shot " + shot) == 0 && shows(shot)) return true;
            usleep(50000);  // leave the handset the processor between shots
            return false;
        }))
        return true;
    fprintf(stderr, "no shot showed what was waited for; the last: %s\n", shot.c_str());
    reportSeen(shot);
    return false;
}

// The idle screen is on, its home picture in the middle pane (the request
// for it is logged before it is drawn): keys meant for the idle screen wait
// for it, since until then they go to the start-up card.
inline bool idleShown(const std::string& shot) {
    const std::string found = commandOutput(
        "convert /usr/share/graphics/homepage.png -background white -flatten /tmp/home.png && "
        "compare -metric AE -fuzz 5% -subimage-search " +
        shot + " /tmp/home.png null: 2>&1");
    int differing = -1;
    return std::sscanf(found.c_str(), "%d", &differing) == 1 && differing == 0;
}

// hs-key with a key that opens a card of an application, then a wait until
// gui says that card takes the keys (gui's log at debug level,
// kGuiDebugLog).  Not the first change of the screen: a digit on a menu
// moves its highlight before the new card comes, and a key sent then reaches
// the card before it.  Its exit status, or -1 when the card never came.
inline int keyToCard(const std::string& key, const std::string& card, const std::string& app) {
    const std::string line = "7 GUI: card " + card + " of " + app + " shown";
    const int before = testkit::countLogContaining(line);
    if (const int status = hsKey(key); status != 0) return status;
    if (testkit::waitUntil([&] { return testkit::countLogContaining(line) > before; })) return 0;
    fprintf(stderr, "waited for \"%s\" after key %s\n", line.c_str(), key.c_str());
    const std::string shot = "/tmp/shot" + std::to_string(shotsTaken++) + ".png";
    reportSeen(simTool("hs-shot " + shot) == 0 ? shot : "");
    return -1;
}

}  // namespace runtools
