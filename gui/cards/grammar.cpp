// The card grammar: 62 states, the names of each state's list, and the
// handler table.  Layout of the compiled table: docs/markup-grammar.md.
#include <iterator>

#include "handlers.h"
#include "markup/btxml.h"
#include "markup/grammar.h"
#include "services/objects.h"

namespace {

// One-letter kind tags keep the rows of kNames short; each row's kind says whether its name
// matches an element, an attribute or text content.
constexpr uint8_t E = BTXML_KIND_ELEMENT;
constexpr uint8_t A = BTXML_KIND_ATTRIBUTE;
constexpr uint8_t T = BTXML_KIND_TEXT;

// Lists, by number.  States 27 and 33 share a list; state 29 has a list of
// its own with the names of state 28's; every text-only state shares the
// list holding the text-content marker.
enum List : uint8_t {
    // State 0's list. "btxml", "deck" and "card" all lead back to state 0, so nested wrappers stay
    // in the deck-capture state, and "id" arrives as attribute code 255.
    L_DOCUMENT,
    // State 1's list moves one level inward: btxml to 1, deck to 2, card to 3.
    L_WRAPPER,
    // State 2's list accepts a card (state 3) or any of the object root elements. Unlike
    // L_OBJECTS, the icon menu goes to 28 here and the icon file menu to 29.
    L_START,
    // Card attributes count down from 255. CardHandler acts only on 253 (insicon) and 252
    // (instruction); the nested elements lead to states 4, 5, 8 and 19 to 25.
    L_CARD,
    L_STATUS,
    L_TIMER,
    L_CALLTIMER,
    L_SLIDER,
    L_TOPBAR,
    L_IMAGE,
    L_ICON,
    L_TITLE,
    L_PROMPT,
    L_ITEM,
    L_WINDOW,
    L_BACKGROUND,
    L_KEYBINDINGS,
    L_UPDATE,
    L_FONT,
    L_CLOCK,
    L_SET,
    // The object list sends both the plain and the icon menu element to state 27. It has no entry
    // for the icon file menu.
    L_OBJECTS,
    L_MENU,
    L_ICONMENU,
    L_ICONFILEMENU,
    L_ICONITEM,
    // The list of every text-only state. Its single entry is a text name "*" with code 255, so
    // those states take text content and no child elements.
    L_TEXT,
    L_GRAPHICMENU,
    L_GRAPHICFILEMENU,
    L_TEXTOBJECT,
    L_SOFTKEYITEM,
    L_IMAGEOBJECT,
    L_IMAGEFILE,
    L_MENUITEM,
    L_INPUTITEM,
    L_INPUT,
    // The list of state 61. Its one element name "--" leads back to state 61 itself.
    L_UNKNOWN,
    // The marker for states with no list: 11, 12, 15, 16 and 17. It lies outside the numbered
    // lists and so is not counted by the check below.
    L_NONE = 0xFF,
};
// Ties the number of lists to BTXML_LISTS. A list added here without raising that constant, or the
// reverse, stops the build.
static_assert(L_UNKNOWN + 1 == BTXML_LISTS);

// One row per state, in state order; in every row the first two fields equal its index. The third
// field picks the list of names recognised inside that state. For example, states 27 and 33 both
// take L_MENU, and 31, 32, 40, 42 to 53 and 56 to 60 take L_TEXT.
constexpr BtxmlStateDef kStates[] = {
    {0, 0, L_DOCUMENT},      {1, 1, L_WRAPPER},       {2, 2, L_START},
    {3, 3, L_CARD},          {4, 4, L_STATUS},        {5, 5, L_TIMER},
    {6, 6, L_CALLTIMER},     {7, 7, L_SLIDER},        {8, 8, L_TOPBAR},
    {9, 9, L_IMAGE},         {10, 10, L_ICON},        {11, 11, L_NONE},
    {12, 12, L_NONE},        {13, 13, L_TITLE},       {14, 14, L_PROMPT},
    {15, 15, L_NONE},        {16, 16, L_NONE},        {17, 17, L_NONE},
    {18, 18, L_ITEM},        {19, 19, L_WINDOW},      {20, 20, L_BACKGROUND},
    {21, 21, L_KEYBINDINGS}, {22, 22, L_UPDATE},      {23, 23, L_FONT},
    {24, 24, L_CLOCK},       {25, 25, L_SET},         {26, 26, L_OBJECTS},
    {27, 27, L_MENU},        {28, 28, L_ICONMENU},    {29, 29, L_ICONFILEMENU},
    {30, 30, L_ICONITEM},    {31, 31, L_TEXT},        {32, 32, L_TEXT},
    {33, 33, L_MENU},        {34, 34, L_GRAPHICMENU}, {35, 35, L_GRAPHICFILEMENU},
    {36, 36, L_TEXTOBJECT},  {37, 37, L_SOFTKEYITEM}, {38, 38, L_IMAGEOBJECT},
    {39, 39, L_IMAGEFILE},   {40, 40, L_TEXT},        {41, 41, L_MENUITEM},
    {42, 42, L_TEXT},        {43, 43, L_TEXT},        {44, 44, L_TEXT},
    {45, 45, L_TEXT},        {46, 46, L_TEXT},        {47, 47, L_TEXT},
    {48, 48, L_TEXT},        {49, 49, L_TEXT},        {50, 50, L_TEXT},
    {51, 51, L_TEXT},        {52, 52, L_TEXT},        {53, 53, L_TEXT},
    {54, 54, L_INPUTITEM},   {55, 55, L_INPUT},       {56, 56, L_TEXT},
    {57, 57, L_TEXT},        {58, 58, L_TEXT},        {59, 59, L_TEXT},
    {60, 60, L_TEXT},        {61, 61, L_UNKNOWN},
};
// Keeps kStates and the handler table below the same length, since both are indexed by state
// number and btxmlHandlers is sized BTXML_STATES.
static_assert(std::size(kStates) == BTXML_STATES);

// Rows are {list, kind, code, name}. For an element the code is the state entered, which is also
// the index into btxmlHandlers. For an attribute it is the code the state's handler receives, for
// example 253 for insicon in CardHandler. Several names may share a state: "date" and "time" both
// lead to 24 (ClockHandler), and "MenuItem" and "DirectoryEntry" both lead to 41. Attribute codes
// skip 249 to 247 in the item and window lists, which is why their handlers use 246 to 244.
constexpr BtxmlNameDef kNames[] = {
    {L_DOCUMENT, A, 255, "id"},
    {L_DOCUMENT, E, 0, "btxml"},
    {L_DOCUMENT, E, 0, "deck"},
    {L_DOCUMENT, E, 0, "card"},

    {L_WRAPPER, E, 1, "btxml"},
    {L_WRAPPER, E, 2, "deck"},
    {L_WRAPPER, E, 3, "card"},

    {L_START, A, 255, "id"},
    {L_START, E, 3, "card"},
    {L_START, E, 27, "OrvexIPPhoneMenu"},
    {L_START, E, 28, "OrvexIPPhoneIconMenu"},
    {L_START, E, 29, "OrvexIPPhoneIconFileMenu"},
    {L_START, E, 55, "OrvexIPPhoneInput"},
    {L_START, E, 34, "OrvexIPPhoneGraphicMenu"},
    {L_START, E, 35, "OrvexIPPhoneGraphicFileMenu"},
    {L_START, E, 38, "OrvexIPPhoneImage"},
    {L_START, E, 39, "OrvexIPPhoneImageFile"},
    {L_START, E, 36, "OrvexIPPhoneText"},
    {L_START, E, 33, "OrvexIPPhoneDirectory"},

    {L_CARD, A, 255, "id"},
    {L_CARD, A, 254, "href"},
    {L_CARD, A, 253, "insicon"},
    {L_CARD, A, 252, "instruction"},
    {L_CARD, E, 5, "timer"},
    {L_CARD, E, 8, "topbar"},
    {L_CARD, E, 4, "status"},
    {L_CARD, E, 19, "window"},
    {L_CARD, E, 21, "keybindings"},
    {L_CARD, E, 20, "background"},
    {L_CARD, E, 22, "update"},
    {L_CARD, E, 25, "set"},

    {L_STATUS, E, 10, "icon"},

    {L_TIMER, A, 255, "value"},
    {L_TIMER, A, 254, "href"},

    {L_CALLTIMER, A, 255, "value"},
    {L_CALLTIMER, A, 254, "callid"},

    {L_SLIDER, A, 255, "id"},
    {L_SLIDER, A, 254, "value"},
    {L_SLIDER, A, 253, "max"},

    {L_TOPBAR, A, 255, "name"},
    {L_TOPBAR, A, 254, "time"},

    {L_IMAGE, A, 255, "width"},
    {L_IMAGE, A, 254, "height"},
    {L_IMAGE, A, 253, "align"},
    {L_IMAGE, A, 252, "href"},

    {L_ICON, A, 255, "id"},
    {L_ICON, A, 254, "nframe"},
    {L_ICON, A, 253, "delay"},

    {L_TITLE, E, 10, "icon"},
    {L_TITLE, E, 9, "image"},
    {L_TITLE, E, 23, "font"},
    {L_TITLE, E, 16, "rj"},
    {L_TITLE, E, 24, "date"},
    {L_TITLE, E, 24, "time"},

    {L_PROMPT, E, 10, "icon"},
    {L_PROMPT, E, 23, "font"},

    {L_ITEM, A, 255, "type"},
    {L_ITEM, A, 254, "name"},
    {L_ITEM, A, 253, "value"},
    {L_ITEM, A, 252, "flags"},
    {L_ITEM, A, 251, "onpick"},
    {L_ITEM, A, 250, "onhilite"},
    {L_ITEM, A, 246, "id"},
    {L_ITEM, A, 245, "maxlen"},
    {L_ITEM, A, 244, "hide"},
    {L_ITEM, E, 10, "icon"},
    {L_ITEM, E, 23, "font"},
    {L_ITEM, E, 12, "wrj"},
    {L_ITEM, E, 9, "image"},
    {L_ITEM, E, 15, "br"},
    {L_ITEM, E, 16, "rj"},
    {L_ITEM, E, 24, "date"},

    {L_WINDOW, A, 255, "width"},
    {L_WINDOW, A, 254, "scroll"},
    {L_WINDOW, A, 253, "href"},
    {L_WINDOW, A, 252, "onhilite"},
    {L_WINDOW, A, 251, "height"},
    {L_WINDOW, A, 250, "linemenu"},
    {L_WINDOW, A, 246, "backgnd"},
    {L_WINDOW, A, 245, "highlight"},
    {L_WINDOW, A, 244, "delimit"},
    {L_WINDOW, E, 10, "icon"},
    {L_WINDOW, E, 11, "frame"},
    {L_WINDOW, E, 12, "wrj"},
    {L_WINDOW, E, 9, "image"},
    {L_WINDOW, E, 13, "title"},
    {L_WINDOW, E, 14, "prompt"},
    {L_WINDOW, E, 18, "item"},
    {L_WINDOW, E, 15, "br"},
    {L_WINDOW, E, 16, "rj"},
    {L_WINDOW, E, 17, "tall"},
    {L_WINDOW, E, 6, "calltimer"},
    {L_WINDOW, E, 23, "font"},
    {L_WINDOW, E, 7, "slider"},
    {L_WINDOW, E, 24, "date"},
    {L_WINDOW, E, 24, "time"},

    {L_BACKGROUND, A, 255, "href"},
    {L_BACKGROUND, E, 14, "prompt"},
    {L_BACKGROUND, E, 23, "font"},
    {L_BACKGROUND, E, 10, "icon"},
    {L_BACKGROUND, E, 9, "image"},
    {L_BACKGROUND, E, 15, "br"},
    {L_BACKGROUND, E, 16, "rj"},
    {L_BACKGROUND, E, 24, "date"},
    {L_BACKGROUND, E, 24, "time"},

    {L_KEYBINDINGS, E, 18, "item"},

    {L_UPDATE, E, 18, "item"},
    {L_UPDATE, E, 7, "slider"},

    {L_FONT, A, 255, "fore"},
    {L_FONT, A, 254, "back"},
    {L_FONT, A, 253, "code"},
    {L_FONT, E, 15, "br"},
    {L_FONT, E, 16, "rj"},
    {L_FONT, E, 6, "calltimer"},
    {L_FONT, E, 10, "icon"},
    {L_FONT, E, 24, "date"},
    {L_FONT, E, 24, "time"},

    {L_CLOCK, A, 255, "form"},
    {L_CLOCK, A, 254, "value"},

    {L_SET, A, 255, "name"},
    {L_SET, A, 254, "value"},

    {L_OBJECTS, E, 27, "OrvexIPPhoneMenu"},
    {L_OBJECTS, E, 27, "OrvexIPPhoneIconMenu"},
    {L_OBJECTS, E, 55, "OrvexIPPhoneInput"},
    {L_OBJECTS, E, 34, "OrvexIPPhoneGraphicMenu"},
    {L_OBJECTS, E, 35, "OrvexIPPhoneGraphicFileMenu"},
    {L_OBJECTS, E, 38, "OrvexIPPhoneImage"},
    {L_OBJECTS, E, 39, "OrvexIPPhoneImageFile"},
    {L_OBJECTS, E, 36, "OrvexIPPhoneText"},
    {L_OBJECTS, E, 33, "OrvexIPPhoneDirectory"},

    {L_MENU, E, 40, "Prompt"},
    {L_MENU, E, 52, "Title"},
    {L_MENU, E, 41, "MenuItem"},
    {L_MENU, E, 37, "SoftKeyItem"},
    {L_MENU, E, 41, "DirectoryEntry"},

    {L_ICONMENU, E, 40, "Prompt"},
    {L_ICONMENU, E, 52, "Title"},
    {L_ICONMENU, E, 41, "MenuItem"},
    {L_ICONMENU, E, 41, "DirectoryEntry"},
    {L_ICONMENU, E, 30, "IconItem"},
    {L_ICONMENU, E, 37, "SoftKeyItem"},

    {L_ICONFILEMENU, E, 40, "Prompt"},
    {L_ICONFILEMENU, E, 52, "Title"},
    {L_ICONFILEMENU, E, 41, "MenuItem"},
    {L_ICONFILEMENU, E, 41, "DirectoryEntry"},
    {L_ICONFILEMENU, E, 30, "IconItem"},
    {L_ICONFILEMENU, E, 37, "SoftKeyItem"},

    {L_ICONITEM, E, 32, "Index"},
    {L_ICONITEM, E, 48, "Width"},
    {L_ICONITEM, E, 49, "Height"},
    {L_ICONITEM, E, 50, "Depth"},
    {L_ICONITEM, E, 51, "Data"},
    {L_ICONITEM, E, 43, "URL"},

    {L_TEXT, T, 255, "*"},

    {L_GRAPHICMENU, E, 40, "Prompt"},
    {L_GRAPHICMENU, E, 41, "MenuItem"},
    {L_GRAPHICMENU, E, 37, "SoftKeyItem"},
    {L_GRAPHICMENU, E, 45, "LocationX"},
    {L_GRAPHICMENU, E, 46, "LocationY"},
    {L_GRAPHICMENU, E, 43, "URL"},
    {L_GRAPHICMENU, E, 48, "Width"},
    {L_GRAPHICMENU, E, 49, "Height"},
    {L_GRAPHICMENU, E, 50, "Depth"},
    {L_GRAPHICMENU, E, 51, "Data"},
    {L_GRAPHICMENU, E, 52, "Title"},

    {L_GRAPHICFILEMENU, E, 40, "Prompt"},
    {L_GRAPHICFILEMENU, E, 41, "MenuItem"},
    {L_GRAPHICFILEMENU, E, 37, "SoftKeyItem"},
    {L_GRAPHICFILEMENU, E, 45, "LocationX"},
    {L_GRAPHICFILEMENU, E, 46, "LocationY"},
    {L_GRAPHICFILEMENU, E, 43, "URL"},
    {L_GRAPHICFILEMENU, E, 52, "Title"},

    {L_TEXTOBJECT, E, 52, "Title"},
    {L_TEXTOBJECT, E, 40, "Prompt"},
    {L_TEXTOBJECT, E, 53, "Text"},
    {L_TEXTOBJECT, E, 37, "SoftKeyItem"},

    {L_SOFTKEYITEM, E, 42, "Name"},
    {L_SOFTKEYITEM, E, 43, "URL"},
    {L_SOFTKEYITEM, E, 44, "URLDown"},
    {L_SOFTKEYITEM, E, 47, "Position"},

    {L_IMAGEOBJECT, E, 52, "Title"},
    {L_IMAGEOBJECT, E, 40, "Prompt"},
    {L_IMAGEOBJECT, E, 45, "LocationX"},
    {L_IMAGEOBJECT, E, 46, "LocationY"},
    {L_IMAGEOBJECT, E, 48, "Width"},
    {L_IMAGEOBJECT, E, 49, "Height"},
    {L_IMAGEOBJECT, E, 50, "Depth"},
    {L_IMAGEOBJECT, E, 51, "Data"},
    {L_IMAGEOBJECT, E, 37, "SoftKeyItem"},

    {L_IMAGEFILE, E, 52, "Title"},
    {L_IMAGEFILE, E, 40, "Prompt"},
    {L_IMAGEFILE, E, 45, "LocationX"},
    {L_IMAGEFILE, E, 46, "LocationY"},
    {L_IMAGEFILE, E, 43, "URL"},
    {L_IMAGEFILE, E, 37, "SoftKeyItem"},

    {L_MENUITEM, E, 42, "Name"},
    {L_MENUITEM, E, 43, "URL"},
    {L_MENUITEM, E, 60, "Telephone"},
    {L_MENUITEM, E, 31, "IconIndex"},

    {L_INPUTITEM, E, 56, "DisplayName"},
    {L_INPUTITEM, E, 57, "QueryStringParam"},
    {L_INPUTITEM, E, 58, "InputFlags"},
    {L_INPUTITEM, E, 59, "DefaultValue"},

    {L_INPUT, E, 52, "Title"},
    {L_INPUT, E, 40, "Prompt"},
    {L_INPUT, E, 43, "URL"},
    {L_INPUT, E, 54, "InputItem"},
    {L_INPUT, E, 37, "SoftKeyItem"},

    {L_UNKNOWN, E, 61, "--"},
};

}  // namespace

