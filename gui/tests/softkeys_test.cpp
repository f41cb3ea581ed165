// The softkey pane: key sequences on the softkeys and their menu, held
// deleting keys, the query-parameter combination, the push-to-talk softkeys,
// the idle screen's centre and PTT launches, the labels published in the gui
// area, the centre picture, and golden images of the line and the menu.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cards_fixture.h"
#include "golden.h"
#include "handset/shmarea.h"
#include "handset/signalling.h"
#include "images/images.h"
#include "panes/pane_util.h"
#include "panes/panes.h"
#include "prompts/prompt_queue.h"
#include "render/render.h"
#include "render/tables.h"
#include "settings/settings_cache.h"
#include "testkit.h"
#include "ui/modules.h"
#include "widgets/widgets.h"

namespace {

// Key codes as SoftkeyPaneKey takes them. Releases pass kReleased as the key and the released code
// as the third argument. The sequence tables also use bare digits, and their case texts call 18,
// 19 and 20 UP, DOWN and LEFT.
constexpr int kReleased = 34, kSoft1 = 24, kSoft2 = 25, kExecute = 29, kOnhook = 40, kPtt = 49;

// One captured request, with the session it was posted for and the item's name and value.
struct Posted {
    AppSession* session;
    std::string text, name, value;
};
// Every post in the suite lands here. SetUp clears it and tests clear it again after showing a
// card, so only the posts of the key sequence under test remain.
std::vector<Posted> posted;

void record(AppSession* session, const char* text, const char* name, const char* value, List*) {
    posted.push_back({session, text, name != nullptr ? name : "", value != nullptr ? value : ""});
}

// One keybinding item as show() writes it. An empty onhilite omits that attribute, but an empty
// onpick is still written as onpick="".
struct Softkey {
    std::string label, onpick, onhilite;
};

class Softkeys : public CardTest {
  protected:
    // Runs once for the suite, so every test posts through record instead of the real poster.
    static void SetUpTestSuite() {
        CardTest::SetUpTestSuite();
        openlog("GUI", 0, LOG_USER);
        panePoster = record;
    }
    // Rebuilds shared state for each test. It removes the gui area so the label tests start from
    // an empty area, then sets up the phrases: "more" for the paging entries and the prompt text
    // that IdleScreenLaunches expects. It also resets rendering, the image cache, the prompt
    // queue, the remembered push-to-talk softkeys and any held key text.
    void SetUp() override {
        CardTest::SetUp();
        rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
        ASSERT_TRUE(makePhraseArea({{"more", 610, ""},
                                    {"That key is not active here", 350, ""},
                                    {"Options", 5813, ""},
                                    {"Hide", 5814, ""}}));
        RenderInit();
        ImageCacheReset();
        promptQueueReset();
        pttSoftkeysClear();
        clearHeldKeyText();
        posted.clear();
        // Items without a session of their own post for the pane's owner, so every pane is given
        // the fixture's session. PicksCarryTheSoftkeysNameValueAndSession checks this.
        for (Pane& p : panes) p.owner = &session_;
    }
    void TearDown() override {
        // Owners are cleared so no pane keeps a pointer to the session after the test.
        for (Pane& p : panes) p.owner = nullptr;
        CardTest::TearDown();
    }

    // Requests as the XML services build them, with "&amp;" between pairs.
    static std::string attribute(const std::string& request) {
        // Only '&' is escaped. The tables already hold "&amp;", so "event=URL&amp;url=x" becomes
        // "event=URL&amp;amp;url=x" in the attribute, and parsing gives back
        // "event=URL&amp;url=x", the form the expected posts use.
        std::string out;
        for (char c : request) out += c == '&' ? "&amp;" : std::string(1, c);
        return out;
    }
    // Item i gets id "k<i>", name "n<i>" and value "v<i>", so softkey 0 carries name "n0" and
    // value "v0". The optional window markup goes before the keybindings in the same card, and the
    // card must show with result 1.
    void show(const std::vector<Softkey>& keys, const std::string& window = "") {
        std::string items;
        for (size_t i = 0; i < keys.size(); ++i) {
            items += "<item id=\"k" + std::to_string(i) + "\" name=\"n" + std::to_string(i) +
                     "\" value=\"v" + std::to_string(i) + "\" onpick=\"" +
                     attribute(keys[i].onpick) + "\"";
            if (!keys[i].onhilite.empty())
                items += " onhilite=\"" + attribute(keys[i].onhilite) + "\"";
            items += ">" + keys[i].label + "</item>";
        }
        ASSERT_EQ(
            CardTest::show("<card>" + window + "<keybindings>" + items + "</keybindings></card>"),
            1);
    }
    // n softkeys "Kn" picking "event=Pn".
    void numbered(int n) {
        // For example, numbered(12) gives K1..K12 picking event=P1..event=P12, so a post of
        // "event=P10" means the tenth softkey was picked.
        std::vector<Softkey> keys;
        for (int i = 1; i <= n; ++i)
            keys.push_back({"K" + std::to_string(i), "event=P" + std::to_string(i), ""});
        show(keys);
    }

