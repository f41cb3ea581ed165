// Signalling state accessors, key events on the signalling pipe, the TSPEC
// answer and the device-capabilities text.
#include <sys/sem.h>

#include <string>

#include "sigfixture.h"
#include "testkit.h"

namespace {

using sigtest::Pipe;

// Reads a raw int32 of the signalling area, bypassing the accessors.
int32_t rawWord(int offset) {
    // Reads through the generic accessor, using the signalling area's key for both the segment and
    // the semaphore. A result of 0 means the read succeeded.
    int32_t v = 0;
    EXPECT_EQ(
        0, getStructVal(GVCMPVAR_KEY, GVCMPVAR_SIZE, GVCMPVAR_KEY, 1, 0, SHM_KIND_INT, offset, &v));
    return v;
}

// Pairs a signalling accessor with the byte offset it should hit and the value its getter returns
// when the area does not exist; this is 0 for some getters and -1 for others.
struct WordField {
    const char* name;
    int (*get)();
    int (*set)(int);
    int offset;
    int failure;
};

const WordField kWords[] = {
    {"call state", getCurrentCallState, setCurrentCallState, 0, -1},
    {"registered", SIG3_getRegisterOk, SIG3_setRegisterOk, 21976, 0},
    {"basic view", getBasicView, setBasicView, 22044, 0},
    {"message waiting", getMessageWaiting, setMessageWaiting, 22452, -1},
    {"forward all", getCFwdAll, setCFwdAll, 22456, 0},
    {"unicode", getUnicodeSB, setUnicodeSB, 22604, -1},
};

// Before init, every getter returns its failure value and every setter returns -1. After init,
// each setter gets a distinct value (101, 102, …), so a field written at the wrong offset shows up
// in the raw read.
TEST(SignallingArea, WordsFailWithoutTheAreaAndLandAtTheirOffsets) {
    for (const auto& w : kWords) {
        EXPECT_EQ(w.failure, w.get()) << w.name;
        EXPECT_EQ(-1, w.set(5)) << w.name;
    }
    ASSERT_EQ(1, initGVCMPVarStruct());
    int value = 100;
    for (const auto& w : kWords) {
        EXPECT_EQ(0, w.set(++value)) << w.name;
        EXPECT_EQ(value, rawWord(w.offset)) << w.name;
        EXPECT_EQ(value, w.get()) << w.name;
    }
    rmGVCMPVarStruct();
}

class Signalling : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(1, initGVCMPVarStruct()); }
    void TearDown() override { rmGVCMPVarStruct(); }
};

// The buffer is filled with 'x' so a missing terminator would make STREQ fail. The 24-character
// date template comes back as its first 16 characters, and the getters return 1 on success.
TEST_F(Signalling, TextsAreCutToTheirFieldsAndReadBackTerminated) {
    EXPECT_EQ(0, SIG3GUI_setDateTemplate("DD/MM/YYYY-and-more-text"));
    EXPECT_EQ(0, SIG3GUI_setTimeTemplate("hh:mm"));
    char text[64];
    memset(text, 'x', sizeof(text));
    EXPECT_EQ(1, SIG3GUI_getDateTemplate(text));
    EXPECT_STREQ("DD/MM/YYYY-and-m", text);
    EXPECT_EQ(1, SIG3GUI_getTimeTemplate(text));
    EXPECT_STREQ("hh:mm", text);

    const std::string longNumber(30, '7'), longLabel(50, 'L');
    // A 30-digit number reads back as 23 digits and a 50-character label as 39, matching the 24-
    // and 40-byte buffers with room for a terminator.
    EXPECT_EQ(0, setPrimaryLineNumber(longNumber.c_str(), longLabel.c_str()));
    char number[24], label[40];
    EXPECT_EQ(0, getPrimaryLineNumber(number, label));
    EXPECT_EQ(std::string(23, '7'), number);
    EXPECT_EQ(std::string(39, 'L'), label);

    char raw[24];
    // Reading the raw field shows the cut is what is stored, not only applied on read.
    ASSERT_EQ(0, getStructVal(GVCMPVAR_KEY, GVCMPVAR_SIZE, GVCMPVAR_KEY, 1, 0, SHM_KIND_TEXT,
                              GVCMP_PRIMARY_LINE_NUMBER, raw));
    EXPECT_EQ(std::string(23, '7'), raw);
}

