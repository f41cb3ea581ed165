// The card browser inside gui:
// - requests from postRequest to the handler that takes them (built, queued
//   on the gui pipe, read back and dispatched), per second, as a ratio
//   against fifoSend/fifoRead of the same record bytes on the same pipe;
// - cards with one phrase reference each, parsed in the process that created
//   the gui area, as a ratio against the same cards without references.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/request.h"
#include "containers/containers.h"
#include "handset/fifo.h"
#include "handset/shmarea.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "markup/btxml.h"
#include "ui/mainloop.h"
#include "ui/shell.h"

namespace {

long taken = 0;
int takeBench(List* request) {
    if (std::strcmp(dictText(request, "event"), "BENCH") != 0) return 0;
    ++taken;
    return 1;
}

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    createGuiQueue();
    tickDisable(kRecSecondTick);
    browserInit();
    loadEnglishPhrases();
    registerHandler(takeBench);
}

void drain() {
    for (;;) {
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 0) != 0 || msg == nullptr) return;
        handleRecord(msg);
        freeGuiRecord(msg);
    }
}

void BM_PostRequestToHandler(benchmark::State& state) {
    setUp();
    drain();
    taken = 0;
    for (auto _ : state) {
        postRequest(nullptr, "event=BENCH&amp;card=list&amp;name=value&amp;n=1");
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 1) != 0 || msg == nullptr) {
            state.SkipWithError("no record");
            break;
        }
        handleRecord(msg);
        freeGuiRecord(msg);
    }
    if (taken != long(state.iterations())) state.SkipWithError("requests lost");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The floor the pipe sets: the record's own bytes through the same pipe.
void BM_FifoRecordFloor(benchmark::State& state) {
    setUp();
    drain();
    const int32_t words[2] = {kRecRequest, 1};
    for (auto _ : state) {
        fifoSend(guiFifo, kRecRequest, 2, words);
        EvqMsg* msg = nullptr;
        if (fifoRead(guiFifo, &msg, 1) != 0 || msg == nullptr) {
            state.SkipWithError("no record");
            break;
        }
        evqMsgFree(msg);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

std::vector<std::string> deck(bool phrase) {
    std::vector<std::string> cards;
    for (int i = 0; i < 20; ++i)
        cards.push_back("<card id=\"c" + std::to_string(i) + "\"><p>" +
                        (phrase ? "__Cancel;" : "Cancel") + " item " + std::to_string(i) +
                        "</p></card>");
    return cards;
}

void parseCards(benchmark::State& state, bool phrase) {
    setUp();
    const std::vector<std::string> cards = deck(phrase);
    for (auto _ : state)
        for (const std::string& card : cards) {
            std::memset(markupText, 0, markupTextSize);
            const char* p = card.c_str();
            if (BTXML_Parse(&p, 2) != 1) state.SkipWithError("card failed");
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cards.size()));
}

void BM_CardsWithPhrase(benchmark::State& state) {
    parseCards(state, true);
}
void BM_CardsWithoutPhrase(benchmark::State& state) {
    parseCards(state, false);
}

BENCHMARK(BM_PostRequestToHandler);
BENCHMARK(BM_FifoRecordFloor);
BENCHMARK(BM_CardsWithPhrase);
BENCHMARK(BM_CardsWithoutPhrase);

// Prints each pair's ratio (items per second of the first over the second).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("requests to their handler vs the pipe's own records", "BM_PostRequestToHandler",
              "BM_FifoRecordFloor");
        ratio("cards with a phrase reference vs without (at least 0.5)", "BM_CardsWithPhrase",
              "BM_CardsWithoutPhrase");
    }

  private:
    void ratio(const char* what, const char* a, const char* b) {
        if (rates_.count(a) == 0 || rates_.count(b) == 0 || rates_[b] == 0) return;
        std::printf("ratio %s: %.3f\n", what, rates_[a] / rates_[b]);
    }
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
