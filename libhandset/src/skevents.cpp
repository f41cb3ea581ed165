// Key and softkey events for the signalling process, the TSPEC answer, and
// the device-capabilities text.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <string>

#include "handset/cfgstore.h"
#include "handset/fifo.h"
#include "handset/signalling.h"

extern "C" {

// Order matters: the first row whose name is a prefix of the event wins.
const GuiEventEntry guiEventTable[] = {
    {"KEY_SPEAKER", 1},
    {"KEY_ONHOOK", 2},
    {"KEY_OFFHOOK", 3},
    {"KEY_HALFHOOK", 4},
    {"KEY_DELETE", 5},
    {"KEY_FLASH", 6},
    {"FLASH", 6},
    {"ANSWER", 7},
    {"NEW", 8},
    {"REDIAL", 9},
    {"CALLVM", 10},
    {"CFWALL", 11},
    {"KEY_HOLD", 12},
    {"HOLD_FG", 47},
    {"RESUME_FG", 49},
    {"RESUME_BG", 48},
    {"RESUME", 13},
    {"DROP", 14},
    {"DIAL_EDITDIAL", 41},
    {"DIAL_PREDDIAL", 41},
    {"DIALOUT_DIGIT", 102},
    {"DIAL", 15},
    {"AUTODIAL", 103},
    {"CONF", 16},
    {"TRANS", 17},
    {"SPDIAL", 18},
    {"DPARK", 112},
    {"MISSED_CID", 19},
    {"PLACED_CID", 20},
    {"RECEIVED_CID", 21},
    {"TIMEOUT", 22},
    {"MUTE", 25},
    {"UNMUTE", 26},
    {"DIGIT", 23},
    {"STAR", 39},
    {"POUND", 40},
    {"KEY_0", 27},
    {"KEY_1", 28},
    {"KEY_2", 29},
    {"KEY_3", 30},
    {"KEY_4", 31},
    {"KEY_5", 32},
    {"KEY_6", 33},
    {"KEY_7", 34},
    {"KEY_8", 35},
    {"KEY_9", 36},
    {"KEY_STAR", 37},
    {"KEY_POUND", 38},
    {"CLEAR_MISSED_CALLS", 42},
    {"CLEAR_PLACED_CALLS", 43},
    {"CLEAR_RECEIVED_CALLS", 44},
    {"CLEAR_NEW_MISSED_CALLS", 96},
    {"NETWORK_DOWN", 50},
    {"SBDOWNDROP", 52},
    {"SBSK_Redial", 53},
    {"SBSK_NewCall", 54},
    {"SBSK_Trnsfer", 55},
    {"SBSK_CFwdAll", 56},
    {"SBSK_BackSpace", 57},
    {"SBSK_EndCall", 58},
    {"SBSK_Answer", 59},
    {"SBSK_Confrn", 60},
    {"SBSK_Park", 61},
    {"SBSK_MeetMe", 62},
    {"SBSK_PickUp", 63},
    {"SBSK_GPickUp", 64},
    {"SBSK_RmLstC", 65},
    {"SBSK_CallBack", 66},
    {"SBSK_VQR", 67},
    {"SBSK_DND", 72},
    {"SBSK_Acct", 73},
    {"SBSK_Flash", 74},
    {"SBSK_Login", 75},
    {"RTPRX", 68},
    {"RTPTX", 69},
    {"STOP_TX", 71},
    {"STOP_RX", 70},
    {"SBSK_Select", 76},
    {"SBSK_Join", 77},
    {"ABBRDIAL", 78},
    {"SBSK_MCID", 79},
    {"SBSK_DirTrfr", 80},
    {"SBSK_Barge", 101},
    {"SBSK_cBarge", 81},
    {"SBSK_DivNow", 82},
    {"SBSK_ConfList", 83},
    {"PRIVATE", 84},
    {"SK_GUIREFRESH", 85},
    {"SBSK_Hold", 86},
    {"SBSK_Resume", 87},
    {"CALLVIEW", 89},
    {"LINEVIEW", 90},
    {"LINE", 95},
    {"HOME", 88},
    {"BASIC_KEY_LEFT", 91},
    {"BASIC_KEY_RIGHT", 92},
    {"BASIC_KEY_UP", 93},
    {"BASIC_KEY_DOWN", 94},
    {"SK_GUIBKGREFRESH", 97},
    {"SK_SKCHECKRESET", 98},
    {"SK_SENDUSERDATA", 99},
    {"SK_USERDATA_RESP", 109},
    {"SK_DHCPRELEASE", 100},
    {"ANYKEY", 104},
    {"KEY_HEADHOOK", 105},
    {"KEY_MUTE", 106},
    {"SBSK_OPickUp", 107},
    {"SBSK_HLog", 108},
    {"LCD_STATE", 110},
    {"PTT_DOWN", 113},
    {"PTT_UP", 114},
    {nullptr, 0},
};

// SIG3GUI_GetDeviceCaps fills the two %s with the language, then the charset offered at q=0.8. Any
// other conversion added here would need a matching argument there.
const char strDeviceCapTemplate[] =
    "<getDeviceCapsResponse><physical><modelNumber>VX-3860W</modelNumber><display "
    "width=\"176\" height=\"220\" bitDepth=\"16\" isColor=\"true\"/></physical><services "
    "sdkVersion=\"4.1.3\"><browser><accept>x-OrvexIPPhone/*,text/*,image/png,*/"
    "*</accept><acceptLanguage>%s</acceptLanguage><acceptCharset>utf-8,%s;q=0.8</"
    "acceptCharset></browser></services></getDeviceCapsResponse>";

}  // extern "C"