    // The result is the pane's answer for the key, which the tables call "consumed".
    static int press(int key) { return SoftkeyPaneKey(&panes[PANE_SOFTKEYS], key, 0); }
    static int release(int key) { return SoftkeyPaneKey(&panes[PANE_SOFTKEYS], kReleased, key); }
    // "+N" presses key N, "-N" releases it; the last key's answer.
    static int keys(const std::string& sequence) {
        std::istringstream in(sequence);
        std::string step;
        int consumed = 0;
        while (in >> step) {
            const int key = std::stoi(step.substr(1));
            consumed = step[0] == '+' ? press(key) : release(key);
        }
        return consumed;
    }
    // Only the request texts, in posting order, for whole-vector comparison.
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Posted& p : posted) out.push_back(p.text);
        return out;
    }
    // Reads the published labels into a zero-filled 401-byte buffer. The labels test expects fewer
    // than 400 characters back.
    static std::string areaLabels() {
        char text[401] = {};
        getGGuiVarVal(SHM_KIND_TEXT, GGUI_KEY_LABELS, text);
        return text;
    }
};

using Texts = std::vector<std::string>;

// With only two softkeys the second key acts directly, while with kThree it opens the menu. The
// third entry of kThree has no onhilite, so EXECUTE posts its onpick at once.
const std::vector<Softkey> kTwo = {{"A", "event=PA", "event=HA"}, {"B", "event=PB", "event=HB"}};
const std::vector<Softkey> kThree = {
    {"A", "event=PA", "event=HA"}, {"B", "event=PB", "event=HB"}, {"C", "event=PC", ""}};
// Del's onpick is a deleting request, so picking it leaves the menu open. Off has an onhilite but
// no onpick, so it is never picked.
const std::vector<Softkey> kEditing = {
    {"A", "event=PA", ""}, {"Del", "event=KEY_DELETE", ""}, {"Off", "", "event=HOFF"}};

