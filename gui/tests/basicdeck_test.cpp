// The basic deck of the built-in document: what its cards bind, show and
// post, read through the real grammar as the browser reads them.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "browser/request.h"
#include "cards/deckstore.h"
#include "cards_fixture.h"
#include "golden.h"
#include "images/images.h"
#include "panes/panes.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "widgets/widgets.h"

namespace {

// Fixture that shows cards of the "basic" deck and turns what they leave behind (key bindings,
// softkeys, the card timer) into plain strings and maps, so each test can compare a whole result
// in one expectation.
class BasicDeck : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        // The deck store is set up only when it does not exist yet, so later tests reuse the same
        // store instead of loading it again.
        if (deckStore == nullptr) DeckStore_Init();
    }

    // Shows a card of the deck with the request's parameters.
    int card(const char* id, std::vector<std::pair<const char*, const char*>> params = {}) {
        // An unknown card id returns -1, which a test can tell apart from the 1 that `show`
        // returns for a card it read.
        const char* text = DeckStore_Find("basic", id);
        if (text == nullptr) return -1;
        // The parameters live in a dictionary made for this one call and freed after `show`
        // returns; a later card gets none of them unless they are passed again.
        List* dict = DictNew();
        for (auto& [name, value] : params) DictSet(dict, name, value);
        int result = show(text, dict);
        ListFree(dict);
        return result;
    }

    // A request text as the browser posts it: its parameters, one a line.
    static std::string posted(const DStr* request) {
        std::string out;
        // `parseRequestText` splits on "&amp;" and decodes entities. The pairs are joined with a
        // newline and no trailing one: "event=APP_REQUEST&amp;target=volume" becomes
        // "event=APP_REQUEST\ntarget=volume", and a request with no parameters becomes "".
        const RequestParams params = parseRequestText(DStrText(request));
        for (const auto& [name, value] : params.pairs())
            out += (out.empty() ? "" : "\n") + name + "=" + value;
        return out;
    }

    // Every bound key as its posted request, with " [fixed]" for a binding
    // that stays across key bindings.
    static std::map<std::string, std::string> bindings() {
        std::map<std::string, std::string> out;
        // Empty slots are skipped, so the map holds only the keys that are bound. `kKeyNames`
        // shares the slot index. Because a std::map is sorted, comparing two maps ignores the
        // order of binding.
        for (int i = 0; i < KEY_BINDINGS; ++i)
            if (const KeyBinding* b = keyBindings[i])
                out[std::string("KEY_") + kKeyNames[i]] =
                    posted(&b->onpick) + ((b->flags & 0x01) ? " [fixed]" : "");
        return out;
    }

    // The softkeys as "id|label|posted request".
    static std::vector<std::string> softkeys() {
        std::vector<std::string> out;
        // The softkeys stay in list order, so a comparison also checks their position. A softkey
        // with empty id, text and request reads "NULL||".
        for (int i = 0; i < softkeyList.count; ++i) {
            const Item* k = softkeyList.items[i];
            out.push_back(std::string(DStrText(&k->id)) + "|" + DStrText(&k->text) + "|" +
                          posted(&k->onpick));
        }
        return out;
    }
};

// The ids of every card this suite reads. Each one must be found in the "basic" deck, or `card`
// returns -1.
const char* const kCards[] = {"init",     "dhcp_rel_keys", "boot",      "startup",     "back",
                              "noip",     "lineinuse",     "invalid",   "invalidkeys", "idle",
                              "reboot",   "keyunlock",     "newonkeys", "dialingkeys", "sbdownkeys",
                              "holdkeys", "nosoftkeys"};

// A misspelt key name would silently become a softkey or a tag.
TEST_F(BasicDeck, EveryCardReadsAndNamesOnlyRealKeys) {
    for (const char* id : kCards) {
        // "abbrid" and "monId" are passed because some cards take softkey ids from them; without
        // them those softkeys would have empty ids.
        ASSERT_EQ(card(id, {{"abbrid", "ABBR"}, {"monId", "MON"}}), 1) << id;
        for (const std::string& k : softkeys())
            EXPECT_NE(k.rfind("KEY_", 0), 0u) << id << ": " << k;
        for (Item* tag : tagSlots) EXPECT_EQ(tag, nullptr) << id;
        // Clearing the model between cards stops one card's softkeys or tags from showing up under
        // the next id.
        CardModelClear();
    }
}

