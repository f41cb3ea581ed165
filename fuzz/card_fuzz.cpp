// Fuzz target of the card grammar with its element handlers: every input is
// shown as a card (with parameters, as the browser does), loaded as a deck
// document into the deck store, and every card filed from it is shown in
// turn.  Texts are copied into buffers of exactly their size plus the zero,
// so a read past the end of a text is caught; the card model is emptied
// after each input.  The process has a gui area with the English phrases, as
// gui has, so phrase look-ups copy texts; each card is drawn and sees a tick
// and a key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "browser/session.h"
#include "cards/cardmodel.h"
#include "cards/deckstore.h"
#include "containers/containers.h"
#include "font/btfntdrv.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "markup/btxml.h"
#include "render/render.h"
#include "ui/shell.h"
#include "widgets/types.h"
#include "widgets/widgets.h"

namespace {

// Widths matter to the layout: use the staged font when there is one.
bool fontLoaded = [] { return T2K_Init() == 0 && FontLoadDefault(FONT_DEFAULT_PATH) == 0; }();

constexpr int kKeyDownRecord = 35;

bool rendering = [] {
    RenderInit();
    return true;
}();

// Phrase look-ups copy texts only when the gui area is there: create it and
// fill its records as gui's start-up does (the process runs in a sandbox).
bool guiArea = [] {
    if (init_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0) != 1) return false;
    loadEnglishPhrases();
    return true;
}();

AppSession session;

void showCard(const char* text, size_t length) {
    std::vector<char> card(text, text + length);
    card.push_back('\0');
    std::memset(markupText, 0, markupTextSize);
    entityParams = session.params;
    const char* position = card.data();
    BTXML_Parse(&position, 2);
    entityParams = nullptr;
    if (position < card.data() || position > card.data() + length) __builtin_trap();
    // Drawn as the main loop would, then a tick and a key: widgets made from
    // the card (and kept from the one before) live through events.
    RedrawMarked();
    WidgetRecordCallback(nullptr, kTenthTick, 0);
    WidgetRecordCallback(nullptr, kKeyDownRecord, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fontLoaded;
    (void)guiArea;
    (void)rendering;
    std::vector<char> buffer(MARKUP_TEXT_SIZE);
    markupText = buffer.data();
    markupTextSize = buffer.size();
    session.params = DictNew();
    DictSet(session.params, "serviceurl", "http://192.0.2.1/services");
    DictSet(session.params, "name", "__Cancel; &amp; <b>");
    currentSession = &session;

    const char* text = reinterpret_cast<const char*>(data);
    size_t length = strnlen(text, size);
    showCard(text, length);

    std::vector<char> document(text, text + length);
    document.push_back('\0');
    DeckStore_Load(document.data());
    if (deckStore != nullptr) {
        ListNode* decks = reinterpret_cast<ListNode*>(deckStore);
        for (ListNode* d = decks->next; d != decks; d = d->next) {
            ListNode* cards = static_cast<ListNode*>(d->value);
            for (ListNode* c = cards->next; c != cards; c = c->next) {
                auto* card = static_cast<const char*>(c->value);
                showCard(card, std::strlen(card));
            }
        }
    }

    CardModelClear();
    ListFree(deckStore);
    deckStore = nullptr;
    ListFree(session.params);
    session.params = nullptr;
    currentSession = nullptr;
    markupText = nullptr;
    markupTextSize = 0;
    return 0;
}
