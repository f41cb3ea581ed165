// The main-list pane: a full page (seven numbered item lines, the selection
// pictures, the separators and a live clock) drawn and composed, as a ratio
// against compose and flush alone in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "browser/session.h"
#include "cards/cardmodel.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "markup/btxml.h"
#include "panes/panes.h"
#include "render/render.h"
#include "seconds_reporter.h"
#include "ui/shell.h"

namespace {

// Room for one plane's bytes as 16-bit pixels. showPage points frameBuffer here so the compose
// writes into it.
std::vector<uint16_t> device(kPlanePixelBytes / 2);
std::vector<char> markup(MARKUP_TEXT_SIZE);

// Loads the font, sets up the markup buffer and a session with a fresh params dictionary, and
// parses an eight-item card with a live date on item 2. It then sends the main-list pane done and
// key 50. Any failure returns false, and the benchmark reports an error.
bool showPage() {
    if (T2K_Init() != 0 || FontLoadDefault(FONT_DEFAULT_PATH) != 0) return false;
    markupText = markup.data();
    markupTextSize = markup.size();
    static AppSession session{};
    session.params = DictNew();
    currentSession = &session;
    std::string card = "<card><window width=\"wide\" highlight=\"3\"><title>Contacts</title>";
    for (int i = 1; i <= 8; ++i)
        card += "<item type=\"menu\" onpick=\"event=P\">Entry " + std::to_string(i) +
                (i == 2 ? " <date form=\"H:i:s\"/>" : "") + "</item>";
    card += "</window></card>";
    std::vector<char> text(card.begin(), card.end());
    text.push_back('\0');
    const char* position = text.data();
    if (BTXML_Parse(&position, 2) != 1) return false;
    RenderInit();
    frameBuffer = device.data();
    panes[PANE_MAINLIST].done(&panes[PANE_MAINLIST]);
    panes[PANE_MAINLIST].key(&panes[PANE_MAINLIST], 50, 0);  // opens the main panel
    return true;
}

// Each iteration redraws the main-list pane and composes it, so the figure covers drawing plus
// compose and flush.
void BM_MainListPageDrawAndCompose(benchmark::State& state) {
    if (!showPage()) state.SkipWithError("no page");
    for (auto _ : state) {
        panes[PANE_MAINLIST].draw(&panes[PANE_MAINLIST]);
        Compose();
        benchmark::DoNotOptimize(device.data());
    }
}

// Sets up the same page but only composes, so the two benchmarks differ by the pane's draw alone.
void BM_ComposeAndFlush(benchmark::State& state) {
    if (!showPage()) state.SkipWithError("no page");
    for (auto _ : state) {
        Compose();
        benchmark::DoNotOptimize(device.data());
    }
}

BENCHMARK(BM_MainListPageDrawAndCompose);
BENCHMARK(BM_ComposeAndFlush);

}  // namespace

// Prints the reporter's ratio of the draw-and-compose timing to compose alone.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmain-list page drawn and composed / compose and flush alone: %.1f\n",
                reporter.ratio("BM_MainListPageDrawAndCompose", "BM_ComposeAndFlush"));
    return 0;
}