TEST_F(BasicDeck, IdleCardBindsItsKeysForGood) {
    ASSERT_EQ(card("init", {{"serviceurl", "svc.test/menu?name=h1;locale=en"}}), 1);
    // KEY_SERVICES and KEY_DOWN both post the settings request, so the expected text is built
    // once.
    const std::string settings = "event=APP_REQUEST\ntarget=settings [fixed]";
    EXPECT_EQ(bindings(),
              (std::map<std::string, std::string>{
                  {"KEY_VOL_UP", "event=APP_REQUEST\ntarget=volume\naction=KEY_VOL_UP [fixed]"},
                  {"KEY_VOL_DOWN", "event=APP_REQUEST\ntarget=volume\naction=KEY_VOL_DOWN [fixed]"},
                  {"KEY_SERVICES", settings},
                  {"KEY_DOWN", settings},
                  {"KEY_OFFHOOK", "event=KEY_OFFHOOK [fixed]"},
                  {"KEY_UP", "event=APP_REQUEST\ntarget=skclog\nsrc=basic [fixed]"},
                  {"KEY_RIGHT", "event=BASIC_KEY_RIGHT [fixed]"},
                  {"KEY_LEFT",
                   "event=APP_REQUEST\nsimple=true\ntarget=sbxml://svc.test/"
                   "menu?name=h1;locale=en\ntitle=Services [fixed]"},
                  {"KEY_EXECUTE", "event=KEY_EXECUTE [fixed]"},
                  {"KEY_MUTE", "event=KEY_MUTE [fixed]"}}));
    EXPECT_TRUE(softkeys().empty());
    // Zero seconds means the idle card sets no timer.
    EXPECT_EQ(cardTimer.seconds, 0);
    // Without "dis" the window is empty (the idle picture shows); the blank
    // services card covers it with a wide, empty panel.
    EXPECT_EQ(mainList.linesUsed, 0);
    // A single space in "dis" gives one window line holding that space.
    ASSERT_EQ(card("init", {{"dis", " "}}), 1);
    EXPECT_EQ(lines(), std::vector<std::string>{" "});
    EXPECT_EQ(windowWidth, 176);
}

// The signalling process's dialling screens over the idle card, and back.
TEST_F(BasicDeck, DiallingKeysComeAndGoOverTheIdleBindings) {
    // The idle card comes first so that its fixed bindings are in place when the dialling card
    // binds over them.
    ASSERT_EQ(card("init"), 1);
    ASSERT_EQ(card("newonkeys",
                   {{"abbrid", "ABBR"}, {"abbrdial", "AbbrDial"}, {"abbrevent", "ABBRDIAL"}}),
              1);
    EXPECT_EQ(softkeys(),
              (std::vector<std::string>{"BKSP|<<|event=KEY_DELETE", "DIAL|Dial|event=DIAL",
                                        "ABBR|AbbrDial|event=ABBRDIAL",
                                        "DROP|Abbrechen|event=TIMEOUT"}));  // a translated phrase
    auto keys = bindings();
    for (int d = 0; d <= 9; ++d)
        EXPECT_EQ(keys["KEY_" + std::to_string(d)], "event=DIGIT" + std::to_string(d));
    EXPECT_EQ(keys["KEY_STAR"], "event=STAR");
    EXPECT_EQ(keys["KEY_POUND"], "event=POUND");
    // KEY_OFFHOOK loses its fixed idle binding here, while the volume keys below keep theirs with
    // the " [fixed]" mark.
    EXPECT_EQ(keys["KEY_OFFHOOK"], "event=KEY_ACCEPT\nreason=offhook");
    EXPECT_EQ(keys["KEY_ONHOOK"], "event=TIMEOUT");
    EXPECT_EQ(keys["KEY_LEFT"], "event=NULL");
    EXPECT_EQ(keys["KEY_VOL_UP"], "event=APP_REQUEST\ntarget=volume\naction=KEY_VOL_UP [fixed]");

    ASSERT_EQ(card("dialingkeys"), 1);
    // The first softkey slot is left empty, so it reads "NULL||" ahead of the end-call key.
    EXPECT_EQ(softkeys(), (std::vector<std::string>{"NULL||", "DROP|EndCall|event=TIMEOUT"}));
    keys = bindings();
    EXPECT_EQ(keys["KEY_7"], "event=DIGIT7");
    EXPECT_EQ(keys["KEY_ONHOOK"], "event=TIMEOUT");
    // Bound to "null", a request without parameters: these keys do nothing.
    for (const char* k : {"KEY_OFFHOOK", "KEY_DOWN", "KEY_UP", "KEY_LEFT", "KEY_RIGHT"}) {
        ASSERT_EQ(keys.count(k), 1u) << k;
        EXPECT_EQ(keys[k], "") << k;
    }

    // Back on the idle card the digits are free again.
    ASSERT_EQ(card("init"), 1);
    keys = bindings();
    EXPECT_EQ(keys.count("KEY_7"), 0u);
    EXPECT_EQ(keys.count("KEY_ONHOOK"), 0u);
    EXPECT_EQ(keys["KEY_OFFHOOK"], "event=KEY_OFFHOOK [fixed]");
    EXPECT_TRUE(softkeys().empty());
}

