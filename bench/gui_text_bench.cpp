// The markup reader's throughput on a large generated deck document, as a
// ratio against a plain scan of the same bytes for '<' and '&' (memchr) in
// the same run; and glyphs rendered per second by the font driver, through
// its glyph cache and past it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "libhandset.h"
#include "markup/btxml.h"
#include "testgrammar.h"

namespace {

// About 2 MB of cards with attributes, entities, parameter entities,
// indentation and nested elements; with phrases, one phrase reference a card.
std::string makeDeck(bool phrases) {
    std::string d = "<?xml version=\"1.0\"?>\n<deck version=\"1\">\n";
    for (int i = 0; d.size() < (2u << 20); ++i) {
        std::string n = std::to_string(i);
        d += "  <card id=\"c" + n + "\" title=\"Card " + n + " &amp; more\">\n" +
             "    <p align=\"left\">Line of text &lt;b&gt; &#65;&#x42; for &serviceurl; " +
             (phrases ? "__Cancel;" : "Cancel;") +
             " with a longer run of plain words in it<br/>\n" +
             "      second line of the paragraph</p>\n  </card>\n";
    }
    return d + "</deck>\n";
}

const std::string& deckDocument(bool phrases = false) {
    static const std::string plain = makeDeck(false), withPhrases = makeDeck(true);
    return phrases ? withPhrases : plain;
}

std::map<std::string, double> rates;

// range(0): 1 with phrase references (each a look-up in the gui area).
void BM_ReadDeck(benchmark::State& state) {
    const std::string& doc = deckDocument(state.range(0) != 0);
    std::vector<char> buffer(MARKUP_TEXT_SIZE);
    markupText = buffer.data();
    markupTextSize = buffer.size();
    entityParams = DictNew();
    DictSet(entityParams, "serviceurl", "http://192.0.2.1/services");
    testgrammar::setRecording(false);
    for (auto _ : state) {
        const char* p = doc.c_str();
        if (BTXML_Parse(&p, 0) != 1) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
    ListFree(entityParams);
    entityParams = nullptr;
    markupText = nullptr;
    markupTextSize = 0;
}

void BM_ScanLtAmp(benchmark::State& state) {
    const std::string& doc = deckDocument();
    for (auto _ : state) {
        size_t found = 0;
        for (char c : {'<', '&'}) {
            const char* p = doc.data();
            const char* end = p + doc.size();
            while ((p = static_cast<const char*>(std::memchr(p, c, size_t(end - p)))) != nullptr) {
                ++found;
                ++p;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(deckDocument().size()));
}

// range(0): number of distinct characters cycled; the 20,000-byte cache holds
// the printable ASCII set of slot 0 but not 600 characters.
void BM_RenderGlyphs(benchmark::State& state) {
    static bool loaded = T2K_Init() == 0 && FontLoadDefault(FONT_DEFAULT_PATH) == 0;
    if (!loaded) {
        state.SkipWithError("no default font");
        return;
    }
    T2K_SelectFont(0);
    const uint32_t count = uint32_t(state.range(0));
    uint32_t i = 0;
    FontGlyph g{};
    for (auto _ : state) {
        FontRenderGlyph(0x21 + i, &g);
        benchmark::DoNotOptimize(g.bits);
        if (++i == count) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_ReadDeck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLtAmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderGlyphs)->Arg(94)->Arg(600);

class Collect : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto bytes = r.counters.find("bytes_per_second");
            auto items = r.counters.find("items_per_second");
            if (bytes != r.counters.end()) rates[r.benchmark_name()] = bytes->second;
            if (items != r.counters.end()) rates[r.benchmark_name()] = items->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The phrase records the reader resolves "__Cancel;" through.
    if (init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0) == 1) {
        PhraseRecord cancel = {"Cancel", 5001, "Abbrechen"};
        void* area = nullptr;
        int semid = -1;
        if (getGGuiVarPoint(&area, &semid) == 0) {
            std::memcpy(static_cast<char*>(area) + GGUI_PHRASES, &cancel, sizeof cancel);
            releaseGGuiVarPoint(area, &semid);
        }
    }
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double scan = rates["BM_ScanLtAmp"];
    std::printf("\nmemchr scan for '<' and '&' over a %.1f MB deck: %.1f MB/s\n",
                double(deckDocument().size()) / 1e6, scan / 1e6);
    for (int phrases : {0, 1}) {
        double reader = rates["BM_ReadDeck/" + std::to_string(phrases)];
        std::printf("Reader%s: %.1f MB/s, ratio to the scan %.4f\n",
                    phrases ? " (a phrase reference a card)" : "", reader / 1e6,
                    scan > 0 ? reader / scan : 0.0);
    }
    std::printf("Glyphs per second (12 x 14 slot): %.0f cached, %.0f past the cache\n",
                rates["BM_RenderGlyphs/94"], rates["BM_RenderGlyphs/600"]);
    rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    return 0;
}
