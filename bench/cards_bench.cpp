// Loading the built-in document into the deck store, and building its
// largest cards with the element handlers, each as a ratio against libxml2's
// SAX parser (xmlSAXUserParseMemory with empty callbacks) reading the same
// text in the same run.  Parameter entities and "&nbsp;", which only the card
// reader knows, are replaced by a placeholder in the text both read.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browser/session.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "libhandset.h"
#include "markup/btxml.h"

namespace {

// How many cards largestCards keeps after sorting by size; a store with fewer cards keeps them
// all.
constexpr int kLargestCards = 3;

// True for numeric character references (a name starting with '#') and the five predefined XML
// entities, which libxml2 resolves itself, so withPlaceholders leaves them in the text. For
// example, "amp" and "#160" are true, "nbsp" is false.
bool xmlEntity(const std::string& name) {
    static const char* const kNames[] = {"amp", "quot", "gt", "lt", "apos"};
    if (!name.empty() && name[0] == '#') return true;
    return std::find_if(std::begin(kNames), std::end(kNames),
                        [&](const char* n) { return name == n; }) != std::end(kNames);
}

// Replaces each "&name;" with a single '_' when no '&', '<', '"', space or newline falls between
// the '&' and the ';' and the name is not an XML entity. For example, "a&nbsp;b" becomes "a_b",
// while "&amp;" and "& x;" are copied as they are. A '&' with no ';' after it is copied too.
std::string withPlaceholders(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t semi = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (semi != std::string::npos && text.find_first_of("&<\" \n", i + 1) > semi &&
            !xmlEntity(text.substr(i + 1, semi - i - 1))) {
            out += '_';
            // Moving i onto the ';' lets the loop's ++i resume just past the reference.
            i = semi;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Built once on first use, so both readers, and the byte counts used for the rates, see the same
// converted text.
const std::string& documentText() {
    static const std::string text =
        withPlaceholders(std::string(builtinDocument, builtinDocumentSize));
    return text;
}

// Backing storage that main installs as markupText, which BTXML_Parse writes into.
std::vector<char> markupBuffer(MARKUP_TEXT_SIZE);
AppSession session;

// The card texts of the store, largest first.
std::vector<std::string> largestCards() {
    std::vector<std::string> cards;
    // Fills deckStore as a side effect. BM_DeckStoreLoad frees it again before each of its own
    // loads.
    DeckStore_Load(documentText().c_str());
    ListNode* decks = reinterpret_cast<ListNode*>(deckStore);
    // deckStore is a circular list with a head node: each node's value is one deck's circular list
    // of card texts, and each walk ends when it returns to its head.
    for (ListNode* d = decks->next; d != decks; d = d->next) {
        ListNode* list = static_cast<ListNode*>(d->value);
        for (ListNode* c = list->next; c != list; c = c->next) {
            auto* text = static_cast<const char*>(c->value);
            cards.emplace_back(text);
        }
    }
    // Sorts by length, largest first, so the resize below keeps the kLargestCards longest cards.
    std::sort(cards.begin(), cards.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    cards.resize(std::min<size_t>(cards.size(), kLargestCards));
    return cards;
}

// Cached, so the deck store is loaded for this only once, on the first call.
const std::vector<std::string>& cards() {
    static const std::vector<std::string> largest = largestCards();
    return largest;
}

size_t cardBytes() {
    size_t n = 0;
    for (const auto& c : cards()) n += c.size();
    return n;
}

// Frees the store and clears the pointer so the next DeckStore_Load starts from an empty store.
// The free inside BM_DeckStoreLoad's loop is timed along with the load.
void resetStore() {
    ListFree(deckStore);
    deckStore = nullptr;
}

void BM_DeckStoreLoad(benchmark::State& state) {
    for (auto _ : state) {
        resetStore();
        if (DeckStore_Load(documentText().c_str()) != 1) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(documentText().size()));
}

void BM_BuildLargestCards(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& card : cards()) {
            // Each card is parsed into a zeroed markup buffer, and the session's dictionary serves
            // as entityParams only while that parse runs.
            std::memset(markupText, 0, markupTextSize);
            entityParams = session.params;
            const char* p = card.c_str();
            // BTXML_Parse reports success as 1, while xmlSAXUserParseMemory in saxParse reports it
            // as 0.
            if (BTXML_Parse(&p, 2) != 1) state.SkipWithError("card failed");
            entityParams = nullptr;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cardBytes()));
}

// Each callback only counts one event in the long passed as user data, so libxml2's side costs the
// parse and little else.
void count(void* user, const xmlChar*, const xmlChar**) {
    ++*static_cast<long*>(user);
}
void countEnd(void* user, const xmlChar*) {
    ++*static_cast<long*>(user);
}
void countText(void* user, const xmlChar*, int) {
    ++*static_cast<long*>(user);
}

int saxParse(const std::string& text) {
    // Zero-initialised, so every callback not set below stays null and libxml2 skips it.
    xmlSAXHandler sax{};
    sax.startElement = count;
    sax.endElement = countEnd;
    sax.characters = countText;
    long events = 0;
    int result = xmlSAXUserParseMemory(&sax, &events, text.data(), int(text.size()));
    benchmark::DoNotOptimize(events);
    return result;
}

void BM_SaxDocument(benchmark::State& state) {
    for (auto _ : state)
        if (saxParse(documentText()) != 0) state.SkipWithError("libxml2 refused the document");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(documentText().size()));
}

void BM_SaxLargestCards(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& card : cards())
            if (saxParse(card) != 0) state.SkipWithError("libxml2 refused a card");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cardBytes()));
}