// Each case shows its card, or numbered softkeys, then checks the posts, the final
// softkeyList.selection and the last key's answer. Traced example: with kThree, "+25 -25" opens
// the menu on selection 1. UP from 1 wraps to 2, and two DOWNs go 1, 2, 1. With 12 softkeys, nine
// DOWNs move from 1 to 10, the first position of page 2.
TEST_F(Softkeys, KeySequences) {
    const struct {
        const char* what;
        const std::vector<Softkey>* card;
        int count;  // numbered softkeys when no card
        const char* sequence;
        Texts posts;
        int selection;
        int consumed;  // by the last key
    } cases[] = {
        {"first key: onhilite at the press, onpick at the release",
         &kTwo,
         0,
         "+24 -24",
         {"event=HA", "event=PA"},
         0,
         1},
        {"second of two acts alike", &kTwo, 0, "+25 -25", {"event=HB", "event=PB"}, 0, 1},
        {"a release of another key forgets the press",
         &kTwo,
         0,
         "+24 +5 -5 -24",
         {"event=HA"},
         0,
         0},
        {"second of three opens the menu, posting nothing", &kThree, 0, "+25 -25", {}, 1, 1},
        {"and closes it again", &kThree, 0, "+25 -25 +25 -25", {}, 0, 1},
        {"entry 1 is the second softkey",
         &kThree,
         0,
         "+25 -25 +1 -1",
         {"event=HB", "event=PB"},
         0,
         1},
        {"entry 2 is the third", &kThree, 0, "+25 -25 +2 -2", {"event=PC"}, 0, 1},
        {"a digit without an entry is consumed", &kThree, 0, "+25 -25 +7", {}, 1, 1},
        {"digit 0 is not the menu's", &kThree, 0, "+25 -25 +0", {}, 1, 0},
        {"the first key closes an open menu",
         &kThree,
         0,
         "+25 -25 +24 -24",
         {"event=HA", "event=PA"},
         0,
         1},
        {"UP wraps to the last entry", &kThree, 0, "+25 -25 +18", {}, 2, 1},
        {"DOWN wraps to the first", &kThree, 0, "+25 -25 +19 +19", {}, 1, 1},
        {"LEFT is swallowed in the menu", &kThree, 0, "+25 -25 +20", {}, 1, 1},
        {"LEFT passes with the menu closed", &kThree, 0, "+20", {}, 0, 0},
        {"ONHOOK closes the menu and goes on", &kThree, 0, "+25 -25 +40", {}, 0, 0},
        {"EXECUTE posts an entry without onhilite at once",
         &kThree,
         0,
         "+25 -25 +19 +29",
         {"event=PC"},
         0,
         1},
        {"EXECUTE: onhilite at the press, onpick at the release",
         &kThree,
         0,
         "+25 -25 +29 -29",
         {"event=HB", "event=PB"},
         0,
         1},
        {"a deleting entry leaves the menu open",
         &kEditing,
         0,
         "+25 -25 +1 -1",
         {"event=KEY_DELETE"},
         1,
         1},
        {"a softkey without onpick is not picked",
         &kEditing,
         0,
         "+25 -25 +2 -2",
         {"event=HOFF"},
         1,
         1},
        {"EXECUTE ignores an entry without onpick", &kEditing, 0, "+25 -25 +19 +29", {}, 2, 1},
        {"12 softkeys: the ninth entry turns the page", nullptr, 12, "+25 -25 +9 -9", {}, 10, 1},
        {"page 2's second entry is the tenth softkey",
         nullptr,
         12,
         "+25 -25 +9 -9 +2 -2",
         {"event=P10"},
         0,
         1},
        {"page 2's first entry turns back", nullptr, 12, "+25 -25 +9 -9 +1 -1", {}, 9, 1},
        {"DOWN from entry 9 reaches page 2",
         nullptr,
         12,
         "+25 -25 +19 +19 +19 +19 +19 +19 +19 +19 +19",
         {},
         10,
         1},
        {"EXECUTE on More turns the page", nullptr, 12, "+25 -25 +18 +18 +18 +18 +29", {}, 9, 1},
    };
    for (const auto& c : cases) {
        if (c.card != nullptr)
            show(*c.card);
        else
            numbered(c.count);
        // Showing the card may post; clearing here leaves only what the sequence posted.
        posted.clear();
        EXPECT_EQ(keys(c.sequence), c.consumed) << c.what;
        EXPECT_EQ(texts(), c.posts) << c.what;
        EXPECT_EQ(softkeyList.selection, c.selection) << c.what;
    }
}

// Softkey 0 is given its own session, so the pick must carry that session, not the pane owner.
// posted[1] is the onpick, because posted[0] is the onhilite from the press.
TEST_F(Softkeys, PicksCarryTheSoftkeysNameValueAndSession) {
    show(kTwo);
    AppSession other{};
    softkeyList.items[0]->session = &other;
    keys("+24 -24");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].session, &other);
    EXPECT_EQ(posted[1].name, "n0");
    EXPECT_EQ(posted[1].value, "v0");
    // A softkey pick resets this flag, so a list item's earlier request does not carry over into
    // the next request.
    listItemRequest = true;  // a list item's request before
    keys("+25 -25");
    EXPECT_FALSE(listItemRequest);
    EXPECT_EQ(posted.back().session, &session_);  // the pane's owner for an item without one
}