// Each case shows "newonkeys" first, so the expected softkeys and bindings also prove that the
// dialling card's digits and softkeys were cleared. An empty map means no key is bound at all.
TEST_F(BasicDeck, SoftkeyCards) {
    struct Case {
        const char* card;
        std::vector<std::string> softkeys;
        std::map<std::string, std::string> keys;
    };
    const Case cases[] = {
        {"invalidkeys", {"NULL||", "DROP|EndCall|event=DROP"}, {}},
        {"reboot",
         {"NULL||", "Select|Yes|event=CONFIRM_REBOOT", "NULL||", "DROP|No|event=CANCEL_REBOOT"},
         {}},
        {"keyunlock", {"Select|Yes|event=KEYPAD_CONFIRM", "DROP|No|event=KEYPAD_CANCEL"}, {}},
        {"sbdownkeys",
         {"NULL||", "DROP|EndCall|event=SBDOWNDROP"},
         {{"KEY_ONHOOK", "event=SBDOWNDROP"}}},
        {"holdkeys",
         {"MON|Monitor|event=MONITOR", "NEW|NewCall|event=NEW"},
         {{"KEY_0", "event=DIGIT0"}, {"KEY_1", "event=DIGIT1"}}},
        {"dhcp_rel_keys",
         {},
         {{"KEY_SERVICES", "event=APP_REQUEST\ntarget=settings"},
          {"KEY_DOWN", "event=KEY_DOWN"},
          {"KEY_UP", "event=KEY_UP"}}},
        {"nosoftkeys", {}, {}},
        {"noip", {}, {}},
    };
    for (const Case& c : cases) {
        // Softkeys and loose bindings of an earlier card are dropped.
        ASSERT_EQ(card("newonkeys"), 1);
        // The "mon" parameters are used only by "holdkeys"; the other cards ignore them.
        ASSERT_EQ(card(c.card, {{"monId", "MON"}, {"mon", "Monitor"}, {"monEvent", "MONITOR"}}), 1)
            << c.card;
        EXPECT_EQ(softkeys(), c.softkeys) << c.card;
        EXPECT_EQ(bindings(), c.keys) << c.card;
    }
}

TEST_F(BasicDeck, TimersWindowsAndPrompts) {
    struct Case {
        const char* card;
        int seconds;
        const char* request;
        std::vector<std::string> lines;
        const char* prompt;
    };
    // The request is checked only when the timer is set. "keyunlock" puts its text in the prompt
    // and leaves the window without lines, and the reboot question is wrapped over two lines.
    const Case cases[] = {
        {"lineinuse", 2, "event=DO_BACKGROUND", {"Line In Use"}, ""},
        {"invalid", 0, "", {"Number Not Available"}, ""},
        {"idle", 0, "", {}, ""},
        {"noip", 0, "", {"Ethernet Disconnected"}, ""},
        {"reboot", 4, "event=CANCEL_REBOOT", {"Do you want to reboot the ", "phone?"}, ""},
        {"keyunlock", 5, "event=KEYPAD_CANCEL\ntimeout=1", {}, "Unlock keypad?"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(card(c.card), 1) << c.card;
        EXPECT_EQ(cardTimer.seconds, c.seconds) << c.card;
        if (c.seconds != 0) {
            EXPECT_EQ(posted(&cardTimer.request), c.request) << c.card;
        }
        EXPECT_EQ(lines(), c.lines) << c.card;
        EXPECT_STREQ(DStrText(&mainList.prompt), c.prompt) << c.card;
        // The model is cleared so a card without a timer is not judged by the previous card's
        // timer.
        CardModelClear();
    }
}

// The idle screen's background as the basic application posts it: the
// status icons, the phone text on the right, the date, the home picture.
TEST_F(BasicDeck, GoldenBackCard) {
    // Empty icon names stand for icons that are off. "tform" is the time format that the clock
    // panes use.
    ASSERT_EQ(card("back", {{"font", "2"},
                            {"icsig", "icon_signal_3.png"},
                            {"icbat", "icon_battery2.png"},
                            {"batfrm", "1"},
                            {"icap", "icon_headset.png"},
                            {"icmute", ""},
                            {"icvib", "icon_vibrate.png"},
                            {"iclock", ""},
                            {"icptt", ""},
                            {"phone", "Desk 4021"},
                            {"icstat", "LTSPACE8"},
                            {"nframe", "1"},
                            {"ndelay", "0"},
                            {"backimg", "homepage.png"},
                            {"tform", "H:i d M"}}),
              1);
    // A fixed time for the picture: 2023-11-14 22:13 UTC.
    for (int id = 0; id < DC_CLOCKS; ++id)
        if (ClockRecord* clock = ClockFind(uint8_t(id)))
            clock->live = 0, clock->fixedTime = 1700000000;
    // Rendering starts fresh so the picture holds only this card's panes.
    RenderInit();
    // The panes get the session as owner only while they draw. It is reset to null afterwards, so
    // no later test finds panes tied to this fixture.
    for (Pane& p : panes) p.owner = &session_;
    IdlePaneDraw(&panes[PANE_IDLE]);
    PromptPaneDraw(&panes[PANE_PROMPT]);
    // Compose runs after both panes have drawn and joins them into the screen plane that the
    // golden file is compared against.
    Compose();
    for (Pane& p : panes) p.owner = nullptr;
    EXPECT_SCREEN_GOLDEN("card_back");
}

}  // namespace