BENCHMARK(BM_DeckStoreLoad);
BENCHMARK(BM_SaxDocument);
BENCHMARK(BM_BuildLargestCards);
BENCHMARK(BM_SaxLargestCards);

std::map<std::string, double> rates;

class Collect : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto bytes = r.counters.find("bytes_per_second");
            // bytes_per_second comes from SetBytesProcessed; rates are kept by benchmark name for
            // the ratios printed after the run.
            if (bytes != r.counters.end()) rates[r.benchmark_name()] = bytes->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// A name that never ran reads as 0 through the map's operator[]. The ratio is ours over libxml2's,
// and it prints 0 when libxml2's rate is 0. For example, 50e6 and 200e6 bytes/s print "50.0 MB/s,
// libxml2 SAX 200.0 MB/s, ratio 0.250".
void ratio(const char* what, const char* ours, const char* theirs, size_t bytes) {
    double a = rates[ours], b = rates[theirs];
    std::printf("%s (%zu bytes): %.1f MB/s, libxml2 SAX %.1f MB/s, ratio %.3f\n", what, bytes,
                a / 1e6, b / 1e6, b > 0 ? a / b : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Item layout measures with the staged font; "more" and other phrases
    // resolve through the gui area.
    if (T2K_Init() != 0 || FontLoadDefault(FONT_DEFAULT_PATH) != 0)
        std::printf("no default font: texts measure 0 wide\n");
    // A font is selected even when loading failed; the run goes on, with texts measuring 0 wide.
    T2K_SelectFont(0);
    init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    markupText = markupBuffer.data();
    markupTextSize = markupBuffer.size();
    // The dictionary that BM_BuildLargestCards lends to entityParams for each parse.
    session.params = DictNew();
    currentSession = &session;
    xmlInitParser();

    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    ratio("Deck store load of the built-in document", "BM_DeckStoreLoad", "BM_SaxDocument",
          documentText().size());
    ratio("Building its largest cards with the handlers", "BM_BuildLargestCards",
          "BM_SaxLargestCards", cardBytes());

    // Teardown mirrors the setup: libxml2's state, then the deck store, then the area made by
    // init_shstruct.
    xmlCleanupParser();
    resetStore();
    rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    return 0;
}
