/*
 * Tests the library's messages to gui against GuiFixture's gui area and pipe. Each test calls a
 * library entry, then checks what it left behind: bytes in the area, the record next() reads from
 * the pipe, or files under /var/tmp. Several tests call removeArea() or delete the pipe partway
 * through, to check the -1 returns and the absence of any record once gui's channels are gone. The
 * status-line tests install clockAt1000 through setStatusClockForTest, so each stored line begins
 * "1000 ", and put nullptr back at the end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "gui_fixture.h"
#include "guimsg_internal.h"
#include "libhandset.h"
#include "testkit.h"

namespace {

using Gui = testkit::GuiFixture;

// Checks the record's id and size, then copies no more than the smaller of the two sizes. A short
// or empty record (id -1) therefore leaves the rest of the message zeroed instead of reading past
// the string.
StatusPromptMsg promptOf(const testkit::GuiFixture::Received& r) {
    StatusPromptMsg msg{};
    EXPECT_EQ(r.id, STATUS_PROMPT_MSG);
    EXPECT_EQ(r.bytes.size(), sizeof msg);
    memcpy(&msg, r.bytes.data(), std::min(r.bytes.size(), sizeof msg));
    return msg;
}

// Each case pairs an area offset with its getter, its setter and the value the getter returns when
// the area is gone.
TEST_F(Gui, StateBytesStoreTheLowByteAndReadUnsigned) {
    struct Case {
        int offset;
        int (*get)();
        int (*set)(int);
        int missing;
    };
    const Case cases[] = {
        {GGUI_LANGUAGE, GUI_getLanguage, GUI_setLanguage, 0},
        {GGUI_MUTE, GUI_getMuteStatus, GUI_setMuteStatus, -1},
        {GGUI_KEYPAD_LOCK, GUI_getKeypadLockStatus, GUI_setKeypadLock, -1},
        {GGUI_DEFAULT_AUDIO_PATH, GUI_getDefaultAudioPath, GUI_setDefaultAudioPath, -1},
        {GGUI_USE_SBX, GUI_getUseSBX, GUI_setUseSBX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // 0x1F0 has bits above the low byte. The area keeps only 0xF0, and the getter returns 240
        // rather than the -16 a signed byte would give.
        EXPECT_EQ(c.set(0x1F0), 0);
        EXPECT_EQ(area_[c.offset], 0xF0);
        EXPECT_EQ(c.get(), 0xF0);
    }
    // With the area detached, each getter returns its own missing value (0 for language and SBX,
    // -1 for the others), and each setter fails with -1.
    removeArea();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(c.get(), c.missing);
        EXPECT_EQ(c.set(1), -1);
    }
}

TEST_F(Gui, SignalStrengthIsStoredAndRedrawn) {
    // Setting stores the byte and also posts a REFRESH_MSG, so gui redraws. Both the set and the
    // get leave a log line carrying the value.
    EXPECT_EQ(GUI_setSigStrength(42), 0);
    EXPECT_EQ(area_[GGUI_SIG_STRENGTH], 42);
    EXPECT_EQ(next().id, REFRESH_MSG);
    EXPECT_EQ(GUI_getSigStrength(), 42);
    EXPECT_TRUE(testkit::waitForLogContaining("SetSig: 42"));
    EXPECT_TRUE(testkit::waitForLogContaining("GetSig: 42"));
    removeArea();
    EXPECT_EQ(GUI_setSigStrength(7), -1);
    EXPECT_EQ(next().id, -1);  // nothing stored, nothing to redraw
}

TEST_F(Gui, TextRecordsAreWholeZeroPaddedWords) {
    // The bits above 0xFFFF do not reach the record, which arrives with id 59. "hello" is 5 bytes,
    // padded with zeros to two whole 4-byte words, 8 bytes. A null text sends no payload at all.
    EXPECT_EQ(SendMsgToGuiNamedQ(GUI_MSG_PIPE, 0x10000 + 59, "hello"), 0);
    auto r = next();
    EXPECT_EQ(r.id, 59);
    EXPECT_EQ(r.bytes, std::string("hello\0\0\0", 8));
    EXPECT_EQ(SendMsgToGuiNamedQ(GUI_MSG_PIPE, 59, nullptr), 0);
    EXPECT_EQ(next().bytes, "");
    EXPECT_EQ(doIdle(), 0);
    // "card=idle" is 9 bytes, padded to 12.
    EXPECT_EQ(next().bytes, std::string("card=idle\0\0\0", 12));
    EXPECT_EQ(doInitCard(), 0);
    EXPECT_EQ(next().bytes, std::string("card=init\0\0\0", 12));
    EXPECT_EQ(SendMsgToGuiNamedQ("/var/tmp/nopipe", 59, "x"), -1);
}

TEST_F(Gui, StatusPromptFields) {
    const std::string longText(100, 'x');
    // The level comes from the low byte of 0x102, which is 2. A timeout of 300 is capped at 255.
    // The 100-character text fills the whole 96-byte text field, with no terminator inside it.
    EXPECT_EQ(SendStatusPromptMsgToGui(0x102, 77, 0x100, 300, 9, longText.c_str()), 0);
    StatusPromptMsg m = promptOf(next());
    EXPECT_EQ(m.level, 2);
    EXPECT_EQ(m.priority, 9);
    EXPECT_EQ(m.timeout, 255);
    EXPECT_EQ(m.promptId, 77);
    EXPECT_EQ(m.mask, 0xFFFF0000u);  // the flag's low byte is zero
    EXPECT_EQ(std::string(m.text, sizeof m.text), longText.substr(0, 96));
    EXPECT_EQ(m.reserved, 0);

    // A flag with a nonzero low byte gives an all-ones mask, and a null text leaves the text
    // empty.
    EXPECT_EQ(SendStatusPromptMsgToGui(1, 1, 1, 5, 0, nullptr), 0);
    m = promptOf(next());
    EXPECT_EQ(m.mask, 0xFFFFFFFFu);
    EXPECT_EQ(m.text[0], '\0');
}

TEST_F(Gui, PromptByPhraseTimeoutsAndMissingPhrases) {
    setPhrase(3, "Signal", "Empfang");
    // Timeout 0 is carried as 3 and -1 as 0. Timeout 7 is kept as it is, and 300 is capped at 255.
    const struct { int timeout, carried; } cases[] = {{0, 3}, {-1, 0}, {7, 7}, {300, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        EXPECT_EQ(SendStatusPromptIdToGui(1, 2, 1, c.timeout, 0, 3), 0);
        StatusPromptMsg m = promptOf(next());
        EXPECT_EQ(m.timeout, c.carried);
        EXPECT_STREQ(m.text, "Empfang");
    }
    // Neither entry finds phrase 9999. Both return 0 and send nothing, so one next() covers both
    // calls.
    EXPECT_EQ(SendStatusPromptIdToGui(1, 2, 1, 0, 0, 9999), 0);
    EXPECT_EQ(SendStatusPromptIdToGui2(1, 2, 1, 0, 0, 9999, 1), 0);
    EXPECT_EQ(next().id, -1);  // no phrase: nothing sent
    fifoDelete(GUI_MSG_PIPE);
    EXPECT_EQ(SendStatusPromptIdToGui(1, 2, 1, 0, 0, 3), -1);  // gui not running
}

// A translation is a format only when its conversions are the English one's.
TEST_F(Gui, TranslatedFormatsAreCheckedAgainstTheEnglish) {
    // Only a translation with the same conversion as "Level %d" is used, and a width such as %5d
    // is allowed. An empty translation, a different conversion, an extra one, %n, a positional
    // argument or a trailing % all make the English "Level 4" appear instead. Each case uses
    // timeout 0, which is carried as 3.
    const struct {
        const char* translation;
        const char* shown;
    } cases[] = {
        {"Niveau %d", "Niveau 4"}, {"Niveau %5d!", "Niveau     4!"}, {"", "Level 4"},
        {"Niveau %s", "Level 4"},  {"Niveau %d %d", "Level 4"},      {"%n%d", "Level 4"},
        {"%1$d", "Level 4"},       {"Niveau %", "Level 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.translation);
        setPhrase(5730, "Level %d", c.translation);
        EXPECT_EQ(SendStatusPromptIdToGui2(1, 2, 1, 0, 0, 5730, 4), 0);
        StatusPromptMsg m = promptOf(next());
        EXPECT_STREQ(m.text, c.shown);
        EXPECT_EQ(m.timeout, 3);
    }
    // The built-in English is the reference, not the area's copy of it.
    setPhrase(5730, "Level %s", "Niveau %s");
    EXPECT_EQ(SendStatusPromptIdToGui2(1, 2, 1, 0, 0, 5730, 4), 0);
    EXPECT_STREQ(promptOf(next()).text, "Level 4");
    // A phrase the library does not know is a format only without %n.
    setPhrase(7901, "Got %d%n", "");
    EXPECT_EQ(SendStatusPromptIdToGui2(1, 2, 1, 0, 0, 7901, 4), 0);
    EXPECT_EQ(next().id, -1);
    // At most 94 characters.
    setPhrase(7902, "%s", "");
    const std::string longText(200, 'y');
    EXPECT_EQ(SendStatusPromptIdToGui2(1, 2, 1, 0, 0, 7902, longText.c_str()), 0);
    EXPECT_EQ(std::string(promptOf(next()).text), longText.substr(0, 94));
}

TEST_F(Gui, MissedCallText) {
    // The buffer starts as "old", so the empty result at the end shows it was overwritten rather
    // than left alone.
    char text[PHRASE_TRANSLATION_LEN] = "old";
    GUI_getMissedCallDisplay(text, 1);
    // The English "%d New Missed Call%c" receives ' ' for one call and 's' for more. That ' ' is
    // the trailing space here.
    EXPECT_STREQ(text, "1 New Missed Call ");
    GUI_getMissedCallDisplay(text, 3);
    EXPECT_STREQ(text, "3 New Missed Calls");
    // The translation puts the conversions in the other order, so it is rejected and the English
    // is used.
    setPhrase(322, "%d New Missed Call%c", "%c%d");  // conversions in another order
    GUI_getMissedCallDisplay(text, 2);
    EXPECT_STREQ(text, "2 New Missed Calls");
    // Setting the record's id to 1 hides it from lookups of 322, and the text comes back empty.
    phrase(322)->id = 1;  // no phrase 322 any more
    GUI_getMissedCallDisplay(text, 2);
    EXPECT_STREQ(text, "");
}

// Fixed clock, so every stamped line begins with 1000.
int32_t clockAt1000(KvelTime* t) {
    if (t != nullptr) *t = KvelTime{1000, 0};
    return 1000;
}

TEST_F(Gui, StatusLinesNewestFirstAtMostThirty) {
    handset::guimsg::setStatusClockForTest(clockAt1000);
    // With phrase 0 and a null text there is nothing to add, and the file is not even created.
    EXPECT_EQ(GUI_AddStatusMessage(0, nullptr), 0);
    struct stat st;
    EXPECT_NE(stat(STATUS_MSG_FILE, &st), 0);  // nothing to add: no file

    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(GUI_AddStatusMessage(0, ("line " + std::to_string(i)).c_str()), 0);
    std::string file = testkit::readFile(STATUS_MSG_FILE);
    ASSERT_EQ(file.size(), 30u * 64);
    EXPECT_EQ(std::string(file.c_str()), "1000 line 30");
    EXPECT_EQ(std::string(file.c_str() + 64), "1000 line 29");
    EXPECT_EQ(std::string(file.c_str() + 29 * 64), "1000 line 1");
    EXPECT_EQ(file.substr(12, 52), std::string(52, '\0'));
    ASSERT_EQ(stat(STATUS_MSG_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string sixty(60, 'z');
    // The stamp takes 5 characters, and the 60-character text is cut to 54, so the stored line is
    // 59 characters.
    EXPECT_EQ(GUI_AddStatusMessage(0, sixty.c_str()), 0);
    EXPECT_EQ(std::string(testkit::readFile(STATUS_MSG_FILE).c_str()),
              "1000 " + sixty.substr(0, 54));
    setPhrase(3, "Signal", "Empfang");
    // A nonzero phrase id puts that phrase's translation in place of the given text.
    EXPECT_EQ(GUI_AddStatusMessage(3, "ignored"), 0);
    EXPECT_EQ(std::string(testkit::readFile(STATUS_MSG_FILE).c_str()), "1000 Empfang");
    handset::guimsg::setStatusClockForTest(nullptr);
}

// /var/tmp is shared by every process: whatever was planted at the path (a
// link, a pipe, another user's file with forged lines, a second name of a
// file) is not written through nor read back; the file is made afresh.
TEST_F(Gui, StatusLinesOnlyInAFileOfTheirOwn) {
    // Each case plants something at the status path. After one add, the path must be a regular
    // file owned by the effective user, with one link and mode 0600, holding only the new 64-byte
    // record. Whatever was planted there is neither followed nor read back.
    handset::guimsg::setStatusClockForTest(clockAt1000);
    const std::string kept = "stored lines";
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"link", [] { ASSERT_EQ(symlink("/tmp/victim", STATUS_MSG_FILE), 0); }},
        {"pipe", [] { ASSERT_EQ(mkfifo(STATUS_MSG_FILE, 0600), 0); }},
        {"foreign",
         [] {
             std::ofstream(STATUS_MSG_FILE) << "1 forged";
             ASSERT_EQ(chown(STATUS_MSG_FILE, 1000, 1000), 0);
             ASSERT_EQ(chmod(STATUS_MSG_FILE, 0666), 0);
         }},
        {"second name",
         [&] {
             std::ofstream("/var/tmp/victim") << kept;
             ASSERT_EQ(link("/var/tmp/victim", STATUS_MSG_FILE), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // /tmp/victim is refreshed and the path removed, so each case starts from its own plant
        // alone.
        std::ofstream("/tmp/victim") << kept;
        unlink(STATUS_MSG_FILE);
        c.plant();
        EXPECT_EQ(GUI_AddStatusMessage(0, "mine"), 0);
        struct stat st {};
        ASSERT_EQ(lstat(STATUS_MSG_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string file = testkit::readFile(STATUS_MSG_FILE);
        EXPECT_EQ(file.size(), 64u);
        EXPECT_EQ(std::string(file.c_str()), "1000 mine");
        EXPECT_EQ(testkit::readFile("/tmp/victim"), kept);
    }
    EXPECT_EQ(testkit::readFile("/var/tmp/victim"), kept);
    unlink("/var/tmp/victim");
    unlink(STATUS_MSG_FILE);
    handset::guimsg::setStatusClockForTest(nullptr);
}

TEST_F(Gui, PostedCardAndKeyBindingTexts) {
    const std::string card(9000, 'c'), keys(5000, 'k');
    // The 9000-character card is stored in the area cut to 8191 characters. The pipe record
    // carries only the id, with no payload.
    EXPECT_EQ(postDynamicCard(card.c_str(), CARD_MSG), 0);
    EXPECT_EQ(areaText(GGUI_CARD_TEXT), card.substr(0, 8191));
    auto r = next();
    EXPECT_EQ(r.id, CARD_MSG);
    EXPECT_EQ(r.bytes, "");
    EXPECT_EQ(postDynamicCard(keys.c_str(), KEYBIND_MSG), 0);
    // Key bindings have their own field, cut to 4095 characters, and writing it leaves the card
    // field as it was.
    EXPECT_EQ(areaText(GGUI_KEYBIND_TEXT), keys.substr(0, 4095));
    EXPECT_EQ(areaText(GGUI_CARD_TEXT), card.substr(0, 8191));  // untouched
    EXPECT_EQ(next().id, KEYBIND_MSG);

    // Without the area, the post fails with -1 and logs an error, and nothing reaches the pipe.
    removeArea();
    EXPECT_EQ(postDynamicCard("x", CARD_MSG), -1);
    EXPECT_TRUE(testkit::waitForLogContaining("# postDynamic error!"));
    EXPECT_EQ(next().id, -1);
}

TEST_F(Gui, CardFilesAreNumberedAndNeverWrittenThroughALink) {
    // The first card file is number 0000. Its path arrives zero-padded in the record payload,
    // hence the c_str() comparisons.
    EXPECT_EQ(GUI_doExtPostCard("<card/>"), 0);
    auto r = next();
    EXPECT_EQ(r.id, EXT_CARD_FILE_MSG);
    EXPECT_EQ(std::string(r.bytes.c_str()), "/var/tmp/xmlfile.0000");
    EXPECT_EQ(testkit::readFile("/var/tmp/xmlfile.0000"), "<card/>");

    // With the counter at 9999, this post uses 9999 and the next one wraps to 0000.
    handset::guimsg::setCardFileCounterForTest(9999);
    EXPECT_EQ(GUI_doExtPostCard("a"), 0);
    EXPECT_EQ(std::string(next().bytes.c_str()), "/var/tmp/xmlfile.9999");
    // The counter wraps; a link planted at the name is replaced.
    ASSERT_EQ(unlink("/var/tmp/xmlfile.0000"), 0);
    // A symlink planted at the wrapped name is replaced by a regular file, and the link's target
    // is never created.
    ASSERT_EQ(symlink("/var/tmp/victim", "/var/tmp/xmlfile.0000"), 0);
    EXPECT_EQ(GUI_doExtPostCard("b"), 0);
    EXPECT_EQ(std::string(next().bytes.c_str()), "/var/tmp/xmlfile.0000");
    struct stat st;
    ASSERT_EQ(lstat("/var/tmp/xmlfile.0000", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testkit::readFile("/var/tmp/xmlfile.0000"), "b");
    EXPECT_NE(access("/var/tmp/victim", F_OK), 0);

    // Names another user holds (folders nobody may remove) are passed over,
    // for this post and the next.
    auto takeNames = [](int from, int to) {
        return testkit::asOtherUser([&] {
            char name[32];
            for (int i = from; i < to; ++i) {
                snprintf(name, sizeof name, "/var/tmp/xmlfile.%04d", i);
                if (mkdir(name, 0755) != 0) return 1;
            }
            return 0;
        });
    };
    // With 0001 and 0002 taken, the post moves on to 0003. The following post takes 0004 and does
    // not revisit the skipped names.
    ASSERT_EQ(takeNames(1, 3), 0);
    EXPECT_EQ(GUI_doExtPostCard("c"), 0);
    EXPECT_EQ(std::string(next().bytes.c_str()), "/var/tmp/xmlfile.0003");
    EXPECT_EQ(testkit::readFile("/var/tmp/xmlfile.0003"), "c");
    EXPECT_EQ(GUI_doExtPostCard("d"), 0);
    EXPECT_EQ(std::string(next().bytes.c_str()), "/var/tmp/xmlfile.0004");

    // With every name taken, the post fails and posts nothing.
    for (const char* mine : {"0000", "0003", "0004", "9999"})
        ASSERT_EQ(unlink(("/var/tmp/xmlfile." + std::string(mine)).c_str()), 0);
    ASSERT_EQ(takeNames(3, 10000), 0);
    ASSERT_EQ(takeNames(0, 1), 0);
    EXPECT_EQ(GUI_doExtPostCard("e"), -1);
    EXPECT_EQ(next().id, -1);
    char name[32];
    // Clears the folders left at every name.
    for (int i = 0; i < 10000; ++i) {
        snprintf(name, sizeof name, "/var/tmp/xmlfile.%04d", i);
        rmdir(name);
    }
}

// Each legacy entry returns its argument unchanged, checked with a negative value.
TEST(GuiLegacy, EntriesReturnTheirArgument) {
    for (auto f : {doSBDownKeys, doBootStatus, doDuplicatedIp, doDuplicatedIpKeys, ErrFileNotFound,
                   doSoftKeySelect, doOnDial, feRead, feWrite})
        EXPECT_EQ(f(-17), -17);
}

}  // namespace