TEST_F(Softkeys, HeldDeletingKeyRepeatsAndShowsPressed) {
    show({{"Del", "event=KEY_DELETE", ""}, {"B", "event=PB", ""}});
    // Both pictures must load; otherwise the pixel comparisons below would compare nothing
    // meaningful.
    const Bitmap* pressed = BMP_GetImageMapByURL("softkey_pressed.png");
    const Bitmap* idle = BMP_GetImageMapByURL("softkey_idle.png");
    ASSERT_NE(pressed, nullptr);
    ASSERT_NE(idle, nullptr);
    // Redraws the softkey pane from a fresh render and samples one pixel of the compose plane on
    // the key face. A changed pixel means a different face picture was drawn.
    auto face = [] {
        RenderInit();
        SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
        return renderPlanes[PLANE_COMPOSE].pixels[201][5];
    };
    const uint16_t up = face();
    // Pressing a softkey whose onpick is a deleting request records it as held text and draws the
    // key pressed.
    press(kSoft1);
    EXPECT_EQ(heldKeyText(), "event=KEY_DELETE");
    const uint16_t down = face();
    EXPECT_NE(down, up);
    // The key handler empties the text at the release; the key comes up.
    clearHeldKeyText();
    release(kSoft1);
    EXPECT_EQ(face(), up);
    EXPECT_EQ(texts(), Texts{"event=KEY_DELETE"});
    // Any other softkey empties the held text.
    setHeldKeyText("event=KEY_DELETE");
    press(kSoft2);
    EXPECT_EQ(heldKeyText(), "");
}

TEST_F(Softkeys, EditRequests) {
    // Only exact deleting requests count. An extra parameter, a single "<", or a null pointer is
    // rejected, while the doubled forms and the \x1e\x1e form are accepted.
    EXPECT_TRUE(IsEditRequest("event=KEY_DELETE"));
    EXPECT_TRUE(IsEditRequest("event=URL&amp;url=SoftKey:<<"));
    EXPECT_TRUE(IsEditRequest("event=URL&amp;url=SoftKey:\x1e\x1e"));
    EXPECT_FALSE(IsEditRequest("event=KEY_DELETE&amp;x=1"));
    EXPECT_FALSE(IsEditRequest("event=URL&amp;url=SoftKey:<"));
    EXPECT_FALSE(IsEditRequest(nullptr));
}

// The highlighted main-list entry and the picked softkey are combined. Whichever side holds
// QueryStringParam: has its parameter appended with "&amp;" to the other side's URL. In the third
// case the 40-character parameter is cut to its first 31 characters. When neither side has the
// prefix, the softkey's request is posted unchanged.
TEST_F(Softkeys, QueryStringParameterCombination) {
    const struct {
        const char* item;
        const char* softkey;
        const char* posted;
    } cases[] = {
        {"event=URL&amp;url=QueryStringParam:id=7", "event=URL&amp;url=http://s/x",
         "event=URL&amp;url=http://s/x&amp;id=7"},
        {"event=URL&amp;url=http://s/dir", "event=URL&amp;url=QueryStringParam:q=1",
         "event=URL&amp;url=http://s/dir&amp;q=1"},
        {"event=URL&amp;url=http://s/dir",
         "event=URL&amp;url=QueryStringParam:0123456789012345678901234567890123456789",
         "event=URL&amp;url=http://s/dir&amp;0123456789012345678901234567890"},
        {"event=URL&amp;url=http://s/dir", "event=URL&amp;url=http://t/",
         "event=URL&amp;url=http://t/"},
    };
    // Each case needs a fresh card, because the entry's request differs and must be highlighted
    // before the softkey is pressed.
    for (const auto& c : cases) {
        const std::string window = "<window><item type=\"menu\" onpick=\"" + attribute(c.item) +
                                   "\">Entry</item></window>";
        show({{"Go", c.softkey, ""}, {"B", "event=PB", ""}}, window);
        MainListPaneDone(&panes[PANE_MAINLIST]);  // highlights the entry
        posted.clear();
        keys("+24 -24");
        EXPECT_EQ(texts(), Texts{c.posted}) << c.softkey;
    }
}