namespace {

// The match is case-insensitive, and a row's whole name must begin the event. Because the first
// match wins, "LINEVIEW" gets 90 from its own row before reaching "LINE". "LINE2" reaches the
// "LINE" row, and the "2" is left as the argument. An empty name matches nothing.
const GuiEventEntry* findEvent(const char* name) {
    for (const GuiEventEntry* row = guiEventTable; row->name != nullptr; ++row)
        if (strncasecmp(row->name, name, strlen(row->name)) == 0) return row;
    return nullptr;
}

// Parses base ten. Text that does not start with a number gives 0.
int numberOf(const char* text) {
    return static_cast<int>(strtol(text, nullptr, 10));
}

struct Derived {
    int code;
    int value;
};

// Step 4 of the event rules: the code sent and its value byte.
Derived derive(int code, const char* arg, int suffixValue) {
    // For example, "LCD_STATE3" gives 110 with value 3, and "SPDIAL12" gives 18 with value 12.
    // Values are later cut to 8 bits, so an argument of 300 is sent as 44.
    switch (code) {
        case 18:
        case 19:
        case 20:
        case 21:
        case 112:
        case 95:
        case 110:
            return {code, numberOf(arg)};
        case 23:
            // DIGIT sends the character that follows it, so "DIGIT5" gives '5' (53). When nothing
            // follows, this reads the terminator and sends 0.
            return {code, static_cast<unsigned char>(arg[0])};
        case 37:
            return {24, '*'};
        case 38:
            return {24, '#'};
        case 39:
            return {23, '*'};
        case 40:
            return {23, '#'};
        default:
            // KEY_0 to KEY_9 are sent as code 24 with the digit character: KEY_7 (34) gives '0' +
            // 7 = '7'. Rows not matched above keep their code and carry the softkey index, which
            // is 0 for events that are not softkeys.
            if (code >= 27 && code <= 36) return {24, '0' + code - 27};
            return {code, suffixValue};
    }
}

}  // namespace

