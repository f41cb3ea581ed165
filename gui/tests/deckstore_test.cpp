// The deck store: capture of deck documents and the built-in document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cards/deckstore.h"
#include "containers/containers.h"
#include "markup/btxml.h"

namespace {

class DeckStore : public ::testing::Test {
  protected:
    // The store is freed and cleared before each test, so no card filed by an earlier test can be
    // found.
    void SetUp() override {
        buffer_.assign(MARKUP_TEXT_SIZE, '\0');
        markupText = buffer_.data();
        markupTextSize = buffer_.size();
        ListFree(deckStore);
        deckStore = nullptr;
    }
    void TearDown() override {
        ListFree(deckStore);
        deckStore = nullptr;
        markupText = nullptr;
        markupTextSize = 0;
    }

    // Loads a copy of text in a buffer of exactly its size.
    int load(const std::string& text) {
        // Each loaded text stays in texts_ until the fixture ends, and its length is exactly the
        // text plus one zero, so anything read past that end leaves the buffer.
        texts_.emplace_back(text.begin(), text.end());
        texts_.back().push_back('\0');
        return DeckStore_Load(texts_.back().data());
    }

    static std::string find(const char* deck, const char* card) {
        const char* text = DeckStore_Find(deck, card);
        return text != nullptr ? text : "<none>";
    }

