/*
 * Builds a small markup grammar from a state table and a name table, compiles it into
 * btxmlGrammar, and pairs it with btxmlHandlers, indexed by state number. States 0 to 8 and 61 get
 * record<State>; every other state has no handler. Each record call turns its state and event into
 * one text line and appends it to the shared events() list. setRecording(false) stops new lines
 * from being added.
 */
#include "testgrammar.h"

#include "markup/btxml.h"
#include "markup/grammar.h"

namespace {

constexpr BtxmlStateDef kStates[] = {
    {0, 0, 0}, {1, 1, 1},    {2, 2, 2},    {3, 3, 3},    {4, 4, 4},
    {5, 5, 5}, {6, 6, 0xFF}, {7, 7, 0xFF}, {8, 8, 0xFF}, {61, 61, 0xFF},
};

// Element rows name the state their element opens. Attribute rows carry a code that record's
// default case prints as "<code>=<value>", for example "244=Intro" for a title attribute.
constexpr BtxmlNameDef kNames[] = {
    {0, BTXML_KIND_ELEMENT, 1, "deck"},
    {1, BTXML_KIND_ELEMENT, 3, "card"},
    {1, BTXML_KIND_ATTRIBUTE, 250, "version"},
    {2, BTXML_KIND_ELEMENT, 3, "card"},
    {2, BTXML_KIND_ELEMENT, 4, "OrvexIPPhoneText"},
    {3, BTXML_KIND_ATTRIBUTE, 244, "title"},
    {3, BTXML_KIND_ATTRIBUTE, 245, "id"},
    {3, BTXML_KIND_ELEMENT, 5, "p"},
    {3, BTXML_KIND_ELEMENT, 6, "br"},
    {4, BTXML_KIND_ELEMENT, 7, "Title"},
    {4, BTXML_KIND_ELEMENT, 8, "Text"},
    {5, BTXML_KIND_ELEMENT, 6, "br"},
    {5, BTXML_KIND_ATTRIBUTE, 246, "align"},
};

bool recording = true;

template <int State>
void record(int16_t code, void* argument) {
    // While recording is off, calls are dropped entirely, so nothing is added to events().
    if (!recording) return;
    std::string line = std::to_string(State) + " ";
    switch (code) {
        case BTXML_START:
            line += "START";
            break;
        case BTXML_END:
            line += "END";
            break;
        case BTXML_OPENED:
            line += "OPENED";
            break;
        case BTXML_TEXT:
            line += "TEXT [" + std::string(static_cast<const char*>(argument)) + "]";
            break;
        default:
            // Any code other than the four named ones is treated as an attribute, whose argument
            // must be a C string.
            line += std::to_string(code) + "=" + static_cast<const char*>(argument);
    }
    testgrammar::events().push_back(line);
}

}  // namespace

// Compiled during static initialisation from the two constant tables.
extern const BtxmlGrammar btxmlGrammar = BTXML_Compile(kStates, kNames);

// Index equals state number, so record<61> must stay at position 61; the nulls before it keep that
// offset.
extern const BtxmlHandler btxmlHandlers[BTXML_STATES] = {
    record<0>,
    record<1>,
    record<2>,
    record<3>,
    record<4>,
    record<5>,
    record<6>,
    record<7>,
    record<8>,
    nullptr,
    // 10 .. 60: unused by this grammar
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    record<61>,
};

namespace testgrammar {

// The list is a function-local static, so it is built on its first use, even if a handler runs
// during static initialisation.
std::vector<std::string>& events() {
    static std::vector<std::string> lines;
    return lines;
}

// Turning recording off leaves the lines already gathered in events() as they are.
void setRecording(bool on) {
    recording = on;
}

}  // namespace testgrammar