TEST_F(Signalling, MultiLineNumbers) {
    for (int line = 0; line < 6; ++line)
        EXPECT_EQ(0, setMultiLineNumber(line, std::to_string(200 + line).c_str()));
    char number[24];
    EXPECT_EQ(0, getMultiLineNumber(5, number));
    EXPECT_STREQ("205", number);
    EXPECT_EQ(-1, getMultiLineNumber(6, number));
    EXPECT_EQ(-1, setMultiLineNumber(-1, "1"));

    // A refused line leaves the area free for others.
    int semid = semget(GVCMPVAR_KEY, 1, 0666);
    ASSERT_GE(semid, 0);
    // After the refusals above, the signalling semaphore must still read 1.
    EXPECT_EQ(1, semctl(semid, 0, GETVAL));

    // Clearing leaves every line's number as an empty text.
    EXPECT_EQ(0, cleanAllLineNumber());
    for (int line = 0; line < 6; ++line) {
        EXPECT_EQ(0, getMultiLineNumber(line, number));
        EXPECT_STREQ("", number);
    }
}

TEST_F(Signalling, ServersKeepNameAddressAndPort) {
    struct Case {
        int (*set)(const char*, int32_t, uint16_t);
        int (*get)(char*, int32_t*, uint16_t*);
        int addrOffset, portOffset, nameOffset;
    } cases[] = {
        {SIG3GUI_setPrimaryOSB, SIG3GUI_getPrimaryOSB, 22048, 22060, 22066},
        {SIG3GUI_setStandbyOSB, SIG3GUI_getStandbyOSB, 22052, 22062, 22194},
        {SIG3GUI_setFBRS, SIG3GUI_getFBRS, 22056, 22064, 22322},
    };
    // Each server stores its address as an int, its port as a short and its name as text at
    // separate offsets, checked here by raw reads. The getter returns 1 while a name is set and
    // accepts null outputs. Setting a null name clears the name, and the getter then returns 0.
    for (const auto& c : cases) {
        ASSERT_EQ(0, c.set("sb.example", 0x0a000001, 5001));
        EXPECT_EQ(0x0a000001, rawWord(c.addrOffset));
        uint16_t port = 0;
        getStructVal(GVCMPVAR_KEY, GVCMPVAR_SIZE, GVCMPVAR_KEY, 1, 0, SHM_KIND_SHORT, c.portOffset,
                     &port);
        EXPECT_EQ(5001, port);
        char name[128];
        getStructVal(GVCMPVAR_KEY, GVCMPVAR_SIZE, GVCMPVAR_KEY, 1, 0, SHM_KIND_TEXT, c.nameOffset,
                     name);
        EXPECT_STREQ("sb.example", name);

        int32_t addr = 0;
        port = 0;
        EXPECT_EQ(1, c.get(name, &addr, &port));
        EXPECT_EQ(0x0a000001, addr);
        EXPECT_EQ(1, c.get(nullptr, nullptr, nullptr));

        ASSERT_EQ(0, c.set(nullptr, 0x0a000001, 0));
        EXPECT_EQ(0, c.get(name, &addr, &port));
        EXPECT_STREQ("", name);
    }
    // With the area removed, the getter returns 0 and zeroes the address and port it was given.
    rmGVCMPVarStruct();
    int32_t addr = 7;
    uint16_t port = 7;
    EXPECT_EQ(0, SIG3GUI_getFBRS(nullptr, &addr, &port));
    EXPECT_EQ(0, addr);
    EXPECT_EQ(0, port);
}

TEST(LastError, StoresAndReadsTheRebootCode) {
    // Starting without the file makes the first read create it empty and return 0. The store of
    // 1234 then reads back.
    unlink("/etc/vcmprebootcode");
    EXPECT_EQ(0, SIG3_LastError(1, 0));  // created empty
    EXPECT_EQ(0, SIG3_LastError(0, 1234));
    EXPECT_EQ(1234, SIG3_LastError(1, 0));
    EXPECT_TRUE(testkit::waitForLogContaining("VCMPrebootcode[1:0:4:1234]"));
}

struct EventCase {
    const char* name;
    const char* data;
    int code;
    int value;
};