// A softkey whose request starts or stops talking, or names an RTP transmit URL, is remembered as
// a push-to-talk softkey when the pane is drawn. The PTT key's press then posts the start request.
// Its release posts the stop request and answers 1 only when a stop exists. The third case takes
// its start from an onhilite and has no stop.
TEST_F(Softkeys, PushToTalkSoftkeys) {
    const struct {
        const char* what;
        std::vector<Softkey> card;
        const char* start;
        const char* stop;
    } cases[] = {
        {"start and stop by parameter",
         {{"Talk", "event=URL&amp;startTalk=Y", ""}, {"Stop", "event=URL&amp;stopTalk=Y", ""}},
         "event=URL&amp;startTalk=Y",
         "event=URL&amp;stopTalk=Y"},
        {"RTP URLs",
         {{"Tx", "event=URL&amp;url=RTPMTx:10.0.0.1:20000", ""},
          {"Off", "event=URL&amp;url=RTPTx:Stop", ""}},
         "event=URL&amp;url=RTPMTx:10.0.0.1:20000",
         "event=URL&amp;url=RTPTx:Stop"},
        {"an onhilite from its RTP on",
         {{"Tx", "", "event=URL&amp;url=RTPTx:1.2.3.4:5"}},
         "event=URL&amp;url=RTPTx:1.2.3.4:5",
         nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case so a previous card's start or stop cannot answer for this one.
        pttSoftkeysClear();
        show(c.card, "<window><item type=\"menu\">busy</item></window>");
        SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
        EXPECT_TRUE(pttSoftkeysShown()) << c.what;
        posted.clear();
        EXPECT_EQ(press(kPtt), 1) << c.what;
        EXPECT_EQ(release(kPtt), c.stop != nullptr ? 1 : 0) << c.what;
        Texts expected{c.start};
        if (c.stop != nullptr) expected.push_back(c.stop);
        EXPECT_EQ(texts(), expected) << c.what;
    }
    // Remembered across cards until cleared; without them the key passes on.
    show({{"A", "event=PA", ""}}, "<window><item type=\"menu\">busy</item></window>");
    SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
    EXPECT_TRUE(pttSoftkeysShown());
    pttSoftkeysClear();
    SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
    EXPECT_FALSE(pttSoftkeysShown());
    EXPECT_EQ(press(kPtt), 0);
}

// The centre and PTT keys on the idle screen with nothing listed.
TEST_F(Softkeys, IdleScreenLaunches) {
    // The idle-screen launches need this structure, the basic state active and a locale. The
    // locale appears in the expected target as locale=German_Germany.
    ASSERT_EQ(initGVCMPVarStruct(), 1);
    setBasicActive(true);
    std::snprintf(cfgUi.userLocaleName, sizeof cfgUi.userLocaleName, "German_Germany");
    const std::string name = getDeviceName();
    const struct {
        const char* what;
        int key;
        bool registered;
        const char* url;
        const char* posts;  // nullptr: "That key is not active here"
        int icon;
    } cases[] = {
        {"centre key", kExecute, true, "http://info.test/help",
         "target=sbxml://info.test/help?locale=German_Germany;name=#;id=4021", 1},
        {"centre key, URL without a colon", kExecute, true, "info.test",
         "target=sbxml://?locale=German_Germany;name=#;id=4021", 1},
        {"centre key, URL ending in its colon", kExecute, true,
         "x:", "target=sbxml://?locale=German_Germany;name=#;id=4021", 1},
        {"centre key, not registered", kExecute, false, "http://info.test/help", nullptr, 5},
        {"PTT key", kPtt, true, "http://ptt.test/#DEVICENAME#/talk",
         "target=sbxml://ptt.test/#/talk", 0},
        {"PTT key, URL without a colon", kPtt, true, "ptt.test", nullptr, 5},
        {"PTT key, not registered", kPtt, false, "http://ptt.test/", nullptr, 5},
    };
    for (const auto& c : cases) {
        SIG3_setRegisterOk(c.registered ? 1 : 0);
        std::snprintf(cfgUrl.informationUrl, sizeof cfgUrl.informationUrl, "%s", c.url);
        std::snprintf(cfgUrl.pttUrl, sizeof cfgUrl.pttUrl, "%s", c.url);
        promptQueueReset();
        // Starting each case at 5 shows whether the launch changed the title icon. Refused
        // launches leave it at 5, the centre launch sets 1 and the PTT launch sets 0.
        titleIconKind = 5;
        show(kTwo);
        posted.clear();
        EXPECT_EQ(press(c.key), 1) << c.what;
        if (c.posts != nullptr) {
            std::string expected = std::string("event=APP_REQUEST&amp;simple=true&amp;") + c.posts;
            // Only the first '#' is replaced by the device name, and each expected target holds
            // exactly one.
            expected.replace(expected.find('#'), 1, name);
            EXPECT_EQ(texts(), Texts{expected}) << c.what;
            EXPECT_EQ(posted[0].session, &session_) << c.what;
        } else {
            EXPECT_TRUE(posted.empty()) << c.what;
            EXPECT_EQ(promptTopText(), "That key is not active here") << c.what;
        }
        EXPECT_EQ(titleIconKind, c.icon) << c.what;
    }
    // Something listed: the centre key goes on to the list.
    SIG3_setRegisterOk(1);
    show(kTwo, "<window><item type=\"menu\">x</item></window>");
    EXPECT_EQ(press(kExecute), 0);
    // Undone here so later tests run without the basic state or its structure.
    setBasicActive(false);
    rmGVCMPVarStruct();
}

// Labels are published as "label, " pairs, trailing separator included. An empty label appears as
// NULL, the \x1e\x1e label as EditBack and "&gt;&gt;" as EditFwd.
TEST_F(Softkeys, LabelsArePublishedInTheGuiArea) {
    show({{"Back", "event=B", ""},
          {"", "event=E", ""},
          {"\x1e\x1e", "event=D", ""},
          {"&gt;&gt;", "event=F", ""}});
    SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
    EXPECT_EQ(areaLabels(), "Back, NULL, EditBack, EditFwd, ");

    // Twenty labels of 30 characters: those that do not fit are left out.
    std::vector<Softkey> many;
    // Each label is 30 characters, or 32 with its separator, so twenty need 640 characters. Labels
    // past the area's room are dropped and an overflow is logged. The published text must still
    // begin with the first label and its separator.
    for (int i = 0; i < 20; ++i)
        many.push_back({std::string(28, char('a' + i)) + "..", "event=X", ""});
    show(many);
    SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
    const std::string labels = areaLabels();
    EXPECT_LT(labels.size(), 400u);
    EXPECT_EQ(labels.substr(0, 32), std::string(28, 'a') + "..\x2c ");
    EXPECT_TRUE(testkit::waitForLogContaining("KeyBuffer overflow! "));
}

// Whatever flags the card markup sets, the runtime bits stay clear, so a card cannot mark a
// softkey as pressed.
TEST_F(Softkeys, CardFlagsNeverShowASoftkeyPressed) {
    ASSERT_EQ(CardTest::show("<card><keybindings><item id=\"a\" flags=\"nD-\" onpick=\"event=A\">"
                             "A</item></keybindings></card>"),
              1);
    EXPECT_EQ(softkeyList.items[0]->flags & SOFTKEY_RUNTIME, 0u);
}

// The menu is opened on the replacement list before the restore; the restore must still bring back
// three softkeys with selection 0.
TEST_F(Softkeys, SaveAndRestore) {
    show(kThree);
    SoftkeysSave();
    numbered(5);
    keys("+25 -25");
    SoftkeysRestore();
    ASSERT_EQ(softkeyList.count, 3);
    EXPECT_EQ(softkeyList.selection, 0);
    EXPECT_STREQ(DStrText(&softkeyList.items[2]->onpick), "event=PC");
    // A second restore gives the same list again.
    CardModelClear();
    SoftkeysRestore();
    EXPECT_STREQ(DStrText(&softkeyList.items[0]->text), "A");
}

// The centre picture follows the state. With the panel closed it is the four-way picture.
// Otherwise it shows which ways the list can still move: down at the top of nine items, both ways
// after 7 DOWNs and up after 9. A digit-picked single item and a first-line item have their own
// pictures. The final checks cover an open softkey menu with one page and with several pages.
TEST_F(Softkeys, CentrePicture) {
    std::string nine, lines;
    for (int i = 1; i <= 9; ++i)
        nine += "<item type=\"menu\">Item " + std::to_string(i) + "</item>";
    const struct {
        const char* what;
        std::string window;
        int downs;  // KEY_DOWN events on the list
        bool panel;
        const char* picture;
    } cases[] = {
        {"panel closed", "", 0, false, "softkey_center_4way.png"},
        {"one page", "<window><item type=\"menu\">a</item></window>", 0, true,
         "softkey_middle.png"},
        {"top of a long list", "<window>" + nine + "</window>", 0, true, "softkey_center_down.png"},
        {"middle of a long list", "<window>" + nine + "</window>", 7, true,
         "softkey_center_up-down.png"},
        {"bottom of a long list", "<window>" + nine + "</window>", 9, true,
         "softkey_center_up.png"},
        {"digit-picked item on one page",
         "<window><item type=\"menu\" flags=\"e\">a</item></window>", 0, true,
         "softkey_center_left-right.png"},
        {"a first-line item",
         "<window linemenu=\"wide\"><item type=\"menu\">Call</item>"
         "<item type=\"line\">L</item></window>",
         0, true, "softkey_center_left.png"},
    };
    for (const auto& c : cases) {
        // Each case shows its card, highlights, renders fresh and sends key 50 before the DOWN
        // events.
        ASSERT_EQ(CardTest::show("<card>" + c.window + "</card>"), 1) << c.what;
        MainListPaneDone(&panes[PANE_MAINLIST]);
        RenderInit();
        MainListPaneKey(&panes[PANE_MAINLIST], 50, 0);
        for (int i = 0; i < c.downs; ++i) {
            // One request per event, freed right after MainListEvent has used it.
            List* r = DictNew();
            DictSet(r, "event", "KEY_DOWN");
            MainListEvent(r);
            ListFree(r);
        }
        EXPECT_EQ(ViewOpen(View(VIEW_MAIN)), c.panel) << c.what;
        EXPECT_STREQ(SoftkeyCentrePicture(), c.picture) << c.what;
    }
    numbered(3);
    keys("+25 -25");
    EXPECT_STREQ(SoftkeyCentrePicture(), "softkey_middle.png");
    numbered(12);
    keys("+25 -25");
    EXPECT_STREQ(SoftkeyCentrePicture(), "softkey_center_up-down.png");
}

// ---- pictures ----

// Twenty positions (with the two "More" entries) leave ten from position 10:
// the second page still shows nine, and digit 9 picks the ninth.
TEST_F(Softkeys, APageHoldsAtMostNineEntries) {
    // Paging traced: entries 1 to 8 of page 1 are softkeys 2 to 9 and entry 9 turns the page. On
    // page 2, entry 1 turns back, so entries 2 to 9 are softkeys 10 to 17, and digit 9 posts
    // event=P17. The menu view's height must be nine rows of 20 plus 4.
    numbered(18);
    ASSERT_EQ(softkeyList.count, SOFTKEYS);
    keys("+25 -25 +9 -9");
    SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
    const struct View* menu = View(VIEW_MENU);
    EXPECT_EQ(menu->bottom - menu->top, 9 * 20 + 4);
    posted.clear();
    keys("+9 -9");
    EXPECT_EQ(texts(), Texts{"event=P17"});
}

// Some sequences end on a press or a DOWN, so each golden shows a pressed key or a highlighted
// entry. All panes' widgets are destroyed before drawing, so only the softkey pane's fresh drawing
// is composed.
TEST_F(Softkeys, GoldenLineAndMenuPages) {
    const struct {
        const char* name;
        int count;
        const char* sequence;
    } cases[] = {
        {"softkeys_line", 2, "+24"},
        {"softkeys_menu_page1", 12, "+25 -25 +19"},
        {"softkeys_menu_page2", 12, "+25 -25 +9 -9 +19"},
    };
    for (const auto& c : cases) {
        numbered(c.count);
        keys(c.sequence);
        RenderInit();
        for (Pane& p : panes) WidgetsDestroy(&p);
        SoftkeyPaneDraw(&panes[PANE_SOFTKEYS]);
        Compose();
        EXPECT_SCREEN_GOLDEN(c.name);
    }
}

}  // namespace