  private:
    std::vector<char> buffer_;
    std::vector<std::vector<char>> texts_;
};

TEST_F(DeckStore, FilesEachCardAsItsOwnText) {
    ASSERT_EQ(load("<?xml version=\"1.0\"?>\n<btxml>\n <deck id=\"d1\">\n"
                   "  <card id=\"a\"><window><item type=\"menu\"><card id=\"inner\"/>"
                   "<x><y><z/></y></x>A</item></window></card>\n"
                   "  <card id=\"b\">\n  </card>\n"
                   "  <card id=\"a\"><set name=\"second\"/></card>\n"
                   " </deck>\n <deck id=\"d2\"><card id=\"a\"></card></deck>\n"
                   "</btxml>\n<deck id=\"after\"><card id=\"c\"></card></deck>"),
              1);
    // Nested elements belong to the card's text; the second "a" replaces
    // the first; cards are exact copies.
    EXPECT_EQ(find("d1", "a"), "<card id=\"a\"><set name=\"second\"/></card>");
    // Whitespace and line breaks inside a card are kept in the filed text.
    EXPECT_EQ(find("d1", "b"), "<card id=\"b\">\n  </card>");
    // A card nested inside another card's item is part of that card's text, not a card of its own.
    EXPECT_EQ(find("d1", "inner"), "<none>");
    EXPECT_EQ(find("d2", "a"), "<card id=\"a\"></card>");
    // Text after the closing root element is never read, so its deck is not filed.
    EXPECT_EQ(find("after", "c"), "<none>");  // after the root: not read
    // Deck and card ids are compared with case kept.
    EXPECT_EQ(find("D1", "a"), "<none>");
    EXPECT_EQ(find("d1", "A"), "<none>");
    EXPECT_EQ(find("none", "a"), "<none>");
    // A null deck id finds nothing and returns null.
    EXPECT_EQ(DeckStore_Find(nullptr, "a"), nullptr);
}

TEST_F(DeckStore, CardsThatCannotBeCutAreNotFiled) {
    // The start tag is over 120 characters long, so its "<" lies further back than the store looks
    // from the tag's end.
    std::string longTag = "<card id=\"far\" title=\"" + std::string(120, 't') + "\">";
    ASSERT_EQ(load("<btxml><deck id=\"d\">" + longTag +
                   "</card><card id=\"ok\"></card>"
                   "</deck></btxml>"),
              1);
    // The card that cannot be cut is skipped, and the card after it is still filed.
    EXPECT_EQ(find("d", "far"), "<none>");  // its "<" lies beyond the look-back
    EXPECT_EQ(find("d", "ok"), "<card id=\"ok\"></card>");

    // No "</card>": nothing filed, the reader goes on (and fails at the end).
    EXPECT_EQ(load("<btxml><deck id=\"e\"><card id=\"open\"><window></window></deck></btxml>"), 0);
    // The load fails overall, but nothing from the unclosed card is filed.
    EXPECT_EQ(find("e", "open"), "<none>");

    // A syntax error keeps what was filed before it.
    EXPECT_EQ(load("<btxml><deck id=\"f\"><card id=\"one\"></card><card id=\"two\"></card>"
                   "<bad_name/></deck></btxml>"),
              0);
    // Cards filed before the bad element remain in the store after the failed load.
    EXPECT_EQ(find("f", "one"), "<card id=\"one\"></card>");
    EXPECT_EQ(find("f", "two"), "<card id=\"two\"></card>");
}

TEST_F(DeckStore, EndTagInsideTheStartTagDoesNotMoveTheReaderBack) {
    ASSERT_EQ(load("<btxml><deck id=\"d\"><card id=\"x\" title=\"</card>\">body</card>"
                   "<card id=\"y\"></card></deck></btxml>"),
              1);
    // The "</card>" inside the title attribute does not end the card; the text runs to the real
    // end tag after "body".
    std::string x = find("d", "x");
    ASSERT_GE(x.size(), 11u);
    EXPECT_EQ(x.substr(x.size() - 11), "body</card>");
    EXPECT_EQ(find("d", "y"), "<card id=\"y\"></card>");
}

TEST_F(DeckStore, PutCopiesOtherTexts) {
    std::string text = "<card id=\"p\"></card>trailing";
    // The length 20 covers exactly "<card id=\"p\"></card>", so the trailing text is left out.
    DeckStore_Put("deck", "p", text.c_str(), 20);
    // The source is changed after the call, and the stored card is unchanged, so Put kept a copy.
    text[1] = 'X';
    EXPECT_EQ(find("deck", "p"), "<card id=\"p\"></card>");
    // Putting the same deck and card again replaces the text; 21 is the new card's full length.
    DeckStore_Put("deck", "p", "<card id=\"p\">2</card>", 21);
    EXPECT_EQ(find("deck", "p"), "<card id=\"p\">2</card>");
}

struct DeckCards {
    const char* deck;
    std::vector<const char*> cards;
};

const DeckCards kBuiltin[] = {
    {"basic",
     {"init", "dhcp_rel_keys", "boot", "startup", "back", "noip", "lineinuse", "invalid",
      "invalidkeys", "idle", "reboot", "keyunlock", "newonkeys", "dialingkeys", "sbdownkeys",
      "holdkeys", "nosoftkeys"}},
    {"skclog",
     {"calllist", "calllistkeys", "norecordkeys", "editdial", "calllogs", "dirkeys", "dirkeys2"}},
    {"settings",
     {"reboot",
      "factreset",
      "SETTINGS_MENU",
      "LISTSELECT",
      "listsaveeditkeys",
      "listeditbackkeys",
      "listselectkeys",
      "listselkeys",
      "listselkeys2",
      "listbackkeys",
      "NWKPROFILE_MENU",
      "DEVCONFIG_MENU",
      "DEV_OSB_MENU",
      "DEV_NETWORK_MENU",
      "DEV_WLAN_MENU",
      "DEV_HTTP_MENU",
      "DEV_LOCALE_MENU",
      "DEV_SECURITY_MENU",
      "DEV_QOS_MENU",
      "SECCONFIG_MENU",
      "secselkeys",
      "secexitkeys",
      "micupdkeys",
      "lsccancelkeys",
      "lscexitkeys",
      "lscupdkeys",
      "TRUSTLIST_MENU",
      "CTLFILE_MENU",
      "CTLKeys",
      "CTLEraseKeys",
      "LSCUPDATE",
      "USBCONFIG_MENU",
      "usbeditkeys",
      "usbsavekeys",
      "PHONESET_MENU",
      "SOUNDSET_MENU",
      "VOLUME_MENU",
      "DISPLAYSET_MENU",
      "KEYPADSET_MENU",
      "SETTINGS_RINGS",
      "SETTINGS_RINGTONE_STATUS",
      "SETTINGS_RINGTONE_APPLY",
      "SETTINGS_BRIGHTNESS",
      "SETTINGS_AUTO_LOCK",
      "SETTINGS_RINGVOL",
      "SETTINGS_MODESET",
      "SETTINGS_RINGTYPE",
      "ringSaveKeys",
      "ringNoSaveKeys",
      "SETTINGS_NETCFG",
      "SETTINGS_WLANCFG",
      "wlannoeditkeys",
      "wlaneditkeys",
      "rmlogkeys",
      "SETTINGS_MODELINFO",
      "NETCFG_INPUT",
      "NETCFG_INPUT2",
      "netcfginputkeys",
      "wlancfginputkeys",
      "varinputkeys",
      "yeskeysSave",
      "nokeysSave",
      "editkeysSave",
      "noeditkeysSave",
      "yeskeys",
      "nokeys",
      "editkeys",
      "wepnoeditkeys",
      "wepeditkeys",
      "noeditkeys",
      "SETTINGS_STATUS",
      "STATUSMSG",
      "netstat",
      "callstat",
      "FIRMVER",
      "SURVEY",
      "nullkey",
      "detailkey",
      "SURVEYDETAIL",
      "SETTINGS_NOTIFICATION",
      "SETTINGS_INPUT",
      "inputkeys",
      "BAD_ROUTE",
      "NC_INVALID",
      "SETTINGS_ENTER_PASSWORD",
      "enterpasskeys",
      "SETTINGS_WRONG_PASSWORD"}},
    {"volume", {"volume", "savevolkeys", "nosavevolkeys", "volkeys"}},
    {"sbxml",
     {"httpfail", "error", "parseError", "empty", "init", "status", "keyssel", "keysupd",
      "keysinput", "keyscancel", "keysdir", "editdial"}},
};

TEST_F(DeckStore, BuiltinDocumentHoldsEveryCardInOrder) {
    ASSERT_EQ(std::strncmp(builtinDocument, "<?xml ", 6), 0);
    DeckStore_Init();
    const char* previous = builtinDocument;
    size_t total = 0;
    for (const DeckCards& d : kBuiltin) {
        // Each deck's entry is the head node of a circular list whose cards run from head->next
        // back round to head.
        ListNode* head = reinterpret_cast<ListNode*>(DictGet(deckStore, d.deck));
        ASSERT_NE(head, nullptr) << d.deck;
        size_t filed = 0;
        for (ListNode* n = head->next; n != head; n = n->next) ++filed;
        EXPECT_EQ(filed, d.cards.size()) << d.deck;
        for (const char* card : d.cards) {
            const char* text = DeckStore_Find(d.deck, card);
            ASSERT_NE(text, nullptr) << d.deck << " " << card;
            // A pointer into the document, in document order.
            EXPECT_GT(text, previous) << card;
            EXPECT_LT(text, builtinDocument + builtinDocumentSize);
            previous = text;
            std::string tag = std::string("<card id=\"") + card + "\"";
            EXPECT_EQ(std::strncmp(text, tag.c_str(), tag.size()), 0) << card;
            // Each card reads on its own as a card.
            const char* position = text;
            // Parsing each card in state 2, as the browser does, must stop right after its own end
            // tag, so the seven bytes before the final position read "</card>".
            EXPECT_EQ(BTXML_Parse(&position, 2), 1) << card;
            EXPECT_EQ(std::strncmp(position - 7, "</card>", 7), 0) << card;
            ++total;
        }
    }
    // 127 is the sum of the five decks' card counts in kBuiltin.
    EXPECT_EQ(total, 127u);
}

}  // namespace