// Built once from the two tables above. The handler table is indexed by the state numbers these
// tables use.
extern const BtxmlGrammar btxmlGrammar = BTXML_Compile(kStates, kNames);

// Entry n handles state n. States 26 to 60 each get their own XmlStateHandler instance carrying
// its state number, and state 61 ignores unrecognised elements and their content. The initialiser
// count must stay at BTXML_STATES: the array size does not check it, and any missing trailing
// entries would be null pointers.
extern const BtxmlHandler btxmlHandlers[BTXML_STATES] = {
    DeckCaptureHandler,  // 0
    NoActionHandler,     // 1 btxml/deck wrapper
    NoActionHandler,     // 2 card or object start
    CardHandler,         // 3
    NoActionHandler,     // 4 status
    TimerHandler,        // 5
    CallTimerHandler,    // 6
    SliderHandler,       // 7
    NoActionHandler,     // 8 topbar
    ImageHandler,        // 9
    IconHandler,         // 10
    FrameHandler,        // 11
    WrjHandler,          // 12
    TitleHandler,        // 13
    PromptHandler,       // 14
    BrHandler,           // 15
    RjHandler,           // 16
    NoActionHandler,     // 17 tall
    ItemHandler,         // 18
    WindowHandler,       // 19
    BackgroundHandler,   // 20
    KeybindingsHandler,  // 21
    UpdateHandler,       // 22
    FontHandler,         // 23
    ClockHandler,        // 24
    SetHandler,          // 25
    // 26-60: XML-services objects
    XmlStateHandler<26>, XmlStateHandler<27>, XmlStateHandler<28>, XmlStateHandler<29>,
    XmlStateHandler<30>, XmlStateHandler<31>, XmlStateHandler<32>, XmlStateHandler<33>,
    XmlStateHandler<34>, XmlStateHandler<35>, XmlStateHandler<36>, XmlStateHandler<37>,
    XmlStateHandler<38>, XmlStateHandler<39>, XmlStateHandler<40>, XmlStateHandler<41>,
    XmlStateHandler<42>, XmlStateHandler<43>, XmlStateHandler<44>, XmlStateHandler<45>,
    XmlStateHandler<46>, XmlStateHandler<47>, XmlStateHandler<48>, XmlStateHandler<49>,
    XmlStateHandler<50>, XmlStateHandler<51>, XmlStateHandler<52>, XmlStateHandler<53>,
    XmlStateHandler<54>, XmlStateHandler<55>, XmlStateHandler<56>, XmlStateHandler<57>,
    XmlStateHandler<58>, XmlStateHandler<59>, XmlStateHandler<60>,
    NoActionHandler,  // 61 unrecognised elements
};
