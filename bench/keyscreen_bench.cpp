// Key to screen: the handset booted to its idle screen (devsim, evhub,
// cfgstore, audiod, sigproc and gui in this sandbox), a list shown in the main panel with the
// basic deck's "dhcp_rel_keys" bindings (DOWN and UP move the highlight, which
// gui draws by itself), then 200 presses alternately of DOWN and UP: from the
// key record written to the keypad pipe until the frame buffer's main panel
// changes, less the keypad's 50 ms debounce.  p50 and p99 are given as
// multiples of one full-screen compose and flush measured in the same run.
// Also gui's resident set after booting to the idle screen, against a budget
// of 16 MB (run by ./run-bench on the release build).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/session.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "keys.h"
#include "libhandset.h"
#include "markup/btxml.h"
#include "render/render.h"
#include "seconds_reporter.h"
#include "ui/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPresses = 200;
constexpr double kDebounceMs = 50;
constexpr double kRssBudgetMb = 16;
// The main panel's rows (between the title bar's top and the prompt line).
constexpr int kPanelTop = 43, kPanelBottom = 183;

std::vector<pid_t> started;

bool exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// Starts a program of the handset world and waits up to 10 s for its ready path.
bool start(std::vector<const char*> argv, const char* ready) {
    const pid_t pid = fork();
    if (pid == 0) {
        argv.push_back(nullptr);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (pid < 0) return false;
    started.push_back(pid);
    const auto end = Clock::now() + 10s;
    while (!exists(ready)) {
        if (Clock::now() > end) {
            std::fprintf(stderr, "%s did not come up\n", argv[0]);
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void stopAll() {
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    started.clear();
}

// The frame buffer as gui writes it (shared mapping of the device file).
struct Screen {
    const uint16_t* pixels = nullptr;
    bool open() {
        int fd = ::open("/dev/fb0", O_RDONLY);
        if (fd < 0) return false;
        void* p = mmap(nullptr, kPlanePixelBytes, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return false;
        pixels = static_cast<const uint16_t*>(p);
        return true;
    }
    std::vector<uint16_t> panel() const {
        return {pixels + kPanelTop * kPlaneWidth, pixels + kPanelBottom * kPlaneWidth};
    }
    bool panelIs(const std::vector<uint16_t>& v) const {
        return std::memcmp(v.data(), pixels + kPanelTop * kPlaneWidth, v.size() * 2) == 0;
    }
    // Waits until the panel has not changed for `quiet` (at most `limit`).
    bool settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
        auto seen = panel();
        auto since = Clock::now();
        const auto end = since + limit;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(2ms);
            if (!panelIs(seen)) {
                seen = panel();
                since = Clock::now();
            } else if (Clock::now() - since >= quiet) {
                return true;
            }
        }
        return false;
    }
};

double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// The pause between two looks at the panel while a press is timed.  The
// panel is watched with short sleeps, not by spinning: a spinning watcher on
// gui's CPU keeps that CPU for the rest of its time slice (until a scheduler
// tick, 4 ms at 250 Hz) while the keypad thread or the main loop it has just
// woken waits, and that wait was being measured as gui's.  The sleeps (with
// the timer slack taken down to 1 ns by pressKeys) hold the measurement
// within about 0.1 ms.
void pollPause() {
    const timespec pause{0, 50'000};
    nanosleep(&pause, nullptr);
}

// Milliseconds from each key-down record to the panel's change, debounce
// included; empty when a press showed nothing within a second.
std::vector<double> pressKeys(const Screen& screen) {
    std::vector<double> ms;
    const int keypad = ::open("/dev/input/event1", O_RDWR | O_NONBLOCK);
    const auto down = hstools::keyIndex("DOWN"), up = hstools::keyIndex("UP");
    if (keypad < 0 || !down || !up) return ms;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (int i = -4; i < kPresses; ++i) {  // four presses to warm up
        const int key = (i & 1) != 0 ? *up : *down;
        const auto before = screen.panel();
        const auto t0 = Clock::now();
        if (hstools::writeKeyRecord(keypad, key, true) != 0) break;
        bool changed = false;
        while (Clock::now() - t0 < 1s) {
            if (!screen.panelIs(before)) {
                changed = true;
                break;
            }
            pollPause();
        }
        const auto t1 = Clock::now();
        hstools::writeKeyRecord(keypad, key, false);
        if (!changed) {
            std::fprintf(stderr, "press %d showed nothing\n", i);
            ms.clear();
            break;
        }
        if (i >= 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        screen.settle(20ms, 1s);
    }
    ::close(keypad);
    return ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

// ---- one full-screen compose and flush, in this process ----

std::vector<uint16_t> device(kPlanePixelBytes / 2);
std::vector<char> markup(MARKUP_TEXT_SIZE);

bool renderReady() {
    static bool ready = false;
    if (ready) return true;
    if (T2K_Init() != 0 || FontLoadDefault(FONT_DEFAULT_PATH) != 0) return false;
    markupText = markup.data();
    markupTextSize = markup.size();
    static AppSession session{};
    session.params = DictNew();
    currentSession = &session;
    RenderInit();
    frameBuffer = device.data();
    return ready = true;
}

void BM_ComposeAndFlush(benchmark::State& state) {
    if (!renderReady()) state.SkipWithError("no font");
    for (auto _ : state) {
        Compose();
        benchmark::DoNotOptimize(device.data());
    }
}
BENCHMARK(BM_ComposeAndFlush);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Dates off: a clock ticking in the middle of the screen is no key's effect.
    bool up =
        start({"/usr/libexec/handset-sim/devsim"}, "/run/devsim/socket") &&
        start({"/usr/libexec/handset-sim/evhub"}, "/var/tmp/evhubsoc") &&
        start({"/usr/libexec/handset-sim/cfgstore"}, "/var/cfgstore.sd") &&
        start({"/usr/libexec/handset-sim/audiod"}, "/var/tmp/audevque") &&
        start({"/usr/libexec/handset-sim/sigproc", "--time-template", "", "--date-template", ""},
              "/var/tmp/skcpque") &&
        start({"/usr/sbin/gui"}, "/var/tmp/guistat");
    Screen screen;
    if (!up || !screen.open()) {
        stopAll();
        return 1;
    }
    const pid_t gui = started.back();
    // Booted: the idle screen's middle holds still (only the panel is
    // compared: an animated icon may run in the prompt line).
    std::this_thread::sleep_for(2s);
    screen.settle(500ms, 10s);
    const double rss = residentMb(gui);

    // A two-item list in the main panel, as the signalling process posts its
    // cards, and key bindings that give DOWN and UP to the list.
    postDynamicCard(
        "<card><window width=\"wide\"><item type=\"menu\">One</item>"
        "<item type=\"menu\">Two</item></window></card>",
        CARD_MSG);
    SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, "card=dhcp_rel_keys");
    screen.settle(300ms, 5s);
    const std::vector<double> ms = pressKeys(screen);
    stopAll();

    SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double composeMs = reporter.seconds("BM_ComposeAndFlush") * 1e3;
    std::printf("\ngui resident set after booting to the idle screen: %.1f MB (budget %.0f MB)\n",
                rss, kRssBudgetMb);
    if (ms.size() != size_t(kPresses) || composeMs <= 0) {
        std::printf("key to screen: not measured\n");
        return 1;
    }
    const double p50 = percentile(ms, 50) - kDebounceMs, p99 = percentile(ms, 99) - kDebounceMs;
    std::printf(
        "key to screen over %d presses, less the %.0f ms debounce: p50 %.2f ms = %.1f x "
        "compose and flush, p99 %.2f ms = %.1f x (compose and flush %.3f ms)\n",
        kPresses, kDebounceMs, p50, p50 / composeMs, p99, p99 / composeMs, composeMs);
    return 0;
}