// Prefix order, case, suffixes and the argument rules.
const EventCase kEvents[] = {
    {"SBSK_Redial05", nullptr, 53, 5},  {"SBSK_Redial30", nullptr, 53, 0},
    {"key_5", nullptr, 24, '5'},        {"KEY_STAR", nullptr, 24, '*'},
    {"KEY_POUND", nullptr, 24, '#'},    {"STAR", nullptr, 23, '*'},
    {"POUND", nullptr, 23, '#'},        {"DIGIT7", nullptr, 23, '7'},
    {"DIALOUT_DIGIT", nullptr, 102, 0}, {"DIAL5551234", nullptr, 15, 0},
    {"LCD_STATE2", nullptr, 110, 2},    {"LINE3", nullptr, 95, 3},
    {"SPDIAL12", nullptr, 18, 12},      {"MISSED_CID", nullptr, 19, 0},
    {"DPARK7", nullptr, 112, 7},        {"HOLD_FG", nullptr, 47, 0},
    {"RESUME_BG", nullptr, 48, 0},      {"RESUME", nullptr, 13, 0},
    {"FLASH", nullptr, 6, 0},           {"SBSK_cBarge00", nullptr, 81, 0},
    {"PTT_UP", nullptr, 114, 0},
};

// Each name must yield one 10-word record whose id packs value, code and 9. For example, "LINE3"
// with code 95 and value 3 gives 0x035F0009. Word 0 repeats the id, and the other nine words are
// zero for these data-less events.
TEST(KeyEvents, NamesBecomeCodeAndValue) {
    Pipe pipe(SK_QUEUE_PATH);
    for (const auto& c : kEvents) {
        EXPECT_EQ(1, SK_handleEvent(c.name, c.data)) << c.name;
        auto r = pipe.next();
        ASSERT_TRUE(r) << c.name;
        const uint32_t expected =
            static_cast<uint32_t>(c.value) << 24 | static_cast<uint32_t>(c.code) << 16 | 9u;
        EXPECT_EQ(expected, static_cast<uint32_t>(r->id)) << c.name;
        ASSERT_EQ(10u, r->words()) << c.name;
        EXPECT_EQ(r->id, r->word(0)) << c.name;
        for (size_t i = 1; i < 10; ++i) EXPECT_EQ(0, r->word(i)) << c.name << " word " << i;
    }
    EXPECT_TRUE(testkit::waitForLogContaining("GUI Event = LCD_STATE2"));
}

// AUTODIAL carries code 103, and its text is copied into the record after word 0, starting at byte
// 4.
TEST(KeyEvents, DataTextsAndBytes) {
    Pipe pipe(SK_QUEUE_PATH);
    EXPECT_EQ(1, SK_handleEvent("AUTODIAL", "12345"));
    auto r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(103, (r->id >> 16) & 0xff);
    EXPECT_STREQ("12345", reinterpret_cast<const char*>(&r->bytes[4]));
    // The shared record type reads it as the signalling process does.
    ASSERT_EQ(r->bytes.size() + 8, sizeof(SkEventMsg));
    SkEventMsg msg{};
    msg.id = r->id;
    msg.nwords = SK_EVENT_WORDS;
    memcpy(&msg.event, r->bytes.data(), r->bytes.size());
    EXPECT_EQ(msg.event, msg.id);
    EXPECT_EQ((msg.event >> 16) & 0xff, 103);
    EXPECT_STREQ(msg.data, "12345");
    EXPECT_EQ(msg.spare, 0);

    // A dial text is cut to the 32 data bytes; word 9 stays zero.
    const std::string longText(40, '9');
    // A 40-character dial text keeps only 32 bytes (bytes 4 to 35), so word 9 (bytes 36 to 39)
    // stays zero.
    SK_handleEvent("DIAL_EDITDIAL", longText.c_str());
    r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(32, '9'), std::string(r->bytes.begin() + 4, r->bytes.begin() + 36));
    EXPECT_EQ(0, r->word(9));

    uint8_t raw[32];
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<uint8_t>(i == 3 ? 0 : 0xa0 + i);
    // User data is copied as 32 raw bytes, so the bytes after the zero at index 3 arrive too.
    SK_handleEvent("SK_SENDUSERDATA", raw);
    r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(0, memcmp(raw, &r->bytes[4], 32));  // bytes behind a zero come too

    // Other codes carry no data.
    SK_handleEvent("TIMEOUT", "ignored");
    r = pipe.next();
    ASSERT_TRUE(r);
    for (size_t i = 1; i < 10; ++i) EXPECT_EQ(0, r->word(i));
}