extern "C" {

HANDSET_API int SK_handleEvent(const char* name, const void* data) {
    if (name == nullptr) return 0;
    SkEventMsg msg{};
    std::string event = name;

    // Softkeys carry a two-digit index behind their name.
    int suffixValue = 0;
    // This prefix test is case-sensitive, unlike the table lookup. For a name of seven or more
    // characters, the last two are always cut. Their value is kept only within 0..24:
    // "SBSK_Answer03" becomes "SBSK_Answer" with index 3, while a suffix of 99 is cut and gives 0.
    if (event.compare(0, 5, "SBSK_") == 0 && event.size() >= 7) {
        std::string digits = event.substr(event.size() - 2);
        int v = numberOf(digits.c_str());
        suffixValue = v >= 0 && v <= 24 ? v : 0;
        event.resize(event.size() - 2);
    }

    const GuiEventEntry* row = findEvent(event.c_str());
    if (row == nullptr) {
        syslog(LOG_INFO, "GUI Unknown Event = %s\n", event.c_str());
        return 0;
    }
    // arg points at whatever follows the matched row name, after any suffix was removed.
    const char* arg = event.c_str() + strlen(row->name);
    Derived d = derive(row->code, arg, suffixValue);

    syslog(LOG_INFO, "GUI Event = %s\n", event.c_str());
    // The value goes in bits 24-31, the code in bits 16-23, and 9 in the low bits. KEY_7 thus
    // sends 0x37180009, and the same word is used as the message id.
    msg.event = static_cast<int32_t>((static_cast<uint32_t>(d.value & 0xff) << 24) |
                                     (static_cast<uint32_t>(d.code & 0xff) << 16) | 9u);
    msg.id = msg.event;
    msg.nwords = SK_EVENT_WORDS;
    // AUTODIAL (103) and the dial-edit rows (41) treat data as text, copied up to the buffer size.
    // A text that fills the buffer gets no terminator. Codes 109 and 99 copy the whole buffer raw,
    // and other events ignore data.
    if (data != nullptr) {
        if (row->code == 103 || row->code == 41)
            memcpy(msg.data, data, strnlen(static_cast<const char*>(data), sizeof msg.data));
        else if (row->code == 109 || row->code == 99)
            memcpy(msg.data, data, sizeof msg.data);
    }
    // Returns 1 for every known event, whatever fifoNameSend does.
    fifoNameSend(SK_QUEUE_PATH, msg.id, msg.nwords, &msg.event);
    return 1;
}

HANDSET_API int SK_Notify_LCD_State_Change(int state) {
    char name[32];
    // The text goes through the "LCD_STATE" row (110). A state of -1 parses as -1 and is sent as
    // 255.
    snprintf(name, sizeof(name), "LCD_STATE%d", state);
    return SK_handleEvent(name, nullptr);
}

HANDSET_API int PostTspecResponse(int accepted, int value) {
    // The first word repeats the id passed to fifoNameSend, and the last three words are zero. The
    // function always returns 1.
    int32_t words[SK_TSPEC_WORDS] = {SK_TSPEC_ID, accepted, value, 0, 0, 0};
    fifoNameSend(SK_QUEUE_PATH, SK_TSPEC_ID, SK_TSPEC_WORDS, words);
    return 1;
}

HANDSET_API int SIG3GUI_GetDeviceCaps(char* dest) {
    if (dest == nullptr) return 0;
    UISettings ui{};
    const char* lang = "en";
    const char* charset = "iso-8859-1";
    // The defaults "en" and "iso-8859-1" apply only when the settings cannot be read. Otherwise,
    // the last byte of each field is forced to zero so that %s stops inside it.
    if (getUISettings(&ui)) {
        ui.langCode[sizeof(ui.langCode) - 1] = '\0';
        ui.userLocaleCharSet[sizeof(ui.userLocaleCharSet) - 1] = '\0';
        lang = ui.langCode;
        charset = ui.userLocaleCharSet;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // dest must hold 512 bytes. snprintf reports the untruncated length, so it is capped at 511,
    // the most it can write, and an encoding error gives 0.
    int n = snprintf(dest, 512, strDeviceCapTemplate, lang, charset);
#pragma GCC diagnostic pop
    if (n < 0) return 0;
    return n > 511 ? 511 : n;
}

HANDSET_API int SIG3GUI_IsGetDeviceCaps(const char* text) {
    if (text == nullptr) return 0;
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    // Leading white space is skipped. Exactly the 16 characters of "<getDeviceCaps/>" must follow,
    // case included, and any text after them is ignored. A spaced form such as "<getDeviceCaps />"
    // gives 0.
    return strncmp(text, "<getDeviceCaps/>", 16) == 0 ? 1 : 0;
}

}  // extern "C"