// Unknown names, an unknown SBSK suffix and a null name return 0 and put nothing on the pipe,
// which is polled for 50 ms.
TEST(KeyEvents, UnknownNamesSendNothing) {
    Pipe pipe(SK_QUEUE_PATH);
    EXPECT_EQ(0, SK_handleEvent("BOGUS", nullptr));
    EXPECT_EQ(0, SK_handleEvent("SBSK_Nothing01", nullptr));
    EXPECT_EQ(0, SK_handleEvent(nullptr, nullptr));
    EXPECT_TRUE(pipe.empty());
    EXPECT_TRUE(testkit::waitForLogContaining("GUI Unknown Event = BOGUS"));
}

TEST(KeyEvents, LcdStateAndTspecAnswer) {
    Pipe pipe(SK_QUEUE_PATH);
    // The LCD notification sends the same id as the LCD_STATE event: value 1, code 110, low byte
    // 9.
    EXPECT_EQ(1, SK_Notify_LCD_State_Change(1));
    auto r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<int32_t>(1u << 24 | 110u << 16 | 9u), r->id);

    // The TSPEC answer is a six-word record with id 21, followed by the two arguments and three
    // zero words.
    EXPECT_EQ(1, PostTspecResponse(1, 77));
    r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(21, r->id);
    ASSERT_EQ(6u, r->words());
    EXPECT_EQ((std::vector<int32_t>{21, 1, 77, 0, 0, 0}),
              (std::vector<int32_t>{r->word(0), r->word(1), r->word(2), r->word(3), r->word(4),
                                    r->word(5)}));
}

// The event table has 111 named rows and ends with a row whose name is null and whose code is 0.
TEST(KeyEvents, TableHasItsRowsAndEnds) {
    size_t rows = 0;
    while (guiEventTable[rows].name != nullptr) ++rows;
    EXPECT_EQ(111u, rows);
    EXPECT_EQ(0, guiEventTable[rows].code);
}

// Builds the expected capabilities reply with only the language and the second charset varying.
std::string capsText(const char* lang, const char* charset) {
    return std::string(
               "<getDeviceCapsResponse><physical><modelNumber>VX-3860W</modelNumber>"
               "<display width=\"176\" height=\"220\" bitDepth=\"16\" isColor=\"true\"/>"
               "</physical><services sdkVersion=\"4.1.3\"><browser><accept>"
               "x-OrvexIPPhone/*,text/*,image/png,*/*</accept><acceptLanguage>") +
           lang + "</acceptLanguage><acceptCharset>utf-8," + charset +
           ";q=0.8</acceptCharset></browser></services></getDeviceCapsResponse>";
}

// Without a configuration block, the reply uses "en" and "iso-8859-1". After UISettings is written
// into the block at its offset in PhoneCfg, the user's language and charset are used. The return
// value is the text length, at most 511.
TEST(DeviceCaps, DefaultsWithoutSettingsThenTheUserLocale) {
    char out[600];
    int n = SIG3GUI_GetDeviceCaps(out);
    EXPECT_EQ(capsText("en", "iso-8859-1"), out);
    EXPECT_EQ(static_cast<int>(strlen(out)), n);

    sigtest::CfgBlock cfg;
    cfg.create();
    UISettings ui{};
    strcpy(ui.langCode, "de");
    strcpy(ui.userLocaleCharSet, "iso-8859-15");
    cfg.put(offsetof(PhoneCfg, ui), ui);
    n = SIG3GUI_GetDeviceCaps(out);
    EXPECT_EQ(capsText("de", "iso-8859-15"), out);
    EXPECT_EQ(static_cast<int>(strlen(out)), n);
    EXPECT_LE(n, 511);
}

// Leading whitespace is skipped and trailing content is allowed. A space before "/>" or any other
// leading character is rejected, and empty or null input gives 0.
TEST(DeviceCaps, RecognisesTheRequest) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"<getDeviceCaps/>", 1},
        {" \n\t<getDeviceCaps/><more/>", 1},
        {"<getDeviceCaps />", 0},
        {"x<getDeviceCaps/>", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, SIG3GUI_IsGetDeviceCaps(c.text)) << (c.text ? c.text : "null");
}

}  // namespace
